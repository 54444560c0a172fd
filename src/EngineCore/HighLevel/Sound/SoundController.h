// The sound controller of an object (flag 0x400): its sound bank and the
// spatialisation settings. Not built yet: no sound plays; the frame step,
// restart and placement updates are only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class SoundBank;

class SoundController
{
public:
    explicit SoundController(Object* owner);
    ~SoundController();

    Object* GetObject() const { return m_pObject; }
    void RunOneFrame(f32 dt);
    void Reinit();
    void OnObjectUpdate();

    // Holds one reference on the bank.
    void SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_pSoundBank; }
    void EnableDistanceAttenuation(bool enable) { m_bDistanceAttenuation = enable; }
    bool IsDistanceAttenuationEnabled() const { return m_bDistanceAttenuation; }
    void SetAttenuationReferenceDistance(f32 d) { m_fReferenceDistance = d; }
    f32 GetAttenuationReferenceDistance() const { return m_fReferenceDistance; }
    void SetAttenuationRolloffFactor(f32 f) { m_fRolloffFactor = f; }
    f32 GetAttenuationRolloffFactor() const { return m_fRolloffFactor; }

private:
    SoundController(const SoundController&) = delete;
    SoundController& operator=(const SoundController&) = delete;

    Object* m_pObject;
    SoundBank* m_pSoundBank;
    bool m_bDistanceAttenuation;
    f32 m_fReferenceDistance;
    f32 m_fRolloffFactor;
};

} // namespace EngineCore
} // namespace Halvane
