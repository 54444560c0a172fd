// ClientEngine: the options and about dialogs (client types 2 and 3) talk to
// the engine through environment variables of the current player.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/System/SystemInfo.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <cstdio>

namespace Halvane {
namespace ClientCore {

using EngineCore::AIVariable;
using EngineCore::GamePlayer;

namespace {

// A null result from AddEnvironmentVariable drops the write without a report, here and in the two
// setters below, so callers publish a whole list of values without checking each one.
void SetText(GamePlayer* player, const char* name, const String& value)
{
    if (AIVariable* v = player->AddEnvironmentVariable(String(name)))
        v->SetStringValue(value);
}

void SetNumber(GamePlayer* player, const char* name, float value)
{
    if (AIVariable* v = player->AddEnvironmentVariable(String(name)))
        v->SetNumberValue(value);
}

void SetBoolean(GamePlayer* player, const char* name, bool value)
{
    if (AIVariable* v = player->AddEnvironmentVariable(String(name)))
        v->SetBooleanValue(value);
}

// Returns the variable as the environment holds it, or null, which the callers test. This overload
// takes a String so that RunDialogRequests can pass the names it keeps in members.
AIVariable* Find(GamePlayer* player, const String& name)
{
    return player->GetEnvironment().aVariables.Get(name);
}

AIVariable* Find(GamePlayer* player, const char* name)
{
    return Find(player, String(name));
}

// The number of a variable that exists as a number.
bool ReadNumber(GamePlayer* player, const char* name, i32& out)
{
    AIVariable* v = Find(player, name);
    // A variable of another type is refused and `out` keeps its value: the text "80" is not read
    // as 80, and the caller then skips its setter.
    if (!v || v->GetType() != AIVariable::kTypeNumber)
        return false;
    // A number outside the 32-bit range (or not a number) has no integer:
    // converting it as it is would be undefined.
    const float f = v->GetNumberValue();
    // NaN is the one value that differs from itself. It has to be caught first, since it fails
    // both range tests below and would reach the cast. The upper limit is written as 2147483648
    // because a float cannot hold 2147483647. In range, the cast drops the fraction: 2.9 gives 2.
    if (f != f)
        out = 0;
    else if (f >= 2147483648.0f)
        out = 2147483647;
    else if (f <= -2147483648.0f)
        out = -2147483647 - 1;
    else
        out = (i32)f;
    // Clamped values and the 0 made from NaN count as read too, so the caller applies them.
    return true;
}

} // namespace

// Publishes the values the dialog shows. RunDialogRequests reads several of them back under the
// same names, so a name changed here must be changed there as well.
void ClientEngine::SetDialogVariables()
{
    GamePlayer* player = m_pGame ? m_pGame->GetCurrentPlayer() : nullptr;
    if (!player || (m_iClientType != ClientType::kOptionsDialog && m_iClientType != ClientType::kAboutDialog))
        return;
    SetText(player, "QovOption.OS", SystemInfo::GetOSVersion());
    SetText(player, "QovOption.Language", String("US"));
    SetText(player, "QovOption.Mode", String(m_iClientType == ClientType::kAboutDialog ? "about" : "options"));
    EngineCore::GFXDevice* gfx = m_pKernel ? m_pKernel->GetGFXDevice() : nullptr;
    // Without a graphics device the video entry is not written; the other entries still are.
    if (gfx)
        SetText(player, "QovOption.Video", gfx->DetectPrimaryDisplayAdapter());
    SetText(player, "QovOption.Engine", String(kEngineVersion));
    SetText(player, "QovOption.Memory", SystemInfo::GetTotalRAM());
    String processor = SystemInfo::GetProcessorType(0);
    processor.TrimLeft(" \t");
    processor.TrimRight(" \t");
    SetText(player, "QovOption.Processor", processor);
    if (OptionsManager* o = m_pOptionsManager)
    {
        // True if the device runs on Direct3D or the options force software rendering; with no
        // device the option alone decides. RunDialogRequests does not read this one back.
        SetBoolean(player, "QovOption.FailSafeForced",
                   (gfx && gfx->eDriver == EngineCore::GFXDevice::kDriverDirect3D) || o->GetForceSoftRender());
        // Script numbers are floats. Whole numbers up to 16,777,216 fit in one exactly, so levels
        // and sizes of that range come back unchanged through ReadNumber.
        SetNumber(player, "QovOption.AALevel", (float)o->GetAALevel());
        SetNumber(player, "QovOption.PostRELevel", (float)o->GetPostRELevel());
        SetNumber(player, "QovOption.ShadowLevel", (float)o->GetShadowLevel());
        SetNumber(player, "QovOption.ReflectLevel", (float)o->GetReflectLevel());
        SetNumber(player, "QovOption.RenderType", (float)o->GetRenderLevel());
        SetNumber(player, "QovOption.FullWidth", (float)o->GetFullWidth());
        SetNumber(player, "QovOption.FullHeight", (float)o->GetFullHeight());
        const Array<DisplayMode>& modes = o->GetDisplayModes();
        for (u32 i = 0; i < modes.GetCount(); ++i)
        {
            // The entries are numbered from 0 with no gap, for example "QovOption.Res0" holding
            // "1024x768". The longest name takes 25 bytes and the longest value 24, ending NUL
            // included, so 32 is enough for both.
            char name[32], value[32];
            snprintf(name, sizeof(name), "QovOption.Res%i", (int)i);
            snprintf(value, sizeof(value), "%ix%i", (int)modes[i].iWidth, (int)modes[i].iHeight);
            SetText(player, name, String(value));
        }
        SetNumber(player, "QovOption.SoundLevel", (float)o->GetSoundLevel());
        SetNumber(player, "QovOption.MusicLevel", (float)o->GetMusicLevel());
        SetBoolean(player, "QovOption.EmptyCacheOnQuit", o->GetEmptyCacheOnQuit());
    }
    // Both request flags start lowered, so RunDialogRequests finds nothing to do until one of them
    // is raised.
    SetBoolean(player, "QovOption.Message_QuitOnOK", false);
    SetBoolean(player, "QovOption.Message_ClearCacheNow", false);
}

void ClientEngine::RunDialogRequests()
{
    GamePlayer* player = m_pGame ? m_pGame->GetCurrentPlayer() : nullptr;
    if (!player || !m_pCacheManager ||
        (m_iClientType != ClientType::kOptionsDialog && m_iClientType != ClientType::kAboutDialog))
        return;
    // The two names are built on the first call that gets this far and kept, so later calls look
    // them up without building the strings again.
    if (m_sClearCacheRequestName.IsEmpty())
    {
        m_sClearCacheRequestName = "QovOption.Message_ClearCacheNow";
        m_sQuitRequestName = "QovOption.Message_QuitOnOK";
    }
    AIVariable* clear = Find(player, m_sClearCacheRequestName);
    if (clear && clear->GetBooleanValue())
    {
        // The flag is lowered before the work, so one request cleans the cache once. This is done
        // before the quit request is looked at and needs no options manager.
        clear->SetBooleanValue(false);
        m_pCacheManager->CleanCache(true);
    }
    AIVariable* quit = Find(player, m_sQuitRequestName);
    // Without an options manager the quit flag stays raised, and its values are not taken over.
    if (!quit || !quit->GetBooleanValue() || !m_pOptionsManager)
        return;
    quit->SetBooleanValue(false);
    OptionsManager* o = m_pOptionsManager;
    i32 v = 0;
    // Each setter runs only if its variable exists as a number, so an option that the dialog
    // removed or left as another type keeps its present value. `v` is reused because ReadNumber
    // fills it whenever it returns true.
    if (ReadNumber(player, "QovOption.FullWidth", v))
        o->SetFullWidth((EngineCore::u16)v);
    if (ReadNumber(player, "QovOption.FullHeight", v))
        o->SetFullHeight((EngineCore::u16)v);
    if (ReadNumber(player, "QovOption.RenderType", v))
        o->SetRenderLevel(v);
    if (ReadNumber(player, "QovOption.AALevel", v))
        o->SetAALevel(v);
    if (ReadNumber(player, "QovOption.ShadowLevel", v))
        o->SetShadowLevel(v);
    if (ReadNumber(player, "QovOption.PostRELevel", v))
        o->SetPostRELevel(v);
    if (ReadNumber(player, "QovOption.ReflectLevel", v))
        o->SetReflectLevel(v);
    if (ReadNumber(player, "QovOption.MusicLevel", v))
        o->SetMusicLevel(v);
    if (ReadNumber(player, "QovOption.SoundLevel", v))
        o->SetSoundLevel(v);
    AIVariable* empty = Find(player, "QovOption.EmptyCacheOnQuit");
    // The type is checked here because only a real boolean may change the setting.
    if (empty && empty->GetType() == AIVariable::kTypeBoolean)
        o->SetEmptyCacheOnQuit(empty->GetBooleanValue());
    // Saved once, after all the setters, so that the stored state holds the complete set of
    // choices.
    o->SaveRegistryState(String(), true);
}

} // namespace ClientCore
} // namespace Halvane
