/*
 * Exercises the growth rule, block management and editing operations of Array, and checks them
 * against fixed tables and against std::vector. Plain u32 and u64 elements serve for capacities
 * and allocation totals, while Tracked elements show whether constructions and destructions
 * balance. Values turns an array of Tracked into plain ints, so one comparison covers both length
 * and order. The live count is static and shared by tests running in one process, and some of them
 * compare it with absolute numbers, so a test must destroy all it builds.
 */
#include "EngineCore/LowLevel/Core/Array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// An element that counts its live instances and owns a heap block, so that
// missed or doubled constructions and destructions show up (and ASan sees
// the block).
struct Tracked
{
    static int iLive;
    int* value;
    Tracked() : value(new int(0)) { ++iLive; }
    Tracked(int v) : value(new int(v)) { ++iLive; }
    Tracked(const Tracked& o) : value(new int(*o.value)) { ++iLive; }
    // Reuses the block the target already owns, so the live count stays the same. The target must
    // therefore be a constructed element: on raw storage, value would be an indeterminate pointer.
    Tracked& operator=(const Tracked& o)
    {
        *value = *o.value;
        return *this;
    }
    ~Tracked()
    {
        delete value;
        --iLive;
    }
    // Compares the pointed-to ints, not the pointers, so a temporary such as Tracked(3) can match
    // a stored element.
    bool operator==(const Tracked& o) const { return *value == *o.value; }
};
int Tracked::iLive = 0;

// Copies out ints rather than Tracked objects, so calling it leaves the live count unchanged.
std::vector<int> Values(const Array<Tracked>& a)
{
    std::vector<int> out;
    for (const Tracked& t : a)
        out.push_back(*t.value);
    return out;
}

} // namespace

TEST(Array, GrowthFollowsTheRule)
{
    Array<u32> a;
    EXPECT_EQ(a.GetCapacity(), 0u);
    // Capacity seen right after adding element number `count` (1-based).
    struct Row
    {
        u32 count, capacity;
    } rows[] = {{1, 4}, {4, 4}, {5, 8}, {9, 16}, {513, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048},
                {2049, 3072}, {3073, 4608}, {4609, 6912}, {6913, 10368}};
    u32 added = 0;
    for (const Row& r : rows)
    {
        // The array is carried from row to row, so a row adds just the missing elements: from 2049
        // to 3073 it adds 1024, and the last of them outgrows 3072 and gives 3072 + 1536 = 4608.
        for (; added < r.count; ++added)
            ASSERT_EQ(a.Add(added), added);
        EXPECT_EQ(a.GetCapacity(), r.capacity) << "after " << r.count << " elements";
    }
    for (u32 i = 0; i < added; ++i)
        ASSERT_EQ(a[i], i);

    EXPECT_EQ(Array<u32>::NextCapacity(0), 4u);
    EXPECT_EQ(Array<u32>::NextCapacity(3), 6u);
    EXPECT_EQ(Array<u32>::NextCapacity(1023), 2046u);
    EXPECT_EQ(Array<u32>::NextCapacity(1024), 2048u);
    EXPECT_EQ(Array<u32>::NextCapacity(2048), 3072u);
    // From 2,048 on the step is half the capacity, so a large array filled
    // one element at a time moves a logarithmic number of times.
    EXPECT_EQ(Array<u32>::NextCapacity(4096), 6144u);
    EXPECT_EQ(Array<u32>::NextCapacity(1000000), 1500000u);
    // Half as much again would be 0x120000000, beyond 32 bits, so the step falls back to 1024. In
    // the next case even that step overflows, and 0 reports that no larger capacity exists.
    EXPECT_EQ(Array<u32>::NextCapacity(0xC0000000u), 0xC0000000u + 1024u);
    EXPECT_EQ(Array<u32>::NextCapacity(0xFFFFFFFFu - 1000u), 0u);
}

TEST(Array, GrowReserveAndFreeExtra)
{
    Array<u32> a;
    // Explicit requests are met exactly: 3 here, not the 4 that a first Add would give. A smaller
    // Reserve never shrinks the block.
    EXPECT_TRUE(a.Grow(3));
    EXPECT_EQ(a.GetCapacity(), 3u);
    EXPECT_TRUE(a.Reserve(2));
    EXPECT_EQ(a.GetCapacity(), 3u);
    EXPECT_TRUE(a.Reserve(5));
    EXPECT_EQ(a.GetCapacity(), 5u);
    a.Add(1);
    a.Add(2);
    a.FreeExtra();
    EXPECT_EQ(a.GetCapacity(), 2u);
    EXPECT_EQ(a[1], 2u);
    a.RemoveAll(false);
    EXPECT_EQ(a.GetCapacity(), 2u);
    a.FreeExtra();
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    // An impossible size fails and leaves the array as it was.
    a.Add(7);
    EXPECT_FALSE(a.Grow(0xFFFFFFF0u));
    EXPECT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0], 7u);
    // One element plus 0xFFFFFFFF wraps to 0 in 32 bits, so a size check on the wrapped sum would
    // wrongly pass.
    EXPECT_EQ(a.AddEmpty(0xFFFFFFFFu, false), kInvalidIndex);
    EXPECT_EQ(a.GetCount(), 1u);
}

TEST(Array, AllocationsAreCountedAndGivenBack)
{
    // Starting totals are taken first because other allocations may be live in the process.
    const i32 count = Memory::GetAllocCount(), size = Memory::GetAllocSize();
    {
        Array<u64, 11> a;
        for (u32 i = 0; i < 5; ++i)
            a.Add(i);
        // Five additions go through capacities 4 and 8. A rise of just one allocation shows that
        // the first block was released, and the size and array count follow the capacity of 8, not
        // the five elements.
        EXPECT_EQ(Memory::GetAllocCount(), count + 1);
        EXPECT_EQ(Memory::GetAllocSize(), size + (i32)(8 * sizeof(u64) + Memory::kArrayHeader));
        EXPECT_EQ(Memory::GetArrayCount(a.GetData()), 8u);
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}

TEST(Array, InsertRemoveAndSearch)
{
    {
        Array<Tracked> a;
        for (int v : {1, 2, 3})
            a.Add(Tracked(v));
        EXPECT_TRUE(a.InsertAt(3, Tracked(4))); // at count: an append
        EXPECT_TRUE(a.InsertAt(0, Tracked(0)));
        EXPECT_TRUE(a.InsertEmptyAt(2));
        EXPECT_FALSE(a.InsertAt(9, Tracked(9)));
        EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 0, 2, 3, 4}));

        a.RemoveAt(5, 2); // reaches past the end: unchanged
        a.RemoveAt(6, 1);
        a.RemoveAt(0, 0);
        EXPECT_EQ(a.GetCount(), 6u);
        a.RemoveAt(5, 1); // the last one
        a.RemoveAt(1, 2);
        EXPECT_EQ(Values(a), (std::vector<int>{0, 2, 3}));

        // Starts at a value that is no valid index here, so the check of 2 proves that Search
        // wrote it.
        u32 index = 99;
        EXPECT_TRUE(a.Search(Tracked(3), index));
        EXPECT_EQ(index, 2u);
        EXPECT_FALSE(a.Search(Tracked(8), index));
        EXPECT_FALSE(a.AddIfNotPresent(Tracked(2)));
        EXPECT_EQ(a.GetCount(), 3u);
        EXPECT_TRUE(a.AddIfNotPresent(Tracked(5)));
        EXPECT_TRUE(a.Remove(Tracked(0)));
        EXPECT_FALSE(a.Remove(Tracked(0)));
        // The array is {2, 3, 5} by now. The first swap gives {5, 3, 2}, the swap of a slot with
        // itself changes nothing, and SetAt replaces the 3.
        a.Swap(0, 2);
        a.Swap(1, 1);
        a.SetAt(1, Tracked(7));
        EXPECT_EQ(Values(a), (std::vector<int>{5, 7, 2}));
        EXPECT_EQ(Tracked::iLive, 3);
    }
    EXPECT_EQ(Tracked::iLive, 0);
}

TEST(Array, AddAndInsertOfOwnElementSurviveGrowth)
{
    Array<Tracked> a;
    for (int v = 0; v < 4; ++v)
        a.Add(Tracked(v));
    // The next Add has to reallocate only if the array is full, so this guards the point of the
    // test.
    ASSERT_EQ(a.GetCount(), a.GetCapacity());
    a.Add(a[1]); // the block moves while the value is read
    // There is room for this one (5 of 8), but the elements shift right before the new one is
    // stored. A reference still read after the shift would find 2 in slot 3 instead of 3.
    EXPECT_TRUE(a.InsertAt(0, a[3]));
    EXPECT_EQ(Values(a), (std::vector<int>{3, 0, 1, 2, 3, 1}));
}

TEST(Array, AddEmptyConstructsOnlyWhenAsked)
{
    Array<Tracked> a;
    EXPECT_EQ(a.AddEmpty(3, true), 0u);
    EXPECT_EQ(Tracked::iLive, 3);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(a.AddEmpty(6, true), 3u); // 4 -> 8 -> 16, as single additions would
    EXPECT_EQ(a.GetCapacity(), 16u);
    // Elements added without construction have no defined value, so both are written before use.
    // That suits u32, which needs no constructor.
    Array<u32> raw;
    EXPECT_EQ(raw.AddEmpty(2, false), 0u);
    raw[0] = 5;
    raw[1] = 6;
    EXPECT_EQ(raw.GetCount(), 2u);
}

TEST(Array, CopyAndRemoveAll)
{
    Array<Tracked> a, b;
    for (int v = 0; v < 6; ++v)
        b.Add(Tracked(v));
    EXPECT_TRUE(a.Copy(b));
    EXPECT_EQ(Values(a), Values(b));
    Array<Tracked> empty;
    const u32 capacity = a.GetCapacity();
    EXPECT_TRUE(a.Copy(empty)); // empties but keeps the block
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), capacity);
    Array<Tracked> c(b);
    // Self-assignment must not empty the array before copying from it.
    c = c;
    EXPECT_EQ(Values(c), Values(b));
    Array<Tracked> d(static_cast<Array<Tracked>&&>(c));
    EXPECT_EQ(c.GetCount(), 0u);
    EXPECT_EQ(Values(d), Values(b));
    d.RemoveAll(true);
    EXPECT_EQ(d.GetCapacity(), 0u);
    // Only the six elements of b are left: a was emptied, c was moved from and d was cleared.
    EXPECT_EQ(Tracked::iLive, 6);
    EXPECT_TRUE(b.RemoveLast());
    EXPECT_EQ(b.GetCount(), 5u);
    Array<u32> none;
    EXPECT_FALSE(none.RemoveLast());
    // RemoveLast lowered the count without running the destructor. Raising it again lets b destroy
    // that element; otherwise its int would leak and the live count would stay one too high for
    // later tests.
    b.AddEmpty(1, false); // take the undestroyed last element back
}

// Random mixes of every editing operation agree with std::vector, and every
// element built is destroyed exactly once.
TEST(Array, AgreesWithVectorUnderRandomEdits)
{
    // The fixed seed repeats the same edits on each run, so a reported step number can be
    // reproduced.
    std::mt19937 rng(42);
    {
        Array<Tracked> a;
        std::vector<int> model;
        for (int step = 0; step < 5000; ++step)
        {
            const int v = (int)(rng() % 50);
            const u32 count = a.GetCount();
            // May equal the count, which is an append for InsertAt and out of range for a
            // non-empty RemoveAt.
            const u32 at = count ? rng() % (count + 1) : 0;
            switch (rng() % 8)
            {
            case 0:
            case 1:
                a.Add(Tracked(v));
                model.push_back(v);
                break;
            case 2:
                ASSERT_TRUE(a.InsertAt(at, Tracked(v)));
                model.insert(model.begin() + at, v);
                break;
            case 3:
            {
                const u32 n = rng() % 4;
                a.RemoveAt(at, n);
                // The model follows the rule that a range reaching past the end removes nothing.
                // The sum is taken in 64 bits so that it cannot wrap.
                if (n && (u64)at + n <= model.size())
                    model.erase(model.begin() + at, model.begin() + at + n);
                break;
            }
            case 4:
                if (a.Remove(Tracked(v)))
                    model.erase(std::find(model.begin(), model.end(), v));
                break;
            case 5:
                // Also keeps the modulo below from dividing by zero on an empty array.
                if (count > 1)
                {
                    const u32 b = rng() % count, c = rng() % count;
                    a.Swap(b, c);
                    std::swap(model[b], model[c]);
                }
                break;
            case 6:
                // Trimming leaves no spare room, so the next addition has to reallocate.
                if (rng() % 16 == 0)
                    a.FreeExtra();
                break;
            case 7:
                // Clearing happens in about one step of 512 (1/8 times 1/64), which gives the
                // array time to grow in between.
                if (rng() % 64 == 0)
                {
                    a.RemoveAll(rng() % 2 == 0);
                    model.clear();
                }
                break;
            }
            ASSERT_EQ(Values(a), model) << "step " << step;
            // Temporaries from the step are gone by now, so the live count must equal the model's
            // size exactly.
            ASSERT_EQ(Tracked::iLive, (int)model.size());
            ASSERT_LE(a.GetCount(), a.GetCapacity());
        }
    }
    EXPECT_EQ(Tracked::iLive, 0);
}
