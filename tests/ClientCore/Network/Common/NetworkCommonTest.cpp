// The SOCKS 4 CONNECT request both transports send, the reply check and
// the IPv4 resolving.
// Only dotted addresses and the empty name are used: nothing asks a resolver,
// and the one connection goes to 127.0.0.1.
#include "ClientCore/Network/Common/NetSocket.h"
#include "ClientCore/Network/Common/Socks4.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::u16;
using Halvane::EngineCore::u32;
using Halvane::EngineCore::u8;

TEST(Socks4Test, ConnectRequestBytes)
{
    struct Case
    {
        const char* host;
        u16 port;
        std::vector<u8> expected;
    };
    const Case cases[] = {
        {"127.0.0.1", 8080, {4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0}},
        {"10.20.30.40", 1, {4, 1, 0, 1, 10, 20, 30, 40, 0}},
        // Not resolved: 255.255.255.255.
        {"", 0xABCD, {4, 1, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        // 0.0.0.0: the name and a zero in place of the address.
        {"0.0.0.0", 80, {4, 1, 0, 80, '0', '.', '0', '.', '0', '.', '0', 0, 0}},
    };
    for (const Case& c : cases)
    {
        u8 out[Socks4::kMaxRequest];
        const u32 n = Socks4::BuildConnect(c.host, c.port, out);
        EXPECT_EQ(std::vector<u8>(out, out + n), c.expected) << c.host;
    }
}

TEST(Socks4Test, ResolveAndReply)
{
    u32 address = 0;
    ASSERT_TRUE(NetSocket::ResolveIPv4("127.0.0.2", address));
    const u8* bytes = reinterpret_cast<const u8*>(&address); // network order
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_FALSE(NetSocket::ResolveIPv4("", address));
    EXPECT_FALSE(NetSocket::ResolveIPv4(nullptr, address));

    const u8 granted[Socks4::kReplySize] = {0, 90, 0, 0, 0, 0, 0, 0};
    const u8 refused[Socks4::kReplySize] = {0, 91, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Socks4::IsGranted(granted, 8));
    EXPECT_TRUE(Socks4::IsGranted(granted, 3));
    EXPECT_FALSE(Socks4::IsGranted(granted, 2));
    EXPECT_FALSE(Socks4::IsGranted(refused, 8));
}

// What a reply of its first bytes leaves to come: the rest of its eight
// ahead of the relayed stream, or the stream at once; undecided while the
// bytes in could still be either.
TEST(Socks4Test, RestOfAReplyDecidedEarly)
{
    struct Case
    {
        u32 received;
        std::string data;
        bool known;
        u32 rest;
    };
    const std::string zeros(5, '\0');
    const Case cases[] = {
        {3, "", false, 0},
        {3, "HTT", false, 0},                   // the answer's start, or not yet
        {3, zeros.substr(0, 4), false, 0},      // the rest not all in
        {3, zeros + "HTTP/1.0 200", true, 5},
        {3, "HTTP/1.0 200", true, 0},           // no rest: the answer at once
        {3, "H" + zeros.substr(0, 4), true, 5}, // a rest that begins as the answer
        {6, std::string(2, '\0'), true, 2},
        {6, "HTTP/", true, 0},
        {8, "", true, 0},                       // the reply came whole
    };
    for (const Case& c : cases)
    {
        u32 rest = 99;
        const bool known = Socks4::FindReplyRest(reinterpret_cast<const u8*>(c.data.data()), (u32)c.data.size(),
                                                 c.received, "HTTP/", rest);
        EXPECT_EQ(known, c.known) << c.received << " " << c.data.size();
        if (known && c.known)
        {
            EXPECT_EQ(rest, c.rest) << c.received << " " << c.data.size();
        }
    }
}

TEST(NetSocketTest, ConnectReachesALoopbackListenerAndFailsOnceItIsGone)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr*)&a, &length), 0);
    const u16 port = ntohs(a.sin_port);

    const int s = NetSocket::Connect(htonl(INADDR_LOOPBACK), port, 1000, true);
    ASSERT_GE(s, 0);
    int flag = 0;
    socklen_t flagLength = sizeof(flag);
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &flag, &flagLength), 0);
    EXPECT_NE(flag, 0);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    close(s);
    close(listener);
    EXPECT_EQ(NetSocket::Connect(htonl(INADDR_LOOPBACK), port, 1000, false), -1);
}

// Each connection asks the host's wake-up service once. The host's thread
// answers a connection it finds asking (as the transports' frames do) while
// the worker keeps looking for the answer: an answer given between the
// worker's look and its next one must be taken, not written over and asked
// for again.
TEST(NetSocketTest, EachConnectionIsAnsweredOnceWhileTheWorkerLooks)
{
    const int connections = 20000;
    std::atomic<u8> state{NetSocket::kWakeUpNone};
    std::atomic<bool> done{false};
    int answers = 0, taken = 0, woken = 0;
    std::thread host([&] {
        while (!done.load())
        {
            if (state.load() == NetSocket::kWakeUpAsked)
            {
                ++answers;
                state = NetSocket::kWakeUpYes;
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < connections; ++i)
    {
        bool answer = false;
        while (!NetSocket::TakeWakeUp(state, answer))
            std::this_thread::yield();
        ++taken;
        woken += answer;
    }
    done = true;
    host.join();
    EXPECT_EQ(taken, connections);
    EXPECT_EQ(woken, connections);
    EXPECT_EQ(answers, connections);
    EXPECT_EQ(state.load(), NetSocket::kWakeUpNone);
}
