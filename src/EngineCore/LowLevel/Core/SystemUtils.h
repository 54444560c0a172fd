// Device and platform queries (name, model, identifier, OS version,
// language, local time, home folder) and the few requests passed on to the
// platform (screen rotation, wake lock). Answers are fetched on first use
// and kept. Main thread only: the kept texts have no lock.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class String;

class SystemUtils
{
public:
    // Year counted from 1900, month 0..11, day of week 0 = Sunday, day of
    // month, hour, minute, second, milliseconds (always 0).
    struct LocalTime
    {
        u16 wYear;
        u16 wMonth;
        u16 wDayOfWeek;
        u16 wDay;
        u16 wHour;
        u16 wMinute;
        u16 wSecond;
        u16 wMilliseconds;
    };

    // Language codes of GetLanguage (the system script package's constants).
    enum
    {
        kLanguageUnknown = 0,
        kLanguageEnglish = 10,
        kLanguageFrench = 12,
        kLanguagePortuguese = 23
    };

    // Empty when the platform has no answer (asked again next time).
    static const char* GetDeviceName();
    static const char* GetDeviceModel();
    // MD5 hex of "@Fen#" followed by the platform's unique identifier.
    static const char* GetDeviceUniqueIdentifier();
    static const char* GetVersionString();
    static bool GetVersion(u32& major, u32& minor, u32& revision);
    // 0 until the platform's language is recognised.
    static u8 GetLanguage();
    static bool GetLocalTime(LocalTime& time);
    static bool GetCurrentUserHomeDirectory(String& path);
    static bool GetCurrentUserDocumentsDirectory(String& path) { return false; }
    static bool GetCurrentUserPicturesDirectory(String& path) { return false; }
    // 0, 90, 180 and -90 degrees; any other value does nothing.
    static void SetUserInterfaceRotation(int degrees);
    // While on, the screen does not time out.
    static void SetWakeLock(bool on);
    static void SetClipboardText(const String& text) {}
    static bool GetClipboardText(String& text) { return false; }
    static u32 GetDeviceProcessorCount() { return 1; }
    static u32 GetDeviceVideoMemorySize() { return 0; }
    static const char* GetDeviceVideoDriverVersionString() { return ""; }

    // The identifier text for a platform identifier (32 hex digits + zero).
    static void ComputeDeviceIdentifier(const char* platformId, char out[33]);
    // The language code of a platform language text (0 when unlisted).
    static u8 LanguageFromText(const char* text);
    // Forgets every kept answer, so the next queries ask the platform again.
    static void ResetCachedAnswers();
};

} // namespace EngineCore
} // namespace Halvane
