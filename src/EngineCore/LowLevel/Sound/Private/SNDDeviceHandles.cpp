/*
 * Keeps one program-wide table from 32-bit identifiers to typed object pointers: Add files an
 * entry under the next number, the lookups resolve it, and Remove or FreeAll drops it without
 * moving the counter back.
 */
#include "EngineCore/LowLevel/Sound/Private/SNDDeviceHandles.h"

#include "EngineCore/LowLevel/Core/HashTable.h"

namespace Halvane {
namespace EngineCore {

namespace {
struct Entry
{
    u8 iKind;
    void* pObject;
    void* pExtra;
};
IntegerHashTable<Entry, 0>& Table()
{
    // Outlives static destruction: a resource may be freed late.
    static IntegerHashTable<Entry, 0>* table = new IntegerHashTable<Entry, 0>();
    return *table;
}
// Advances after a successful insert alone; once it wraps to 0, Add refuses, so no identifier is
// handed out twice.
u32 gNextID = 1;
} // namespace

u32 SNDDeviceHandles::Add(u8 kind, void* object, void* extra)
{
    if (!object || gNextID == 0)
        return 0;
    const Entry e = {kind, object, extra};
    if (!Table().Add(gNextID, e))
        return 0;
    return gNextID++;
}

void* SNDDeviceHandles::Get(u32 id, u8 kind)
{
    const Entry* e = id ? Table().Get(id) : nullptr;
    return (e && e->iKind == kind) ? e->pObject : nullptr;
}

void* SNDDeviceHandles::GetExtra(u32 id)
{
    const Entry* e = id ? Table().Get(id) : nullptr;
    return e ? e->pExtra : nullptr;
}

void SNDDeviceHandles::Remove(u32 id)
{
    if (id)
        Table().Remove(id);
}

void SNDDeviceHandles::FreeAll(FreeFunction fn)
{
    IntegerHashTable<Entry, 0>& t = Table();
    for (u32 i = 0; i < t.GetCount(); ++i)
    {
        // fn must not add or remove entries, since the loop walks the table by index.
        const Entry& e = t.GetValueAt(i);
        fn(e.iKind, e.pObject, e.pExtra);
    }
    t.RemoveAll(true);
}

} // namespace EngineCore
} // namespace Halvane
