// The HUD tree's sounds: one slot per sound number of the HUD sound bank,
// holding the channel that plays it (-1: free). A finished channel's slot
// is freed by the frame step.
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace EngineCore {

namespace {

SNDDevice* Device()
{
    return Kernel::GetInstance()->GetSNDDevice();
}

} // namespace

void HUDTree::SetSoundBank(SoundBank* bank)
{
    if (bank == m_pSoundBank)
        return;
    if (m_pSoundBank)
    {
        StopAllSounds();
        m_pSoundBank->Release();
    }
    m_pSoundBank = bank;
    if (bank)
        bank->AddRef();
}

bool HUDTree::PrepareSoundSlot(u32 sound)
{
    if (!m_pSoundBank || sound >= m_pSoundBank->GetSoundIDLimit())
        return false;
    while (m_aSoundSlots.GetCount() <= sound)
        if (m_aSoundSlots.Add(-1) == kInvalidIndex)
            return false;
    return true;
}

void HUDTree::SweepSoundSlots()
{
    SNDDevice* device = Device();
    if (!m_pSoundBank || m_aSoundSlots.IsEmpty() || !device || device->IsSuspended())
        return;
    for (i32& channel : m_aSoundSlots)
        if (channel >= 0 && !device->IsChannelPlaying(channel))
            channel = -1;
}

void HUDTree::PlaySound(u32 sound, f32 volume, bool loop)
{
    SNDDevice* device = Device();
    if (!device || !PrepareSoundSlot(sound))
        return;
    SNDSound* s = m_pSoundBank->GetSound(sound);
    if (!s)
        return;
    i32& channel = m_aSoundSlots[sound];
    if (channel < 0)
    {
        channel = device->PlaySound(s, volume, loop, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
        return;
    }
    // An occupied slot that plays is left alone; a paused one resumes with
    // the new volume and looping.
    if (device->IsChannelPaused(channel))
    {
        device->PauseChannel(channel, false);
        device->SetSoundChannelVolume(channel, volume);
        device->SetChannelLooping(channel, loop);
    }
}

void HUDTree::PauseSound(u32 sound)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && m_aSoundSlots[sound] >= 0)
        device->PauseChannel(m_aSoundSlots[sound], true);
}

void HUDTree::ResumeSound(u32 sound)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && m_aSoundSlots[sound] >= 0)
        device->PauseChannel(m_aSoundSlots[sound], false);
}

void HUDTree::StopSound(u32 sound)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && m_aSoundSlots[sound] >= 0 &&
        device->StopChannel(m_aSoundSlots[sound]))
        m_aSoundSlots[sound] = -1;
}

void HUDTree::SetSoundVolume(u32 sound, f32 volume)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && m_aSoundSlots[sound] >= 0)
        device->SetSoundChannelVolume(m_aSoundSlots[sound], volume);
}

void HUDTree::StopAllSounds()
{
    SNDDevice* device = Device();
    if (device && device->IsSuspended())
        return;
    if (device)
        for (i32 channel : m_aSoundSlots)
            if (channel >= 0)
                device->StopChannel(channel);
    m_aSoundSlots.RemoveAll(false);
}

bool HUDTree::IsSoundPlaying(u32 sound) const
{
    return m_pSoundBank && SoundSlotOccupied(sound);
}

bool HUDTree::IsSoundPaused(u32 sound) const
{
    SNDDevice* device = Device();
    return m_pSoundBank && device && SoundSlotOccupied(sound) && device->IsChannelPaused(m_aSoundSlots[sound]);
}

f32 HUDTree::GetSoundPlaybackProgress(u32 sound) const
{
    SNDDevice* device = Device();
    if (!m_pSoundBank || !device || !SoundSlotOccupied(sound))
        return 0.0f;
    return device->GetChannelPlaybackProgress(m_aSoundSlots[sound]);
}

} // namespace EngineCore
} // namespace Halvane
