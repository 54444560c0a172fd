// What the client shell asks of the platform: directories, processor and
// memory descriptions, proxy settings, the application key and the names of
// cached files; and the shell's dialog and error texts.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class Localization;
}
namespace ClientCore {

class SystemInfo
{
public:
    // The kernel's home directory ("" without a kernel).
    static String GetWorkDirectory();
    // The home directory when "QovClient.cfg" exists there (whatever it is,
    // readable or not), else $HOME + "/".
    static String GetEngineDirectory();

    static void SetAppKey(const char* key);
    // The per-application folder of the home directory: always empty here,
    // whatever was stored, so the home directory stays the work directory
    // and its "Saves" and "Cache" folders serve every game.
    static String GetAppKey();
    // The key as stored by SetAppKey (null when none).
    static const char* GetStoredAppKey() { return sAppKey; }

    // "%.8x%.8x1" of the CRC-32s of the name's two halves.
    static String ComputeKeyFileName(const String& name);

    static u32 GetNumberOfProcessors() { return 1; }
    static String GetProcessorType(u32) { return String("N/A"); }
    static String GetProcessorSpeed(u32) { return String("N/A"); }
    static String GetTotalRAM() { return String("N/A"); }
    static String GetDisplaySettings() { return String("N/A"); }
    static String GetOSVersion() { return String("N/A"); }

    // No proxy is known to this platform: false, outputs unchanged (the
    // network manager asks it in Init). A proxy is given to the network
    // manager directly (NetworkManager::SetProxy).
    static bool GetProxySettings(String& host, i32& port);

    // There is no registry here.
    static bool GetIntRegKey(const char*, const char*, i32&) { return false; }
    static bool WriteIntRegKey(const char*, const char*, i32) { return false; }
    static bool GetStringRegKey(const char*, const char*, String&) { return false; }
    static bool WriteStringRegKey(const char*, const char*, const char*) { return false; }

private:
    static char* sAppKey;
};

class LocalizationOptions
{
public:
    static void SetLocalization(EngineCore::Localization* localization, i32 language)
    {
        pLocalization = localization;
        iLanguage = language;
    }
    static EngineCore::Localization* GetLocalization() { return pLocalization; }
    static i32 GetLanguage() { return iLanguage; }
    // Registers the dialog texts with the stored Localization.
    static void BuildLocalization();
    // The key itself: the shell's messages show the key text.
    static String GetTranslationFor(const char* section, const char* key) { return String(key); }

    struct Entry
    {
        i32 iLanguage;
        const char* pSection;
        const char* pKey;
        const char* pText;
    };
    static const Entry* GetEntries(u32& count);

private:
    static EngineCore::Localization* pLocalization;
    static i32 iLanguage;
};

} // namespace ClientCore
} // namespace Halvane
