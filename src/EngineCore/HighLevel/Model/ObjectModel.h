// A named model of objects: a default object that instances copy and link
// back to. Not built yet beyond that default object: no model file is read
// or written.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;

class ObjectModel
{
public:
    ObjectModel() : m_iRefCount(1), m_pDefaultObject(nullptr) {}
    ~ObjectModel() {}

    void AddRef() { ++m_iRefCount; }
    // At the last reference the default object is released with the model.
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }
    const String& GetName() const { return m_sName; }
    void SetName(const String& name) { m_sName = name; }

    // Owned by the model; its ID is 0 and its model link points back here
    // without a reference.
    Object* GetDefaultObject() const { return m_pDefaultObject; }
    // True when one exists already; false when it cannot be made.
    bool CreateDefaultObject(u32 type);
    // Copies the source (without its model) onto the default object, then
    // puts it at the origin with the identity rotation, not temporary, ID 0.
    bool UpdateDefaultObject(const Object* source);

private:
    u32 m_iRefCount;
    String m_sName;
    Object* m_pDefaultObject;
};

} // namespace EngineCore
} // namespace Halvane
