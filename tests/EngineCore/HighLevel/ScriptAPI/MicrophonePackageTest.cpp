// The "microphone" package from scripts: rates and spectrum widths as the
// device keeps them, the SDL back end's answers (no capture), the recording
// states and the current user's diffusion list.
#include "ApplicationFixture.h"

#include "EngineCore/LowLevel/Sound/SNDDevice.h"

using namespace ScriptAPITests;

namespace {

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
        device->StopRecording();
        device->Shutdown();
        if (table)
            Memory::Free(table, true);
        PackageFixture::TearDown();
    }
    SNDDevice* device = nullptr;
    AIVariableArray* table = nullptr;
};

TEST_F(MicrophonePackageTest, RatesAndWidthsSnap)
{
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
    EXPECT_EQ(Eval("microphone.enableSpectrumAnalyzer(false)"), "true");
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(T)"), "false");
    EXPECT_EQ(table->GetCount(), 1u);
    EXPECT_EQ(Eval("microphone.getActivityLevel()"), "0");

    // A plugged-in capture source: the analyser's levels are appended.
    struct Source : SNDCaptureSource
    {
        bool Start(SNDDevice*, u32) override { return true; }
        void Stop() override {}
    } source;
    device->SetCaptureSource(&source);
    Run("microphone.setSpectrumWidth(4)");
    EXPECT_EQ(Eval("microphone.enable(true)"), "true");
    EXPECT_EQ(Eval("microphone.enableSpectrumAnalyzer(true)"), "true");
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(T)"), "true");
    EXPECT_EQ(table->GetCount(), 5u);
    EXPECT_EQ((*table)[0].GetNumberValue(), 7.0f);
    EXPECT_EQ(Eval("microphone.getSpectrumLevels(nil)"), "false");
    EXPECT_EQ(Eval("microphone.enable(false)"), "true");
    device->EnableAudioCaptureSpectrumAnalyzer(false);
    device->SetCaptureSource(nullptr);
}

TEST_F(MicrophonePackageTest, RecordingStatesAndTheDiffusionList)
{
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "true");
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "false");
    EXPECT_EQ(Eval("microphone.startRecordingAsMusic('Take')"), "false");
    Run("microphone.stopDiffusion()");
    EXPECT_EQ(Eval("microphone.startDiffusion()"), "true");
    Run("microphone.stopRecording()");
    EXPECT_FALSE(device->IsRecording());

    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(7)"), "true");
    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(7)"), "true");
    EXPECT_EQ(Eval("microphone.addUserToDiffusionList(9)"), "true");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserCount()"), "2");
    Run("microphone.removeUserFromDiffusionList(8)");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserIDAt(1)"), "9");
    EXPECT_EQ(Eval("microphone.getDiffusionListUserIDAt(2)"), "nil");
    EXPECT_EQ(Eval("microphone.isUserInDiffusionList(7)"), "true");
    Run("microphone.emptyDiffusionList()");
    EXPECT_EQ(Eval("microphone.isUserInDiffusionList(7)"), "false");
    EXPECT_TRUE(User()->GetFlags() & GamePlayer::kFlagSoundDiffusionChanged);
}

} // namespace
