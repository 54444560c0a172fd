// The local user's captured voice drained from the sound device's recording
// buffer for the network.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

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

    // Recording as a stream: the flush takes the voice encoder's output,
    // once the converter thread has encoded a chunk of the capture.
    device->SetAudioCaptureFrequency(11025);
    ASSERT_TRUE(device->StartRecordingAsStream());
    std::vector<i16> tone(2048);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i16)(8000.0 * std::sin(i * 0.3));
    ASSERT_TRUE(device->AppendCapturedSamples(tone.data(), (u32)tone.size()));
    voice.AddData(2, "ab"); // what the buffer held stays in front
    bool flushed = false;
    for (int i = 0; i < 400 && !flushed; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        flushed = player->FlushSoundDiffusionCaptureStream(voice, channels, frequency);
    }
    ASSERT_TRUE(flushed);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(frequency, 11025);
    ASSERT_EQ(voice.GetSize(), 2u + 520u); // two blocks of 256 data bytes
    EXPECT_EQ(voice.GetData()[2], 0x55);
    device->LockRecordingBuffer();
    EXPECT_EQ(device->GetRecordingBuffer().GetSize(), 0u);
    device->UnlockRecordingBuffer();

    // Recording with nothing new: false, and the buffer stays empty.
    channels = 0;
    EXPECT_FALSE(player->FlushSoundDiffusionCaptureStream(voice, channels, frequency));
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(voice.GetSize(), 522u);
    device->StopRecording();
}

} // namespace
