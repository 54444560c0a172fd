/*
 * Plays the sounds of one object's bank on the mixer and tracks at most one channel per sound id.
 * PlaySound gets the sound from the bank, starts it on the device and records channel, start count
 * and looping in three arrays indexed by sound id. The later calls on a sound go through
 * Channel(), which answers -1 once the device no longer confirms that start, so they do nothing on
 * a channel that has passed to another sound. RunOneFrame clears such slots, and OnObjectUpdate
 * moves playing channels along with the object. The device is looked up at each use and may be
 * absent.
 */
#include "EngineCore/HighLevel/Sound/SoundController.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace Halvane {
namespace EngineCore {

SoundController::SoundController(Object* owner)
    : m_pObject(owner), m_pSoundBank(nullptr), m_iFlags(0), m_fReferenceDistance(1.0f), m_fRolloffFactor(1.0f)
{
}

SoundController::~SoundController()
{
    // A one-shot sound plays to its end after its object is gone. A looping
    // one, or any paused one, would hold its channel for good with no
    // controller left to stop or resume it: objects destroyed while a pause
    // menu holds their sounds would leave the mixer without free channels.
    StopAllChannels(true);
    SetSoundBank(nullptr);
}

SNDDevice* SoundController::Device()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetSNDDevice() : nullptr;
}

i32 SoundController::Channel(u32 id) const
{
    // Slots outlive a change of bank, so an id can still have a live channel and yet lie past the
    // new bank's limit.
    if (!m_pSoundBank || id >= m_pSoundBank->GetSoundIDLimit() || !Holds(id))
        return -1;
    return m_aChannels[id];
}

// A channel is the mixer's to give to the next sound once this one ends,
// also while the object is inactive and its frame step does not run: a
// channel is acted on only while it still holds the start made here.
bool SoundController::Holds(u32 id) const
{
    // The arrays are checked separately: SetChannel grows them one after another, and a failed Add
    // can leave m_aStarts shorter than m_aChannels.
    if (id >= m_aChannels.GetCount() || id >= m_aStarts.GetCount() || m_aChannels[id] < 0)
        return false;
    SNDDevice* device = Device();
    return device && device->HoldsStart(m_aChannels[id], m_aStarts[id]);
}

i32 SoundController::GetSoundChannel(u32 id) const
{
    // The raw slot, without the check Channel() makes: an ended sound's channel can still be
    // returned until RunOneFrame clears it.
    return id < m_aChannels.GetCount() ? m_aChannels[id] : -1;
}

bool SoundController::SetChannel(u32 id, i32 channel, bool loop)
{
    // Fills the gap up to id: with 2 entries and id 4, three are added and the count becomes 5.
    // All three arrays are grown before a value is stored, so a failed Add leaves the existing
    // slots as they were.
    while (m_aChannels.GetCount() <= id)
        if (m_aChannels.Add(-1) == kInvalidIndex)
            return false;
    while (m_aStarts.GetCount() <= id)
        if (m_aStarts.Add(0) == kInvalidIndex)
            return false;
    while (m_aLoops.GetCount() <= id)
        if (m_aLoops.Add(0) == kInvalidIndex)
            return false;
    // The mixer keeps the looping a channel was started with.
    m_aLoops[id] = loop ? 1 : 0;
    SNDDevice* device = Device();
    m_aChannels[id] = channel;
    // Read after the start, so that the count is the one Holds() has to find again. For a negative
    // channel the count does not matter: Holds() rejects the slot before comparing it.
    m_aStarts[id] = device ? device->GetChannelStartCount(channel) : 0;
    return true;
}

void SoundController::StopAllChannels(bool unendingOnly)
{
    SNDDevice* device = Device();
    for (u32 i = 0; i < m_aChannels.GetCount(); ++i)
    {
        const bool held = device && Holds(i);
        // Passes over a held one-shot that is not paused and leaves its slot filled. A slot
        // without an entry in m_aLoops counts as not looping.
        if (unendingOnly && held && !(i < m_aLoops.GetCount() && m_aLoops[i]) &&
            !device->IsChannelPaused(m_aChannels[i]))
            continue;
        // A channel no longer held may be playing somebody else's sound, so only its slot is
        // cleared.
        if (held)
            device->StopChannel(m_aChannels[i]);
        m_aChannels[i] = -1;
    }
}

bool SoundController::RunOneFrame(f32)
{
    CallTrace::Record("SoundController::RunOneFrame");
    SNDDevice* device = Device();
    if (!m_pSoundBank || !m_pObject || !device)
        return true;
    // Channel() would reject these slots anyway; clearing them keeps GetSoundChannel from
    // reporting ended sounds.
    for (u32 i = 0; i < m_aChannels.GetCount(); ++i)
        if (m_aChannels[i] >= 0 && !Holds(i))
            m_aChannels[i] = -1;
    return true;
}

bool SoundController::Reinit()
{
    CallTrace::Record("SoundController::Reinit");
    // One-shot sounds are stopped here too, unlike in the destructor. Bank and attenuation
    // settings stay.
    StopAllChannels();
    return true;
}

void SoundController::OnObjectUpdate()
{
    SNDDevice* device = Device();
    if (!IsDistanceAttenuationEnabled() || !device || !m_pObject)
        return;
    const Vector3 position = m_pObject->GetGlobalTranslation();
    // Without the Holds() check, another object's sound on a reused channel would be moved here.
    for (u32 i = 0; i < m_aChannels.GetCount(); ++i)
        if (Holds(i) && device->IsChannelPlaying(m_aChannels[i]))
            device->SetChannelPosition(m_aChannels[i], position);
}

void SoundController::SetSoundBank(SoundBank* bank)
{
    // Releasing first would destroy the bank if this controller held its last reference, before
    // AddRef could take a new one.
    if (bank == m_pSoundBank)
        return;
    if (m_pSoundBank)
        m_pSoundBank->Release();
    m_pSoundBank = bank;
    if (m_pSoundBank)
        m_pSoundBank->AddRef();
}

void SoundController::PlaySound(u32 id, f32 volume, bool loop, f32 priority)
{
    SNDDevice* device = Device();
    if (!m_pSoundBank || id >= m_pSoundBank->GetSoundIDLimit() || !device)
        return;
    SNDSound* sound = m_pSoundBank->GetSound(id);
    if (!sound)
        return;
    const bool attenuate = IsDistanceAttenuationEnabled() && m_pObject;
    const Vector3 position = attenuate ? m_pObject->GetGlobalTranslation() : Vector3(0.0f, 0.0f, 0.0f);
    // A slot whose channel went to another sound is free: the sound starts anew.
    const i32 channel = Channel(id);
    // Three cases: no channel starts the sound, a paused one is resumed with the new volume and
    // looping, a playing one ignores the call. The priority counts only for a new start.
    if (channel < 0)
    {
        const f32 at[3] = {position.x, position.y, position.z};
        const i32 started = attenuate ? device->PlaySound(sound, volume, loop, priority, at, m_fRolloffFactor,
                                                          m_fReferenceDistance, 0.0f)
                                      : device->PlaySound(sound, volume, loop, priority, nullptr, 0.0f, 1.0f, 0.0f);
        SetChannel(id, started, loop);
        return;
    }
    if (device->IsChannelPaused(channel))
    {
        device->PauseChannel(channel, false);
        device->SetSoundChannelVolume(channel, volume);
        device->SetChannelLooping(channel, loop);
        if (attenuate)
            device->SetChannelPosition(channel, position);
    }
    // A channel still playing is left alone.
}

void SoundController::StopSound(u32 id)
{
    const i32 channel = Channel(id);
    if (channel >= 0)
        if (SNDDevice* device = Device())
            device->StopChannel(channel);
    // Also clears a slot whose sound has already ended, so GetSoundChannel answers -1 at once and
    // not only after the next frame step. An id never played may have no slot yet.
    if (m_pSoundBank && id < m_pSoundBank->GetSoundIDLimit() && id < m_aChannels.GetCount())
        m_aChannels[id] = -1;
}

void SoundController::PauseSound(u32 id)
{
    const i32 channel = Channel(id);
    if (channel >= 0 && Device())
        Device()->PauseChannel(channel, true);
}

void SoundController::ResumeSound(u32 id)
{
    const i32 channel = Channel(id);
    // Only lifts the pause: unlike PlaySound, it neither starts a sound that has ended nor changes
    // volume or looping.
    if (channel >= 0 && Device())
        Device()->PauseChannel(channel, false);
}

void SoundController::SetSoundVolume(u32 id, f32 volume)
{
    const i32 channel = Channel(id);
    if (channel >= 0 && Device())
        Device()->SetSoundChannelVolume(channel, volume);
}

void SoundController::SetSoundPitch(u32 id, f32 pitch)
{
    const i32 channel = Channel(id);
    if (channel >= 0 && Device())
        Device()->SetChannelPitch(channel, pitch);
}

void SoundController::SetSoundPlaybackProgress(u32 id, f32 progress)
{
    const i32 channel = Channel(id);
    if (channel >= 0 && Device())
        Device()->SetChannelPlaybackProgress(channel, progress);
}

bool SoundController::IsSoundPlaying(u32 id) const
{
    const i32 channel = Channel(id);
    return channel >= 0 && Device() && Device()->IsChannelPlaying(channel);
}

bool SoundController::IsSoundPaused(u32 id) const
{
    const i32 channel = Channel(id);
    return channel >= 0 && Device() && Device()->IsChannelPaused(channel);
}

f32 SoundController::GetSoundPlaybackProgress(u32 id) const
{
    const i32 channel = Channel(id);
    // 0 also stands for "no channel", so it does not tell a sound at its beginning from one that
    // is not playing.
    return (channel >= 0 && Device()) ? Device()->GetChannelPlaybackProgress(channel) : 0.0f;
}

void SoundController::EnableDistanceAttenuation(bool enable)
{
    // Channels are not touched here: those already playing are placed from the next OnObjectUpdate
    // on, and after disabling they are no longer moved. Other flag bits are kept.
    if (enable)
        m_iFlags |= kFlagDistanceAttenuation;
    else
        m_iFlags &= ~(u32)kFlagDistanceAttenuation;
}

bool SoundController::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified) const
{
    if (!m_pSoundBank)
        return false;
    bool added = false;
    if (typeFilter == Resource::kTypeSoundBank || typeFilter == Resource::kTypeAll)
        if (!onlyModified || m_pSoundBank->HasBeenModified())
        {
            const ResourceRef ref(Resource::kTypeSoundBank, m_pSoundBank->GetName());
            // A bank already in the list does not count as added, so the result tells whether the
            // list grew.
            if (!out.Contains(ref) && out.Add(ref) != kInvalidIndex)
                added = true;
        }
    // Asked even when the bank itself was filtered out or is unmodified, since what it refers to
    // may still match.
    if (m_pSoundBank->SearchReferencedResources(typeFilter, out, onlyModified, false))
        added = true;
    return added;
}

bool SoundController::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    // The name is written even without a bank, so that the fields after it stay where Load reads
    // them.
    file << (m_pSoundBank ? m_pSoundBank->GetNameForSave() : String());
    file << m_iFlags;
    file << m_fReferenceDistance;
    file << m_fRolloffFactor;
    return file.EndWriteSection();
}

bool SoundController::Load(File& file, u8 objectRecordVersion)
{
    // Dropped before reading: if the section cannot be opened or the bank is not found, the
    // controller is left without a bank, not with the old one.
    SetSoundBank(nullptr);
    if (!file.BeginReadSection())
        return false;
    String name;
    file >> name;
    Kernel* kernel = Kernel::GetInstance();
    if (name.GetTextLength() > 0 && kernel && kernel->GetResourceFactory())
        if (Resource* r = kernel->GetResourceFactory()->GetResource(Resource::kTypeSoundBank,
                                                                    kernel->GetPackName() + name))
        {
            SetSoundBank(static_cast<SoundBank*>(r));
            // SetSoundBank took its own reference, so the one from GetResource is given back.
            r->Release();
        }
    // Older records end after the name: at version 41 the flags and both factors keep their
    // present values, which are 0, 1.0 and 1.0 in a new controller.
    if (objectRecordVersion >= 42)
    {
        file >> m_iFlags;
        file >> m_fReferenceDistance;
        file >> m_fRolloffFactor;
    }
    file.EndReadSection();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
