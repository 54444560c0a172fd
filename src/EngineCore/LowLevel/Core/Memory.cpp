#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

i32 Memory::iMaxAllocCount = 0;
i32 Memory::iMaxAllocSize = 0;

namespace {

// One thread's part of the two counters. Only its own thread writes it, by a
// plain load and store; readers add every share under the registry's lock.
// Values may go below zero (a block freed by another thread than its taker).
struct Share
{
    std::atomic<i64> iCount{0};
    std::atomic<i64> iSize{0};
    Share* pNext = nullptr;
};

// Everything here is trivially destructible, so it stays usable while the
// process exits and late destructors still free blocks.
pthread_mutex_t gRegistryLock = PTHREAD_MUTEX_INITIALIZER;
Share* gpLiveShares = nullptr; // shares of running threads
Share* gpFreeShares = nullptr; // shares of threads gone, zeroed, for reuse
// The totals of threads gone, and every update made while a thread exits
// (after its share was given back).
std::atomic<i64> giGoneCount(0);
std::atomic<i64> giGoneSize(0);

thread_local Share* tpShare = nullptr;
thread_local bool tbExited = false;

void Unlink(Share*& list, Share* share)
{
    for (Share** p = &list; *p; p = &(*p)->pNext)
        if (*p == share)
        {
            *p = share->pNext;
            return;
        }
}

// Gives the thread's share back when the thread ends: its totals go to the
// gone counters and the share to the free list.
struct ShareReturn
{
    ~ShareReturn()
    {
        Share* share = tpShare;
        tbExited = true;
        tpShare = nullptr;
        if (!share)
            return;
        pthread_mutex_lock(&gRegistryLock);
        giGoneCount.fetch_add(share->iCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
        giGoneSize.fetch_add(share->iSize.load(std::memory_order_relaxed), std::memory_order_relaxed);
        share->iCount.store(0, std::memory_order_relaxed);
        share->iSize.store(0, std::memory_order_relaxed);
        Unlink(gpLiveShares, share);
        share->pNext = gpFreeShares;
        gpFreeShares = share;
        pthread_mutex_unlock(&gRegistryLock);
    }
};

// The calling thread's share, made on its first count; null once the thread
// is exiting, or when no share could be had.
Share* AttachShare()
{
    if (tbExited)
        return nullptr;
    pthread_mutex_lock(&gRegistryLock);
    Share* share = gpFreeShares;
    if (share)
        gpFreeShares = share->pNext;
    else if (void* place = std::malloc(sizeof(Share)))
        share = new (place) Share();
    if (share)
    {
        share->pNext = gpLiveShares;
        gpLiveShares = share;
    }
    pthread_mutex_unlock(&gRegistryLock);
    if (!share)
        return nullptr;
    tpShare = share;
    static thread_local ShareReturn tReturn;
    (void)tReturn;
    return share;
}

// A count made while the thread has no share: the first one of the thread,
// or one during its exit.
__attribute__((noinline)) void CountWithoutShare(i64 blocks, i64 bytes)
{
    if (Share* share = AttachShare())
    {
        share->iCount.store(share->iCount.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
        share->iSize.store(share->iSize.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
        return;
    }
    giGoneCount.fetch_add(blocks, std::memory_order_relaxed);
    giGoneSize.fetch_add(bytes, std::memory_order_relaxed);
}

inline void Count(i64 blocks, i64 bytes)
{
    Share* share = tpShare;
    if (__builtin_expect(share == nullptr, 0))
        return CountWithoutShare(blocks, bytes);
    share->iCount.store(share->iCount.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    share->iSize.store(share->iSize.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

// The sum of one counter over every share, kept to the counters' 32 bits.
i32 Total(std::atomic<i64> Share::*counter, const std::atomic<i64>& gone)
{
    pthread_mutex_lock(&gRegistryLock);
    u64 total = (u64)gone.load(std::memory_order_relaxed);
    for (const Share* share = gpLiveShares; share; share = share->pNext)
        total += (u64)(share->*counter).load(std::memory_order_relaxed);
    pthread_mutex_unlock(&gRegistryLock);
    return (i32)(u32)total;
}

// The policy that keeps freed memory. Blocks up to kKeepMmapThreshold come
// from the heap instead of mappings of their own (the C library's largest
// value on 64-bit; a fixed value also stops the library from moving it as
// blocks are freed). The heap gives its top back to the kernel only when more
// than kKeepTrimThreshold lies free there: twice the largest heap block, the
// ratio the library keeps itself, so a frame's blocks given back stay mapped
// for the next frame; a larger threshold kept more memory and faulted no
// fewer pages. The heap grows kKeepTopPad beyond each request, the library's
// default (growing further ahead faulted no fewer pages either).
const int kKeepMmapThreshold = 32 << 20;
const int kKeepTrimThreshold = 64 << 20;
const int kKeepTopPad = 128 << 10;
const int kMiB = 1 << 20;

// How often the frame loop looks at resident memory, and how far it may grow
// past its level before freed memory is given back.
const u32 kGiveBackLookMs = 10000;
const u64 kGiveBackGrowth = 4u << 20;

// Set once the policy is in force; the look's state, of the one thread that
// runs the frame loop.
bool gbKeepingFreedMemory = false;
bool gbLooked = false;
u32 giLastLookMs = 0;
u64 giGiveBackLevel = 0;
// The engine's own live bytes at their highest since the level was taken.
i64 giLivePeak = 0;

// The process's resident anonymous bytes (resident pages less the shared,
// file-backed ones), or 0 when they cannot be read. Read without allocating.
u64 ResidentAnonymousBytes()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = 0;
    unsigned long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3 || shared > resident)
        return 0;
    return (u64)(resident - shared) * (u64)sysconf(_SC_PAGESIZE);
}

// Whether a GLIBC_TUNABLES text (name=value items separated by ':') names a
// setting of the allocator.
bool NamesAllocatorTunable(const char* tunables)
{
    static const char kPrefix[] = "glibc.malloc.";
    for (const char* item = tunables;;)
    {
        if (std::strncmp(item, kPrefix, sizeof(kPrefix) - 1) == 0)
            return true;
        const char* colon = std::strchr(item, ':');
        if (!colon)
            return false;
        item = colon + 1;
    }
}

// The C library's own allocator variables (read once at process start); a
// set one means the user chose the allocator's behaviour.
const char* const kAllocatorVariables[] = {
    "MALLOC_ARENA_MAX",       "MALLOC_ARENA_TEST", "MALLOC_CHECK_",   "MALLOC_MMAP_MAX_",
    "MALLOC_MMAP_THRESHOLD_", "MALLOC_PERTURB_",   "MALLOC_TOP_PAD_", "MALLOC_TRIM_THRESHOLD_",
};

// The environment variable that sets the allocator, or null. An empty value
// counts as not set.
const char* AllocatorSettingInEnvironment()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && NamesAllocatorTunable(tunables))
        return "GLIBC_TUNABLES";
    for (const char* name : kAllocatorVariables)
    {
        const char* value = std::getenv(name);
        if (value && *value)
            return name;
    }
    return nullptr;
}

} // namespace

bool Memory::KeepFreedMemory()
{
    if (const char* setting = AllocatorSettingInEnvironment())
    {
        Log::MessageF(LogCategory::kNone, "Memory: allocator settings come from %s; freed memory policy left out",
                      setting);
        return false;
    }
    // mallopt answers 1 when it took the value. Every setting is tried; one
    // that is refused leaves the others in force.
    const bool mmapSet = mallopt(M_MMAP_THRESHOLD, kKeepMmapThreshold) == 1;
    const bool trimSet = mallopt(M_TRIM_THRESHOLD, kKeepTrimThreshold) == 1;
    const bool padSet = mallopt(M_TOP_PAD, kKeepTopPad) == 1;
    if (!mmapSet || !trimSet || !padSet)
    {
        Log::Warning(LogCategory::kNone, "Memory: the allocator refused the freed memory policy; freed memory may go "
                                         "back to the kernel");
        return false;
    }
    gbKeepingFreedMemory = true;
    return true;
}

bool Memory::GiveBackFreedMemoryWhenGrown(u32 nowMs)
{
    if (!gbKeepingFreedMemory || (gbLooked && nowMs - giLastLookMs < kGiveBackLookMs))
        return false;
    gbLooked = true;
    giLastLookMs = nowMs;
    const u64 resident = ResidentAnonymousBytes();
    if (resident == 0)
        return false;
    const i64 live = GetAllocSize();
    // Memory given back by the heaps themselves lowers the level.
    if (giGiveBackLevel == 0 || resident < giGiveBackLevel)
    {
        giGiveBackLevel = resident;
        giLivePeak = live;
    }
    // The engine's own blocks past their highest (a scene loaded) are no
    // gaps: the level rises with them (as far as resident memory grew: they
    // may have taken memory freed before), and stays when they are freed
    // (kept for the next load). A give-back there would only cost a long
    // stall walking a large heap, and faults when the memory is taken again.
    if (live > giLivePeak)
    {
        giGiveBackLevel = std::min(resident, giGiveBackLevel + (u64)(live - giLivePeak));
        giLivePeak = live;
    }
    if (resident < giGiveBackLevel + kGiveBackGrowth)
        return false;
    malloc_trim(0);
    // The level is taken again at the next look. What went back includes
    // the blocks each frame frees and the next takes again, whose pages the
    // next frames fault in without anything having grown: measured right
    // after the give-back, the level left them out, and every later look
    // gave them back again, each time to be faulted in again.
    giGiveBackLevel = 0;
    return true;
}

void* Memory::OptimizedMalloc(u32 size, u8 category, const char* file, u32 line)
{
    (void)category;
    (void)file;
    (void)line;
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    Count(1, (i64)size);
    return block;
}

void Memory::OptimizedFree(void* block, u32 size)
{
    Count(-1, -(i64)size);
    std::free(block);
}

i32 Memory::GetAllocCount() { return Total(&Share::iCount, giGoneCount); }

i32 Memory::GetAllocSize() { return Total(&Share::iSize, giGoneSize); }

} // namespace EngineCore
} // namespace Halvane
