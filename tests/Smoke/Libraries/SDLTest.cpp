// SDL 1.2 and SDL_mixer are wired: video (dummy), audio and joystick start,
// and a WAV held in memory plays into the disk audio driver's capture file.
#include "Support/TempDir.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets an environment variable for one scope and puts the earlier state back at its end, so that
// one test's driver choice doesn't reach the next.
class ScopedSetting
{
public:
    ScopedSetting(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // getenv returned.
        const char* old = std::getenv(name);
        // Tells a variable that was unset from one set to an empty string; the destructor removes
        // the first and restores the second.
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedSetting()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Appends the lowest byte first, as WAV requires, whatever the host's order: 22050 (0x5622)
// becomes 22 56 00 00.
void PutU32(std::vector<unsigned char>& out, unsigned v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((unsigned char)(v >> (8 * i)));
}

void PutU16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back((unsigned char)v);
    out.push_back((unsigned char)(v >> 8));
}

// A 16-bit mono PCM WAV file of a sine tone.
std::vector<unsigned char> MakeToneWav(unsigned rate, unsigned samples, double frequency)
{
    std::vector<unsigned char> wav;
    const unsigned dataBytes = samples * 2;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk and 8 of the
    // data header make 36, plus the samples.
    PutU32(wav, 36 + dataBytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(wav, 16);
    PutU16(wav, 1); // PCM
    PutU16(wav, 1); // mono
    PutU32(wav, rate);
    // Bytes per second, followed by bytes per frame and bits per sample. All three follow from one
    // 16-bit channel and must agree.
    PutU32(wav, rate * 2);
    PutU16(wav, 2);
    PutU16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    PutU32(wav, dataBytes);
    for (unsigned i = 0; i < samples; ++i)
    {
        const int v = (int)(12000.0 * std::sin(2.0 * M_PI * frequency * i / rate));
        // The mask keeps the two's complement low half, so -1 is stored as FF FF.
        PutU16(wav, (unsigned)(v & 0xFFFF));
    }
    return wav;
}

TEST(SmokeSDL, VideoAudioAndJoystickStart)
{
    QovTest::TempDir dir;
    // SDL reads these variables when it starts, so they must be set before SDL_Init. The folder is
    // declared first and therefore outlives them.
    ScopedSetting video("SDL_VIDEODRIVER", "dummy");
    ScopedSetting audio("SDL_AUDIODRIVER", "disk");
    ScopedSetting file("SDL_DISKAUDIOFILE", dir.File("audio.raw"));
    ScopedSetting delay("SDL_DISKAUDIODELAY", "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_NOPARACHUTE), 0)
        << SDL_GetError();
    char driver[32] = {0};
    ASSERT_NE(SDL_VideoDriverName(driver, sizeof(driver)), nullptr);
    EXPECT_STREQ(driver, "dummy");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO | SDL_INIT_JOYSTICK), (Uint32)(SDL_INIT_AUDIO | SDL_INIT_JOYSTICK));
    EXPECT_GE(SDL_NumJoysticks(), 0);
    EXPECT_NE(SDL_GetVideoInfo(), nullptr);
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
    }
    SDL_Quit();
}

TEST(SmokeSDLMixer, WavFromMemoryPlaysIntoTheDiskDriverFile)
{
    QovTest::TempDir dir;
    const std::string capture = dir.File("mixer.raw");
    ScopedSetting audio("SDL_AUDIODRIVER", "disk");
    ScopedSetting file("SDL_DISKAUDIOFILE", capture);
    ScopedSetting delay("SDL_DISKAUDIODELAY", "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    // The device must be open before the chunk is loaded, since SDL_mixer converts samples to the
    // device's format on loading; here mono becomes stereo.
    ASSERT_EQ(Mix_OpenAudio(22050, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();

    const std::vector<unsigned char> wav = MakeToneWav(22050, 22050 / 4, 440.0);
    // The final 1 makes the loader free the RWops. That object only refers to wav's bytes, so wav
    // must stay alive during the load.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), (int)wav.size()), 1);
    ASSERT_NE(chunk, nullptr) << Mix_GetError();
    // Takes the first free channel and plays once, as 0 is the number of repeats.
    const int channel = Mix_PlayChannel(-1, chunk, 0);
    ASSERT_GE(channel, 0) << Mix_GetError();
    // The disk driver mixes as fast as it can; wait for the chunk to end.
    for (int i = 0; i < 1000 && Mix_Playing(channel); ++i)
        SDL_Delay(5);
    // The wait above gives up after 1000 rounds of 5 ms, about five seconds; a chunk still playing
    // then fails here.
    EXPECT_EQ(Mix_Playing(channel), 0);
    Mix_CloseAudio();
    Mix_FreeChunk(chunk);
    SDL_Quit();

    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(capture, bytes));
    // 22050 / 4 is 5512 frames in integer division, each two channels of two bytes, so at least
    // 22048 bytes are expected.
    ASSERT_GE(bytes.size(), (size_t)(22050 / 4) * 4);
    size_t loud = 0;
    // The capture can be read as native shorts because the device was opened with AUDIO_S16SYS,
    // the host's byte order.
    const short* samples = reinterpret_cast<const short*>(bytes.data());
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        if (std::abs((int)samples[i]) > 1000)
            ++loud;
    // Most of a quarter second of stereo tone went through the mixer.
    EXPECT_GT(loud, (size_t)(22050 / 4));
}

} // namespace
