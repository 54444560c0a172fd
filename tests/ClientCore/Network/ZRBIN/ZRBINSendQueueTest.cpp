// A client's send queue when its socket dies within a frame.
#include "ZRBINPeers.h"

#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"

#include <gtest/gtest.h>

using namespace ZRBINTest;

// The frame the socket took part of goes whole on the next socket, then
// what followed it (the peer never had it whole: it is not doubled); frames
// the socket took whole do not go again. So on a client's next connection,
// and on a host's for a returning client (its messages).
TEST(ZRBINSendQueue, AFrameCutByItsSocketGoesWholeOnTheNext)
{
    const std::string a = Frame('M', 7, 1, std::string(100, 'a')), b = Frame('M', 7, 1, std::string(200, 'b')),
                      c = Frame('N', 7, 0, std::string(50, 'c'));
    const u32 na = (u32)a.size(), nb = (u32)b.size();
    struct Case
    {
        const char* name;
        ZRBINSendQueue::Output output;
        std::vector<u32> takes; // what the old socket took, send by send
        std::string next;       // what the next socket is given
    };
    const Case cases[] = {
        {"within the first frame", ZRBINSendQueue::kMessages, {30}, a + b + c},
        {"within its header", ZRBINSendQueue::kMessages, {5}, a + b + c},
        {"within the second frame", ZRBINSendQueue::kMessages, {na + 10}, b + c},
        {"within one frame over two sends", ZRBINSendQueue::kMessages, {na + 5, 50}, b + c},
        {"a frame done over two sends, then part of the next", ZRBINSendQueue::kMessages, {40, na - 40 + 20}, b + c},
        {"at a frame's end", ZRBINSendQueue::kMessages, {na}, b + c},
        {"everything", ZRBINSendQueue::kMessages, {na + nb + (u32)c.size()}, ""},
        {"voice within a frame", ZRBINSendQueue::kVoice, {na + nb + 3}, c},
    };
    ZRBINHostPolicy policy;
    std::atomic<u64> total{0};
    for (bool host : {false, true})
        for (const Case& k : cases)
        {
            // A host moves the messages only, to a returning client's connection.
            if (host && k.output != ZRBINSendQueue::kMessages)
                continue;
            SCOPED_TRACE(std::string(host ? "a host's, " : "a client's, ") + k.name);
            ZRBINSendQueue q;
            if (host)
                q.SetHost(&policy, &total);
            Thread::ScopedLock lock(q.Lock());
            for (const std::string* f : {&a, &b, &c})
                ASSERT_EQ(q.Add(k.output, (u32)f->size(), f->data()), ZRBINSendQueue::kQueued);
            for (u32 n : k.takes)
                q.Took(k.output, n);
            Buffer next;
            if (host)
            {
                q.Recount();
                q.CopyWholeMessages(next);
                EXPECT_EQ(total.load(), (u64)k.next.size());
            }
            else
            {
                q.DropFrameRests();
                next = q.Get(k.output);
                EXPECT_EQ(q.GetFrameLeft(k.output), 0u);
            }
            EXPECT_EQ(std::string((const char*)next.GetData(), next.GetSize()), k.next);
            EXPECT_EQ(q.GetQueued(), (u32)k.next.size());
            q.GiveUp();
        }
    EXPECT_EQ(total.load(), 0u);
}

// A client's connection made again: only its hello may go until the host
// answers; then the join, and every frame held behind the hello (queued
// before, the one the last socket cut included, or meanwhile), go in order
// as the identifier given. A hello cut or unanswered gives way to the next
// one: the host hears one hello per connection, and each frame once.
TEST(ZRBINSendQueue, WhatWaitsBehindAHelloGoesOnceAnsweredAsTheIdentifierGiven)
{
    const std::string a = Frame('M', 7, 1, std::string(100, 'a')), b = Frame('M', 7, 2, std::string(200, 'b')),
                      c = Frame('M', 7, 1, "c"), hello = Frame('S', 7, 4, "hello"), join = Frame('S', 8, 1, "join");
    const std::string a8 = Frame('M', 8, 1, std::string(100, 'a')), b8 = Frame('M', 8, 2, std::string(200, 'b')),
                      c8 = Frame('M', 8, 1, "c");
    const u32 na = (u32)a.size(), nh = (u32)hello.size();
    struct Case
    {
        const char* name;
        u32 takenBefore;              // what the socket that failed took
        std::vector<u32> helloTakes;  // then, connection by connection, what each took of its hello
        std::string held, released;   // behind the last hello; once answered
    };
    const Case cases[] = {
        {"the last socket cut a frame", 30, {}, a + b + c, join + a8 + b8 + c8},
        {"the last socket took a frame whole", na, {}, b + c, join + b8 + c8},
        {"a hello cut", na, {5}, b + c, join + b8 + c8},
        {"a hello sent and not answered", 0, {nh}, a + b + c, join + a8 + b8 + c8},
        {"a hello never sent", 0, {0, 0}, a + b + c, join + a8 + b8 + c8},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ZRBINSendQueue q;
        Thread::ScopedLock lock(q.Lock());
        for (const std::string* f : {&a, &b})
            ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, (u32)f->size(), f->data()), ZRBINSendQueue::kQueued);
        q.Took(ZRBINSendQueue::kMessages, k.takenBefore);
        Buffer first;
        first.AddData(nh, hello.data());
        for (u32 n : k.helloTakes)
        {
            q.DropFrameRests();
            q.HoldBehind(first);
            q.Took(ZRBINSendQueue::kMessages, n);
        }
        q.DropFrameRests();
        q.HoldBehind(first);
        ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, (u32)c.size(), c.data()), ZRBINSendQueue::kQueued);
        const Buffer& out = q.Get(ZRBINSendQueue::kMessages);
        EXPECT_EQ(std::string((const char*)out.GetData(), out.GetSize()), hello + k.held);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), nh);
        q.Took(ZRBINSendQueue::kMessages, nh);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), 0u);

        Buffer answered;
        answered.AddData((u32)join.size(), join.data());
        EXPECT_TRUE(q.Release(answered, 8));
        EXPECT_EQ(std::string((const char*)out.GetData(), out.GetSize()), k.released);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), (u32)k.released.size());
        EXPECT_EQ(q.GetQueued(), (u32)k.released.size());
    }
}
