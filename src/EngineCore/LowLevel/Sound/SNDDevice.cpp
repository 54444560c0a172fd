#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/Private/SNDDeviceHandles.h"
#include "EngineCore/LowLevel/Sound/SNDVoiceStream.h"
#include "Platform/PDL.h"

#include <SDL/SDL.h>
#include <SDL/SDL_mixer.h>

#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {
const int kLogKernel = LogCategory::kNone;
const int kLogSound = LogCategory::kSound;

f32 Clamp01(f32 v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// SDL_mixer volumes are 0 to 128.
int MixerVolume(f32 v)
{
    return (int)(Clamp01(v) * 128.0f);
}

Mix_Chunk* AsChunk(u32 id)
{
    return static_cast<Mix_Chunk*>(SNDDeviceHandles::Get(id, SNDDeviceHandles::kChunk));
}

Mix_Music* AsMusic(u32 id)
{
    return static_cast<Mix_Music*>(SNDDeviceHandles::Get(id, SNDDeviceHandles::kMusic));
}

// Chunks and musics do not outlive the mixer: what resources still hold is
// freed when it closes, and their identifiers then resolve to null.
void FreeMixerObject(u8 kind, void* object, void* extra)
{
    if (kind == SNDDeviceHandles::kChunk)
        Mix_FreeChunk(static_cast<Mix_Chunk*>(object));
    else if (kind == SNDDeviceHandles::kMusic)
    {
        Mix_FreeMusic(static_cast<Mix_Music*>(object));
        if (extra)
            SDL_FreeRW(static_cast<SDL_RWops*>(extra));
    }
}
} // namespace

SNDDevice* SNDDevice::s_pResourceDevice = nullptr;

SNDDevice::SNDDevice()
    : m_oCaps(), m_iDriver(kDriverSDL), m_bInitialized(false), m_bSuspended(false), m_bRecording(false),
      m_bRecordingForStream(false), m_bMuted(false), m_fMasterVolume(0.5f), m_fMusicsVolume(1.0f),
      m_fSoundsVolume(1.0f), m_iCaptureFrequency(11025), m_fCaptureActivityLevel(0.0f), m_fRecordingQuality(0.1f),
      m_vListenerPosition(0.0f, 0.0f, 0.0f), m_iOutputFrequency(kFrequency), m_iOutputChannels(1)
{
    std::memset(&m_oCaps, 0, sizeof(m_oCaps));
}

SNDDevice::~SNDDevice()
{
    if (m_bInitialized)
        Shutdown();
    if (s_pResourceDevice == this)
        s_pResourceDevice = nullptr;
}

bool SNDDevice::Init()
{
    m_bInitialized = m_iDriver == kDriverSDL ? SDL_Init() : false;
    return m_bInitialized;
}

bool SNDDevice::Shutdown()
{
    CallTrace::Record("SNDDevice::Shutdown");
    if (!m_bInitialized)
        return true;
    EnableAudioCapture(false);
    if (m_iDriver == kDriverSDL)
        SDL_Shutdown();
    m_bRecording = false;
    m_bRecordingForStream = false;
    m_oCaptureBuffer.Empty(true);
    m_bInitialized = false;
    return true;
}

void SNDDevice::Reset()
{
    CallTrace::Record("SNDDevice::Reset");
    StopRecording();
    StopAllChannels();
    EnableAudioCapture(false);
}

void SNDDevice::Suspend(bool suspend)
{
    if (!m_bInitialized || suspend == m_bSuspended)
        return;
    m_bSuspended = suspend;
    Log::Message(kLogSound, suspend ? "Audio device suspended" : "Audio device resumed");
}

// ---- Volumes ------------------------------------------------------------------------

void SNDDevice::SetMasterVolume(f32 volume)
{
    if (!IsUsable())
        return;
    m_fMasterVolume = Clamp01(volume);
    // The SDL back end has no master volume.
}

void SNDDevice::SetMusicsVolume(f32 factor)
{
    if (m_bInitialized)
        m_fMusicsVolume = Clamp01(factor);
}

void SNDDevice::SetSoundsVolume(f32 factor)
{
    if (m_bInitialized)
        m_fSoundsVolume = Clamp01(factor);
}

void SNDDevice::SetMusicChannelVolume(i32 channel, f32 volume)
{
    if (IsUsable() && channel >= 0 && m_iDriver == kDriverSDL)
        SDL_SetChannelVolume(channel, volume * m_fMusicsVolume);
}

void SNDDevice::SetSoundChannelVolume(i32 channel, f32 volume)
{
    if (IsUsable() && channel >= 0 && m_iDriver == kDriverSDL)
        SDL_SetChannelVolume(channel, volume * m_fSoundsVolume);
}

void SNDDevice::SetAllChannelsVolume(f32)
{
    // No effect on the SDL back end.
}

void SNDDevice::Mute(bool mute)
{
    CallTrace::Record(mute ? "SNDDevice::Mute(true)" : "SNDDevice::Mute(false)");
    // Kept for readers; the SDL back end has no mute of its own.
    if (IsUsable())
        m_bMuted = mute;
}

// ---- Playing ------------------------------------------------------------------------

i32 SNDDevice::PlaySound(SNDSound* sound, f32 volume, bool loop, f32, const f32*, f32, f32, f32)
{
    if (!IsUsable() || !sound || m_iDriver != kDriverSDL)
        return -1;
    return SDL_PlaySound(sound, volume * m_fSoundsVolume, loop);
}

i32 SNDDevice::PlayMusic(SNDMusic* music, f32, bool loop, f32)
{
    if (!IsUsable() || !music || m_iDriver != kDriverSDL)
        return -1;
    return SDL_PlayMusic(music, loop);
}

bool SNDDevice::StopChannel(i32 channel)
{
    return IsUsable() && channel >= 0 && m_iDriver == kDriverSDL && SDL_StopChannel(channel);
}

bool SNDDevice::StopAllChannels()
{
    return IsUsable() && m_iDriver == kDriverSDL && SDL_StopAllChannels();
}

bool SNDDevice::PauseChannel(i32 channel, bool pause)
{
    return IsUsable() && channel >= 0 && m_iDriver == kDriverSDL && SDL_PauseChannel(channel, pause);
}

bool SNDDevice::PauseAllChannels(bool pause)
{
    return IsUsable() && m_iDriver == kDriverSDL && SDL_PauseAllChannels(pause);
}

bool SNDDevice::IsChannelPlaying(i32 channel)
{
    return IsUsable() && channel >= 0 && m_iDriver == kDriverSDL && SDL_IsChannelPlaying(channel);
}

bool SNDDevice::IsChannelPaused(i32 channel)
{
    return IsUsable() && channel >= 0 && m_iDriver == kDriverSDL && SDL_IsChannelPaused(channel);
}

// SDL_mixer chooses looping only when a sound starts, and has no pitch,
// playback position or 3D placement per channel.
void SNDDevice::SetChannelLooping(i32, bool) {}
void SNDDevice::SetChannelPitch(i32, f32) {}
void SNDDevice::SetChannelPlaybackProgress(i32, f32) {}
f32 SNDDevice::GetChannelPlaybackProgress(i32)
{
    return 0.0f;
}
void SNDDevice::SetChannelPosition(i32, const Vector3&) {}
void SNDDevice::SetChannelRolloffFactor(i32, f32) {}

// ---- Samples and streams ------------------------------------------------------------

bool SNDDevice::SampleLoad(u32& id, const void* data, u32 size, bool pcm, u32, u32)
{
    if (!IsUsable() || m_iDriver != kDriverSDL)
        return false;
    return SDL_SampleLoad(id, data, size, pcm);
}

void SNDDevice::SampleFree(u32 id)
{
    // Freed even while suspended: the sample must not outlive its resource.
    if (m_bInitialized && m_iDriver == kDriverSDL)
        SDL_SampleFree(id);
}

f32 SNDDevice::SampleGetLength(u32)
{
    return 0.0f;
}

bool SNDDevice::StreamOpen(u32& id, const void* data, u32 size)
{
    if (!IsUsable() || m_iDriver != kDriverSDL)
        return false;
    return SDL_StreamOpen(id, data, size);
}

void SNDDevice::StreamClose(u32 id)
{
    if (m_bInitialized && m_iDriver == kDriverSDL)
        SDL_StreamClose(id);
}

f32 SNDDevice::StreamGetLength(u32)
{
    return 0.0f;
}

f32 SNDDevice::StreamGetCursor(u32)
{
    return 0.0f;
}

void SNDDevice::Update(const Vector3& position, const Vector3&, const Vector3&)
{
    CallTrace::Record("SNDDevice::Update");
    if (!IsUsable())
        return;
    m_oDeviceMutex.Lock();
    // The SDL back end places no listener; the position is kept for readers.
    m_vListenerPosition = position;
    m_oDeviceMutex.Unlock();
}

// ---- Voice streams ------------------------------------------------------------------

bool SNDDevice::RegisterVoiceStream(SNDVoiceStream* stream)
{
    if (!stream)
        return false;
    m_oVoiceMutex.Lock();
    const bool ok = m_aVoiceStreams.Contains(stream) || m_aVoiceStreams.Add(stream) != kInvalidIndex;
    m_oVoiceMutex.Unlock();
    return ok;
}

void SNDDevice::UnregisterVoiceStream(SNDVoiceStream* stream)
{
    m_oVoiceMutex.Lock();
    m_aVoiceStreams.Remove(stream);
    m_oVoiceMutex.Unlock();
}

void SNDDevice::MixVoiceStreams(i16* out, u32 frames)
{
    m_oVoiceMutex.Lock();
    if (m_aVoiceStreams.GetCount() == 0)
    {
        m_oVoiceMutex.Unlock();
        return;
    }
    const u32 channels = (u32)(m_iOutputChannels > 0 ? m_iOutputChannels : 1);
    const u32 n = frames * channels;
    i32* acc = (i32*)std::calloc(n, sizeof(i32));
    if (acc)
    {
        for (u32 i = 0; i < m_aVoiceStreams.GetCount(); ++i)
            m_aVoiceStreams[i]->MixInto(acc, frames, channels, (u32)m_iOutputFrequency);
        for (u32 i = 0; i < n; ++i)
        {
            const i32 v = out[i] + acc[i];
            out[i] = (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        std::free(acc);
    }
    m_oVoiceMutex.Unlock();
}

void SNDDevice::SDL_PostMix(void* user, u8* stream, int length)
{
    SNDDevice* device = static_cast<SNDDevice*>(user);
    const u32 channels = (u32)(device->m_iOutputChannels > 0 ? device->m_iOutputChannels : 1);
    if (length > 0)
        device->MixVoiceStreams(reinterpret_cast<i16*>(stream), (u32)length / (2 * channels));
}

// ---- Capture and recording ----------------------------------------------------------

bool SNDDevice::EnableAudioCapture(bool enable)
{
    if (!IsUsable())
        return false;
    if (!enable && m_bRecording)
        StopRecording();
    // Only a capturing back end switches capture; the SDL one has none.
    return false;
}

void SNDDevice::SetAudioCaptureFrequency(u32 f)
{
    if (!IsUsable())
        return;
    m_iCaptureFrequency = f >= 44100 ? 44100 : f >= 22050 ? 22050 : f >= 11025 ? 11025 : f >= 8000 ? 8000 : 5000;
}

void SNDDevice::SetRecordingQuality(f32 quality)
{
    m_fRecordingQuality = Clamp01(quality);
}

bool SNDDevice::StartRecordingAsMusic(const String& name)
{
    if (!IsUsable() || m_bRecording)
        return false;
    m_sRecordingName = name;
    m_sRecordingName += ".mus";
    LockRecordingBuffer();
    m_oCaptureBuffer.Empty(false);
    UnlockRecordingBuffer();
    m_bRecordingForStream = false;
    m_bRecording = true;
    return true;
}

bool SNDDevice::StartRecordingAsStream()
{
    if (!IsUsable() || m_bRecording)
        return false;
    m_sRecordingName.Empty();
    LockRecordingBuffer();
    m_oCaptureBuffer.Empty(false);
    UnlockRecordingBuffer();
    m_bRecordingForStream = true;
    m_bRecording = true;
    return true;
}

void SNDDevice::StopRecording()
{
    if (!m_bInitialized || !m_bRecording || m_bSuspended)
        return;
    m_bRecording = false;
    if (m_bRecordingForStream)
    {
        m_bRecordingForStream = false;
        return;
    }
    // Encoding a music recording needs a capturing back end; none exists
    // here, so the capture holds nothing worth a cache file.
    m_sRecordingName.Empty();
    LockRecordingBuffer();
    m_oCaptureBuffer.Empty(true);
    UnlockRecordingBuffer();
}

bool SNDDevice::AppendCapturedSamples(const i16* samples, u32 count)
{
    if (!m_bRecording || !samples || count == 0)
        return false;
    LockRecordingBuffer();
    const bool ok = m_oCaptureBuffer.AddData(count * 2, samples);
    UnlockRecordingBuffer();
    return ok;
}

void SNDDevice::NormalizeCapturedData()
{
    LockRecordingBuffer();
    const u32 count = m_oCaptureBuffer.GetSize() / 2;
    i16* s = reinterpret_cast<i16*>(m_oCaptureBuffer.GetData());
    u32 peak = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const u32 a = (u32)std::abs((i32)s[i]);
        if (a > peak)
            peak = a;
    }
    if (count && peak != 0 && peak < 32767)
    {
        const f32 k = 32767.0f / (f32)peak;
        for (u32 i = 0; i < count; ++i)
        {
            f32 v = s[i] * k;
            v = v > 32767.0f ? 32767.0f : v < -32767.0f ? -32767.0f : v;
            s[i] = (i16)v;
        }
    }
    UnlockRecordingBuffer();
}

// ---- SDL_mixer back end -------------------------------------------------------------

bool SNDDevice::SDL_Init()
{
    if (m_bInitialized)
        return true;
    if (Mix_OpenAudio(kFrequency, AUDIO_S16LSB, 1, 1024) != 0)
        return false;
    const int allocated = Mix_AllocateChannels(kChannelCount);
    m_oCaps.iMaxChannels = (u32)allocated;
    m_oCaps.iMaxHardwareChannels = (u32)allocated;
    m_oCaps.iCaptureSupported = 0;
    m_oCaps.iCompressedSamples = 1;
    Mix_ReserveChannels(1);
    int frequency = kFrequency, channels = 1;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels))
    {
        m_iOutputFrequency = frequency;
        m_iOutputChannels = channels;
    }
    Mix_SetPostMix(&SNDDevice::SDL_PostMix, this);
    Log::Message(kLogKernel, "--------------------------------------------");
    Log::Message(kLogKernel, "SND Driver : SDL_mixer");
    Log::MessageF(kLogKernel, "SND Max Channels : %d", allocated);
    Log::Message(kLogKernel, "--------------------------------------------");
    return true;
}

bool SNDDevice::SDL_Shutdown()
{
    if (m_bInitialized)
    {
        Mix_SetPostMix(nullptr, nullptr);
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
        SNDDeviceHandles::FreeAll(&FreeMixerObject);
        Mix_CloseAudio();
        m_bInitialized = false;
    }
    return true;
}

i32 SNDDevice::SDL_PlaySound(SNDSound* sound, f32 volume, bool loop)
{
    Mix_Chunk* chunk = sound ? AsChunk(sound->GetSampleID()) : nullptr;
    if (!chunk)
        return -1;
    const int channel = Mix_PlayChannelTimed(-1, chunk, loop ? -1 : 0, -1);
    if (channel < 0)
        return -1;
    Mix_Volume(channel, MixerVolume(volume));
    return channel;
}

i32 SNDDevice::SDL_PlayMusic(SNDMusic* music, bool loop)
{
    Mix_Music* handle = music ? AsMusic(music->GetStreamID()) : nullptr;
    if (!handle)
        return -1;
    if (Mix_PlayMusic(handle, loop ? -1 : 0) < 0)
        return -1;
    PDL_NotifyMusicPlaying(1);
    return 0;
}

void SNDDevice::SDL_SetChannelVolume(i32 channel, f32 volume)
{
    if (channel == 0)
        Mix_VolumeMusic(MixerVolume(volume));
    else
        Mix_Volume(channel, MixerVolume(volume));
}

bool SNDDevice::SDL_StopChannel(i32 channel)
{
    if (channel == 0)
    {
        Mix_HaltMusic();
        PDL_NotifyMusicPlaying(0);
    }
    else
        Mix_HaltChannel(channel);
    return true;
}

bool SNDDevice::SDL_StopAllChannels()
{
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    PDL_NotifyMusicPlaying(0);
    return true;
}

bool SNDDevice::SDL_PauseChannel(i32 channel, bool pause)
{
    if (channel == 0)
        pause ? Mix_PauseMusic() : Mix_ResumeMusic();
    else
        pause ? Mix_Pause(channel) : Mix_Resume(channel);
    return true;
}

bool SNDDevice::SDL_PauseAllChannels(bool pause)
{
    if (pause)
    {
        Mix_Pause(-1);
        Mix_PauseMusic();
    }
    else
    {
        Mix_Resume(-1);
        Mix_ResumeMusic();
    }
    return true;
}

bool SNDDevice::SDL_IsChannelPlaying(i32 channel)
{
    return channel == 0 ? Mix_PlayingMusic() > 0 : Mix_Playing(channel) > 0;
}

bool SNDDevice::SDL_IsChannelPaused(i32 channel)
{
    return channel == 0 ? Mix_PausedMusic() > 0 : Mix_Paused(channel) > 0;
}

bool SNDDevice::SDL_SampleLoad(u32& id, const void* data, u32 size, bool pcm)
{
    id = 0;
    if (!data || size == 0 || pcm)
        return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, (int)size);
    if (!rw)
        return false;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);
    if (!chunk)
        return false;
    id = SNDDeviceHandles::Add(SNDDeviceHandles::kChunk, chunk);
    if (!id)
    {
        Mix_FreeChunk(chunk);
        return false;
    }
    return true;
}

void SNDDevice::SDL_SampleFree(u32 id)
{
    if (!id)
        return;
    if (Mix_Chunk* chunk = AsChunk(id))
        Mix_FreeChunk(chunk);
    SNDDeviceHandles::Remove(id);
}

bool SNDDevice::SDL_StreamOpen(u32& id, const void* data, u32 size)
{
    if (!data || size == 0)
        return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, (int)size);
    if (!rw)
        return false;
    Mix_Music* music = Mix_LoadMUS_RW(rw);
    if (!music)
    {
        SDL_FreeRW(rw);
        return false;
    }
    const u32 handle = SNDDeviceHandles::Add(SNDDeviceHandles::kMusic, music, rw);
    if (!handle)
    {
        Mix_FreeMusic(music);
        SDL_FreeRW(rw);
        return false;
    }
    id = handle;
    return true;
}

void SNDDevice::SDL_StreamClose(u32 id)
{
    if (!id)
        return;
    if (Mix_Music* music = AsMusic(id))
        FreeMixerObject(SNDDeviceHandles::kMusic, music, SNDDeviceHandles::GetExtra(id));
    SNDDeviceHandles::Remove(id);
}

} // namespace EngineCore
} // namespace Halvane
