// The "microphone" package from scripts: rates and spectrum widths as the
// device keeps them, the SDL back end's answers (no capture), the recording
// states and the current user's diffusion list, and a capture back end fed
// with a sox tone: its level, spectrum, music recording and voice sending.
#include "ApplicationFixture.h"

#include "EngineCore/LowLevel/Sound/SNDADPCM.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace ScriptAPITests;

namespace {

// Runs microphone calls as script text and checks their answers against the sound device, which
// SetUp initialises and TearDown shuts down. Scripts reach a native table through the handle T, so
// what getSpectrumLevels writes can be read from C++ as well. The last test plugs in
// SoxToneSource, whose thread pushes samples into the device while the test polls, and catches the
// finished recording through a cache callback that fills gCacheWrite. The device is handed a bare
// pointer to a capture source, so a source must be unplugged before it is destroyed.
class MicrophonePackageTest : public PackageFixture
{
protected:
    MicrophonePackageTest() : PackageFixture({"microphone"}) {}
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        device = Kernel::GetInstance()->GetSNDDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Init());
        ASSERT_TRUE(Memory::Alloc<AIVariableArray>(table, true, __FILE__, __LINE__, 0));
        SetHandle("T", Handle::kTable, table);
    }
    void TearDown() override
    {
        // Recording ends before the device shuts down, so a test that leaves one running does not
        // carry it into the next.
        device->StopRecording();
        device->Shutdown();
        // Still null when SetUp stopped at an earlier assertion, as TearDown runs even then.
        if (table)
            Memory::Free(table, true);
        PackageFixture::TearDown();
    }
    SNDDevice* device = nullptr;
    AIVariableArray* table = nullptr;
};

TEST_F(MicrophonePackageTest, RatesAndWidthsSnap)
{
    // Rates go down to the nearest kept one, with 5000 as the floor: 22049 misses 22050 by one and
    // gives 11025. Widths go to the nearest power of two up to 256, and a tie goes down: 7 gives
    // 8, but 6, midway between 4 and 8, gives 4. A width of 0 gives 2, while 1 stays 1.
    const struct
    {
        const char* call;
        const char* value;
        const char* want;
    } rows[] = {
        {"setRate", "22050", "22050"},   {"setRate", "22049", "11025"}, {"setRate", "44100.5", "44100"},
        {"setRate", "-5", "5000"},       {"setRate", "16000", "11025"}, {"setSpectrumWidth", "1000", "256"},
        {"setSpectrumWidth", "48", "32"}, {"setSpectrumWidth", "0", "2"}, {"setSpectrumWidth", "3", "2"},
        {"setSpectrumWidth", "6", "4"},  {"setSpectrumWidth", "7", "8"}, {"setSpectrumWidth", "12", "8"},
        {"setSpectrumWidth", "1", "1"},
    };
    for (const auto& r : rows)
    {
        Run(std::string("microphone.") + r.call + "(" + r.value + ")");
        // The rate is read from the device itself, the width through the script getter.
        const std::string got = std::string(r.call) == "setRate" ? std::to_string(device->GetAudioCaptureFrequency())
                                                                  : Eval("microphone.getSpectrumWidth()");
        EXPECT_EQ(got, r.want) << r.call << " " << r.value;
    }
}

TEST_F(MicrophonePackageTest, NoCaptureOnTheSDLBackEnd)
{
    (*table).AddEmpty(1, true);
    (*table)[0].SetNumberValue(7.0f);
    EXPECT_EQ(Eval("microphone.enable(true)"), "false");
    EXPECT_EQ(Eval("microphone.enableSpectrumAnalyzer(true)"), "false");
    // Switching the analyser off succeeds even where switching it on is refused.
    EXPECT_EQ(Eval("microphone.enableSpectrumAnalyzer(false)"), "true");
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(T)"), "false");
    // The refused call left the table as it was, with its one entry of 7.
    EXPECT_EQ(table->GetCount(), 1u);
    EXPECT_EQ(Eval("microphone.getActivityLevel()"), "0");

    // A plugged-in capture source: the analyser's levels are appended.
    struct Source : SNDCaptureSource
    {
        // Start reports success but delivers no samples, so the levels asked for below have to
        // come without any captured sound.
        bool Start(SNDDevice*, u32) override { return true; }
        void Stop() override {}
    } source;
    device->SetCaptureSource(&source);
    Run("microphone.setSpectrumWidth(4)");
    EXPECT_EQ(Eval("microphone.enable(true)"), "true");
    EXPECT_EQ(Eval("microphone.enableSpectrumAnalyzer(true)"), "true");
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(T)"), "true");
    // One entry from before plus four levels for a width of 4; the 7 in front shows that the call
    // appends and does not overwrite.
    EXPECT_EQ(table->GetCount(), 5u);
    EXPECT_EQ((*table)[0].GetNumberValue(), 7.0f);
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(nil)"), "false");
    EXPECT_EQ(Eval("microphone.enable(false)"), "true");
    device->EnableAudioCaptureSpectrumAnalyzer(false);
    // The source is a local of this test, so the device must let go of it before the scope ends.
    device->SetCaptureSource(nullptr);
}

TEST_F(MicrophonePackageTest, RecordingStatesAndTheDiffusionList)
{
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "true");
    // One recording runs at a time: while the diffusion is on, both a second diffusion and a music
    // recording are refused.
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "false");
    EXPECT_EQ(Eval("microphone.startRecordingAsMusic('Take')"), "false");
    Run("microphone.stopDiffusion()");
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "true");
    // stopRecording ends a diffusion too, not just a music recording.
    Run("microphone.stopRecording()");
    EXPECT_FALSE(device->IsRecording());

    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(7)"), "true");
    // Adding a user twice answers true again but keeps one entry, hence the count of 2 after three
    // calls.
    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(7)"), "true");
    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(9)"), "true");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserCount()"), "2");
    // User 8 is not in the list, and removing it leaves the others in place: index 1, counted from
    // 0, is still 9.
    Run("microphone.removeUserFromDiffusionList(8)");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserIDAt(1)"), "9");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserIDAt(2)"), "nil");
    EXPECT_EQ(Eval("microphone.isUserInDiffusionList(7)"), "true");
    Run("microphone.emptyDiffusionList()");
    EXPECT_EQ(Eval("microphone.isUserInDiffusionList(7)"), "false");
    EXPECT_TRUE(User()->GetFlags() & GamePlayer::kFlagSoundDiffusionChanged);
}

// A capture back end fed from a file: on Start, sox makes a sine at the
// frequency asked for, and a thread hands it over in 1024-sample blocks at
// the pace of a real capture, over and over, until Stop.
class SoxToneSource : public SNDCaptureSource
{
public:
    SoxToneSource(const std::string& folder, unsigned hz, double volume) : m_sFolder(folder), m_iHz(hz), m_fVolume(volume) {}
    // Destroying a std::thread that is still joinable terminates the program, so the thread is
    // joined here at the latest.
    ~SoxToneSource() override { Stop(); }
    bool Start(SNDDevice* device, u32 frequency) override
    {
        const std::string raw = m_sFolder + "/tone.raw";
        if (!QovTest::RunProgram({"/usr/bin/sox", "-q", "-r", std::to_string(frequency), "-c", "1", "-n", "-b", "16",
                                  "-e", "signed", "-t", "raw", raw, "synth", "1", "sine", std::to_string(m_iHz), "vol",
                                  std::to_string(m_fVolume)}))
            return false;
        std::string bytes;
        // 4096 bytes are 2048 samples, two full blocks. One second at 11025 Hz gives 22050 bytes,
        // so a shorter file means that sox did not do its work.
        if (!QovTest::ReadFile(raw, bytes) || bytes.size() < 4096)
            return false;
        m_aSamples.assign((const i16*)bytes.data(), (const i16*)bytes.data() + bytes.size() / 2);
        // Cleared before the thread starts, or a Start after a Stop would end its loop at once.
        m_bStop = false;
        m_oThread = std::thread([this, device, frequency] {
            size_t at = 0;
            while (!m_bStop)
            {
                // The last block of a pass is cut at the end of the tone: 11025 samples make ten
                // blocks of 1024 and one of 785. A tone of whole hertz fits its cycles exactly
                // into the second, so the wrap to 0 causes no jump.
                const size_t n = std::min<size_t>(1024, m_aSamples.size() - at);
                device->AppendCapturedSamples(m_aSamples.data() + at, (u32)n);
                // Counted after the hand-over, so a reader of Delivered never sees samples the
                // device has not been given yet.
                m_iDelivered += n;
                at = (at + n) % m_aSamples.size();
                // Sleeps as long as the block lasts: 1024 samples at 11025 Hz are 92879
                // microseconds.
                std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / frequency));
            }
        });
        return true;
    }
    void Stop() override
    {
        m_bStop = true;
        // Stop may be called again, by the destructor for one, and then finds nothing to join. The
        // join can wait for the rest of a block's sleep.
        if (m_oThread.joinable())
            m_oThread.join();
    }
    size_t Delivered() const { return m_iDelivered.load(); }

private:
    std::string m_sFolder;
    unsigned m_iHz;
    double m_fVolume;
    std::vector<i16> m_aSamples;
    // These two atomics are shared with the running thread; the samples need no lock, being filled
    // before it starts.
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_iDelivered{0};
    std::thread m_oThread;
};

struct CacheWrite
{
    std::string path, bytes;
};
CacheWrite gCacheWrite;
bool KeepCacheFile(const String& path, const Buffer& data, void*)
{
    // Path and bytes are copied, since the test reads them after the callback has returned. A
    // later write replaces the earlier one.
    gCacheWrite.path = path.CStr();
    gCacheWrite.bytes.assign((const char*)data.GetData(), data.GetSize());
    return true;
}

// The frequency of a sine from its rising zero crossings: their count over
// the span from the first to the last.
double CrossingFrequency(const std::vector<i16>& s, double rate)
{
    long first = -1, last = -1, count = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
        {
            if (first < 0)
                first = (long)i;
            last = (long)i;
            ++count;
        }
    // N crossings enclose N - 1 periods: 101 of them over 735 samples at 11025 Hz give 11025 * 100
    // / 735 = 1500 Hz. Ten or fewer count as no tone and give 0, which also avoids dividing by an
    // empty span.
    return count > 10 ? rate * (count - 1) / (double)(last - first) : 0.0;
}

TEST_F(MicrophonePackageTest, AToneFedToTheCaptureIsMeasuredRecordedAndSent)
{
    QovTest::TempDir dir;
    // 1500 Hz at 11025 Hz is bin 139 of a 1024-sample block: with eight
    // levels of 57 bins (the first group dropped) it is level 1.
    SoxToneSource source(dir.Path(), 1500, 0.3);
    device->SetCaptureSource(&source);
    // Unplugged before the source goes, whichever way the test ends.
    struct Unplug
    {
        // Declared after the source, so it is destroyed first, and a failed ASSERT, which returns
        // early, still passes through here.
        SNDDevice* device;
        ~Unplug()
        {
            device->StopRecording();
            device->EnableAudioCaptureSpectrumAnalyzer(false);
            device->EnableAudioCapture(false);
            device->SetCaptureSource(nullptr);
            Kernel::GetInstance()->SetCacheCreateFileCallback(nullptr, nullptr);
        }
    } unplug{device};
    Kernel::GetInstance()->SetCacheCreateFileCallback(KeepCacheFile, nullptr);
    gCacheWrite = CacheWrite();
    Run("microphone.setRate(11025)");
    Run("microphone.setSpectrumWidth(8)");
    ASSERT_EQ(Eval("microphone.enable(true)"), "true");
    ASSERT_EQ(Eval("microphone.enableSpectrumAnalyzer(true)"), "true");
    // Waits up to about two seconds for four blocks, which at this rate arrive within some 0.3 s.
    for (int i = 0; i < 200 && source.Delivered() < 4096; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(source.Delivered(), 4096u) << "sox is needed";

    // The level is the block's peak over full scale.
    EXPECT_NEAR(std::atof(Eval("microphone.getActivityLevel()").c_str()), 0.3, 0.01);
    ASSERT_EQ(Eval("microphone.getSpectrumLevels(T)"), "true");
    ASSERT_EQ(table->GetCount(), 8u);
    u32 loudest = 0;
    for (u32 i = 1; i < 8; ++i)
        if ((*table)[i].GetNumberValue() > (*table)[loudest].GetNumberValue())
            loudest = i;
    // Dropping bins 0 to 56 leaves 57 to 113 for level 0 and 114 to 170 for level 1, where bin 139
    // falls.
    EXPECT_EQ(loudest, 1u);
    EXPECT_GT((*table)[1].GetNumberValue(), 0.0f);

    // A music recording: an Ogg Vorbis file in the cache as long as what the
    // capture delivered meanwhile (to a block).
    const size_t before = source.Delivered();
    ASSERT_EQ(Eval("microphone.startRecordingAsMusic('Take')"), "true");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Run("microphone.stopRecording()");
    const size_t recorded = source.Delivered() - before;
    ASSERT_NE(gCacheWrite.path.find("Take.mus"), std::string::npos) << gCacheWrite.path;
    ASSERT_EQ(gCacheWrite.bytes.substr(0, 4), "OggS");
    const std::string ogg = dir.File("take.ogg"), wav = dir.File("take.wav"), length = dir.File("length.txt");
    ASSERT_TRUE(QovTest::WriteFile(ogg, gCacheWrite.bytes));
    ASSERT_TRUE(QovTest::RunProgram({"/usr/bin/oggdec", "-Q", "-o", wav, ogg}));
    ASSERT_TRUE(QovTest::RunProgram({"/usr/bin/soxi", "-s", wav}, length));
    std::string samples;
    ASSERT_TRUE(QovTest::ReadFile(length, samples));
    // The tolerance is two blocks, as the start and the stop can each fall beside a block being
    // delivered.
    EXPECT_NEAR(std::atof(samples.c_str()), (double)recorded, 2048.0);

    // Sending: the voice encoder's blocks (0x55 first) decode to the tone.
    ASSERT_EQ(Eval("microphone.startDiffusion()"), "true");
    std::string voice;
    for (int i = 0; i < 300 && voice.size() < 4 * 520; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The capture thread fills this buffer meanwhile. Copying and clearing under one lock
        // keeps a block that arrives in between from being lost or read twice.
        device->LockRecordingBuffer();
        voice.append((const char*)device->GetRecordingBuffer().GetData(), device->GetRecordingBuffer().GetSize());
        device->ClearRecordingBuffer();
        device->UnlockRecordingBuffer();
    }
    Run("microphone.stopDiffusion()");
    ASSERT_GE(voice.size(), 4u * 520u);
    EXPECT_EQ((u8)voice[0], 0x55);
    // Room for two samples per byte, plus 64 spare; the resize below cuts the unused tail so that
    // it does not enter the measurement.
    std::vector<i16> decoded(voice.size() * 2 + 64);
    SNDADPCMState state;
    u32 written = 0;
    u16 peak = 0;
    SNDADPCM::Decode((const u8*)voice.data(), (u32)voice.size(), (u32)decoded.size(), state, decoded.data(), written,
                     peak);
    decoded.resize(written);
    // A tone at 0.3 of full scale peaks near 9830, so 3000 leaves ample room for coding loss.
    EXPECT_GT(peak, 3000);
    EXPECT_NEAR(CrossingFrequency(decoded, 11025.0), 1500.0, 15.0);

    EXPECT_EQ(Eval("microphone.enable(false)"), "true");
}

} // namespace
