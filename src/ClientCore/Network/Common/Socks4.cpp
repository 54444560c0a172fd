#include "ClientCore/Network/Common/Socks4.h"

#include "ClientCore/Network/Common/NetSocket.h"

#include <arpa/inet.h>
#include <cstring>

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

} // namespace ClientCore
} // namespace Halvane
