// A voice stream between users: an encoder that turns captured 16-bit mono
// PCM into the ADPCM voice format (the local recording), or a decoder that
// turns received ADPCM (or raw PCM) back into samples (a remote voice). The
// sound device's converter thread runs the codec steps; the owner feeds the
// input under the input lock and takes the output under the output lock.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class SNDDevice;
struct SNDStreamProbe;

class SNDStream
{
public:
    // A PCM buffer as a back end would play it; samples guarded by the mutex.
    struct AudioBuffer
    {
        Buffer oSamples;
        u16 iFrequency = 0;
        u8 iChannels = 0;
        Thread::Mutex oMutex;
    };

    enum StateFlags : u32
    {
        kStatePaused = 1,
        kStateStopRequested = 2
    };
    enum ModeFlags : u32
    {
        kModeEncode = 1,
        kModeDecode = 2,
        kModeMixed = 4
    };
    enum Codec : u32
    {
        kCodecNone = 0,
        kCodecADPCM = 1,
        kCodecPCM = 2,
        kCodecOGG = 3
    };

    // The device the stream leaves when destroyed or stopped (may be null).
    explicit SNDStream(SNDDevice* device = nullptr);
    ~SNDStream();
    SNDStream(const SNDStream&) = delete;
    SNDStream& operator=(const SNDStream&) = delete;

    void SetMode(u32 mode) { m_iMode = mode; }
    u32 GetMode() const { return m_iMode; }
    u32 GetState() const { return m_iState; }
    u32 GetCodec() const { return m_iCodec; }

    void SetAudioChannelCount(int channels);
    void SetAudioFrequency(int frequency);
    void SetAudioEncodeQuality(f32 quality) { m_fEncodeQuality = quality; }
    f32 GetAudioEncodeQuality() const { return m_fEncodeQuality; }

    bool OpenStreamForEncode(const void* data, bool flag);
    bool OpenStreamForDecode(const void* data, bool flag);
    bool BufferAndEncodeAudio();
    bool BufferAndDecodeAudio();
    void CloseCodec();

    u32 GetAudioChannelCount() const;
    u32 GetAudioFrequency() const;
    u32 GetAudioMinimalBitRate() const { return 0; }
    u32 GetAudioNominalBitRate() const { return 0; }
    u32 GetAudioMaximalBitRate() const { return 0; }
    f32 GetBufferringProgress() const;
    f32 GetPlaybackProgress();
    f32 GetPlaybackCursorInSeconds() const;

    void LockInputAudioBuffer() { m_oInputMutex.Lock(); }
    void UnlockInputAudioBuffer() { m_oInputMutex.Unlock(); }
    bool TryLockInputAudioBuffer() { return m_oInputMutex.TryLock(); }
    void LockOutputAudioBuffer() { m_oOutput.oMutex.Lock(); }
    void UnlockOutputAudioBuffer() { m_oOutput.oMutex.Unlock(); }
    bool TryLockOutputAudioBuffer() { return m_oOutput.oMutex.TryLock(); }

    // Under the input lock.
    Buffer& GetInputAudioBuffer() { return m_oInput; }
    // Appends under the input lock. Input not yet decoded is bounded to one
    // second of 16-bit audio: the oldest bytes go first (the decoder then
    // looks for the next block header).
    bool AppendInputAudioData(const void* data, u32 size);
    u32 GetMaxBufferedBytes() const;

    AudioBuffer& GetOutputAudioBuffer() { return m_oOutput; }
    bool IsOutputAudioBufferReady() const { return m_oOutput.oSamples.GetSize() != 0; }
    void ClearInputAudioBuffer();
    // Under the input lock: the bytes not yet decoded go as well (a newer
    // packet replaces them); the decoder then looks for the next block header.
    void DropInputAudioBuffer();
    void ClearOutputAudioBuffer(u32 n);

    void Play() { m_iState &= ~kStatePaused; }
    void Pause() { m_iState |= kStatePaused; }
    void Stop() { m_iState |= kStatePaused | kStateStopRequested; }
    void ReallyStop();

    // Converter-thread state (read by tests and the mixer).
    u32 GetInputConsumed() const { return m_iInputConsumed; }
    u32 GetOutputSkip() const { return m_iOutputSkip; }
    u16 GetOutputPeak() const { return m_iOutputPeak; }
    bool IsLive() const { return m_bLive; }
    f32 GetClock() const { return m_fClock; }
    void AdvanceClock(f32 seconds) { m_fClock += seconds; }
    const SNDADPCMState& GetCoderState() const { return m_oCoder; }
    i32 GetEncoderGain() const { return m_iEncoderGain; }
    f32 GetEncoderNoiseFloor() const { return m_fNoiseFloor; }

    // 16.16 fixed point, 0x10000 = 1.0.
    void SetVolumes(i32 left, i32 right)
    {
        m_iLeftVolume = left;
        m_iRightVolume = right;
    }
    i32 GetLeftVolume() const { return m_iLeftVolume; }
    i32 GetRightVolume() const { return m_iRightVolume; }

private:
    friend class SNDConverterThread;
    friend struct SNDStreamProbe; // tests

    bool ADPCMStreamOpenForDecode(bool flag);
    bool ADPCMStreamOpenForEncode(bool flag);
    bool ADPCMStreamBufferAndDecodeAudio();
    bool ADPCMStreamBufferAndEncodeAudio();
    bool PCMStreamOpenForDecode(bool flag);
    bool PCMStreamBufferAndDecodeAudio();
    bool OpenCommon(bool flag) const;
    void OnOpenStream();
    // Keeps at most GetMaxBufferedBytes of decoded output (oldest dropped).
    void BoundOutput();

    SNDDevice* m_pDevice;
    u32 m_iState;
    u32 m_iMode;
    u32 m_iInputConsumed;
    u32 m_iOutputSkip;
    i32 m_iInputPending;
    f32 m_fClock;
    f32 m_fCursor;
    f32 m_fLastCycle;
    f32 m_fLead;
    u8 m_iChannels;
    u16 m_iFrequency;
    f32 m_fEncodeQuality;
    u32 m_iCodec;
    Buffer m_oInput;
    Thread::Mutex m_oInputMutex;
    AudioBuffer m_oOutput;
    u8 m_bMix;
    u8 m_bLive;
    std::atomic<i32> m_iLeftVolume;
    std::atomic<i32> m_iRightVolume;
    i32 m_iEncoderGain;
    f32 m_fNoiseFloor;
    u16 m_iOutputPeak;
    Array<f32> m_aWork;
    SNDADPCMState m_oCoder;
};

} // namespace EngineCore
} // namespace Halvane
