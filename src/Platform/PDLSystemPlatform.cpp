/*
 * Forwards the engine's platform questions to the PDL_ calls, turning error codes into bools and
 * degrees into PDL orientations. It keeps no state of its own; buffers go straight through, so the
 * rules for text that does not fit are those of the C layer. Install must run before the engine
 * can reach these answers.
 */
#include "Platform/PDLSystemPlatform.h"

#include "Platform/PDL.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

bool PDLSystemPlatform::GetDeviceName(char* buffer, u32 size)
{
    return PDL_GetDeviceName(buffer, (int)size) == kPDLOk;
}

const char* PDLSystemPlatform::GetHardware()
{
    return PDL_GetHardware();
}

bool PDLSystemPlatform::GetUniqueID(char* buffer, u32 size)
{
    return PDL_GetUniqueID(buffer, (int)size) == kPDLOk;
}

bool PDLSystemPlatform::GetOSVersion(u32& major, u32& minor, u32& revision)
{
    // A local copy keeps the caller's three numbers unchanged when the query fails.
    PDL_OSVersion version;
    std::memset(&version, 0, sizeof(version));
    if (PDL_GetOSVersion(&version) != kPDLOk)
        return false;
    major = (u32)version.major;
    minor = (u32)version.minor;
    revision = (u32)version.revision;
    return true;
}

bool PDLSystemPlatform::GetLanguage(char* buffer, u32 size)
{
    return PDL_GetLanguage(buffer, (int)size) == kPDLOk;
}

void PDLSystemPlatform::SetOrientation(int degrees)
{
    switch (degrees)
    {
    case 0: PDL_SetOrientation(kPDLOrientationUp); break;
    case 90: PDL_SetOrientation(kPDLOrientation90); break;
    case 180: PDL_SetOrientation(kPDLOrientation180); break;
    case -90: PDL_SetOrientation(kPDLOrientationMinus90); break;
    // Other angles are ignored and the last orientation stays. 270 is not treated as -90.
    default: break;
    }
}

void PDLSystemPlatform::SetScreenTimeoutEnabled(bool enabled)
{
    PDL_ScreenTimeoutEnable(enabled ? 1 : 0);
}

void PDLSystemPlatform::Install()
{
    // Built on the first call and kept until the program exits, so the installed pointer stays
    // valid; installing again passes the same object.
    static PDLSystemPlatform sPlatform;
    SystemPlatform::Install(&sPlatform);
}

} // namespace EngineCore
} // namespace Halvane
