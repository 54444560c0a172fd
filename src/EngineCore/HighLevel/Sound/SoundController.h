// The sound controller of an object (flag 0x400): its sound bank and one
// sound-device channel per sound id, optionally placed at the object for
// distance attenuation (no audible effect on the SDL back end).
// Object record section: String bank name, u32 attenuation flags, f32
// reference distance, f32 roll-off factor (the last three from record 42).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class SNDDevice;
class SoundBank;
struct ResourceRef;

class SoundController
{
public:
    enum Flag : u32
    {
        kFlagDistanceAttenuation = 0x2
    };

    explicit SoundController(Object* owner);
    // Leaves one-shot sounds that play to end on their own; stops the
    // looping and the paused channels it still holds (nobody could stop or
    // resume them any more, and they would never end).
    virtual ~SoundController();

    Object* GetObject() const { return m_pObject; }
    bool RunOneFrame(f32 dt);
    bool Reinit();
    virtual void OnObjectUpdate();

    // Holds one reference on the bank; channels already playing go on.
    void SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_pSoundBank; }

    void PlaySound(u32 id, f32 volume, bool loop, f32 priority);
    void StopSound(u32 id);
    void PauseSound(u32 id);
    void ResumeSound(u32 id);
    void SetSoundVolume(u32 id, f32 volume);
    void SetSoundPitch(u32 id, f32 pitch);
    void SetSoundPlaybackProgress(u32 id, f32 progress);
    bool IsSoundPlaying(u32 id) const;
    bool IsSoundPaused(u32 id) const;
    f32 GetSoundPlaybackProgress(u32 id) const;
    // The channel playing the sound, -1 for none.
    i32 GetSoundChannel(u32 id) const;

    void EnableDistanceAttenuation(bool enable);
    bool IsDistanceAttenuationEnabled() const { return (m_iFlags & kFlagDistanceAttenuation) != 0; }
    void SetAttenuationReferenceDistance(f32 d) { m_fReferenceDistance = d; }
    f32 GetAttenuationReferenceDistance() const { return m_fReferenceDistance; }
    void SetAttenuationRolloffFactor(f32 f) { m_fRolloffFactor = f; }
    f32 GetAttenuationRolloffFactor() const { return m_fRolloffFactor; }

    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified) const;
    bool Save(File& file) const;
    bool Load(File& file, u8 objectRecordVersion);

private:
    SoundController(const SoundController&) = delete;
    SoundController& operator=(const SoundController&) = delete;

    static SNDDevice* Device();
    // The sound id's usable channel, or -1 (no bank, id past the limit, no
    // channel, or a channel that no longer holds this controller's start).
    i32 Channel(u32 id) const;
    // The id's channel still plays (or holds paused) the sound this
    // controller started there, not a later one of anybody's.
    bool Holds(u32 id) const;
    // Stores the channel and the device's start count of it.
    bool SetChannel(u32 id, i32 channel, bool loop);
    // Every held channel, or only those that would never end by themselves
    // (started looping, or paused).
    void StopAllChannels(bool unendingOnly = false);

    Object* m_pObject;
    SoundBank* m_pSoundBank;
    u32 m_iFlags;
    f32 m_fReferenceDistance;
    f32 m_fRolloffFactor;
    Array<i32, 20> m_aChannels; // per sound id, -1 for none
    Array<u32, 20> m_aStarts;   // per sound id, the channel's start count when it started
    Array<u8, 20> m_aLoops;     // per sound id, 1 when its channel was started looping
};

} // namespace EngineCore
} // namespace Halvane
