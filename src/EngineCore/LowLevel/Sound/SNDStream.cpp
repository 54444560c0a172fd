/*
 * Runs a voice stream's codec steps between two locked buffers. The owner appends bytes to the
 * input; BufferAndDecodeAudio or BufferAndEncodeAudio picks the step by m_iCodec, reads from
 * m_iInputConsumed onward and adds to the output, which is cleared as it is used. Consumed bytes
 * stay in the input until the next append trims them. Channel count and frequency must be set
 * before opening, since an open refuses zero for either. ADPCM decoding follows the stream's clock
 * rather than the amount of input, while PCM input is copied over as soon as it is there.
 */
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include "EngineCore/LowLevel/Sound/FFTransform.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

SNDStream::SNDStream(SNDDevice* device)
    : m_pDevice(device), m_iState(0), m_iMode(0), m_iInputConsumed(0), m_iOutputSkip(0), m_iInputPending(0),
      m_fClock(0.0f), m_fCursor(0.0f), m_fLastCycle(0.0f), m_fLead(0.0f), m_iChannels(0), m_iFrequency(0),
      m_fEncodeQuality(0.0f), m_iCodec(kCodecNone), m_bMix(0), m_bLive(0), m_iLeftVolume(0x10000),
      m_iRightVolume(0x10000), m_iEncoderGain(0x10000), m_fNoiseFloor(0.0f), m_iOutputPeak(0)
{
}

SNDStream::~SNDStream()
{
    if (m_pDevice)
        m_pDevice->UnregisterStream(this);
    CloseCodec();
    m_aWork.RemoveAll(true);
}

void SNDStream::SetAudioChannelCount(int channels)
{
    // Clamped rather than cast, so 256 channels become 255 and not 0.
    m_iChannels = (u8)(channels < 0 ? 0 : channels > 255 ? 255 : channels);
    m_oOutput.iChannels = m_iChannels;
}

void SNDStream::SetAudioFrequency(int frequency)
{
    // Held to 16 bits: 96000 becomes 65535 instead of wrapping to 30464.
    m_iFrequency = (u16)(frequency < 0 ? 0 : frequency > 0xFFFF ? 0xFFFF : frequency);
    m_oOutput.iFrequency = m_iFrequency;
}

// ---- Codec dispatch -----------------------------------------------------------------

bool SNDStream::OpenStreamForEncode(const void*, bool flag)
{
    // The Ogg encoder has no implementation: ADPCM or nothing.
    if (!ADPCMStreamOpenForEncode(flag))
        return false;
    // Set before OnOpenStream, which copies the format through getters that answer 0 while no
    // codec is chosen.
    m_iCodec = kCodecADPCM;
    m_iMode |= kModeEncode;
    OnOpenStream();
    return true;
}

bool SNDStream::OpenStreamForDecode(const void*, bool flag)
{
    if (ADPCMStreamOpenForDecode(flag))
        m_iCodec = kCodecADPCM;
    else if (PCMStreamOpenForDecode(flag))
        m_iCodec = kCodecPCM;
    else
        return false;
    m_iMode |= kModeDecode;
    OnOpenStream();
    return true;
}

void SNDStream::OnOpenStream()
{
    m_oOutput.iChannels = (u8)GetAudioChannelCount();
    m_oOutput.iFrequency = (u16)GetAudioFrequency();
}

bool SNDStream::BufferAndEncodeAudio()
{
    return m_iCodec == kCodecADPCM ? ADPCMStreamBufferAndEncodeAudio() : false;
}

bool SNDStream::BufferAndDecodeAudio()
{
    switch (m_iCodec)
    {
    case kCodecADPCM: return ADPCMStreamBufferAndDecodeAudio();
    case kCodecPCM: return PCMStreamBufferAndDecodeAudio();
    default: return false;
    }
}

void SNDStream::CloseCodec()
{
    if (m_iCodec == kCodecADPCM || m_iCodec == kCodecPCM)
        m_iInputConsumed = 0;
}

u32 SNDStream::GetAudioChannelCount() const
{
    return m_iCodec == kCodecADPCM || m_iCodec == kCodecPCM ? m_iChannels : 0;
}

u32 SNDStream::GetAudioFrequency() const
{
    return m_iCodec == kCodecADPCM || m_iCodec == kCodecPCM ? m_iFrequency : 0;
}

f32 SNDStream::GetBufferringProgress() const
{
    return m_iCodec == kCodecADPCM || m_iCodec == kCodecPCM ? 1.0f : 0.0f;
}

f32 SNDStream::GetPlaybackProgress()
{
    if (m_iCodec != kCodecADPCM && m_iCodec != kCodecPCM)
        return 0.0f;
    LockInputAudioBuffer();
    const u32 size = m_oInput.GetSize();
    const f32 p = size ? (f32)m_iInputConsumed / (f32)size : 0.0f;
    UnlockInputAudioBuffer();
    // Capped, so even a fully consumed input reads 0.99 and not 1; 50 of 200 bytes reads 0.25.
    return p > 0.99f ? 0.99f : p;
}

f32 SNDStream::GetPlaybackCursorInSeconds() const
{
    return m_iCodec == kCodecADPCM || m_iCodec == kCodecPCM ? m_fCursor : 0.0f;
}

// ---- Buffers ------------------------------------------------------------------------

u32 SNDStream::GetMaxBufferedBytes() const
{
    // An unset channel count is taken as one, so 16000 Hz gives 32000 bytes. A frequency of 0
    // gives 0, which makes AppendInputAudioData refuse data and BoundOutput leave the output
    // alone.
    const u32 channels = m_iChannels ? m_iChannels : 1;
    return (u32)m_iFrequency * channels * 2;
}

bool SNDStream::AppendInputAudioData(const void* data, u32 size)
{
    if (!data || size == 0)
        return true;
    // Consumed bytes go first, so that the cap is measured against those still waiting.
    ClearInputAudioBuffer();
    const u32 cap = GetMaxBufferedBytes();
    if (cap == 0)
        return false;
    const u8* bytes = static_cast<const u8*>(data);
    if (size > cap)
    {
        // Only the newest second of what arrives is worth keeping.
        bytes += (size - cap) & ~1u;
        size -= (size - cap) & ~1u;
    }
    const u64 total = (u64)m_oInput.GetSize() + size;
    if (total > cap)
    {
        // With a cap of 32000, 30000 bytes waiting and 4000 arriving, the oldest 2000 go.
        u32 drop = (u32)(total - cap);
        drop = (drop + 1) & ~1u; // whole 16-bit samples for an encoder's PCM
        m_oInput.RemoveLeft(drop);
        m_iInputConsumed = 0;
        // Mid-block now: the decoder looks for the next header.
        m_oCoder.iByteCounter = 0;
    }
    return m_oInput.AddData(size, bytes);
}

void SNDStream::ClearInputAudioBuffer()
{
    if (m_iInputConsumed == 0)
        return;
    const u32 size = m_oInput.GetSize();
    if (m_iInputConsumed < size)
    {
        m_oInput.RemoveLeft(m_iInputConsumed);
        m_iInputConsumed = 0;
    }
    else
    {
        m_oInput.Empty(false);
        // The count runs past the buffer: the excess is carried over and skipped in what arrives
        // next, so 10 consumed with 6 held leaves 4.
        m_iInputConsumed -= size;
    }
}

void SNDStream::DropInputAudioBuffer()
{
    m_oInput.Empty(false);
    m_iInputConsumed = 0;
    m_oCoder.iByteCounter = 0;
}

void SNDStream::ClearOutputAudioBuffer(u32 n)
{
    Buffer& out = m_oOutput.oSamples;
    const u32 size = out.GetSize();
    if (n < size)
    {
        out.RemoveLeft(n);
        m_iOutputSkip = 0;
        return;
    }
    if (m_bLive)
    {
        // A live stream notes how far the reader ran past the output: taking 1000 with 600 held
        // and 100 already noted leaves 300. With an empty buffer the whole of n is noted.
        if (size == 0)
            m_iOutputSkip = n;
        else if ((u64)n > (u64)m_iOutputSkip + size)
            m_iOutputSkip = n - m_iOutputSkip - size;
        else
            m_iOutputSkip = 0;
    }
    out.Empty(false);
    m_iOutputPeak = 0;
}

void SNDStream::BoundOutput()
{
    Buffer& out = m_oOutput.oSamples;
    const u32 cap = GetMaxBufferedBytes();
    if (cap && out.GetSize() > cap)
    {
        // Rounded up to whole 16-bit samples: 3 bytes over the cap drops 4. Both decoders call
        // this with the output lock held.
        out.RemoveLeft((out.GetSize() - cap + 1) & ~1u);
        m_iOutputSkip = 0;
    }
}

// Stop only raises flags; this leaves the device and empties the output. The paused flag stays set
// until Play clears it.
void SNDStream::ReallyStop()
{
    m_fClock = 0.0f;
    if (m_pDevice)
        m_pDevice->UnregisterStream(this);
    CloseCodec();
    LockOutputAudioBuffer();
    // Clearing by the full size takes the emptying branch, which also resets the peak and, on a
    // live stream, the skip count.
    ClearOutputAudioBuffer(m_oOutput.oSamples.GetSize());
    UnlockOutputAudioBuffer();
    m_iState &= ~kStateStopRequested;
}

// ---- ADPCM --------------------------------------------------------------------------

bool SNDStream::OpenCommon(bool flag) const
{
    return flag && m_iChannels != 0 && m_iFrequency != 0;
}

bool SNDStream::ADPCMStreamOpenForDecode(bool flag)
{
    m_iInputConsumed = 0;
    if (!OpenCommon(flag))
        return false;
    LockOutputAudioBuffer();
    // Room for one second of mono 16-bit output up front; the decode step reserves more when it
    // needs it.
    const bool ok = m_oOutput.oSamples.Reserve(2u * m_iFrequency);
    UnlockOutputAudioBuffer();
    return ok;
}

bool SNDStream::ADPCMStreamOpenForEncode(bool flag)
{
    m_iInputConsumed = 0;
    // An encode quality of 0 turns encoding off: the open fails and no codec is set.
    if (!OpenCommon(flag) || m_fEncodeQuality == 0.0f)
        return false;
    LockOutputAudioBuffer();
    const bool ok = m_oOutput.oSamples.Reserve(m_iFrequency);
    UnlockOutputAudioBuffer();
    return ok && m_aWork.Reserve(m_iFrequency);
}

bool SNDStream::ADPCMStreamBufferAndDecodeAudio()
{
    // The input lock is held from the first look at the input: the owner
    // appends to it (and may move its storage) from another thread.
    LockInputAudioBuffer();
    const u32 size = m_oInput.GetSize();
    const u32 available = m_iInputConsumed < size ? size - m_iInputConsumed : 0;
    // No backlog noted yet: this call marks the time and the amount waiting, and decoding starts
    // on a later call, so that elapsed time counts from when data was there.
    if (m_iInputPending <= 0)
    {
        m_fCursor = m_fClock;
        m_iInputPending = (i32)available;
        UnlockInputAudioBuffer();
        return true;
    }
    // The time since the last step, plus the lead, sets how many samples are due; at 4 bits each
    // they need half as many bytes. At 16000 Hz, 0.125 s is 2000 samples or 1000 bytes.
    const i32 due = (i32)((m_fClock - m_fCursor + m_fLead) * (f32)m_iFrequency);
    const i32 bytes = due >> 1;
    // Fewer than two samples are due: the cursor stays put, so short steps add up over several
    // calls instead of being lost.
    if (bytes <= 0)
    {
        UnlockInputAudioBuffer();
        return true;
    }
    // Too little input for the span due: nothing is decoded and timing restarts from now, which
    // lets input build up. An extra 4 bytes are asked for per 128 samples, so 2000 samples need
    // more than 1000 + 60 bytes.
    if ((i64)bytes + (i64)(due >> 7) * 4 >= (i64)available)
    {
        m_fCursor = m_fClock;
        m_iInputPending = (i32)available;
        m_fLead = 0.0f;
        UnlockInputAudioBuffer();
        return true;
    }
    LockOutputAudioBuffer();
    Buffer& out = m_oOutput.oSamples;
    // Each input byte can hold two samples, or 4 output bytes. The sum is 64-bit so that it cannot
    // wrap before the range test, and the space is reserved because Decode writes straight past
    // the current end.
    const u64 room = (u64)out.GetSize() + 4ull * available;
    if (room <= 0xFFFFFFFFull && out.Reserve((u32)room))
    {
        u32 written = 0;
        u16 peak = m_iOutputPeak;
        const u32 used = SNDADPCM::Decode(m_oInput.GetData() + m_iInputConsumed, available, 2u * (u32)bytes, m_oCoder,
                                          reinterpret_cast<i16*>(out.GetData() + out.GetSize()), written, peak);
        // Only now do the new samples count as output; written is in samples, hence the factor of
        // 2.
        out.SetDataSize(out.GetSize() + written * 2);
        m_iOutputPeak = peak;
        m_iInputConsumed += used;
        m_iInputPending = (i32)(size - m_iInputConsumed);
        m_bLive = 1;
        const f32 ahead = m_fClock - m_fCursor;
        // A step over twice as long as the last one adds its excess to the lead, so later steps
        // ask for more samples. With 0.1 s before and 0.3 s now, a lead of 0 becomes 0.2. Running
        // short of input resets it.
        if (m_fLastCycle > 0.0f && ahead + m_fLead > 2.0f * m_fLastCycle)
            m_fLead += ahead - m_fLastCycle;
        m_fLastCycle = ahead;
        m_fCursor = m_fClock;
        BoundOutput();
    }
    UnlockOutputAudioBuffer();
    UnlockInputAudioBuffer();
    return true;
}

bool SNDStream::ADPCMStreamBufferAndEncodeAudio()
{
    LockInputAudioBuffer();
    LockOutputAudioBuffer();
    if (m_oOutput.oSamples.GetSize() != 0)
    {
        // The previous chunk has not been taken yet.
        UnlockOutputAudioBuffer();
        UnlockInputAudioBuffer();
        return false;
    }
    const u32 size = m_oInput.GetSize();
    const u32 available = m_iInputConsumed < size ? size - m_iInputConsumed : 0;
    // Finds the largest power of two below the amount waiting: 5000 bytes give 4096, and exactly
    // 4096 give 2048. The first test keeps the doubling inside 32 bits.
    u32 chunk = 1;
    while (chunk <= 0x40000000u && chunk * 2 < available)
        chunk *= 2;
    // Small amounts wait for more input: at 16000 Hz the chunk must exceed 2000 bytes, so 2048
    // bytes, or 1024 samples, is the least that gets encoded.
    if (available <= 1 || chunk <= (u32)m_iFrequency / 8)
    {
        UnlockOutputAudioBuffer();
        UnlockInputAudioBuffer();
        return true;
    }
    const u32 S = chunk / 2;
    u8* at = m_oInput.GetData() + m_iInputConsumed;
    bool ok = m_aWork.GetCount() >= 2 * S || m_aWork.AddEmpty(2 * S - m_aWork.GetCount(), false) != kInvalidIndex;
    if (ok)
    {
        // Noise gate in the frequency domain: the samples are read as S/2
        // complex values (then S zeros) and transformed; the bins weaker
        // than 1.5 times the running noise floor are raised to it.
        f32* work = m_aWork.GetData();
        for (u32 i = 0; i < S; ++i)
        {
            // Copied bytewise, since the consumed offset does not promise 16-bit alignment.
            i16 s;
            std::memcpy(&s, at + 2 * i, 2);
            work[i] = (f32)s;
            work[S + i] = 0.0f;
        }
        FastFourierTransform(work, S, 1);
        f32 least = std::fabs(work[0]);
        for (u32 i = 2; i < S; i += 2)
            least = std::fabs(work[i]) < least ? std::fabs(work[i]) : least;
        // On the first chunk, or with a floor out of range, the chunk only sets the floor and its
        // samples are encoded ungated.
        if (m_fNoiseFloor <= 0.0f || m_fNoiseFloor >= 16000.0f)
            m_fNoiseFloor = least;
        else
        {
            // Moves a fifth of the way to the new minimum: a floor of 200 and a least of 100 give
            // 180, and so a threshold of 270.
            m_fNoiseFloor = 0.2f * least + 0.8f * m_fNoiseFloor;
            const f32 threshold = 1.5f * m_fNoiseFloor;
            for (u32 i = 0; i < S; i += 2)
                if (std::fabs(work[i]) < threshold)
                    work[i] = work[i] < 0.0f ? -threshold : threshold;
            // The trip there and back scales the samples by S, which the division below undoes.
            FastFourierTransform(work, S, -1);
            for (u32 i = 0; i < S; ++i)
            {
                // Raised bins can push a sample past 16 bits: held at the
                // ends instead of wrapping to a loud sample of the other sign.
                f32 v = work[i] / (f32)S;
                v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
                const i16 s = (i16)(i32)v;
                std::memcpy(at + 2 * i, &s, 2);
            }
        }
        i16* samples = reinterpret_cast<i16*>(work); // S samples fit in 2S floats
        for (u32 i = 0; i < S; ++i)
            std::memcpy(&samples[i], at + 2 * i, 2);
        ok = SNDADPCM::Encode(samples, S, m_iEncoderGain, m_oCoder, m_oOutput.oSamples);
    }
    if (ok)
    {
        // Advanced only on success, so after a failed allocation or encode the chunk is tried
        // again.
        m_iInputConsumed += chunk;
        const u32 second = (u32)m_iFrequency * (m_iChannels ? m_iChannels : 1) * 2;
        m_fCursor += (f32)(chunk / second);
    }
    UnlockOutputAudioBuffer();
    UnlockInputAudioBuffer();
    return true;
}

// ---- PCM ----------------------------------------------------------------------------

bool SNDStream::PCMStreamOpenForDecode(bool flag)
{
    m_iInputConsumed = 0;
    return OpenCommon(flag);
}

bool SNDStream::PCMStreamBufferAndDecodeAudio()
{
    LockOutputAudioBuffer();
    LockInputAudioBuffer();
    const u32 size = m_oInput.GetSize();
    if (m_iInputConsumed < size)
    {
        const u32 n = size - m_iInputConsumed;
        // If the output cannot grow, the consumed count stays and the same bytes are tried again
        // on the next call.
        if (m_oOutput.oSamples.AddData(n, m_oInput.GetData() + m_iInputConsumed))
        {
            m_iInputConsumed += n;
            const u32 second = (u32)m_iFrequency * (m_iChannels ? m_iChannels : 1) * 2;
            m_fCursor += (f32)(n / second);
            BoundOutput();
        }
    }
    UnlockInputAudioBuffer();
    UnlockOutputAudioBuffer();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
