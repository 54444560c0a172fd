// The "system" package: the platform and device (system, language, client,
// graphics processor, screen), wake lock and clipboard, local date and time,
// location and heading, the persistent storage manager, URLs, the user's
// folders, file listings confined to the folders scripts may read, and packs.
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/LocationManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/SystemUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Needs an existing kernel, whose pointer is not tested; the device may be null, and each caller
// tests for that.
GFXDevice* Device()
{
    return Kernel::GetInstance()->GetGFXDevice();
}

// The same contract as Device(): the kernel must exist, while the manager may be null and is
// tested by the callers.
LocationManager* Location()
{
    return Kernel::GetInstance()->GetLocationManager();
}

// Works on its own copy, so the caller's string keeps its backslashes: "a\b" comes back as "a/b".
String Slashed(String path)
{
    path.Replace('\\', '/');
    return path;
}

// Listings reach the folders the player lets scripts read: the work folder
// (the cache lives below it), the game's pack folder and the user's folders
// this package hands out itself. Any other would show a script the names in
// every folder of the system. folder need not exist; its parent must.
bool IsReadableFolder(ScriptCall& call, const String& folder)
{
    // Without this test an empty folder would give the probe "/x" and be judged as the file
    // system's root.
    if (folder.IsEmpty())
        return false;
    // The question is put for a made-up entry of the folder, so that a root counts as readable
    // itself: for the root "/home/u" and the same folder, the probe "/home/u/x" lies inside. The
    // entry need not exist.
    const String probe = folder + "/x";
    // A slot that stays empty, such as the pack folder when there is no game, is skipped by the
    // loop below; the results of the SystemUtils calls are therefore not tested.
    String roots[5];
    roots[0] = Kernel::GetInstance()->GetHomeDirectory();
    if (Game* game = call.GetGame())
        roots[1] = game->GetPackDirectory();
    SystemUtils::GetCurrentUserHomeDirectory(roots[2]);
    SystemUtils::GetCurrentUserDocumentsDirectory(roots[3]);
    SystemUtils::GetCurrentUserPicturesDirectory(roots[4]);
    for (const String& root : roots)
        if (!root.IsEmpty() && FileUtils::IsPathInsideFolder(probe, root))
            return true;
    return false;
}

// Appends each listed name to the table as a string, after what it holds.
void AppendNames(AIVariableArray* table, const Array<String>& names)
{
    // A null table ends the loop before its first pass, so the names are dropped without a
    // message.
    for (u32 i = 0; table && i < names.GetCount(); ++i)
    {
        AIVariable v;
        v.SetStringValue(names[i]);
        table->Add(v);
    }
}

// The time field of the local time, or false when it cannot be read.
bool LocalTime(SystemUtils::LocalTime& t)
{
    return SystemUtils::GetLocalTime(t);
}

} // namespace

// --- Platform and device ------------------------------------------------------------

void SystemGetOSType(ScriptCall&, f32& rType)
{
    rType = 12.0f;
}

void SystemGetOSVersion(ScriptCall&, f32& rMajor, f32& rMinor, f32& rBugfix)
{
    u32 major = 0, minor = 0, bugfix = 0;
    // Clears all three together, so that a number written before the call failed is not reported
    // as part of a version.
    if (!SystemUtils::GetVersion(major, minor, bugfix))
        major = minor = bugfix = 0;
    rMajor = (f32)major, rMinor = (f32)minor, rBugfix = (f32)bugfix;
}

void SystemGetOSVersionString(ScriptCall&, String& rVersion)
{
    const char* v = SystemUtils::GetVersionString();
    rVersion = v ? v : "";
}

void SystemGetOSLanguage(ScriptCall&, f32& rLanguage)
{
    rLanguage = (f32)SystemUtils::GetLanguage();
}

void SystemGetClientType(ScriptCall&, f32& rType)
{
    Kernel* kernel = Kernel::GetInstance();
    const u32 mode = (u32)kernel->GetMode();
    // Mode 0 gives 2, and mode 1 gives 1 only while the kernel is embedded. Everything else gives
    // 0, including mode 1 when not embedded.
    rType = mode == 0 ? 2.0f : (mode == 1 && kernel->IsEmbedded() ? 1.0f : 0.0f);
}

void SystemGetDeviceName(ScriptCall&, String& rName)
{
    const char* v = SystemUtils::GetDeviceName();
    rName = v ? v : "";
}

void SystemGetDeviceModel(ScriptCall&, String& rModel)
{
    const char* v = SystemUtils::GetDeviceModel();
    rModel = v ? v : "";
}

void SystemGetDeviceUniqueIdentifier(ScriptCall&, String& rIdentifier)
{
    const char* v = SystemUtils::GetDeviceUniqueIdentifier();
    rIdentifier = v ? v : "";
}

void SystemGetGPUModelDescription(ScriptCall&, String& rText)
{
    GFXDevice* d = Device();
    // The length stops at the first zero byte or at 63 bytes, so a name that fills its field
    // without a terminator is not read beyond that. Before the device is initialized rText stays
    // as it came in.
    if (d && d->IsInitialized())
        rText.AddData((u32)strnlen(d->oCaps.sDeviceName, 63), d->oCaps.sDeviceName);
}

void SystemGetGPUDriverDescription(ScriptCall&, String& rText)
{
    GFXDevice* d = Device();
    if (d && d->IsInitialized())
        rText.AddData((u32)strnlen(d->oCaps.sDriverVersion, 63), d->oCaps.sDriverVersion);
}

// The device's capability flags as they stand (also before it starts). The
// filters need render-to-texture and fragment programs; the two blurs that
// read depth also need the device not to have switched depth effects off.
void SystemGetGPUCapability(ScriptCall&, u32 capability, bool& rSupport)
{
    GFXDevice* d = Device();
    // Without a device rSupport is not written, so the caller's initial value is the answer; a
    // capability number outside the switch ends the same way.
    if (!d)
        return;
    const GFXDevice::Capabilities& c = d->oCaps;
    const bool filters = c.bFramebufferObjects && c.bSupportsFragmentPrograms;
    switch (capability)
    {
    case 0: rSupport = c.bHardwareRendering; break;
    case 1: rSupport = c.bSupportsVertexPrograms; break;
    case 2: rSupport = c.bSupportsFragmentPrograms; break;
    case 5: rSupport = c.bFramebufferObjects; break;
    case 9: rSupport = c.bOcclusionQueries; break;
    case 3:
    case 4:
    case 6:
    case 8:
    case 10: rSupport = filters; break;
    // These two are the depth-reading blurs, which is why they carry the extra condition that the
    // group above does not.
    case 7:
    case 11: rSupport = filters && !d->bDepthEffectsDisabled; break;
    default: break;
    }
}

void SystemGetSupportedScreenResolutionCount(ScriptCall&, f32& rCount)
{
    GFXDevice* d = Device();
    rCount = d ? (f32)d->GetValidDisplayModes().GetCount() : 0.0f;
}

bool SystemGetSupportedScreenResolutionAt(ScriptCall&, u32 index, f32& rWidth, f32& rHeight)
{
    GFXDevice* d = Device();
    // With 5 modes the valid indices are 0 to 4. The index is unsigned, so one comparison covers
    // the range, and a failure leaves both outputs unwritten.
    if (!d || index >= d->GetValidDisplayModes().GetCount())
        return false;
    rWidth = (f32)d->GetValidDisplayModes()[index].iWidth;
    rHeight = (f32)d->GetValidDisplayModes()[index].iHeight;
    return true;
}

bool SystemGetCurrentScreenResolution(ScriptCall&, f32& rWidth, f32& rHeight)
{
    GFXDevice* d = Device();
    GFXDevice::DisplayMode mode;
    // The outputs are written only after detection succeeds, so a half-filled mode never reaches
    // the script.
    if (!d || !d->DetectCurrentDisplayMode(mode))
        return false;
    rWidth = (f32)mode.iWidth, rHeight = (f32)mode.iHeight;
    return true;
}

void SystemSetWakeLock(ScriptCall&, bool set)
{
    SystemUtils::SetWakeLock(set);
}

void SystemGetClipboardText(ScriptCall&, String& rText)
{
    // A failed read may have left something in rText, so it is emptied and the script gets "".
    if (!SystemUtils::GetClipboardText(rText))
        rText.Empty();
}

void SystemSetClipboardText(ScriptCall&, String text)
{
    SystemUtils::SetClipboardText(text);
}

// --- Date and time (local) ---------------------------------------------------------------

void SystemGetYear(ScriptCall&, f32& rYear)
{
    SystemUtils::LocalTime t;
    // The year field counts from 1900, so 100 gives 2000. A result of 0 means that the clock could
    // not be read.
    rYear = LocalTime(t) ? (f32)(t.wYear + 1900) : 0.0f;
}

void SystemGetMonth(ScriptCall&, f32& rMonth)
{
    // Each getter reads the clock anew. A script that combines year, month and day from separate
    // calls can therefore mix two days when midnight passes between them.
    SystemUtils::LocalTime t;
    rMonth = LocalTime(t) ? (f32)t.wMonth : 0.0f;
}

void SystemGetDayOfMonth(ScriptCall&, f32& rDay)
{
    SystemUtils::LocalTime t;
    rDay = LocalTime(t) ? (f32)t.wDay : 0.0f;
}

void SystemGetDayOfWeek(ScriptCall&, f32& rDay)
{
    SystemUtils::LocalTime t;
    rDay = LocalTime(t) ? (f32)t.wDayOfWeek : 0.0f;
}

void SystemGetTimeOfDay(ScriptCall&, f32& rSeconds)
{
    SystemUtils::LocalTime t;
    // Seconds since local midnight: 13:30:15 gives 46800 + 1800 + 15 = 48615. Values of this size
    // are exact in an f32. Midnight also gives 0, the same as an unreadable clock.
    rSeconds = LocalTime(t) ? (f32)(t.wHour * 3600u + t.wMinute * 60u + t.wSecond) : 0.0f;
}

// --- Location and heading ------------------------------------------------------------------

void SystemAreLocationUpdatesSupported(ScriptCall&, bool& rYes)
{
    rYes = Location() && Location()->IsLocationSupported();
}

void SystemAreLocationUpdatesEnabled(ScriptCall&, bool& rYes)
{
    rYes = Location() && Location()->IsLocationEnabled();
}

void SystemEnableLocationUpdates(ScriptCall&, bool enable, bool& rOK)
{
    if (LocationManager* l = Location())
    {
        l->EnableLocation(enable);
        // Reads the state back instead of reporting success: rOK is true when updates are on
        // afterwards, so a switch-off that worked gives false. Without a manager rOK is not
        // written.
        rOK = l->IsLocationEnabled();
    }
}

void SystemGetLastKnownLocation(ScriptCall&, f32& rLatitude, f32& rLongitude, f32& rAltitude)
{
    LocationManager* l = Location();
    // While updates are off the three outputs keep the values they came in with; there is no
    // special "unknown" value, unlike the heading's -1.
    if (l && l->IsLocationEnabled())
        rLatitude = l->GetLatitude(), rLongitude = l->GetLongitude(), rAltitude = l->GetAltitude();
}

void SystemAreHeadingUpdatesSupported(ScriptCall&, bool& rYes)
{
    rYes = Location() && Location()->IsHeadingSupported();
}

void SystemAreHeadingUpdatesEnabled(ScriptCall&, bool& rYes)
{
    rYes = Location() && Location()->IsHeadingEnabled();
}

void SystemEnableHeadingUpdates(ScriptCall&, bool enable, bool& rOK)
{
    if (LocationManager* l = Location())
    {
        l->EnableHeading(enable);
        rOK = l->IsHeadingEnabled();
    }
}

void SystemGetLastKnownHeading(ScriptCall&, f32& rHeading)
{
    LocationManager* l = Location();
    // -1 marks "no heading", because 0 is itself a valid direction. It covers both a missing
    // manager and updates that are switched off.
    rHeading = (l && l->IsHeadingEnabled()) ? l->GetHeading() : -1.0f;
}

void SystemGetLastKnownTrueHeading(ScriptCall&, f32& rHeading)
{
    LocationManager* l = Location();
    rHeading = (l && l->IsHeadingEnabled()) ? l->GetTrueHeading() : -1.0f;
}

// --- Storage, files, URLs and packs ------------------------------------------------------

void SystemHasPersistentStorageManager(ScriptCall&, bool& rYes)
{
    rYes = FileUtils::HasPersistentPoolManager();
}

void SystemOpenPersistentStorageManager(ScriptCall&, bool& rOK)
{
    rOK = FileUtils::StartPersistentPoolManager();
}

// Through the kernel to the host, whose browser opening takes an argument
// vector (no shell); without a host it only logs.
void SystemOpenURL(ScriptCall&, String url, String target)
{
    Kernel::GetInstance()->OpenURL(url, target);
}

void SystemGetHomeDirectory(ScriptCall&, String& rPath)
{
    String path;
    // On failure rPath is not touched; the documents and pictures folders below follow the same
    // rule.
    if (SystemUtils::GetCurrentUserHomeDirectory(path))
        rPath = Slashed(path);
}

void SystemGetDocumentsDirectory(ScriptCall&, String& rPath)
{
    String path;
    if (SystemUtils::GetCurrentUserDocumentsDirectory(path))
        rPath = Slashed(path);
}

void SystemGetPicturesDirectory(ScriptCall&, String& rPath)
{
    String path;
    if (SystemUtils::GetCurrentUserPicturesDirectory(path))
        rPath = Slashed(path);
}

void SystemFindFiles(ScriptCall& call, ScriptHandle hTable, String directory, String filter, bool& rFound)
{
    String pattern = directory + "/" + filter;
    // The conversion has to come before the folder is cut out and checked, so that the check and
    // the search work on the same text.
    FileUtils::ConvertToValidFileName(pattern);
    const u32 slash = pattern.FindLastOf("/", 0, kInvalidIndex, true);
    const String folder = slash == kInvalidIndex ? String(".") : pattern.Left(slash);
    if (!IsReadableFolder(call, folder))
    {
        Log::WarningF(LogCategory::kScripting, "system.findFiles : '%s' is outside the folders scripts may read", folder.CStr());
        return;
    }
    Array<String> names;
    rFound = FileUtils::FindFiles(pattern, names);
    // The table is resolved only once something was found. If it resolves to null nothing is
    // appended, yet rFound stays true.
    if (rFound)
        AppendNames(call.Resolve<AIVariableArray>(hTable), names);
}

void SystemFindDirectories(ScriptCall& call, ScriptHandle hTable, String directory, bool& rFound)
{
    String path = directory;
    FileUtils::ConvertToValidFileName(path);
    // There is no filter to cut off here, so the whole converted path is the folder to check. A
    // refusal logs and returns with rFound unwritten.
    if (!IsReadableFolder(call, path))
    {
        Log::WarningF(LogCategory::kScripting, "system.findDirectories : '%s' is outside the folders scripts may read",
                      path.CStr());
        return;
    }
    Array<String> names;
    rFound = FileUtils::FindDirectories(path, names);
    if (rFound)
        AppendNames(call.Resolve<AIVariableArray>(hTable), names);
}

void SystemInstall(ScriptCall&, String pack)
{
    // Nothing is returned to the script; it can follow the pack through the two queries below.
    Kernel::GetInstance()->Install(pack);
}

void SystemIsInstalled(ScriptCall&, String pack, bool& rYes)
{
    rYes = Kernel::GetInstance()->IsInstalled(pack);
}

void SystemGetInstallationStatus(ScriptCall&, String pack, f32& rStatus)
{
    rStatus = Kernel::GetInstance()->GetInstallationStatus(pack);
}

void SystemLaunch(ScriptCall&, String pack, String configuration, bool& rOK)
{
    rOK = Kernel::GetInstance()->Launch(pack, configuration);
}

} // namespace EngineCore
} // namespace Halvane

// The include below takes these three names as its parameters, so they have to stand before it.
#define QOV_PACKAGE system
#define QOV_PACKAGE_CLASS AIScriptAPI_System
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/SystemRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
