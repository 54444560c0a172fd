#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/Private/SNDDeviceHandles.h"
#include "EngineCore/LowLevel/Sound/FFTransform.h"
#include "Platform/PDL.h"

#include <vorbis/vorbisenc.h>

#include <SDL/SDL.h>
#include <SDL/SDL_mixer.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {
const int kLogKernel = LogCategory::kNone;
const int kLogSound = LogCategory::kSound;

// NaN (a script's 0/0) reads as 0: cast to an int it would be a negative
// value, which the mixer takes as a query and ignores.
f32 Clamp01(f32 v)
{
    return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
}

// SDL_mixer volumes are 0 to 128. A negative value would only ask the mixer
// for the channel's volume and leave it at whatever the last sound there had.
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
      m_iSpectrumLevelCount(kMaxSpectrumLevels), m_pSpectrum(nullptr), m_pSpectrumIter(nullptr),
      m_pRecordingStream(nullptr), m_pCaptureSource(nullptr), m_bCapturing(false), m_pCacheFileWriter(nullptr),
      m_pCacheFileWriterUser(nullptr), m_vListenerPosition(0.0f, 0.0f, 0.0f),
      m_vListenerForward(0.0f, 0.0f, -1.0f), m_iOutputFrequency(kFrequency),
      m_iOutputChannels(1), m_oConverter(this)
{
    std::memset(&m_oCaps, 0, sizeof(m_oCaps));
    std::memset(m_aSpectrumLevels, 0, sizeof(m_aSpectrumLevels));
    std::memset(m_aChannelStarts, 0, sizeof(m_aChannelStarts));
    std::memset(m_aMutePaused, 0, sizeof(m_aMutePaused));
}

SNDDevice::~SNDDevice()
{
    if (m_bInitialized)
        Shutdown();
    if (m_bCapturing && m_pCaptureSource)
        m_pCaptureSource->Stop();
    FreeRecordingStream();
    EnableAudioCaptureSpectrumAnalyzer(false);
    if (s_pResourceDevice == this)
        s_pResourceDevice = nullptr;
}

bool SNDDevice::Init()
{
    m_bInitialized = m_iDriver == kDriverSDL ? SDL_Init() : false;
    if (m_bInitialized)
        m_oCaps.iCaptureSupported = m_pCaptureSource ? 1 : 0;
    return m_bInitialized;
}

bool SNDDevice::Shutdown()
{
    CallTrace::Record("SNDDevice::Shutdown");
    if (!m_bInitialized)
        return true;
    EnableAudioCaptureSpectrumAnalyzer(false);
    EnableAudioCapture(false);
    if (m_bCapturing && m_pCaptureSource)
        m_pCaptureSource->Stop(); // even while suspended
    m_bCapturing = false;
    if (m_iDriver == kDriverSDL)
        SDL_Shutdown();
    FreeRecordingStream();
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
    // The game that muted (paused, then stopped) is gone: the next one's
    // sounds would otherwise start paused and never be heard.
    m_bMuted = false;
    for (u32& record : m_aMutePaused)
        record = 0;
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
    if (!IsUsable())
        return;
    m_bMuted = mute;
    // A paused game would otherwise go on sounding: SDL_mixer has no mute of
    // its own, so what plays is paused, and only that is resumed (a record
    // whose channel has since been stopped or given to another sound no
    // longer holds its start, and is dropped).
    if (m_iDriver != kDriverSDL)
        return;
    for (i32 channel = 0; channel < kChannelCount; ++channel)
    {
        if (mute)
        {
            if (SDL_IsChannelPlaying(channel) && !SDL_IsChannelPaused(channel))
            {
                SDL_PauseChannel(channel, true);
                m_aMutePaused[channel] = m_aChannelStarts[channel] + 1;
            }
        }
        else if (m_aMutePaused[channel])
        {
            if (HoldsStart(channel, m_aMutePaused[channel] - 1) && SDL_IsChannelPaused(channel))
                SDL_PauseChannel(channel, false);
            m_aMutePaused[channel] = 0;
        }
    }
}

bool SNDDevice::HoldsStart(i32 channel, u32 start)
{
    if (!m_bInitialized || m_iDriver != kDriverSDL || channel < 0 || channel >= kChannelCount ||
        m_aChannelStarts[channel] != start)
        return false;
    return SDL_IsChannelPlaying(channel) || SDL_IsChannelPaused(channel);
}

// ---- Playing ------------------------------------------------------------------------

i32 SNDDevice::PlaySound(SNDSound* sound, f32 volume, bool loop, f32, const f32*, f32, f32, f32)
{
    if (!IsUsable() || !sound || m_iDriver != kDriverSDL)
        return -1;
    SDL_FreeEndedChunks(false);
    const i32 channel = SDL_PlaySound(sound, volume * m_fSoundsVolume, loop, m_bMuted);
    if (channel >= 0 && channel < kChannelCount)
    {
        ++m_aChannelStarts[channel];
        KeepMuted(channel);
    }
    return channel;
}

i32 SNDDevice::PlayMusic(SNDMusic* music, f32 volume, bool loop, f32)
{
    if (!IsUsable() || !music || m_iDriver != kDriverSDL)
        return -1;
    const i32 channel = SDL_PlayMusic(music, volume * m_fMusicsVolume, loop, m_bMuted);
    if (channel == 0)
    {
        ++m_aChannelStarts[0];
        KeepMuted(0);
    }
    return channel;
}

// While muted, what a paused game starts or resumes (its pause handler ran
// after the mute when the host paused from inside the frame's message
// flush) is held paused and resumed with the rest: played at once, a paused
// game was heard.
void SNDDevice::KeepMuted(i32 channel)
{
    if (m_bMuted && channel >= 0 && channel < kChannelCount)
        m_aMutePaused[channel] = m_aChannelStarts[channel] + 1;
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
    if (!IsUsable() || channel < 0 || m_iDriver != kDriverSDL)
        return false;
    if (m_bMuted && channel < kChannelCount)
    {
        // The owner's own pause of a channel the mute holds is its own: the
        // resume after the mute leaves it paused. Its resume waits for the
        // end of the mute.
        if (pause)
            m_aMutePaused[channel] = 0;
        else if (HoldsStart(channel, m_aChannelStarts[channel]))
        {
            KeepMuted(channel);
            return true;
        }
    }
    return SDL_PauseChannel(channel, pause);
}

bool SNDDevice::PauseAllChannels(bool pause)
{
    if (!IsUsable() || m_iDriver != kDriverSDL)
        return false;
    if (m_bMuted)
    {
        for (i32 channel = 0; channel < kChannelCount; ++channel)
            if (!pause && HoldsStart(channel, m_aChannelStarts[channel]))
                KeepMuted(channel);
            else if (pause)
                m_aMutePaused[channel] = 0;
        if (!pause)
            return true;
    }
    return SDL_PauseAllChannels(pause);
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

bool SNDDevice::SetReverbPropertiesByPreset(ReverbPreset)
{
    // Reaches the OpenAL back end alone; SDL_mixer has no reverb.
    return false;
}

// ---- Movie sound --------------------------------------------------------------------

bool SNDDevice::RegisterMovie(MOVMovie* movie)
{
    CallTrace::Record("SNDDevice::RegisterMovie");
    if (!movie || !IsUsable())
        return false;
    // Serialised with the listener update, as a back end that plays movie
    // sound reads both. The SDL back end takes no movie.
    Thread::ScopedLock lock(m_oDeviceMutex);
    return false;
}

void SNDDevice::UnregisterMovie(MOVMovie* movie)
{
    CallTrace::Record("SNDDevice::UnregisterMovie");
    // Also while suspended or shut down: a back end must never keep a movie
    // that is about to close its stream or be freed.
    if (!movie)
        return;
    Thread::ScopedLock lock(m_oDeviceMutex);
}

f32 SNDDevice::GetMovieQueuedTime(MOVMovie*)
{
    // No movie sound is ever queued on the SDL back end.
    return 0.0f;
}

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

void SNDDevice::Update(const Vector3& position, const Vector3& forward, const Vector3&)
{
    CallTrace::Record("SNDDevice::Update");
    if (!IsUsable())
        return;
    m_oDeviceMutex.Lock();
    // The SDL back end places no listener; position and forward axis are
    // kept for readers.
    m_vListenerPosition = position;
    m_vListenerForward = forward;
    m_oDeviceMutex.Unlock();
    if (m_iDriver == kDriverSDL)
        SDL_FreeEndedChunks(false);
}

// ---- Voice streams ------------------------------------------------------------------

bool SNDDevice::RegisterStream(SNDStream* stream)
{
    // The converter's answer, not a plain true: a stream whose decoder or
    // encoder does not open is never converted, and a recording or voice
    // started on it would report success while nothing is heard or kept.
    return m_oConverter.RegisterStream(stream);
}

void SNDDevice::UnregisterStream(SNDStream* stream)
{
    if (stream)
        m_oConverter.UnregisterStream(stream);
}

bool SNDDevice::RegisterPCMStream(SNDStream::AudioBuffer* buffer)
{
    if (!buffer)
        return false;
    Thread::ScopedLock lock(m_oVoiceMutex);
    if (m_aPCMBuffers.Contains(buffer))
        return true;
    if (m_aPCMBuffers.Add(buffer) == kInvalidIndex)
        return false;
    if (m_aPCMPositions.Add(0.0) == kInvalidIndex)
    {
        m_aPCMBuffers.RemoveAt(m_aPCMBuffers.GetCount() - 1, 1);
        return false;
    }
    return true;
}

void SNDDevice::UnregisterPCMStream(SNDStream::AudioBuffer* buffer)
{
    Thread::ScopedLock lock(m_oVoiceMutex);
    u32 index = 0;
    if (!buffer || !m_aPCMBuffers.Search(buffer, index))
        return;
    m_aPCMBuffers.RemoveAt(index, 1);
    m_aPCMPositions.RemoveAt(index, 1);
}

namespace {

// Adds the frames of one PCM buffer into acc (frames x outChannels), stepping
// through the buffer at its frequency over the output's, and takes the frames
// used out of it. A mono buffer feeds both sides; a stereo output from a
// mono one, or the reverse, averages or copies.
void MixBufferInto(SNDStream::AudioBuffer& b, f64& position, i32* acc, u32 frames, u32 outChannels,
                   u32 outFrequency)
{
    Thread::ScopedLock lock(b.oMutex);
    const u32 channels = b.iChannels;
    if (channels == 0 || b.iFrequency == 0)
        return;
    const u32 frameBytes = 2 * channels;
    const u32 available = b.oSamples.GetSize() / frameBytes;
    const u8* data = b.oSamples.GetData();
    const f64 step = (f64)b.iFrequency / (f64)outFrequency;
    for (u32 i = 0; i < frames; ++i)
    {
        const u32 index = (u32)position;
        if (index >= available)
            break;
        i16 left, right;
        std::memcpy(&left, data + (size_t)index * frameBytes, 2);
        right = left;
        if (channels >= 2)
            std::memcpy(&right, data + (size_t)index * frameBytes + 2, 2);
        if (outChannels == 1)
            acc[i] += (left + right) / 2;
        else
        {
            acc[i * outChannels] += left;
            acc[i * outChannels + 1] += right;
        }
        position += step;
    }
    u32 used = (u32)position;
    if (used > available)
        used = available;
    if (used)
    {
        b.oSamples.RemoveLeft(used * frameBytes);
        position -= used;
    }
    if (b.oSamples.GetSize() < frameBytes)
        position = 0.0; // drained: the next frames start afresh
}

} // namespace

void SNDDevice::MixPCMStreams(i16* out, u32 frames)
{
    Thread::ScopedLock lock(m_oVoiceMutex);
    if (m_aPCMBuffers.GetCount() == 0 || m_iOutputFrequency <= 0)
        return;
    const u32 channels = (u32)(m_iOutputChannels > 0 ? m_iOutputChannels : 1);
    const u32 n = frames * channels;
    i32* acc = (i32*)std::calloc(n, sizeof(i32));
    if (!acc)
        return;
    for (u32 i = 0; i < m_aPCMBuffers.GetCount(); ++i)
        MixBufferInto(*m_aPCMBuffers[i], m_aPCMPositions[i], acc, frames, channels, (u32)m_iOutputFrequency);
    for (u32 i = 0; i < n; ++i)
    {
        const i32 v = out[i] + acc[i];
        out[i] = (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    std::free(acc);
}

void SNDDevice::SDL_PostMix(void* user, u8* stream, int length)
{
    SNDDevice* device = static_cast<SNDDevice*>(user);
    const u32 channels = (u32)(device->m_iOutputChannels > 0 ? device->m_iOutputChannels : 1);
    if (length > 0)
        device->MixPCMStreams(reinterpret_cast<i16*>(stream), (u32)length / (2 * channels));
}

// ---- Capture and recording ----------------------------------------------------------

bool SNDDevice::EnableAudioCapture(bool enable)
{
    if (!IsUsable())
        return false;
    if (!enable && m_bRecording)
        StopRecording();
    // Only a plugged-in source captures; the SDL back end has none.
    if (!m_pCaptureSource)
        return false;
    if (!enable)
    {
        if (m_bCapturing)
            m_pCaptureSource->Stop();
        m_bCapturing = false;
        return true;
    }
    if (!m_bCapturing)
        m_bCapturing = m_pCaptureSource->Start(this, m_iCaptureFrequency);
    return m_bCapturing;
}

void SNDDevice::SetCaptureSource(SNDCaptureSource* source)
{
    if (m_bCapturing && m_pCaptureSource)
        m_pCaptureSource->Stop();
    m_bCapturing = false;
    m_pCaptureSource = source;
    m_oCaps.iCaptureSupported = source ? 1 : 0;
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
    // The name becomes a cache file's path: one that climbs out of the cache
    // folder would overwrite any file of the user's.
    if (!FileUtils::IsConfinedRelativePath(name))
    {
        Log::WarningF(kLogSound, "%s : not a valid recording name", LogBytes(name.CStr()).CStr());
        return false;
    }
    m_sRecordingName = name;
    m_sRecordingName += ".mus";
    m_oCaptureMutex.Lock();
    m_oCaptureBuffer.Empty(false);
    m_oEncodedBuffer.Empty(false);
    m_bRecordingForStream = false;
    m_bRecording = true;
    m_oCaptureMutex.Unlock();
    return true;
}

void SNDDevice::FreeRecordingStream()
{
    m_oCaptureMutex.Lock();
    SNDStream* stream = m_pRecordingStream;
    m_pRecordingStream = nullptr;
    m_oCaptureMutex.Unlock();
    if (stream)
        Memory::Free(stream, true); // leaves the converter first
}

bool SNDDevice::StartRecordingAsStream()
{
    if (!IsUsable() || m_bRecording)
        return false;
    m_sRecordingName.Empty();
    FreeRecordingStream();
    SNDStream* stream = nullptr;
    if (!Memory::Alloc(stream, false, __FILE__, __LINE__, 0))
        return false;
    new (stream) SNDStream(this);
    stream->SetMode(SNDStream::kModeEncode);
    stream->SetAudioChannelCount(1);
    stream->SetAudioFrequency((int)m_iCaptureFrequency);
    stream->SetAudioEncodeQuality(m_fRecordingQuality);
    if (!RegisterStream(stream))
    {
        Memory::Free(stream, true);
        return false;
    }
    m_oCaptureMutex.Lock();
    m_oCaptureBuffer.Empty(false);
    m_oEncodedBuffer.Empty(false);
    m_pRecordingStream = stream;
    m_bRecordingForStream = true;
    m_bRecording = true;
    m_oCaptureMutex.Unlock();
    return true;
}

void SNDDevice::StopRecording()
{
    if (!m_bInitialized || !m_bRecording || m_bSuspended)
        return;
    m_oCaptureMutex.Lock();
    m_bRecording = false;
    m_oCaptureMutex.Unlock();
    if (m_bRecordingForStream)
    {
        m_bRecordingForStream = false;
        // The stream stays allocated until the next stream recording.
        if (m_pRecordingStream)
            UnregisterStream(m_pRecordingStream);
        return;
    }
    if (!m_sRecordingName.IsEmpty() && m_oCaptureBuffer.GetSize() != 0)
    {
        NormalizeCapturedData();
        if (VorbisEncodeCapturedData())
        {
            m_oCaptureBuffer.Empty(true);
            if (m_pCacheFileWriter)
                m_pCacheFileWriter(m_sRecordingName, m_oEncodedBuffer, m_pCacheFileWriterUser);
        }
    }
    m_sRecordingName.Empty();
    m_oCaptureMutex.Lock();
    m_oCaptureBuffer.Empty(true);
    m_oEncodedBuffer.Empty(true);
    m_oCaptureMutex.Unlock();
}

Buffer& SNDDevice::GetRecordingBuffer()
{
    return m_pRecordingStream ? m_pRecordingStream->GetOutputAudioBuffer().oSamples : m_oCaptureBuffer;
}

void SNDDevice::LockRecordingBuffer()
{
    if (m_pRecordingStream)
        m_pRecordingStream->LockOutputAudioBuffer();
    else
        m_oCaptureMutex.Lock();
}

void SNDDevice::UnlockRecordingBuffer()
{
    if (m_pRecordingStream)
        m_pRecordingStream->UnlockOutputAudioBuffer();
    else
        m_oCaptureMutex.Unlock();
}

void SNDDevice::ClearRecordingBuffer()
{
    if (m_pRecordingStream)
        m_pRecordingStream->ClearOutputAudioBuffer(m_pRecordingStream->GetOutputAudioBuffer().oSamples.GetSize());
    else
        m_oCaptureBuffer.Empty(false);
}

bool SNDDevice::AppendCapturedSamples(const i16* samples, u32 count)
{
    if (!samples || count == 0 || count > 0x7FFFFFFFu)
        return false;
    m_oCaptureMutex.Lock();
    ComputeActivityAndSpectrumLevels(samples, count * 2);
    bool ok = false;
    if (m_bRecording && m_bRecordingForStream && m_pRecordingStream)
    {
        m_pRecordingStream->LockInputAudioBuffer();
        ok = m_pRecordingStream->AppendInputAudioData(samples, count * 2);
        m_pRecordingStream->UnlockInputAudioBuffer();
    }
    else if (m_bRecording)
        ok = m_oCaptureBuffer.AddData(count * 2, samples);
    m_oCaptureMutex.Unlock();
    return ok;
}

// ---- Spectrum -----------------------------------------------------------------------

bool SNDDevice::EnableAudioCaptureSpectrumAnalyzer(bool enable)
{
    if (!enable)
    {
        m_oCaptureMutex.Lock();
        if (m_pSpectrum)
            Memory::Free(m_pSpectrum, true);
        if (m_pSpectrumIter)
            Memory::Free(m_pSpectrumIter, true);
        m_pSpectrum = nullptr;
        m_pSpectrumIter = nullptr;
        m_oCaptureMutex.Unlock();
        return true;
    }
    if (!m_oCaps.iCaptureSupported)
        return false;
    if (m_pSpectrum)
        return true;
    FFTransform* transform = nullptr;
    FFTSampleIter* iter = nullptr;
    if (!Memory::Alloc(transform, true, __FILE__, __LINE__, 20))
        return false;
    if (!Memory::Alloc(iter, true, __FILE__, __LINE__, 20) || !transform->Init((i32)m_iCaptureFrequency, 2048))
    {
        Memory::Free(transform, true);
        if (iter)
            Memory::Free(iter, true);
        return false;
    }
    iter->iSelector = 3;
    m_oCaptureMutex.Lock();
    m_pSpectrum = transform;
    m_pSpectrumIter = iter;
    m_oCaptureMutex.Unlock();
    return true;
}

void SNDDevice::ComputeActivityAndSpectrumLevels(const void* data, u32 bytes)
{
    const u32 count = data ? bytes / 2 : 0;
    const u8* p = static_cast<const u8*>(data);
    i32 peak = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const i32 v = (i16)(u16)(p[2 * i] | (p[2 * i + 1] << 8));
        peak = std::abs(v) > peak ? std::abs(v) : peak;
    }
    m_fCaptureActivityLevel = (f32)peak / 32768.0f;
    if (!m_pSpectrum || !m_pSpectrumIter || count <= 127)
        return;
    u32 m = 1;
    while (m * 2 <= count && m < 1024)
        m *= 2;
    FFTSampleIter& it = *m_pSpectrumIter;
    it.iSelector = 2;
    it.pData = p;
    it.iLength = (i32)(m * 2);
    it.iBytesPerSample = 2;
    it.bInterleaved = 0;
    it.iPosition = 0;
    const bool ok = m_pSpectrum->fftTransformMag(it, true);
    it.pData = nullptr; // the block is the caller's
    if (!ok)
        return;
    const f32* values = m_pSpectrum->GetOutput();
    const u32 half = m / 2;
    const u32 levels = m_iSpectrumLevelCount;
    const u32 width = half / (levels + 1);
    i32 table[kMaxSpectrumLevels] = {};
    u32 entry = 0, counted = 0;
    i32 top = 0;
    bool first = true;
    for (u32 i = 0; i < half; ++i)
    {
        if (values[i] > (f32)top)
            top = (i32)values[i];
        if (++counted == width + 1)
        {
            // The first group (the lowest frequencies) is dropped.
            if (!first && entry < kMaxSpectrumLevels)
                table[entry++] = top;
            first = false;
            top = 0;
            counted = 0;
        }
    }
    if (entry < levels && entry < kMaxSpectrumLevels)
        table[entry++] = top;
    for (u32 i = 0; i < levels && i < kMaxSpectrumLevels; ++i)
        m_aSpectrumLevels[i] = (f32)(table[i] > 0 ? table[i] : 0) / 255.0f;
}

// ---- Background Ogg Vorbis decoding --------------------------------------------------

SNDDevice::OGGDecompressor::OGGDecompressor()
    : m_pInput(nullptr), m_iInputLength(0), m_iOutputCapacity(0), m_pOutput(nullptr), m_iOutputLength(0),
      m_bOverflow(false)
{
    SetName("OGGDecompressorThread");
}

SNDDevice::OGGDecompressor::~OGGDecompressor()
{
    while (IsRunning())
        usleep(10000);
    FreeArrays();
}

void SNDDevice::OGGDecompressor::FreeArrays()
{
    if (m_pInput)
        Memory::FreeArray(m_pInput, false);
    if (m_pOutput)
        Memory::FreeArray(m_pOutput, false);
    m_pInput = m_pOutput = nullptr;
    m_iInputLength = m_iOutputCapacity = m_iOutputLength = 0;
}

bool SNDDevice::OGGDecompressor::Init(const void* data, u32 length, u32 capacity)
{
    FreeArrays();
    if (!data || length == 0 || capacity == 0)
        return false;
    if (!Memory::AllocArray(m_pInput, length, false, __FILE__, __LINE__, MemoryCategory::kSounds) ||
        !Memory::AllocArray(m_pOutput, capacity, false, __FILE__, __LINE__, MemoryCategory::kSounds))
    {
        FreeArrays();
        return false;
    }
    std::memcpy(m_pInput, data, length);
    m_iInputLength = length;
    m_iOutputCapacity = capacity;
    return true;
}

int SNDDevice::OGGDecompressor::Run()
{
    bool overflow = false;
    DecompressOGG(m_pInput, m_iInputLength, m_iOutputCapacity, m_pOutput, m_iOutputLength, overflow);
    m_bOverflow = overflow;
    return 0;
}

// ---- Vorbis encoding of a music recording -------------------------------------------

namespace {
bool AppendPage(Buffer& out, const ogg_page& page)
{
    return out.AddData((u32)page.header_len, page.header) && out.AddData((u32)page.body_len, page.body);
}
} // namespace

bool SNDDevice::VorbisEncodeCapturedData()
{
    m_oEncodedBuffer.Empty(false);
    const u32 total = m_oCaptureBuffer.GetSize() & ~1u;
    const f64 wanted = (f64)total * (f64)m_fRecordingQuality;
    m_oEncodedBuffer.Reserve((u32)(wanted < 67108864.0 ? wanted : 67108864.0));

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, (long)m_iCaptureFrequency, m_fRecordingQuality) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "Varek/Kelbry");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    std::srand((unsigned)std::time(nullptr));
    ogg_stream_state stream;
    ogg_stream_init(&stream, std::rand());

    bool ok = true;
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        ok = AppendPage(m_oEncodedBuffer, page) && ok;

    const u8* samples = m_oCaptureBuffer.GetData();
    u32 offset = 0;
    bool eos = false;
    while (!eos)
    {
        const u32 left = total - offset;
        if (left == 0)
            vorbis_analysis_wrote(&dsp, 0);
        else
        {
            const u32 bytes = left < 16384 ? left : 16384;
            const u32 n = bytes / 2;
            float** in = vorbis_analysis_buffer(&dsp, (int)n);
            for (u32 i = 0; i < n; ++i)
            {
                const i16 v = (i16)(u16)(samples[offset + 2 * i] | (samples[offset + 2 * i + 1] << 8));
                in[0][i] = (float)v / 32768.0f;
            }
            vorbis_analysis_wrote(&dsp, (int)n);
            offset += bytes;
        }
        while (!eos && vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (!eos && vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (!eos && ogg_stream_pageout(&stream, &page) != 0)
                {
                    ok = AppendPage(m_oEncodedBuffer, page) && ok;
                    eos = ogg_page_eos(&page) != 0;
                }
            }
        }
        if (left == 0 && !eos)
        {
            // Everything is out of the encoder and no page ended the
            // stream: flush what is left as the last page, or this loop
            // would never end.
            while (ogg_stream_flush(&stream, &page) != 0)
            {
                ok = AppendPage(m_oEncodedBuffer, page) && ok;
                eos = true;
            }
            eos = true;
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // False when a page could not be kept (memory ran out): a truncated
    // file must not be written as the recording.
    return ok;
}

void SNDDevice::NormalizeCapturedData()
{
    m_oCaptureMutex.Lock();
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
    m_oCaptureMutex.Unlock();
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
        SDL_FreeEndedChunks(true);
        SNDDeviceHandles::FreeAll(&FreeMixerObject);
        Mix_CloseAudio();
        m_bInitialized = false;
    }
    return true;
}

i32 SNDDevice::SDL_PlaySound(SNDSound* sound, f32 volume, bool loop, bool paused)
{
    Mix_Chunk* chunk = sound ? AsChunk(sound->GetSampleID()) : nullptr;
    if (!chunk)
        return -1;
    // The mixer thread must not mix the new channel before its volume is
    // set: with the audio locked around both, the first samples are heard
    // at the asked level, not at whatever the channel last had.
    SDL_LockAudio();
    const int channel = Mix_PlayChannelTimed(-1, chunk, loop ? -1 : 0, -1);
    if (channel >= 0)
        Mix_Volume(channel, MixerVolume(volume));
    // Paused before the mixer sees it: not one sample is heard.
    if (channel >= 0 && paused)
        Mix_Pause(channel);
    SDL_UnlockAudio();
    return channel < 0 ? -1 : channel;
}

i32 SNDDevice::SDL_PlayMusic(SNDMusic* music, f32 volume, bool loop, bool paused)
{
    Mix_Music* handle = music ? AsMusic(music->GetStreamID()) : nullptr;
    if (!handle)
        return -1;
    // The mixer's music volume outlives the music: set before the start, the
    // new music is heard from its first sample at its own level, never at
    // the level the previous one was faded to.
    Mix_VolumeMusic(MixerVolume(volume));
    SDL_LockAudio();
    const bool started = Mix_PlayMusic(handle, loop ? -1 : 0) == 0;
    if (started && paused)
        Mix_PauseMusic();
    SDL_UnlockAudio();
    if (!started)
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

namespace {

bool IsChunkPlaying(Mix_Chunk* chunk)
{
    for (int channel = 1; channel < SNDDevice::kChannelCount; ++channel)
        if (Mix_GetChunk(channel) == chunk && Mix_Playing(channel))
            return true;
    return false;
}

} // namespace

void SNDDevice::SDL_SampleFree(u32 id)
{
    if (!id)
        return;
    SDL_FreeEndedChunks(false);
    Mix_Chunk* chunk = AsChunk(id);
    SNDDeviceHandles::Remove(id);
    if (!chunk)
        return;
    // Mix_FreeChunk halts every channel playing the chunk: a sound whose
    // bank or owner lets go of it would be cut off mid-play. It is kept
    // until those channels end (when it cannot be kept, it goes now).
    if (IsChunkPlaying(chunk) && m_aEndingChunks.Add(chunk) != kInvalidIndex)
        return;
    Mix_FreeChunk(chunk);
}

void SNDDevice::SDL_FreeEndedChunks(bool all)
{
    for (u32 i = m_aEndingChunks.GetCount(); i-- > 0;)
    {
        Mix_Chunk* chunk = static_cast<Mix_Chunk*>(m_aEndingChunks[i]);
        if (!all && IsChunkPlaying(chunk))
            continue;
        Mix_FreeChunk(chunk);
        m_aEndingChunks.RemoveAt(i, 1);
    }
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
