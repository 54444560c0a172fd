// Device services of the phone's SDK, answered from the Linux host.
//
// A C interface with the calls the engine and the launcher make. Every call
// returns kPDLOk (0) on success and a non-zero PDL_Err otherwise. Text results
// are written into the caller's buffer of bufferLen bytes (terminating zero
// included); a result that does not fit gives kPDLErrorBufferTooSmall and
// leaves the buffer empty, never a cut text.
//
// Host answers:
//   data path    $QOV_DATA_PATH, else $XDG_DATA_HOME/QovPlayer/, else
//                $HOME/.local/share/QovPlayer/ (created when missing)
//   calling path $QOV_CALLING_PATH, else the folder of the running program
//   unique ID    /etc/machine-id (or /var/lib/dbus/machine-id)
//   device name  the host name
//   hardware     the machine name from uname (e.g. "x86_64")
//   language     $LANG without codeset and modifier (e.g. "en_US")
//   OS version   the kernel release from uname
// Both paths end with "/". Every call is noted in PlatformCallRecord.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int PDL_Err;
typedef int PDL_bool;

enum
{
    kPDLOk = 0,
    kPDLErrorInvalidInput = 1,
    kPDLErrorBufferTooSmall = 2,
    kPDLErrorUnavailable = 3, // the host has no such service or no answer now
    kPDLErrorSystem = 4       // a host call failed
};

// User-interface orientation, as passed to PDL_SetOrientation.
typedef enum
{
    kPDLOrientationUp = 0,
    kPDLOrientationMinus90 = 1,
    kPDLOrientation180 = 2,
    kPDLOrientation90 = 3
} PDL_Orientation;

// A position fix: seven doubles in this order.
typedef struct
{
    double latitude;
    double longitude;
    double altitude;
    double horizontalAccuracy;
    double verticalAccuracy;
    double heading;
    double speed;
} PDL_Location;

typedef struct
{
    int major;
    int minor;
    int revision;
    char text[65]; // the whole release text, e.g. "6.1.0-18-amd64"
} PDL_OSVersion;

PDL_Err PDL_Init(unsigned int flags);
PDL_Err PDL_Quit(void);

// The data folder followed by fileName (which may be empty). A fileName that
// is absolute or holds a ".." segment is refused.
PDL_Err PDL_GetDataFilePath(const char* fileName, char* buffer, int bufferLen);
// The folder that holds the program and its pack.
PDL_Err PDL_GetCallingPath(char* buffer, int bufferLen);

// Opens url in the desktop's browser: xdg-open is started with the URL as its
// one argument (no shell). Without a display the request is only logged.
// Empty URLs, URLs that begin with "-" and URLs with control characters are
// refused.
PDL_Err PDL_LaunchBrowser(const char* url);

PDL_Err PDL_NotifyMusicPlaying(PDL_bool playing);

// The last fix; kPDLErrorUnavailable while there is none (the host has no
// positioning, so only PDLHost_FeedLocation gives one).
PDL_Err PDL_GetLocation(PDL_Location* location);
PDL_Err PDL_EnableLocationTracking(PDL_bool enable);

PDL_Err PDL_GetUniqueID(char* buffer, int bufferLen);
PDL_Err PDL_GetDeviceName(char* buffer, int bufferLen);
// The hardware name; never null (empty when unknown).
const char* PDL_GetHardware(void);
PDL_Err PDL_GetLanguage(char* buffer, int bufferLen);
PDL_Err PDL_GetOSVersion(PDL_OSVersion* version);

// enable true lets the screen time out; false keeps it on (a wake lock).
PDL_Err PDL_ScreenTimeoutEnable(PDL_bool enable);
PDL_Err PDL_SetOrientation(PDL_Orientation orientation);

// Host side: what the calls above left behind, and the test hooks.
PDL_bool PDLHost_IsInitialised(void);
PDL_bool PDLHost_IsMusicPlaying(void);
PDL_bool PDLHost_IsScreenTimeoutEnabled(void);
PDL_bool PDLHost_IsLocationTracking(void);
int PDLHost_GetOrientation(void);
// Gives the layer a position fix (null: no fix again).
void PDLHost_FeedLocation(const PDL_Location* fix);
// With refuse set, PDL_EnableLocationTracking fails and leaves tracking as it was.
void PDLHost_RefuseLocationTracking(PDL_bool refuse);
// Collects browser processes that ended; with wait set, waits for all of them.
// Returns how many are still running.
int PDLHost_ReapBrowsers(PDL_bool wait);
// Back to the start-up state: not initialised, no music, screen time-out on,
// orientation up, no tracking, no fix, tracking allowed. The call record is
// not touched.
void PDLHost_Reset(void);

#ifdef __cplusplus
}
#endif
