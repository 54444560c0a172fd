// Voice: 10 s of received IMA ADPCM at 11025 Hz through the engine's block
// decoder against a plain IMA ADPCM loop (no block headers), and eight
// mono voices mixed into stereo by the converter against a plain loop.
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Halvane::EngineCore;

// Marks a stream's output as a decoder leaves it (its peak, live).
namespace Halvane {
namespace EngineCore {
struct SNDStreamProbe
{
    // Touches just the peak and the live mark. The samples go into the output buffer separately,
    // which BM_VoiceMixEngine does right before this call.
    static void Decoded(SNDStream& s, u16 peak)
    {
        s.m_iOutputPeak = peak;
        s.m_bLive = 1;
    }
};
} // namespace EngineCore
} // namespace Halvane

namespace {

const u32 kSamples = 110250; // 10 s at 11025 Hz

// The lambda runs on the first call only. Both decode benchmarks call this ahead of their timing
// loops, so the encoding is never timed and both read the same bytes.
const Buffer& Encoded()
{
    static Buffer bytes = [] {
        std::vector<i16> tone(kSamples);
        // The two sines peak at 12000 + 3000 = 15000 together, so the cast to i16 cannot overflow.
        for (u32 i = 0; i < kSamples; ++i)
            tone[i] = (i16)(12000.0 * std::sin(i * 0.25) + 3000.0 * std::sin(i * 0.031));
        SNDADPCMState s;
        i32 gain = 0x10000;
        Buffer b;
        SNDADPCM::Encode(tone.data(), kSamples, gain, s, b);
        return b;
    }();
    return bytes;
}

void BM_VoiceDecodeEngine(benchmark::State& state)
{
    const Buffer& in = Encoded();
    std::vector<i16> out(kSamples);
    for (auto _ : state)
    {
        // A new state for each pass, so that every iteration decodes the stream from the same
        // start.
        SNDADPCMState s;
        u32 written = 0;
        u16 peak = 0;
        SNDADPCM::Decode(in.GetData(), in.GetSize(), kSamples, s, out.data(), written, peak);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
}
BENCHMARK(BM_VoiceDecodeEngine);

// The plain loop over the same bytes, headers read as data.
void BM_VoiceDecodePlain(benchmark::State& state)
{
    const Buffer& in = Encoded();
    std::vector<i16> out(kSamples);
    for (auto _ : state)
    {
        // Predictor, index and step carry over from one sample to the next, so they are reset per
        // pass and not per sample.
        i32 predictor = 0, index = 0, step = SNDADPCM::kStepTable[0];
        const u8* p = in.GetData();
        for (u32 i = 0; i < kSamples; ++i)
        {
            // Two codes a byte, high nibble first: samples 0 and 1 come from the top and bottom
            // halves of p[0], and the whole pass reads 55,125 bytes.
            const u32 code = (i & 1) ? (p[i >> 1] & 15) : (p[i >> 1] >> 4);
            SNDADPCM::ApplyCode(code, predictor, index, step);
            out[i] = (i16)predictor;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
}
BENCHMARK(BM_VoiceDecodePlain);

const u32 kMixSamples = 2205; // 0.1 s at 22050 Hz

void BM_VoiceMixEngine(benchmark::State& state)
{
    SNDConverterThread c(nullptr);
    c.SetManualCycles(true);
    std::vector<SNDStream*> streams;
    std::vector<i16> voice(kMixSamples);
    for (u32 i = 0; i < kMixSamples; ++i)
        voice[i] = (i16)(8000.0 * std::sin(i * 0.1));
    for (int v = 0; v < 8; ++v)
    {
        SNDStream* s = new SNDStream;
        s->SetMode(SNDStream::kModeDecode | SNDStream::kModeMixed);
        s->SetAudioChannelCount(1);
        s->SetAudioFrequency(22050);
        // The same two factors as in BM_VoiceMixPlain, where the shift by 16 makes them 0.5 on the
        // left and 0.375 on the right.
        s->SetVolumes(0x8000, 0x6000);
        c.RegisterStream(s);
        streams.push_back(s);
    }
    for (auto _ : state)
    {
        // The decoded output as a decoder leaves it, then one mixing cycle.
        for (SNDStream* s : streams)
        {
            s->LockInputAudioBuffer();
            s->GetInputAudioBuffer().Empty(false);
            s->UnlockInputAudioBuffer();
            Buffer& out = s->GetOutputAudioBuffer().oSamples;
            out.Empty(false);
            // The size is in bytes: 2,205 samples of two bytes make 4,410. This refill is inside
            // the timed loop, so the engine's figure includes it for all eight streams.
            out.AddData(kMixSamples * 2, voice.data());
            // 8000 is the amplitude of the sine in voice.
            SNDStreamProbe::Decoded(*s, 8000);
        }
        benchmark::DoNotOptimize(&c);
        // 2205 / 22050 = 0.1 s, the length of the samples just put into each stream.
        c.RunManualCycle((f32)kMixSamples / 22050.0f);
    }
    for (SNDStream* s : streams)
    {
        // Unregistered before the delete, so the converter, which outlives the streams, is not
        // left with a freed one.
        c.UnregisterStream(s);
        delete s;
    }
    // Items are voice samples, 2,205 x 8 = 17,640 an iteration, counted as in the plain loop so
    // that the rates compare.
    state.SetItemsProcessed((int64_t)state.iterations() * kMixSamples * 8);
}
BENCHMARK(BM_VoiceMixEngine);

void BM_VoiceMixPlain(benchmark::State& state)
{
    std::vector<std::vector<i16>> voices(8, std::vector<i16>(kMixSamples));
    for (auto& v : voices)
        for (u32 i = 0; i < kMixSamples; ++i)
            v[i] = (i16)(8000.0 * std::sin(i * 0.1));
    std::vector<i16> out(2 * kMixSamples);
    for (auto _ : state)
    {
        for (u32 k = 0; k < kMixSamples; ++k)
        {
            i32 l = 0, r = 0;
            for (const auto& v : voices)
            {
                const i32 vl = (0x8000 * v[k]) >> 16, vr = (0x6000 * v[k]) >> 16;
                // The product term pulls the sum of two positive values below a plain addition:
                // 4000 and 4000 give 8000 - 244 = 7756.
                l = l + vl - ((l * vl) >> 16);
                r = r + vr - ((r * vr) >> 16);
            }
            out[2 * k] = (i16)l;
            out[2 * k + 1] = (i16)r;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kMixSamples * 8);
}
BENCHMARK(BM_VoiceMixPlain);

} // namespace
