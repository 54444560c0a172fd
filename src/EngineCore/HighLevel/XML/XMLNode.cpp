/*
 * Holds an XML tree in memory and lets callers build, rearrange, copy, search and take it apart.
 * Texts start as views of arena bytes and turn into heap Strings once a caller asks for one or
 * stores a non-empty text. Whatever may give an arena object a block outside its arena, or let it
 * leave its tree, marks that arena loose first, since a document drops an arena that is not loose
 * without visiting its objects. Children are linked three ways, by the parent's table, the parent
 * pointer and the place index, and every change of a table has to leave the three in agreement.
 * Insertions go through CanAttach and InsertChildAt, removals through TakeChildAt, and destruction
 * through Dismantle followed by Discard.
 */
#include "EngineCore/HighLevel/XML/XMLNode.h"

#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLWatch.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

// --- Texts ---------------------------------------------------------------------------

bool XMLTextSlot::operator==(const char* text) const
{
    // The String is asked for first here and in the methods below: Own leaves m_pView set, so once
    // a String exists the view may hold an outdated text.
    if (const String* owned = Owned())
        return *owned == text;
    // A null view stands for the empty text, which equals both null and "".
    if (!m_pView)
        return !text || !*text;
    return text && std::strcmp(m_pView, text) == 0;
}

// Turns the view into a String on first need. Several readers may get here at once: each builds
// its own String, one is published, and the others free theirs and use the published one. Null
// means that no String could be made, and the view is then unchanged.
String* XMLTextSlot::Own() const
{
    String* found = Owned();
    if (found)
        return found;
    String* owned = nullptr;
    if (!Memory::Alloc(owned, true, __FILE__, __LINE__, 0))
        return nullptr;
    // Filled before it is published, so that no other reader can see a String without its text.
    if (m_pView)
        owned->AddData((u32)std::strlen(m_pView), m_pView);
    // When the exchange fails it writes the pointer already stored into found, which is what the
    // last line returns.
    if (m_pOwned.compare_exchange_strong(found, owned, std::memory_order_acq_rel, std::memory_order_acquire))
        return owned;
    // Another reader made the String first.
    Memory::Free(owned, true);
    return found;
}

const String& XMLTextSlot::Get() const
{
    if (String* owned = Own())
        return *owned;
    // Only when memory is short: an empty text that nothing keeps.
    static thread_local String tNone;
    // All failed calls of a thread share this String, so it is emptied before each use.
    tNone.Empty();
    return tNone;
}

// An empty text for a slot without a String only clears the view and allocates nothing. When a
// String is needed and cannot be made, the slot keeps its old text.
void XMLTextSlot::SetText(const char* text)
{
    if (String* owned = Owned())
        *owned = text;
    else if (!text || !*text)
        m_pView = nullptr;
    else if (String* made = Own())
        *made = text;
}

XMLTextSlot& XMLTextSlot::operator=(const String& text)
{
    if (String* owned = Owned())
        *owned = text;
    else if (text.IsEmpty())
        m_pView = nullptr;
    else if (String* made = Own())
        *made = text;
    return *this;
}

void XMLTextSlot::Assign(const XMLTextSlot& other)
{
    if (const String* owned = other.Owned())
        *this = *owned;
    else if (!other.m_pView)
        Empty();
    else
    {
        // A copy never shares the other's arena.
        String copy;
        copy.AddData((u32)std::strlen(other.m_pView), other.m_pView);
        *this = copy;
    }
}

// Needs a slot that already has its String, as the result of Owned() is used untested. The text
// must not lie in that String, which is emptied before the bytes are added.
void XMLTextSlot::CopyView(const char* text, u32 n)
{
    String& owned = *Owned();
    owned.Empty();
    if (n)
        owned.AddData(n, text);
}

// Frees the String but not the bytes of the view, which belong to the arena. Discard calls this
// for arena objects, whose destructors it does not run.
void XMLTextSlot::Drop()
{
    if (String* owned = Owned())
        Memory::Free(owned, true);
    m_pOwned.store(nullptr, std::memory_order_relaxed);
    m_pView = nullptr;
}

// --- Attributes ----------------------------------------------------------------------

void XMLAttr::MarkLoose() const
{
    if (m_pArena)
        m_pArena->MarkLoose();
}

const String& XMLAttr::GetName() const
{
    // Get may put a String on the heap, which dropping the arena whole would not free, so the mark
    // is set before the text is read.
    MarkLoose();
    return m_sName.Get();
}

const String& XMLAttr::GetValue() const
{
    MarkLoose();
    return m_sValue.Get();
}

void XMLAttr::SetName(const char* name)
{
    MarkLoose();
    m_sName = name;
}

void XMLAttr::SetValue(const char* value)
{
    MarkLoose();
    m_sValue = value;
}

String& XMLAttr::Name()
{
    // The caller can edit the String at any later time without passing through this class again,
    // so the mark has to be set now.
    MarkLoose();
    return m_sName.Edit();
}

String& XMLAttr::Value()
{
    MarkLoose();
    return m_sValue.Edit();
}

XMLAttr& XMLAttr::operator=(const XMLAttr& other)
{
    // Only the texts are taken over; the attribute stays in the arena its own storage came from.
    MarkLoose();
    m_sName = other.m_sName;
    m_sValue = other.m_sValue;
    return *this;
}

// --- Pointer tables ------------------------------------------------------------------


// --- Creation and lifetime -----------------------------------------------------------

XMLNode::XMLNode(const char* name) : XMLNode()
{
    m_sName = name;
}

XMLNode::~XMLNode()
{
    Close();
    FreeOutside(this);
}

// The child list made by GetChilds lies outside the arena even for an arena node, so it has to be
// freed separately.
void XMLNode::FreeOutside(XMLNode* node)
{
    Memory::Free(node->m_pChildArray, true);
}

void XMLNode::MarkLoose() const
{
    if (m_pArena)
        m_pArena->MarkLoose();
}

// Takes the children that live in the given arena off the table without destroying them, because
// the caller is about to free that arena whole. Children from elsewhere stay and can still be
// destroyed one by one. With children a1, b, a2, where only b is from elsewhere, the table becomes
// just b, at place 0.
void XMLNode::ForgetChildrenIn(const XMLArena* arena)
{
    u32 kept = 0;
    for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
        if (m_oChildren[i]->m_pArena != arena)
            m_oChildren[kept++] = m_oChildren[i];
    // Nothing was taken out, so the places and the child list are still right.
    if (kept == m_oChildren.GetCount())
        return;
    m_oChildren.Truncate(kept);
    Renumber(0);
}

const String& XMLNode::GetName() const
{
    MarkLoose();
    return m_sName.Get();
}

void XMLNode::SetName(const char* name)
{
    MarkLoose();
    m_sName = name;
}

const String& XMLNode::GetValue() const
{
    MarkLoose();
    return m_sValue.Get();
}

// Builds an Array copy of the child table on the first call and returns that same object
// afterwards. The reference follows the tree: later changes of the children refill the list, so it
// must not be iterated while children are added or removed.
const Array<XMLNode*, 0>& XMLNode::GetChilds() const
{
    MarkLoose();
    if (!m_pChildArray)
    {
        // Without memory the caller gets a shared empty list, even when the node has children.
        if (!Memory::Alloc(m_pChildArray, true, __FILE__, __LINE__, 0))
        {
            static const Array<XMLNode*, 0> kNone;
            return kNone;
        }
        const_cast<XMLNode*>(this)->SyncChildArray();
    }
    return *m_pChildArray;
}

// Does nothing until GetChilds has made the list. From then on each change of the children refills
// it completely, so a single append costs time in proportion to the number of children.
void XMLNode::SyncChildArray()
{
    if (!m_pChildArray)
        return;
    m_pChildArray->RemoveAll(false);
    // If there is no room the list stays empty rather than holding some of the children.
    if (m_pChildArray->Reserve(m_oChildren.GetCount()))
        for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
            m_pChildArray->Add(m_oChildren[i]);
}

XMLNode* XMLNode::CreateNode(const char* name, const char* value)
{
    XMLNode* node = nullptr;
    if (!Memory::Alloc<XMLNode>(node, true, __FILE__, __LINE__, 0))
        return nullptr;
    // The texts are stored as given: a value of spaces only is kept here, while SetValue would
    // turn it into an empty one.
    node->m_sName = name;
    if (value)
        node->m_sValue = value;
    return node;
}

XMLAttr* XMLNode::CreateAttr(const char* name, const char* value)
{
    XMLAttr* attribute = nullptr;
    if (!Memory::Alloc<XMLAttr>(attribute, true, __FILE__, __LINE__, 0))
        return nullptr;
    attribute->SetName(name);
    attribute->SetValue(value);
    return attribute;
}

// Ends one object that is already out of its tree; a node must have been through Dismantle before.
// The space of an arena object is not reused, so only what it holds outside the arena is freed and
// its reference goes into the batch. The batch comes last, when nothing of the object is needed
// any more.
template <typename T> void XMLNode::Discard(T* object, XMLReleaseBatch& batch)
{
    XMLWatch::Forget(object);
    if (XMLArena* arena = object->m_pArena)
    {
        object->m_sName.Drop();
        object->m_sValue.Drop();
        FreeOutside(object);
        batch.Add(arena);
    }
    else
        Memory::Free<T>(object, true);
}

// The node must already be off its parent's table, since nothing here removes it from there. The
// batch gives its references back on return, after the node itself has been discarded.
void XMLNode::DestroyNode(XMLNode* node)
{
    if (!node)
        return;
    XMLReleaseBatch batch;
    node->Dismantle(batch);
    Discard(node, batch);
}

void XMLNode::DestroyAttr(XMLAttr* attribute)
{
    if (!attribute)
        return;
    XMLReleaseBatch batch;
    Discard(attribute, batch);
}

// Destroys the attributes and all descendants but not the node itself. With children a and b, and
// c under b, the order is c, b, a: every node goes after its own subtree.
void XMLNode::Dismantle(XMLReleaseBatch& batch)
{
    // Without recursion: a chain a script built may be far deeper than the
    // stack. Each node's children are taken off its table from the last, so
    // the walk goes back up by the parent pointers and needs no memory.
    const bool children = !m_oChildren.IsEmpty();
    XMLNode* node = this;
    for (;;)
    {
        // A node is visited again after each of its children. Its attribute table was released on
        // the first visit, so this loop then finds nothing.
        for (u32 i = 0; i < node->m_oAttrs.GetCount(); ++i)
            Discard(node->m_oAttrs[i], batch);
        node->m_oAttrs.Release();
        const u32 count = node->m_oChildren.GetCount();
        if (count)
        {
            XMLNode* last = node->m_oChildren[count - 1];
            // The child leaves the table before the walk goes down to it, so on the way back the
            // count has shrunk and the loop comes to an end.
            node->m_oChildren.Truncate(count - 1);
            node = last;
            continue;
        }
        node->m_oChildren.Release();
        if (node == this)
            break;
        // Read before Discard, after which the node may no longer be touched.
        XMLNode* parent = node->m_pParent;
        Discard(node, batch);
        node = parent;
    }
    if (children)
        SyncChildArray();
}

// Removes attributes and children; name, value, kind and the node's place under its own parent
// stay.
void XMLNode::Close()
{
    XMLReleaseBatch batch;
    Dismantle(batch);
}

// --- Attaching -----------------------------------------------------------------------

namespace {
// The copy a model form has just made, being attached: it is nobody's
// ancestor, so attaching it walks no ancestors either.
thread_local const XMLNode* tFreshCopy = nullptr;

// The end of the scope sets null and not the former copy, so two scopes on one thread must not be
// nested.
struct FreshCopyScope
{
    explicit FreshCopyScope(const XMLNode* copy) { tFreshCopy = copy; }
    ~FreshCopyScope() { tFreshCopy = nullptr; }
};
} // namespace

// Keeps the tree free of cycles and gives each node at most one parent. A node that has a parent
// must be detached before it can be attached elsewhere.
bool XMLNode::CanAttach(const XMLNode* node) const
{
    if (!node || node->m_pParent || node == this)
        return false;
    // An unattached node can be an ancestor of this one only as the top of
    // its tree, and a node without children, or a copy just made, is none:
    // building a chain one new element or copy at a time stays linear.
    if (node->m_oChildren.IsEmpty() || node == tFreshCopy)
        return true;
    // With A above B above C, attaching A under C passes B and then meets A, so it is refused.
    for (const XMLNode* p = m_pParent; p; p = p->m_pParent)
        if (p == node)
            return false;
    return true;
}

// Restores the place indexes from the given position on. Find, NextSiblingElement and CreateCopy
// use them to locate a node among its siblings, so each insertion or removal has to end here.
void XMLNode::Renumber(u32 from)
{
    for (u32 i = from; i < m_oChildren.GetCount(); ++i)
        m_oChildren[i]->m_iPlace = i;
    SyncChildArray();
}

void XMLNode::InsertChildAt(u32 index, XMLNode* child)
{
    if (index > m_oChildren.GetCount())
        index = m_oChildren.GetCount();
    // Adopting comes before the child enters the table, so that the tree is never seen holding it
    // unprepared.
    Adopting(child);
    // On failure the child keeps a null parent. The callers recognise a failed insertion by that,
    // as this method returns nothing.
    if (!m_oChildren.InsertAt(index, child, m_pArena))
        return;
    child->m_pParent = this;
    Renumber(index);
}

// The index must be in range; the callers check it. The returned child belongs to the caller, who
// attaches or destroys it.
XMLNode* XMLNode::TakeChildAt(u32 index)
{
    XMLNode* child = m_oChildren[index];
    // The child leaves the tree of its arena.
    child->MarkLoose();
    m_oChildren.RemoveAt(index);
    child->m_pParent = nullptr;
    child->m_iPlace = 0;
    Renumber(index);
    return child;
}

XMLNode* XMLNode::AppendChild(XMLNode* child)
{
    // A node has either a value or children: with a value it takes none. The child is returned
    // even when it was refused, so only its parent pointer tells whether it went in.
    if (m_sValue.IsEmpty() && CanAttach(child))
        InsertChildAt(m_oChildren.GetCount(), child);
    return child;
}

XMLNode* XMLNode::AppendChild(const char* name, const char* value)
{
    if (!m_sValue.IsEmpty())
        return nullptr;
    XMLNode* child = CreateNode(name, value);
    if (!child)
        return nullptr;
    AppendChild(child);
    if (child->m_pParent != this)
    {
        DestroyNode(child);
        return nullptr;
    }
    return child;
}

XMLNode* XMLNode::AppendChild(XMLNode& model)
{
    // Here the model itself comes back, uncopied, so a non-null result alone does not mean that a
    // child was added.
    if (!m_sValue.IsEmpty())
        return &model;
    XMLNode* copy = CreateCopy(&model);
    if (!copy)
        return nullptr;
    {
        FreshCopyScope fresh(copy);
        AppendChild(copy);
    }
    if (copy->m_pParent != this)
    {
        DestroyNode(copy);
        return nullptr;
    }
    return copy;
}

XMLNode* XMLNode::AppendChildBranch(XMLNode* model)
{
    // The value is tested here first, so that a node with a value gives null and not the model
    // that AppendChild would return.
    if (!model || !m_sValue.IsEmpty())
        return nullptr;
    return AppendChild(*model);
}

XMLNode* XMLNode::InsertAfterChild(XMLNode* reference, XMLNode* child)
{
    if (!m_sValue.IsEmpty())
        return nullptr;
    if (!reference)
        return AppendChild(child);
    if (!CanAttach(child))
        return nullptr;
    const u32 index = Find(reference);
    // A reference that is not a child puts the child at the front.
    InsertChildAt(index == kInvalidIndex ? 0 : index + 1, child);
    return child->m_pParent == this ? child : nullptr;
}

XMLNode* XMLNode::InsertBeforeChild(XMLNode* reference, XMLNode* child)
{
    if (!m_sValue.IsEmpty())
        return nullptr;
    if (!reference)
        return AppendChild(child);
    const u32 index = Find(reference);
    // Unlike InsertAfterChild, a reference that is not a child of this node is refused.
    if (index == kInvalidIndex || !CanAttach(child))
        return nullptr;
    InsertChildAt(index, child);
    return child->m_pParent == this ? child : nullptr;
}

XMLNode* XMLNode::ReplaceChild(XMLNode* old, XMLNode* child)
{
    if (!old)
        return AppendChild(child);
    const u32 index = Find(old);
    if (index == kInvalidIndex || !CanAttach(child))
        return nullptr;
    // The child takes over the slot of the old one, so the table does not grow and no sibling
    // changes its place.
    Adopting(child);
    m_oChildren[index] = child;
    child->m_pParent = this;
    child->m_iPlace = index;
    SyncChildArray();
    // Last, when neither the table nor the child list refers to the old node any more.
    DestroyNode(old);
    return child;
}

// The model forms: a deep copy goes in, and is destroyed again when refused.
#define QOV_XML_INSERT_COPY(call)                                                                                      \
    XMLNode* copy = CreateCopy(&model);                                                                                \
    if (!copy)                                                                                                         \
        return nullptr;                                                                                                \
    XMLNode* result;                                                                                                   \
    {                                                                                                                  \
        FreshCopyScope fresh(copy);                                                                                    \
        result = call;                                                                                                 \
    }                                                                                                                  \
    if (result != copy || copy->m_pParent != this)                                                                     \
    {                                                                                                                  \
        DestroyNode(copy);                                                                                             \
        return nullptr;                                                                                                \
    }                                                                                                                  \
    return copy;

XMLNode* XMLNode::InsertAfterChild(XMLNode* reference, XMLNode& model)
{
    // Tested before the model is copied, to save a deep copy that would be refused anyway.
    if (!m_sValue.IsEmpty())
        return nullptr;
    QOV_XML_INSERT_COPY(InsertAfterChild(reference, copy))
}

XMLNode* XMLNode::InsertBeforeChild(XMLNode* reference, XMLNode& model)
{
    if (!m_sValue.IsEmpty())
        return nullptr;
    QOV_XML_INSERT_COPY(InsertBeforeChild(reference, copy))
}

XMLNode* XMLNode::ReplaceChild(XMLNode* old, XMLNode& model)
{
    // Spares the deep copy when old is not a child. A null old passes on purpose: the copy is then
    // appended.
    if (old && Find(old) == kInvalidIndex)
        return nullptr;
    QOV_XML_INSERT_COPY(ReplaceChild(old, copy))
}

#undef QOV_XML_INSERT_COPY

XMLNode* XMLNode::DetachChild(XMLNode* child)
{
    const u32 index = Find(child);
    if (index == kInvalidIndex)
        return nullptr;
    return TakeChildAt(index);
}

bool XMLNode::RemoveChild(XMLNode* child)
{
    XMLNode* detached = DetachChild(child);
    if (!detached)
        return false;
    DestroyNode(detached);
    return true;
}

bool XMLNode::RemoveChildAt(u32 index)
{
    if (index >= m_oChildren.GetCount())
        return false;
    DestroyNode(TakeChildAt(index));
    return true;
}

// --- Attributes ----------------------------------------------------------------------

XMLAttr* XMLNode::AppendAttr(XMLAttr* attribute)
{
    if (!attribute)
        return nullptr;
    // The same name may be added more than once; GetAttr then finds the first. The attribute must
    // not be in another node's table, as both nodes would destroy it. When null is returned for
    // lack of room, it still belongs to the caller.
    Adopting(attribute);
    if (!m_oAttrs.InsertAt(m_oAttrs.GetCount(), attribute, m_pArena))
        return nullptr;
    return attribute;
}

XMLAttr* XMLNode::AppendAttr(const char* name, const char* value)
{
    XMLAttr* attribute = CreateAttr(name, value);
    if (!attribute)
        return nullptr;
    if (!AppendAttr(attribute))
    {
        DestroyAttr(attribute);
        return nullptr;
    }
    return attribute;
}

XMLAttr* XMLNode::DetachAttr(XMLAttr* attribute)
{
    if (!attribute)
        return nullptr;
    for (u32 i = 0; i < m_oAttrs.GetCount(); ++i)
        if (m_oAttrs[i] == attribute)
        {
            // The attribute will live on outside the tree, so the arena must no longer be dropped
            // whole.
            attribute->MarkLoose();
            m_oAttrs.RemoveAt(i);
            return attribute;
        }
    return nullptr;
}

bool XMLNode::RemoveAttr(XMLAttr* attribute)
{
    XMLAttr* detached = DetachAttr(attribute);
    if (!detached)
        return false;
    DestroyAttr(detached);
    return true;
}

bool XMLNode::RemoveAttrAt(u32 index)
{
    if (index >= m_oAttrs.GetCount())
        return false;
    XMLAttr* attribute = m_oAttrs[index];
    // Off the table before it is destroyed. No mark is needed as in DetachAttr, since the
    // attribute does not outlive this call.
    m_oAttrs.RemoveAt(index);
    DestroyAttr(attribute);
    return true;
}

// Changes the first attribute of that name, or appends a new one when there is none.
void XMLNode::SetAttribute(const char* name, const char* value)
{
    if (XMLAttr* attribute = GetAttr(name))
        attribute->SetValue(value);
    else
        AppendAttr(name, value);
}

void XMLNode::SetAttribute(const char* name, int value)
{
    String text;
    text.Format("%d", value);
    SetAttribute(name, text.GetBuffer());
}

void XMLNode::SetAttribute(const char* name, float value)
{
    String text;
    // "%f" writes six decimals: 0.5 becomes "0.500000", and a value as small as 0.0000001 becomes
    // "0.000000".
    text.Format("%f", (double)value);
    SetAttribute(name, text.GetBuffer());
}

// A text of length 0 counts as blank.
static bool IsBlankText(const char* text, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return false;
    return true;
}

// A value of white space only is stored as empty, which leaves the node able to take children. Any
// other text is kept with its surrounding spaces.
void XMLNode::SetValue(const String& text)
{
    MarkLoose();
    if (IsBlankText(text.CStr(), text.GetTextLength()))
        m_sValue.Empty();
    else
        m_sValue = text;
}

void XMLNode::SetValue(const char* text)
{
    SetValue(String(text));
}

// --- Copies --------------------------------------------------------------------------

void XMLNode::CopyNodeFrom(const XMLNode* model)
{
    // The model's texts are read from its slots and not through GetName or GetValue, so copying
    // does not mark the model's arena loose. Attributes are added to those already there, so the
    // target should be a fresh node.
    m_sName = model->m_sName;
    m_iKind = model->m_iKind;
    if (IsBlankText(model->m_sValue.CStr(), model->m_sValue.GetTextLength()))
        m_sValue.Empty();
    else
        m_sValue = model->m_sValue;
    for (u32 i = 0; i < model->m_oAttrs.GetCount(); ++i)
    {
        const XMLAttr* attribute = model->m_oAttrs[i];
        XMLAttr* copy = CreateAttr(nullptr, nullptr);
        // An attribute that cannot be made is left out, and the copy goes on with the next.
        if (!copy)
            continue;
        copy->m_sName = attribute->m_sName;
        copy->m_sValue = attribute->m_sValue;
        if (!AppendAttr(copy))
            DestroyAttr(copy);
    }
}

// Makes a deep copy that has no parent. Only a failure at the root gives null; further down, a
// node that cannot be copied is missing together with its subtree.
XMLNode* XMLNode::CreateCopy(const XMLNode* model)
{
    XMLNode* root = CreateNode(nullptr, nullptr);
    if (!root)
        return nullptr;
    root->CopyNodeFrom(model);
    // The model in document order, without recursion. to is the copy of
    // from (null when it could not be made: its subtree is left out), and
    // under the copy of from's parent.
    const XMLNode* from = model;
    XMLNode* to = root;
    XMLNode* under = nullptr;
    for (;;)
    {
        const XMLNode* next = nullptr;
        if (to && !from->m_oChildren.IsEmpty())
        {
            // The walk goes down only below a node whose copy exists, so under is always the copy
            // of next's parent.
            next = from->m_oChildren[0];
            under = to;
        }
        else
        {
            // Climbs until a node has a next sibling. For a model with children a and b, and a1
            // under a, it goes from a1 up to a and on to b, while under returns from the copy of a
            // to the root. It stops at the model, whose own siblings are not part of the copy.
            for (; from != model; from = from->m_pParent)
            {
                const XMLPointerTable<XMLNode>& siblings = from->m_pParent->m_oChildren;
                if (from->m_iPlace + 1 < siblings.GetCount())
                {
                    next = siblings[from->m_iPlace + 1];
                    break;
                }
                // Up one level: under was attached to the copy of its own parent.
                under = under->m_pParent;
            }
            if (!next)
                return root;
        }
        XMLNode* copy = CreateNode(nullptr, nullptr);
        if (copy)
        {
            copy->CopyNodeFrom(next);
            // The copy may already be destroyed when AddChild returns, so success is read from the
            // child count and not from the copy.
            const u32 before = under->m_oChildren.GetCount();
            // AddChild destroys a copy it has no room for.
            under->AddChild(copy);
            if (under->m_oChildren.GetCount() == before)
                copy = nullptr;
        }
        from = next;
        to = copy;
    }
}

// Takes over name, kind, value and attributes of the model but not its children. This node's
// former attributes and children are destroyed.
void XMLNode::CopyNode(XMLNode* model)
{
    if (!model)
        return;
    // Copy first: model may be this node or lie in its subtree.
    XMLNode* copy = CreateNode(nullptr, nullptr);
    if (!copy)
        return;
    copy->CopyNodeFrom(model);
    Close();
    TakeOver(copy);
}

void XMLNode::TakeOver(XMLNode* copy)
{
    // The node keeps its own parent and place: with the model's parent it
    // would name a parent whose children do not hold it, and its sibling
    // walk and detaching through that parent would read the wrong tree.
    MarkLoose();
    // From here on the tree holds nodes and texts made outside its arena, which is why the mark
    // above comes first.
    m_sName = copy->m_sName;
    m_iKind = copy->m_iKind;
    m_sValue = copy->m_sValue;
    // Attributes and children there is no room for die with copy.
    m_oAttrs.TakeAll(copy->m_oAttrs, m_pArena);
    // Only the children moved in need a new parent and place. After Close the table is empty and
    // first is 0.
    const u32 first = m_oChildren.GetCount();
    if (m_oChildren.TakeAll(copy->m_oChildren, m_pArena))
    {
        for (u32 i = first; i < m_oChildren.GetCount(); ++i)
            m_oChildren[i]->m_pParent = this;
        Renumber(first);
    }
    DestroyNode(copy);
}

// As in CopyNode, the copy is complete before Close destroys anything, so the model may lie below
// this node. If the copy cannot be made, the node stays as it was.
void XMLNode::CopyBranch(XMLNode* model)
{
    if (!model)
        return;
    XMLNode* copy = CreateCopy(model);
    if (!copy)
        return;
    Close();
    TakeOver(copy);
}

// --- Reading -------------------------------------------------------------------------

u32 XMLNode::GetChildCount(const char* name) const
{
    u32 count = 0;
    for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
        if (m_oChildren[i]->m_sName == name)
            ++count;
    return count;
}

u32 XMLNode::GetSubChildCount() const
{
    u32 count = 0;
    // Starts at the node after this one, so the node itself is not counted.
    for (const XMLNode* node = NextInTree(this, this, true); node; node = NextInTree(node, this, true))
        ++count;
    return count;
}

XMLNode* XMLNode::GetChild(const char* name) const
{
    for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
        if (m_oChildren[i]->m_sName == name)
            return m_oChildren[i];
    return nullptr;
}

XMLNode* XMLNode::FirstChildElement(const char* name) const
{
    return name ? GetChild(name) : FirstChild();
}

// Despite its name it does not test the kind: with a null name it returns the next sibling
// whatever it is. Continues from the node's own place index, so a loop over siblings does not
// search the table again at each step.
XMLNode* XMLNode::NextSiblingElement(const char* name) const
{
    if (!m_pParent)
        return nullptr;
    const XMLPointerTable<XMLNode>& siblings = m_pParent->m_oChildren;
    for (u32 i = m_iPlace + 1; i < siblings.GetCount(); ++i)
        if (!name || siblings[i]->m_sName == name)
            return siblings[i];
    return nullptr;
}

Array<XMLNode*, 0> XMLNode::GetChilds(const char* name) const
{
    Array<XMLNode*, 0> result;
    for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
        if (m_oChildren[i]->m_sName == name)
            result.Add(m_oChildren[i]);
    return result;
}

u32 XMLNode::Find(const XMLNode* child) const
{
    if (!child || child->m_pParent != this)
        return kInvalidIndex;
    // The place index is kept equal to the position.
    const u32 place = child->m_iPlace;
    if (place < m_oChildren.GetCount() && m_oChildren[place] == child)
        return place;
    // Reached only if the place index does not match the position; the scan then still finds the
    // child.
    for (u32 i = 0; i < m_oChildren.GetCount(); ++i)
        if (m_oChildren[i] == child)
            return i;
    return kInvalidIndex;
}

XMLNode* XMLNode::FindIn(const char* name) const
{
    // Searches the whole subtree, where GetChild looks at direct children only.
    for (const XMLNode* node = NextInTree(this, this, true); node; node = NextInTree(node, this, true))
        if (node->m_sName == name)
            return const_cast<XMLNode*>(node);
    return nullptr;
}

XMLNode* XMLNode::Find(const char* name) const
{
    return FindIn(name);
}

XMLAttr* XMLNode::GetAttr(const char* name) const
{
    for (u32 i = 0; i < m_oAttrs.GetCount(); ++i)
        if (m_oAttrs[i]->m_sName == name)
            return m_oAttrs[i];
    return nullptr;
}

Array<XMLAttr*, 0> XMLNode::GetAttrs(const char* name) const
{
    Array<XMLAttr*, 0> result;
    for (u32 i = 0; i < m_oAttrs.GetCount(); ++i)
        if (m_oAttrs[i]->m_sName == name)
            result.Add(m_oAttrs[i]);
    return result;
}

const char* XMLNode::Attribute(const char* name) const
{
    // A null name asks for the node's own value. A null result means that there is no such
    // attribute.
    if (!name)
        return m_sValue.CStr();
    const XMLAttr* attribute = GetAttr(name);
    return attribute ? attribute->m_sValue.CStr() : nullptr;
}

const char* XMLNode::Attribute(const char* name, int* out) const
{
    const char* text = Attribute(name);
    // atoi reads leading digits and ignores the rest: "12px" gives 12, "abc" gives 0. A missing
    // attribute gives 0 as well, and only the returned null tells the two apart.
    if (out)
        *out = text ? std::atoi(text) : 0;
    return text;
}

const char* XMLNode::Attribute(const char* name, float* out) const
{
    const char* text = Attribute(name);
    if (out)
        *out = text ? (float)std::atof(text) : 0.0f;
    return text;
}

const char* XMLNode::GetChildValue(const char* name) const
{
    const XMLNode* child = GetChild(name);
    return child ? child->m_sValue.CStr() : nullptr;
}

XMLAttr* XMLNode::GetChildAttr(const char* child, const char* attribute) const
{
    // Only the first child of that name is looked at: if a second one of the same name has the
    // attribute and the first has not, the result is null.
    const XMLNode* node = GetChild(child);
    return node ? node->GetAttr(attribute) : nullptr;
}

const char* XMLNode::GetChildAttrValue(const char* child, const char* attribute) const
{
    const XMLAttr* found = GetChildAttr(child, attribute);
    return found ? found->m_sValue.CStr() : nullptr;
}

String XMLNode::GetChildText(const char* name, DisplayOptions* options) const
{
    const XMLNode* child = GetChild(name);
    // A missing child gives an empty String, which cannot be told from a child without text.
    return child ? child->GetText(options) : String();
}

} // namespace EngineCore
} // namespace Halvane
