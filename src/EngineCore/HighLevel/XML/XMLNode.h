// Nodes and attributes of the in-memory XML tree.
#pragma once

#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace Halvane {
namespace EngineCore {

class XMLDoc;

class XMLArena;
class XMLReleaseBatch;
struct XMLParseState;

// A text of the tree: nothing (the empty text), a view of zero-terminated
// characters that the arena of the node or attribute holding it keeps (what
// the parser stores: cut out of the document's own copy of its input, or a
// constant name), or an engine String of its own. The first request for a
// String (Get, Edit) makes one holding the text, which the slot keeps from
// then on (the view no longer counts): a reference handed out stays valid
// and follows every later change of the text. A parse therefore pays for
// Strings only where they are asked for, and a text changed after it never
// writes into the copy the other views share. Readers may ask from several
// threads at once; changing a text is, as ever, for one thread alone.
class XMLTextSlot
{
public:
    XMLTextSlot() : m_pView(nullptr), m_pOwned(nullptr) {}
    XMLTextSlot(const char* text) : XMLTextSlot() { SetText(text); }
    XMLTextSlot(const XMLTextSlot& other) : XMLTextSlot() { Assign(other); }
    ~XMLTextSlot() { Drop(); }
    XMLTextSlot& operator=(const XMLTextSlot& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    XMLTextSlot& operator=(const char* text)
    {
        SetText(text);
        return *this;
    }
    XMLTextSlot& operator=(const String& text);

    // Never null: "" when empty.
    const char* CStr() const
    {
        if (const String* owned = Owned())
            return owned->CStr();
        return m_pView ? m_pView : "";
    }
    u32 GetTextLength() const
    {
        if (const String* owned = Owned())
            return owned->GetTextLength();
        return m_pView ? (u32)std::strlen(m_pView) : 0;
    }
    bool IsEmpty() const
    {
        if (const String* owned = Owned())
            return owned->IsEmpty();
        return !m_pView;
    }
    // As String's comparison with a C text (null equals the empty text).
    bool operator==(const char* text) const;
    // Readers may call Get at the same time: the String is made once.
    const String& Get() const;
    String& Edit() { return const_cast<String&>(Get()); }
    // Views n > 0 characters of text, zero-terminated by the time the slot is
    // read (n = 0: the empty text). A slot that owns a String takes a copy of
    // the n characters instead.
    void SetView(const char* text, u32 n)
    {
        if (Owned())
            CopyView(text, n);
        else
            m_pView = n ? text : nullptr;
    }
    // SetView for a slot that owns no String: one of an object the parser
    // has just made, whose fields it does not read back (a read of a field
    // written a moment before may wait on that store).
    void SetUnownedView(const char* text, u32 n) { m_pView = n ? text : nullptr; }
    void Empty()
    {
        if (String* owned = Owned())
            owned->Empty();
        else
            m_pView = nullptr;
    }
    // Gives back the String it owns (destructor, and the arena's teardown,
    // which skips the destructors).
    void Drop();

private:
    String* Owned() const { return m_pOwned.load(std::memory_order_acquire); }
    void SetText(const char* text);
    void Assign(const XMLTextSlot& other);
    // SetView into the owned String.
    void CopyView(const char* text, u32 n);
    // The String this slot owns, made (holding the viewed text) when there
    // is none; null when memory is short.
    String* Own() const;

    // Changed by the one writing thread only, and never once a String is
    // owned (readers then go to the String).
    const char* m_pView;
    mutable std::atomic<String*> m_pOwned;
};

// Pointers to a node's attributes or children: one block that grows
// geometrically, taken from the node's arena when it has one (a block
// outgrown there is left to the arena) and from Memory otherwise.
template <typename T> class XMLPointerTable
{
public:
    XMLPointerTable() : m_pBlock(nullptr) {}

    u32 GetCount() const { return m_pBlock ? m_pBlock->iCount : 0; }
    bool IsEmpty() const { return GetCount() == 0; }
    T* operator[](u32 index) const { return Items()[index]; }
    T*& operator[](u32 index) { return Items()[index]; }
    T* GetLast() const { return Items()[m_pBlock->iCount - 1]; }

    // Appends item; false when there is no room.
    bool Push(T* item, XMLArena* arena)
    {
        if (!(m_pBlock && m_pBlock->iCount < Capacity()) && !Reserve(1, arena))
            return false;
        Items()[m_pBlock->iCount++] = item;
        return true;
    }
    // Room for n more pointers.
    bool Reserve(u32 n, XMLArena* arena);
    // index <= count; false when there is no room.
    bool InsertAt(u32 index, T* item, XMLArena* arena);
    void RemoveAt(u32 index);
    // Keeps the first n <= count pointers.
    void Truncate(u32 n)
    {
        if (m_pBlock)
            m_pBlock->iCount = n;
    }
    // Moves every pointer of other to the end of this table; false (both
    // unchanged) when there is no room.
    bool TakeAll(XMLPointerTable& other, XMLArena* arena);
    // Gives the block back (not the items); empty afterwards.
    void Release();

private:
    // One word in the node: the counts live in front of the pointers.
    struct Block
    {
        u32 iCount;
        // Slots of the block; the top bit tells a block of the arena.
        u32 iCapacity;
    };
    static const u32 kInArena = 0x80000000u;

    T** Items() const { return reinterpret_cast<T**>(m_pBlock + 1); }
    u32 Capacity() const { return m_pBlock ? m_pBlock->iCapacity & ~kInArena : 0; }

    Block* m_pBlock;
};

// A name and value pair (category 0).
class XMLAttr
{
public:
    XMLAttr() : m_pArena(nullptr) {}
    XMLAttr(const char* name, const char* value) : m_sName(name), m_sValue(value), m_pArena(nullptr) {}
    // A copy is an ordinary attribute whatever the original's storage.
    XMLAttr(const XMLAttr& other) : m_sName(other.m_sName), m_sValue(other.m_sValue), m_pArena(nullptr) {}
    XMLAttr& operator=(const XMLAttr& other);

    void Empty()
    {
        m_sName.Empty();
        m_sValue.Empty();
    }
    bool IsEmpty() const { return m_sName.IsEmpty() && m_sValue.IsEmpty(); }

    const String& GetName() const;
    const String& GetValue() const;
    void SetName(const char* name);
    void SetValue(const char* value);
    String& Name();
    String& Value();

    // name="value" followed by one space (value encoded as options say);
    // nothing when name and value are both empty. options must not be null.
    String GetXML(DisplayOptions* options) const;

private:
    friend class XMLNode;
    friend class XMLWatch;
    friend class XMLWriter;
    friend struct XMLParseState;

    // Before a text may become a String of its own (see XMLArena::MarkLoose).
    void MarkLoose() const;

    XMLTextSlot m_sName;
    XMLTextSlot m_sValue;
    // The arena this attribute lives in, or null for its own Memory block.
    XMLArena* m_pArena;
};

// Every node of a tree: elements and the other kinds alike. Nodes live in
// Memory (category 0): each in a block of its own when made by CreateNode and
// the copies, in the arena of their document when parsed (see XMLArena). An
// attached node belongs to its parent and dies with it; a detached one is
// destroyed on its own with DestroyNode whatever its storage. A node whose value is set takes no children through the attaching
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

    // Deepest element nesting the parser accepts: each level is a frame of
    // the recursive parse, and deeper text could overflow the stack. A
    // deeper element fails the parse with error 2 " not closed ".
    static const u32 kMaxDepth = 256;

    XMLNode() : m_pParent(nullptr), m_pArena(nullptr), m_pChildArray(nullptr), m_iPlace(0), m_iKind(kElement) {}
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
    const String& GetName() const;
    void SetName(const char* name);
    const String& GetValue() const;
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
    // model; children, parent and place stay this node's. The parent is not
    // taken from model: that parent does not list this node, so a node
    // pointing at it would walk its siblings from a place that is not its
    // own and would not be found when removed from it.
    void CopyNode(XMLNode* model);
    // CopyNode and a deep copy of model's children (model may lie inside
    // this node's subtree).
    void CopyBranch(XMLNode* model);

    // --- Reading ---------------------------------------------------------------------
    XMLNode* Parent() const { return m_pParent; }
    u32 GetChildCount() const { return m_oChildren.GetCount(); }
    u32 GetChildCount(const char* name) const;
    u32 GetSubChildCount() const;
    XMLNode* GetChild(u32 index) const { return index < m_oChildren.GetCount() ? m_oChildren[index] : nullptr; }
    XMLNode* GetChild(const char* name) const;
    // So that GetChild(0) reads as an index, not as a null name.
    XMLNode* GetChild(int index) const { return index < 0 ? nullptr : GetChild((u32)index); }
    XMLNode* FirstChild() const { return GetChild(0u); }
    XMLNode* LastChild() const { return m_oChildren.IsEmpty() ? nullptr : m_oChildren.GetLast(); }
    // name null: the first child of any kind.
    XMLNode* FirstChildElement(const char* name) const;
    // The next sibling with that name (any name for null), or null.
    XMLNode* NextSiblingElement(const char* name) const;
    // The children array itself (owned by this node). Made on the first
    // request and kept in step with every change of the children from then
    // on, so the reference stays valid and current.
    const Array<XMLNode*, 0>& GetChilds() const;
    // A new array of the children with that name (still owned by this node).
    Array<XMLNode*, 0> GetChilds(const char* name) const;
    // Index of child among the children, or kInvalidIndex.
    u32 Find(const XMLNode* child) const;
    // Depth first, document order, over the descendants (not this node).
    XMLNode* Find(const char* name) const;
    u32 GetAttrCount() const { return m_oAttrs.GetCount(); }
    XMLAttr* GetAttr(u32 index) const { return index < m_oAttrs.GetCount() ? m_oAttrs[index] : nullptr; }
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
    // GetXML into out; false, out empty, when the text would pass
    // kMaxWrittenText bytes (a String's limit) or no memory is had for it.
    bool WriteXML(String& out, DisplayOptions* options) const;
    static constexpr u64 kMaxWrittenText = 0xFFFFFFFEu;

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
    friend class XMLWatch;
    friend class XMLWriter;
    friend struct XMLParseState;

    // The parse proper, over the document's own copy of the text that state
    // holds (see XMLParser.cpp): names and texts are cut out of the copy in
    // place. Same results as the public forms, positions in the copy.
    // fresh: this node is one NewNode has just made (in the parse's arena,
    // without texts, attributes or children), whose fields need no reading.
    char* ParseElement(char* text, XMLParseState& state, u32 depth, bool fresh = false);
    char* ParseAttributes(char* text, const char* end, XMLParseState& state);
    // ParseAttributes for the open form (end null) or the bounded one.
    template <bool Bounded> char* ParseAttributesIn(char* text, const char* end, XMLParseState& state);
    char* ParseOtherNodes(XMLNode* node, bool* stop, char* text, XMLParseState& state);
    // LoadComment, LoadCDATA and LoadDTD.
    const char* LoadSingle(const char* text, XMLDoc* document, ParseInfo* options, u32 kind);
    // A comment, CDATA or declaration node, appended to target (null: the
    // node is read and dropped).
    char* ParseSingle(char* text, XMLParseState& state, u32 kind, XMLNode* target);
    // Where a comment or the like read by this node goes: its parent, else
    // the document node.
    XMLNode* SingleTarget(XMLDoc* document);
    char* ParseProcessingInstruction(char* text, XMLParseState& state);
    // Where the parser builds nodes and attributes: this node's arena, else
    // the document's (null: each in its own Memory block). A parse keeps it
    // in its state.
    XMLArena* ParseArena(XMLDoc* document) const;
    // A new empty node in the arena of the parse (or in its own block), or
    // null.
    static XMLNode* NewNode(XMLParseState& state);
    // Stores the parsed text [begin, end) in slot: line spaces stripped,
    // trimmed as the options say, then decoded (in place) unless reference
    // is false (the run holds no '&'); viewed when its owner lives in an
    // arena, copied to a String otherwise. blankIsEmpty: a text of spaces,
    // tabs, CR and LF only is stored empty. SetParsedText takes the common
    // case (nothing to strip or decode) itself.
    static void SetParsedText(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner, XMLParseState& state,
                              bool blankIsEmpty, bool reference);
    static void StoreParsedText(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner, XMLParseState& state,
                                bool blankIsEmpty, bool reference);
    // Destroys every attribute and child (Close) with the arena references
    // of the walk given back through batch.
    void Dismantle(XMLReleaseBatch& batch);
    // Destroys a node or attribute, taken apart already: an arena object
    // gives back its String buffers and its reference (no destructor left to
    // run), any other its Memory block.
    template <typename T> static void Discard(T* object, XMLReleaseBatch& batch);
    // See XMLArena::MarkLoose: this node's arena, and the arena of object
    // about to be attached here when that is another one.
    void MarkLoose() const;
    template <typename T> void Adopting(const T* object) const;
    // Lets go of the children that live in arena without destroying them
    // (the document drops that arena whole).
    void ForgetChildrenIn(const XMLArena* arena);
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
    // Brings the array of GetChilds in step with the children, if made.
    void SyncChildArray();
    // What an object of an arena owns outside the arena besides its texts,
    // given back by Discard.
    static void FreeOutside(XMLNode* node);
    static void FreeOutside(XMLAttr*) {}
    // A new node holding a deep copy of model, or null.
    static XMLNode* CreateCopy(const XMLNode* model);
    void CopyNodeFrom(const XMLNode* model);
    // Takes over the name, kind, value and attributes of copy (an
    // unattached node built by the copy operations) and destroys it.
    void TakeOver(XMLNode* copy);
    XMLNode* FindIn(const char* name) const;
    // The node after node in document order within root's subtree (root
    // itself excluded), or null at the end; descend false skips node's
    // children. Walks by parent and place, so no depth a script builds can
    // overflow the stack, and needs no memory.
    static const XMLNode* NextInTree(const XMLNode* node, const XMLNode* root, bool descend)
    {
        if (descend && !node->m_oChildren.IsEmpty())
            return node->m_oChildren[0];
        for (; node != root; node = node->m_pParent)
        {
            const XMLPointerTable<XMLNode>& siblings = node->m_pParent->m_oChildren;
            if (node->m_iPlace + 1 < siblings.GetCount())
                return siblings[node->m_iPlace + 1];
        }
        return nullptr;
    }

    XMLTextSlot m_sName;
    XMLTextSlot m_sValue;
    XMLNode* m_pParent;
    // The arena this node lives in, or null for its own Memory block.
    XMLArena* m_pArena;
    XMLPointerTable<XMLAttr> m_oAttrs;
    XMLPointerTable<XMLNode> m_oChildren;
    // The array handed out by GetChilds (null until asked for).
    mutable Array<XMLNode*, 0>* m_pChildArray;
    u32 m_iPlace;
    u8 m_iKind;
};

// --- Inline definitions ------------------------------------------------------------

template <typename T> inline bool XMLPointerTable<T>::Reserve(u32 n, XMLArena* arena)
{
    const u32 capacity = Capacity();
    const u32 count = GetCount();
    const u64 need = (u64)count + n;
    if (need <= capacity)
        return true;
    u64 next = capacity ? (u64)capacity * 2 : 4;
    if (next < need)
        next = need;
    if (next >= kInArena)
        return false;
    const u64 bytes = sizeof(Block) + next * sizeof(T*);
    if (bytes > 0xFFFFFFFFull)
        return false;
    Block* block = static_cast<Block*>(arena ? arena->Take(bytes)
                                             : Memory::OptimizedMalloc((u32)bytes, 0, __FILE__, __LINE__));
    if (!block)
        return false;
    block->iCount = count;
    block->iCapacity = (u32)next | (arena ? kInArena : 0);
    if (count)
        std::memcpy(reinterpret_cast<T**>(block + 1), Items(), (size_t)count * sizeof(T*));
    Release();
    m_pBlock = block;
    return true;
}

template <typename T> inline bool XMLPointerTable<T>::InsertAt(u32 index, T* item, XMLArena* arena)
{
    if (!Reserve(1, arena))
        return false;
    T** items = Items();
    std::memmove(items + index + 1, items + index, (size_t)(m_pBlock->iCount - index) * sizeof(T*));
    items[index] = item;
    ++m_pBlock->iCount;
    return true;
}

template <typename T> inline void XMLPointerTable<T>::RemoveAt(u32 index)
{
    T** items = Items();
    std::memmove(items + index, items + index + 1, (size_t)(m_pBlock->iCount - index - 1) * sizeof(T*));
    --m_pBlock->iCount;
}

template <typename T> inline bool XMLPointerTable<T>::TakeAll(XMLPointerTable& other, XMLArena* arena)
{
    const u32 n = other.GetCount();
    if (n == 0)
        return true;
    if (!Reserve(n, arena))
        return false;
    std::memcpy(Items() + m_pBlock->iCount, other.Items(), (size_t)n * sizeof(T*));
    m_pBlock->iCount += n;
    other.m_pBlock->iCount = 0;
    return true;
}

template <typename T> inline void XMLPointerTable<T>::Release()
{
    if (m_pBlock && !(m_pBlock->iCapacity & kInArena))
        Memory::OptimizedFree(m_pBlock, (u32)(sizeof(Block) + (u64)Capacity() * sizeof(T*)));
    m_pBlock = nullptr;
}

template <typename T> inline void XMLNode::Adopting(const T* object) const
{
    if (object->m_pArena == m_pArena)
        return;
    MarkLoose();
    // A document node takes the top-level nodes of its own arena.
    if (object->m_pArena && m_iKind != kDocument)
        object->m_pArena->MarkLoose();
}

} // namespace EngineCore
} // namespace Halvane
