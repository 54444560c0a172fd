// A named model of objects. Not built yet: it holds only its name.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ObjectModel
{
public:
    ObjectModel() : m_iRefCount(1) {}
    ~ObjectModel() {}

    void AddRef() { ++m_iRefCount; }
    void Release();
    const String& GetName() const { return m_sName; }

private:
    u32 m_iRefCount;
    String m_sName;
};

} // namespace EngineCore
} // namespace Halvane
