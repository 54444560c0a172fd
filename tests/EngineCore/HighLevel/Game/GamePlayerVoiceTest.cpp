// The local user's captured voice drained from the sound device's recording
// buffer for the network.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class GamePlayerVoiceTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        player = game->CreatePlayer(3, 0, 0);
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override
    {
        game->Release();
        SoundFixture::TearDown();
    }
    Game* game = nullptr;
    GamePlayer* player = nullptr;
};

TEST_F(GamePlayerVoiceTest, FlushDrainsTheRecordingBuffer)
{
    Buffer voice;
    u8 channels = 0;
    u16 frequency = 0;
    // No device, then a device that does not record for a stream.
    EXPECT_FALSE(player->FlushSoundDiffusionCaptureStream(voice, channels, frequency));
    ASSERT_TRUE(device->Init());
    ASSERT_TRUE(device->StartRecordingAsMusic(String("Take")));
    const i16 samples[4] = {100, -200, 300, -400};
    ASSERT_TRUE(device->AppendCapturedSamples(samples, 4));
    EXPECT_FALSE(player->FlushSoundDiffusionCaptureStream(voice, channels, frequency));
    device->StopRecording();

    ASSERT_TRUE(device->StartRecordingAsStream());
    device->SetAudioCaptureFrequency(22050);
    ASSERT_TRUE(device->AppendCapturedSamples(samples, 4));
    voice.AddData(2, "ab"); // what the buffer held stays in front
    ASSERT_TRUE(player->FlushSoundDiffusionCaptureStream(voice, channels, frequency));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(frequency, 22050);
    ASSERT_EQ(voice.GetSize(), 10u);
    EXPECT_EQ(std::memcmp(voice.GetData() + 2, samples, 8), 0);
    EXPECT_EQ(device->GetRecordingBuffer().GetSize(), 0u);

    // Recording with nothing new: false, and the buffer stays empty.
    channels = 0;
    EXPECT_FALSE(player->FlushSoundDiffusionCaptureStream(voice, channels, frequency));
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(voice.GetSize(), 10u);
}

} // namespace
