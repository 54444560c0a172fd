// Index buffers without a device: narrowing to 16 bits, copies with a base,
// the index range kept by static buffers, and the stored block (current and
// older forms, short blocks).
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"

#include "BlockTestFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXIndexBuffer IB;

// Each buffer that Make or a test creates goes into held and is released once in TearDown, so a
// test must not release one itself. Make and Values go through Lock and Unlock, so nearly every
// test here also exercises locking.
class GFXIndexBufferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (IB* ib : held)
            ib->Release();
    }
    IB* Make(u8 size, const std::vector<u32>& values, IB::Usage usage = IB::kUsageStatic)
    {
        IB* ib = nullptr;
        EXPECT_TRUE(IB::Create(size, usage, (u32)values.size(), &ib));
        held.push_back(ib);
        // Locking an empty buffer fails and logs a warning, so an empty list skips the fill. For a
        // static buffer, the Unlock after the write is what brings the lowest and highest index up
        // to date.
        if (!values.empty())
        {
            EXPECT_TRUE(ib->Lock(IB::kLockModeWrite, 0, 0, IB::kLockOptionNone));
            for (u32 i = 0; i < values.size(); ++i)
                ib->SetLockedIndex(i, values[i]);
            ib->Unlock();
        }
        return ib;
    }
    // Reads the indices back through a read lock, which leaves the kept range alone. The early
    // return is needed because an empty buffer refuses the lock.
    std::vector<u32> Values(IB* ib)
    {
        std::vector<u32> out;
        if (!ib->GetIndexCount())
            return out;
        EXPECT_TRUE(ib->Lock(IB::kLockModeRead, 0, 0, IB::kLockOptionNone));
        for (u32 i = 0; i < ib->GetIndexCount(); ++i)
            out.push_back(ib->GetLockedIndex(i));
        ib->Unlock();
        return out;
    }

    QovTest::BlockTestFile block;
    // Bound to a member of block, so block has to be declared before it.
    File& file = block.file;
    std::vector<IB*> held;
};

using QovTest::Raw;

TEST_F(GFXIndexBufferTest, OptimizeNarrowsWhenEveryIndexFits)
{
    struct Row
    {
        u8 size;
        std::vector<u32> values;
        u8 expectedSize;
    };
    // 65535 is the largest value that fits in 16 bits, so the first row narrows, while a single
    // 65536 keeps the second at 4 bytes. An empty 4-byte buffer is not narrowed, and a 2-byte one
    // stays as it is.
    const Row rows[] = {
        {4, {0, 65535, 3}, 2},
        {4, {0, 65536, 3}, 4},
        {4, {0xFFFFFFFFu}, 4},
        {4, {}, 4},
        {2, {1, 2, 3}, 2},
    };
    for (const Row& r : rows)
    {
        IB* ib = Make(r.size, r.values);
        // Copied before Optimize runs, so that a buffer whose size does not change can be compared
        // byte for byte afterwards.
        const std::string before(reinterpret_cast<const char*>(ib->GetIndexData()),
                                 ib->GetIndexCount() * ib->GetIndexSize());
        ib->Optimize();
        EXPECT_EQ(ib->GetIndexSize(), r.expectedSize);
        EXPECT_EQ(Values(ib), r.values);
        EXPECT_EQ(ib->GetIndexCount(), r.values.size());
        if (r.expectedSize == r.size)
        {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ib->GetIndexData()), before.size()), before);
        }
    }
    // The narrowed static buffer keeps its range.
    IB* ib = Make(4, {7, 3, 9});
    ib->Optimize();
    EXPECT_EQ(ib->GetLowestIndex(), 3u);
    EXPECT_EQ(ib->GetHighestIndex(), 9u);
}

TEST_F(GFXIndexBufferTest, CopyRangeConvertsSizesAndAddsTheBase)
{
    IB* src = Make(2, {0, 1, 2});
    IB* wide = Make(4, {100, 100, 100, 100});
    const u32 base = 10;
    // The arguments are source, source start, destination start, count and base. Three indices
    // land from position 1 on, as 0+10, 1+10 and 2+10, and the 100 at position 0 stays.
    ASSERT_TRUE(wide->CopyRange(src, 0, 1, 3, &base));
    EXPECT_EQ(Values(wide), (std::vector<u32>{100, 10, 11, 12}));

    IB* narrow = Make(2, {0, 0});
    IB* big = Make(4, {70000, 5});
    ASSERT_TRUE(narrow->CopyRange(big, 0, 0, 2, nullptr));
    // Narrowing keeps the low 16 bits and does not refuse the copy: 70000 - 65536 gives 4464.
    EXPECT_EQ(Values(narrow), (std::vector<u32>{70000 & 0xFFFF, 5}));

    IB* same = Make(2, {9, 9, 9});
    ASSERT_TRUE(same->CopyRange(src, 1, 0, 2, nullptr));
    EXPECT_EQ(Values(same), (std::vector<u32>{1, 2, 9}));
    // Both buffers hold three indices. Reading two from position 2 runs past the source, and
    // writing two at position 2 runs past the destination, so each copy is refused.
    EXPECT_FALSE(same->CopyRange(src, 2, 0, 2, nullptr));
    EXPECT_FALSE(same->CopyRange(src, 0, 2, 2, nullptr));
    // Neither the finished nor the refused copies may leave the source locked.
    EXPECT_EQ(src->GetLockedData(), nullptr);
    EXPECT_FALSE(same->CopyRange(nullptr, 0, 0, 1, nullptr));
}

TEST_F(GFXIndexBufferTest, StaticBuffersTrackTheirIndexRange)
{
    IB* fresh = nullptr;
    ASSERT_TRUE(IB::CreateEmpty(&fresh));
    held.push_back(fresh);
    // 0 to 0xFFFFFFFF is the widest range there is. It stands wherever no scan was made, as for a
    // new buffer or a dynamic one.
    EXPECT_EQ(fresh->GetLowestIndex(), 0u);
    EXPECT_EQ(fresh->GetHighestIndex(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh->GetIndexSize(), 4);

    IB* s = Make(2, {7, 3, 9});
    EXPECT_EQ(s->GetLowestIndex(), 3u);
    EXPECT_EQ(s->GetHighestIndex(), 9u);
    IB* d = Make(2, {7, 3, 9}, IB::kUsageDynamic);
    EXPECT_EQ(d->GetLowestIndex(), 0u);
    EXPECT_EQ(d->GetHighestIndex(), 0xFFFFFFFFu);
    // A write to part of the buffer rescans all of it; a read lock nothing.
    ASSERT_TRUE(s->Lock(IB::kLockModeWrite, 1, 1, IB::kLockOptionNone));
    // Locked positions count from the start of the lock, so 0 here is index 1 of the buffer. {7,
    // 3, 9} becomes {7, 12, 9}, and the range moves from 3..9 to 7..12.
    s->SetLockedIndex(0, 12);
    s->Unlock();
    EXPECT_EQ(s->GetLowestIndex(), 7u);
    EXPECT_EQ(s->GetHighestIndex(), 12u);
    ASSERT_TRUE(s->Lock(IB::kLockModeRead, 0, 0, IB::kLockOptionNone));
    // The value does reach the data, as the Resize check below shows with its leading 1, but
    // unlocking a read lock scans nothing, so the lowest index stays 7.
    s->SetLockedIndex(0, 1);
    s->Unlock();
    EXPECT_EQ(s->GetLowestIndex(), 7u);

    EXPECT_FALSE(Make(2, {})->Lock(IB::kLockModeRead, 0, 0, IB::kLockOptionNone));
    ASSERT_FALSE(block.Warnings().empty());
    EXPECT_EQ(block.Warnings().back(), "Locking an empty index buffer");
    EXPECT_FALSE(s->Lock(IB::kLockModeRead, 2, 2, IB::kLockOptionNone));

    ASSERT_TRUE(s->Resize(5));
    // Growing keeps the old indices and fills the new ones with zero. Shrinking cuts from the end.
    EXPECT_EQ(Values(s), (std::vector<u32>{1, 12, 9, 0, 0}));
    EXPECT_EQ(s->GetUsedIndexCount(), 5u);
    ASSERT_TRUE(s->Resize(2));
    EXPECT_EQ(Values(s), (std::vector<u32>{1, 12}));
}

TEST_F(GFXIndexBufferTest, BlocksRoundTripAndOlderBlocksLoad)
{
    for (u8 size : {2, 4})
    {
        IB* out = Make(size, {5, 0, 65535, 2});
        block.Set("");
        ASSERT_TRUE(out->Save(file));
        std::string data;
        for (u32 v : {5u, 0u, 65535u, 2u})
            data += size == 2 ? Raw<u16>((u16)v) : Raw<u32>(v);
        // Layout: the marker 0xFFFFFFFF, a byte 1, the count, the index size, then the indices at
        // that size. With 2-byte indices that makes 4+1+4+1+8 = 18 bytes.
        EXPECT_EQ(block.Bytes(), Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1) + Raw<u32>(4) + Raw<u8>(size) + data);
        IB* in = Make(4, {1});
        // Save leaves the cursor behind the block, so it is rewound before Load.
        file.SetCursor(0);
        ASSERT_TRUE(in->Load(file));
        EXPECT_EQ(in->GetIndexSize(), size);
        EXPECT_EQ(in->GetUsedIndexCount(), 4u);
        EXPECT_EQ(Values(in), (std::vector<u32>{5, 0, 65535, 2}));
        EXPECT_EQ(in->GetHighestIndex(), 65535u);

        // Older block: the count first, then the size.
        block.Set(Raw<u32>(4) + Raw<u8>(size) + data);
        // Without the marker, the first u32 is itself the count. The buffer starts empty and at 2
        // bytes, so count, size and data all have to come from the block.
        IB* old = Make(2, {});
        ASSERT_TRUE(old->Load(file));
        EXPECT_EQ(Values(old), (std::vector<u32>{5, 0, 65535, 2}));
        EXPECT_EQ(file.GetRemaining(), 0u);
    }
    IB* empty = Make(2, {});
    EXPECT_FALSE(empty->Save(file));
}

TEST_F(GFXIndexBufferTest, OddIndexSizesLoadWithoutARange)
{
    // Sizes other than 2 and 4 load as they are; their range is not scanned
    // (lowest 0, highest 0xFFFFFFFF) and their indices read as 0xFFFFFFFF.
    for (u8 size : {1, 3, 8})
    {
        SCOPED_TRACE((int)size);
        block.Set(Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1) + Raw<u32>(2) + Raw<u8>(size) + std::string(2 * size, '\5'));
        IB* ib = Make(2, {});
        // Drops earlier warnings, so that the check below covers this Load alone.
        block.Warnings().clear();
        ASSERT_TRUE(ib->Load(file));
        EXPECT_TRUE(block.Warnings().empty());
        EXPECT_EQ(ib->GetIndexSize(), size);
        EXPECT_EQ(ib->GetIndexCount(), 2u);
        EXPECT_EQ(ib->GetUsedIndexCount(), 2u);
        EXPECT_EQ(ib->GetLowestIndex(), 0u);
        EXPECT_EQ(ib->GetHighestIndex(), 0xFFFFFFFFu);
        // The value comes from the index read itself, not from the stored bytes, which are all 5.
        EXPECT_EQ(Values(ib), (std::vector<u32>{0xFFFFFFFFu, 0xFFFFFFFFu}));
        EXPECT_EQ(file.GetRemaining(), 0u);
    }
}

TEST_F(GFXIndexBufferTest, ShortBlocksLoadWhatTheFileHolds)
{
    // The data read is cut to what remains; a count is held only as far as
    // the bytes left back it, the index the file ends in zero past it.
    const std::string lead = Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1);
    // "data cut" leaves five bytes for 2-byte indices: two whole ones and the low byte of a third,
    // whose high byte becomes zero, giving 3. In "huge count", 0xFFFFFFF0 x 4 does not fit in 32
    // bits, but the eight bytes left back just two indices. Strings with zero bytes inside are
    // given their length, or they would end at the first zero.
    const struct
    {
        const char* name;
        std::string bytes;
        std::vector<u32> values;
    } rows[] = {
        {"empty", "", {}},
        {"header cut", lead + Raw<u32>(3), {}},
        {"data cut", lead + Raw<u32>(3) + Raw<u8>(2) + std::string("\1\0\2\0\3", 5), {1, 2, 3}},
        {"huge count", lead + Raw<u32>(0xFFFFFFF0u) + Raw<u8>(4) + Raw<u32>(7) + Raw<u32>(8), {7, 8}},
        {"legacy huge count", Raw<u32>(0x7FFFFFFFu) + Raw<u8>(2) + std::string("\4\0\5\0\6\0", 6), {4, 5, 6}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Starts with three indices, so that anything left over from before the load would show in
        // the rows that expect none.
        IB* ib = Make(2, {4, 5, 6});
        block.Set(r.bytes);
        ASSERT_TRUE(ib->Load(file));
        EXPECT_EQ(ib->GetIndexCount(), (u32)r.values.size());
        EXPECT_EQ(ib->GetUsedIndexCount(), (u32)r.values.size());
        EXPECT_EQ(Values(ib), r.values);
        EXPECT_EQ(file.GetRemaining(), 0u);
    }
}

} // namespace
