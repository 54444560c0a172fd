// The SOCKS 4 CONNECT request both transports send, and the reply check.
// Only dotted addresses and the empty name are used: nothing asks a resolver.
#include "ClientCore/Network/Common/Socks4.h"

#include <gtest/gtest.h>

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
        // Not resolved here: address 0.0.0.1 and the name after the user name.
        {"", 0xABCD, {4, 1, 0xAB, 0xCD, 0, 0, 0, 1, 0, 0}},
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
    ASSERT_TRUE(Socks4::ResolveIPv4("127.0.0.2", address));
    const u8* bytes = reinterpret_cast<const u8*>(&address); // network order
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_FALSE(Socks4::ResolveIPv4("", address));
    EXPECT_FALSE(Socks4::ResolveIPv4(nullptr, address));

    const u8 granted[Socks4::kReplySize] = {0, 90, 0, 0, 0, 0, 0, 0};
    const u8 refused[Socks4::kReplySize] = {0, 91, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Socks4::IsGranted(granted, 8));
    EXPECT_TRUE(Socks4::IsGranted(granted, 3));
    EXPECT_FALSE(Socks4::IsGranted(granted, 2));
    EXPECT_FALSE(Socks4::IsGranted(refused, 8));
}
