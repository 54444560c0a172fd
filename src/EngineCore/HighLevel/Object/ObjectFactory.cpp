/*
 * Hands out objects built from a type mask, a model or another object, and takes them back once
 * their last reference is gone. The overloads that copy both go through the type-mask one, which
 * takes a pool slot or else a heap block, adds the attribute blocks and then numbers the result.
 * RemoveObject asks the pool whether it owns the pointer, and so either recycles the slot or frees
 * the block.
 */
#include "EngineCore/HighLevel/Object/ObjectFactory.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <new>

namespace Halvane {
namespace EngineCore {

namespace {
const char kSeparator[] = "========================";
} // namespace

ObjectFactory::ObjectFactory() : m_bDestroying(false)
{
    // Without the pool every object simply comes from the heap.
    m_oPool.Create(kPoolSize);
}

ObjectFactory::~ObjectFactory()
{
    // Set before the pool goes down, so that a release reaching RemoveObject during the teardown
    // returns at once instead of putting a slot back.
    m_bDestroying = true;
    m_oPool.Destroy();
}

Object* ObjectFactory::CreateObject(u32 type, u32 id)
{
    Object* object = m_oPool.Take();
    if (!object && !QOV_ALLOC(Object, object, 0))
        return nullptr;
    object->CreateAttributes(type);
    if (id != 0)
        RecursivelyAssignID(object, id);
    return object;
}

Object* ObjectFactory::CreateObject(ObjectModel* model, u32 id)
{
    Object* object = CreateObject((u32)Object::kTypeDummy, id);
    if (object && model)
        if (const Object* source = model->GetDefaultObject())
            object->Copy(*source, true);
    return object;
}

Object* ObjectFactory::CreateObject(const Object* source, u32 id)
{
    if (!source)
        return nullptr;
    // Passing the source's type mask means CreateAttributes has already run for those types when
    // Copy starts.
    Object* object = CreateObject(source->GetTypeMask(), id);
    if (object)
        object->Copy(*source, true);
    return object;
}

bool ObjectFactory::RemoveObject(Object* object)
{
    if (!object || m_bDestroying)
        return true;
    if (m_oPool.Owns(object))
    {
        // Fresh object first, so that anything the destructor releases in
        // turn finds this slot in a sound state; then the slot goes to the
        // front of the free list.
        object->~Object();
        new (object) Object();
        m_oPool.Delete(object);
        return true;
    }
    Memory::Free<Object>(object, true);
    return true;
}

u32 ObjectFactory::RecursivelyAssignID(Object* object, u32 id)
{
    // A null child uses up no number.
    if (!object)
        return id;
    object->SetID(id++);
    // From id 10, with two children of which the first has one child itself: the object gets 10,
    // the first child 11, its child 12, the second child 13, and 14 is returned.
    if (const ObjectGroupAttributes* group = object->GetGroupAttributes())
        for (u32 i = 0; i < group->GetSubObjectCount(); ++i)
            id = RecursivelyAssignID(group->GetSubObjectAt(i), id);
    return id;
}

void ObjectFactory::DumpContent() const
{
    Log::Message(LogCategory::kDebug, kSeparator);
    Log::Message(LogCategory::kDebug, "Dumping Object Factory :");
    Log::Message(LogCategory::kDebug, kSeparator);
    // Only pool slots are counted and listed; objects that came from the heap do not appear.
    Log::MessageF(LogCategory::kDebug, "%d Objects :", (int)m_oPool.GetUsedCount());
    for (const Object* o = m_oPool.GetFirstUsed(); o; o = m_oPool.GetNextUsed(o))
        Log::MessageF(LogCategory::kDebug, "    -> '%s' (%d)", o->GetNameForLog(), (int)o->GetRefCount());
    Log::Message(LogCategory::kDebug, kSeparator);
}

} // namespace EngineCore
} // namespace Halvane
