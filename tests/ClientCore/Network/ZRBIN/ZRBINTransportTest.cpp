// The transports by protocol number, the lookups by peer identifier and the
// relay of voice frames over voice connections.
#include "ZRBINPeers.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/ioctl.h>

using namespace ZRBINTest;

namespace {

int Pending(int s)
{
    int n = 0;
    return ioctl(s, FIONREAD, &n) == 0 ? n : -1;
}

std::string VoiceFrame(u32 user, const std::string& samples)
{
    return Frame('N', user, 0, U32((u32)samples.size()) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + samples);
}

// Whether bytes hold a voice frame.
bool HasVoice(const std::string& bytes)
{
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        if (f.iKind == MessageBuilder::kKindStream)
            return true;
    return false;
}

// A host on loopback with clients, each admitted, in a scene, and with a
// voice connection when asked.
struct VoiceHost
{
    Recorder recorder;
    ZRBINConnectionManager m;
    int port = 0;
    std::vector<std::unique_ptr<RawPeer>> users, voices;
    std::vector<u32> ids;

    void Start() { ASSERT_NO_FATAL_FAILURE(StartHost(m, recorder, port)); }
    void Add(u32 scene, bool voice)
    {
        users.emplace_back(new RawPeer(port));
        const u32 id = Admit(m, *users.back());
        ASSERT_NE(id, 0u);
        ids.push_back(id);
        ASSERT_TRUE(users.back()->Send(Frame('S', id, MessageBuilder::kCodeJoin, "") +
                                       Frame('S', id, MessageBuilder::kCodeScene, U32(scene))));
        ASSERT_TRUE(RunUntil(m, [&] { return recorder.users.count(id) && recorder.users[id] == scene; }));
        // Counted before the voice connection is made: the worker may accept
        // it at once.
        const u32 before = m.GetConnectionCount();
        voices.emplace_back(voice ? new RawPeer(port) : nullptr);
        if (!voice)
            return;
        ASSERT_TRUE(voices.back()->Send(VoiceFrame(id, "hi")));
        // The lookup reads the list as the main thread does: only once the
        // worker has added the voice connection (seen under the list's lock)
        // and adds no more.
        ASSERT_TRUE(RunUntil(m, [&] {
            if (m.GetConnectionCount() != before + 1 || m.GetPendingConnectionCount() != 0)
                return false;
            ZRBINRequest* r = m.GetStreamRequestForUser(id);
            return r && r->IsStream();
        }));
    }
};

} // namespace

// Only TCP does anything: the other transports' operations give 0, false,
// or -1 for a ping, and leave the socket a connection holds alone.
TEST(ZRBINTransport, OperationsGoToTheTransportOfTheProtocol)
{
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    for (u32 protocol : {2u, 3u, 4u, 1u})
    {
        SCOPED_TRACE(protocol);
        EXPECT_EQ(ZRBINConnectionManager::IsProtocolAvailable(protocol), protocol == 1);
        ZRBINConnectionManager m;
        FastTimers(m);
        m.SetProtocol(protocol);
        ZRBINRequest* r = m.GetBufferRequest();
        ASSERT_EQ(r->GetProtocol(), protocol);
        ASSERT_EQ(m.GetStreamRequest()->GetProtocol(), protocol);
        r->SetHost(String("127.0.0.1"), (u16)port);
        Buffer out, in;
        out.AddData(3, "xyz");
        if (protocol != 1)
        {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ASSERT_EQ(send(sv[1], "abc", 3, 0), 3);
            r->SetSocket(sv[0]);
            EXPECT_FALSE(r->Connected()); // no peer identifier
            EXPECT_FALSE(r->Connect());
            EXPECT_FALSE(r->Reconnect());
            EXPECT_FALSE(r->CreateHost((u32)QovTest::FreeLoopbackPort()));
            EXPECT_EQ(r->SendData(out), 0);
            EXPECT_EQ(r->ReceiveData(in), 0);
            EXPECT_EQ(r->GetNetworkError(), 0);
            EXPECT_EQ(r->Ping(), -1.0f);
            r->Stop();
            r->Disconnect();
            // The socket is untouched: open, its bytes unread, nothing sent.
            EXPECT_EQ(r->GetSocket(), sv[0]);
            EXPECT_EQ(Pending(sv[0]), 3);
            EXPECT_EQ(Pending(sv[1]), 0);
            EXPECT_EQ(in.GetSize(), 0u);
            r->SetPeerID(String("peer"));
            EXPECT_TRUE(r->Connected());
            EXPECT_STREQ(r->GetPeerID().CStr(), "peer");
            // Nothing connected to the host either, and no search began.
            RawPeer none;
            EXPECT_FALSE(AcceptPeer(listener, none, 100));
            m.SearchLANServerOnPort((u32)port);
            EXPECT_FALSE(m.IsRunning());
            r->SetSocket(-1);
            close(sv[0]);
            close(sv[1]);
            continue;
        }
        EXPECT_EQ(r->SendData(Buffer()), 0); // empty: 0, with no socket yet
        // TCP: a loopback connection, bytes each way, closed.
        ASSERT_TRUE(r->Connect());
        EXPECT_TRUE(r->Connected());
        RawPeer host;
        ASSERT_TRUE(AcceptPeer(listener, host));
        EXPECT_EQ(r->SendData(out), 3);
        EXPECT_EQ(host.Read(5000), "xyz");
        ASSERT_TRUE(host.Send("abc"));
        pollfd p = {r->GetSocket(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_EQ(r->ReceiveData(in), 3);
        EXPECT_EQ(std::string((const char*)in.GetData(), in.GetSize()), "abc");
        EXPECT_EQ(r->GetNetworkError(), 0);
        r->Disconnect();
        EXPECT_EQ(r->GetSocket(), -1);
        EXPECT_TRUE(host.ClosedWithin(5000));
    }
    close(listener);
}

// By peer identifier, as by user: a client has its own connections; a host
// finds the admitted connection, a voice connection first for a stream,
// and never its own loopback for the empty identifier.
TEST(ZRBINTransport, LookupsByPeerIdentifier)
{
    {
        ZRBINConnectionManager client;
        EXPECT_EQ(client.GetBufferRequestFromPeerID(String("any")), client.GetBufferRequest());
        EXPECT_EQ(client.GetStreamRequestFromPeerID(String("any")), client.GetStreamRequest());
    }
    VoiceHost h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ASSERT_NO_FATAL_FAILURE(h.Add(3, true));  // A, with a voice connection
    ASSERT_NO_FATAL_FAILURE(h.Add(3, false)); // B, without
    ZRBINRequest* a = h.m.GetBufferRequestForUser(h.ids[0]);
    ZRBINRequest* aVoice = h.m.GetStreamRequestForUser(h.ids[0]);
    ZRBINRequest* b = h.m.GetBufferRequestForUser(h.ids[1]);
    ASSERT_TRUE(a && aVoice && b && a != aVoice && aVoice->IsStream());
    a->SetPeerID(String("pa"));
    aVoice->SetPeerID(String("pa"));
    struct Case
    {
        const char* peer;
        ZRBINRequest* buffer;
        ZRBINRequest* stream;
    } cases[] = {
        {"pa", a, aVoice},
        {"", b, b}, // B's identifier is empty; the loopbacks' too, passed over
        {"nobody", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(h.m.GetBufferRequestFromPeerID(String(c.peer)), c.buffer);
        EXPECT_EQ(h.m.GetStreamRequestFromPeerID(String(c.peer)), c.stream);
    }
    b->SetPeerID(String("pb"));
    EXPECT_EQ(h.m.GetBufferRequestFromPeerID(String()), nullptr);
    EXPECT_EQ(h.m.GetStreamRequestFromPeerID(String()), nullptr);
}

// A voice frame broadcast goes unchanged to the voice connections of the
// users in the scene asked for (all scenes: every one), but the user
// skipped; never on a message connection.
TEST(ZRBINTransport, VoiceIsBroadcastOverVoiceConnections)
{
    VoiceHost h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ASSERT_NO_FATAL_FAILURE(h.Add(3, true));  // 0
    ASSERT_NO_FATAL_FAILURE(h.Add(3, true));  // 1
    ASSERT_NO_FATAL_FAILURE(h.Add(4, true));  // 2
    ASSERT_NO_FATAL_FAILURE(h.Add(3, false)); // 3: no voice connection
    for (auto& v : h.voices)
        if (v)
            v->Read(100);
    for (auto& u : h.users)
        u->Read(100);
    const std::string frame = VoiceFrame(1, std::string("\x00\x01\xFF samples", 11));
    struct Case
    {
        int skip; // index of the user skipped, -1 for none
        u32 scene;
        std::vector<bool> hear;
    } cases[] = {
        {-1, MessageBuilder::kAllScenes, {true, true, true, false}},
        {0, 3, {false, true, false, false}},
        {1, 4, {false, false, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        h.m.BroadcastStream((u32)frame.size(), (const u8*)frame.data(), c.skip < 0 ? 0xFFFFFFFEu : h.ids[c.skip],
                            c.scene);
        // Those that hear it first; by then the others would have too.
        for (int hear = 1; hear >= 0; --hear)
            for (size_t i = 0; i < h.users.size(); ++i)
            {
                SCOPED_TRACE(i);
                if (h.voices[i] && c.hear[i] == (hear == 1))
                {
                    EXPECT_EQ(h.voices[i]->Read(hear ? 5000 : 200), hear ? frame : std::string());
                }
                if (!hear)
                {
                    EXPECT_FALSE(HasVoice(h.users[i]->Read(0)));
                }
            }
    }
}

namespace {
// Index in bytes of the first frame of that kind, user and target (and
// payload, when given); -1 if none.
int FirstFrame(const std::string& bytes, char kind, u32 user, u32 target, const std::string* payload = nullptr)
{
    MessageBuilder::FrameInfo f;
    int i = 0;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End(), ++i)
        if (f.iKind == (u8)kind && f.iUser == user && f.iTarget == target &&
            (!payload || bytes.compare(f.iStart + MessageBuilder::kHeaderSize, f.iPayloadLength, *payload) == 0))
            return i;
    return -1;
}
} // namespace

// A user routed at once (caught up) that moves into a scene and sends scene
// records there in the same breath: the others in that scene get its move
// first (the records went straight out while the move waited for the host's
// frame, so their scripts heard records from a user not in their scene).
// Likewise a join and the records after it.
TEST(ZRBINTransport, AUsersJoinOrSceneMoveReachesTheOthersBeforeTheRecordsAfterIt)
{
    VoiceHost h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ASSERT_NO_FATAL_FAILURE(h.Add(5, false)); // A
    ASSERT_NO_FATAL_FAILURE(h.Add(3, false)); // C
    const u32 a = h.ids[0], c = h.ids[1];
    // Frames with nothing new: A's frames are routed at once from now on.
    for (int i = 0; i < 20; ++i)
    {
        h.m.RunOneFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    h.users[1]->Read(50);
    ASSERT_TRUE(h.users[0]->Send(Frame('S', a, MessageBuilder::kCodeScene, U32(3)) +
                                 Frame('B', a, 3, Record(3, "onAfterMove", 34))));
    // (The move into scene 3: C was told A's scene 5 when it joined.)
    const std::string scene3 = U32(3);
    std::string got;
    ASSERT_TRUE(RunUntil(h.m, [&] {
        got += h.users[1]->Read(5);
        return FirstFrame(got, 'S', a, MessageBuilder::kCodeScene, &scene3) >= 0 && FirstFrame(got, 'B', a, c) >= 0;
    }));
    EXPECT_LT(FirstFrame(got, 'S', a, MessageBuilder::kCodeScene, &scene3), FirstFrame(got, 'B', a, c));

    // And a scene reset.
    for (int i = 0; i < 20; ++i)
    {
        h.m.RunOneFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    got.clear();
    ASSERT_TRUE(h.users[0]->Send(Frame('S', a, MessageBuilder::kCodeSceneReset, "") +
                                 Frame('M', a, c, Record(c, "onAfterReset"))));
    ASSERT_TRUE(RunUntil(h.m, [&] {
        got += h.users[1]->Read(5);
        return FirstFrame(got, 'S', a, MessageBuilder::kCodeSceneReset) >= 0 && FirstFrame(got, 'M', a, c) >= 0;
    }));
    EXPECT_LT(FirstFrame(got, 'S', a, MessageBuilder::kCodeSceneReset), FirstFrame(got, 'M', a, c));

    // So does a join: a client sends its join and what it queued once its
    // hello is answered (a returning one, after a cut), and the others must
    // hear it join before its records.
    RawPeer d(h.port);
    const u32 idD = Admit(h.m, d);
    ASSERT_NE(idD, 0u);
    for (int i = 0; i < 20; ++i)
    {
        h.m.RunOneFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    got.clear();
    ASSERT_TRUE(d.Send(Frame('S', idD, MessageBuilder::kCodeJoin, "") +
                       Frame('M', idD, c, Record(c, "onAfterJoin"))));
    ASSERT_TRUE(RunUntil(h.m, [&] {
        got += h.users[1]->Read(5);
        return FirstFrame(got, 'S', idD, MessageBuilder::kCodeJoin) >= 0 && FirstFrame(got, 'M', idD, c) >= 0;
    }));
    EXPECT_LT(FirstFrame(got, 'S', idD, MessageBuilder::kCodeJoin), FirstFrame(got, 'M', idD, c));
}
