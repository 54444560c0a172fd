// What the core asks of the machine it runs on: device name, model and
// identifier, OS version and language, screen orientation and time-out.
// The platform layer installs its answer at start-up (the kernel does it
// in Init); the core never includes the platform itself. Until one is
// installed every query has no answer and every request does nothing.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class SystemPlatform
{
public:
    virtual ~SystemPlatform() {}

    // Text answers are written zero-terminated into buffer (size bytes);
    // false when the platform has none or it does not fit.
    virtual bool GetDeviceName(char* buffer, u32 size) = 0;
    // The hardware's model name, or null.
    virtual const char* GetHardware() = 0;
    virtual bool GetUniqueID(char* buffer, u32 size) = 0;
    virtual bool GetOSVersion(u32& major, u32& minor, u32& revision) = 0;
    virtual bool GetLanguage(char* buffer, u32 size) = 0;
    // Degrees 0, 90, 180 or -90.
    virtual void SetOrientation(int degrees) = 0;
    // While disabled, the screen does not time out.
    virtual void SetScreenTimeoutEnabled(bool enabled) = 0;

    // Main thread, at start-up; null removes it. The object stays owned by
    // the caller and must outlive its installation.
    static void Install(SystemPlatform* platform);
    static SystemPlatform* GetInstalled();
};

} // namespace EngineCore
} // namespace Halvane
