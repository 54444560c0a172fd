// libFuzzer target of everything the multi-user transport reads from peers:
// the frame splitter of a connection (as a host hears a client, admitted or
// not), the host's and the client's handling of system, message and voice
// frames, each payload parser, and the saved-environment and network
// configuration readers.
// With QOV_FUZZ_MAKE_SEEDS=<folder> set, writes seed inputs into that folder
// (frames of each kind by the transport's own writers, a saved environment,
// a configuration document) and exits.
// fuzz-libs: QovClientNetwork
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/NetworkConfiguration.h"
#include "ClientCore/Messaging/PlayerEnvironment.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::ClientCore;
using namespace Halvane::EngineCore;

namespace {

// Both managers in Peers report to this one listener. Its game ID 42 and session "Default" are the
// values SeedSource also gives, so the seed frames and the peers that read them speak of the same
// game and session.
struct Quiet : ZRBINListener
{
    u32 GetGameID() const override { return 42; }
    bool GetCurrentSessionName(String& name) const override
    {
        name = "Default";
        return true;
    }
    void OnAIMessages(CommandBuffer& in) override
    {
        // What reaches the game must be well-formed user messages.
        if (!MessageBuilder::CheckAIRecords(in.GetData(), in.GetSize()))
            __builtin_trap();
        // The queue comes by reference and is emptied here, so records already checked do not stay
        // in it.
        in.Empty(false);
    }
};

void Silence(int, const char*) {}

// Binds a loopback socket so that the system picks a port, reads the number back, then closes the
// socket so that the host can listen there itself.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    // Zeroing leaves sin_port at 0, which is what asks bind for a port of the system's choice.
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

// Built once and kept for every input, so whatever the managers retain carries over. The listener
// is declared first: it exists before the two managers that get its address and is destroyed after
// them.
struct Peers
{
    Quiet listener;
    ZRBINConnectionManager host, client;
    Peers()
    {
        Log::SetMessageCallback(Silence);
        Log::SetWarningCallback(Silence);
        Log::SetErrorCallback(Silence);
        host.SetListener(&listener);
        client.SetListener(&listener);
        host.Settings().sListenAddress = "127.0.0.1";
        // Only the host is opened, on loopback. The client makes no connection; its input is put
        // straight into its buffers.
        host.CreateHost((u32)FreePort());
    }
};

// What a peer's system frames are made of, for the seeds.
struct SeedSource : SystemFrameSource
{
    // Chooses which side the written frames come from: MakeSeeds keeps one source with false
    // (client) and one with true (host).
    bool bHosting = false;
    bool IsHosting() const override { return bHosting; }
    u32 GetLocalUserID() const override { return 2; }
    u32 GetGameID() const override { return 42; }
    bool GetCurrentSessionName(String& name) const override
    {
        name = "Default";
        return true;
    }
    u32 GetRemoteUserCount() const override { return 2; }
    u32 GetUserScene(u32) const override { return 9; }
    bool GetSoundDiffusionList(Array<u32>& users) const override
    {
        // Users 1 and 3 are the two that GetRemoteUserCount announces; the local user, 2, is left
        // out.
        users.Add(1);
        users.Add(3);
        return true;
    }
};

// An AI message record as the game queues it: its length, type, target,
// the "AI" tag, two argument bytes and the handler's name.
void AddRecord(Buffer& out, u8 type, u32 target, const char* handler)
{
    // The body is built apart because its size goes in front of it. With four-byte integers,
    // "onHello" gives 1 + 4 + 4 + 3 + 1 + 1 + 4 + 8 = 26 bytes.
    Buffer body;
    MessageBuilder::Buffer_Write_uint8(body, type);
    MessageBuilder::Buffer_Write_uint32(body, target);
    // The 3 counts the two letters and the terminating zero, which the next call copies too.
    MessageBuilder::Buffer_Write_uint32(body, 3);
    body.AddData(3, "AI");
    MessageBuilder::Buffer_Write_uint8(body, 1);
    MessageBuilder::Buffer_Write_uint8(body, 9);
    const u32 length = (u32)strlen(handler) + 1;
    MessageBuilder::Buffer_Write_uint32(body, length);
    body.AddData(length, handler);
    // Low byte first: 26 becomes 26, 0 and 300 becomes 44, 1. Two bytes hold at most 65535, so a
    // body must stay below 64 KiB.
    const u8 size[2] = {(u8)body.GetSize(), (u8)(body.GetSize() >> 8)};
    out.AddData(2, size);
    out.AddData(body.GetSize(), body.GetData());
}

// Puts the mode byte before the frames, as LLVMFuzzerTestOneInput takes it off again. A file that
// cannot be written ends the process with status 1, which tells a waiting parent that the seeds
// failed.
void Seed(const char* folder, const char* name, u8 mode, const Buffer& bytes)
{
    Buffer input;
    MessageBuilder::Buffer_Write_uint8(input, mode);
    input.AddData(bytes.GetSize(), bytes.GetData());
    if (!input.DumpToFile((std::string(folder) + "/" + name).c_str()))
        std::exit(1);
}

// Each seed is gathered in b, which must be emptied in between because the writers append: "join"
// relies on that to hold two frames in a row. It does not return.
void MakeSeeds(const char* folder)
{
    SeedSource client, host;
    host.bHosting = true;
    Buffer b;
    MessageBuilder::BuildServerMessage_BIN(&client, 0, MessageBuilder::kCodeHello, &b);
    Seed(folder, "hello", 3, b);
    b.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&host, 7, MessageBuilder::kCodeHello, &b);
    Seed(folder, "answer", 0, b);
    b.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodeJoin, &b);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodeScene, &b);
    Seed(folder, "join", 3, b);
    b.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodeVoiceList, &b);
    Buffer samples, stream;
    samples.AddData(4, "abcd");
    MessageBuilder::BuildAudioStream_BIN(&samples, 2, 0, MessageBuilder::MakeAudioFormat(8000, 1), stream);
    b.AddData(stream.GetSize(), stream.GetData());
    Seed(folder, "voice", 3, b);
    b.Empty(false);
    // The first pass writes a message for target 1, the second a scene message for 9, the scene
    // SeedSource reports. The record comes before the header, which needs its size.
    for (int kind = 0; kind < 2; ++kind)
    {
        Buffer record;
        AddRecord(record, kind ? 34 : 17, kind ? 9 : 1, kind ? "onScene" : "onHello");
        MessageBuilder::WriteFrameHeader(b, kind ? MessageBuilder::kKindSceneMessage : MessageBuilder::kKindMessage,
                                         record.GetSize(), 2, kind ? 9 : 1);
        b.AddData(record.GetSize(), record.GetData());
    }
    Seed(folder, "message", 3, b);
    b.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodePing, &b);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodePong, &b);
    // This switch is static and outlives the call, so it is set back right after the one frame
    // meant to carry it.
    MessageBuilder::SetEditorMagic(true);
    MessageBuilder::BuildServerMessage_BIN(&client, 2, MessageBuilder::kCodeLeave, &b);
    MessageBuilder::SetEditorMagic(false);
    Seed(folder, "ping", 1, b);
    b.Empty(false);
    EnvironmentList list;
    PlayerEnvironment::Set(list, String("a"), EnvironmentValue::Number(1.5f));
    PlayerEnvironment::Set(list, String("b"), EnvironmentValue::Text("text"));
    Buffer payload;
    if (!PlayerEnvironment::WriteBinaryPayload(list, payload) || !PlayerEnvironment::EncodeFile(payload, b))
        std::exit(1);
    Seed(folder, "environment", 0, b);
    b.Empty(false);
    static const char kConfig[] =
        "<R><N><SS n=\"a\" u=\"127.0.0.1:5354\" s=\"S\"/><ES u=\"http://127.0.0.1/\" s=\"c\" m=\"POST\"/></N>"
        "<U><L idu=\"3\"/><A idu=\"4\"/></U><VE i=\"3\" n=\"e\"><V t=\"4\" n=\"t\"><V t=\"2\" >x</V></V></VE></R>";
    // The terminating zero is left out, since the target adds its own before parsing text.
    b.AddData(sizeof(kConfig) - 1, kConfig);
    Seed(folder, "config", 0, b);
    std::exit(0);
}

} // namespace

// Runs before the first input. With the variable set, MakeSeeds exits the process, so the return
// is reached only when no seeds were asked for.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("QOV_FUZZ_MAKE_SEEDS"))
        MakeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peers peers;
    // An empty input has no mode byte, and size - 1 would wrap around. The 1 MiB cap keeps the
    // length within u32.
    if (size < 1 || size > (1 << 20))
        return 0;
    const u8 mode = data[0];
    const u8* d = data + 1;
    const u32 n = (u32)size - 1;

    // Frames from a client as the host's worker splits them.
    {
        ZRBINRequest from(&peers.host, -1);
        from.SetAdmitted((mode & 1) != 0);
        // The two low bits are independent: mode 3 is an admitted user 2, mode 1 is admitted
        // without a user, and mode 2 is user 2 not yet admitted.
        from.SetUser(mode & 2 ? 2 : 0);
        CommandBuffer ai, system;
        Buffer stream;
        bool broken = false;
        // Using fewer than n bytes is fine, as a last frame may be incomplete; claiming more than
        // n is a failure.
        const u32 used = from.SplitWorkingBuffer(d, n, ai, &system, &stream, true, broken);
        if (used > n)
            __builtin_trap();
        // What was let through is handled as the host's own input.
        ZRBINRequest* loop = peers.host.GetBufferRequest();
        loop->GetSystemInput().AddData(system.GetSize(), system.GetData());
        loop->GetStreamInput().AddData(stream.GetSize(), stream.GetData());
        peers.host.RunOneFrame();
    }
    // The same bytes as a client hears them from its host.
    {
        ZRBINRequest* buffer = peers.client.GetBufferRequest();
        // Unlike the host's input, these bytes skip the splitter, so the client's handlers meet
        // them raw in both queues.
        buffer->GetSystemInput().AddData(n, d);
        buffer->GetStreamInput().AddData(n, d);
        peers.client.RunOneFrame();
    }
    // Payload parsers over the raw bytes.
    {
        u32 v;
        String name;
        Array<MessageBuilder::SessionEntry> sessions;
        Array<u32> users;
        bool hasUser;
        const u8* samples;
        u32 count, frequency, channels;
        u8 type;
        MessageBuilder::ParseHelloAnswer(d, n, sessions, hasUser, v);
        MessageBuilder::ParseJoin(d, n, v, name);
        MessageBuilder::ParseVoiceList(d, n, users);
        // The samples point into the input itself, so their end must not pass its end: with n = 10
        // and samples at d + 6, a count of 4 passes and 5 traps.
        if (MessageBuilder::ParseStream(d, n, samples, count, frequency, channels) && samples + count > d + n)
            __builtin_trap();
        MessageBuilder::CheckAIRecord(d, n, type);
        MessageBuilder::CheckAIRecords(d, n);
        CommandBuffer queue;
        queue.AddData(n, d);
        u8 argc;
        MessageBuilder::GetEventName(queue, name, argc);
    }
    // Saved environments and configuration documents.
    {
        // The list is not cleared between the three readers, so the later ones may meet entries
        // left by the earlier.
        EnvironmentList list;
        PlayerEnvironment::DecodeFile(d, n, list);
        PlayerEnvironment::ReadBinaryPayload(d, n, list);
        std::vector<char> text(d, d + n);
        // The text readers get no length and need this zero to stop; a zero inside the input ends
        // the text sooner.
        text.push_back(0);
        NetworkConfiguration config;
        XMLObject doc;
        String error;
        config.Parse(text.data(), doc, error);
        PlayerEnvironment::ReadXMLPayload(text.data(), list);
    }
    return 0;
}
