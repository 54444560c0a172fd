/*
 * Answers device and system queries from file-level buffers that are filled on first use. A query
 * whose buffer is still empty asks the installed SystemPlatform, or the environment for the home
 * folder, and keeps what it gets. An empty first byte, or language 0, means nothing is kept yet,
 * so a failed query is tried again. Installing another platform does not clear kept answers;
 * ResetCachedAnswers does.
 */
#include "EngineCore/LowLevel/Core/SystemUtils.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/SystemPlatform.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace Halvane {
namespace EngineCore {

namespace {

// Includes the closing zero, so a kept text has at most 254 characters.
const u32 kTextSize = 255;

char sDeviceName[kTextSize];
char sDeviceModel[kTextSize];
char sDeviceIdentifier[kTextSize];
char sHomeDirectory[4096];
u8 iLanguage = 0;
SystemPlatform* pPlatform = nullptr;

struct LanguagePrefix
{
    const char* prefix;
    u8 code;
};

// Prefixes must be two lower-case letters, since LanguageFromText lowers its input and compares
// exactly two bytes.
const LanguagePrefix kLanguages[] = {
    {"al", 1},  {"ar", 2},  {"bg", 4},  {"ca", 5},  {"zh", 6},  {"cs", 7},  {"da", 8},  {"nl", 9},
    {"en", 10}, {"fi", 11}, {"fr", 12}, {"de", 13}, {"el", 14}, {"he", 15}, {"hu", 16}, {"is", 17},
    {"it", 18}, {"ja", 19}, {"ko", 20}, {"no", 21}, {"pl", 22}, {"pt", 23}, {"ro", 25}, {"ru", 26},
    {"sh", 27}, {"sk", 28}, {"es", 29}, {"sv", 30}, {"th", 31}, {"tr", 32}, {"ur", 33},
};

// Cuts longer texts to fit and always ends them with a zero; dst must have room for kTextSize
// bytes.
void CopyText(char* dst, const char* src)
{
    const size_t n = strnlen(src, kTextSize - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

void SystemPlatform::Install(SystemPlatform* platform)
{
    pPlatform = platform;
}

SystemPlatform* SystemPlatform::GetInstalled()
{
    return pPlatform;
}

const char* SystemUtils::GetDeviceName()
{
    if (!sDeviceName[0])
    {
        char buffer[kTextSize];
        if (pPlatform && pPlatform->GetDeviceName(buffer, (u32)sizeof(buffer)))
            CopyText(sDeviceName, buffer);
    }
    return sDeviceName;
}

const char* SystemUtils::GetDeviceModel()
{
    if (!sDeviceModel[0])
    {
        const char* hardware = pPlatform ? pPlatform->GetHardware() : nullptr;
        if (hardware)
            CopyText(sDeviceModel, hardware);
    }
    return sDeviceModel;
}

// A null id counts as empty, so the hash then covers the prefix alone.
void SystemUtils::ComputeDeviceIdentifier(const char* platformId, char out[33])
{
    String text("@Fen#");
    text += platformId ? platformId : "";
    Md5::ComputeHex(text.GetTextLength(), text.GetBuffer(), out);
}

const char* SystemUtils::GetDeviceUniqueIdentifier()
{
    if (!sDeviceIdentifier[0])
    {
        char id[64] = {0};
        // Drops whatever a failed query may have left in the buffer, so the hash does not depend
        // on it.
        if (!pPlatform || !pPlatform->GetUniqueID(id, (u32)sizeof(id)))
            id[0] = 0;
        char hex[33];
        ComputeDeviceIdentifier(id, hex);
        CopyText(sDeviceIdentifier, hex);
    }
    return sDeviceIdentifier;
}

const char* SystemUtils::GetVersionString()
{
    return "Palm WebOS";
}

bool SystemUtils::GetVersion(u32& major, u32& minor, u32& revision)
{
    // Filled through locals so that the caller's values stay untouched when the platform has no
    // answer.
    u32 a = 0, b = 0, c = 0;
    if (!pPlatform || !pPlatform->GetOSVersion(a, b, c))
        return false;
    major = a;
    minor = b;
    revision = c;
    return true;
}

// Only the first two letters count, in either case: "EN_us" becomes "en" and gives 10. A
// one-letter text leaves a zero in second place and matches nothing.
u8 SystemUtils::LanguageFromText(const char* text)
{
    if (!text || !text[0])
        return 0;
    char lower[3] = {0, 0, 0};
    for (int i = 0; i < 2 && text[i]; ++i)
        lower[i] = (char)std::tolower((unsigned char)text[i]);
    for (const LanguagePrefix& l : kLanguages)
        if (lower[0] == l.prefix[0] && lower[1] == l.prefix[1])
            return l.code;
    return 0;
}

u8 SystemUtils::GetLanguage()
{
    if (iLanguage)
        return iLanguage;
    char buffer[64];
    std::memset(buffer, 0, sizeof(buffer));
    if (!pPlatform || !pPlatform->GetLanguage(buffer, (u32)sizeof(buffer)))
        return 0;
    // An unlisted language gives 0, which is also the mark for not kept, so the platform is asked
    // again next time.
    iLanguage = LanguageFromText(buffer);
    return iLanguage;
}

bool SystemUtils::GetLocalTime(LocalTime& out)
{
    // Same layout as a file time; only the year's origin differs.
    FileUtils::FileTime t;
    FileUtils::ToFileTime((i64)time(nullptr), t);
    // A file time's year of 2024 becomes 124.
    out.wYear = (u16)(t.wYear - 1900);
    out.wMonth = t.wMonth;
    out.wDayOfWeek = t.wDayOfWeek;
    out.wDay = t.wDay;
    out.wHour = t.wHour;
    out.wMinute = t.wMinute;
    out.wSecond = t.wSecond;
    out.wMilliseconds = 0;
    return true;
}

bool SystemUtils::GetCurrentUserHomeDirectory(String& path)
{
    if (!sHomeDirectory[0])
    {
        const char* home = std::getenv("HOME");
        // A path of 4096 characters or more is refused rather than cut, since a shortened path
        // would name another folder.
        if (home && std::strlen(home) < sizeof(sHomeDirectory))
            std::strcpy(sHomeDirectory, home);
    }
    // On failure path keeps its old value; the result tells the caller which case it is.
    if (sHomeDirectory[0])
        path = sHomeDirectory;
    return sHomeDirectory[0] != 0;
}

void SystemUtils::SetUserInterfaceRotation(int degrees)
{
    // Other angles, such as 270, are dropped here and do not reach the platform.
    if (pPlatform && (degrees == 0 || degrees == 90 || degrees == 180 || degrees == -90))
        pPlatform->SetOrientation(degrees);
}

void SystemUtils::SetWakeLock(bool on)
{
    // Inverted on purpose: holding the wake lock means switching the screen's time-out off.
    if (pPlatform)
        pPlatform->SetScreenTimeoutEnabled(!on);
}

// Clearing the first byte is enough to mark a text as not kept. Pointers returned earlier share
// these buffers, so they read as empty until the next query refills them.
void SystemUtils::ResetCachedAnswers()
{
    sDeviceName[0] = 0;
    sDeviceModel[0] = 0;
    sDeviceIdentifier[0] = 0;
    sHomeDirectory[0] = 0;
    iLanguage = 0;
}

} // namespace EngineCore
} // namespace Halvane
