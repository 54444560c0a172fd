// Voice streams: the ADPCM coder, the stream codec steps and the converter
// thread's mixing and lifecycle.
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<i16> Decode(const std::vector<u8>& in, u32 count, SNDADPCMState& state, u32& used)
{
    std::vector<i16> out(count + 1);
    u32 written = 0;
    u16 peak = 0;
    used = SNDADPCM::Decode(in.data(), (u32)in.size(), count, state, out.data(), written, peak);
    out.resize(written);
    return out;
}

std::vector<i16> Sine(u32 count, f64 hz, f64 rate, f64 peak)
{
    std::vector<i16> s(count);
    for (u32 i = 0; i < count; ++i)
        s[i] = (i16)(peak * std::sin(2.0 * M_PI * hz * i / rate));
    return s;
}

// Rising zero crossings per second: the frequency of a clean tone.
f64 Frequency(const std::vector<i16>& s, f64 rate)
{
    u32 crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            ++crossings;
    return crossings * rate / (f64)s.size();
}

TEST(SNDADPCM, DecodesDataBytesAndLooksForHeaders)
{
    struct Row
    {
        std::vector<u8> in;
        u32 count;
        std::vector<i16> out;
        u8 index;
        u32 used;
    } rows[] = {
        // From index 0, predictor 0: a data byte at a block boundary.
        {{0x70}, 2, {12, 14}, 7, 1},
        {{0x0F}, 2, {0, -12}, 8, 1},
        // A header loads the index and predictor (1000), then data follows.
        {{0x55, 10, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, 10,
         {1002, 1004, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013}, 0, 9},
        // Bytes out of step are data, each examined until a header.
        {{0x70, 0x0F, 0x55, 0, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, 14,
         {12, 14, 15, -8, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17},
         0, 11},
        // A header with 8 or fewer samples left is passed over, not loaded:
        // the call ends there.
        {{0x70, 0x0F, 0x55, 0, 0x10, 0x00, 0x10}, 12, {12, 14, 15, -8}, 14, 6},
        {{0x55, 40, 0x10, 0x27, 0x77}, 4, {}, 0, 4},
        // A step index beyond 88 reads as 88 (step 32767).
        {{0x55, 200, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, 10, {12286, 16010, 19395, 22472, 25270, 27813, 30125, 32227, 32767, 32767}, 78, 9},
        // A header cut short is left for later.
        {{0x55, 10}, 10, {}, 0, 0},
    };
    for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); ++r)
    {
        SNDADPCMState state;
        u32 used = 0;
        const std::vector<i16> out = Decode(rows[r].in, rows[r].count, state, used);
        EXPECT_EQ(out, rows[r].out) << "row " << r;
        EXPECT_EQ(used, rows[r].used) << "row " << r;
        if (!rows[r].out.empty())
            EXPECT_EQ(state.iIndex, rows[r].index) << "row " << r;
    }
}

TEST(SNDADPCM, ReadsOnlyInsideItsInput)
{
    // Headers everywhere, torn headers and noise: never past the input (the
    // sanitizer build checks the reads), never more samples than asked.
    const std::vector<std::vector<u8>> inputs = {
        std::vector<u8>(64, 0x55), {0x55}, {0x55, 1, 2}, {0x01, 0x55, 3, 4}, {}, std::vector<u8>(300, 0x07)};
    for (const std::vector<u8>& in : inputs)
    {
        SNDADPCMState state;
        u32 used = 0;
        std::vector<u8> copy(in.begin(), in.end());
        const std::vector<i16> out = Decode(copy, 100, state, used);
        EXPECT_LE(used, in.size());
        EXPECT_LE(out.size(), 100u);
    }
}

TEST(SNDADPCM, EncodedToneDecodesToTheSameTone)
{
    const std::vector<i16> tone = Sine(11025, 440.0, 11025.0, 12000.0);
    SNDADPCMState enc;
    i32 gain = 0x10000;
    Buffer bytes;
    ASSERT_TRUE(SNDADPCM::Encode(tone.data(), (u32)tone.size(), gain, enc, bytes));
    // 4 bits a sample and a header before every 256 data bytes.
    const u32 data = (u32)(tone.size() + 1) / 2;
    EXPECT_EQ(bytes.GetSize(), data + 4 * ((data + 255) / 256));
    EXPECT_EQ(gain, SNDADPCM::kTargetGain);
    SNDADPCMState dec;
    u32 used = 0;
    const std::vector<i16> out =
        Decode(std::vector<u8>(bytes.GetData(), bytes.GetData() + bytes.GetSize()), (u32)tone.size(), dec, used);
    ASSERT_EQ(out.size(), tone.size()); // the odd last sample's byte ends with a zero nibble
    EXPECT_NEAR(Frequency(out, 11025.0), 440.0, 2.0);
    // Scaled by the encoder's gain (about 0.657), within the coder's error.
    f64 err = 0.0;
    for (size_t i = 100; i < out.size(); ++i)
        err = std::max(err, std::fabs(out[i] - tone[i] * (f64)SNDADPCM::kTargetGain / 65536.0));
    EXPECT_LT(err, 900.0);
}

// The data nibbles of one block decoded by Python's IMA decoder (audioop)
// from the header's predictor and index: its rounding of the difference
// differs from ours by at most a few units a sample.
TEST(SNDADPCM, AgreesWithAReferenceIMADecoder)
{
    QovTest::TempDir dir;
    const std::string wav = dir.File("tone.wav"), raw = dir.File("tone.raw");
    char cmd[1024];
    std::snprintf(cmd, sizeof(cmd), "sox -q -r 11025 -c 1 -n -b 16 -e signed -t raw '%s' synth 0.1 sine 700 vol 0.5",
                  raw.c_str());
    ASSERT_EQ(std::system(cmd), 0) << "sox is needed";
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<i16> tone(pcm.size() / 2);
    std::memcpy(tone.data(), pcm.data(), tone.size() * 2);
    ASSERT_GE(tone.size(), 512u);
    tone.resize(512);

    SNDADPCMState enc;
    i32 gain = 0x10000;
    Buffer bytes;
    ASSERT_TRUE(SNDADPCM::Encode(tone.data(), 512, gain, enc, bytes));
    ASSERT_EQ(bytes.GetSize(), 4u + 256u);
    const u8* b = bytes.GetData();
    ASSERT_EQ(b[0], SNDADPCM::kSync);
    SNDADPCMState dec;
    u32 used = 0;
    const std::vector<i16> ours = Decode(std::vector<u8>(b, b + 260), 512, dec, used);
    ASSERT_EQ(ours.size(), 512u);

    const std::string nibbles = dir.File("nibbles.bin"), theirs = dir.File("theirs.raw");
    std::ofstream(nibbles, std::ios::binary).write(reinterpret_cast<const char*>(b + 4), 256);
    const int predictor = (i16)(u16)(b[2] | (b[3] << 8));
    std::snprintf(cmd, sizeof(cmd),
                  "/usr/bin/python3 -W ignore -c \"import audioop,sys; d=open(sys.argv[1],'rb').read(); "
                  "o,_=audioop.adpcm2lin(d,2,(%d,%d)); open(sys.argv[2],'wb').write(o)\" '%s' '%s'",
                  predictor, b[1], nibbles.c_str(), theirs.c_str());
    ASSERT_EQ(std::system(cmd), 0) << "python3 with audioop is needed";
    std::ifstream g(theirs, std::ios::binary);
    std::vector<char> out((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    ASSERT_EQ(out.size(), 1024u);
    i32 worst = 0;
    for (u32 i = 0; i < 512; ++i)
    {
        i16 v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(v - ours[i]));
    }
    EXPECT_LE(worst, 64);
}

// ---- Stream codec steps ---------------------------------------------------------------

TEST(SNDStream, EncoderTakesPowerOfTwoChunksAboveAnEighthOfASecond)
{
    SNDStream s;
    s.SetMode(SNDStream::kModeEncode);
    s.SetAudioChannelCount(1);
    s.SetAudioFrequency(11025);
    EXPECT_FALSE(s.OpenStreamForEncode(nullptr, true)); // no quality yet
    s.SetAudioEncodeQuality(0.5f);
    ASSERT_TRUE(s.OpenStreamForEncode(nullptr, true));
    EXPECT_EQ(s.GetCodec(), (u32)SNDStream::kCodecADPCM);

    const std::vector<i16> tone = Sine(1024, 300.0, 11025.0, 8000.0);
    s.LockInputAudioBuffer();
    ASSERT_TRUE(s.AppendInputAudioData(tone.data(), 2048));
    s.UnlockInputAudioBuffer();
    EXPECT_TRUE(s.BufferAndEncodeAudio()); // a 1024-byte chunk is not above 1378
    EXPECT_FALSE(s.IsOutputAudioBufferReady());

    s.LockInputAudioBuffer();
    ASSERT_TRUE(s.AppendInputAudioData(tone.data(), 2048));
    s.UnlockInputAudioBuffer();
    EXPECT_TRUE(s.BufferAndEncodeAudio());
    const Buffer& out = s.GetOutputAudioBuffer().oSamples;
    ASSERT_EQ(out.GetSize(), 520u);
    EXPECT_EQ(out.GetData()[0], 0x55);
    EXPECT_EQ(out.GetData()[1], 0);
    EXPECT_EQ(out.GetData()[260], 0x55);
    EXPECT_EQ(s.GetInputConsumed(), 2048u);
    EXPECT_GT(s.GetEncoderNoiseFloor(), 0.0f);

    // The chunk has not been taken: no more work.
    s.LockInputAudioBuffer();
    ASSERT_TRUE(s.AppendInputAudioData(tone.data(), 2048));
    s.UnlockInputAudioBuffer();
    EXPECT_FALSE(s.BufferAndEncodeAudio());
    EXPECT_EQ(out.GetSize(), 520u);
}

TEST(SNDStream, DecoderPacesItselfOnTheStreamClock)
{
    const std::vector<i16> tone = Sine(11025, 500.0, 11025.0, 10000.0);
    SNDADPCMState enc;
    i32 gain = 0x10000;
    Buffer bytes;
    ASSERT_TRUE(SNDADPCM::Encode(tone.data(), (u32)tone.size(), gain, enc, bytes));

    SNDStream s;
    s.SetMode(SNDStream::kModeDecode);
    s.SetAudioChannelCount(1);
    s.SetAudioFrequency(11025);
    ASSERT_TRUE(s.OpenStreamForDecode(nullptr, true));
    s.LockInputAudioBuffer();
    ASSERT_TRUE(s.AppendInputAudioData(bytes.GetData(), bytes.GetSize()));
    s.UnlockInputAudioBuffer();
    EXPECT_TRUE(s.BufferAndDecodeAudio()); // primes the pacing
    EXPECT_FALSE(s.IsOutputAudioBufferReady());
    s.AdvanceClock(0.1f);
    EXPECT_TRUE(s.BufferAndDecodeAudio());
    // 0.1 s of samples, as whole bytes (two samples each).
    const u32 expected = 2 * (((u32)(0.1f * 11025.0f)) >> 1);
    EXPECT_EQ(s.GetOutputAudioBuffer().oSamples.GetSize(), 2 * expected);
    EXPECT_TRUE(s.IsLive());
    EXPECT_GT(s.GetOutputPeak(), 4000);
    EXPECT_LE(s.GetPlaybackProgress(), 0.99f);

    // Asked for more than the input holds: waits, the lead reset.
    s.AdvanceClock(5.0f);
    const u32 before = s.GetOutputAudioBuffer().oSamples.GetSize();
    EXPECT_TRUE(s.BufferAndDecodeAudio());
    EXPECT_EQ(s.GetOutputAudioBuffer().oSamples.GetSize(), before);

    // Consuming output: a head is removed; consuming everything of a live
    // stream leaves the skip; the peak goes back to 0.
    s.ClearOutputAudioBuffer(100);
    EXPECT_EQ(s.GetOutputAudioBuffer().oSamples.GetSize(), before - 100);
    s.ClearOutputAudioBuffer(before - 100 + 40);
    EXPECT_EQ(s.GetOutputAudioBuffer().oSamples.GetSize(), 0u);
    EXPECT_EQ(s.GetOutputSkip(), 40u);
    EXPECT_EQ(s.GetOutputPeak(), 0);

    s.ReallyStop();
    EXPECT_EQ(s.GetInputConsumed(), 0u);
    EXPECT_EQ(s.GetClock(), 0.0f);
}

TEST(SNDStream, InputFromPeersIsBoundedToOneSecond)
{
    SNDStream s;
    s.SetMode(SNDStream::kModeDecode);
    s.SetAudioChannelCount(1);
    s.SetAudioFrequency(8000);
    const std::vector<u8> junk(40000, 0x37);
    s.LockInputAudioBuffer();
    EXPECT_TRUE(s.AppendInputAudioData(junk.data(), (u32)junk.size()));
    EXPECT_EQ(s.GetInputAudioBuffer().GetSize(), 16000u);
    EXPECT_TRUE(s.AppendInputAudioData(junk.data(), 1000));
    EXPECT_EQ(s.GetInputAudioBuffer().GetSize(), 16000u);
    s.UnlockInputAudioBuffer();
}

// ---- The converter ----------------------------------------------------------------------

} // namespace

// Sets what a decoder would have produced.
namespace Halvane {
namespace EngineCore {
struct SNDStreamProbe
{
    static void Decoded(SNDStream& s, u16 peak)
    {
        s.m_iOutputPeak = peak;
        s.m_bLive = 1;
    }
};
} // namespace EngineCore
} // namespace Halvane

namespace {

struct MixedStream
{
    SNDStream s;
    explicit MixedStream(u32 frequency, u32 channels = 1)
    {
        s.SetMode(SNDStream::kModeDecode | SNDStream::kModeMixed);
        s.SetAudioChannelCount((int)channels);
        s.SetAudioFrequency((int)frequency);
    }
    // Decoded samples as if the decoder had produced them.
    void Output(const std::vector<i16>& samples, u16 peak)
    {
        Buffer& out = s.GetOutputAudioBuffer().oSamples;
        out.Empty(false);
        out.AddData((u32)samples.size() * 2, samples.data());
        SNDStreamProbe::Decoded(s, peak);
    }
};

std::vector<i16> Frames(SNDConverterThread& c)
{
    const Buffer& b = c.GetMixedOutput().oSamples;
    std::vector<i16> v(b.GetSize() / 2);
    if (!v.empty())
        std::memcpy(v.data(), b.GetData(), v.size() * 2);
    return v;
}

TEST(SNDConverterThread, MixesMonoVoicesOfOneFrequency)
{
    SNDConverterThread c(nullptr);
    c.SetManualCycles(true);
    MixedStream a(22050), b(22050), quiet(22050), other(11025), stereo(22050, 2);
    ASSERT_TRUE(c.RegisterStream(&a.s));
    ASSERT_TRUE(c.RegisterStream(&b.s));
    ASSERT_TRUE(c.RegisterStream(&quiet.s));
    ASSERT_TRUE(c.RegisterStream(&other.s));
    ASSERT_TRUE(c.RegisterStream(&stereo.s));
    EXPECT_EQ(c.GetMixedStreamCount(), 3);
    EXPECT_FALSE(other.s.GetMode() & SNDStream::kModeMixed);
    EXPECT_FALSE(stereo.s.GetMode() & SNDStream::kModeMixed);
    EXPECT_FALSE(c.IsRunning());

    // 16384 at half volume gives 8192; 8192 over 8192 gives 15360.
    a.s.SetVolumes(0x8000, 0x10000);
    b.s.SetVolumes(0x8000, 0);
    a.Output(std::vector<i16>(40, 16384), 16384);
    b.Output(std::vector<i16>(30, 16384), 16384);
    quiet.Output(std::vector<i16>(20, 200), 200); // sets the length, adds nothing
    c.RunManualCycle(0.0f);
    std::vector<i16> mixed = Frames(c);
    ASSERT_EQ(mixed.size(), 40u); // 20 stereo frames
    EXPECT_EQ(mixed[0], 15360);
    EXPECT_EQ(mixed[1], 16384); // b has no right volume: the frame keeps a's
    EXPECT_EQ(a.s.GetOutputAudioBuffer().oSamples.GetSize(), 40u);
    EXPECT_EQ(b.s.GetOutputAudioBuffer().oSamples.GetSize(), 20u);
    EXPECT_EQ(quiet.s.GetOutputAudioBuffer().oSamples.GetSize(), 0u);

    // Volumes 0: neither mixed nor consumed.
    quiet.s.SetVolumes(0, 0);
    a.s.SetVolumes(0, 0);
    b.s.SetVolumes(0, 0);
    c.RunManualCycle(0.0f);
    EXPECT_EQ(Frames(c).size(), 40u);
    EXPECT_EQ(a.s.GetOutputAudioBuffer().oSamples.GetSize(), 40u);

    c.UnregisterStream(&a.s);
    c.UnregisterStream(&a.s); // not listed: nothing
    EXPECT_EQ(c.GetMixedStreamCount(), 2);
    c.UnregisterStream(&b.s);
    c.UnregisterStream(&quiet.s);
    c.UnregisterStream(&other.s);
    c.UnregisterStream(&stereo.s);
    EXPECT_EQ(c.GetMixedStreamCount(), 0);
}

// A second voice over the first: c + v - c v / 65536, held in the 16-bit
// range where it passes either end (wrapped, two loud voices would turn
// into a loud sample of the other sign).
TEST(SNDConverterThread, MixedVoicesStayInTheSixteenBitRange)
{
    const struct
    {
        i16 a, b, mixed;
    } rows[] = {
        {16384, 16384, 28672},    // inside: 32768 - 4096
        {20000, -20000, 6104},    // inside: the product's floor is -6104
        {19194, 19194, 32767},    // exactly the top
        {19195, 19195, 32767},    // one past it (32768)
        {20000, 20000, 32767},    // 33897
        {32767, 32767, 32767},    // 49151
        {-14729, -14729, -32768}, // exactly the bottom
        {-14730, -14730, -32768}, // past it (-32770)
        {-20000, -20000, -32768}, // -46103
        {-32768, -32768, -32768}, // -81920
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.a << " + " << r.b);
        SNDConverterThread c(nullptr);
        c.SetManualCycles(true);
        MixedStream a(22050), b(22050); // full volume on both sides
        ASSERT_TRUE(c.RegisterStream(&a.s));
        ASSERT_TRUE(c.RegisterStream(&b.s));
        a.Output(std::vector<i16>(8, r.a), 32767);
        b.Output(std::vector<i16>(8, r.b), 32767);
        c.RunManualCycle(0.0f);
        EXPECT_EQ(Frames(c), std::vector<i16>(16, r.mixed)); // 8 stereo frames
        c.UnregisterStream(&a.s);
        c.UnregisterStream(&b.s);
    }
}

TEST(SNDConverterThread, KeepsAtMostOneSecondOfMix)
{
    SNDConverterThread c(nullptr);
    c.SetManualCycles(true);
    MixedStream a(8000);
    ASSERT_TRUE(c.RegisterStream(&a.s));
    for (int i = 0; i < 30; ++i)
    {
        a.Output(std::vector<i16>(1000, (i16)(1000 + i)), 2000);
        c.RunManualCycle(0.125f); // the 1000 samples' length at 8000 Hz
    }
    const std::vector<i16> mixed = Frames(c);
    ASSERT_EQ(mixed.size(), 16000u); // 8000 stereo frames
    EXPECT_EQ(mixed.back(), 1029);   // the newest kept, the oldest dropped
    EXPECT_EQ(mixed.front(), 1022);
    c.UnregisterStream(&a.s);
}

TEST(SNDConverterThread, ThreadRunsWhileStreamsAreRegistered)
{
    SNDConverterThread c(nullptr);
    SNDStream none;
    EXPECT_FALSE(c.RegisterStream(&none)); // neither encode nor decode
    EXPECT_FALSE(c.IsRunning());

    // A voice arriving as ADPCM is decoded and mixed by the thread.
    const std::vector<i16> tone = Sine(22050, 440.0, 22050.0, 12000.0);
    SNDADPCMState enc;
    i32 gain = 0x10000;
    Buffer bytes;
    ASSERT_TRUE(SNDADPCM::Encode(tone.data(), (u32)tone.size(), gain, enc, bytes));
    MixedStream v(22050);
    ASSERT_TRUE(c.RegisterStream(&v.s));
    EXPECT_TRUE(c.IsRunning());
    v.s.LockInputAudioBuffer();
    ASSERT_TRUE(v.s.AppendInputAudioData(bytes.GetData(), bytes.GetSize()));
    v.s.UnlockInputAudioBuffer();
    std::vector<i16> mixed;
    for (int i = 0; i < 400 && mixed.size() < 2 * 4410; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.GetMixedOutput().oMutex.Lock();
        mixed = Frames(c);
        c.GetMixedOutput().oMutex.Unlock();
    }
    ASSERT_GE(mixed.size(), 2u * 4410u);
    std::vector<i16> left;
    for (size_t i = 0; i < mixed.size(); i += 2)
        left.push_back(mixed[i]);
    EXPECT_NEAR(Frequency(left, 22050.0), 440.0, 10.0);

    // The last one gone, the thread ends; a new registration starts it again.
    c.UnregisterStream(&v.s);
    for (int i = 0; i < 200 && c.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(c.IsRunning());
    MixedStream w(22050);
    ASSERT_TRUE(c.RegisterStream(&w.s));
    EXPECT_TRUE(c.IsRunning());
    // Registrations racing the loop's end are all serviced.
    for (int i = 0; i < 50; ++i)
    {
        c.UnregisterStream(&w.s);
        ASSERT_TRUE(c.RegisterStream(&w.s));
        EXPECT_TRUE(c.IsLoopActive());
    }
    c.UnregisterStream(&w.s);
}

} // namespace
