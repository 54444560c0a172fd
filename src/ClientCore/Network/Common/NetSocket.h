// IPv4 name resolving and the bounded TCP connect that the HTTP and the
// multi-user transports share.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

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
    // noDelay turns the coalescing of small writes off. With stop, the wait
    // gives up (-1) soon after *stop is set.
    static int Connect(EngineCore::u32 networkAddress, EngineCore::u16 port, int timeoutMs, bool noDelay,
                       const std::atomic<bool>* stop = nullptr);

    // A connection's answer from the host's wake-up service, which is asked
    // on the host's thread before each connection (the host may call the
    // client from its callback): not asked, asked by the worker, or the
    // answer, which the next connect takes.
    enum WakeUp : EngineCore::u8
    {
        kWakeUpNone,
        kWakeUpAsked,
        kWakeUpYes,
        kWakeUpNo
    };
    // Worker: whether a connect may go ahead now, and woken, the answer it
    // takes; false: asked, the host's thread answers in its next frame.
    // Each change is made from the state it was seen in: a plain store of
    // "asked" after a look could write over the answer the host's thread
    // gave in between, which would then be asked for a second time.
    static bool TakeWakeUp(std::atomic<EngineCore::u8>& state, bool& woken)
    {
        EngineCore::u8 answer = state.load();
        for (;;)
        {
            if (answer == kWakeUpAsked)
                return false;
            const EngineCore::u8 next = answer == kWakeUpNone ? (EngineCore::u8)kWakeUpAsked : (EngineCore::u8)kWakeUpNone;
            if (state.compare_exchange_weak(answer, next))
                break;
        }
        if (answer == kWakeUpNone)
            return false;
        woken = answer == kWakeUpYes;
        return true;
    }
};

} // namespace ClientCore
} // namespace Halvane
