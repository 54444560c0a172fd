// Records the names of calls into subsystems that are not built yet, so
// that a test can observe the order in which the engine drives them.
// Compiled in only where QOV_CALL_TRACE is defined (test and Debug builds);
// elsewhere Record is an empty inline function and costs nothing in a frame.
#pragma once

namespace Halvane {
namespace EngineCore {

class CallTrace
{
public:
    typedef void (*Callback)(const char* call, void* user);

#if defined(QOV_CALL_TRACE)
    static constexpr bool kEnabled = true;

    static void SetCallback(Callback cb, void* user)
    {
        pCallback = cb;
        pUser = user;
    }
    static void Record(const char* call)
    {
        if (pCallback)
            pCallback(call, pUser);
    }

private:
    static Callback pCallback;
    static void* pUser;
#else
    static constexpr bool kEnabled = false;

    static void SetCallback(Callback, void*) {}
    static void Record(const char*) {}
#endif
};

} // namespace EngineCore
} // namespace Halvane
