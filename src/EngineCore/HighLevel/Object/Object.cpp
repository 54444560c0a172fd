#include "EngineCore/HighLevel/Object/Object.h"

#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

Object::Object()
    : m_iRefCount(1), m_iID(0), m_iTypeMask(0), m_iFlags(0), m_iState(0), m_pScene(nullptr), m_pParent(nullptr),
      m_pAIController(nullptr)
{
}

Object::~Object()
{
    RemoveAllSubObjects(true);
}

void Object::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    Object* self = this;
    Memory::Free<Object>(self, true);
}

bool Object::CreateAttributes(u32 type)
{
    m_iTypeMask |= type;
    return true;
}

void Object::DestroyAttributes(u32 type)
{
    if (type == kTypeGroup)
        RemoveAllSubObjects(true);
    m_iTypeMask &= ~type;
}

bool Object::AddSubObject(Object* child)
{
    if (!child || !(m_iTypeMask & kTypeGroup) || m_aSubObjects.Add(child) == kInvalidIndex)
        return false;
    child->AddRef();
    child->m_pParent = this;
    child->m_iFlags |= kFlagHasParent;
    return true;
}

void Object::RemoveAllSubObjects(bool)
{
    while (m_aSubObjects.GetCount())
    {
        Object* child = m_aSubObjects.GetLast();
        m_aSubObjects.RemoveLast();
        child->m_pParent = nullptr;
        child->m_iFlags &= ~(u32)kFlagHasParent;
        child->Release();
    }
    m_aSubObjects.RemoveAll(true);
}

} // namespace EngineCore
} // namespace Halvane
