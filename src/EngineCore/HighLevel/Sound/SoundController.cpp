#include "EngineCore/HighLevel/Sound/SoundController.h"

#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

SoundController::SoundController(Object* owner)
    : m_pObject(owner), m_pSoundBank(nullptr), m_bDistanceAttenuation(true), m_fReferenceDistance(1.0f),
      m_fRolloffFactor(1.0f)
{
}

SoundController::~SoundController()
{
    SetSoundBank(nullptr);
}

void SoundController::RunOneFrame(f32)
{
    CallTrace::Record("SoundController::RunOneFrame");
}

void SoundController::Reinit()
{
    CallTrace::Record("SoundController::Reinit");
}

void SoundController::OnObjectUpdate() {}

void SoundController::SetSoundBank(SoundBank* bank)
{
    if (bank == m_pSoundBank)
        return;
    if (m_pSoundBank)
        m_pSoundBank->Release();
    m_pSoundBank = bank;
    if (m_pSoundBank)
        m_pSoundBank->AddRef();
}

} // namespace EngineCore
} // namespace Halvane
