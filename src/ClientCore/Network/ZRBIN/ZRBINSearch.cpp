// LAN search for hosts and ICMP echo delays.
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include "ClientCore/Network/Common/NetSocket.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;

namespace {
const u8 kEchoIdentifier[2] = {0x80, 0x06};
const u32 kLastSearchIndex = 246;

bool IsLoopback(u32 address)
{
    return (ntohl(address) >> 24) == 127;
}

// Non-blocking connect that succeeds within timeoutMs.
bool QuickConnect(u32 address, u16 port, int timeoutMs)
{
    const int s = NetSocket::Connect(address, port, timeoutMs, false);
    if (s < 0)
        return false;
    close(s);
    return true;
}

// Sends a ping frame for user 0; a host answers.
bool Probe(u32 address, u16 port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    timeval tv = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    bool found = false;
    if (connect(s, (sockaddr*)&a, sizeof(a)) == 0)
    {
        Buffer frame;
        MessageBuilder::WriteFrameHeader(frame, MessageBuilder::kKindSystem, 0, 0, MessageBuilder::kCodePing);
        u8 reply[MessageBuilder::kHeaderSize];
        found = send(s, frame.GetData(), frame.GetSize(), MSG_NOSIGNAL) == (ssize_t)frame.GetSize() &&
                recv(s, reply, sizeof(reply), 0) > 0;
    }
    close(s);
    return found;
}
} // namespace

u16 ZRBINConnectionManager::Checksum(const void* bytes, u32 length)
{
    const u8* p = (const u8*)bytes;
    u32 sum = 0;
    u32 i = 0;
    for (; i + 1 < length; i += 2)
    {
        u16 word;
        memcpy(&word, p + i, 2);
        sum += word;
    }
    if (i < length)
        sum += p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (u16)~sum;
}

u32 ZRBINConnectionManager::GetLocalAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0xFFFFFFFFu;
    // The first IPv4 address that is not a loopback one, else the first
    // loopback one: this system lists its loopback interface first, and
    // taking it would leave the LAN search nothing to scan.
    u32 found = 0xFFFFFFFFu;
    for (ifaddrs* i = list; i; i = i->ifa_next)
    {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const u32 address = ((sockaddr_in*)i->ifa_addr)->sin_addr.s_addr;
        if (!IsLoopback(address))
        {
            found = address;
            break;
        }
        if (found == 0xFFFFFFFFu)
            found = address;
    }
    freeifaddrs(list);
    return found;
}

bool ZRBINConnectionManager::IsPrivateAddress(u32 address)
{
    const u32 a = ntohl(address);
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 8) == ((192u << 16) | (168u << 8)) ||
           (a >> 8) == ((192u << 16) | (168u << 8) | 1);
}

u32 ZRBINConnectionManager::GetSearchCandidate(u32 local, u32& index)
{
    if (local == 0xFFFFFFFFu || !IsPrivateAddress(local))
        return 0;
    if (index == 127)
        index = 128;
    return (local & htonl(0xFFFFFF00u)) | htonl(index);
}

bool ZRBINConnectionManager::ProbeSearchCandidate(u32 local, u32 candidate, u16 port)
{
    return Ping(local, candidate, 100) >= 0.0f && QuickConnect(candidate, port, 1000) && Probe(candidate, port);
}

void ZRBINConnectionManager::SearchLANServerOnPort(u32 port)
{
    // Only TCP searches; the other transports' searches do nothing.
    if (m_iProtocol.load() != ZRBINRequest::kTCP)
        return;
    // Any port runs its steps (0xFFFF among them: a search the network
    // status no longer waits for ends at its next step). The worker stops
    // while the search changes under it.
    const bool wasRunning = IsRunning() && !m_bStop.load();
    StopWorker();
    // On port 0 the worker is stopped as the search begins, and a worker
    // loop that ends ends the server and session (a hosted one goes on).
    if (port == 0 && wasRunning && !m_bHosting.load())
        m_oStatus.EndServer();
    m_iSearchIndex = 1;
    m_iSearchPort = (i32)(port & 0xFFFF);
    m_iLastSearchPort = (i32)(port & 0xFFFF);
    StartWorker();
}

void ZRBINConnectionManager::TakeFoundServers(Array<String>& out)
{
    Thread::ScopedLock lock(m_oFoundLock);
    for (u32 i = 0; i < m_aFound.GetCount(); ++i)
        out.Add(m_aFound[i]);
    m_aFound.RemoveAll(true);
}

void ZRBINConnectionManager::SearchStep()
{
    if (m_oStatus.iNetworkStatus.load() != 1)
    {
        m_iSearchPort = -1;
        m_iSearchIndex = 1;
        return;
    }
    const i32 port = m_iSearchPort.load();
    if (port == -1 || m_iSearchIndex > kLastSearchIndex)
    {
        m_iSearchPort = -1;
        m_oStatus.iNetworkStatus = 3;
        return;
    }
    u32 local = 0xFFFFFFFFu;
    if (!m_oSettings.sLocalAddress.IsEmpty())
    {
        in_addr a;
        if (inet_pton(AF_INET, m_oSettings.sLocalAddress.CStr(), &a) == 1)
            local = a.s_addr;
    }
    else
        local = GetLocalAddress();
    const u32 candidate = GetSearchCandidate(local, m_iSearchIndex);
    if (candidate)
    {
        if (ProbeSearchCandidate(local, candidate, (u16)port))
        {
            char text[INET_ADDRSTRLEN];
            in_addr a;
            a.s_addr = candidate;
            inet_ntop(AF_INET, &a, text, sizeof(text));
            Thread::ScopedLock lock(m_oFoundLock);
            m_aFound.Add(String(text));
        }
    }
    ++m_iSearchIndex;
}

f32 ZRBINConnectionManager::Ping(u32 localAddress, u32 address, u32 timeoutMs)
{
    if (localAddress == 0xFFFFFFFFu)
        localAddress = GetLocalAddress();
    if (localAddress == address)
        return 0.0f;
    // A raw socket that sends the IP header written here; a process that may
    // not open one gets no delay.
    const int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0)
        return -1.0f;
    const int one = 1;
    timeval tv = {1, 0};
    if (setsockopt(s, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)) != 0 ||
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0)
    {
        close(s);
        return -1.0f;
    }
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    Timer clock;
    clock.Reset();
    {
        Thread::ScopedLock lock(m_oPingLock);
        m_oPingTimer.Reset();
    }
    u8 packet[32];
    memset(packet, 0, sizeof(packet));
    packet[0] = 0x45; // IPv4, five words of header
    packet[3] = 32;   // total length
    packet[5] = 1;    // identification
    packet[8] = 100;  // time to live
    packet[9] = 1;    // ICMP
    memcpy(packet + 12, &localAddress, 4);
    memcpy(packet + 16, &address, 4);
    const u16 ipSum = Checksum(packet, 20);
    memcpy(packet + 10, &ipSum, 2);
    u8* icmp = packet + 20;
    icmp[0] = 8; // echo request
    icmp[4] = kEchoIdentifier[0];
    icmp[5] = kEchoIdentifier[1];
    const f32 sent = 0.0f;
    memcpy(icmp + 8, &sent, 4);
    const u16 icmpSum = Checksum(icmp, 12);
    memcpy(icmp + 2, &icmpSum, 2);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    f32 result = -1.0f;
    bool failed = false;
    while (sendto(s, packet, sizeof(packet), 0, (sockaddr*)&to, sizeof(to)) < 0)
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            failed = true;
            break;
        }
        usleep(1000);
    }
    u8 reply[1500];
    while (!failed)
    {
        clock.Update();
        if (clock.GetElapsed() > (f32)timeoutMs / 1000.0f)
            break;
        sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(s, reply, sizeof(reply), 0, (sockaddr*)&from, &fromLength);
        if (n < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            usleep(1000);
            continue;
        }
        // The socket gets every ICMP datagram that reaches this machine (on
        // loopback the request itself first): one that is not the answer to
        // this request is passed over, or any other ICMP traffic would
        // report a host that answers as silent.
        const u32 at = n > 0 ? (u32)(reply[0] & 0x0F) * 4 : 0;
        if (n < 1 || (u64)at + 12 > (u64)n || from.sin_addr.s_addr != address)
            continue;
        const u8* r = reply + at;
        if (r[0] != 0 || r[4] != kEchoIdentifier[0] || r[5] != kEchoIdentifier[1] || r[6] != 0 || r[7] != 0)
            continue;
        clock.Update();
        f32 carried;
        memcpy(&carried, r + 8, 4);
        result = clock.GetElapsed() - carried;
        break;
    }
    shutdown(s, SHUT_RDWR);
    close(s);
    {
        Thread::ScopedLock lock(m_oPingLock);
        m_oPingTimer.Reset();
    }
    return result;
}

} // namespace ClientCore
} // namespace Halvane
