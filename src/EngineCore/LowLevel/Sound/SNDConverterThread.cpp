/*
 * Runs a background loop that advances the registered streams' clocks, lets them decode or encode,
 * and mixes the mono voices among them into one stereo buffer offered to the sound device.
 * Registering a stream starts the loop when none is active; it ends once the list is empty or a
 * stop is asked for. m_oListMutex guards the list and is held for a whole cycle, while the mix has
 * its own mutex, taken inside the first during mixing. RunManualCycle drives the same cycle from
 * the caller's thread.
 */
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <unistd.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// A voice over what the frame already holds: c + v - c v / 65536, kept in
// the 16-bit range (two loud voices would wrap to the other sign).
i16 CombineVoices(i32 c, i32 v)
{
    // Two voices at 16384 give 32768 - 4096 = 28672; two at 20000 would give 33897 and are held at
    // 32767.
    const i32 sum = c + v - ((c * v) >> 16);
    return (i16)(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
}

} // namespace

SNDConverterThread::SNDConverterThread(SNDDevice* device)
    : m_pDevice(device), m_bStop(false), m_bLoopActive(false), m_iMixedCount(0), m_fMixerClock(0.0f),
      m_fMixedUntil(0.0f), m_fLastMix(0.0f), m_fMixerLead(0.0f), m_bManual(false)
{
    SetName("SNDConverterThread");
    m_oMixed.iFrequency = 22050;
    m_oMixed.iChannels = 2;
}

SNDConverterThread::~SNDConverterThread()
{
    // The loop reads the list and the mix, so it has to be gone before they are torn down.
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
    m_aStreams.RemoveAll(true);
}

bool SNDConverterThread::IsStreamRegistered(SNDStream* stream)
{
    Thread::ScopedLock lock(m_oListMutex);
    return m_aStreams.Contains(stream);
}

bool SNDConverterThread::RegisterStream(SNDStream* stream)
{
    if (!stream)
        return false;
    const u32 mode = stream->GetMode();
    if (mode & SNDStream::kModeDecode)
    {
        if (!stream->OpenStreamForDecode(nullptr, true))
            return false;
    }
    else if (mode & SNDStream::kModeEncode)
    {
        if (!stream->OpenStreamForEncode(nullptr, true))
            return false;
    }
    else
        return false;

    bool counted = false;
    if (stream->GetMode() & SNDStream::kModeMixed)
    {
        const u32 frequency = stream->GetAudioFrequency();
        // The mix neither resamples nor folds channels: it takes mono voices of one frequency, set
        // by the first of them.
        if (stream->GetAudioChannelCount() != 1 || (m_iMixedCount > 0 && m_oMixed.iFrequency != frequency))
        {
            // Played, if at all, by the back end on its own.
            if (m_pDevice)
                m_pDevice->RegisterPCMStream(&stream->GetOutputAudioBuffer());
            stream->SetMode(stream->GetMode() & ~(u32)SNDStream::kModeMixed);
        }
        else
        {
            m_oMixed.oMutex.Lock();
            m_oMixed.iFrequency = (u16)frequency;
            if (m_iMixedCount == 0)
            {
                // A first voice starts from an empty mix, with room for half a second of 16-bit
                // stereo.
                m_oMixed.oSamples.Reserve(frequency * 2);
                m_oMixed.oSamples.SetDataSize(0);
            }
            m_oMixed.oMutex.Unlock();
            ++m_iMixedCount;
            counted = true;
        }
    }

    m_oListMutex.Lock();
    const bool listed = m_aStreams.Contains(stream) || m_aStreams.Add(stream) != kInvalidIndex;
    // Decided under the mutex that Run holds while it checks the list and clears m_bLoopActive.
    // Either the running loop sees the new stream, or this call sees that the loop has ended and
    // starts another; a stream cannot slip in between.
    const bool start = listed && !m_bLoopActive && !m_bManual;
    if (start)
    {
        m_bLoopActive = true;
        m_bStop = false;
    }
    m_oListMutex.Unlock();
    if (listed && start)
    {
        // A loop that has just decided to end is only tearing down.
        while (IsRunning())
            usleep(1000);
        if (Start())
            return true;
        Log::Warning(LogCategory::kSound, "Could not start the sound converter thread");
        m_oListMutex.Lock();
        m_aStreams.Remove(stream);
        m_bLoopActive = false;
        m_oListMutex.Unlock();
    }
    else if (listed)
        return true;
    if (counted)
        --m_iMixedCount;
    return false;
}

void SNDConverterThread::UnregisterStream(SNDStream* stream)
{
    // A cycle holds this mutex from start to end, so once the stream is off the list no cycle is
    // still using it and ReallyStop can run outside the lock.
    m_oListMutex.Lock();
    const bool listed = m_aStreams.Remove(stream); // the rest keep their order
    m_oListMutex.Unlock();
    if (!listed)
        return;
    // A voice the mix could not take was offered to the output on its own.
    if (m_pDevice)
        m_pDevice->UnregisterPCMStream(&stream->GetOutputAudioBuffer());
    stream->ReallyStop();
    if (stream->GetMode() & SNDStream::kModeMixed)
        --m_iMixedCount;
}

int SNDConverterThread::Run()
{
    Timer timer;
    timer.Reset();
    if (m_pDevice)
        m_pDevice->RegisterPCMStream(&m_oMixed);
    for (;;)
    {
        m_oListMutex.Lock();
        if (m_bStop || m_aStreams.GetCount() == 0)
        {
            m_bLoopActive = false;
            m_oListMutex.Unlock();
            break;
        }
        timer.Update();
        const f32 elapsed = timer.GetElapsed();
        timer.Reset();
        RunCycle(elapsed);
        m_oListMutex.Unlock();
        // Sleeps with the mutex released, which gives other threads their chance to take it.
        usleep(1000);
    }
    if (m_pDevice)
        m_pDevice->UnregisterPCMStream(&m_oMixed);
    return 0;
}

// The caller holds m_oListMutex. Streams decode before the mix, so what they produce now can be
// mixed in the same cycle.
void SNDConverterThread::RunCycle(f32 elapsed)
{
    for (u32 i = 0; i < m_aStreams.GetCount(); ++i)
    {
        SNDStream* s = m_aStreams[i];
        s->AdvanceClock(elapsed);
        if (s->GetMode() & SNDStream::kModeDecode)
            s->BufferAndDecodeAudio();
        else if (s->GetMode() & SNDStream::kModeEncode)
            s->BufferAndEncodeAudio();
    }
    if (m_iMixedCount > 0)
    {
        m_fMixerClock += elapsed;
        MixPCMStreams();
    }
}

void SNDConverterThread::RunManualCycle(f32 elapsed)
{
    Thread::ScopedLock lock(m_oListMutex);
    RunCycle(elapsed);
}

void SNDConverterThread::MixPCMStreams()
{
    // The main thread sets the frequency under the mix's lock when a stream
    // registers; it is read under it too.
    m_oMixed.oMutex.Lock();
    const u32 mixed = m_oMixed.iFrequency;
    m_oMixed.oMutex.Unlock();
    const u32 frequency = mixed ? mixed : 22050;
    // Time the mix has yet to cover, plus the lead. At 16000 Hz a span of 0.125 s makes 2000
    // samples due, or 4000 mono bytes; a negative span means the mix is still ahead of the clock.
    const f32 span = m_fMixerClock - m_fMixedUntil + m_fMixerLead;
    const i32 due = (i32)(span * (f32)frequency);
    if (due < 0)
        return;
    const u32 dueBytes = 2u * (u32)due;

    u32 length = 0;
    bool first = true;
    for (u32 i = 0; i < m_aStreams.GetCount(); ++i)
    {
        SNDStream* s = m_aStreams[i];
        s->m_bMix = 0;
        const u32 size = s->m_oOutput.oSamples.GetSize();
        if (!(s->m_iMode & SNDStream::kModeMixed) || size == 0 || (s->m_iLeftVolume <= 0 && s->m_iRightVolume <= 0))
            continue;
        const u32 available = s->m_iOutputSkip < size ? size - s->m_iOutputSkip : 0;
        if (available == 0)
            continue;
        // The shortest audible voice sets the length, so no mixed voice is read past its data.
        // Muted or empty voices do not hold the others back.
        length = first || available < length ? available : length;
        first = false;
        // A quiet voice counts for the length but is not mixed.
        if (s->m_iOutputPeak > 256)
            s->m_bMix = 1;
    }
    length &= ~1u;

    if (length == 0)
    {
        // After 0.2 s without data the backlog is written off, so it does not build up while the
        // voices are silent.
        if (span > 0.2f)
        {
            for (u32 i = 0; i < m_aStreams.GetCount(); ++i)
            {
                SNDStream* s = m_aStreams[i];
                if ((s->m_iMode & SNDStream::kModeMixed) && s->m_bLive)
                {
                    s->LockOutputAudioBuffer();
                    s->ClearOutputAudioBuffer(s->m_iOutputSkip + dueBytes);
                    s->UnlockOutputAudioBuffer();
                }
            }
            m_fMixedUntil = m_fMixerClock;
        }
        return;
    }
    // Too little to cover the span: nothing is mixed and the waiting data stays. With 4000 bytes
    // due and 3000 there, the count restarts from now, so the 3000 can satisfy a later, smaller
    // demand.
    if (length < dueBytes)
    {
        m_fMixerLead = 0.0f;
        m_fMixedUntil = m_fMixerClock;
        return;
    }

    m_oMixed.oMutex.Lock();
    Buffer& out = m_oMixed.oSamples;
    const u32 base = out.GetSize();
    if (!out.Reserve(base + 2 * length))
    {
        m_oMixed.oMutex.Unlock();
        return;
    }
    // A gap over twice the previous one raises the lead by the excess, so later mixes ask for more
    // data. This and m_fLastMix need the old m_fMixedUntil, which is therefore replaced last.
    if (m_fLastMix > 0.0f && span > 2.0f * m_fLastMix)
        m_fMixerLead += m_fMixerClock - m_fMixedUntil - m_fLastMix;
    m_fLastMix = m_fMixerClock - m_fMixedUntil;
    m_fMixedUntil = m_fMixerClock + (f32)length / (2.0f * (f32)frequency);

    const u32 frames = length / 2;
    u8* frame = out.GetData() + base;
    std::memset(frame, 0, 2 * length); // silence when every voice is quiet
    bool firstMixed = true;
    for (u32 i = 0; i < m_aStreams.GetCount(); ++i)
    {
        SNDStream* s = m_aStreams[i];
        if (!s->m_bMix)
            continue;
        const i64 lv = s->m_iLeftVolume, rv = s->m_iRightVolume;
        const u8* src = s->m_oOutput.oSamples.GetData() + s->m_iOutputSkip;
        for (u32 k = 0; k < frames; ++k)
        {
            i16 m;
            std::memcpy(&m, src + 2 * k, 2);
            if (m == 0)
                continue;
            // Volumes up to 0xFFFF scale in 16.16, so 32768 halves the sample; larger ones pass it
            // unchanged.
            const i32 l = lv <= 0xFFFF ? (i32)((lv * m) >> 16) : m;
            const i32 r = rv <= 0xFFFF ? (i32)((rv * m) >> 16) : m;
            i16 v[2];
            if (firstMixed)
            {
                v[0] = (i16)l;
                v[1] = (i16)r;
            }
            else
            {
                std::memcpy(v, frame + 4 * k, 4);
                v[0] = CombineVoices(v[0], l);
                v[1] = CombineVoices(v[1], r);
            }
            std::memcpy(frame + 4 * k, v, 4);
        }
        firstMixed = false;
    }
    // Comes after the mixing, which reads these buffers in place. Muted and quiet voices are
    // included, with the skipped bytes added to the mixed ones.
    for (u32 i = 0; i < m_aStreams.GetCount(); ++i)
    {
        SNDStream* s = m_aStreams[i];
        if (!(s->m_iMode & SNDStream::kModeMixed))
            continue;
        s->LockOutputAudioBuffer();
        s->ClearOutputAudioBuffer(s->m_iOutputSkip + length);
        s->UnlockOutputAudioBuffer();
    }
    out.SetDataSize(base + 2 * length);
    // Nobody plays the mix here: keep the newest second only.
    const u32 cap = frequency * 4;
    // One second is frequency * 4 bytes. The excess is rounded up to whole 4-byte frames, 6
    // becoming 8, so left and right do not change places.
    if (out.GetSize() > cap)
        out.RemoveLeft((out.GetSize() - cap + 3) & ~3u);
    m_oMixed.oMutex.Unlock();
}

} // namespace EngineCore
} // namespace Halvane
