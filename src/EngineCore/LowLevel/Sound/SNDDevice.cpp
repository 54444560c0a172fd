#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

bool SNDDevice::Init()
{
    return false;
}

bool SNDDevice::Shutdown()
{
    CallTrace::Record("SNDDevice::Shutdown");
    m_bInitialized = false;
    return true;
}

void SNDDevice::Update(const Vector3&, const Vector3&, const Vector3&)
{
    CallTrace::Record("SNDDevice::Update");
}

void SNDDevice::Mute(bool mute)
{
    CallTrace::Record(mute ? "SNDDevice::Mute(true)" : "SNDDevice::Mute(false)");
    m_bMuted = mute;
}

void SNDDevice::Reset()
{
    CallTrace::Record("SNDDevice::Reset");
}

void SNDDevice::SetMasterVolume(f32 volume)
{
    m_fMasterVolume = volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume;
}

} // namespace EngineCore
} // namespace Halvane
