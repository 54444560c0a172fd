// The HUD tree's sounds: one slot per sound number of the HUD sound bank,
// holding the channel that plays it (-1: free). A slot is free once its
// sound has ended: the mixer then gives the channel to the next sound of
// anybody's, so a slot acts on its channel only while that channel still
// holds the start made for it. A finished channel's slot is also cleared by
// the frame step.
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
    while (m_aSoundStarts.GetCount() <= sound)
        if (m_aSoundStarts.Add(0) == kInvalidIndex)
            return false;
    return true;
}

bool HUDTree::SoundSlotOccupied(u32 sound) const
{
    if (sound >= m_aSoundSlots.GetCount() || sound >= m_aSoundStarts.GetCount() || m_aSoundSlots[sound] < 0)
        return false;
    SNDDevice* device = Device();
    return device && device->HoldsStart(m_aSoundSlots[sound], m_aSoundStarts[sound]);
}

void HUDTree::SetSoundSlot(u32 sound, i32 channel)
{
    SNDDevice* device = Device();
    m_aSoundSlots[sound] = channel;
    m_aSoundStarts[sound] = device ? device->GetChannelStartCount(channel) : 0;
}

void HUDTree::SweepSoundSlots()
{
    SNDDevice* device = Device();
    if (!m_pSoundBank || m_aSoundSlots.IsEmpty() || !device || device->IsSuspended())
        return;
    for (u32 i = 0; i < m_aSoundSlots.GetCount(); ++i)
        if (m_aSoundSlots[i] >= 0 && !SoundSlotOccupied(i))
            m_aSoundSlots[i] = -1;
}

void HUDTree::PlaySound(u32 sound, f32 volume, bool loop)
{
    SNDDevice* device = Device();
    if (!device || !PrepareSoundSlot(sound))
        return;
    SNDSound* s = m_pSoundBank->GetSound(sound);
    if (!s)
        return;
    if (!SoundSlotOccupied(sound))
    {
        SetSoundSlot(sound, device->PlaySound(s, volume, loop, 0.5f, nullptr, 0.0f, 1.0f, 0.0f));
        return;
    }
    // An occupied slot that plays is left alone; a paused one resumes with
    // the new volume and looping.
    const i32 channel = m_aSoundSlots[sound];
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
    if (device && PrepareSoundSlot(sound) && SoundSlotOccupied(sound))
        device->PauseChannel(m_aSoundSlots[sound], true);
}

void HUDTree::ResumeSound(u32 sound)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && SoundSlotOccupied(sound))
        device->PauseChannel(m_aSoundSlots[sound], false);
}

void HUDTree::StopSound(u32 sound)
{
    SNDDevice* device = Device();
    if (!device || !PrepareSoundSlot(sound) || m_aSoundSlots[sound] < 0)
        return;
    if (!SoundSlotOccupied(sound) || device->StopChannel(m_aSoundSlots[sound]))
        m_aSoundSlots[sound] = -1;
}

void HUDTree::SetSoundVolume(u32 sound, f32 volume)
{
    SNDDevice* device = Device();
    if (device && PrepareSoundSlot(sound) && SoundSlotOccupied(sound))
        device->SetSoundChannelVolume(m_aSoundSlots[sound], volume);
}

void HUDTree::StopAllSounds()
{
    SNDDevice* device = Device();
    if (device && device->IsSuspended())
        return;
    if (device)
        for (u32 i = 0; i < m_aSoundSlots.GetCount(); ++i)
            if (SoundSlotOccupied(i))
                device->StopChannel(m_aSoundSlots[i]);
    m_aSoundSlots.RemoveAll(false);
    m_aSoundStarts.RemoveAll(false);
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
