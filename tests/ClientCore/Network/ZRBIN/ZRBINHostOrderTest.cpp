// The order in which a host's users hear what the host's own game did: its
// join, then what its game sent after joining.
#include "ZRBINPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace ZRBINTest;

namespace {

// Position of the first system frame of code for user in bytes (npos: none).
size_t FindSystemFrame(const std::string& bytes, u32 user, u32 code)
{
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        if (f.iKind == MessageBuilder::kKindSystem && f.iUser == user && f.iTarget == code)
            return f.iStart;
    return std::string::npos;
}

// The scenes of the system frames of code 16 for user in bytes, in order.
std::vector<u32> ScenesOf(const std::string& bytes, u32 user)
{
    std::vector<u32> scenes;
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        if (f.iKind == MessageBuilder::kKindSystem && f.iUser == user && f.iTarget == MessageBuilder::kCodeScene &&
            f.iPayloadLength == 4)
            scenes.push_back(MessageBuilder::ReadU32((const u8*)bytes.data() + f.iStart + MessageBuilder::kHeaderSize));
    return scenes;
}

// A host's game whose user's scene the test moves.
struct MovingRecorder : Recorder
{
    u32 scene = 0;
    u32 GetLocalScene() const override { return scene; }
};

// A host (its game's user 1) with one client, p, admitted as id; what the
// host sent p so far is read.
struct HostWithPeer
{
    MovingRecorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    RawPeer p;
    u32 id = 0;

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
        RawPeer fresh(port);
        std::swap(p.s, fresh.s);
        id = Admit(m, p);
        ASSERT_NE(id, 0u);
        std::string got;
        RunUntil(m, [&] { return (got += p.Read(5)), false; }, 200);
    }
};

} // namespace

// The host's game joins its session and, in the same frame, sends a message
// to a client and a record to the client's scene: the client hears the
// host join first, then what it sent.
TEST(ZRBINHostOrder, WhatTheHostsGameSendsAfterItsJoinFollowsTheJoin)
{
    struct Case
    {
        const char* what;
        bool scene; // a record to the client's scene, else to the client
    };
    for (const Case& k : {Case{"a message to the client", false}, Case{"a record to the client's scene", true}})
    {
        SCOPED_TRACE(k.what);
        HostWithPeer h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        ZRBINConnectionManager& m = h.m;
        RawPeer& p = h.p;
        const u32 id = h.id;
        // The client is in scene 5.
        ASSERT_TRUE(p.Send(Frame('S', id, MessageBuilder::kCodeScene, U32(5))));
        ASSERT_TRUE(RunUntil(m, [&] { return h.hostRecorder.users.count(id) && h.hostRecorder.users[id] == 5; }));
        std::string got;
        RunUntil(m, [&] { return (got += p.Read(5)), false; }, 200);

        // One frame of the host's game: the join, then what it sends.
        ASSERT_TRUE(m.SendSystemMessage(MessageBuilder::kCodeJoin));
        const std::string sent = k.scene ? Frame('B', 1, 5, Record(5, "afterJoin", 34))
                                         : Frame('M', 1, id, Record(id, "afterJoin"));
        if (k.scene)
            ASSERT_TRUE(m.SendSceneMessage((u32)sent.size(), (const u8*)sent.data(), 5));
        else
            ASSERT_TRUE(m.SendAIMessagesToUser(id, (u32)sent.size(), sent.data()));

        got.clear();
        ASSERT_TRUE(RunUntil(m, [&] {
            got += p.Read(5);
            return FindSystemFrame(got, 1, MessageBuilder::kCodeJoin) != std::string::npos &&
                   got.find("afterJoin") != std::string::npos;
        }));
        EXPECT_LT(FindSystemFrame(got, 1, MessageBuilder::kCodeJoin), got.find("afterJoin"));
    }
}

// The host's game joins and moves twice within one frame: its users hear
// each move with its own scene, as they do without the join.
TEST(ZRBINHostOrder, EachMoveTheHostMakesRightAfterItsJoinIsToldWithItsOwnScene)
{
    for (bool join : {false, true})
    {
        SCOPED_TRACE(join ? "after a join" : "without a join");
        HostWithPeer h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        ZRBINConnectionManager& m = h.m;
        RawPeer& p = h.p;
        MovingRecorder& hostRecorder = h.hostRecorder;
        if (join)
        {
            ASSERT_TRUE(m.SendSystemMessage(MessageBuilder::kCodeJoin));
        }
        hostRecorder.scene = 5;
        ASSERT_TRUE(m.SendSystemMessage(MessageBuilder::kCodeScene));
        hostRecorder.scene = 6;
        ASSERT_TRUE(m.SendSystemMessage(MessageBuilder::kCodeScene));

        std::string got;
        RunUntil(m, [&] { return ScenesOf(got += p.Read(5), 1).size() >= 2u; });
        RunUntil(m, [&] { return (got += p.Read(5)), false; }, 200);
        // Each move is told, the first with its own scene, the last scene
        // told being where the host's user is.
        const std::vector<u32> told = ScenesOf(got, 1);
        EXPECT_NE(std::find(told.begin(), told.end(), 5u), told.end()) << ::testing::PrintToString(told);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), 6u);
    }
}
