// Recording the capture: a music recording becomes an Ogg Vorbis cache file
// (read back by oggdec and vorbiscomment), a stream recording feeds the
// voice encoder whose blocks the voice flush takes.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

struct Written
{
    std::string name;
    std::string bytes;
};

bool Keep(const String& name, const Buffer& data, void* user)
{
    Written* w = static_cast<Written*>(user);
    w->name = name.CStr();
    w->bytes.assign(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
    return true;
}

std::string Command(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char line[512];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    return out;
}

class SNDRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(device.Init());
        device.SetCacheFileWriter(&Keep, &written);
    }
    SNDDevice device;
    Written written;
    QovTest::TempDir dir;
};

TEST_F(SNDRecordingTest, MusicRecordingIsAnOggVorbisCacheFile)
{
    // A name stays inside the cache folder; folders of its own and ".." inside
    // a name are fine.
    for (const char* refused : {"../Take", "/tmp/Take", "a\\..\\..\\Take"})
        EXPECT_FALSE(device.StartRecordingAsMusic(String(refused))) << refused;
    for (const char* taken : {"Songs/Take", "Take..2"})
    {
        ASSERT_TRUE(device.StartRecordingAsMusic(String(taken))) << taken;
        device.StopRecording();
    }
    ASSERT_TRUE(device.StartRecordingAsMusic(String("Take")));
    const std::string raw = dir.File("tone.raw");
    ASSERT_EQ(std::system(("sox -q -r 11025 -c 1 -n -b 16 -e signed -t raw '" + raw + "' synth 1.5 sine 440 vol 0.3")
                              .c_str()),
              0)
        << "sox is needed";
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pcm.size(), 2u * 16538u); // 1.5 s at 11025 Hz, as sox rounds it
    // In capture-sized blocks, as a capturing back end delivers them.
    for (size_t at = 0; at < pcm.size(); at += 1024)
        ASSERT_TRUE(device.AppendCapturedSamples(reinterpret_cast<const i16*>(pcm.data() + at),
                                                 (u32)(std::min<size_t>(1024, pcm.size() - at) / 2)));
    device.StopRecording();
    EXPECT_EQ(written.name, "Take.mus");
    ASSERT_GT(written.bytes.size(), 100u);
    EXPECT_EQ(written.bytes.substr(0, 4), "OggS");

    const std::string ogg = dir.File("take.ogg"), wav = dir.File("take.wav");
    std::ofstream(ogg, std::ios::binary) << written.bytes;
    EXPECT_NE(Command("vorbiscomment -l '" + ogg + "'").find("ENCODER=Varek/Kelbry"), std::string::npos);
    ASSERT_EQ(std::system(("oggdec -Q -o '" + wav + "' '" + ogg + "'").c_str()), 0) << "oggdec is needed";
    EXPECT_EQ(std::atoi(Command("soxi -s '" + wav + "'").c_str()), 16538);
}

TEST_F(SNDRecordingTest, EncoderReservesAFractionOfTheCapture)
{
    device.SetRecordingQuality(0.1f);
    ASSERT_TRUE(device.StartRecordingAsMusic(String("Quiet")));
    std::vector<i16> silence(50000, 0);
    ASSERT_TRUE(device.AppendCapturedSamples(silence.data(), (u32)silence.size()));
    ASSERT_TRUE(device.VorbisEncodeCapturedData());
    EXPECT_GE(device.GetEncodedBuffer().GetCapacity(), 10000u);
    // Three header packets first: identification, comment and setup.
    const std::string bytes(reinterpret_cast<const char*>(device.GetEncodedBuffer().GetData()),
                            device.GetEncodedBuffer().GetSize());
    const size_t id = bytes.find("\x01vorbis"), comment = bytes.find("\x03vorbis"), setup = bytes.find("\x05vorbis");
    EXPECT_LT(id, comment);
    EXPECT_LT(comment, setup);
    EXPECT_NE(setup, std::string::npos);
    device.StopRecording();
}

std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

bool Refuse(const String&, const Buffer&, void* user)
{
    ++*static_cast<int*>(user);
    return false;
}

// The Ogg stream's serial is the C library's rand() seeded with the time of
// the encoding; a cache that refuses the file, or an encoder that cannot be
// set up for the capture frequency, leaves no trace in the log.
TEST_F(SNDRecordingTest, RecordingSerialAndQuietFailures)
{
    gWarnings.clear();
    Log::SetWarningCallback(&RecordWarning);
    std::vector<i16> tone(11025);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i16)(6000.0 * std::sin(i * 0.25));

    ASSERT_TRUE(device.StartRecordingAsMusic(String("Serial")));
    ASSERT_TRUE(device.AppendCapturedSamples(tone.data(), (u32)tone.size()));
    const time_t before = std::time(nullptr);
    ASSERT_TRUE(device.VorbisEncodeCapturedData());
    const time_t after = std::time(nullptr);
    const Buffer& encoded = device.GetEncodedBuffer();
    ASSERT_GT(encoded.GetSize(), 18u);
    u32 serial = 0;
    std::memcpy(&serial, encoded.GetData() + 14, 4); // the first page's serial, little-endian
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t)
    {
        std::srand((unsigned)t);
        matched = (u32)std::rand() == serial;
    }
    EXPECT_TRUE(matched) << serial;
    device.StopRecording();

    int refused = 0;
    device.SetCacheFileWriter(&Refuse, &refused);
    ASSERT_TRUE(device.StartRecordingAsMusic(String("Refused")));
    ASSERT_TRUE(device.AppendCapturedSamples(tone.data(), (u32)tone.size()));
    device.StopRecording();
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(device.IsRecording());

    // Below 8000 Hz the capture frequency becomes 5000, which libvorbis
    // cannot encode: no file is offered.
    device.SetAudioCaptureFrequency(5000);
    ASSERT_EQ(device.GetAudioCaptureFrequency(), 5000u);
    vorbis_info info;
    vorbis_info_init(&info);
    const bool vorbisTakes5000 = vorbis_encode_init_vbr(&info, 1, 5000, 0.1f) == 0;
    vorbis_info_clear(&info);
    ASSERT_TRUE(device.StartRecordingAsMusic(String("Low")));
    ASSERT_TRUE(device.AppendCapturedSamples(tone.data(), (u32)tone.size()));
    device.StopRecording();
    EXPECT_EQ(refused, vorbisTakes5000 ? 2 : 1);

    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
    Log::SetWarningCallback(nullptr);
}

// The device's listed edge cases that the other tests do not reach.
TEST_F(SNDRecordingTest, DeviceEdgeCases)
{
    device.SetAudioCaptureSpectrumLevelCount(1000);
    EXPECT_EQ(device.GetAudioCaptureSpectrumLevelCount(), 256u);

    // A music recording stopped with nothing captured writes no file; a
    // second start while recording is refused.
    ASSERT_TRUE(device.StartRecordingAsMusic(String("Empty")));
    EXPECT_FALSE(device.StartRecordingAsMusic(String("Other")));
    device.StopRecording();
    EXPECT_TRUE(written.name.empty());
    EXPECT_FALSE(device.IsRecording());

    // Normalising: a peak of 16384 doubles every sample (towards zero), a
    // peak of 32767 (or more) or 0 leaves the samples as they are.
    const struct
    {
        std::vector<i16> in, out;
    } rows[] = {
        {{16384, -8191, 3}, {32767, -16381, 5}},
        {{32767, -100, 7}, {32767, -100, 7}},
        {{-32768, 100}, {-32768, 100}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE(device.StartRecordingAsMusic(String("Norm")));
        ASSERT_TRUE(device.AppendCapturedSamples(row.in.data(), (u32)row.in.size()));
        device.NormalizeCapturedData();
        device.LockRecordingBuffer();
        const Buffer& b = device.GetRecordingBuffer();
        ASSERT_EQ(b.GetSize(), 2 * row.in.size());
        std::vector<i16> got(row.in.size());
        std::memcpy(got.data(), b.GetData(), b.GetSize());
        device.ClearRecordingBuffer();
        device.UnlockRecordingBuffer();
        EXPECT_EQ(got, row.out) << row.in[0];
        device.StopRecording();
    }

    // Suspended, the device refuses until it is resumed.
    device.Suspend(true);
    EXPECT_FALSE(device.StartRecordingAsMusic(String("Suspended")));
    device.Suspend(false);
    EXPECT_TRUE(device.StartRecordingAsMusic(String("Resumed")));
    device.StopRecording();
}

TEST_F(SNDRecordingTest, StreamRecordingFeedsTheVoiceEncoder)
{
    ASSERT_TRUE(device.StartRecordingAsStream());
    SNDStream* stream = device.GetRecordingStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetMode(), (u32)SNDStream::kModeEncode);
    EXPECT_EQ(stream->GetAudioFrequency(), 11025u);
    EXPECT_TRUE(device.GetConverter().IsRunning());
    std::vector<i16> tone(2048);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i16)(9000.0 * std::sin(i * 0.2));
    ASSERT_TRUE(device.AppendCapturedSamples(tone.data(), (u32)tone.size()));
    EXPECT_NEAR(device.GetAudioCaptureActivityLevel(), 9000.0f / 32768.0f, 0.01f);
    u32 size = 0;
    for (int i = 0; i < 400 && size == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        device.LockRecordingBuffer();
        size = device.GetRecordingBuffer().GetSize();
        device.UnlockRecordingBuffer();
    }
    EXPECT_EQ(size, 520u);
    device.LockRecordingBuffer();
    device.ClearRecordingBuffer();
    const u32 after = device.GetRecordingBuffer().GetSize();
    device.UnlockRecordingBuffer();
    EXPECT_EQ(after, 0u);
    device.StopRecording();
    EXPECT_FALSE(device.GetConverter().IsStreamRegistered(stream));
    for (int i = 0; i < 200 && device.GetConverter().IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(device.GetConverter().IsRunning());
}

} // namespace
