#include "ClientCore/Network/Common/Socks4.h"

#include "ClientCore/Network/Common/NetSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace Halvane {
namespace ClientCore {

u32 Socks4::BuildConnect(const char* host, u16 port, u8* out)
{
    if (!host)
        host = "";
    u32 n = 0;
    out[n++] = 4;
    out[n++] = 1;
    out[n++] = (u8)(port >> 8);
    out[n++] = (u8)port;
    u32 networkAddress = 0;
    // A name that does not resolve here goes as 255.255.255.255; one that
    // resolves to 0.0.0.0 goes by its name, ended by a zero, in place of the
    // address.
    const u32 address = NetSocket::ResolveIPv4(host, networkAddress) ? ntohl(networkAddress) : 0xFFFFFFFFu;
    if (address == 0)
    {
        const size_t length = strlen(host) + 1;
        if (length + 1 > kMaxRequest - n)
            return 0;
        memcpy(out + n, host, length);
        n += (u32)length;
    }
    else
    {
        out[n++] = (u8)(address >> 24);
        out[n++] = (u8)(address >> 16);
        out[n++] = (u8)(address >> 8);
        out[n++] = (u8)address;
    }
    out[n++] = 0;
    return n;
}

u32 Socks4::ReadReply(int s, u8* reply, int timeoutMs, const std::atomic<bool>* stop)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int slice = stop ? 25 : timeoutMs; // ms between looks at stop
    const int restSlice = 10;                // ms for the rest once the deciding bytes are in
    u32 got = 0;
    while (got < kReplySize && !(stop && stop->load()))
    {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        const int left = (int)std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p = {s, POLLIN, 0};
        const int ready = poll(&p, 1, std::min(left, got >= kDecidingBytes ? restSlice : slice));
        if (ready == 0 && got >= kDecidingBytes)
            break;
        if (ready == 0)
            continue;
        const ssize_t r = ready == 1 ? recv(s, reply + got, kReplySize - got, 0) : -1;
        if (r < 0 && ready == 1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r <= 0)
            break;
        got += (u32)r;
    }
    return got;
}

bool Socks4::FindReplyRest(const u8* data, u32 size, u32 received, const char* start, u32& rest)
{
    const u32 owed = received < kReplySize ? kReplySize - received : 0;
    const u32 length = (u32)strlen(start);
    const u32 seen = std::min(size, length);
    if (owed == 0 || (seen == length && memcmp(data, start, length) == 0))
    {
        rest = 0;
        return true;
    }
    // Bytes that cannot begin the stream are the rest, once it is all in.
    if (memcmp(data, start, seen) == 0 || size < owed)
        return false;
    rest = owed;
    return true;
}

} // namespace ClientCore
} // namespace Halvane
