// The hud package's picture-like components and sliders: a movie
// component's clip and playback, the render map and pixel map shown by a
// component, a progress bar's value and direction, and a slider's type,
// range, value, thumb and on-changed action. Every body acts on the element
// its handle names, in whichever tree it lives, and logs nothing itself.
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDBodiesLate.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The clip of a movie component, or null for another kind or no clip.
MOVMovie* Clip(HUDElement* c)
{
    return c->GetType() == HUDElement::kTypeMovie ? c->MovieGetClip() : nullptr;
}

MOVPlayer* Player()
{
    MOVPlayer* player = Kernel::GetInstance()->GetMOVPlayer();
    return player ? player : MOVPlayer::GetInstance();
}

// Makes movie (one reference, the opener's) the component's clip; the
// element takes a reference of its own.
bool TakeClip(HUDElement* c, MOVMovie* movie)
{
    if (!movie)
        return false;
    c->MovieSetClip(movie);
    movie->Release();
    return true;
}

} // namespace

// Movies ---------------------------------------------------------------------------

bool HUDSetMovieClip(ScriptCall& call, HUDElement* c, String name, bool& ok)
{
    // The old clip goes first: a name that opens nothing leaves no clip.
    c->MovieSetClip(nullptr);
    MOVPlayer* player = Player();
    ok = player && TakeClip(c, player->OpenMovie(name, call.GetGame()));
    return true;
}

bool HUDSetMovieExternalClip(ScriptCall& call, HUDElement* c, String path, bool& ok)
{
    c->MovieSetClip(nullptr);
    MOVPlayer* player = Player();
    ok = player && TakeClip(c, player->OpenExternalMovie(path, call.GetGame()));
    return true;
}

void HUDSetMovieOnStopAction(ScriptCall&, const ScriptArgs&)
{
}

bool HUDGetMovieBufferingProgress(ScriptCall&, HUDElement* c, f32& progress)
{
    MOVMovie* clip = Clip(c);
    progress = clip ? clip->GetBufferringProgress() * 255.0f : 0.0f;
    return true;
}

bool HUDGetMoviePlaybackProgress(ScriptCall&, HUDElement* c, f32& progress)
{
    MOVMovie* clip = Clip(c);
    progress = clip ? clip->GetPlaybackProgress() * 255.0f : 0.0f;
    return true;
}

bool HUDGetMoviePlaybackCursor(ScriptCall&, HUDElement* c, f32& milliseconds)
{
    MOVMovie* clip = Clip(c);
    milliseconds = clip ? clip->GetPlaybackCursorInSeconds() * 1000.0f : 0.0f;
    return true;
}

void HUDSetMovieTransparentColor(ScriptCall&, HUDElement* c, u32 red, u32 green, u32 blue,
                                 ScriptHUDSigned16 tolerance)
{
    MOVMovie* clip = Clip(c);
    if (!clip)
        return;
    // The tolerance's low 16 bits read as signed: negative switches the key off.
    if (tolerance.iValue < 0)
        clip->DisableTransparentColorKey();
    else
        clip->EnableTransparentColorKey(ScriptHUDPackColor(red, green, blue, (u32)tolerance.iValue));
}

void HUDPlayMovie(ScriptCall&, HUDElement* c)
{
    if (MOVMovie* clip = Clip(c))
        clip->Play();
}

void HUDPauseMovie(ScriptCall&, HUDElement* c)
{
    if (MOVMovie* clip = Clip(c))
        clip->Pause();
}

void HUDStopMovie(ScriptCall&, HUDElement* c)
{
    if (MOVMovie* clip = Clip(c))
        clip->Stop();
}

// Render and pixel maps --------------------------------------------------------------

void HUDSetRenderMap(ScriptCall&, HUDElement* c, String name)
{
    ScriptHUDSetResourceSlot<GFXRenderMap>(Resource::kTypeRenderMap, name.CStr(),
                                           [c](GFXRenderMap* m) { c->RenderMapSetRenderMap(m); });
}

bool HUDGetRenderMapName(ScriptCall&, HUDElement* c, String& name)
{
    if (GFXRenderMap* map = c->RenderMapGetRenderMap())
        name = ScriptHUDResourceName(map);
    return true;
}

void HUDSetPixelMap(ScriptCall&, HUDElement* c, String name)
{
    ScriptHUDSetResourceSlot<GFXPixelMap>(Resource::kTypePixelMap, name.CStr(),
                                          [c](GFXPixelMap* m) { c->PixelMapSetPixelMap(m); });
}

bool HUDGetPixelMapName(ScriptCall&, HUDElement* c, String& name)
{
    if (GFXPixelMap* map = c->PixelMapGetPixelMap())
        name = ScriptHUDResourceName(map);
    return true;
}

bool HUDGetPixelMap(ScriptCall&, HUDElement* c, GFXPixelMap*& map)
{
    map = c->PixelMapGetPixelMap();
    return true;
}

// Progress bars ----------------------------------------------------------------------

void HUDSetProgressValue(ScriptCall&, HUDElement* c, ScriptHUDByte value)
{
    if (c->GetType() == HUDElement::kTypeProgress)
        c->ProgressSetValue(value.iValue);
}

bool HUDGetProgressValue(ScriptCall&, HUDElement* c, f32& value)
{
    value = (f32)c->ProgressGetValue();
    return true;
}

void HUDSetProgressType(ScriptCall&, HUDElement* c, ScriptHUDByte type)
{
    if (c->GetType() == HUDElement::kTypeProgress)
        c->SetDirection(type.iValue);
}

bool HUDGetProgressType(ScriptCall&, HUDElement* c, f32& type)
{
    type = (f32)c->GetDirection();
    return true;
}

// Sliders ------------------------------------------------------------------------------

namespace {

bool IsSlider(const HUDElement* c)
{
    return c->GetType() == HUDElement::kTypeSlider;
}

} // namespace

void HUDSetSliderType(ScriptCall&, HUDElement* c, ScriptHUDByte type)
{
    if (IsSlider(c))
        c->SetDirection(type.iValue);
}

bool HUDGetSliderType(ScriptCall&, HUDElement* c, f32& type)
{
    type = IsSlider(c) ? (f32)c->GetDirection() : 0.0f;
    return true;
}

void HUDSetSliderRange(ScriptCall&, HUDElement* c, ScriptHUDSigned16 minimum, ScriptHUDSigned16 maximum)
{
    // Stored as given: the bounds are not ordered, the value not re-clamped.
    if (IsSlider(c))
        c->SliderSetRange(minimum.iValue, maximum.iValue);
}

bool HUDGetSliderRange(ScriptCall&, HUDElement* c, f32& minimum, f32& maximum)
{
    if (!IsSlider(c))
        return false;
    minimum = (f32)c->SliderGetMinValue();
    maximum = (f32)c->SliderGetMaxValue();
    return true;
}

void HUDSetSliderValue(ScriptCall&, HUDElement* c, ScriptHUDSigned16 value)
{
    // Held to the maximum first, then to the minimum: the minimum wins a
    // range whose bounds are crossed. No action runs.
    if (IsSlider(c))
        c->SliderSetValue(value.iValue);
}

bool HUDGetSliderValue(ScriptCall&, HUDElement* c, f32& value)
{
    value = IsSlider(c) ? (f32)c->SliderGetValue() : 0.0f;
    return true;
}

bool HUDSetSliderThumbImage(ScriptCall&, HUDElement* c, String name, bool& ok)
{
    ok = IsSlider(c) && ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, name.CStr(),
                                                             [c](GFXTexture* t) { c->SliderSetThumbImage(t); });
    return true;
}

void HUDSetSliderOnChangedAction(ScriptCall& call, HUDElement* c, ScriptHandle action)
{
    // Any kind: the slot is the one a movie keeps its on-stop action in.
    c->SliderSetOnChangedAction(call.Resolve<HUDAction>(action));
}

} // namespace EngineCore
} // namespace Halvane
