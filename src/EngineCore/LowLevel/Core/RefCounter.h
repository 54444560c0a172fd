// Base of every reference-counted object: the count starts at 1 (set by the
// derived constructor through this one) and Release, defined by the derived
// class, lowers it and destroys the object at 0. Counts are changed without
// locks: reference-counted objects are used from the main thread.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class RefCounter
{
public:
    virtual void Release() = 0;
    virtual ~RefCounter() {}

    void AddRef() { ++m_iRefCount; }
    u32 GetRefCount() const { return m_iRefCount; }

protected:
    RefCounter() : m_iRefCount(1) {}
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    u32 m_iRefCount;
};

} // namespace EngineCore
} // namespace Halvane
