// A client's send queue when its socket dies within a frame.
#include "ZRBINPeers.h"

#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"

#include <gtest/gtest.h>

using namespace ZRBINTest;

// The frame the socket took part of goes whole on the next socket, then
// what followed it (the host never had it whole: it is not doubled); frames
// the socket took whole do not go again.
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
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ZRBINSendQueue q;
        Thread::ScopedLock lock(q.Lock());
        for (const std::string* f : {&a, &b, &c})
            ASSERT_EQ(q.Add(k.output, (u32)f->size(), f->data()), ZRBINSendQueue::kQueued);
        for (u32 n : k.takes)
            q.Took(k.output, n);
        q.DropFrameRests();
        const Buffer& out = q.Get(k.output);
        EXPECT_EQ(std::string((const char*)out.GetData(), out.GetSize()), k.next);
        EXPECT_EQ(q.GetFrameLeft(k.output), 0u);
        EXPECT_EQ(q.GetQueued(), (u32)k.next.size());
    }
}
