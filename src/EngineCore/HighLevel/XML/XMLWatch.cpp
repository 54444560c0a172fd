#include "EngineCore/HighLevel/XML/XMLWatch.h"

#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/AddressTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"

namespace Halvane {
namespace EngineCore {

std::atomic<u32> XMLWatch::s_iCount{0};
std::atomic<u64> XMLWatch::s_iGeneration{1};

// The serials by address, each added and dropped in constant time (a
// script may hold handles on every node of a large document that is then
// emptied). Made on first use; at exit the count goes back to 0 first, so
// that documents destroyed after it no longer look here.
struct XMLWatch::Table
{
    Thread::Mutex oLock;
    AddressTable<u64> oSerials;
    u64 iNextSerial = 1;
    ~Table() { s_iCount.store(0, std::memory_order_release); }
};

XMLWatch::Table& XMLWatch::GetTable()
{
    static Table oTable;
    return oTable;
}

u64 XMLWatch::Add(const void* object)
{
    if (!object)
        return 0;
    Table& w = GetTable();
    Thread::ScopedLock lock(w.oLock);
    const u64 serial = w.iNextSerial;
    if (!w.oSerials.Add(object, serial))
    {
        // Watched already, or no memory (0).
        const u64* present = w.oSerials.Get(object);
        return present ? *present : 0;
    }
    ++w.iNextSerial;
    s_iCount.store(w.oSerials.GetCount(), std::memory_order_release);
    return serial;
}

u64 XMLWatch::Watch(const XMLObject* document)
{
    return Add(document);
}

u64 XMLWatch::Watch(const XMLNode* node)
{
    if (node)
        node->MarkLoose();
    return Add(node);
}

u64 XMLWatch::Watch(const XMLAttr* attribute)
{
    if (attribute)
        attribute->MarkLoose();
    return Add(attribute);
}

bool XMLWatch::IsWatched(const void* object, u64 serial)
{
    if (!object || serial == 0 || s_iCount.load(std::memory_order_acquire) == 0)
        return false;
    Table& w = GetTable();
    Thread::ScopedLock lock(w.oLock);
    const u64* found = w.oSerials.Get(object);
    return found && *found == serial;
}

void XMLWatch::ForgetWatched(const void* object)
{
    Table& w = GetTable();
    Thread::ScopedLock lock(w.oLock);
    if (!w.oSerials.Remove(object))
        return;
    // The storage goes back once nothing is watched.
    if (w.oSerials.IsEmpty())
        w.oSerials.RemoveAll();
    s_iCount.store(w.oSerials.GetCount(), std::memory_order_release);
    s_iGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace EngineCore
} // namespace Halvane
