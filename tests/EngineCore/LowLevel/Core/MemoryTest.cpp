#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include "Support/RunProgram.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

struct Counted
{
    static int iLive;
    static int iNextId;
    int id;
    Counted() : id(iNextId++) { ++iLive; }
    ~Counted() { --iLive; }
};
int Counted::iLive = 0;
int Counted::iNextId = 0;

} // namespace

TEST(Memory, CountedArrays)
{
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();

    Counted* none = reinterpret_cast<Counted*>(0x1);
    EXPECT_TRUE(Memory::AllocArray(none, 0, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(Memory::FreeArray(none, true));
    EXPECT_EQ(Memory::GetArrayCount(none), 0u);

    Counted* a = nullptr;
    Counted::iNextId = 0;
    ASSERT_TRUE(Memory::AllocArray(a, 5, true, __FILE__, __LINE__, 21));
    EXPECT_EQ(Memory::GetArrayCount(a), 5u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u); // the header keeps 16-byte alignment
    EXPECT_EQ(Counted::iLive, 5);
    EXPECT_EQ(a[4].id, 4);
    EXPECT_EQ(Memory::GetAllocCount(), count + 1);
    EXPECT_EQ(Memory::GetAllocSize(), size + (i32)(5 * sizeof(Counted) + Memory::kArrayHeader));
    EXPECT_TRUE(Memory::FreeArray(a, true));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(Counted::iLive, 0);

    // Without construct/destruct the elements are left alone.
    ASSERT_TRUE(Memory::AllocArray(a, 3, false, __FILE__, __LINE__, 0));
    EXPECT_EQ(Counted::iLive, 0);
    EXPECT_TRUE(Memory::FreeArray(a, false));
    EXPECT_EQ(Counted::iLive, 0);

    // A size that does not fit the 32-bit request fails and counts nothing.
    u64* huge = nullptr;
    EXPECT_FALSE(Memory::AllocArray(huge, 0x20000000u, false, __FILE__, __LINE__, 0));
    EXPECT_EQ(huge, nullptr);

    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

TEST(Memory, SingleObjects)
{
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    Counted* c = nullptr;
    ASSERT_TRUE(Memory::Alloc(c, true, __FILE__, __LINE__, 11));
    EXPECT_EQ(Counted::iLive, 1);
    EXPECT_EQ(Memory::GetAllocSize(), size + (i32)sizeof(Counted)); // no header on single objects
    Memory::Free(c, true);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(Counted::iLive, 0);
    Memory::Free(c, true); // null: nothing
    ASSERT_TRUE(QOV_ALLOC(Counted, c, 0));
    QOV_FREE(Counted, c);
    EXPECT_EQ(Counted::iLive, 0);

    void* raw = Memory::OptimizedMalloc(0, 0, __FILE__, __LINE__);
    ASSERT_NE(raw, nullptr);
    Memory::OptimizedFree(raw, 0);
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

TEST(Memory, StatisticsStayEmpty)
{
    void* p = Memory::OptimizedMalloc(1000, 12, __FILE__, __LINE__);
    Memory::RegisterCategory(12, "Animations");
    EXPECT_EQ(Memory::GetMaxAllocCount(), 0);
    EXPECT_EQ(Memory::GetMaxAllocSize(), 0);
    EXPECT_EQ(Memory::GetCategoryCount(), 0u);
    EXPECT_EQ(Memory::GetCategoryName(12), nullptr);
    EXPECT_EQ(Memory::GetCategoryAllocSize(12), 0);
    EXPECT_EQ(Memory::GetCategoryAllocCount(12), 0);
    EXPECT_EQ(Memory::GetCategoryMaxAllocSize(12), 0);
    EXPECT_EQ(Memory::GetCategoryMaxAllocCount(12), 0);
    Memory::OptimizedFree(p, 1000);
}

// Counters updated from several threads at once lose nothing.
TEST(Memory, CountersAreExactAcrossThreads)
{
    class Churn : public Thread
    {
    protected:
        int Run() override
        {
            for (u32 i = 0; i < 20000; ++i)
            {
                const u32 size = 1 + (i % 200);
                void* p = Memory::OptimizedMalloc(size, 0, __FILE__, __LINE__);
                Memory::OptimizedFree(p, size);
            }
            return 0;
        }
    };
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    Churn threads[4];
    for (Churn& t : threads)
        ASSERT_TRUE(t.Start());
    for (Churn& t : threads)
        while (t.IsRunning())
            usleep(1000);
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

// Blocks taken by threads that end while the blocks live, then freed by
// another thread (and the other way round), still count until freed.
TEST(Memory, CountersOutliveTheThreadsThatCounted)
{
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    const u32 kThreads = 4, kBlocks = 100;
    std::vector<void*> blocks(kThreads * kBlocks, nullptr);
    auto runAll = [&](void (*body)(void**, u32)) {
        std::vector<std::thread> workers;
        for (u32 t = 0; t < kThreads; ++t)
            workers.emplace_back(body, &blocks[t * kBlocks], kBlocks);
        for (std::thread& w : workers)
            w.join(); // after join the thread's own exit work has run too
    };
    // Block i of each thread is 10 + i bytes: 100 blocks of 10..109 bytes
    // make 5,950 bytes per thread.
    runAll([](void** out, u32 n) {
        for (u32 i = 0; i < n; ++i)
            out[i] = Memory::OptimizedMalloc(10 + i, 0, __FILE__, __LINE__);
    });
    EXPECT_EQ(Memory::GetAllocCount(), count + 400);
    EXPECT_EQ(Memory::GetAllocSize(), size + 4 * 5950);

    // The main thread frees the first half of each thread's blocks...
    for (u32 t = 0; t < kThreads; ++t)
        for (u32 i = 0; i < kBlocks / 2; ++i)
            Memory::OptimizedFree(blocks[t * kBlocks + i], 10 + i);
    EXPECT_EQ(Memory::GetAllocCount(), count + 200);
    EXPECT_EQ(Memory::GetAllocSize(), size + 4 * (5950 - 1725)); // 10..59: 1,725 bytes
    // ...and new threads the rest.
    runAll([](void** out, u32 n) {
        for (u32 i = n / 2; i < n; ++i)
            Memory::OptimizedFree(out[i], 10 + i);
    });
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

namespace {

// AddressSanitizer replaces the C library's allocator; its mallopt takes
// nothing.
#if defined(__SANITIZE_ADDRESS__)
const bool kReplacedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kReplacedAllocator = true;
#else
const bool kReplacedAllocator = false;
#endif
#else
const bool kReplacedAllocator = false;
#endif

struct PolicyOutcome
{
    bool bKept;
    long iRefaults;  // page faults of the block's second allocation
    long iPages;     // whole pages of the block that were touched
    int iMessages;
    int iWarnings;
    char aMessage[160]; // the last message logged
};

int iPolicyMessages = 0;
int iPolicyWarnings = 0;
char aPolicyMessage[160] = "";

long MinorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Writes every whole page of the block and answers how many there were.
// Huge pages are declined, so that each 4 KiB page faults on its own.
long TouchPages(void* block, size_t size)
{
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t begin = ((uintptr_t)block + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)block + size) & ~(page - 1);
    madvise((void*)begin, end - begin, MADV_NOHUGEPAGE);
    for (uintptr_t at = begin; at < end; at += page)
        *(volatile char*)at = 1;
    return (long)((end - begin) / page);
}

const char* const kAllocatorEnvironment[] = {"GLIBC_TUNABLES",         "MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST",
                                              "MALLOC_CHECK_",          "MALLOC_MMAP_MAX_", "MALLOC_MMAP_THRESHOLD_",
                                              "MALLOC_PERTURB_",        "MALLOC_TOP_PAD_",  "MALLOC_TRIM_THRESHOLD_"};

// Runs body in a child process (the allocator policy holds for the whole
// process) with the C library's defaults pinned and no allocator variable
// set; what body fills in comes back through a pipe. False when the child
// failed.
template <typename Outcome, typename Body> bool RunInChild(Outcome& outcome, Body body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        // Earlier blocks of this process may have raised the thresholds.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_TOP_PAD, 128 * 1024);
        for (const char* variable : kAllocatorEnvironment)
            unsetenv(variable);
        Outcome out = {};
        body(out);
        const bool written = write(fds[1], &out, sizeof(out)) == (ssize_t)sizeof(out);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    const bool received = pid > 0 && read(fds[0], &outcome, sizeof(outcome)) == (ssize_t)sizeof(outcome);
    close(fds[0]);
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child process: no allocator variable but the one given (name and
// value), the policy asked for, then a block taken, written, given back,
// taken and written again.
PolicyOutcome RunPolicyInChild(const char* name, const char* value)
{
    PolicyOutcome outcome = {};
    const bool ran = RunInChild(outcome, [&](PolicyOutcome& out) {
        if (name)
            setenv(name, value, 1);
        Log::SetMessageCallback([](int, const char* text) {
            ++iPolicyMessages;
            std::snprintf(aPolicyMessage, sizeof(aPolicyMessage), "%s", text);
        });
        Log::SetWarningCallback([](int, const char*) { ++iPolicyWarnings; });
        Log::SetErrorCallback([](int, const char*) { ++iPolicyWarnings; });
        out.bKept = Memory::KeepFreedMemory();
        out.iMessages = iPolicyMessages;
        out.iWarnings = iPolicyWarnings;
        std::memcpy(out.aMessage, aPolicyMessage, sizeof(out.aMessage));
        // A block as a library outside the engine takes it for one frame.
        const size_t kBlock = 8u << 20;
        void* first = std::malloc(kBlock);
        TouchPages(first, kBlock);
        std::free(first);
        const long before = MinorFaults();
        void* second = std::malloc(kBlock);
        out.iPages = TouchPages(second, kBlock);
        out.iRefaults = MinorFaults() - before;
        std::free(second);
    });
    EXPECT_TRUE(ran) << "child for " << (name ? name : "-");
    return outcome;
}

} // namespace

// Freed memory stays with the process: an 8 MiB block given back and taken
// again faults none of its 2,047 or 2,048 whole pages in again, where the C
// library's defaults map it afresh (one fault per page). An allocator setting
// in the environment (a GLIBC_TUNABLES that names one, or a MALLOC_..._
// variable) leaves the allocator alone and the log line names it; other
// tunables and empty values do not. Under AddressSanitizer the allocator
// refuses and the call says so.
TEST(Memory, KeepFreedMemoryPolicy)
{
    const struct
    {
        const char* name;
        const char* value;
        bool allocatorSetting;
    } kCases[] = {
        {nullptr, nullptr, false},
        {"GLIBC_TUNABLES", "glibc.pthread.rseq=0", false},
        {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072", true},
        {"GLIBC_TUNABLES", "glibc.pthread.rseq=0:glibc.malloc.top_pad=0", true},
        {"GLIBC_TUNABLES", "glibc.pthread.rseq=0:xglibc.malloc.top_pad=0", false},
        {"MALLOC_ARENA_MAX", "2", true},
        {"MALLOC_ARENA_TEST", "2", true},
        {"MALLOC_CHECK_", "0", true},
        {"MALLOC_MMAP_MAX_", "0", true},
        {"MALLOC_MMAP_THRESHOLD_", "131072", true},
        {"MALLOC_PERTURB_", "0", true},
        {"MALLOC_TOP_PAD_", "131072", true},
        {"MALLOC_TRIM_THRESHOLD_", "131072", true},
        {"MALLOC_TRIM_THRESHOLD_", "", false},
        {"MALLOC_TRIM_THRESHOLD", "131072", false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(std::string(c.name ? c.name : "nothing set") + "=" + (c.value ? c.value : ""));
        const PolicyOutcome out = RunPolicyInChild(c.name, c.value);
        const bool refused = kReplacedAllocator && !c.allocatorSetting;
        EXPECT_EQ(out.bKept, !c.allocatorSetting && !kReplacedAllocator);
        // A warning when refused, a message when the user's settings stand,
        // nothing when the policy is taken.
        EXPECT_EQ(out.iWarnings, refused ? 1 : 0);
        EXPECT_EQ(out.iMessages, c.allocatorSetting ? 1 : 0);
        if (c.allocatorSetting)
            EXPECT_EQ(std::string(out.aMessage), std::string("Memory: allocator settings come from ") + c.name +
                                                     "; freed memory policy left out");
        if (kReplacedAllocator)
            continue;
        EXPECT_GE(out.iPages, 2047);
        if (out.bKept)
            EXPECT_LE(out.iRefaults, 8);
        else
            EXPECT_GE(out.iRefaults, out.iPages);
    }
}

namespace {

// Resident anonymous bytes of this process, from /proc/self/statm.
long ResidentAnonymous()
{
    long size = 0, resident = 0, shared = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld %ld", &size, &resident, &shared) != 3)
            resident = shared = 0;
        std::fclose(f);
    }
    return (resident - shared) * sysconf(_SC_PAGESIZE);
}

// Replaces a page-aligned buffer of a little over 1 MiB count times (the
// new one taken before the old one is given back) while small blocks that
// stay are taken in between, as the software GL driver does with its upload
// buffer. What it takes is left to the child process's exit.
void ReplaceBuffersAmongSmallBlocks(int count)
{
    void* buffer = nullptr;
    for (int i = 0; i < count; ++i)
    {
        void* next = nullptr;
        if (posix_memalign(&next, 4096, (1u << 20) + 48) != 0)
            _exit(2);
        std::memset(next, 1, (1u << 20) + 48);
        if (!std::malloc(64))
            _exit(2);
        std::free(buffer);
        buffer = next;
    }
}

struct GiveBackOutcome
{
    bool bKept;
    bool aGaveBack[4]; // at the first look, too soon after it, due, once more
    long iGrown;       // resident anonymous bytes the replaced buffers added
    long iGivenBack;   // resident anonymous bytes the give-back took away
};

} // namespace

// With the policy in force, a page-aligned buffer of a little over 1 MiB
// replaced 64 times while small blocks that stay are taken in between (as
// the software GL driver does with its upload buffer) leaves freed gaps no
// later buffer fits, and the heap grows. The frame loop's look gives them
// back once resident memory has grown 4 MiB, and looks at most every 10
// seconds. Under an allocator that refuses the policy, nothing is given back.
TEST(Memory, FreedGapsGoBackOnceResidentMemoryGrew)
{
    GiveBackOutcome out = {};
    ASSERT_TRUE(RunInChild(out, [](GiveBackOutcome& child) {
        Log::SetWarningCallback([](int, const char*) {});
        child.bKept = Memory::KeepFreedMemory();
        child.aGaveBack[0] = Memory::GiveBackFreedMemoryWhenGrown(1000);
        const long before = ResidentAnonymous();
        ReplaceBuffersAmongSmallBlocks(64);
        const long grown = ResidentAnonymous();
        child.iGrown = grown - before;
        child.aGaveBack[1] = Memory::GiveBackFreedMemoryWhenGrown(10999);
        child.aGaveBack[2] = Memory::GiveBackFreedMemoryWhenGrown(11000);
        child.iGivenBack = grown - ResidentAnonymous();
        child.aGaveBack[3] = Memory::GiveBackFreedMemoryWhenGrown(30000);
    }));
    EXPECT_EQ(out.bKept, !kReplacedAllocator);
    EXPECT_FALSE(out.aGaveBack[0]);
    EXPECT_FALSE(out.aGaveBack[1]);
    EXPECT_EQ(out.aGaveBack[2], out.bKept);
    EXPECT_FALSE(out.aGaveBack[3]);
    if (!out.bKept)
        return;
    // Most of the 64 MiB replaced stays as gaps: at least 8 MiB of them.
    EXPECT_GE(out.iGrown, 8l << 20);
    EXPECT_GE(out.iGivenBack, out.iGrown - (4l << 20));
}

// The engine's own blocks are no gaps: 32 MiB of them taken (a scene
// loaded), given back and taken again leave nothing to give back, while
// gaps left beside them still go back.
TEST(Memory, TheEnginesOwnBlocksAreNoGrowth)
{
    struct Outcome
    {
        bool bKept;
        bool aGaveBack[5]; // first look, taken, given back, taken again, gaps
    } out = {};
    ASSERT_TRUE(RunInChild(out, [](Outcome& child) {
        Log::SetWarningCallback([](int, const char*) {});
        child.bKept = Memory::KeepFreedMemory();
        child.aGaveBack[0] = Memory::GiveBackFreedMemoryWhenGrown(1000);
        const u32 kBlock = 1u << 20;
        std::vector<void*> blocks(32);
        for (int round = 0; round < 2; ++round)
        {
            for (void*& b : blocks)
            {
                b = Memory::OptimizedMalloc(kBlock, 0, __FILE__, __LINE__);
                if (!b)
                    _exit(2);
                std::memset(b, 1, kBlock);
            }
            child.aGaveBack[1 + 2 * round] = Memory::GiveBackFreedMemoryWhenGrown(11000 + 20000 * round);
            if (round == 1)
                break;
            for (void* b : blocks)
                Memory::OptimizedFree(b, kBlock);
            child.aGaveBack[2] = Memory::GiveBackFreedMemoryWhenGrown(21000);
        }
        ReplaceBuffersAmongSmallBlocks(128);
        child.aGaveBack[4] = Memory::GiveBackFreedMemoryWhenGrown(41000);
    }));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(out.aGaveBack[i]) << "look " << i;
    EXPECT_EQ(out.aGaveBack[4], out.bKept);
}

// The blocks a frame frees and the next frame takes again stay mapped under
// the policy. A give-back takes their pages too, and the next frame faults
// them in again: that is no growth. A frame loop that reuses the same 16 MiB
// each frame has them given back once, not again at every look (each time
// faulted in again, the cost the policy spares).
TEST(Memory, AFrameLoopsOwnBlocksAreGivenBackOnce)
{
    struct Outcome
    {
        bool bKept;
        bool aGaveBack[4]; // before the first frame, then after each of three
    };
    Outcome out = {};
    ASSERT_TRUE(RunInChild(out, [](Outcome& child) {
        Log::SetWarningCallback([](int, const char*) {});
        child.bKept = Memory::KeepFreedMemory();
        const size_t kBlock = 1u << 20;
        std::vector<void*> blocks(16);
        const auto frame = [&] {
            for (void*& block : blocks)
                if (!(block = std::malloc(kBlock)))
                    _exit(2);
            for (void* block : blocks)
                TouchPages(block, kBlock);
            for (void* block : blocks)
                std::free(block);
        };
        child.aGaveBack[0] = Memory::GiveBackFreedMemoryWhenGrown(1000);
        for (u32 i = 1; i < 4; ++i)
        {
            frame();
            child.aGaveBack[i] = Memory::GiveBackFreedMemoryWhenGrown(1000 + i * 10000);
        }
    }));
    EXPECT_EQ(out.bKept, !kReplacedAllocator);
    EXPECT_FALSE(out.aGaveBack[0]);
    // The first frame grew the heap by its blocks, kept once freed.
    EXPECT_EQ(out.aGaveBack[1], out.bKept);
    EXPECT_FALSE(out.aGaveBack[2]);
    EXPECT_FALSE(out.aGaveBack[3]);
}

namespace {

const char kFailingAllocatorVariable[] = "QOV_TEST_FAILING_ALLOCATOR";

// A type too large for the failing allocator below (512 MiB).
struct Huge
{
    char bytes[512u << 20];
};

} // namespace

// An allocation the C library refuses answers null (or false with a null
// result) and leaves both counters as they were. The test runs itself again
// in a child process whose allocator refuses large requests: under
// AddressSanitizer by its options (at most 256 MiB, null instead of a
// report), otherwise by an address-space limit 256 MiB above what the child
// already maps.
TEST(Memory, FailedAllocationChangesNoCounter)
{
    if (!std::getenv(kFailingAllocatorVariable))
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string saved = asan ? asan : "";
        const std::string options =
            saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1:max_allocation_size_mb=256";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        setenv(kFailingAllocatorVariable, "1", 1);
        char out[] = "/tmp/qov-memory-failing-XXXXXX";
        const int fd = mkstemp(out);
        ASSERT_GE(fd, 0);
        close(fd);
        const bool passed = QovTest::RunProgram(
            {"/proc/self/exe", "--gtest_filter=Memory.FailedAllocationChangesNoCounter"}, out);
        unsetenv(kFailingAllocatorVariable);
        if (asan)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        std::string report;
        if (FILE* f = std::fopen(out, "r"))
        {
            char line[512];
            while (std::fgets(line, sizeof(line), f))
                report += line;
            std::fclose(f);
        }
        std::remove(out);
        EXPECT_TRUE(passed) << report;
        EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << report;
        return;
    }

    if (!kReplacedAllocator)
    {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        ASSERT_GT(pages, 0);
        const rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (256u << 20);
        const struct rlimit lim = {limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    }

    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    const u32 kSizes[] = {0x80000000u, 0xFFFFFFFFu, 0x40000000u};
    for (u32 bytes : kSizes)
    {
        EXPECT_EQ(Memory::OptimizedMalloc(bytes, 0, __FILE__, __LINE__), nullptr) << bytes;
        EXPECT_EQ(Memory::GetAllocCount(), count) << bytes;
        EXPECT_EQ(Memory::GetAllocSize(), size) << bytes;
    }
    u8* array = reinterpret_cast<u8*>(0x1);
    EXPECT_FALSE(Memory::AllocArray(array, 0x80000000u, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(array, nullptr);
    Huge* huge = reinterpret_cast<Huge*>(0x1);
    EXPECT_FALSE(Memory::Alloc(huge, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);

    // A request the allocator grants still counts.
    void* small = Memory::OptimizedMalloc(100, 0, __FILE__, __LINE__);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Memory::GetAllocSize(), size + 100);
    Memory::OptimizedFree(small, 100);
}
