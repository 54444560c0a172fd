// ClientEngine: the host's window and the user's options brought into the
// devices (graphics, input, sound) and into the cache and downloads.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace ClientCore {

using EngineCore::GFXDevice;
using EngineCore::GFXRenderTarget;
using EngineCore::INPDevice;
using EngineCore::Kernel;

namespace {

// Gives the device only once it is initialised. Callers take null as "keep the option, leave the
// device alone". InitGraphics does not use this helper, since it has to reach a device that is not
// initialised yet.
GFXDevice* Graphics(Kernel* kernel)
{
    GFXDevice* gfx = kernel ? kernel->GetGFXDevice() : nullptr;
    return (gfx && gfx->IsInitialized()) ? gfx : nullptr;
}

// Moves and resizes the window target to the rectangle kept in the options. Both callers make sure
// first that the display is windowed.
void PlaceRenderTarget(GFXDevice* gfx, const OptionsManager* options)
{
    GFXRenderTarget* target = nullptr;
    if (!gfx->GetRenderTarget(target) || !target)
        return;
    target->Reposition((u16)options->GetPosX(), (u16)options->GetPosY());
    target->Resize(options->GetWidth(), options->GetHeight());
}

} // namespace

// Turns a rotation code into degrees: 1 gives -90 and 3 gives 90. For any other code than 0 to 3
// it returns false and leaves `degrees` untouched, and the callers then keep the orientation
// already set.
bool ClientEngine::GetRotationAngle(i32 code, float& degrees)
{
    switch (code)
    {
    case 0:
        degrees = 0.0f;
        return true;
    case 1:
        degrees = -90.0f;
        return true;
    case 2:
        degrees = 180.0f;
        return true;
    case 3:
        degrees = 90.0f;
        return true;
    default:
        return false;
    }
}

namespace {

// A rectangle whose size does not fit the 16 bits the devices take (inverted,
// or wider than 65,535) would wrap into a size of tens of thousands of
// pixels; it is refused instead, and what was set before stays.
bool CheckRectangle(const char* what, i32 top, i32 left, i32 bottom, i32 right)
{
    // Widened to 64 bits before subtracting, because the difference of two 32-bit edges can
    // overflow: left -2147483648 and right 1 would not fit.
    const EngineCore::i64 width = (EngineCore::i64)right - left, height = (EngineCore::i64)bottom - top;
    // An empty rectangle is accepted, and so is a side of exactly 65,535. Left 100 with right 50
    // gives -50 and is refused; a width of 65,536 is refused too, as the later cast to 16 bits
    // would make it 0.
    if (width >= 0 && height >= 0 && width <= 0xFFFF && height <= 0xFFFF)
        return true;
    // The message lists left, top, right, bottom, while the parameters come as top, left, bottom,
    // right.
    EngineCore::Log::WarningF(ClientLogCategory::kGraphics, "%s rectangle (%d, %d, %d, %d) refused", what, (int)left,
                              (int)top, (int)right, (int)bottom);
    return false;
}

} // namespace

void ClientEngine::SetGraphicContainer(void* container, i32 top, i32 left, i32 bottom, i32 right)
{
    if (!m_pOptionsManager || !CheckRectangle("Graphic container", top, left, bottom, right))
        return;
    OptionsManager* o = m_pOptionsManager;
    // For a new container the handle and the rectangle are only stored. The device is not touched
    // here; InitGraphics reads the rectangle from the options when it initialises the device for a
    // window.
    if (container != m_pGraphicContainer)
    {
        m_pGraphicContainer = container;
        o->SetPosX((EngineCore::i16)left);
        o->SetPosY((EngineCore::i16)top);
        o->SetWidth((u16)(right - left));
        o->SetHeight((u16)(bottom - top));
        return;
    }
    // Must be worked out before the setters below overwrite the old values. The new edges go
    // through the same casts as the stored ones, so that equal rectangles compare equal.
    const bool unchanged = o->GetPosX() == (EngineCore::i16)left && o->GetPosY() == (EngineCore::i16)top &&
                           o->GetWidth() == (u16)(right - left) && o->GetHeight() == (u16)(bottom - top);
    o->SetPosX((EngineCore::i16)left);
    o->SetPosY((EngineCore::i16)top);
    o->SetWidth((u16)(right - left));
    o->SetHeight((u16)(bottom - top));
    GFXDevice* gfx = Graphics(m_pKernel);
    // In full screen the new rectangle is only kept; SwitchDisplay places the target there on the
    // way back to the window.
    if (gfx && !o->GetFullScreenState() && !unchanged)
        PlaceRenderTarget(gfx, o);
}

void ClientEngine::SetInputContainer(void* container, i32 top, i32 left, i32 bottom, i32 right)
{
    if (!m_pOptionsManager || !CheckRectangle("Input container", top, left, bottom, right))
        return;
    m_pInputContainer = container;
    // The full-screen option counts only with an initialised device. In that case the input device
    // is left as it is and the rectangle is just remembered for the return to the window.
    const bool fullScreen = Graphics(m_pKernel) && m_pOptionsManager->GetFullScreenState();
    INPDevice* input = m_pKernel ? m_pKernel->GetINPDevice() : nullptr;
    if (!fullScreen)
    {
        if (!input || !input->IsInitialized())
            return;
        input->SetWindow(container);
        // The edges become a position and a size: top 10, left 20, bottom 490, right 660 are
        // passed as 20, 10, 640, 480.
        input->SetWindowRect((u16)left, (u16)top, (u16)(right - left), (u16)(bottom - top));
        input->EnableMouseHandling(true);
        input->EnableKeyboardHandling(true);
        input->EnableJoypadHandling(true);
    }
    // Kept in the order top, left, bottom, right. InitGraphics and SwitchDisplay compute the width
    // as [3] - [1] and the height as [2] - [0], so this order must not change alone.
    m_aInputRect[0] = top;
    m_aInputRect[1] = left;
    m_aInputRect[2] = bottom;
    m_aInputRect[3] = right;
}

bool ClientEngine::InitGraphics(void* window)
{
    GFXDevice* gfx = m_pKernel ? m_pKernel->GetGFXDevice() : nullptr;
    if (!gfx || !m_pOptionsManager)
        return false;
    OptionsManager* o = m_pOptionsManager;
    // A device that is already initialised is only reset; the options below are not read again.
    if (gfx->IsInitialized())
    {
        gfx->Reset();
        return true;
    }
    INPDevice* input = m_pKernel->GetINPDevice();
    // The position stays 0, 0 in full screen; only the windowed branch fills it in.
    u16 x = 0, y = 0, width = 0, height = 0;
    if (o->GetFullScreenState())
    {
        if (input)
        {
            input->SetWindowRect(0, 0, 0, 0);
            input->SetFocus(true);
        }
        width = o->GetFullWidth();
        height = o->GetFullHeight();
    }
    else
    {
        if (input)
            input->SetWindowRect((u16)m_aInputRect[1], (u16)m_aInputRect[0], (u16)(m_aInputRect[3] - m_aInputRect[1]),
                                 (u16)(m_aInputRect[2] - m_aInputRect[0]));
        x = (u16)o->GetPosX();
        y = (u16)o->GetPosY();
        width = o->GetWidth();
        height = o->GetHeight();
    }
    gfx->iClearColor = o->GetClearColor();
    // The device makes its own resources (dummy texture and material) there.
    gfx->SetResourceFactory(m_pKernel->GetResourceFactory());
    const i32 aa = o->GetAppAALevel();
    // Level 2 asks for 2 samples and level 3 for 4; any other level, 1 included, asks for none.
    const EngineCore::u8 samples = aa == 2 ? 2 : (aa == 3 ? 4 : 0);
    const i32 level = o->GetRenderLevel();
    // Render levels 1 and 0 each have a flag of their own, and any other level leaves both false.
    // On failure the kernel's main render target has not been touched yet.
    if (!gfx->Init(x, y, width, height, false, true, samples, o->GetAppPostRELevel() == 0, window, level == 1,
                   level == 0))
        return false;
    // Read after Init has succeeded, since the decision rests on what the device can do. A render
    // level of 0 or below does not force software rendering here.
    o->SetForceSoftRender(level > 0 && !gfx->oCaps.bSupportsFragmentPrograms);
    // With software rendering forced, a full-screen width above 640 gives way to the first listed
    // mode. `width` and `height` were handed to Init before this, so the new size serves a later
    // switch to full screen.
    if (o->GetForceSoftRender() && o->GetFullWidth() > 640 && o->GetDisplayModes().GetCount() > 1)
    {
        o->SetFullWidth(o->GetDisplayModes()[0].iWidth);
        o->SetFullHeight(o->GetDisplayModes()[0].iHeight);
    }
    // The device's window target becomes the kernel's main render target
    // (the kernel makes it current each frame and keeps one reference).
    GFXRenderTarget* target = nullptr;
    gfx->GetRenderTarget(target);
    // The comparison keeps a target that is already the main one from gaining a second reference.
    // For a new one, the kernel's reference is taken before the old target's is given back.
    if (target && target != m_pKernel->GetMainRenderTarget())
    {
        target->AddRef();
        if (GFXRenderTarget* old = m_pKernel->GetMainRenderTarget())
            old->Release();
        m_pKernel->SetMainRenderTarget(target);
    }
    ApplyShadowLevel();
    float degrees = 0.0f;
    if (GetRotationAngle(o->GetViewportRotation(), degrees))
        gfx->iOrientationAngle = (EngineCore::i16)degrees;
    return true;
}

// Uses the kernel and the options manager without testing them, so callers must have both;
// InitGraphics and ApplyGraphicsOptions check beforehand. Only level 0 turns shadows off.
void ClientEngine::ApplyShadowLevel()
{
    // The main renderer is made here once the device is initialised.
    if (EngineCore::Renderer* renderer = m_pKernel->GetMainRenderer())
        renderer->GetShadowManager()->SetShadowsOff(m_pOptionsManager->GetAppShadowLevel() == 0);
}

// Brings the device and the input area in line with the full-screen option, which callers have set
// beforehand. It needs an initialised device, a kernel and an options manager.
void ClientEngine::SwitchDisplay(GFXDevice* gfx)
{
    OptionsManager* o = m_pOptionsManager;
    INPDevice* input = m_pKernel->GetINPDevice();
    if (o->GetFullScreenState() && (!o->GetFullWidth() || !o->GetFullHeight()))
    {
        // No full-screen size (none configured and the display lists no
        // mode): switching would give a render target of 0 x 0 pixels and
        // nothing would show. The game stays in its window.
        EngineCore::Log::Warning(ClientLogCategory::kGraphics, "No full-screen size known: staying in the window");
        // The option is taken back, so the test below goes to the windowed branch and the option
        // agrees with what is shown.
        o->SetFullScreenState(false);
    }
    if (o->GetFullScreenState())
    {
        gfx->SwitchToFullScreen(o->GetFullWidth(), o->GetFullHeight());
        if (input)
        {
            input->SetWindowRect(0, 0, 0, 0);
            input->SetFocus(true);
        }
    }
    else
    {
        gfx->SwitchToWindowed();
        if (input)
            input->SetWindowRect((u16)m_aInputRect[1], (u16)m_aInputRect[0], (u16)(m_aInputRect[3] - m_aInputRect[1]),
                                 (u16)(m_aInputRect[2] - m_aInputRect[0]));
        // Done after the switch, so that a container rectangle stored during full screen takes
        // effect now.
        PlaceRenderTarget(gfx, o);
    }
}

void ClientEngine::ApplyGraphicsOptions()
{
    GFXDevice* gfx = Graphics(m_pKernel);
    if (!gfx || !m_pOptionsManager)
        return;
    OptionsManager* o = m_pOptionsManager;
    // While the engine waits for the loading pack the display is set up even if the modes agree;
    // otherwise only a difference between the option and the device leads to a switch.
    if (m_iLoadState == kStateWaitLoadingPack || o->GetFullScreenState() != gfx->GetFullScreenState())
    {
        SwitchDisplay(gfx);
        float degrees = 0.0f;
        if (GetRotationAngle(o->GetViewportRotation(), degrees))
        {
            gfx->iOrientationAngle = (EngineCore::i16)degrees;
            if (INPDevice* input = m_pKernel->GetINPDevice())
                input->SetViewportRotation((EngineCore::i16)degrees);
        }
    }
    ApplyShadowLevel();
}

void ClientEngine::SetFullScreenState(bool state)
{
    if (!m_pOptionsManager)
        return;
    GFXDevice* gfx = Graphics(m_pKernel);
    const bool before = m_pOptionsManager->GetFullScreenState();
    m_pOptionsManager->SetFullScreenState(state);
    // Compares with what the options manager reports after the call, not with `state`, so a change
    // it did not take causes no switch. Without a device the option is only stored, and
    // InitGraphics reads it later.
    if (gfx && before != m_pOptionsManager->GetFullScreenState())
        SwitchDisplay(gfx);
}

void ClientEngine::ChangeFullScreenState()
{
    GFXDevice* gfx = Graphics(m_pKernel);
    // Toggles from the device's actual state rather than from the option; without an initialised
    // device nothing happens.
    if (gfx)
        SetFullScreenState(!gfx->GetFullScreenState());
}

void ClientEngine::SetViewportRotation(i32 code)
{
    if (!m_pOptionsManager)
        return;
    GFXDevice* gfx = Graphics(m_pKernel);
    // Has to be read before the setter stores the new code. The code is stored even when it is
    // unknown or there is no device, and InitGraphics looks at it again.
    const bool changed = m_pOptionsManager->GetViewportRotation() != code;
    m_pOptionsManager->SetViewportRotation(code);
    float degrees = 0.0f;
    if (!gfx || !changed || !GetRotationAngle(code, degrees))
        return;
    gfx->iOrientationAngle = (EngineCore::i16)degrees;
    // The input device gets the same angle as the graphics device, so that the two agree on the
    // orientation.
    if (m_pKernel->GetINPDevice())
        m_pKernel->GetINPDevice()->SetViewportRotation((EngineCore::i16)degrees);
}

void ClientEngine::ApplyAudioOptions()
{
    EngineCore::SNDDevice* sound = m_pKernel ? m_pKernel->GetSNDDevice() : nullptr;
    if (!sound || !m_pOptionsManager)
        return;
    const i32 soundLevel = m_pOptionsManager->GetSoundLevel();
    const i32 musicLevel = m_pOptionsManager->GetMusicLevel();
    if (soundLevel < 1 && musicLevel < 1)
    {
        sound->SetMasterVolume(0.0f);
        // SDL_mixer has no master volume: without the two factors at 0 a
        // player who turned both levels down would hear everything at full
        // volume.
        sound->SetSoundsVolume(0.0f);
        sound->SetMusicsVolume(0.0f);
        return;
    }
    // Has to be set again here, because the branch above may have left the master volume at 0.
    // Levels are percentages: 75 gives a factor of 0.75, and a negative level counts as 0. With
    // only one level at 0, that kind is silent while the other plays on.
    sound->SetMasterVolume(1.0f);
    sound->SetSoundsVolume(soundLevel < 0 ? 0.0f : soundLevel / 100.0f);
    sound->SetMusicsVolume(musicLevel < 0 ? 0.0f : musicLevel / 100.0f);
}

void ClientEngine::ApplyCacheOptions()
{
    if (!m_pOptionsManager)
        return;
    if (m_pCacheManager)
    {
        m_pCacheManager->SetClearCacheOnQuit(m_pOptionsManager->GetEmptyCacheOnQuit());
        // The download channel setting serves twice: any value but 0 turns on W3C validation in
        // the cache, and the same number becomes the connection manager's slot limit below.
        m_pCacheManager->UseW3CValidation(m_pOptionsManager->GetDownloadChannel() != 0);
    }
    if (m_pNetworkManager && m_pNetworkManager->GetHTTPConnectionManager())
        m_pNetworkManager->GetHTTPConnectionManager()->SetMaxSlots(m_pOptionsManager->GetDownloadChannel());
}

} // namespace ClientCore
} // namespace Halvane
