// A named model of objects. Not built yet: it holds only its name.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct ResourceRef;

class ObjectModel
{
public:
    ObjectModel() : m_iRefCount(1) {}
    ~ObjectModel() {}

    void AddRef() { ++m_iRefCount; }
    void Release();
    const String& GetName() const { return m_sName; }
    // Collect, without duplicates, what the model uses; true when something
    // was added. Nothing yet.
    bool SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool, bool) const { return false; }
    bool SearchReferencedObjectModels(u32, Array<ObjectModel*, 0>&, bool) const { return false; }

private:
    u32 m_iRefCount;
    String m_sName;
};

} // namespace EngineCore
} // namespace Halvane
