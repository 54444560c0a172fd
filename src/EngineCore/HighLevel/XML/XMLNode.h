// Nodes and attributes of the in-memory XML tree.
#pragma once

#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class XMLDoc;

// A name and value pair (category 0).
class XMLAttr
{
public:
    XMLAttr() {}
    XMLAttr(const char* name, const char* value) : m_sName(name), m_sValue(value) {}

    void Empty()
    {
        m_sName.Empty();
        m_sValue.Empty();
    }
    bool IsEmpty() const { return m_sName.IsEmpty() && m_sValue.IsEmpty(); }

    const String& GetName() const { return m_sName; }
    const String& GetValue() const { return m_sValue; }
    void SetName(const char* name) { m_sName = name; }
    void SetValue(const char* value) { m_sValue = value; }
    String& Name() { return m_sName; }
    String& Value() { return m_sValue; }

    // name="value" followed by one space (value encoded as options say);
    // nothing when name and value are both empty. options must not be null.
    String GetXML(DisplayOptions* options) const;

private:
    String m_sName;
    String m_sValue;
};

// Every node of a tree: elements and the other kinds alike. Nodes live in
// Memory (category 0); an attached node belongs to its parent and dies with
// it. A node whose value is set takes no children through the attaching
// operations (the parser alone may give an element text and children).
//
// A node's place is its index among its parent's children; every insertion
// and removal renumbers the siblings that follow, so it always matches.
class XMLNode
{
public:
    enum Kind
    {
        kElement = 1,
        kProcessingInstruction = 2,
        kComment = 3,
        kCDATA = 4,
        kDocType = 5,
        kDocument = 6,
    };

    // Deepest element nesting the parser accepts.
    static const u32 kMaxDepth = 256;

    XMLNode();
    explicit XMLNode(const char* name);
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // --- Creation and lifetime ---------------------------------------------------
    // A new unattached element; null when memory is short.
    static XMLNode* CreateNode(const char* name, const char* value);
    // A new unattached attribute.
    static XMLAttr* CreateAttr(const char* name, const char* value);
    // Destroys an unattached node with its subtree (null is fine).
    static void DestroyNode(XMLNode* node);
    static void DestroyAttr(XMLAttr* attribute);
    // Destroys every attribute and child; name, value and kind stay.
    void Close();

    // --- Identity --------------------------------------------------------------------
    const String& GetName() const { return m_sName; }
    void SetName(const char* name) { m_sName = name; }
    const String& GetValue() const { return m_sValue; }
    u32 GetKind() const { return m_iKind; }
    void SetKind(u32 kind) { m_iKind = (u8)kind; }
    u32 GetPlace() const { return m_iPlace; }

    // --- Attaching, detaching, removing ---------------------------------------------
    // A node that is already attached somewhere, this node itself or one of
    // its ancestors is never attached (it stays where it is); the operations
    // then behave as for a refused node.
    //
    // Appends child when this node has no value. Returns child in every case
    // (an unattached child stays the caller's).
    XMLNode* AppendChild(XMLNode* child);
    // Null (nothing created) when this node has a value.
    XMLNode* AppendChild(const char* name, const char* value);
    // A deep copy of model; &model (nothing done) when this node has a value.
    XMLNode* AppendChild(XMLNode& model);
    XMLNode* InsertEndChild(XMLNode* child) { return AppendChild(child); }
    XMLNode* InsertEndChild(XMLNode& model) { return AppendChild(model); }
    // Appends a deep copy of model; null when refused.
    XMLNode* AppendChildBranch(XMLNode* model);
    // Child right after reference (null reference: appended; a reference
    // that is not a child: at the front). Null when this node has a value.
    XMLNode* InsertAfterChild(XMLNode* reference, XMLNode* child);
    XMLNode* InsertAfterChild(XMLNode* reference, XMLNode& model);
    // Child right before reference (null reference: appended). Null, and
    // child left unattached, when reference is not a child or this node has
    // a value.
    XMLNode* InsertBeforeChild(XMLNode* reference, XMLNode* child);
    XMLNode* InsertBeforeChild(XMLNode* reference, XMLNode& model);
    // Child takes old's place and old is destroyed (null old: appended).
    // Null, and nothing changed, when old is not a child.
    XMLNode* ReplaceChild(XMLNode* old, XMLNode* child);
    XMLNode* ReplaceChild(XMLNode* old, XMLNode& model);
    // Removes child without destroying it; null when it is not a child.
    XMLNode* DetachChild(XMLNode* child);
    // Removes and destroys child; false when it is not a child.
    bool RemoveChild(XMLNode* child);
    // Removes and destroys the child at index; false out of range.
    bool RemoveChildAt(u32 index);

    // Appends the attribute (a name already present is appended again).
    XMLAttr* AppendAttr(XMLAttr* attribute);
    XMLAttr* AppendAttr(const char* name, const char* value);
    XMLAttr* DetachAttr(XMLAttr* attribute);
    bool RemoveAttr(XMLAttr* attribute);
    bool RemoveAttrAt(u32 index);
    // The first attribute of that name gets the value, or a new one is
    // appended. int and float are written "%d" and "%f".
    void SetAttribute(const char* name, const char* value);
    void SetAttribute(const char* name, int value);
    void SetAttribute(const char* name, float value);
    // value = text unless text holds only spaces, tabs, CR and LF (then the
    // value is emptied).
    void SetValue(const String& text);
    void SetValue(const char* text);
    // Close, then name, kind and value and a copy of every attribute of
    // model; children, parent and place stay this node's.
    void CopyNode(XMLNode* model);
    // CopyNode and a deep copy of model's children (model may lie inside
    // this node's subtree).
    void CopyBranch(XMLNode* model);

    // --- Reading ---------------------------------------------------------------------
    XMLNode* Parent() const { return m_pParent; }
    u32 GetChildCount() const { return m_aChildren.GetCount(); }
    u32 GetChildCount(const char* name) const;
    u32 GetSubChildCount() const;
    XMLNode* GetChild(u32 index) const { return index < m_aChildren.GetCount() ? m_aChildren[index] : nullptr; }
    XMLNode* GetChild(const char* name) const;
    // So that GetChild(0) reads as an index, not as a null name.
    XMLNode* GetChild(int index) const { return index < 0 ? nullptr : GetChild((u32)index); }
    XMLNode* FirstChild() const { return GetChild(0u); }
    XMLNode* LastChild() const { return m_aChildren.IsEmpty() ? nullptr : m_aChildren.GetLast(); }
    // name null: the first child of any kind.
    XMLNode* FirstChildElement(const char* name) const;
    // The next sibling with that name (any name for null), or null.
    XMLNode* NextSiblingElement(const char* name) const;
    // The children array itself (owned by this node).
    const Array<XMLNode*, 0>& GetChilds() const { return m_aChildren; }
    // A new array of the children with that name (still owned by this node).
    Array<XMLNode*, 0> GetChilds(const char* name) const;
    // Index of child among the children, or kInvalidIndex.
    u32 Find(const XMLNode* child) const;
    // Depth first, document order, over the descendants (not this node).
    XMLNode* Find(const char* name) const;
    u32 GetAttrCount() const { return m_aAttributes.GetCount(); }
    XMLAttr* GetAttr(u32 index) const { return index < m_aAttributes.GetCount() ? m_aAttributes[index] : nullptr; }
    XMLAttr* GetAttr(const char* name) const;
    XMLAttr* GetAttr(int index) const { return index < 0 ? nullptr : GetAttr((u32)index); }
    Array<XMLAttr*, 0> GetAttrs(const char* name) const;
    // name null: this node's value ("" when empty). Otherwise null when no
    // such attribute, "" when its value is empty, else its value.
    const char* Attribute(const char* name) const;
    // As above; out receives atoi / atof of the text, 0 when absent.
    const char* Attribute(const char* name, int* out) const;
    const char* Attribute(const char* name, float* out) const;
    const char* GetChildValue(const char* name) const;
    XMLAttr* GetChildAttr(const char* child, const char* attribute) const;
    const char* GetChildAttrValue(const char* child, const char* attribute) const;
    // Text content; options null means the default output options.
    String GetText(DisplayOptions* options) const;
    String GetChildText(const char* name, DisplayOptions* options) const;
    // The node and its subtree as text; options must not be null.
    String GetXML(DisplayOptions* options) const;

    // --- Parsing (the text must end with a zero byte) ---------------------------------
    // One element and the nodes before it, into this node (whose parent is
    // set). The position after it, or null on failure.
    const char* Load(const char* text, XMLDoc* document, ParseInfo* options);
    const char* LoadAttributes(const char* text, XMLDoc* document, ParseInfo* options);
    // Attributes up to the position end (processing instructions).
    const char* LoadAttributes(const char* text, const char* end, XMLDoc* document, ParseInfo* options);
    const char* LoadOtherNodes(XMLNode* node, bool* stop, const char* text, XMLDoc* document, ParseInfo* options);
    const char* LoadComment(const char* text, XMLDoc* document, ParseInfo* options);
    const char* LoadCDATA(const char* text, XMLDoc* document, ParseInfo* options);
    const char* LoadDTD(const char* text, XMLDoc* document, ParseInfo* options);
    const char* LoadProcessingInstruction(const char* text, XMLDoc* document, ParseInfo* options);

private:
    friend class XMLDoc;
    friend class XMLWriter;

    const char* LoadElement(const char* text, XMLDoc* document, ParseInfo* options, u32 depth);
    const char* LoadSingle(const char* text, XMLDoc* document, ParseInfo* options, u32 kind);
    // Attaches without the value and ownership checks (the parser and the
    // copies, which build nodes they own).
    void AddChild(XMLNode* child);
    // True when node may be attached here: not null, unattached, and neither
    // this node nor one of its ancestors.
    bool CanAttach(const XMLNode* node) const;
    // Inserts an attachable child at index and renumbers the followers.
    void InsertChildAt(u32 index, XMLNode* child);
    // Takes the child at index out and renumbers the followers.
    XMLNode* TakeChildAt(u32 index);
    void Renumber(u32 from);
    // A new node holding a deep copy of model, or null.
    static XMLNode* CreateCopy(const XMLNode* model);
    void CopyNodeFrom(const XMLNode* model);
    void CopyChildrenFrom(const XMLNode* model);
    XMLNode* FindIn(const char* name) const;

    String m_sName;
    u32 m_iPlace;
    u8 m_iKind;
    XMLNode* m_pParent;
    Array<XMLAttr*, 0> m_aAttributes;
    Array<XMLNode*, 0> m_aChildren;
    String m_sValue;
};

} // namespace EngineCore
} // namespace Halvane
