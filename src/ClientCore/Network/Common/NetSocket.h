// IPv4 name resolving and the bounded TCP connect that the HTTP and the
// multi-user transports share.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

class NetSocket
{
public:
    // IPv4 address, in network byte order, of a dotted address or a name the
    // resolver knows; false for a null or empty host or an unknown name.
    static bool ResolveIPv4(const char* host, EngineCore::u32& networkAddress);

    // A non-blocking, close-on-exec TCP socket connected to the address
    // (network byte order) and port within timeoutMs; -1 when that fails.
    // noDelay turns the coalescing of small writes off.
    static int Connect(EngineCore::u32 networkAddress, EngineCore::u16 port, int timeoutMs, bool noDelay);
};

} // namespace ClientCore
} // namespace Halvane
