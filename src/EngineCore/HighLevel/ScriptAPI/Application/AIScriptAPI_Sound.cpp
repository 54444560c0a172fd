// The "sound" package: the sounds of an object's sound bank by number,
// played, paused, stopped and shaped through the object's sound controller.
// A handle that does not resolve to an object fails before the body; an
// object without a sound controller fails in it: either way the row's
// empty result, and nothing is logged.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace Halvane {
namespace EngineCore {

// The body can use object at once, because the handle is resolved before the call. The sound
// number goes to the controller unchecked and PlaySound's outcome is not passed on: true says that
// the object has a sound controller, not that the sound started.
bool SoundPlay(ScriptCall&, Object* object, u32 sound, f32 volume, bool loop, f32 priority)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->PlaySound(sound, volume, loop, priority);
    return c != nullptr;
}

// The deprecated form: full volume, no looping, priority 1.
bool SoundPlayDeprecated(ScriptCall& call, Object* object, u32 sound)
{
    return SoundPlay(call, object, sound, 1.0f, false, 1.0f);
}

// Pause, resume and stop share one shape: the call is forwarded by sound number and only a missing
// controller makes it fail. No playing state is tested here, so what a sound that is not playing
// does is left to the controller.
bool SoundPause(ScriptCall&, Object* object, u32 sound)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->PauseSound(sound);
    return c != nullptr;
}

bool SoundResume(ScriptCall&, Object* object, u32 sound)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->ResumeSound(sound);
    return c != nullptr;
}

bool SoundStop(ScriptCall&, Object* object, u32 sound)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->StopSound(sound);
    return c != nullptr;
}

// The volume is handed on as the script gave it, with no clamping at this level; the pitch below
// is treated alike.
bool SoundSetVolume(ScriptCall&, Object* object, u32 sound, f32 volume)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->SetSoundVolume(sound, volume);
    return c != nullptr;
}

bool SoundSetPitch(ScriptCall&, Object* object, u32 sound, f32 pitch)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->SetSoundPitch(sound, pitch);
    return c != nullptr;
}

bool SoundIsPlaying(ScriptCall&, Object* object, u32 sound, bool& rPlaying)
{
    SoundController* c = object->GetSoundController();
    // The test of c comes first, so a missing controller gives false without a call through null.
    // The output is written on both paths, and the return value tells "not playing" from "no
    // controller".
    rPlaying = c && c->IsSoundPlaying(sound);
    return c != nullptr;
}

bool SoundIsPaused(ScriptCall&, Object* object, u32 sound, bool& rPaused)
{
    SoundController* c = object->GetSoundController();
    rPaused = c && c->IsSoundPaused(sound);
    return c != nullptr;
}

bool SoundGetPlaybackProgress(ScriptCall&, Object* object, u32 sound, f32& rValue)
{
    SoundController* c = object->GetSoundController();
    rValue = c ? c->GetSoundPlaybackProgress(sound) : 0.0f;
    return c != nullptr;
}

bool SoundSetPlaybackProgress(ScriptCall&, Object* object, u32 sound, f32 value)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->SetSoundPlaybackProgress(sound, value);
    return c != nullptr;
}

// Looked up directly in the bank, without its sound-number limit.
bool SoundGetName(ScriptCall&, Object* object, u32 sound, String& rName)
{
    SoundController* c = object->GetSoundController();
    // Each step is tested before the next: no controller, no bank and no such sound in the bank
    // all end in a null s.
    SoundBank* bank = c ? c->GetSoundBank() : nullptr;
    SNDSound* s = bank ? bank->GetSound(sound) : nullptr;
    // Unlike the other functions here, this one also fails when the sound itself is not found;
    // rName is then left as it came in.
    if (!s)
        return false;
    rName = s->GetName();
    return true;
}

// There is no sound number: the switch is the controller's distance attenuation, set for the
// object's controller as a whole rather than for one sound.
bool SoundEnableSpatialization(ScriptCall&, Object* object, bool enable)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->EnableDistanceAttenuation(enable);
    return c != nullptr;
}

bool SoundIsSpatializationEnabled(ScriptCall&, Object* object, bool& rEnabled)
{
    SoundController* c = object->GetSoundController();
    rEnabled = c && c->IsDistanceAttenuationEnabled();
    return c != nullptr;
}

bool SoundSetSpatializationRolloffFactor(ScriptCall&, Object* object, f32 factor)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->SetAttenuationRolloffFactor(factor);
    return c != nullptr;
}

bool SoundGetSpatializationRolloffFactor(ScriptCall&, Object* object, f32& rFactor)
{
    SoundController* c = object->GetSoundController();
    rFactor = c ? c->GetAttenuationRolloffFactor() : 0.0f;
    return c != nullptr;
}

bool SoundSetSpatializationReferenceDistance(ScriptCall&, Object* object, f32 distance)
{
    SoundController* c = object->GetSoundController();
    if (c)
        c->SetAttenuationReferenceDistance(distance);
    return c != nullptr;
}

bool SoundGetSpatializationReferenceDistance(ScriptCall&, Object* object, f32& rDistance)
{
    SoundController* c = object->GetSoundController();
    rDistance = c ? c->GetAttenuationReferenceDistance() : 0.0f;
    return c != nullptr;
}

} // namespace EngineCore
} // namespace Halvane

// These three names are parameters of the include below, so they must be defined before it.
#define QOV_PACKAGE sound
#define QOV_PACKAGE_CLASS AIScriptAPI_Sound
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/SoundRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
