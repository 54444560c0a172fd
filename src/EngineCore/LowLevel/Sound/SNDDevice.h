// The sound device over SDL_mixer. Not built yet: it opens no audio.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class SNDDevice
{
public:
    SNDDevice() : m_bInitialized(false), m_bMuted(false), m_fMasterVolume(1.0f) {}
    ~SNDDevice() {}

    bool IsInitialized() const { return m_bInitialized; }
    bool Init();
    bool Shutdown();
    // Places the listener: position, forward and up in world space.
    void Update(const Vector3& position, const Vector3& forward, const Vector3& up);
    void Mute(bool mute);
    bool IsMuted() const { return m_bMuted; }
    void Reset();
    void SetMasterVolume(f32 volume);
    f32 GetMasterVolume() const { return m_fMasterVolume; }
    void SetSoundsVolume(f32) {}
    void SetMusicsVolume(f32) {}
    bool IsRecordingForStream() const { return false; }

private:
    bool m_bInitialized;
    bool m_bMuted;
    f32 m_fMasterVolume;
};

} // namespace EngineCore
} // namespace Halvane
