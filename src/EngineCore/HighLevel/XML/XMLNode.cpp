#include "EngineCore/HighLevel/XML/XMLNode.h"

#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

// --- Texts ---------------------------------------------------------------------------

bool XMLTextSlot::operator==(const char* text) const
{
    if (!m_pView)
        return m_sText == text;
    if (!text)
        return false;
    const u32 n = m_iViewLength;
    return strnlen(text, (size_t)n + 1) == n && std::memcmp(m_pView, text, n) == 0;
}

void XMLTextSlot::Assign(const XMLTextSlot& other)
{
    if (other.m_pView)
    {
        String copy;
        copy.AddData(other.m_iViewLength, other.m_pView);
        m_sText = std::move(copy);
    }
    else
        m_sText = other.m_sText;
    m_pView = nullptr;
    m_iViewLength = 0;
}

void XMLTextSlot::Materialize() const
{
    const char* view = m_pView;
    const u32 n = m_iViewLength;
    m_pView = nullptr;
    m_iViewLength = 0;
    m_sText.Empty();
    m_sText.AddData(n, view);
}

// --- Creation and lifetime -----------------------------------------------------------

XMLNode::XMLNode()
    : m_iPlace(0), m_iKind(kElement), m_bAttrsInArena(false), m_pParent(nullptr), m_pArena(nullptr),
      m_pAttrs(nullptr), m_iAttrCount(0), m_iAttrCapacity(0)
{
}

XMLNode::XMLNode(const char* name) : XMLNode()
{
    m_sName = name;
}

XMLNode::~XMLNode()
{
    Close();
}

XMLNode* XMLNode::CreateNode(const char* name, const char* value)
{
    XMLNode* node = nullptr;
    if (!Memory::Alloc<XMLNode>(node, true, __FILE__, __LINE__, 0))
        return nullptr;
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

XMLNode* XMLNode::NewNode(XMLArena* arena)
{
    if (!arena)
        return CreateNode(nullptr, nullptr);
    XMLNode* node = arena->New<XMLNode>();
    if (node)
        node->m_pArena = arena;
    return node;
}

void XMLNode::DestroyNode(XMLNode* node)
{
    if (!node)
        return;
    if (XMLArena* arena = node->m_pArena)
    {
        // The node's own reference keeps the arena (and the texts its
        // subtree views there) alive through the destructor.
        node->~XMLNode();
        arena->Release();
        return;
    }
    Memory::Free<XMLNode>(node, true);
}

void XMLNode::DestroyAttr(XMLAttr* attribute)
{
    if (!attribute)
        return;
    if (XMLArena* arena = attribute->m_pArena)
    {
        attribute->~XMLAttr();
        arena->Release();
        return;
    }
    Memory::Free<XMLAttr>(attribute, true);
}

void XMLNode::Close()
{
    for (u32 i = 0; i < m_iAttrCount; ++i)
        DestroyAttr(m_pAttrs[i]);
    if (m_pAttrs && !m_bAttrsInArena)
        Memory::FreeArray(m_pAttrs, false);
    m_pAttrs = nullptr;
    m_iAttrCount = 0;
    m_iAttrCapacity = 0;
    m_bAttrsInArena = false;
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        DestroyNode(m_aChildren[i]);
    m_aChildren.RemoveAll(true);
}

// --- Attaching -----------------------------------------------------------------------

bool XMLNode::CanAttach(const XMLNode* node) const
{
    if (!node || node->m_pParent)
        return false;
    for (const XMLNode* p = this; p; p = p->m_pParent)
        if (p == node)
            return false;
    return true;
}

void XMLNode::Renumber(u32 from)
{
    for (u32 i = from; i < m_aChildren.GetCount(); ++i)
        m_aChildren[i]->m_iPlace = i;
}

void XMLNode::AddChild(XMLNode* child)
{
    // Past 1,024 elements an array grows by 1,024 at a time; a parsed node
    // with very many children doubles instead, so that filling it stays
    // linear in the size of the text.
    const u32 count = m_aChildren.GetCount();
    if (count >= 1024 && count == m_aChildren.GetCapacity())
        m_aChildren.Reserve(count);
    const u32 index = m_aChildren.Add(child);
    if (index == kInvalidIndex)
    {
        DestroyNode(child);
        return;
    }
    child->m_iPlace = index;
    child->m_pParent = this;
}

void XMLNode::InsertChildAt(u32 index, XMLNode* child)
{
    if (index > m_aChildren.GetCount())
        index = m_aChildren.GetCount();
    if (!m_aChildren.InsertAt(index, child))
        return;
    child->m_pParent = this;
    Renumber(index);
}

XMLNode* XMLNode::TakeChildAt(u32 index)
{
    XMLNode* child = m_aChildren[index];
    m_aChildren.RemoveAt(index, 1);
    child->m_pParent = nullptr;
    child->m_iPlace = 0;
    Renumber(index);
    return child;
}

XMLNode* XMLNode::AppendChild(XMLNode* child)
{
    if (m_sValue.IsEmpty() && CanAttach(child))
        InsertChildAt(m_aChildren.GetCount(), child);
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
    if (!m_sValue.IsEmpty())
        return &model;
    XMLNode* copy = CreateCopy(&model);
    if (!copy)
        return nullptr;
    AppendChild(copy);
    if (copy->m_pParent != this)
    {
        DestroyNode(copy);
        return nullptr;
    }
    return copy;
}

XMLNode* XMLNode::AppendChildBranch(XMLNode* model)
{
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
    m_aChildren[index] = child;
    child->m_pParent = this;
    child->m_iPlace = index;
    DestroyNode(old);
    return child;
}

// The model forms: a deep copy goes in, and is destroyed again when refused.
#define QOV_XML_INSERT_COPY(call)                                                                                      \
    XMLNode* copy = CreateCopy(&model);                                                                                \
    if (!copy)                                                                                                         \
        return nullptr;                                                                                                \
    XMLNode* result = call;                                                                                            \
    if (result != copy || copy->m_pParent != this)                                                                     \
    {                                                                                                                  \
        DestroyNode(copy);                                                                                             \
        return nullptr;                                                                                                \
    }                                                                                                                  \
    return copy;

XMLNode* XMLNode::InsertAfterChild(XMLNode* reference, XMLNode& model)
{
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
    if (index >= m_aChildren.GetCount())
        return false;
    DestroyNode(TakeChildAt(index));
    return true;
}

// --- Attributes ----------------------------------------------------------------------

bool XMLNode::ReserveAttrs(u32 n)
{
    const u64 need = (u64)m_iAttrCount + n;
    if (need <= m_iAttrCapacity)
        return true;
    u64 capacity = m_iAttrCapacity ? (u64)m_iAttrCapacity * 2 : 4;
    if (capacity < need)
        capacity = need;
    if (capacity > 0xFFFFFFFFull / sizeof(XMLAttr*))
        return false;
    // A node of an arena keeps its table there (a table outgrown is left to
    // the arena); other nodes take a Memory block.
    XMLAttr** table = nullptr;
    if (m_pArena)
        table = static_cast<XMLAttr**>(m_pArena->Take(capacity * sizeof(XMLAttr*)));
    else
        Memory::AllocArray(table, (u32)capacity, false, __FILE__, __LINE__, 0);
    if (!table)
        return false;
    if (m_iAttrCount)
        std::memcpy(table, m_pAttrs, (size_t)m_iAttrCount * sizeof(XMLAttr*));
    if (m_pAttrs && !m_bAttrsInArena)
        Memory::FreeArray(m_pAttrs, false);
    m_pAttrs = table;
    m_iAttrCapacity = (u32)capacity;
    m_bAttrsInArena = m_pArena != nullptr;
    return true;
}

void XMLNode::RemoveAttrSlot(u32 index)
{
    std::memmove(m_pAttrs + index, m_pAttrs + index + 1, (size_t)(m_iAttrCount - index - 1) * sizeof(XMLAttr*));
    --m_iAttrCount;
}

XMLAttr* XMLNode::AppendAttr(XMLAttr* attribute)
{
    if (!attribute || !ReserveAttrs(1))
        return nullptr;
    m_pAttrs[m_iAttrCount++] = attribute;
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
    for (u32 i = 0; i < m_iAttrCount; ++i)
        if (m_pAttrs[i] == attribute)
        {
            RemoveAttrSlot(i);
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
    if (index >= m_iAttrCount)
        return false;
    XMLAttr* attribute = m_pAttrs[index];
    RemoveAttrSlot(index);
    DestroyAttr(attribute);
    return true;
}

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
    text.Format("%f", (double)value);
    SetAttribute(name, text.GetBuffer());
}

static bool IsBlankText(const char* text, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return false;
    return true;
}

void XMLNode::SetValue(const String& text)
{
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
    m_sName = model->m_sName;
    m_iKind = model->m_iKind;
    if (IsBlankText(model->m_sValue.CStr(), model->m_sValue.GetTextLength()))
        m_sValue.Empty();
    else
        m_sValue = model->m_sValue;
    for (u32 i = 0; i < model->m_iAttrCount; ++i)
    {
        const XMLAttr* attribute = model->m_pAttrs[i];
        XMLAttr* copy = CreateAttr(nullptr, nullptr);
        if (!copy)
            continue;
        copy->m_sName = attribute->m_sName;
        copy->m_sValue = attribute->m_sValue;
        if (!AppendAttr(copy))
            DestroyAttr(copy);
    }
}

void XMLNode::CopyChildrenFrom(const XMLNode* model)
{
    for (u32 i = 0; i < model->m_aChildren.GetCount(); ++i)
    {
        XMLNode* copy = CreateCopy(model->m_aChildren[i]);
        if (copy)
            AddChild(copy);
    }
}

XMLNode* XMLNode::CreateCopy(const XMLNode* model)
{
    XMLNode* copy = CreateNode(nullptr, nullptr);
    if (!copy)
        return nullptr;
    copy->CopyNodeFrom(model);
    copy->CopyChildrenFrom(model);
    return copy;
}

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
    m_sName = copy->m_sName;
    m_iKind = copy->m_iKind;
    m_sValue = copy->m_sValue;
    if (ReserveAttrs(copy->m_iAttrCount))
    {
        if (copy->m_iAttrCount)
            std::memcpy(m_pAttrs + m_iAttrCount, copy->m_pAttrs, (size_t)copy->m_iAttrCount * sizeof(XMLAttr*));
        m_iAttrCount += copy->m_iAttrCount;
        copy->m_iAttrCount = 0;
    }
    DestroyNode(copy);
}

void XMLNode::CopyBranch(XMLNode* model)
{
    if (!model)
        return;
    XMLNode* copy = CreateCopy(model);
    if (!copy)
        return;
    Close();
    m_aChildren = std::move(copy->m_aChildren);
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        m_aChildren[i]->m_pParent = this;
    TakeOver(copy);
}

// --- Reading -------------------------------------------------------------------------

u32 XMLNode::GetChildCount(const char* name) const
{
    u32 count = 0;
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        if (m_aChildren[i]->m_sName == name)
            ++count;
    return count;
}

u32 XMLNode::GetSubChildCount() const
{
    u32 count = m_aChildren.GetCount();
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        count += m_aChildren[i]->GetSubChildCount();
    return count;
}

XMLNode* XMLNode::GetChild(const char* name) const
{
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        if (m_aChildren[i]->m_sName == name)
            return m_aChildren[i];
    return nullptr;
}

XMLNode* XMLNode::FirstChildElement(const char* name) const
{
    return name ? GetChild(name) : FirstChild();
}

XMLNode* XMLNode::NextSiblingElement(const char* name) const
{
    if (!m_pParent)
        return nullptr;
    const Array<XMLNode*, 0>& siblings = m_pParent->m_aChildren;
    for (u32 i = m_iPlace + 1; i < siblings.GetCount(); ++i)
        if (!name || siblings[i]->m_sName == name)
            return siblings[i];
    return nullptr;
}

Array<XMLNode*, 0> XMLNode::GetChilds(const char* name) const
{
    Array<XMLNode*, 0> result;
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        if (m_aChildren[i]->m_sName == name)
            result.Add(m_aChildren[i]);
    return result;
}

u32 XMLNode::Find(const XMLNode* child) const
{
    if (!child || child->m_pParent != this)
        return kInvalidIndex;
    // The place index is kept equal to the position.
    const u32 place = child->m_iPlace;
    if (place < m_aChildren.GetCount() && m_aChildren[place] == child)
        return place;
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
        if (m_aChildren[i] == child)
            return i;
    return kInvalidIndex;
}

XMLNode* XMLNode::FindIn(const char* name) const
{
    for (u32 i = 0; i < m_aChildren.GetCount(); ++i)
    {
        XMLNode* child = m_aChildren[i];
        if (child->m_sName == name)
            return child;
        if (XMLNode* found = child->FindIn(name))
            return found;
    }
    return nullptr;
}

XMLNode* XMLNode::Find(const char* name) const
{
    return FindIn(name);
}

XMLAttr* XMLNode::GetAttr(const char* name) const
{
    for (u32 i = 0; i < m_iAttrCount; ++i)
        if (m_pAttrs[i]->m_sName == name)
            return m_pAttrs[i];
    return nullptr;
}

Array<XMLAttr*, 0> XMLNode::GetAttrs(const char* name) const
{
    Array<XMLAttr*, 0> result;
    for (u32 i = 0; i < m_iAttrCount; ++i)
        if (m_pAttrs[i]->m_sName == name)
            result.Add(m_pAttrs[i]);
    return result;
}

const char* XMLNode::Attribute(const char* name) const
{
    if (!name)
        return m_sValue.CStr();
    const XMLAttr* attribute = GetAttr(name);
    return attribute ? attribute->m_sValue.CStr() : nullptr;
}

const char* XMLNode::Attribute(const char* name, int* out) const
{
    const char* text = Attribute(name);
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
    return child ? child->GetText(options) : String();
}

} // namespace EngineCore
} // namespace Halvane
