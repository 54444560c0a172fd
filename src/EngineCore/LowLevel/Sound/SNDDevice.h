// The sound device: device-wide state (initialisation, suspension, master
// volume, music and sound volume factors, capture and recording) in front of
// the back end chosen by a selector. Only the SDL_mixer back end (selector 6)
// plays here: channel 0 is the music, channels 1 to 31 the sounds. A negative
// channel means none. Every playback operation is refused (false, 0 or -1)
// while the device is not initialised or is suspended.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace Halvane {
namespace EngineCore {

class MOVMovie;
class SNDMusic;
class SNDSound;
class FFTransform;
struct FFTSampleIter;

// Where captured sound comes from. No back end here captures: a source is
// plugged into the device (tests feed one from a file); while capture is on
// it hands blocks of 16-bit mono samples at the capture frequency to
// SNDDevice::AppendCapturedSamples, from any thread.
class SNDCaptureSource
{
public:
    virtual ~SNDCaptureSource() {}
    virtual bool Start(class SNDDevice* device, u32 frequency) = 0;
    // Returns once no block is being delivered any more.
    virtual void Stop() = 0;
};

class SNDDevice
{
public:
    enum Driver : u32
    {
        kDriverOpenAL = 1,
        kDriverOpenSL = 2,
        kDriverFSound = 3,
        kDriverAX = 4,
        kDriverPSP = 5,
        kDriverSDL = 6,
        kDriverExternal = 7
    };

    struct Caps
    {
        u32 iMaxChannels;
        u32 iMaxHardwareChannels;
        u8 iCaptureSupported;
        u8 iCompressedSamples; // the back end decodes whole sound files itself
    };

    // An environment preset of the reverb (the OpenAL back end's numbers).
    enum ReverbPreset : u32
    {
    };

    // Decodes a whole Ogg Vorbis file in memory on its own thread
    // ("OGGDecompressorThread") into a buffer of the given capacity, as
    // DecompressOGG does. Whoever holds it polls IsRunning; the destructor
    // waits for the thread to end.
    class OGGDecompressor : public Thread
    {
    public:
        OGGDecompressor();
        ~OGGDecompressor() override;
        // Copies the file and reserves the output; false when memory runs
        // out (nothing is kept). Called once, before Start.
        bool Init(const void* data, u32 length, u32 capacity);
        const u8* GetOutputData() const { return m_pOutput; }
        u32 GetOutputLength() const { return m_iOutputLength; }
        bool HasOverflowed() const { return m_bOverflow; }

    protected:
        int Run() override;

    private:
        void FreeArrays();

        u8* m_pInput;
        u32 m_iInputLength;
        u32 m_iOutputCapacity;
        u8* m_pOutput;
        u32 m_iOutputLength;
        bool m_bOverflow;
    };

    // SDL_mixer's set-up.
    static constexpr int kFrequency = 22050;
    static constexpr int kChannelCount = 32;

    SNDDevice();
    ~SNDDevice();

    // The device that sound, music and movie resources use; the kernel sets
    // it when it creates the device and clears it when it destroys it.
    static void SetResourceDevice(SNDDevice* device) { s_pResourceDevice = device; }
    static SNDDevice* GetResourceDevice() { return s_pResourceDevice; }

    bool Init();
    bool Shutdown();
    // Stops recording, every channel and the capture (a game reset).
    void Reset();
    void Suspend(bool suspend);
    bool IsInitialized() const { return m_bInitialized; }
    bool IsSuspended() const { return m_bSuspended; }
    u32 GetDriver() const { return m_iDriver; }
    const Caps& GetCaps() const { return m_oCaps; }

    // Volumes in [0, 1].
    void SetMasterVolume(f32 volume);
    f32 GetMasterVolume() const { return m_fMasterVolume; }
    void SetMusicsVolume(f32 factor);
    void SetSoundsVolume(f32 factor);
    f32 GetMusicsVolume() const { return m_fMusicsVolume; }
    f32 GetSoundsVolume() const { return m_fSoundsVolume; }
    void SetMusicChannelVolume(i32 channel, f32 volume);
    void SetSoundChannelVolume(i32 channel, f32 volume);
    void SetAllChannelsVolume(f32 volume);
    // SDL_mixer has no mute: muting pauses the channels and the music that
    // play, and unmuting resumes those of them that still hold the same
    // start (a sound paused by its owner stays paused). While muted, sounds
    // started or resumed are held paused until the unmute, and an owner's
    // pause of a channel the mute holds keeps it paused after.
    void Mute(bool mute);
    bool IsMuted() const { return m_bMuted; }

    // A channel, or -1. position: x, y, z, or null for a sound without one.
    i32 PlaySound(SNDSound* sound, f32 volume, bool loop, f32 priority, const f32* position, f32 rolloff,
                  f32 referenceDistance, f32 unused);
    i32 PlayMusic(SNDMusic* music, f32 volume, bool loop, f32 unused);

    // How many sounds were started on that channel so far (0 for a channel
    // out of range): whoever keeps the count of its own start knows whether
    // the channel still holds that start or has gone to another sound.
    // Channel 0 counts the music starts.
    u32 GetChannelStartCount(i32 channel) const
    {
        return channel >= 0 && channel < kChannelCount ? m_aChannelStarts[channel] : 0;
    }
    // The channel still holds that start, playing or paused: the mixer has
    // not given it to another sound (or music) since. Read from the mixer
    // while the device is initialised, suspended or not.
    bool HoldsStart(i32 channel, u32 start);

    bool StopChannel(i32 channel);
    bool StopAllChannels();
    bool PauseChannel(i32 channel, bool pause);
    bool PauseAllChannels(bool pause);
    bool IsChannelPlaying(i32 channel);
    bool IsChannelPaused(i32 channel);
    void SetChannelLooping(i32 channel, bool loop);
    void SetChannelPitch(i32 channel, f32 pitch);
    void SetChannelPlaybackProgress(i32 channel, f32 progress);
    f32 GetChannelPlaybackProgress(i32 channel);
    void SetChannelPosition(i32 channel, const Vector3& position);
    void SetChannelRolloffFactor(i32 channel, f32 rolloff);
    // Only the OpenAL back end has reverb: false here.
    bool SetReverbPropertiesByPreset(ReverbPreset preset);

    // Movie sound: a movie registers when its picture is set up and after a
    // stop, and unregisters when it stops, reloads or goes. Only the OpenAL
    // and AX back ends play it, so with SDL_mixer registration is refused
    // and nothing is queued (the movie's first decoded block stays waiting).
    bool RegisterMovie(MOVMovie* movie);
    void UnregisterMovie(MOVMovie* movie);
    // Seconds of the movie's sound queued in the back end.
    f32 GetMovieQueuedTime(MOVMovie* movie);

    // Back-end samples and streams from whole files in memory. A stream reads
    // its bytes in place: they must outlive it.
    bool SampleLoad(u32& id, const void* data, u32 size, bool pcm, u32 channels, u32 frequency);
    // A sample that channels still play is freed once they end (the mixer
    // would cut them off): a sound whose last holder lets go while it plays
    // is heard to its end.
    void SampleFree(u32 id);
    f32 SampleGetLength(u32 id);
    bool StreamOpen(u32& id, const void* data, u32 size);
    void StreamClose(u32 id);
    f32 StreamGetLength(u32 id);
    f32 StreamGetCursor(u32 id);

    // The listener (once a frame, from the camera).
    void Update(const Vector3& position, const Vector3& forward, const Vector3& up);
    const Vector3& GetListenerPosition() const { return m_vListenerPosition; }
    const Vector3& GetListenerForward() const { return m_vListenerForward; }

    // Voice streams (SNDStream) for the converter thread, which opens their
    // codec and runs them; false when the codec does not open.
    bool RegisterStream(SNDStream* stream);
    void UnregisterStream(SNDStream* stream);
    SNDConverterThread& GetConverter() { return m_oConverter; }
    // PCM buffers (16-bit, interleaved, at their own frequency) that the
    // output plays while registered: the converter's mix of the received
    // voices, and decoded voices it cannot mix. The output takes the frames
    // it plays out of the buffer (under the buffer's mutex), resampling to
    // its own frequency.
    bool RegisterPCMStream(SNDStream::AudioBuffer* buffer);
    void UnregisterPCMStream(SNDStream::AudioBuffer* buffer);

    // The capture source (not owned; null: none, the SDL answers). Capture
    // is supported while one is plugged in.
    void SetCaptureSource(SNDCaptureSource* source);
    bool IsCapturing() const { return m_bCapturing; }

    // Where a finished music recording is written (the kernel's cache).
    typedef bool (*CacheFileWriter)(const String& name, const Buffer& data, void* user);
    void SetCacheFileWriter(CacheFileWriter writer, void* user)
    {
        m_pCacheFileWriter = writer;
        m_pCacheFileWriterUser = user;
    }

    // Capture and recording.
    bool EnableAudioCapture(bool enable);
    void SetAudioCaptureFrequency(u32 frequency);
    u32 GetAudioCaptureFrequency() const { return m_iCaptureFrequency; }
    u32 GetAudioCaptureChannels() const { return 1; }
    f32 GetAudioCaptureActivityLevel() const { return m_fCaptureActivityLevel; }
    static constexpr u32 kMaxSpectrumLevels = 256;
    void SetAudioCaptureSpectrumLevelCount(u32 count) { m_iSpectrumLevelCount = count < 256 ? count : 256; }
    u32 GetAudioCaptureSpectrumLevelCount() const { return m_iSpectrumLevelCount; }
    // i below the level count.
    f32 GetAudioCaptureSpectrumLevelAt(u32 i) const { return i < kMaxSpectrumLevels ? m_aSpectrumLevels[i] : 0.0f; }
    bool EnableAudioCaptureSpectrumAnalyzer(bool enable);
    bool IsAudioCaptureSpectrumAnalyzerEnabled() const { return m_pSpectrum != nullptr; }
    // A block of 16-bit mono samples: the activity level (peak / 32768) and,
    // with the analyser on, the spectrum levels.
    void ComputeActivityAndSpectrumLevels(const void* data, u32 bytes);
    void SetRecordingQuality(f32 quality);
    f32 GetRecordingQuality() const { return m_fRecordingQuality; }
    bool StartRecordingAsMusic(const String& name);
    bool StartRecordingAsStream();
    void StopRecording();
    bool IsRecording() const { return m_bRecording; }
    bool IsRecordingForStream() const { return m_bRecording && m_bRecordingForStream; }
    // What the voice flush reads: the recording stream's encoded output
    // while recording as a stream, else the captured 16-bit mono samples.
    // Lock, read, clear, unlock.
    Buffer& GetRecordingBuffer();
    void LockRecordingBuffer();
    void UnlockRecordingBuffer();
    void ClearRecordingBuffer();
    // The voice encoder of a stream recording (kept after it stops until the
    // next one), or null.
    SNDStream* GetRecordingStream() const { return m_pRecordingStream; }
    // The capturing back end's entry: levels, then the samples into the
    // recording (the stream's input, else the capture buffer); false when
    // nothing records.
    bool AppendCapturedSamples(const i16* samples, u32 count);
    // The Ogg Vorbis bytes of the last music recording encoded.
    const Buffer& GetEncodedBuffer() const { return m_oEncodedBuffer; }
    bool VorbisEncodeCapturedData();
    // Peak normalisation of the capture buffer to 32767.
    void NormalizeCapturedData();

    // Whole Ogg Vorbis files in memory. DecompressOGG decodes into out
    // (capacity bytes) in pieces of 32768 bytes; a piece that does not fit
    // sets overflow and is dropped; true only when nothing overflowed.
    static bool DecompressOGG(const void* data, u32 length, u32 capacity, u8* out, u32& outLength,
                              bool& overflow);
    static bool ReadHeaderInfosOGG(const void* data, u32 length, u32& channels, u32& frequency, f32& seconds,
                                   u32& pcmBytes);

private:
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    bool IsUsable() const { return m_bInitialized && !m_bSuspended; }

    bool SDL_Init();
    bool SDL_Shutdown();
    // paused: started paused, so that nothing of it is mixed.
    i32 SDL_PlaySound(SNDSound* sound, f32 volume, bool loop, bool paused);
    i32 SDL_PlayMusic(SNDMusic* music, f32 volume, bool loop, bool paused);
    void KeepMuted(i32 channel);
    void SDL_SetChannelVolume(i32 channel, f32 volume);
    bool SDL_StopChannel(i32 channel);
    bool SDL_StopAllChannels();
    bool SDL_PauseChannel(i32 channel, bool pause);
    bool SDL_PauseAllChannels(bool pause);
    bool SDL_IsChannelPlaying(i32 channel);
    bool SDL_IsChannelPaused(i32 channel);
    bool SDL_SampleLoad(u32& id, const void* data, u32 size, bool pcm);
    void SDL_SampleFree(u32 id);
    bool SDL_StreamOpen(u32& id, const void* data, u32 size);
    void SDL_StreamClose(u32 id);
    // Frees the chunks kept for channels that have ended since; all of them
    // when the mixer closes.
    void SDL_FreeEndedChunks(bool all);
    static void SDL_PostMix(void* user, u8* stream, int length);
    void MixPCMStreams(i16* out, u32 frames);
    void FreeRecordingStream();

    static SNDDevice* s_pResourceDevice;

    Caps m_oCaps;
    u32 m_iDriver;
    bool m_bInitialized;
    bool m_bSuspended;
    bool m_bRecording;
    bool m_bRecordingForStream;
    bool m_bMuted;
    f32 m_fMasterVolume;
    f32 m_fMusicsVolume;
    f32 m_fSoundsVolume;
    u32 m_aChannelStarts[kChannelCount];
    // Per channel, 1 + the start count of what Mute paused there; 0: none.
    u32 m_aMutePaused[kChannelCount];
    // Chunks freed by their resource while channels still played them.
    Array<void*, 0> m_aEndingChunks;
    u32 m_iCaptureFrequency;
    f32 m_fCaptureActivityLevel;
    f32 m_fRecordingQuality;
    String m_sRecordingName;
    Buffer m_oCaptureBuffer;
    Thread::Mutex m_oCaptureMutex; // also guards the recording stream and analyser against the capture
    Buffer m_oEncodedBuffer;
    u32 m_iSpectrumLevelCount;
    f32 m_aSpectrumLevels[kMaxSpectrumLevels];
    FFTransform* m_pSpectrum;
    FFTSampleIter* m_pSpectrumIter;
    SNDStream* m_pRecordingStream;
    SNDCaptureSource* m_pCaptureSource;
    bool m_bCapturing;
    CacheFileWriter m_pCacheFileWriter;
    void* m_pCacheFileWriterUser;
    Vector3 m_vListenerPosition;
    Vector3 m_vListenerForward;
    Thread::Mutex m_oDeviceMutex;
    // The output's real format, from the mixer once opened.
    int m_iOutputFrequency;
    int m_iOutputChannels;
    Thread::Mutex m_oVoiceMutex; // guards the lists against the mixer's thread
    Array<SNDStream::AudioBuffer*, 0> m_aPCMBuffers;
    Array<f64, 0> m_aPCMPositions; // per buffer: the next frame, fractional
    // Last: it stops before the members its streams use go.
    SNDConverterThread m_oConverter;
};

} // namespace EngineCore
} // namespace Halvane
