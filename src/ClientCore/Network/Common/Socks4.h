// The SOCKS 4 CONNECT request that the HTTP and the multi-user transports
// send when they go through a proxy.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace ClientCore {

class Socks4
{
public:
    // Room BuildConnect needs (a host name of up to 290 characters).
    static constexpr u32 kMaxRequest = 300;
    // The proxy's reply is this many bytes; its second is kGranted when the
    // connection is made.
    static constexpr u32 kReplySize = 8;
    static constexpr u8 kGranted = 90;
    // Reply bytes that decide whether the connection is granted.
    static constexpr u32 kDecidingBytes = 3;

    // Writes the CONNECT request for host:port into out (kMaxRequest bytes):
    // version 4, command 1, the port high byte first, the IPv4 address and an
    // empty user name. A host that does not resolve here goes as
    // 255.255.255.255; one whose address is 0.0.0.0 as its name and a zero
    // in place of the address. Returns the request's length, 0 when the
    // name does not fit.
    static u32 BuildConnect(const char* host, u16 port, u8* out);

    // Reads the proxy's reply on socket s into reply (kReplySize bytes) and
    // returns how many bytes came. The deciding bytes are waited for up to
    // timeoutMs; the rest only while it comes at once, as a proxy may send
    // no more than those and then relay. A rest that comes later arrives
    // ahead of the relayed bytes: the caller takes it out (FindReplyRest).
    // With stop, the wait is in short slices and ends once stop is set.
    static u32 ReadReply(int s, u8* reply, int timeoutMs, const std::atomic<bool>* stop);

    // After a reply of received bytes (fewer than kReplySize), the first
    // bytes read on the connection are either the reply's rest or, from a
    // proxy that sends the deciding bytes only, the relayed stream, which
    // begins with start. Given those bytes (data, size), sets rest to how
    // many of them are the reply's: kReplySize - received, or 0 when they
    // begin with start. False while too few are in to tell.
    static bool FindReplyRest(const u8* data, u32 size, u32 received, const char* start, u32& rest);

    // True when the reply bytes received so far grant the connection.
    static bool IsGranted(const u8* reply, u32 received) { return received >= kDecidingBytes && reply[1] == kGranted; }
};

} // namespace ClientCore
} // namespace Halvane
