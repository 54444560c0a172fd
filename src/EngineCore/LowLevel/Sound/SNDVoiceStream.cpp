/*
 * Queues a voice's PCM frames and mixes them into an accumulator at the output's rate. Data is
 * appended at the back; MixInto reads from the front with a fractional position, removes the whole
 * frames used and keeps the fraction for the next call. ClearInput and AppendInput rely on the
 * caller holding the input lock, while the other methods that touch the queue take it themselves.
 */
#include "EngineCore/LowLevel/Sound/SNDVoiceStream.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

SNDVoiceStream::SNDVoiceStream()
    : m_iFrequency(0), m_iChannels(0), m_iGainFirst(65536), m_iGainSecond(65536), m_fPosition(0.0)
{
}

void SNDVoiceStream::SetFormat(u32 frequency, u32 channels)
{
    m_oInputMutex.Lock();
    m_iFrequency = frequency;
    m_iChannels = channels;
    // Queued bytes go with the old format, as they would be cut into wrong frames or played at the
    // wrong speed.
    m_oInput.Empty(false);
    m_fPosition = 0.0;
    m_oInputMutex.Unlock();
}

void SNDVoiceStream::ClearInput()
{
    m_oInput.Empty(false);
    m_fPosition = 0.0;
}

void SNDVoiceStream::AppendInput(const u8* samples, u32 size)
{
    if (samples && size)
        m_oInput.AddData(size, samples);
}

u32 SNDVoiceStream::GetPendingBytes()
{
    m_oInputMutex.Lock();
    const u32 n = m_oInput.GetSize();
    m_oInputMutex.Unlock();
    return n;
}

void SNDVoiceStream::MixInto(i32* acc, u32 frames, u32 outChannels, u32 outFrequency)
{
    if (!acc || outChannels == 0 || outFrequency == 0)
        return;
    m_oInputMutex.Lock();
    const u32 channels = m_iChannels;
    if (channels == 0 || m_iFrequency == 0)
    {
        m_oInputMutex.Unlock();
        return;
    }
    const u32 frameBytes = 2 * channels;
    const u32 available = m_oInput.GetSize() / frameBytes;
    const u8* data = m_oInput.GetData();
    // Source frames per output frame, taken without interpolation: 8000 Hz into 48000 Hz gives
    // 1/6, so a frame is repeated about six times.
    const f64 step = (f64)m_iFrequency / (f64)outFrequency;
    const i64 g1 = m_iGainFirst.load();
    const i64 g2 = m_iGainSecond.load();
    for (u32 i = 0; i < frames; ++i)
    {
        const u32 index = (u32)m_fPosition;
        if (index >= available)
            break;
        i16 left, right;
        std::memcpy(&left, data + (size_t)index * frameBytes, 2);
        right = left;
        if (channels >= 2)
            std::memcpy(&right, data + (size_t)index * frameBytes + 2, 2);
        // The product is 64-bit, so large gains do not overflow it; a gain of 32768 turns 1000
        // into 500.
        const i32 a = (i32)((left * g1) >> 16);
        const i32 b = (i32)((right * g2) >> 16);
        if (outChannels == 1)
            acc[i] += (a + b) / 2;
        else
        {
            acc[i * outChannels] += a;
            acc[i * outChannels + 1] += b;
        }
        m_fPosition += step;
    }
    // With a step above 1 the position can end past the queue. The rest is kept and skipped in
    // later input: position 6 with 4 frames held removes 4 and leaves 2.
    u32 used = (u32)m_fPosition;
    if (used > available)
        used = available;
    if (used)
    {
        m_oInput.RemoveLeft(used * frameBytes);
        m_fPosition -= used;
    }
    m_oInputMutex.Unlock();
}

} // namespace EngineCore
} // namespace Halvane
