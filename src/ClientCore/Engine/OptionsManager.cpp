/*
 * Moves the client's settings between the configuration file and memory, and works out the
 * effective value where several settings compete. Loading brings levels and volumes into range;
 * the setters do not, so a value set at run time stays as given until it has gone through the
 * file. Init loads before it opens the log, because the file decides whether there is one.
 * Destruction saves to the manager's own file, then closes the log.
 */
#include "ClientCore/Engine/OptionsManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/Engine/KernelLink.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdlib>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;

namespace {

// Level keys whose range is 0..max; anything else reads as the default.
i32 ReadLevel(const Config& config, const char* key, i32 def, i32 max)
{
    // Starts as the default, for a lookup that stores nothing. With RenderLevel (default 2, max 2)
    // both -1 and 3 come back as 2: out of range means the default, not the nearest bound.
    i32 v = def;
    config.GetIntValue(key, v);
    return (v < 0 || v > max) ? def : v;
}

// Volumes: a negative value reads as its magnitude, above 100 as 100.
i32 ReadVolume(const Config& config, const char* key)
{
    i32 v = 100;
    config.GetIntValue(key, v);
    // The most negative value has no magnitude in 32 bits (negating it is
    // undefined): it reads as the largest volume.
    if (v < 0)
        v = (v == (i32)0x80000000) ? 100 : -v;
    // The cap comes after the sign change, so -250 becomes 250 and then 100, while -30 stays 30.
    return v > 100 ? 100 : v;
}

// A size kept in 16 bits, as read.
u16 ReadSize(const Config& config, const char* key)
{
    i32 v = 0;
    config.GetIntValue(key, v);
    // Only the low 16 bits survive: 65537 becomes 1 and -1 becomes 65535. A result of 0 means no
    // size was chosen, and GetFullWidth and GetFullHeight then use the current display mode.
    return (u16)v;
}

} // namespace

OptionsManager::OptionsManager() {}

OptionsManager::~OptionsManager()
{
    // Saved while the log is still open, so that trouble Config reports can still reach it.
    // Without a path of its own the manager writes nothing here.
    SaveRegistryState(m_sConfigFile, false);
    CloseLog();
}

void OptionsManager::SetSpecifigConfig(const String& path)
{
    m_sConfigFile = path;
    if (!path.IsEmpty())
        LoadRegistryState(path);
}

bool OptionsManager::Init(EngineCore::Kernel* kernel)
{
    // An empty path selects the file kept by SetSpecifigConfig, if one was set before. This must
    // precede OpenLog, which tests the ShowLog setting read here.
    LoadRegistryState(String());
    m_pKernel = kernel;
    OpenLog();
    KernelLink::BuildLocalization(kernel);
    Array<DisplayMode> modes;
    DisplayMode current;
    if (KernelLink::DetectDisplayModes(kernel, modes, current))
        SetDisplayModes(modes, current);
    return true;
}

void OptionsManager::LoadRegistryState(const String& path, bool)
{
    // Without an explicit path the manager's own file is read; Config falls
    // back to the default file only when both are empty.
    const String& file = path.IsEmpty() ? m_sConfigFile : path;
    Config config(true, file);
    // Nothing found and no file named: the current settings stay. An explicitly named file goes on
    // even without entries, and the values below are then assigned from their fallbacks.
    if (config.GetEntryCount() == 0 && path.IsEmpty())
        return;

    m_oGraphic.iFullWidth = ReadSize(config, "ResWidth");
    m_oGraphic.iFullHeight = ReadSize(config, "ResHeight");
    m_oGraphic.iRenderLevel = ReadLevel(config, "RenderLevel", 2, 2);
    m_oGraphic.iAALevel = ReadLevel(config, "AALevel", 0, 3);
    m_oGraphic.iShadowLevel = ReadLevel(config, "ShadowLevel", 0, 1);
    m_oGraphic.iPostRELevel = ReadLevel(config, "PostRELevel", 0, 1);
    m_oGraphic.iReflectLevel = ReadLevel(config, "ReflectLevel", 0, 1);
    m_oSound.iMusicLevel = ReadVolume(config, "MusicLevel");
    m_oSound.iSoundLevel = ReadVolume(config, "SoundLevel");
    // Logging is on unless the file says otherwise: the fallback is 1, and 0 or a negative value
    // turns it off.
    i32 v = 1;
    config.GetIntValue("ShowLog", v);
    m_oTools.bShowLog = v > 0;
    v = 0;
    config.GetIntValue("EmptyCacheOnQuit", v);
    // Stricter than ShowLog: exactly 1 turns this on, so 2 counts as off.
    m_oCache.bEmptyCacheOnQuit = v == 1;
    // The two network settings are replaced only when their keys are found; otherwise those of an
    // earlier load remain.
    String listen;
    if (config.GetStringValue("NetworkListenAddress", listen))
        m_sNetworkListenAddress = listen;
    v = 0;
    if (config.GetIntValue("NetworkMaxUsers", v))
        m_iNetworkMaxUsers = v > 0 ? (u32)v : 0;
}

void OptionsManager::SaveRegistryState(const String& path, bool force)
{
    if (!force && path.IsEmpty())
        return;
    const String& file = path.IsEmpty() ? m_sConfigFile : path;
    // The file is read again so that the save changes it rather than starting afresh. ShowLog and
    // the network keys are not set below, so the file keeps its own lines for them.
    Config config(true, file);
    if (!force && config.GetEntryCount() == 0)
        return;
    // The getters' values as they are; reading puts them back in range.
    config.SetIntValue("ResWidth", GetFullWidth());
    config.SetIntValue("ResHeight", GetFullHeight());
    config.SetIntValue("RenderLevel", GetRenderLevel());
    config.SetIntValue("AALevel", GetAALevel());
    config.SetIntValue("ShadowLevel", GetShadowLevel());
    config.SetIntValue("PostRELevel", GetPostRELevel());
    config.SetIntValue("ReflectLevel", GetReflectLevel());
    config.SetIntValue("MusicLevel", GetMusicLevel());
    config.SetIntValue("SoundLevel", GetSoundLevel());
    config.SetIntValue("EmptyCacheOnQuit", GetEmptyCacheOnQuit() ? 1 : 0);
    config.SetIntValue("CacheSize", GetCacheSizeInMB());
    config.Save();
}

void OptionsManager::OpenLog()
{
    if (!m_oTools.bShowLog || m_oTools.sLogPath.IsEmpty())
        return;
    // Closes a log opened earlier, whose handle would otherwise be lost when pLogFile is
    // overwritten.
    CloseLog();
    m_oTools.pLogFile = fopen(m_oTools.sLogPath.CStr(), "w");
    if (m_oTools.pLogFile)
        Log::SetOutputFile(m_oTools.pLogFile);
}

void OptionsManager::CloseLog()
{
    if (!m_oTools.pLogFile)
        return;
    // Log lets go of the file before it is closed; a message in between would otherwise write to a
    // closed file.
    Log::SetOutputFile(nullptr);
    fclose(m_oTools.pLogFile);
    m_oTools.pLogFile = nullptr;
}

u16 OptionsManager::GetFullWidth() const
{
    // Width and height fall back separately: a stored width of 800 with no height on a 1920 by
    // 1080 display gives 800 by 1080.
    return m_oGraphic.iFullWidth ? m_oGraphic.iFullWidth : m_oGraphic.oCurrentDisplayMode.iWidth;
}

u16 OptionsManager::GetFullHeight() const
{
    return m_oGraphic.iFullHeight ? m_oGraphic.iFullHeight : m_oGraphic.oCurrentDisplayMode.iHeight;
}

void OptionsManager::SetFullScreenState(bool state)
{
    m_oGraphic.bFullScreen = state;
    KernelLink::SetFirstGameFullScreenOption(m_pKernel, state);
}

i32 OptionsManager::GetRenderLevel() const
{
    if (m_oGraphic.bForcedSoftRender)
        return 0;
    // Failsafe only lowers: level 2 becomes 1, while 0 and 1 pass unchanged. The software
    // renderer, tested first, wins when both are forced.
    if (m_oGraphic.bForcedFailsafe && m_oGraphic.iRenderLevel > 1)
        return 1;
    return m_oGraphic.iRenderLevel;
}

i32 OptionsManager::GetAppAALevel() const
{
    // Tested before the user's level, so -1 from the application overrules even a user's choice of
    // 3.
    if (m_oGraphic.iAppAALevel == -1)
    {
        Log::Message(LogCategory::kNone, "Antialias disabled to enable Post Render Effects based on Zbuffer.");
        return 1;
    }
    return m_oGraphic.iAALevel ? m_oGraphic.iAALevel : m_oGraphic.iAppAALevel;
}

i32 OptionsManager::GetAppShadowLevel() const
{
    // A user level of 0 leaves the choice to the application: 0 with an application level of 1
    // gives 1.
    return m_oGraphic.iShadowLevel ? m_oGraphic.iShadowLevel : m_oGraphic.iAppShadowLevel;
}

i32 OptionsManager::GetAppPostRELevel() const
{
    return m_oGraphic.iPostRELevel ? m_oGraphic.iPostRELevel : m_oGraphic.iAppPostRELevel;
}

i32 OptionsManager::GetAppReflectLevel() const
{
    return m_oGraphic.iReflectLevel ? m_oGraphic.iReflectLevel : m_oGraphic.iAppReflectLevel;
}

} // namespace ClientCore
} // namespace Halvane
