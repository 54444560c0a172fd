// A remote user's voice: 16-bit signed PCM samples as they arrive from the
// network, played through the sound device while registered with it. The
// network side appends under the input lock; the mixer's thread takes the
// samples from the front, resampled to the output and scaled by two channel
// gains (16.16 fixed point, 65536 = 1.0).
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class SNDVoiceStream
{
public:
    SNDVoiceStream();
    ~SNDVoiceStream() {}

    // Changed only while the stream is not registered.
    void SetFormat(u32 frequency, u32 channels);
    u32 GetFrequency() const { return m_iFrequency; }
    u32 GetChannels() const { return m_iChannels; }

    void LockInput() { m_oInputMutex.Lock(); }
    void UnlockInput() { m_oInputMutex.Unlock(); }
    // Samples not yet played are dropped (under the lock).
    void ClearInput();
    void AppendInput(const u8* samples, u32 size);
    u32 GetPendingBytes();

    void SetGains(u32 first, u32 second)
    {
        m_iGainFirst = first;
        m_iGainSecond = second;
    }
    u32 GetFirstGain() const { return m_iGainFirst; }
    u32 GetSecondGain() const { return m_iGainSecond; }

    // Adds up to frames output frames into acc (interleaved by outChannels)
    // and consumes the source samples they used. Mixer thread.
    void MixInto(i32* acc, u32 frames, u32 outChannels, u32 outFrequency);

private:
    SNDVoiceStream(const SNDVoiceStream&) = delete;
    SNDVoiceStream& operator=(const SNDVoiceStream&) = delete;

    u32 m_iFrequency;
    u32 m_iChannels;
    std::atomic<u32> m_iGainFirst;
    std::atomic<u32> m_iGainSecond;
    Thread::Mutex m_oInputMutex;
    Buffer m_oInput;
    f64 m_fPosition; // source frames past the front of the input
};

} // namespace EngineCore
} // namespace Halvane
