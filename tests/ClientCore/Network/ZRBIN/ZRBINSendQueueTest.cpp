// A client's send queue when its socket dies within a frame.
#include "ZRBINPeers.h"

#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace ZRBINTest;

namespace {
std::string Held(const ZRBINSendQueue::Bytes& bytes)
{
    Buffer b;
    bytes.CopyTo(b, 0, bytes.GetSize());
    return std::string((const char*)b.GetData(), b.GetSize());
}

std::string Pattern(std::mt19937& rng, u32 n)
{
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)rng();
    return s;
}
} // namespace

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
                q.Get(k.output).CopyTo(next, 0, q.Get(k.output).GetSize());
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
        const ZRBINSendQueue::Bytes& out = q.Get(ZRBINSendQueue::kMessages);
        EXPECT_EQ(Held(out), hello + k.held);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), nh);
        q.Took(ZRBINSendQueue::kMessages, nh);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), 0u);

        Buffer answered;
        answered.AddData((u32)join.size(), join.data());
        EXPECT_TRUE(q.Release(answered, 8));
        EXPECT_EQ(Held(out), k.released);
        EXPECT_EQ(q.GetSendable(ZRBINSendQueue::kMessages), (u32)k.released.size());
        EXPECT_EQ(q.GetQueued(), (u32)k.released.size());
    }
}

// A queue filled towards a receiver's bound: the bytes queued stay where
// they are while more are added (nothing queued is copied again to make
// room); a take of the front gives back the storage it passed, and a
// drained queue keeps one chunk at most.
TEST(ZRBINSendQueue, QueuedBytesStayInPlaceAsItGrowsAndATakeFreesTheFront)
{
    const u32 chunk = ZRBINSendQueue::Bytes::kChunk;
    ZRBINHostPolicy policy;
    std::atomic<u64> total{0};
    ZRBINSendQueue q;
    q.SetHost(&policy, &total);
    Thread::ScopedLock lock(q.Lock());
    const std::string f = Frame('M', 7, 1, std::string(1000, 'm'));
    const u32 nf = (u32)f.size();
    // Past the first chunk (which grows to its full size first).
    while (q.Get(ZRBINSendQueue::kMessages).GetSize() < chunk)
        ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, nf, f.data()), ZRBINSendQueue::kQueued);
    u32 piece = 0;
    const u8* front = q.Get(ZRBINSendQueue::kMessages).Front(piece);
    ASSERT_EQ(piece, chunk);
    u32 queued = q.Get(ZRBINSendQueue::kMessages).GetSize();
    while (queued + nf <= policy.Limits().iMaxQueuedBytes)
    {
        ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, nf, f.data()), ZRBINSendQueue::kQueued);
        queued += nf;
    }
    q.Recount();
    const ZRBINSendQueue::Bytes& out = q.Get(ZRBINSendQueue::kMessages);
    EXPECT_EQ(out.Front(piece), front);
    EXPECT_EQ(piece, chunk);
    EXPECT_EQ(std::string((const char*)front, nf), f);
    EXPECT_EQ(total.load(), (u64)queued);
    EXPECT_LE(out.GetCapacity(), queued + chunk);

    // The socket takes the first chunk and a little of the next.
    const u32 before = out.GetCapacity();
    q.Took(ZRBINSendQueue::kMessages, chunk + 10);
    q.Recount();
    EXPECT_EQ(out.GetCapacity(), before - chunk);
    EXPECT_EQ(out.GetSize(), queued - chunk - 10);
    const u32 left = nf - (chunk + 10) % nf;
    EXPECT_EQ(q.GetFrameLeft(ZRBINSendQueue::kMessages), left);
    std::string rest(left, '\0');
    out.Read(0, left, &rest[0]);
    EXPECT_EQ(rest, f.substr(nf - left));

    q.Took(ZRBINSendQueue::kMessages, out.GetSize());
    q.Recount();
    EXPECT_EQ(out.GetSize(), 0u);
    EXPECT_LE(out.GetCapacity(), chunk);
    EXPECT_EQ(total.load(), 0u);
}

// The queue's storage against a plain model of its bytes through appends,
// takes from the front and inserts and removals near it, small and over
// several chunks: the same bytes in order, and storage that follows them.
TEST(ZRBINSendQueue, ItsBytesFollowAPlainModel)
{
    const u32 chunk = ZRBINSendQueue::Bytes::kChunk;
    std::mt19937 rng(104);
    ZRBINSendQueue::Bytes bytes;
    std::deque<char> model;
    for (int step = 0; step < 4000; ++step)
    {
        SCOPED_TRACE(step);
        const u32 size = (u32)model.size();
        const u32 op = rng() % 6;
        if (op <= 1 && size < (6u << 20))
        {
            const u32 n = rng() % 4 ? rng() % 3000 + 1 : rng() % (3 * chunk) + 1;
            const std::string add = Pattern(rng, n);
            ASSERT_TRUE(bytes.AddData(n, add.data()));
            model.insert(model.end(), add.begin(), add.end());
        }
        else if (op <= 2)
        {
            const u32 n = rng() % 2 ? rng() % (2 * chunk + 1) : rng() % (size + 1);
            bytes.RemoveLeft(n);
            model.erase(model.begin(), model.begin() + std::min(n, size));
        }
        else if (op == 3)
        {
            const u32 at = rng() % (std::min(size, 2 * chunk) + 1);
            const u32 n = rng() % 2 ? rng() % 100 + 1 : rng() % (2 * chunk) + 1;
            const std::string add = Pattern(rng, n);
            ASSERT_TRUE(bytes.InsertAt(at, n, add.data()));
            model.insert(model.begin() + at, add.begin(), add.end());
        }
        else if (op == 4)
        {
            const u32 start = rng() % (std::min(size, 2 * chunk) + 1);
            const u32 end = start + rng() % (std::min(size - start, chunk + 100) + 1);
            bytes.RemoveMid(start, end);
            model.erase(model.begin() + start, model.begin() + end);
        }
        else if (size)
        {
            const u32 at = rng() % size, n = std::min<u32>(size - at, rng() % 200 + 1);
            const std::string put = Pattern(rng, n);
            bytes.Write(at, n, put.data());
            std::copy(put.begin(), put.end(), model.begin() + at);
        }
        ASSERT_EQ(bytes.GetSize(), (u32)model.size());
        ASSERT_LE(bytes.GetCapacity(), std::max<u32>(bytes.GetSize() + 2 * chunk, chunk));
        u32 piece = 0;
        const u8* front = bytes.Front(piece);
        ASSERT_EQ(piece == 0, model.empty());
        ASSERT_LE(piece, model.size());
        ASSERT_TRUE(std::equal((const char*)front, (const char*)front + piece, model.begin()));
        if (step % 25 == 0 || model.size() < 5000)
        {
            ASSERT_EQ(Held(bytes), std::string(model.begin(), model.end()));
        }
    }
}

// A client's queue through a long run of frames added, taken in sends of
// any size and new sockets (the frame cut goes whole again), against a model
// of the frames waiting: the bytes queued, the rest of the frame in
// progress, what goes to a returning client's connection and the count stay
// the model's.
TEST(ZRBINSendQueue, AFrameRunFollowsAModelOfItsFrames)
{
    std::mt19937 rng(7);
    ZRBINSendQueue q;
    Thread::ScopedLock lock(q.Lock());
    std::deque<std::string> frames; // waiting, in order
    u32 taken = 0;                  // of the first, by the socket
    u32 size = 0;                   // bytes waiting
    auto frame = [&]() {
        const u32 n = rng() % 8 ? rng() % 2000 : rng() % 200000;
        return Frame('M', 7, rng() % 9, Pattern(rng, n));
    };
    for (int step = 0; step < 3000; ++step)
    {
        SCOPED_TRACE(step);
        const u32 op = rng() % 7;
        if (op <= 2 && size < (6u << 20))
        {
            const std::string f = frame();
            ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, (u32)f.size(), f.data()), ZRBINSendQueue::kQueued);
            frames.push_back(f);
            size += (u32)f.size();
        }
        else if (op <= 5)
        {
            u32 n = rng() % 2 ? rng() % 70000 : rng() % (size + 1);
            n = std::min(n, size);
            q.Took(ZRBINSendQueue::kMessages, n);
            size -= n;
            for (n += taken, taken = 0; n && n >= frames.front().size(); frames.pop_front())
                n -= (u32)frames.front().size();
            taken = n;
        }
        else
        {
            q.DropFrameRests();
            size += taken;
            taken = 0;
        }
        q.Recount();
        ASSERT_EQ(q.GetFrameLeft(ZRBINSendQueue::kMessages), taken ? frames.front().size() - taken : 0u);
        ASSERT_EQ(q.GetQueued(), size + taken);
        ASSERT_EQ(q.Get(ZRBINSendQueue::kMessages).GetSize(), size);
        if (step % 50 == 0)
        {
            std::string whole;
            for (const std::string& f : frames)
                whole += f;
            ASSERT_EQ(Held(q.Get(ZRBINSendQueue::kMessages)), whole.substr(taken));
            Buffer moved;
            q.CopyWholeMessages(moved);
            ASSERT_EQ(std::string((const char*)moved.GetData(), moved.GetSize()), whole);
        }
    }
}

// Takes that end one byte short of a chunk's end, at it or one past, from
// queues of one, two and three chunks (drained whole, too), then an append
// and an insert at the front: the bytes held stay the plain ones (a chunk
// that still holds a byte is kept; a drained queue's chunks are not written
// into once freed).
TEST(ZRBINSendQueue, TakesAtAChunksEdgeKeepEveryByteThatIsLeft)
{
    const u32 chunk = ZRBINSendQueue::Bytes::kChunk;
    std::mt19937 rng(13);
    for (const u32 chunks : {1u, 2u, 3u})
        for (const u32 take : {chunk - 1, chunk, chunk + 1, 2 * chunk - 1, 2 * chunk})
        {
            const u32 total = chunks * chunk;
            if (take > total)
                continue;
            SCOPED_TRACE(std::to_string(chunks) + " chunks, take " + std::to_string(take));
            ZRBINSendQueue::Bytes bytes;
            std::string model;
            while (model.size() < total)
            {
                const std::string add = Pattern(rng, std::min<u32>(1000, total - (u32)model.size()));
                ASSERT_TRUE(bytes.AddData((u32)add.size(), add.data()));
                model += add;
            }
            bytes.RemoveLeft(take);
            model.erase(0, take);
            ASSERT_EQ(Held(bytes), model);
            const std::string more = Pattern(rng, 3000);
            ASSERT_TRUE(bytes.AddData((u32)more.size(), more.data()));
            model += more;
            ASSERT_EQ(Held(bytes), model);
            const std::string first = Pattern(rng, 5);
            ASSERT_TRUE(bytes.InsertAt(0, (u32)first.size(), first.data()));
            model.insert(0, first);
            ASSERT_EQ(Held(bytes), model);
        }
}

// A session that ended with a frame partly sent: the queue emptied for the
// next connection starts with a whole frame, which the socket takes whole
// and a new socket does not send again.
TEST(ZRBINSendQueue, ClearForgetsAFramePartlySent)
{
    ZRBINSendQueue q;
    Thread::ScopedLock lock(q.Lock());
    const std::string old = Frame('M', 7, 1, std::string(100, 'o')), next = Frame('M', 7, 2, "next");
    ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, (u32)old.size(), old.data()), ZRBINSendQueue::kQueued);
    q.Took(ZRBINSendQueue::kMessages, 40);
    ASSERT_EQ(q.GetFrameLeft(ZRBINSendQueue::kMessages), (u32)old.size() - 40);
    q.Clear();
    ASSERT_EQ(q.Add(ZRBINSendQueue::kMessages, (u32)next.size(), next.data()), ZRBINSendQueue::kQueued);
    EXPECT_EQ(q.GetFrameLeft(ZRBINSendQueue::kMessages), 0u);
    EXPECT_EQ(Held(q.Get(ZRBINSendQueue::kMessages)), next);
    q.Took(ZRBINSendQueue::kMessages, (u32)next.size());
    q.DropFrameRests();
    EXPECT_EQ(q.Get(ZRBINSendQueue::kMessages).GetSize(), 0u);
    EXPECT_EQ(q.GetQueued(), 0u);
}
