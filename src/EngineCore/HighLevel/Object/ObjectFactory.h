// The kernel's object factory: makes and recycles every Object. A pool of
// 1,024 objects is made at start-up so that creating objects during play
// allocates nothing for the objects themselves; once it is exhausted,
// objects come from the heap one by one. A freed pool slot is reused first
// (last in, first out) and always holds a freshly constructed object.
#pragma once

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Pool.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ObjectModel;

class ObjectFactory
{
public:
    static const u32 kPoolSize = 1024;

    ObjectFactory();
    ~ObjectFactory();

    // A new object with the blocks of type (one reference, the caller's),
    // numbered from id with its group's children when id is not 0; null
    // when the heap is exhausted.
    Object* CreateObject(u32 type, u32 id);
    // A copy of the model's default object linked to the model; a dummy
    // object for a null model or a model without default object.
    Object* CreateObject(ObjectModel* model, u32 id);
    // A copy of source with the source's model; null for a null source.
    Object* CreateObject(const Object* source, u32 id);
    // Called by Object::Release at the last reference.
    bool RemoveObject(Object* object);
    // Numbers the object id and its group's children depth first from id+1;
    // returns the first identifier not used.
    u32 RecursivelyAssignID(Object* object, u32 id);
    void DumpContent() const;

    bool IsPoolObject(const Object* object) const { return m_oPool.Owns(object); }
    u32 GetPoolCapacity() const { return m_oPool.GetCapacity(); }
    u32 GetPoolUsedCount() const { return m_oPool.GetUsedCount(); }

private:
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    Pool<Object, 0> m_oPool;
    // Set while the factory itself tears the pool down.
    bool m_bDestroying;
};

} // namespace EngineCore
} // namespace Halvane
