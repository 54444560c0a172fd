// Records the names of calls into subsystems that are not built yet, so
// that a test can observe the order in which the engine drives them. No
// callback is installed in the player; recording then costs one test.
#pragma once

namespace Halvane {
namespace EngineCore {

class CallTrace
{
public:
    typedef void (*Callback)(const char* call, void* user);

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
};

} // namespace EngineCore
} // namespace Halvane
