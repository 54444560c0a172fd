// The device-services stand-in: every answer comes from the Linux host.
#include "Platform/PDL.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "Platform/PlatformCallRecord.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// Answers the C device-service calls from environment variables, system files, uname and a spawned
// xdg-open, and keeps the settings callers make so that the PDLHost_ functions can read them back.
// A PDL_ call notes itself in PlatformCallRecord before it checks its arguments, so refused calls
// are recorded too; the PDLHost_ functions are not recorded. Simple settings are separate atomics,
// while the position fix and the browser list share oStateMutex. Text answers pass through
// PutText, which holds the rule that a buffer gets the whole text or an empty one. The initialised
// flag is only reported: no call here requires PDL_Init first.
extern char** environ;

using Halvane::EngineCore::FileUtils;
using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

const int kMaxBrowsers = 16;
const size_t kPathCapacity = 4096;

// Each flag is atomic by itself, with no lock around the group, so a reader on another thread can
// see one setting changed and the next one not yet.
std::atomic<bool> bInitialised(false);
std::atomic<bool> bMusicPlaying(false);
std::atomic<bool> bScreenTimeoutEnabled(true);
std::atomic<bool> bLocationTracking(false);
std::atomic<bool> bRefuseLocationTracking(false);
std::atomic<int> iOrientation(kPDLOrientationUp);

std::mutex oStateMutex; // guards the fix and the browser list
bool bHasFix = false;
PDL_Location oFix;
// Children started by PDL_LaunchBrowser and not yet collected, packed into the first iBrowserCount
// slots. A pid must stay here until waitpid has taken it, or the ended process remains as a
// zombie.
pid_t aBrowsers[kMaxBrowsers];
int iBrowserCount = 0;

// Zero-initialised as a static, so it reads as an empty text until FillHardware succeeds, and
// stays so if uname fails.
char sHardware[65];
std::once_flag oHardwareOnce;

// Copies text into the caller's buffer; a text that does not fit leaves the
// buffer empty and fails.
PDL_Err PutText(char* buffer, int bufferLen, const char* text)
{
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    size_t length = std::strlen(text);
    // The terminating zero needs a byte as well: "en_US" has length 5, so a bufferLen of 5 fails
    // and 6 is the smallest that works.
    if (length >= (size_t)bufferLen)
    {
        buffer[0] = 0;
        return kPDLErrorBufferTooSmall;
    }
    std::memcpy(buffer, text, length + 1);
    return kPDLOk;
}

// Appends "/" when path does not end with one; false when it does not fit.
bool EndWithSlash(char* path, size_t capacity)
{
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/')
        return true;
    // Room is needed for the slash and the zero. With a capacity of 4096 a path of 4094 characters
    // still fits: the slash goes to index 4094 and the zero to 4095.
    if (length + 2 > capacity)
        return false;
    path[length] = '/';
    path[length + 1] = 0;
    return true;
}

// mkdir -p of a folder path (with or without its final "/").
bool MakeFolders(const char* path)
{
    char partial[kPathCapacity];
    // snprintf returns the length the whole text would have had, so a result of the buffer size or
    // more means the path was cut; creating folders from a cut path would put them in the wrong
    // place.
    if (std::snprintf(partial, sizeof(partial), "%s", path) >= (int)sizeof(partial))
        return false;
    // Starts at the second character so that the leading "/" of an absolute path is not turned
    // into an empty name. For "/a/b/" the loop makes "/a" and then "/a/b", cutting the text at
    // each slash and putting the slash back.
    for (char* p = partial + 1; *p; ++p)
    {
        if (*p != '/')
            continue;
        *p = 0;
        if (::mkdir(partial, 0755) != 0 && errno != EEXIST)
            return false;
        *p = '/';
    }
    // Makes the last folder when the path has no final slash. With one, the loop has already made
    // it and EEXIST counts as success.
    if (::mkdir(partial, 0755) != 0 && errno != EEXIST)
        return false;
    return true;
}

// A variable that is set but empty counts as not set, so GetDataFolder moves on to its next
// choice.
bool IsEnvSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Picks the first variable that is set and builds the folder from that one alone: a QOV_DATA_PATH
// that is too long fails the call and does not fall back to XDG_DATA_HOME. For example,
// XDG_DATA_HOME=/data gives "/data/QovPlayer/". On success the path ends with a slash, which
// PDL_GetDataFilePath relies on when it appends the file name.
bool GetDataFolder(char* path, size_t capacity)
{
    int n;
    if (IsEnvSet("QOV_DATA_PATH"))
        n = std::snprintf(path, capacity, "%s", std::getenv("QOV_DATA_PATH"));
    else if (IsEnvSet("XDG_DATA_HOME"))
        n = std::snprintf(path, capacity, "%s/QovPlayer/", std::getenv("XDG_DATA_HOME"));
    else if (IsEnvSet("HOME"))
        n = std::snprintf(path, capacity, "%s/.local/share/QovPlayer/", std::getenv("HOME"));
    else
        return false;
    if (n < 0 || (size_t)n >= capacity || !EndWithSlash(path, capacity))
        return false;
    // A folder that cannot be made shows up in the caller's write test.
    MakeFolders(path);
    return true;
}

// QOV_CALLING_PATH is used as given, apart from the added slash. Otherwise the link to the running
// program is cut after its last slash, so "/opt/qov/player" becomes "/opt/qov/".
bool GetProgramFolder(char* path, size_t capacity)
{
    if (IsEnvSet("QOV_CALLING_PATH"))
    {
        int n = std::snprintf(path, capacity, "%s", std::getenv("QOV_CALLING_PATH"));
        return n >= 0 && (size_t)n < capacity && EndWithSlash(path, capacity);
    }
    ssize_t n = ::readlink("/proc/self/exe", path, capacity - 1);
    // readlink cuts a long target silently and writes no terminating zero. A result that fills all
    // capacity - 1 bytes may have been cut, so it is refused; a shorter one leaves room for the
    // zero.
    if (n <= 0 || (size_t)n >= capacity - 1)
        return false;
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (!slash)
        return false;
    slash[1] = 0;
    return true;
}

// A file name inside the data folder (the empty name is the folder itself).
bool IsConfinedName(const char* name)
{
    // The empty name is accepted before the path check is asked, because callers use it to get the
    // folder itself.
    return !name[0] || FileUtils::IsConfinedRelativePath(Halvane::EngineCore::String(name));
}

// The URL as it may appear in the log: no user information, query or
// fragment, which can carry credentials or session tokens.
void UrlForLog(const char* url, char* out, size_t capacity)
{
    const char* start = url;
    const char* scheme = std::strstr(url, "://");
    size_t prefix = 0;
    if (scheme)
    {
        prefix = (size_t)(scheme + 3 - url);
        const char* authorityEnd = scheme + 3 + std::strcspn(scheme + 3, "/?#");
        const char* at = (const char*)std::memchr(scheme + 3, '@', (size_t)(authorityEnd - (scheme + 3)));
        if (at)
            start = at + 1;
        else
            start = scheme + 3;
    }
    size_t rest = std::strcspn(start, "?#");
    std::snprintf(out, capacity, "%.*s%.*s", (int)prefix, url, (int)rest, start);
}

// The caller must hold oStateMutex. Collects ended children and packs the remaining pids to the
// front of the list, keeping their order. With wait set, waitpid blocks for each child in turn,
// and the mutex stays held for that time.
void ReapBrowsersLocked(bool wait)
{
    int kept = 0;
    for (int i = 0; i < iBrowserCount; ++i)
    {
        int status = 0;
        pid_t r = ::waitpid(aBrowsers[i], &status, wait ? 0 : WNOHANG);
        // Zero means the child is still running, which only WNOHANG can report. A collected pid or
        // an error such as ECHILD drops the entry, so after a waiting pass the list is empty.
        if (r == 0)
            aBrowsers[kept++] = aBrowsers[i];
    }
    iBrowserCount = kept;
}

void FillHardware()
{
    struct utsname names;
    if (::uname(&names) == 0)
        std::snprintf(sHardware, sizeof(sHardware), "%s", names.machine);
}

} // namespace

extern "C" {

PDL_Err PDL_Init(unsigned int flags)
{
    PlatformCallRecord::AddF("PDL_Init", "%u", flags);
    bInitialised = true;
    return kPDLOk;
}

PDL_Err PDL_Quit(void)
{
    PlatformCallRecord::Add("PDL_Quit", "");
    {
        std::lock_guard<std::mutex> lock(oStateMutex);
        // Quit does not wait: browsers that are still running stay in the list for a later
        // PDLHost_ReapBrowsers or PDL_LaunchBrowser to collect.
        ReapBrowsersLocked(false);
    }
    bInitialised = false;
    return kPDLOk;
}

PDL_Err PDL_GetDataFilePath(const char* fileName, char* buffer, int bufferLen)
{
    if (!fileName)
        fileName = "";
    PlatformCallRecord::Add("PDL_GetDataFilePath", fileName);
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    // Emptied before the checks below, so that a caller who ignores the error code reads an empty
    // text and not stale bytes.
    buffer[0] = 0;
    if (!IsConfinedName(fileName))
    {
        Log::ErrorF(Halvane::EngineCore::LogCategory::kNone, "Data file name refused: '%s'", fileName);
        return kPDLErrorInvalidInput;
    }
    char folder[kPathCapacity];
    if (!GetDataFolder(folder, sizeof(folder)))
    {
        Log::Error(Halvane::EngineCore::LogCategory::kNone,
                   "No data folder: neither QOV_DATA_PATH, XDG_DATA_HOME nor HOME is usable");
        return kPDLErrorUnavailable;
    }
    char path[kPathCapacity];
    // Folder and name can each fit by themselves and still be too long together, so the joined
    // length is checked before PutText compares it with the caller's buffer.
    if (std::snprintf(path, sizeof(path), "%s%s", folder, fileName) >= (int)sizeof(path))
        return kPDLErrorBufferTooSmall;
    return PutText(buffer, bufferLen, path);
}

PDL_Err PDL_GetCallingPath(char* buffer, int bufferLen)
{
    PlatformCallRecord::Add("PDL_GetCallingPath", "");
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    buffer[0] = 0;
    char folder[kPathCapacity];
    if (!GetProgramFolder(folder, sizeof(folder)))
    {
        Log::Error(Halvane::EngineCore::LogCategory::kNone, "The program's folder is unknown");
        return kPDLErrorSystem;
    }
    return PutText(buffer, bufferLen, folder);
}

PDL_Err PDL_LaunchBrowser(const char* url)
{
    PlatformCallRecord::Add("PDL_LaunchBrowser", url ? url : "");
    // A leading "-" would make xdg-open read the URL as an option.
    if (!url || !*url || url[0] == '-')
        return kPDLErrorInvalidInput;
    for (const char* p = url; *p; ++p)
        if ((unsigned char)*p < 0x20 || *p == 0x7F)
            return kPDLErrorInvalidInput;

    char shown[512];
    UrlForLog(url, shown, sizeof(shown));
    // A missing display counts as success: the request is logged and the caller gets kPDLOk
    // although no process starts.
    if (!IsEnvSet("DISPLAY"))
    {
        Log::MessageF(Halvane::EngineCore::LogCategory::kNone, "No display: not opening '%s' in a browser", shown);
        return kPDLOk;
    }

    // Held from the reaping to the storing of the new pid, so two threads cannot both take the
    // last free slot.
    std::lock_guard<std::mutex> lock(oStateMutex);
    // Browsers that have ended are collected before the count is checked, so only children still
    // running count towards kMaxBrowsers.
    ReapBrowsersLocked(false);
    if (iBrowserCount >= kMaxBrowsers)
    {
        Log::WarningF(Halvane::EngineCore::LogCategory::kNone, "Too many browsers still starting: not opening '%s'",
                      shown);
        return kPDLErrorUnavailable;
    }
    // argv needs pointers to writable char, hence the local array for the name and the const_cast
    // for the URL; posix_spawnp does not change the strings.
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    // The browser gets no stdin and none of the player's other files or
    // sockets.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Closes descriptors from 3 up in the child. Output and error (1 and 2) stay shared with the
    // player, so messages from xdg-open appear where the player's own do.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // Returns the error number itself and does not report through errno, which is why strerror is
    // given the result. The player's environment is passed on, so the child sees the same DISPLAY.
    int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
    {
        Log::ErrorF(Halvane::EngineCore::LogCategory::kNone, "Cannot start xdg-open for '%s': %s", shown,
                    std::strerror(error));
        return kPDLErrorSystem;
    }
    aBrowsers[iBrowserCount++] = pid;
    Log::MessageF(Halvane::EngineCore::LogCategory::kNone, "Opening '%s' in the browser", shown);
    return kPDLOk;
}

PDL_Err PDL_NotifyMusicPlaying(PDL_bool playing)
{
    PlatformCallRecord::AddF("PDL_NotifyMusicPlaying", "%d", playing ? 1 : 0);
    bMusicPlaying = playing != 0;
    return kPDLOk;
}

PDL_Err PDL_GetLocation(PDL_Location* location)
{
    PlatformCallRecord::Add("PDL_GetLocation", "");
    if (!location)
        return kPDLErrorInvalidInput;
    // The fix is copied under the lock so that all its fields come from the same
    // PDLHost_FeedLocation call.
    std::lock_guard<std::mutex> lock(oStateMutex);
    if (!bHasFix)
        return kPDLErrorUnavailable;
    *location = oFix;
    return kPDLOk;
}

PDL_Err PDL_EnableLocationTracking(PDL_bool enable)
{
    PlatformCallRecord::AddF("PDL_EnableLocationTracking", "%d", enable ? 1 : 0);
    // A refusal applies to switching off as well as on, and the earlier tracking state stays.
    if (bRefuseLocationTracking)
        return kPDLErrorUnavailable;
    bLocationTracking = enable != 0;
    return kPDLOk;
}

PDL_Err PDL_GetUniqueID(char* buffer, int bufferLen)
{
    PlatformCallRecord::Add("PDL_GetUniqueID", "");
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    buffer[0] = 0;
    const char* files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    // The first file that yields a non-empty identifier decides. One that is missing or starts
    // with white space passes the turn to the next, but an identifier too long for the caller's
    // buffer ends the search with kPDLErrorBufferTooSmall.
    for (const char* name : files)
    {
        FILE* file = std::fopen(name, "rb");
        if (!file)
            continue;
        char id[128];
        size_t n = std::fread(id, 1, sizeof(id) - 1, file);
        std::fclose(file);
        id[n] = 0;
        // Cuts at the first white space, which removes the newline that ends the file.
        id[std::strcspn(id, "\r\n \t")] = 0;
        if (id[0])
            return PutText(buffer, bufferLen, id);
    }
    Log::Error(Halvane::EngineCore::LogCategory::kNone, "No machine identifier in /etc/machine-id");
    return kPDLErrorUnavailable;
}

PDL_Err PDL_GetDeviceName(char* buffer, int bufferLen)
{
    PlatformCallRecord::Add("PDL_GetDeviceName", "");
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    buffer[0] = 0;
    char name[256];
    if (::gethostname(name, sizeof(name)) != 0)
        return kPDLErrorSystem;
    // gethostname need not write a terminating zero when it cuts a long name.
    name[sizeof(name) - 1] = 0;
    return PutText(buffer, bufferLen, name);
}

const char* PDL_GetHardware(void)
{
    PlatformCallRecord::Add("PDL_GetHardware", "");
    // uname is asked at most once and sHardware is not written again afterwards, so the returned
    // pointer stays valid and its text constant for the life of the process.
    std::call_once(oHardwareOnce, FillHardware);
    return sHardware;
}

PDL_Err PDL_GetLanguage(char* buffer, int bufferLen)
{
    PlatformCallRecord::Add("PDL_GetLanguage", "");
    if (!buffer || bufferLen <= 0)
        return kPDLErrorInvalidInput;
    const char* lang = std::getenv("LANG");
    char language[64];
    // An unset LANG gives an empty text and kPDLOk, not an error.
    std::snprintf(language, sizeof(language), "%s", lang ? lang : "");
    language[std::strcspn(language, ".@")] = 0; // "en_US.UTF-8@euro" -> "en_US"
    return PutText(buffer, bufferLen, language);
}

PDL_Err PDL_GetOSVersion(PDL_OSVersion* version)
{
    PlatformCallRecord::Add("PDL_GetOSVersion", "");
    if (!version)
        return kPDLErrorInvalidInput;
    struct utsname names;
    if (::uname(&names) != 0)
        return kPDLErrorSystem;
    PDL_OSVersion result = {};
    std::snprintf(result.text, sizeof(result.text), "%s", names.release);
    // At least major and minor must be read. "6.1.0-18-amd64" gives 6, 1, 0; a release of "6.1"
    // gives 6, 1 and keeps the revision 0 from the initialiser. The result is built in a local, so
    // the caller's structure is untouched on failure.
    if (std::sscanf(result.text, "%d.%d.%d", &result.major, &result.minor, &result.revision) < 2)
        return kPDLErrorUnavailable;
    *version = result;
    return kPDLOk;
}

PDL_Err PDL_ScreenTimeoutEnable(PDL_bool enable)
{
    PlatformCallRecord::AddF("PDL_ScreenTimeoutEnable", "%d", enable ? 1 : 0);
    bScreenTimeoutEnabled = enable != 0;
    return kPDLOk;
}

PDL_Err PDL_SetOrientation(PDL_Orientation orientation)
{
    PlatformCallRecord::AddF("PDL_SetOrientation", "%d", (int)orientation);
    // The cast lets a C caller's out-of-range number be tested as a plain int; a refused value
    // leaves the stored orientation as it was.
    if ((int)orientation < kPDLOrientationUp || (int)orientation > kPDLOrientation90)
        return kPDLErrorInvalidInput;
    iOrientation = (int)orientation;
    return kPDLOk;
}

PDL_bool PDLHost_IsInitialised(void)
{
    return bInitialised ? 1 : 0;
}

PDL_bool PDLHost_IsMusicPlaying(void)
{
    return bMusicPlaying ? 1 : 0;
}

PDL_bool PDLHost_IsScreenTimeoutEnabled(void)
{
    return bScreenTimeoutEnabled ? 1 : 0;
}

PDL_bool PDLHost_IsLocationTracking(void)
{
    return bLocationTracking ? 1 : 0;
}

int PDLHost_GetOrientation(void)
{
    return iOrientation;
}

void PDLHost_FeedLocation(const PDL_Location* fix)
{
    std::lock_guard<std::mutex> lock(oStateMutex);
    // With null the old values stay in oFix, but PDL_GetLocation checks bHasFix first and so does
    // not hand them out.
    bHasFix = fix != nullptr;
    if (fix)
        oFix = *fix;
}

void PDLHost_RefuseLocationTracking(PDL_bool refuse)
{
    bRefuseLocationTracking = refuse != 0;
}

int PDLHost_ReapBrowsers(PDL_bool wait)
{
    std::lock_guard<std::mutex> lock(oStateMutex);
    ReapBrowsersLocked(wait != 0);
    // Read under the same lock as the reaping, so the count matches that pass. With wait set it is
    // 0.
    return iBrowserCount;
}

void PDLHost_Reset(void)
{
    // Takes oStateMutex itself, and that mutex is not recursive, so the lock must not be held
    // around this call. The browser list is not reset: its children still have to be collected.
    PDLHost_FeedLocation(nullptr);
    bInitialised = false;
    bMusicPlaying = false;
    bScreenTimeoutEnabled = true;
    bLocationTracking = false;
    bRefuseLocationTracking = false;
    iOrientation = kPDLOrientationUp;
}

} // extern "C"
