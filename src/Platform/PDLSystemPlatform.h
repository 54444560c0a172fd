// The core's SystemPlatform answered by the device services (PDL_*).
#pragma once

#include "EngineCore/LowLevel/Core/SystemPlatform.h"

namespace Halvane {
namespace EngineCore {

class PDLSystemPlatform : public SystemPlatform
{
public:
    bool GetDeviceName(char* buffer, u32 size) override;
    const char* GetHardware() override;
    bool GetUniqueID(char* buffer, u32 size) override;
    bool GetOSVersion(u32& major, u32& minor, u32& revision) override;
    bool GetLanguage(char* buffer, u32 size) override;
    void SetOrientation(int degrees) override;
    void SetScreenTimeoutEnabled(bool enabled) override;

    // Installs the one shared instance as the core's platform.
    static void Install();
};

} // namespace EngineCore
} // namespace Halvane
