#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Buffer;
using Halvane::EngineCore::CommandBuffer;

namespace {

struct FakeSource : SystemFrameSource
{
    bool hosting = false;
    Halvane::EngineCore::u32 local = 7, game = 0xABCD, remote = 2;
    const char* session = "Lobby";
    bool player = true;
    mutable int pings = 0;
    bool IsHosting() const override { return hosting; }
    Halvane::EngineCore::u32 GetLocalUserID() const override { return local; }
    Halvane::EngineCore::u32 GetGameID() const override { return game; }
    bool GetCurrentSessionName(String& name) const override
    {
        name = session;
        return session != nullptr;
    }
    Halvane::EngineCore::u32 GetRemoteUserCount() const override { return remote; }
    Halvane::EngineCore::u32 GetUserScene(Halvane::EngineCore::u32 user) const override { return user * 10; }
    bool GetSoundDiffusionList(Array<Halvane::EngineCore::u32>& users) const override
    {
        if (!player)
            return false;
        users.Add(3);
        users.Add(4);
        return true;
    }
    void OnPingRequestWritten() const override { ++pings; }
};

std::string Frame(const char* magic, char kind, const std::string& payload, uint32_t user = 1, uint32_t target = 2)
{
    std::string f(magic, 4);
    f += kind;
    uint8_t n[12];
    MessageBuilder::WriteU32(n, (uint32_t)payload.size());
    MessageBuilder::WriteU32(n + 4, user);
    MessageBuilder::WriteU32(n + 8, target);
    f.append((const char*)n, 12);
    return f + payload;
}

// Bytes that a client's connection consumes when it splits the whole text
// (ZRBINRequest::SplitWorkingBuffer, as the transport runs it on what it has
// received), and the kinds of the frames it delivered: system frames, then
// voice frames. broken: it refused the data.
uint32_t Split(const std::string& bytes, std::string* kinds = nullptr, bool* broken = nullptr)
{
    ZRBINConnectionManager manager;
    ZRBINRequest request(&manager, -1);
    CommandBuffer ai, system;
    Buffer stream;
    bool refused = false;
    const uint32_t used = request.SplitWorkingBuffer((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), ai, &system,
                                                     &stream, true, refused);
    if (broken)
        *broken = refused;
    if (kinds)
        for (const Buffer* b : {(const Buffer*)&system, (const Buffer*)&stream})
            for (uint32_t p = 0; p + MessageBuilder::kHeaderSize <= b->GetSize();
                 p += MessageBuilder::kHeaderSize + MessageBuilder::ReadU32(b->GetData() + p + 5))
                *kinds += (char)b->GetData()[p + 4];
    return used;
}

// The frames a client's connection delivers (ZRBINRequest::Receive) when
// bytes reach its socket in pieces ending at cuts, each piece read before
// the next is sent: "kind:target:payload" of each, system frames then voice.
std::string ReadInPieces(const std::string& bytes, std::vector<size_t> cuts)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return "no socket pair";
    ZRBINConnectionManager manager;
    ZRBINRequest request(&manager, ends[0]); // closes ends[0]
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t to : cuts)
    {
        if (to > from && send(ends[1], bytes.data() + from, to - from, MSG_NOSIGNAL) != (ssize_t)(to - from))
            return "not sent";
        from = to;
        int waiting = 0;
        while (ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting > 0)
            if (!request.Receive())
                return "refused";
    }
    close(ends[1]);
    request.GetInputSystemMessages();
    request.GetInputStream();
    std::string got;
    for (const Buffer* b : {(const Buffer*)&request.GetSystemInput(), (const Buffer*)&request.GetStreamInput()})
        for (uint32_t p = 0; p + MessageBuilder::kHeaderSize <= b->GetSize();
             p += MessageBuilder::kHeaderSize + MessageBuilder::ReadU32(b->GetData() + p + 5))
            got += std::string(1, (char)b->GetData()[p + 4]) + ":" +
                   std::to_string(MessageBuilder::ReadU32(b->GetData() + p + 13)) + ":" +
                   std::string((const char*)b->GetData() + p + MessageBuilder::kHeaderSize,
                               MessageBuilder::ReadU32(b->GetData() + p + 5)) +
                   " ";
    return got;
}

} // namespace

TEST(Frame, SplitterConsumesOnlyCompleteFrames)
{
    const std::string a = Frame("ZMN3", 'S', "abcd");
    const std::string b = Frame("ZMN3", 'N', "0123456789");
    std::string kinds;
    EXPECT_EQ(Split(a + b.substr(0, b.size() / 2), &kinds), a.size()); // one and a half frames
    EXPECT_EQ(kinds, "S");
    EXPECT_EQ(Split(a.substr(0, 16)), 0u);                              // a header cut short
    EXPECT_EQ(Split("garbage" + a), 7 + a.size());                      // garbage leaves with the frame
    EXPECT_EQ(Split("garbage only, no magic here"), 0u);
    kinds.clear();
    EXPECT_EQ(Split(a + b, &kinds), a.size() + b.size());
    EXPECT_EQ(kinds, "SN");
    // A frame split across two reads: nothing of it until its last byte.
    kinds.clear();
    EXPECT_EQ(Split(b.substr(0, 20), &kinds), 0u);
    EXPECT_EQ(Split(b, &kinds), b.size());
    EXPECT_EQ(kinds, "N");
}

TEST(Frame, CurrentMagicIsSearchedFirst)
{
    // "ZMN3" is current: the later ZMN3 frame is found first, and the ZMS3
    // frame before it goes with the skipped bytes.
    const std::string s = Frame("ZMS3", 'S', "xx");
    const std::string n = Frame("ZMN3", 'N', "yy");
    std::string kinds;
    EXPECT_EQ(Split(s + n, &kinds), s.size() + n.size());
    EXPECT_EQ(kinds, "N");
}

// A connection reads the same frames however its bytes are cut: into two
// reads at every byte, and into three at every pair of bytes (inside a
// magic, inside a length field, a frame's last byte in a read of its own).
TEST(Frame, ReadsCutAnywhereGiveTheFramesOfOneRead)
{
    const std::string a = Frame("ZMN3", 'S', "abcd", 1, 7);
    const std::string b = Frame("ZMN3", 'N', "0123456789", 1, 0);
    const std::string c = Frame("ZMN3", 'S', "", 1, 9);
    const struct
    {
        std::string bytes, frames;
    } rows[] = {
        {a + b + c, "S:7:abcd S:9: N:0:0123456789 "},
        // Garbage before the magic, made of its first letters, and the other
        // magic with no frame behind it (the current one is searched first).
        {"ZZMZMNZMN" + a + "ZMS3" + c, "S:7:abcd S:9: "},
        // A frame still short of its last byte, or of its length field.
        {a + b.substr(0, b.size() - 1), "S:7:abcd "},
        {a + c.substr(0, 7), "S:7:abcd "},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.frames);
        ASSERT_EQ(ReadInPieces(row.bytes, {}), row.frames);
        for (size_t i = 1; i < row.bytes.size(); ++i)
            ASSERT_EQ(ReadInPieces(row.bytes, {i}), row.frames) << "cut at " << i;
        for (size_t i = 1; i < row.bytes.size(); ++i)
            for (size_t j = i + 1; j < row.bytes.size(); ++j)
                ASSERT_EQ(ReadInPieces(row.bytes, {i, j}), row.frames) << "cut at " << i << " and " << j;
    }
}

// What a search has looked at it does not look at again: only the last 3
// bytes of what held no magic, and the start of a frame still unfinished,
// are where it goes on. (Bytes written over what was searched stand for a
// search that would go back over it.)
TEST(Frame, SearchGoesOnWhereItStopped)
{
    const std::string a = Frame("ZMN3", 'S', "abcd", 1, 7);
    const std::string b = Frame("ZMN3", 'N', "0123456789", 1, 0);
    std::string bytes(64, 'Z');
    MessageBuilder::FrameScan scan;
    MessageBuilder::FrameInfo f;
    const auto find = [&](uint32_t pos) {
        return MessageBuilder::FindFrame((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), pos, f, scan);
    };
    EXPECT_EQ(find(0), MessageBuilder::kFrameNone);
    EXPECT_EQ(scan.aFrom[0], 61u);
    EXPECT_EQ(scan.aFrom[1], 61u);
    // b's magic begins in the last 3 bytes searched; a, over the bytes
    // searched before, is not seen.
    bytes = a + std::string(64 - a.size() - 2, 'Z') + b.substr(0, 20);
    EXPECT_EQ(find(0), MessageBuilder::kFrameIncomplete);
    EXPECT_EQ(f.iStart, 62u);
    EXPECT_EQ(scan.aFrom[0], 62u);
    bytes.replace(0, 62, std::string(62, 'x'));
    bytes += b.substr(20);
    ASSERT_EQ(find(0), MessageBuilder::kFrameFound);
    EXPECT_EQ(f.iStart, 62u);
    EXPECT_EQ(f.iPayloadLength, 10u);
    EXPECT_EQ(find(f.End()), MessageBuilder::kFrameNone);
    // The bytes up to b's end taken away: the search starts again at 0.
    scan.Drop(f.End());
    EXPECT_EQ(scan.aFrom[0], 0u);
    EXPECT_EQ(scan.aFrom[1], 0u);
}

TEST(Frame, OversizeLengthIsReportedWithoutWrapping)
{
    for (uint32_t length : {MessageBuilder::kMaxFrameSize, 0xFFFFFFFFu, 0xFFFFFFF0u})
    {
        std::string f = Frame("ZMN3", 'M', "");
        MessageBuilder::WriteU32((uint8_t*)&f[5], length);
        bool broken = false;
        EXPECT_EQ(Split(f + std::string(64, 'x'), nullptr, &broken), 0u);
        EXPECT_TRUE(broken) << length;
    }
    // The largest allowed frame is complete once all its bytes are there.
    const std::string big = Frame("ZMN3", 'N', std::string(MessageBuilder::kMaxFrameSize - 17, 'z'));
    bool broken = false;
    EXPECT_EQ(Split(big, nullptr, &broken), big.size());
    EXPECT_FALSE(broken);
}

TEST(Frame, SystemFramesOfEachCode)
{
    FakeSource src;
    Buffer out;
    // A client's join carries the session name and is followed by a hello.
    ASSERT_TRUE(MessageBuilder::BuildServerMessage_BIN(&src, 7, MessageBuilder::kCodeJoin, &out));
    ASSERT_EQ(out.GetSize(), 17u + 4 + 4 + 6 + 17 + 4);
    EXPECT_EQ(0, memcmp(out.GetData(), "ZMN3S", 5));
    EXPECT_EQ(MessageBuilder::ReadU32(out.GetData() + 5), 14u);
    EXPECT_EQ(MessageBuilder::ReadU32(out.GetData() + 13), 1u);
    EXPECT_EQ(MessageBuilder::ReadU32(out.GetData() + 17), 0xABCDu);
    EXPECT_EQ(0, memcmp(out.GetData() + 25, "Lobby", 6));
    EXPECT_EQ(MessageBuilder::ReadU32(out.GetData() + 31 + 13), 4u);

    // No session name: nothing at all.
    out.Empty(false);
    src.session = "";
    EXPECT_TRUE(MessageBuilder::BuildServerMessage_BIN(&src, 7, MessageBuilder::kCodeJoin, &out));
    EXPECT_EQ(out.GetSize(), 0u);

    // A host's hello answer is 17 + 25 bytes and hands out the identifier.
    src.hosting = true;
    ASSERT_TRUE(MessageBuilder::BuildServerMessage_BIN(&src, 12, MessageBuilder::kCodeHello, &out));
    ASSERT_EQ(out.GetSize(), 42u);
    Array<MessageBuilder::SessionEntry> sessions;
    bool hasUser = false;
    Halvane::EngineCore::u32 user = 0;
    ASSERT_TRUE(MessageBuilder::ParseHelloAnswer(out.GetData() + 17, 25, sessions, hasUser, user));
    ASSERT_EQ(sessions.GetCount(), 1u);
    EXPECT_TRUE(sessions[0].sName == "Default");
    EXPECT_EQ(sessions[0].iUserCount, 2u);
    EXPECT_TRUE(hasUser);
    EXPECT_EQ(user, 12u);

    out.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&src, 7, MessageBuilder::kCodePing, &out);
    EXPECT_EQ(src.pings, 1);
    MessageBuilder::BuildServerMessage_BIN(&src, 9, MessageBuilder::kCodePing, &out);
    EXPECT_EQ(src.pings, 1);
    MessageBuilder::BuildServerMessage_BIN(&src, 7, MessageBuilder::kCodeClosed, &out);
    EXPECT_EQ(out.GetSize(), 34u);

    out.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&src, 7, MessageBuilder::kCodeVoiceList, &out);
    Array<Halvane::EngineCore::u32> list;
    ASSERT_TRUE(MessageBuilder::ParseVoiceList(out.GetData() + 17, out.GetSize() - 17, list));
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list[1], 4u);
    EXPECT_FALSE(MessageBuilder::BuildServerMessage_BIN(nullptr, 7, 1, &out));
}

TEST(Frame, PayloadCountsAreCheckedAgainstTheBytes)
{
    uint8_t p[32] = {};
    Array<MessageBuilder::SessionEntry> sessions;
    Array<Halvane::EngineCore::u32> users;
    bool hasUser;
    Halvane::EngineCore::u32 v;
    // Session count far beyond the payload.
    MessageBuilder::WriteU32(p, 0x40000000u);
    EXPECT_FALSE(MessageBuilder::ParseHelloAnswer(p, sizeof(p), sessions, hasUser, v));
    // A name length reaching past the end.
    MessageBuilder::WriteU32(p, 1);
    MessageBuilder::WriteU32(p + 4, 0xFFFFFFF0u);
    EXPECT_FALSE(MessageBuilder::ParseHelloAnswer(p, sizeof(p), sessions, hasUser, v));
    // 'U' without its four bytes: the sessions stand, no identifier is read.
    uint8_t q[] = {0, 0, 0, 0, 'U', 1, 2};
    EXPECT_TRUE(MessageBuilder::ParseHelloAnswer(q, sizeof(q), sessions, hasUser, v));
    EXPECT_FALSE(hasUser);
    // A voice list whose count would wrap 32-bit arithmetic keeps the six
    // identifiers the 24 bytes after its count hold.
    MessageBuilder::WriteU32(p + 4, 0x40000001u);
    MessageBuilder::WriteU32(p + 28, 77);
    ASSERT_TRUE(MessageBuilder::ParseVoiceList(p, sizeof(p), users));
    ASSERT_EQ(users.GetCount(), 6u);
    EXPECT_EQ(users[5], 77u);
    MessageBuilder::WriteU32(p + 28, 0);
    // Stream sample count beyond the payload.
    const uint8_t* samples;
    Halvane::EngineCore::u32 n, f, c;
    MessageBuilder::WriteU32(p, 0xFFFFFFFCu);
    EXPECT_FALSE(MessageBuilder::ParseStream(p, sizeof(p), samples, n, f, c));
    MessageBuilder::WriteU32(p, 24);
    MessageBuilder::WriteU32(p + 4, MessageBuilder::MakeAudioFormat(22050, 2));
    ASSERT_TRUE(MessageBuilder::ParseStream(p, sizeof(p), samples, n, f, c));
    EXPECT_EQ(f, 22050u);
    EXPECT_EQ(c, 2u);
    String name;
    MessageBuilder::WriteU32(p + 4, 20);
    EXPECT_FALSE(MessageBuilder::ParseJoin(p, sizeof(p), v, name)); // no terminating zero
}

namespace {

// A type-17 record: user, model, handler name and extra arguments.
std::string Record(uint8_t type, uint32_t target, const std::string& args = "", uint8_t extraCount = 0)
{
    std::string body;
    body += (char)type;
    uint8_t w[4];
    MessageBuilder::WriteU32(w, target);
    body.append((const char*)w, 4);
    MessageBuilder::WriteU32(w, 6);
    body.append((const char*)w, 4);
    body.append("Model", 6);
    body += (char)(1 + extraCount);
    body += (char)9;
    MessageBuilder::WriteU32(w, 8);
    body.append((const char*)w, 4);
    body.append("onHello", 8);
    body += args;
    std::string r(2, '\0');
    r[0] = (char)(body.size() & 0xFF);
    r[1] = (char)(body.size() >> 8);
    return r + body;
}

} // namespace

TEST(Frame, AIRecordsFromPeers)
{
    struct Case
    {
        std::string record;
        bool ok;
    } cases[] = {
        {Record(17, 5), true},
        {Record(34, 99), true},
        {Record(1, 5), false},                                          // object message without its object word
        {Record(18, 5), true},                                          // state change
        {Record(20, 5, std::string("\x08\0\0\x80\x3f", 5), 1), true},   // a variable set
        {Record(99, 5), false},                                         // no such type
        {Record(17, 5, std::string("\x08\0\0\x80\x3f", 5), 1), true},   // a float argument
        {Record(17, 5, std::string("\x0a\1\2\3\4\5\6\7\x8", 9), 1), true}, // an object address (read as nil)
        {Record(17, 5, std::string("\x09\xff\xff\xff\x7f", 5), 1), false},  // string past the end
        {Record(17, 5, "", 3), false},                                  // fewer arguments than counted
        {Record(17, 5, "zz"), false},                                   // bytes after the arguments
    };
    for (const Case& c : cases)
    {
        uint8_t type;
        EXPECT_EQ(MessageBuilder::CheckAIRecord((const uint8_t*)c.record.data(), (uint32_t)c.record.size(), type),
                  c.ok);
    }
    // Length field disagreeing with the frame.
    std::string r = Record(17, 5);
    uint8_t type;
    EXPECT_FALSE(MessageBuilder::CheckAIRecord((const uint8_t*)r.data(), (uint32_t)r.size() - 1, type));
    EXPECT_TRUE(MessageBuilder::IsFramedAIRecord((const uint8_t*)r.data(), (uint32_t)r.size()));
    EXPECT_FALSE(MessageBuilder::IsFramedAIRecord((const uint8_t*)r.data(), (uint32_t)r.size() - 1));
    EXPECT_FALSE(MessageBuilder::IsFramedAIRecord((const uint8_t*)"\x04\0\x11\0\0\0", 6)); // no room for a target
    const std::string two = Record(17, 5) + Record(34, 1);
    EXPECT_TRUE(MessageBuilder::CheckAIRecords((const uint8_t*)two.data(), (uint32_t)two.size()));
    EXPECT_FALSE(MessageBuilder::CheckAIRecords((const uint8_t*)two.data(), (uint32_t)two.size() - 1));
}

TEST(Frame, AIMessageFramesFromTheQueue)
{
    CommandBuffer queue;
    const std::string a = Record(34, 99), b = Record(17, 5);
    queue.AddData((uint32_t)a.size(), a.data());
    queue.AddData((uint32_t)b.size(), b.data());
    Buffer out;
    // A scene record stays in the queue for local delivery too.
    EXPECT_FALSE(MessageBuilder::BuildAIMessage_BIN(&queue, 7, 99, &out));
    EXPECT_EQ(queue.GetReadOffset(), 0u);
    ASSERT_EQ(out.GetSize(), 17 + a.size());
    EXPECT_EQ(out.GetData()[4], 'B');
    queue.SetReadOffset((uint32_t)a.size());
    out.Empty(false);
    Halvane::EngineCore::u32 user = 7;
    EXPECT_TRUE(MessageBuilder::IsDistantAIMetaMessage(queue, user));
    EXPECT_EQ(user, 5u);
    String name;
    uint8_t count = 0;
    EXPECT_EQ(MessageBuilder::GetEventName(queue, name, count), (uint32_t)(a.size() + b.size()));
    EXPECT_TRUE(name == "ModelonHello");
    EXPECT_TRUE(MessageBuilder::BuildAIMessage_BIN(&queue, 7, 5, &out));
    EXPECT_EQ(queue.GetReadOffset(), (uint32_t)(a.size() + b.size()));
    EXPECT_EQ(out.GetData()[4], 'M');
    EXPECT_EQ(MessageBuilder::ReadU32(out.GetData() + 5), (uint32_t)b.size());
}

// A record whose object argument cannot be found for sure (damaged) is not
// framed: its address could be anywhere in it. Nothing is read past the
// record, and the queue moves past it. A text holding the object tag's byte
// is framed unchanged.
TEST(Frame, AIMessageFramesAreWalkedForObjectArguments)
{
    const std::string object = std::string("\x0a", 1) + std::string(8, '\x55');
    const struct
    {
        std::string record;
        bool framed;
    } rows[] = {
        {Record(17, 5, object.substr(0, 5), 1), false},       // object value cut short
        {Record(17, 5, object, 2), false},                    // one argument missing
        {Record(17, 5, object + std::string("\x0b\x01", 2), 2), false}, // unknown tag after it
        {Record(17, 5, std::string("\x09\x03\0\0\0\x0a\x0a\0", 8), 1), true}, // "\n\n"
    };
    for (const auto& row : rows)
    {
        // Then a record that must stay where it is.
        const std::string next = Record(17, 6);
        CommandBuffer queue;
        queue.AddData((uint32_t)row.record.size(), row.record.data());
        queue.AddData((uint32_t)next.size(), next.data());
        Buffer out;
        EXPECT_TRUE(MessageBuilder::BuildAIMessage_BIN(&queue, 7, 5, &out));
        EXPECT_EQ(queue.GetReadOffset(), (uint32_t)row.record.size());
        if (row.framed)
        {
            ASSERT_EQ(out.GetSize(), 17 + row.record.size());
            EXPECT_EQ(std::string((const char*)out.GetData() + 17, row.record.size()), row.record);
        }
        else
            EXPECT_EQ(out.GetSize(), 0u) << row.record.size();
    }
}

TEST(Frame, AudioFrameMayBeBuiltInPlace)
{
    Buffer samples;
    samples.AddData(6, "abcdef");
    ASSERT_TRUE(MessageBuilder::BuildAudioStream_BIN(&samples, 3, 0, MessageBuilder::MakeAudioFormat(8000, 1), samples));
    ASSERT_EQ(samples.GetSize(), 17u + 8 + 6);
    EXPECT_EQ(samples.GetData()[4], 'N');
    EXPECT_EQ(MessageBuilder::ReadU32(samples.GetData() + 5), 14u);
    EXPECT_EQ(MessageBuilder::ReadU32(samples.GetData() + 21), 8000u | (1u << 16));
    EXPECT_EQ(0, memcmp(samples.GetData() + 25, "abcdef", 6));
}
