/*
 * Keeps recent calls in a fixed ring guarded by one mutex, so that any thread may add while
 * another reads. Add writes behind the newest entry, or over the oldest once the ring is full, and
 * readers count from the oldest through EntryAt. Readers get copies of the argument text, since
 * the ring may overwrite it after the lock is released.
 */
#include "Platform/PlatformCallRecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Halvane {
namespace EngineCore {

namespace {

struct Entry
{
    const char* pCall;
    char sArguments[PlatformCallRecord::kMaxArgumentsLength + 1];
};

std::mutex oRecordMutex;
Entry aEntries[PlatformCallRecord::kMaxEntries];
u32 iFirstEntry = 0; // oldest entry of the ring
u32 iEntryCount = 0;

// Index 0 is the oldest entry. The caller must hold oRecordMutex and keep index below iEntryCount.
const Entry& EntryAt(u32 index)
{
    return aEntries[(iFirstEntry + index) % PlatformCallRecord::kMaxEntries];
}

void CopyText(char* out, u32 size, const char* text)
{
    if (!out || size == 0)
        return;
    std::snprintf(out, size, "%s", text ? text : "");
}

bool SameCall(const char* a, const char* b)
{
    // A null b matches every entry, which lets GetCount count all calls and GetLastArguments find
    // the latest of any name.
    return !b || (a && std::strcmp(a, b) == 0);
}

} // namespace

void PlatformCallRecord::Add(const char* call, const char* arguments)
{
    std::lock_guard<std::mutex> lock(oRecordMutex);
    Entry* entry;
    if (iEntryCount < kMaxEntries)
        entry = &aEntries[(iFirstEntry + iEntryCount++) % kMaxEntries];
    else
    {
        // With 256 entries and the first at 0, the next call overwrites slot 0 and the first
        // becomes 1. Index 255 then maps to (1 + 255) % 256 = 0, the newest.
        entry = &aEntries[iFirstEntry];
        iFirstEntry = (iFirstEntry + 1) % kMaxEntries;
    }
    // Only the pointer is stored, so the name must outlive the record; the arguments are copied.
    entry->pCall = call ? call : "";
    CopyText(entry->sArguments, sizeof(entry->sArguments), arguments);
}

void PlatformCallRecord::AddF(const char* call, const char* format, ...)
{
    char text[kMaxArgumentsLength + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    if (n < 0)
        text[0] = 0;
    Add(call, text);
}

u32 PlatformCallRecord::GetCount(const char* call)
{
    std::lock_guard<std::mutex> lock(oRecordMutex);
    u32 count = 0;
    for (u32 i = 0; i < iEntryCount; ++i)
        if (SameCall(EntryAt(i).pCall, call))
            ++count;
    return count;
}

bool PlatformCallRecord::GetLastArguments(const char* call, char* out, u32 size)
{
    std::lock_guard<std::mutex> lock(oRecordMutex);
    // The decrement sits in the test because an unsigned index could not go below zero to end the
    // loop.
    for (u32 i = iEntryCount; i-- > 0;)
    {
        const Entry& entry = EntryAt(i);
        if (SameCall(entry.pCall, call))
        {
            CopyText(out, size, entry.sArguments);
            return true;
        }
    }
    return false;
}

bool PlatformCallRecord::GetEntry(u32 index, const char*& call, char* arguments, u32 size)
{
    std::lock_guard<std::mutex> lock(oRecordMutex);
    if (index >= iEntryCount)
        return false;
    const Entry& entry = EntryAt(index);
    call = entry.pCall;
    CopyText(arguments, size, entry.sArguments);
    return true;
}

void PlatformCallRecord::Clear()
{
    std::lock_guard<std::mutex> lock(oRecordMutex);
    iFirstEntry = 0;
    iEntryCount = 0;
}

} // namespace EngineCore
} // namespace Halvane
