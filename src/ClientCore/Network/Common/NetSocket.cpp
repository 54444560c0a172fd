/*
 * Turns host names into IPv4 addresses and opens TCP connections to them. ResolveIPv4 yields the
 * address in the byte order Connect takes, so it passes between them unswapped. Only the connect
 * wait has a time limit; a name lookup blocks for as long as the resolver takes.
 */
#include "ClientCore/Network/Common/NetSocket.h"
#include "ClientCore/ClientCoreTypes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

bool NetSocket::ResolveIPv4(const char* host, u32& networkAddress)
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
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid; the first
    // address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    networkAddress = ((sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

int NetSocket::Connect(u32 networkAddress, u16 port, int timeoutMs, bool noDelay, const std::atomic<bool>* stop)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (noDelay)
    {
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = networkAddress;
    to.sin_port = htons(port);
    bool ok = connect(s, (sockaddr*)&to, sizeof(to)) == 0;
    if (!ok && errno == EINPROGRESS)
    {
        // Waited for in short slices when a thread may be asked to stop: a
        // thread waiting out the whole time-out held up the one stopping it
        // (a game's frame, for up to the time-out).
        const int slice = stop ? 25 : timeoutMs;
        pollfd p = {s, POLLOUT, 0};
        int ready = 0;
        // With stop and a time-out of 60 ms the polls last 25, 25 and 10 ms; without stop a single
        // poll covers the whole time-out.
        for (int left = timeoutMs; ready == 0 && left > 0 && !(stop && stop->load()); left -= slice)
            ready = poll(&p, 1, left < slice ? left : slice);
        if (ready == 1)
        {
            int error = 0;
            socklen_t length = sizeof(error);
            // A refused connection also makes the socket ready, so readiness alone proves nothing:
            // SO_ERROR holds the real outcome.
            ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    if (!ok)
    {
        close(s);
        return -1;
    }
    // The socket stays non-blocking and now belongs to the caller, who must close it.
    return s;
}

} // namespace ClientCore
} // namespace Halvane
