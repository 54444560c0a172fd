#include "EngineCore/LowLevel/Core/StringManager.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;

TEST(StringManager, SizeClassesAndHeapHeader)
{
    const i32 count = Memory::GetAllocCount();
    const i32 size = Memory::GetAllocSize();
    {
        StringManager m;
        struct Row
        {
            u32 size;
            StringManager::Source source;
        } rows[] = {
            {0, StringManager::kSourcePool16},  {1, StringManager::kSourcePool16},  {16, StringManager::kSourcePool16},
            {17, StringManager::kSourcePool32}, {32, StringManager::kSourcePool32}, {33, StringManager::kSourcePool64},
            {64, StringManager::kSourcePool64}, {65, StringManager::kSourceHeap},   {5000, StringManager::kSourceHeap},
        };
        for (const Row& r : rows)
        {
            char* b = m.GetBuffer(r.size);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(m.GetSource(b), r.source) << r.size;
            std::memset(b, 'x', r.size);
            if (r.source == StringManager::kSourceHeap)
            {
                // The heap block: a 4-byte size header in front, counted
                // as such.
                EXPECT_EQ(StringManager::kHeapHeader, 4u);
                u32 stored;
                std::memcpy(&stored, b - sizeof(u32), sizeof(u32));
                EXPECT_EQ(stored, r.size);
                const i32 before = Memory::GetAllocSize();
                m.ReleaseBuffer(r.size, b);
                EXPECT_EQ(Memory::GetAllocSize(), before - (i32)(r.size + StringManager::kHeapHeader));
            }
            else
                m.ReleaseBuffer(r.size ? r.size : 1, b);
            EXPECT_EQ(b, nullptr);
        }
        EXPECT_EQ(m.GetUsedBlockCount(16) + m.GetUsedBlockCount(32) + m.GetUsedBlockCount(64), 0u);
    }
    // The destroyed manager gave its pools back.
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

TEST(StringManager, ExhaustedPoolFallsBackToTheHeap)
{
    StringManager m;
    std::vector<char*> taken;
    for (u32 i = 0; i < StringManager::kPool16Blocks; ++i)
        taken.push_back(m.GetBuffer(16));
    EXPECT_EQ(m.GetUsedBlockCount(16), StringManager::kPool16Blocks);
    for (char* b : taken)
        ASSERT_EQ(m.GetSource(b), StringManager::kSourcePool16);

    char* extra = m.GetBuffer(10);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(m.GetSource(extra), StringManager::kSourceHeap);

    // Room in the pool again: the heap buffer still goes back to the heap.
    m.ReleaseBuffer(16, taken.back());
    taken.pop_back();
    const i32 heapBytes = Memory::GetAllocSize();
    m.ReleaseBuffer(10, extra);
    EXPECT_EQ(Memory::GetAllocSize(), heapBytes - (i32)(10 + StringManager::kHeapHeader));
    EXPECT_EQ(m.GetUsedBlockCount(16), StringManager::kPool16Blocks - 1);

    for (char*& b : taken)
        m.ReleaseBuffer(16, b);
    EXPECT_EQ(m.GetUsedBlockCount(16), 0u);
}

TEST(StringManager, AddressDecidesThePool)
{
    StringManager m;
    char* b = m.GetBuffer(40);
    ASSERT_EQ(m.GetSource(b), StringManager::kSourcePool64);
    m.ReleaseBuffer(10, b); // its string shrank in place
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(m.GetUsedBlockCount(64), 0u);

    // A heap buffer released with a smaller size still frees what it took.
    const i32 before = Memory::GetAllocSize();
    char* h = m.GetBuffer(100);
    m.ReleaseBuffer(3, h);
    EXPECT_EQ(Memory::GetAllocSize(), before);

    // Size 0 or a null buffer: nothing at all.
    char* kept = m.GetBuffer(8);
    char* same = kept;
    m.ReleaseBuffer(0, kept);
    EXPECT_EQ(kept, same);
    EXPECT_EQ(m.GetUsedBlockCount(16), 1u);
    char* none = nullptr;
    m.ReleaseBuffer(8, none);
    m.ReleaseBuffer(8, kept);
    EXPECT_EQ(m.GetUsedBlockCount(16), 0u);
}

TEST(StringManager, FourThreadsHammerThePools)
{
    StringManager* m = StringManager::GetInstance();
    {
        // Pools are created on first use and kept: create them first.
        String a("1"), b("0123456789012345678"), c("0123456789012345678901234567890123456789");
    }
    const u32 used16 = m->GetUsedBlockCount(16), used32 = m->GetUsedBlockCount(32), used64 = m->GetUsedBlockCount(64);
    const i32 count = Memory::GetAllocCount();
    std::atomic<int> corrupt(0);
    auto worker = [&](int id) {
        const u32 sizes[] = {3, 16, 17, 32, 40, 64, 65, 200};
        std::vector<String> held;
        char text[256];
        for (int round = 0; round < 20000; ++round)
        {
            const u32 n = sizes[(round + id) % 8];
            std::memset(text, 'a' + id, n - 1);
            text[n - 1] = 0;
            held.emplace_back(text);
            if (held.size() > 64)
            {
                // Each string must still hold only this thread's letter.
                for (const String& s : held)
                    for (u32 i = 0; i < s.GetTextLength(); ++i)
                        if (s.CStr()[i] != 'a' + id)
                            ++corrupt;
                held.erase(held.begin(), held.begin() + 40);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back(worker, id);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(m->GetUsedBlockCount(16), used16);
    EXPECT_EQ(m->GetUsedBlockCount(32), used32);
    EXPECT_EQ(m->GetUsedBlockCount(64), used64);
    EXPECT_EQ(Memory::GetAllocCount(), count);
}

// Strings made in one thread and freed in another: the blocks rest in the
// freeing thread's cache, count as free there, and go back to the pools
// when that thread ends; none is lost or handed out twice.
TEST(StringManager, BlocksFreedInAnotherThreadComeBack)
{
    StringManager* m = StringManager::GetInstance();
    const u32 sizes[] = {16, 32, 64};
    u32 before[3];
    for (int k = 0; k < 3; ++k)
        before[k] = m->GetUsedBlockCount(sizes[k]);
    std::vector<String> made;
    for (int i = 0; i < 900; ++i)
        made.emplace_back(std::string((size_t)(5 + i % 50), (char)('a' + i % 26)).c_str());
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(m->GetUsedBlockCount(sizes[k]), before[k]);
    std::thread freer([&] {
        made.clear();
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m->GetUsedBlockCount(sizes[k]), before[k]);
    });
    freer.join();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m->GetUsedBlockCount(sizes[k]), before[k]);
    // Every block is distinct again when taken anew.
    std::vector<String> again;
    for (int i = 0; i < 900; ++i)
        again.emplace_back(std::string((size_t)(5 + i % 50), 'z').c_str());
    std::vector<const char*> buffers;
    for (const String& s : again)
        buffers.push_back(s.GetBuffer());
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(std::adjacent_find(buffers.begin(), buffers.end()), buffers.end());
}

TEST(StringManager, EveryStringUsesTheSameManager)
{
    EXPECT_EQ(StringManager::GetInstance(), StringManager::GetInstance());
    String s("short");
    EXPECT_EQ(StringManager::GetInstance()->GetSource(s.GetBuffer()), StringManager::kSourcePool16);
}

// Strings above the pools take heap blocks counted at their size plus the
// header, and give back what they took whatever their length became.
TEST(StringManager, StringsAboveThePoolsUseCountedHeapBlocks)
{
    StringManager* m = StringManager::GetInstance();
    {
        // Pools are created on first use and kept: create them first.
        String a("1"), b("0123456789012345678"), c("0123456789012345678901234567890123456789");
    }
    const u32 lengths[] = {64, 127, 5000}; // buffers of 65, 128 and 5,001 bytes
    for (u32 n : lengths)
    {
        const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
        {
            String s(std::string(n, 'q').c_str());
            EXPECT_EQ(m->GetSource(s.GetBuffer()), StringManager::kSourceHeap) << n;
            EXPECT_EQ(Memory::GetAllocCount(), count + 1) << n;
            EXPECT_EQ(Memory::GetAllocSize(), size + (i32)(n + 1 + StringManager::kHeapHeader)) << n;
            // Shortened in place below the pools' sizes: still a heap block.
            s.RemoveData(0, n - 10);
            EXPECT_STREQ(s.GetBuffer(), "qqqqqqqqqq");
            EXPECT_EQ(Memory::GetAllocSize(), size + (i32)(n + 1 + StringManager::kHeapHeader)) << n;
        }
        EXPECT_EQ(Memory::GetAllocCount(), count) << n;
        EXPECT_EQ(Memory::GetAllocSize(), size) << n;
    }
    // Grown past the pools by appending: the pool block goes back, a heap
    // block of the new length is counted.
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    {
        String s("0123456789");
        s += String(std::string(60, 'z').c_str());
        EXPECT_EQ(m->GetSource(s.GetBuffer()), StringManager::kSourceHeap);
        EXPECT_EQ(s.GetTextLength(), 70u);
        EXPECT_EQ(Memory::GetAllocSize(), size + (i32)(71 + StringManager::kHeapHeader));
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

// The manager every String uses: a string's length word picks the pool
// (16, 17, 64 and 65 bytes: pool16, pool32, pool64, the heap); once all
// 8,192 blocks of pool16 are held, a 10-byte string takes a heap block, and
// that block goes back to the heap (its 10 bytes and the 4-byte header) even
// after a pool block became free again.
TEST(StringManager, ProcessManagerSizeClassesAndExhaustedPool)
{
    StringManager* m = StringManager::GetInstance();
    const struct
    {
        u32 textLength;
        StringManager::Source source;
    } rows[] = {{15, StringManager::kSourcePool16},
                {16, StringManager::kSourcePool32},
                {63, StringManager::kSourcePool64},
                {64, StringManager::kSourceHeap}};
    for (const auto& r : rows)
    {
        const String s(std::string(r.textLength, 'k').c_str());
        EXPECT_EQ(m->GetSource(s.GetBuffer()), r.source) << r.textLength;
    }

    std::vector<String> held;
    held.reserve(StringManager::kPool16Blocks + 1);
    StringManager::Source last = StringManager::kSourceNone;
    while (held.size() <= StringManager::kPool16Blocks)
    {
        held.emplace_back("123456789"); // length word 10
        last = m->GetSource(held.back().GetBuffer());
        if (last != StringManager::kSourcePool16)
            break;
    }
    ASSERT_EQ(last, StringManager::kSourceHeap);
    EXPECT_EQ(m->GetUsedBlockCount(16), StringManager::kPool16Blocks);
    String extra(std::move(held.back()));
    held.pop_back();
    held.front().Empty(); // a pool block free again
    EXPECT_EQ(m->GetUsedBlockCount(16), StringManager::kPool16Blocks - 1);
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    extra.Empty();
    EXPECT_EQ(Memory::GetAllocCount(), count - 1);
    EXPECT_EQ(Memory::GetAllocSize(), size - (10 + 4));
}
