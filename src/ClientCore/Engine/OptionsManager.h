// The client's user settings (graphics, sound, tools, cache), read from and
// saved to the configuration file, and the log file switch.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstdio>

namespace Halvane {
namespace EngineCore {
// Keeps the client's settings in four groups plus the network limits, all held by value in one
// manager that the rest of the client reads and changes through short accessors. Most setters only
// store; setting full screen also reaches the first game, and a new log path or log switch waits
// for the next OpenLog. User choices, application requests and forced modes are stored apart, so
// that a getter can combine them without losing any. The expected order is configuration path and
// log path first, then Init.
class Kernel;
}
namespace ClientCore {

// Sizes start at 0 by 0, which is also what remains when no current mode could be detected.
struct DisplayMode
{
    u16 iWidth = 0;
    u16 iHeight = 0;
};

class GraphicOptions
{
public:
    // The numbers are what the RenderLevel key holds in the file, so renumbering them would change
    // the meaning of files already saved.
    enum eRender
    {
        kRenderLow = 0,
        kRenderMedium = 1,
        kRenderHigh = 2
    };

    i16 iPosX = 0;
    i16 iPosY = 0;
    u16 iWidth = 0;
    u16 iHeight = 0;
    // 0 means that the user chose no size; the getters then answer with the current display
    // mode's.
    u16 iFullWidth = 0;
    u16 iFullHeight = 0;
    i32 iViewportRotation = 0;
    // The state as requested. GetFullScreenState combines it with bFullScreenAllowed, so a request
    // made while full screen is disallowed takes effect in that getter once it is allowed.
    bool bFullScreen = false;
    bool bFullScreenAllowed = true;
    bool bForcedFailsafe = false;
    bool bForcedSoftRender = false;
    i32 iRenderLevel = 2;
    // Loading accepts 0 to 3 here and 0 or 1 for the next three levels. In the GetApp getters 0
    // stands for no choice by the user, and the matching application level below is used.
    i32 iAALevel = 0;
    i32 iShadowLevel = 0;
    i32 iPostRELevel = 0;
    i32 iReflectLevel = 0;
    // -1 is a special request: GetAppAALevel then answers 1 whatever the user chose. Any other
    // value counts only while iAALevel is 0.
    i16 iAppAALevel = 1;
    i32 iAppShadowLevel = 0;
    i32 iAppPostRELevel = 0;
    i32 iAppReflectLevel = 0;
    // Red in the highest byte, then green, blue and alpha.
    u32 iClearColor = 0x000000FFu;
    Array<DisplayMode> aDisplayModes;
    DisplayMode oCurrentDisplayMode;
};

class SoundOptions
{
public:
    // Loading yields 0 to 100 for both volumes; the setters store any value unchecked.
    i32 iMusicLevel = 100;
    i32 iSoundLevel = 100;
};

class ToolsOptions
{
public:
    String sLogPath;
    // Off until a configuration is applied or SetShowLog is called; a configuration without the
    // ShowLog key turns it on.
    bool bShowLog = false;
    // Owned here, and not null exactly while Log has been given this file. OpenLog and CloseLog
    // must change the two together.
    FILE* pLogFile = nullptr;
};

class CacheOptions
{
public:
    bool bEmptyCacheOnQuit = false;
    u16 iCacheSizeInMB = 100;
    u16 iDownloadChannel = 1;
};

// Owns the open log file but not the kernel, which it only points to and never deletes.
class OptionsManager
{
public:
    OptionsManager();
    ~OptionsManager();

    // Keeps the path and, when not empty, reads it.
    void SetSpecifigConfig(const String& path);
    const String& GetConfigFileName() const { return m_sConfigFile; }

    // Set the configuration path and the log path before this call: it reads the one and opens the
    // other. It returns true even without a kernel or a graphics device.
    bool Init(EngineCore::Kernel* kernel);
    EngineCore::Kernel* GetCoreKernel() const { return m_pKernel; }

    // Applies the file's keys (the manager's own file for an empty path).
    void LoadRegistryState(const String& path, bool flag = false);
    // Unforced saves only update a file that already has entries.
    void SaveRegistryState(const String& path, bool force);

    void SetLogPath(const String& path) { m_oTools.sLogPath = path; }
    const String& GetLogPath() const { return m_oTools.sLogPath; }
    // Neither opens nor closes the log. A value set before Init may be replaced by the one Init
    // loads.
    void SetShowLog(bool show) { m_oTools.bShowLog = show; }
    bool GetShowLog() const { return m_oTools.bShowLog; }
    void OpenLog();
    void CloseLog();

    // Graphics.
    void SetPosX(i16 v) { m_oGraphic.iPosX = v; }
    void SetPosY(i16 v) { m_oGraphic.iPosY = v; }
    void SetWidth(u16 v) { m_oGraphic.iWidth = v; }
    void SetHeight(u16 v) { m_oGraphic.iHeight = v; }
    i16 GetPosX() const { return m_oGraphic.iPosX; }
    i16 GetPosY() const { return m_oGraphic.iPosY; }
    u16 GetWidth() const { return m_oGraphic.iWidth; }
    u16 GetHeight() const { return m_oGraphic.iHeight; }
    void SetFullWidth(u16 v) { m_oGraphic.iFullWidth = v; }
    void SetFullHeight(u16 v) { m_oGraphic.iFullHeight = v; }
    u16 GetFullWidth() const;
    u16 GetFullHeight() const;
    void SetViewportRotation(i32 code) { m_oGraphic.iViewportRotation = code; }
    i32 GetViewportRotation() const { return m_oGraphic.iViewportRotation; }
    void SetFullScreenState(bool state);
    // Reports the request only while full screen is allowed; the stored request itself is not
    // cleared.
    bool GetFullScreenState() const { return m_oGraphic.bFullScreenAllowed && m_oGraphic.bFullScreen; }
    void SetAllowFullScreen(bool v) { m_oGraphic.bFullScreenAllowed = v; }
    bool GetFullScreenAllow() const { return m_oGraphic.bFullScreenAllowed; }
    void SetForceFailsafe(bool v) { m_oGraphic.bForcedFailsafe = v; }
    bool GetFailsafe() const { return m_oGraphic.bForcedFailsafe; }
    void SetForceSoftRender(bool v) { m_oGraphic.bForcedSoftRender = v; }
    bool GetForceSoftRender() const { return m_oGraphic.bForcedSoftRender; }

    void SetRenderLevel(i32 v) { m_oGraphic.iRenderLevel = v; }
    i32 GetRenderLevel() const;
    void SetAALevel(i32 v) { m_oGraphic.iAALevel = v; }
    void SetShadowLevel(i32 v) { m_oGraphic.iShadowLevel = v; }
    void SetPostRELevel(i32 v) { m_oGraphic.iPostRELevel = v; }
    void SetReflectLevel(i32 v) { m_oGraphic.iReflectLevel = v; }
    i32 GetAALevel() const { return m_oGraphic.iAALevel; }
    i32 GetShadowLevel() const { return m_oGraphic.iShadowLevel; }
    i32 GetPostRELevel() const { return m_oGraphic.iPostRELevel; }
    i32 GetReflectLevel() const { return m_oGraphic.iReflectLevel; }
    // Stored in 16 bits, which keeps the special value -1 intact.
    void SetAppAALevel(i32 v) { m_oGraphic.iAppAALevel = (i16)v; }
    void SetAppShadowLevel(i32 v) { m_oGraphic.iAppShadowLevel = v; }
    void SetAppPostRELevel(i32 v) { m_oGraphic.iAppPostRELevel = v; }
    void SetAppReflectLevel(i32 v) { m_oGraphic.iAppReflectLevel = v; }
    i32 GetAppAALevel() const;
    i32 GetAppShadowLevel() const;
    i32 GetAppPostRELevel() const;
    i32 GetAppReflectLevel() const;
    void SetClearColor(u8 red, u8 green, u8 blue)
    {
        // The casts come before the shifts: a u8 is promoted to a signed int, and a red of 128 or
        // more shifted by 24 would reach its sign bit. Alpha is fixed at 255, so 0x10, 0x20, 0x30
        // give 0x102030FF.
        m_oGraphic.iClearColor = ((u32)red << 24) | ((u32)green << 16) | ((u32)blue << 8) | 0xFFu;
    }
    u32 GetClearColor() const { return m_oGraphic.iClearColor; }
    const Array<DisplayMode>& GetDisplayModes() const { return m_oGraphic.aDisplayModes; }
    void SetDisplayModes(const Array<DisplayMode>& modes, const DisplayMode& current)
    {
        // Replaces the whole list, so a reference obtained from GetDisplayModes shows the new
        // modes afterwards.
        m_oGraphic.aDisplayModes = modes;
        m_oGraphic.oCurrentDisplayMode = current;
    }

    // Sound.
    i32 GetMusicLevel() const { return m_oSound.iMusicLevel; }
    i32 GetSoundLevel() const { return m_oSound.iSoundLevel; }
    void SetMusicLevel(i32 v) { m_oSound.iMusicLevel = v; }
    void SetSoundLevel(i32 v) { m_oSound.iSoundLevel = v; }

    // Cache.
    bool GetEmptyCacheOnQuit() const { return m_oCache.bEmptyCacheOnQuit; }
    void SetEmptyCacheOnQuit(bool v) { m_oCache.bEmptyCacheOnQuit = v; }
    u16 GetCacheSizeInMB() const { return m_oCache.iCacheSizeInMB; }
    void SetCacheSizeInMB(u16 v) { m_oCache.iCacheSizeInMB = v; }
    u16 GetDownloadChannel() const { return m_oCache.iDownloadChannel; }
    void SetDownloadChannel(u16 v) { m_oCache.iDownloadChannel = v; }

    // Network: the local IPv4 address a multi-user host listens on
    // ("NetworkListenAddress"); empty, every interface, as a LAN game needs.
    const String& GetNetworkListenAddress() const { return m_sNetworkListenAddress; }
    // The most users a multi-user host admits ("NetworkMaxUsers"); 0 when
    // the file sets none (or none above 0): the transport's own cap holds,
    // which a value here may only lower.
    u32 GetNetworkMaxUsers() const { return m_iNetworkMaxUsers; }

private:
    // Null until Init, and after an Init without a kernel; SetFullScreenState then only stores the
    // state.
    EngineCore::Kernel* m_pKernel = nullptr;
    GraphicOptions m_oGraphic;
    SoundOptions m_oSound;
    ToolsOptions m_oTools;
    CacheOptions m_oCache;
    String m_sNetworkListenAddress;
    u32 m_iNetworkMaxUsers = 0;
    // When empty, loads and forced saves go to Config's default file, and the save on destruction
    // is skipped.
    String m_sConfigFile;
};

} // namespace ClientCore
} // namespace Halvane
