#include "ClientCore/Network/Common/Socks4.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Halvane {
namespace ClientCore {

bool Socks4::ResolveIPv4(const char* host, u32& networkAddress)
{
    if (!host || !*host)
        return false;
    in_addr address;
    if (inet_pton(AF_INET, host, &address) == 1)
    {
        networkAddress = address.s_addr;
        return true;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    networkAddress = ((sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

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
    const bool resolved = ResolveIPv4(host, networkAddress);
    const u32 address = resolved ? ntohl(networkAddress) : 1u;
    out[n++] = (u8)(address >> 24);
    out[n++] = (u8)(address >> 16);
    out[n++] = (u8)(address >> 8);
    out[n++] = (u8)address;
    out[n++] = 0;
    if (!resolved)
    {
        const size_t length = strlen(host) + 1;
        if (length > kMaxRequest - n)
            return 0;
        memcpy(out + n, host, length);
        n += (u32)length;
    }
    return n;
}

} // namespace ClientCore
} // namespace Halvane
