/*
 * Checks a fixed-capacity first-in, first-out queue that stores its elements in a ring. Push fails
 * when the queue is full or not created and Pop fails when it is empty, while the head index moves
 * on with each Pop and storage is reused by wrapping.
 */
#include "EngineCore/LowLevel/Core/Queue.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

TEST(Queue, FullQueueRefusesAndWraps)
{
    Queue<int> q;
    EXPECT_FALSE(q.Push(1)); // not created
    ASSERT_TRUE(q.Create(3));
    for (int v : {1, 2, 3})
        EXPECT_TRUE(q.Push(v));
    EXPECT_FALSE(q.Push(4));
    EXPECT_EQ(q.GetCount(), 3u);

    int out = 0;
    EXPECT_TRUE(q.Pop(out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(q.Push(4)); // lands in the slot freed at the front
    EXPECT_EQ(q.GetHeadIndex(), 1u);
    EXPECT_EQ(*q.Peek(), 2);
    // GetAt counts from the head, not from slot 0: with the head at 1, index 2 is slot (1 + 2) % 3
    // = 0.
    EXPECT_EQ(q.GetAt(2), 4);
    for (int expected : {2, 3, 4})
    {
        EXPECT_TRUE(q.Pop(out));
        EXPECT_EQ(out, expected);
    }
    EXPECT_FALSE(q.Pop(out));
    EXPECT_EQ(q.Peek(), nullptr);
}

TEST(Queue, EmptyAndDestroyReleaseElements)
{
    // Taken before the queue exists and compared after its scope ends, so the destructor's work is
    // included.
    const i32 count = Memory::GetAllocCount();
    {
        Queue<std::string> q;
        ASSERT_TRUE(q.Create(2));
        EXPECT_TRUE(q.Push(std::string(100, 'a')));
        std::string out;
        EXPECT_TRUE(q.Pop(out));
        EXPECT_TRUE(q.Push(std::string(100, 'b')));
        EXPECT_TRUE(q.Push(std::string(100, 'c'))); // wraps to slot 0
        q.Empty();
        EXPECT_EQ(q.GetCount(), 0u);
        EXPECT_EQ(q.GetHeadIndex(), 0u);
        EXPECT_TRUE(q.Push("d"));
        EXPECT_TRUE(q.Pop(out));
        EXPECT_EQ(out, "d");
        EXPECT_TRUE(q.Push("e")); // left waiting: Destroy releases it
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
}
