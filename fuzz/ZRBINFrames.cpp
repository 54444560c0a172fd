// libFuzzer target of everything the multi-user transport reads from peers:
// the frame splitter of a connection (as a host hears a client, admitted or
// not), the host's and the client's handling of system, message and voice
// frames, each payload parser, and the saved-environment and network
// configuration readers.
// fuzz-libs: QovClientNetwork QovClientNetworkCommon QovRuntime QovDynamics QovAnimation QovWeb QovVideo QovMovie QovInput QovSound QovGraphics QovResource QovXML QovEdition QovLUA QovPlatform QovCore
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/NetworkConfiguration.h"
#include "ClientCore/Messaging/PlayerEnvironment.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/LowLevel/Core/Log.h"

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
        in.Empty(false);
    }
};

void Silence(int, const char*) {}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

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
        host.CreateHost((u32)FreePort());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peers peers;
    if (size < 1 || size > (1 << 20))
        return 0;
    const u8 mode = data[0];
    const u8* d = data + 1;
    const u32 n = (u32)size - 1;

    // Frames from a client as the host's worker splits them.
    {
        ZRBINRequest from(&peers.host, -1);
        from.SetAdmitted((mode & 1) != 0);
        from.SetUser(mode & 2 ? 2 : 0);
        CommandBuffer ai, system;
        Buffer stream;
        bool broken = false;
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
        EnvironmentList list;
        PlayerEnvironment::DecodeFile(d, n, list);
        PlayerEnvironment::ReadBinaryPayload(d, n, list);
        std::vector<char> text(d, d + n);
        text.push_back(0);
        NetworkConfiguration config;
        XMLObject doc;
        String error;
        config.Parse(text.data(), doc, error);
        PlayerEnvironment::ReadXMLPayload(text.data(), list);
    }
    return 0;
}
