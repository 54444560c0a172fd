// Theora movies made by the Debian encoder tools play into their texture:
// every picture equals the decoder dump of the same file converted by the
// player's formula (MovieFrames.py), as many pictures are shown as the dump
// holds, pacing and the colour key follow the movie clock, and broken or
// refused files fail cleanly; a file still arriving is fed as its bytes
// come, waiting and buffering when they lag. The movie player's passes are run by the test
// (manual passes), so the clock is the test's.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"
#include "Support/RunProgram.h"
#include "Support/TestMovie.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

const char* const kScript = QOV_TEST_DATA_DIR "/MovieFrames.py";

// Runs a program with an argument vector; its standard output goes to
// outPath when given. True when it exits with 0.
bool Run(const std::vector<std::string>& args, const std::string& outPath = std::string())
{
    return QovTest::RunProgram(args, outPath);
}

struct Expected
{
    std::vector<std::string> frames; // RGB, rows bottom-up, width rounded to even
    unsigned width = 0, height = 0;
};

// The frames of the dump of file, cropped at (x, y) from the top.
bool ExpectedFrames(const TempDir& dir, const std::string& file, unsigned x, unsigned y, unsigned w, unsigned h,
                    Expected& out)
{
    const std::string dump = file + ".dump.y4m", rgb = file + ".rgb", count = file + ".count";
    if (!Run({"/usr/bin/theora_dump_video", file}, dump))
        return false;
    if (!Run({"/usr/bin/python3", kScript, "rgb", dump, std::to_string(x), std::to_string(y), std::to_string(w),
              std::to_string(h), rgb},
             count))
        return false;
    std::string all, n;
    if (!ReadFile(rgb, all) || !ReadFile(count, n))
        return false;
    out.width = w & ~1u;
    out.height = h;
    const size_t frame = (size_t)out.width * h * 3;
    const unsigned frames = (unsigned)std::atoi(n.c_str());
    if (frames == 0 || all.size() != frame * frames)
        return false;
    for (unsigned i = 0; i < frames; ++i)
        out.frames.push_back(all.substr(i * frame, frame));
    (void)dir;
    return true;
}

// Frame rates whose frame duration a float holds exactly (1/32 s, 1/16 s):
// passes of one frame duration then land on each frame's end, and every
// picture is shown.
const unsigned kExactRate = 32;

// A movie of n pictures at fps frames per second made by
// theora_encoder_example.
bool EncodeY4M(const TempDir& dir, const std::string& out, unsigned w, unsigned h, unsigned n, unsigned fps = 25)
{
    const std::string y4m = dir.File("in.y4m");
    return Run({"/usr/bin/python3", kScript, "y4m", y4m, std::to_string(w), std::to_string(h), std::to_string(n)}) &&
           Run({"/usr/bin/theora_encoder_example", "-v", "10", "-f", std::to_string(fps), "-F", "1", "-o", out,
                y4m});
}

// A movie of n pictures at fps frames per second made by theora_png2theora.
bool EncodePNGs(const TempDir& dir, const std::string& out, unsigned w, unsigned h, unsigned n, unsigned fps)
{
    const std::string folder = dir.File("png");
    return Run({"/bin/mkdir", "-p", folder}) &&
           Run({"/usr/bin/python3", kScript, "pngs", folder, std::to_string(w), std::to_string(h),
                std::to_string(n)}) &&
           Run({"/usr/bin/theora_png2theora", "-v", "10", "-f", std::to_string(fps), "-F", "1", "-o", out,
                folder + "/frame-%06d.png"});
}

// The RGB of the converted picture held by the movie, width x height texels
// of its pixel buffer.
std::string PictureRGB(const MOVMovie* movie, unsigned width, unsigned height)
{
    const Buffer& pixels = movie->GetPixelBuffer();
    const unsigned texel = movie->GetTexelSize();
    const unsigned stride = movie->GetTextureWidth() * texel;
    const GFXTexture* texture = movie->PeekTexture();
    const bool bgr = texture && (texture->GetFormat() == GFXTexture::kFormatB8G8R8A8 ||
                                 texture->GetFormat() == GFXTexture::kFormatB8G8R8);
    std::string out;
    for (unsigned r = 0; r < height; ++r)
        for (unsigned c = 0; c < width; ++c)
        {
            const u8* t = pixels.GetData() + r * stride + c * texel;
            out += (char)(bgr ? t[2] : t[0]);
            out += (char)t[1];
            out += (char)(bgr ? t[0] : t[2]);
        }
    return out;
}

// "" when equal, else the first differing byte and the count.
std::string Difference(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return "";
    if (actual.size() != expected.size())
        return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
    size_t first = actual.size(), count = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
        {
            first = first < i ? first : i;
            ++count;
        }
    return "first at byte " + std::to_string(first) + " (" + std::to_string((u8)actual[first]) + " for " +
           std::to_string((u8)expected[first]) + "), " + std::to_string(count) + " bytes differ";
}

class MovieTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
        player = k->GetMOVPlayer();
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(MOVPlayer::GetInstance(), player);
        player->GetThread().SetManualPasses(true);
    }
    void TearDown() override
    {
        MOVMovie::SetPostProcessingLimit(-1);
        for (MOVMovie* m : movies)
            m->Release();
        KernelFixture::TearDown();
    }
    MOVMovie* Open(const std::string& relative)
    {
        MOVMovie* m = player->OpenExternalMovie(String(relative.c_str()));
        if (m)
            movies.push_back(m);
        return m;
    }
    // Runs passes of step seconds until the movie has paused at its end (or
    // limit passes), asking for the texture after each as the renderer does;
    // each new upload's picture is compared with the next expected one.
    unsigned PlayAndCompare(MOVMovie* movie, const Expected& expected, f32 step, unsigned limit)
    {
        unsigned shown = 0;
        u32 uploads = movie->GetUploadCount();
        for (unsigned i = 0; i < limit; ++i)
        {
            player->GetThread().RunManualPass(step);
            movie->GetTexture();
            if (movie->GetUploadCount() != uploads)
            {
                uploads = movie->GetUploadCount();
                if (shown < expected.frames.size())
                    EXPECT_EQ(Difference(PictureRGB(movie, expected.width, expected.height), expected.frames[shown]),
                              "")
                        << "picture " << shown;
                ++shown;
            }
            if (movie->IsPaused())
                break;
        }
        return shown;
    }
    HeadlessWindow window;
    MOVPlayer* player = nullptr;
    std::vector<MOVMovie*> movies;
};

TEST_F(MovieTest, EveryPictureEqualsTheDecoderDumpAndEveryFrameIsShown)
{
    struct Case
    {
        bool png;
        unsigned w, h, n;
        unsigned textureW, textureH;
        f32 rate;
        unsigned x, y; // the picture's place in the coded frame, from its top left
    };
    const Case cases[] = {
        {false, 320, 240, 12, 512, 256, 32.0f, 0, 0}, // encoder_example
        // A picture inside a larger coded frame (112 x 64): png2theora puts
        // it at the corner, encoder_example centres it on even offsets.
        {true, 100, 58, 9, 128, 64, 16.0f, 0, 0},
        {false, 100, 58, 6, 128, 64, 32.0f, 6, 2},
    };
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(&c - cases) + ".ogg";
        SCOPED_TRACE(name);
        ASSERT_TRUE(c.png ? EncodePNGs(dir, home + name, c.w, c.h, c.n, (unsigned)c.rate)
                          : EncodeY4M(dir, home + name, c.w, c.h, c.n, (unsigned)c.rate));
        // The dump shows the decoder's pictures without deblocking.
        MOVMovie::SetPostProcessingLimit(0);
        MOVMovie* movie = Open(name);
        MOVMovie::SetPostProcessingLimit(-1);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->GetFrameWidth(), c.w);
        EXPECT_EQ(movie->GetFrameHeight(), c.h);
        EXPECT_EQ(movie->GetTextureWidth(), c.textureW);
        EXPECT_EQ(movie->GetTextureHeight(), c.textureH);
        EXPECT_FLOAT_EQ(movie->GetFrameRate(), c.rate);
        EXPECT_FLOAT_EQ(movie->GetFrameDuration(), 1.0f / c.rate);
        ASSERT_NE(movie->GetTexture(), nullptr);
        EXPECT_EQ(movie->GetTexture()->GetWidth(), c.textureW);
        EXPECT_TRUE(player->GetThread().IsMovieRegistered(movie));

        Expected expected;
        EXPECT_EQ(movie->GetPictureOffsetX(), c.x);
        EXPECT_EQ(movie->GetPictureOffsetY(), c.y);
        ASSERT_TRUE(ExpectedFrames(dir, home + name, c.x, c.y, c.w, c.h, expected));
        EXPECT_EQ(expected.frames.size(), c.n);
        EXPECT_EQ(PlayAndCompare(movie, expected, movie->GetFrameDuration(), 1000), expected.frames.size());
        EXPECT_TRUE(movie->IsPaused());
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
        // Its end emptied the file: nothing is held any more.
        EXPECT_EQ(movie->GetBufferringProgress(), 0.0f);
        EXPECT_EQ(movie->GetDroppedFrameCount(), 0u);
    }
}

TEST_F(MovieTest, UploadsArePacedByTheMovieClockAndLateFramesAreDropped)
{
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 64, 48, 25));
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetFrameRate(), 25.0f);
    EXPECT_EQ(movie->GetFrameDuration(), 0.04f);
    // Paused at first: the clock stands still.
    movie->Pause();
    player->GetThread().RunManualPass(0.5f);
    EXPECT_EQ(movie->GetClock(), 0.0f);
    movie->Play();

    // 10 ms passes: each picture is uploaded once its time (frame x 40 ms)
    // has come on the movie clock, never before, one after the other.
    u32 uploads = 0;
    for (int i = 0; i < 40; ++i)
    {
        player->GetThread().RunManualPass(0.01f);
        movie->GetTexture();
        if (movie->GetUploadCount() != uploads)
        {
            uploads = movie->GetUploadCount();
            EXPECT_EQ(movie->GetShownFrameNumber(), (i64)uploads - 1);
            EXPECT_NEAR(movie->GetLastUploadTime(), (uploads - 1) * 0.04f, 1e-5f);
            EXPECT_GE(movie->GetClock(), movie->GetLastUploadTime() - 1e-5f);
        }
    }
    EXPECT_GE(uploads, 10u);
    EXPECT_LE(uploads, 11u);
    EXPECT_EQ(movie->GetDroppedFrameCount(), 0u);

    // A pass 0.2 s long: the frames in between are decoded but not shown,
    // and the cursor is at the end of the frame shown.
    const i64 before = movie->GetLastFrameNumber();
    player->GetThread().RunManualPass(0.2f);
    EXPECT_GE(movie->GetDroppedFrameCount(), 4u);
    EXPECT_GE(movie->GetLastFrameNumber(), before + 5);
    EXPECT_NEAR(movie->GetPlaybackCursorInSeconds(), (movie->GetLastFrameNumber() + 1) * 0.04f, 1e-4f);
    EXPECT_GT(movie->GetPlaybackProgress(), 0.0f);
    EXPECT_LT(movie->GetPlaybackProgress(), 1.0f);
}

// A render loop at a rate of its own against the movie player's 1 ms
// passes, four movies at once: every picture whose time has come is shown,
// in order; a loop slower than a movie drops only pictures that are late
// when their turn comes, and counts every one it drops.
TEST_F(MovieTest, ARenderLoopAtAnotherRateShowsEveryPictureWhoseTimeHasCome)
{
    const unsigned rates[] = {24, 25, 30, 50};
    for (unsigned fps : rates)
        ASSERT_TRUE(EncodeY4M(dir, home + std::to_string(fps) + ".ogg", 32, 32, 2 * fps, fps));
    for (const double loopRate : {60.0, 20.0})
    {
        SCOPED_TRACE(loopRate);
        std::vector<MOVMovie*> playing;
        for (unsigned fps : rates)
        {
            playing.push_back(Open(std::to_string(fps) + ".ogg"));
            ASSERT_NE(playing.back(), nullptr);
            ASSERT_EQ(playing.back()->GetFrameRate(), (f32)fps);
        }
        std::vector<unsigned> shown(playing.size(), 0);
        std::vector<i64> last(playing.size(), -1);
        unsigned frames = 0;
        for (int ms = 1; ms <= 2300; ++ms)
        {
            player->GetThread().RunManualPass(0.001f);
            if (ms < (int)(frames * 1000.0 / loopRate + 0.5))
                continue;
            ++frames;
            for (size_t m = 0; m < playing.size(); ++m)
            {
                const u32 before = playing[m]->GetUploadCount();
                playing[m]->GetTexture();
                if (playing[m]->GetUploadCount() == before)
                    continue;
                ++shown[m];
                EXPECT_GT(playing[m]->GetShownFrameNumber(), last[m]);
                last[m] = playing[m]->GetShownFrameNumber();
                EXPECT_LE(playing[m]->GetLastUploadTime(), playing[m]->GetClock());
            }
        }
        for (size_t m = 0; m < playing.size(); ++m)
        {
            SCOPED_TRACE(rates[m]);
            const unsigned total = 2 * rates[m];
            EXPECT_TRUE(playing[m]->IsPaused());
            EXPECT_EQ(shown[m] + playing[m]->GetDroppedFrameCount(), total);
            if (loopRate >= rates[m])
            {
                EXPECT_EQ(shown[m], total);
                EXPECT_EQ(last[m], (i64)total - 1);
            }
            else
                EXPECT_GT(playing[m]->GetDroppedFrameCount(), 0u);
        }
    }
}

// A movie nobody shows (a hidden component, a screen out of view, or never
// asked for its texture) runs to its end on its clock all the same: a
// picture still waiting for its upload when the next one's time comes is
// dropped and counted, so each picture is shown or counted, and the movie
// shows its last picture once it is drawn again.
TEST_F(MovieTest, AMovieNobodyShowsRunsToItsEnd)
{
    // 64 pictures at 32 a second: 2 s.
    const unsigned total = 2 * kExactRate;
    const f32 step = 1.0f / kExactRate;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, total, kExactRate));
    Expected expected;
    ASSERT_TRUE(ExpectedFrames(dir, home + "a.ogg", 0, 0, 32, 32, expected));
    ASSERT_EQ(expected.frames.size(), total);
    for (const unsigned drawn : {0u, 20u})
    {
        SCOPED_TRACE(drawn);
        MOVMovie::SetPostProcessingLimit(0);
        MOVMovie* movie = Open("a.ogg");
        MOVMovie::SetPostProcessingLimit(-1);
        ASSERT_NE(movie, nullptr);
        // Drawn for the first passes only, then never.
        unsigned passes = 0;
        for (; passes < 10 * total && !movie->IsPaused(); ++passes)
        {
            player->GetThread().RunManualPass(step);
            if (passes < drawn)
                movie->GetTexture();
        }
        EXPECT_EQ(movie->GetUploadCount(), drawn);
        // Its end comes after its last picture, 2 s on its clock.
        EXPECT_TRUE(movie->IsPaused());
        EXPECT_GE(passes, total);
        EXPECT_LE(passes, total + 2);
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
        EXPECT_EQ(movie->GetLastFrameNumber(), (i64)total - 1);
        movie->GetTexture();
        EXPECT_EQ(movie->GetShownFrameNumber(), (i64)total - 1);
        EXPECT_EQ(Difference(PictureRGB(movie, 32, 32), expected.frames[total - 1]), "");
        EXPECT_EQ(movie->GetUploadCount() + movie->GetDroppedFrameCount(), total);
    }
}

// Stopped and played again while nobody draws it (a hidden clip a script
// loops by stopping and playing it at its end), a movie plays once more to
// its end: the stop is carried out without waiting for a showing. The same
// when the showing that tried to carry it out found the movie busy.
TEST_F(MovieTest, AMovieNobodyShowsStoppedAndPlayedAgainRunsToItsEnd)
{
    const unsigned total = kExactRate / 2;
    const f32 step = 1.0f / kExactRate;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, total, kExactRate));
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    const auto runToEnd = [&]() {
        unsigned passes = 0;
        for (; passes < 10 * total && !movie->IsPaused(); ++passes)
            player->GetThread().RunManualPass(step);
        return passes;
    };
    ASSERT_GE(runToEnd(), total);
    ASSERT_EQ(movie->GetPlaybackProgress(), 1.0f);
    for (const bool busyShowing : {false, true})
    {
        SCOPED_TRACE(busyShowing);
        movie->Stop();
        if (busyShowing)
        {
            // The worker's pass holds the movie while it is shown.
            movie->Lock();
            movie->GetTexture();
            movie->Unlock();
        }
        movie->Play();
        EXPECT_FALSE(movie->IsStopped());
        EXPECT_LT(movie->GetPlaybackProgress(), 1.0f);
        const unsigned passes = runToEnd();
        EXPECT_TRUE(movie->IsPaused());
        EXPECT_GE(passes, total);
        EXPECT_LE(passes, total + 2);
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
        EXPECT_EQ(movie->GetLastFrameNumber(), (i64)total - 1);
    }
}

// The same on the movie player's own worker, the main thread drawing now
// and then and then no more: taking back a waiting picture never meets an
// upload of it.
TEST_F(MovieTest, AMovieDrawnNowAndThenOnTheWorkerRunsToItsEnd)
{
    const unsigned total = 2 * kExactRate;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, total, kExactRate));
    player->GetThread().SetManualPasses(false);
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    for (int i = 0; i < 20000 && !movie->IsPaused() && movie->GetClock() < 1.0f; ++i)
    {
        if (i % 3 == 0)
            movie->GetTexture();
        usleep(200);
    }
    for (int i = 0; i < 2000 && !movie->IsPaused(); ++i)
        usleep(10000);
    ASSERT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    movie->GetTexture();
    EXPECT_EQ(movie->GetShownFrameNumber(), (i64)total - 1);
    EXPECT_EQ(movie->GetUploadCount() + movie->GetDroppedFrameCount(), total);
}

// The script reads the playback cursor from the main thread while the
// worker decodes: it only moves forward and ends at the last picture's end.
TEST_F(MovieTest, ThePlaybackCursorIsReadWhileTheWorkerDecodes)
{
    const unsigned total = kExactRate / 2;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, total, kExactRate));
    player->GetThread().SetManualPasses(false);
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    f32 previous = 0.0f;
    for (int i = 0; i < 20000 && !movie->IsPaused(); ++i)
    {
        const f32 cursor = movie->GetPlaybackCursorInSeconds();
        EXPECT_GE(cursor, previous);
        previous = cursor;
        usleep(200);
    }
    ASSERT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetPlaybackCursorInSeconds(), (f32)total / kExactRate);
}

TEST_F(MovieTest, ColourKeyMakesNearTexelsTransparentUntilItIsTurnedOff)
{
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 64, 48, 4));
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->GetTexelSize(), 4u);
    player->GetThread().RunManualPass(0.04f);
    movie->GetTexture();
    ASSERT_EQ(movie->GetUploadCount(), 1u);
    // The top-left block is green in every picture: texture rows are
    // bottom-up, so it is in the last picture row's texels.
    const Buffer& px = movie->GetPixelBuffer();
    const unsigned stride = movie->GetTextureWidth() * 4;
    const u8* green = px.GetData() + (48 - 1) * stride;
    const u8* other = px.GetData();
    const bool bgr = movie->GetTexture()->GetFormat() == GFXTexture::kFormatB8G8R8A8;
    const u8 r = bgr ? green[2] : green[0], g = green[1], b = bgr ? green[0] : green[2];
    EXPECT_GT(g, 200);
    EXPECT_EQ(green[3], 255);

    movie->EnableTransparentColorKey(GFXColor::FromBytes(r, g, b, 16).GetValue());
    player->GetThread().RunManualPass(0.04f);
    movie->GetTexture();
    ASSERT_EQ(movie->GetUploadCount(), 2u);
    EXPECT_EQ(green[3], 0);
    EXPECT_EQ(other[3], 255);

    // A tolerance too small for the nearest channel keeps texels opaque.
    movie->EnableTransparentColorKey(GFXColor::FromBytes(r, (u8)(g - 40), b, 16).GetValue());
    player->GetThread().RunManualPass(0.04f);
    movie->GetTexture();
    EXPECT_EQ(green[3], 255);

    movie->EnableTransparentColorKey(GFXColor::FromBytes(r, g, b, 16).GetValue());
    player->GetThread().RunManualPass(0.04f);
    movie->GetTexture();
    EXPECT_EQ(green[3], 0);
    movie->DisableTransparentColorKey();
    for (u32 i = 3; i < px.GetSize(); i += 4)
        ASSERT_EQ(px.GetData()[i], 255) << i;
}

// A script sets the key colour from the main thread while the worker keys
// the pictures it converts with it.
TEST_F(MovieTest, TheColourKeyIsSetWhileTheWorkerConvertsPictures)
{
    const unsigned total = kExactRate / 2;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 64, 48, total, kExactRate));
    player->GetThread().SetManualPasses(false);
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->GetTexelSize(), 4u);
    // A key nothing matches, then one matching every texel (the tolerance
    // covers each channel's whole range).
    const u32 none = GFXColor::FromBytes(0, 0, 0, 0).GetValue();
    const u32 all = GFXColor::FromBytes(128, 128, 128, 255).GetValue();
    u32 last = none;
    for (int i = 0; i < 50000 && !movie->IsPaused(); ++i)
    {
        last = i % 2 ? all : none;
        movie->EnableTransparentColorKey(last);
        usleep(200);
    }
    ASSERT_TRUE(movie->IsPaused());
    EXPECT_TRUE(movie->IsTransparentColorKeyEnabled());
    EXPECT_EQ(movie->GetTransparentColorKey(), last);
}

TEST_F(MovieTest, StopLeavesTheMoviePausedAtItsStartWithAClearedPicture)
{
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 64, 48, 10, kExactRate));
    const f32 step = 1.0f / kExactRate;
    MOVMovie::SetPostProcessingLimit(0);
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    Expected expected;
    ASSERT_TRUE(ExpectedFrames(dir, home + "a.ogg", 0, 0, 64, 48, expected));
    for (int i = 0; i < 4; ++i)
    {
        player->GetThread().RunManualPass(step);
        movie->GetTexture();
    }
    EXPECT_EQ(Difference(PictureRGB(movie, 64, 48), expected.frames[3]), "");

    movie->Stop();
    EXPECT_TRUE(movie->IsStopped());
    movie->GetTexture();
    EXPECT_FALSE(movie->IsStopped());
    EXPECT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetClock(), 0.0f);
    EXPECT_EQ(PictureRGB(movie, 64, 48), std::string(64 * 48 * 3, '\0'));
    EXPECT_TRUE(player->GetThread().IsMovieRegistered(movie));
    // Played again from the first picture to the last.
    movie->Play();
    EXPECT_EQ(PlayAndCompare(movie, expected, step, 1000), 10u);
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);

    // A loop: stopped and played again before it is next shown, the movie
    // stays with the player and plays once more from its first picture.
    movie->Stop();
    movie->Play();
    EXPECT_EQ(PlayAndCompare(movie, expected, step, 1000), 10u);
    EXPECT_TRUE(player->GetThread().IsMovieRegistered(movie));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
}

// A frame step that finds a worker pass holding a stopped movie leaves the
// stop for the next frame step, which carries it out.
TEST_F(MovieTest, AStopAPassHoldsIsCarriedOutAtTheNextFrameStep)
{
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 64, 48, 10, kExactRate));
    const f32 step = 1.0f / kExactRate;
    MOVMovie* movie = Open("a.ogg");
    ASSERT_NE(movie, nullptr);
    for (int i = 0; i < 4; ++i)
    {
        player->GetThread().RunManualPass(step);
        movie->GetTexture();
    }
    ASSERT_GT(movie->GetClock(), 0.0f);

    movie->Stop();
    std::promise<void> held, release;
    std::future<void> released = release.get_future();
    std::thread pass([&] {
        movie->Lock();
        held.set_value();
        released.wait();
        movie->Unlock();
    });
    held.get_future().wait();
    player->Update();
    EXPECT_TRUE(movie->IsStopped());
    EXPECT_GT(movie->GetClock(), 0.0f);
    release.set_value();
    pass.join();

    player->Update();
    EXPECT_FALSE(movie->IsStopped());
    EXPECT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetClock(), 0.0f);
}

// On the player's own worker, decoding as it goes, nobody drawing: a stop
// asked for on the main thread is carried out by the frame step (by a later
// one when a pass holds the movie), and the movie played again runs from its
// start; held as a paused game's movies are, its clock stands still, and let
// go it runs on to its end.
TEST_F(MovieTest, AStopAndAHoldOnTheWorkerAreCarriedOutByTheFrameStep)
{
    const unsigned total = 2 * kExactRate;
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, total, kExactRate));
    player->GetThread().SetManualPasses(false);
    const int owner = 0;
    MOVMovie* movie = player->OpenExternalMovie(String("a.ogg"), &owner);
    ASSERT_NE(movie, nullptr);
    movies.push_back(movie);
    // Frame steps until done (at most 20 s).
    const auto stepUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 10000 && !done(); ++i)
        {
            player->Update();
            usleep(2000);
        }
        return done();
    };
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stepUntil([&] { return movie->GetClock() > 0.2f; }));
        movie->Stop();
        ASSERT_TRUE(stepUntil([&] { return !movie->IsStopped(); }));
        EXPECT_TRUE(movie->IsPaused());
        EXPECT_EQ(movie->GetClock(), 0.0f);
        movie->Play();
    }
    ASSERT_TRUE(stepUntil([&] { return movie->GetClock() > 0.2f; }));
    // The hold takes the lock each pass holds throughout: once it returns,
    // a pass under way when it came has ended, and no later one moves the
    // clock.
    player->HoldMovies(&owner, true);
    const f32 held = movie->GetClock();
    usleep(200000);
    EXPECT_EQ(movie->GetClock(), held);
    EXPECT_FALSE(movie->IsPaused());
    player->HoldMovies(&owner, false);
    ASSERT_TRUE(stepUntil([&] { return movie->IsPaused(); }));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
}

TEST_F(MovieTest, OutsideFilesThatCannotPlayFailCleanly)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    const u32 temporaries = factory->GetTemporaryResourceCount(Resource::kTypeMovie);
    ASSERT_TRUE(WriteFile(home + "junk.ogg", std::string(5000, 'x')));
    ASSERT_TRUE(WriteFile(home + "clip.avi", "RIFF"));
    ASSERT_TRUE(WriteFile(home + "empty.ogg", ""));
    ASSERT_TRUE(WriteFile(home + "odd\xFF.ogg", std::string(100, 'y')));
    struct Case
    {
        const char* path;
        const char* warning; // nullptr: no warning at all
    };
    const Case cases[] = {
        {"ogg", nullptr},
        {"clip.avi", "Error while opening movie 'clip.avi' : unsupported file extension."},
        {"junk.ogg", "Error while opening movie 'junk.ogg'"},
        {"odd\xFF.ogg", "Error while opening movie 'odd\\xFF.ogg'"},
        {"../a.ogg", "Error while opening movie '../a.ogg'"},
        {"../clip.AVI", "Error while opening movie '../clip.AVI' : unsupported file extension."},
        {"/etc/a.ogg", "Error while opening movie '/etc/a.ogg'"},
    };
    for (const Case& c : cases)
    {
        gWarnings.clear();
        EXPECT_EQ(player->OpenExternalMovie(String(c.path)), nullptr) << c.path;
        // The one line that says why.
        if (c.warning)
            EXPECT_EQ(gWarnings, std::vector<std::string>({c.warning})) << c.path;
        else
            EXPECT_TRUE(gWarnings.empty()) << c.path;
    }
    EXPECT_EQ(factory->GetTemporaryResourceCount(Resource::kTypeMovie), temporaries);

    // A missing or empty file gives a movie without a stream, quietly. As
    // nothing is fetching it, it ends at once as a movie played to its end
    // (paused, progress 1); played again, it looks for its file again and
    // opens once the bytes are there.
    for (const char* path : {"missing.ogg", "empty.ogg"})
    {
        gWarnings.clear();
        MOVMovie* waiting = Open(path);
        ASSERT_NE(waiting, nullptr) << path;
        EXPECT_TRUE(gWarnings.empty()) << path;
        EXPECT_EQ(waiting->GetFrameRate(), 0.0f) << path;
        EXPECT_TRUE(waiting->IsPaused()) << path;
        EXPECT_EQ(waiting->GetPlaybackProgress(), 1.0f) << path;
        waiting->Play();
        EXPECT_EQ(waiting->GetTexture(), nullptr) << path;
        EXPECT_TRUE(waiting->IsPaused()) << path;
        EXPECT_EQ(waiting->GetPlaybackProgress(), 1.0f) << path;
    }
    ASSERT_TRUE(EncodeY4M(dir, home + "missing.ogg", 32, 32, 3));
    movies.front()->Play();
    EXPECT_NE(movies.front()->GetTexture(), nullptr);
    EXPECT_FALSE(movies.front()->IsPaused());
    EXPECT_LT(movies.front()->GetPlaybackProgress(), 1.0f);
    EXPECT_EQ(movies.front()->GetTextureWidth(), 32);

    // Upper-case extensions are Ogg too.
    ASSERT_TRUE(EncodeY4M(dir, home + "up.OGG", 32, 32, 3));
    MOVMovie* upper = Open("up.OGG");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper->GetTexture(), nullptr);
    EXPECT_EQ(upper->GetTextureWidth(), 32);
    // A picture 0 wide opens quietly, with no texture.
    ASSERT_TRUE(EncodeY4M(dir, home + "wide.ogg", 32, 32, 3));
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "nopicture", home + "wide.ogg", home + "none.ogg"}));
    gWarnings.clear();
    MOVMovie* none = Open("none.ogg");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(gWarnings.empty());
    EXPECT_EQ(none->GetFrameWidth(), 0);
    EXPECT_EQ(none->GetFrameRate(), 25.0f);
    none->Play();
    EXPECT_EQ(none->GetTexture(), nullptr);
    // A path written from the root opens when it lies in the home folder;
    // one that lies in none of the readable folders is read below the home
    // folder, as a path without its "/".
    MOVMovie* absolute = Open(home + "up.OGG");
    ASSERT_NE(absolute, nullptr);
    EXPECT_NE(absolute->GetTexture(), nullptr);
    ASSERT_EQ(mkdir((home + "Clips").c_str(), 0755), 0);
    ASSERT_TRUE(EncodeY4M(dir, home + "Clips/in.ogg", 32, 32, 3));
    MOVMovie* rooted = Open("/Clips/in.ogg");
    ASSERT_NE(rooted, nullptr);
    EXPECT_NE(rooted->GetTexture(), nullptr);
}

TEST_F(MovieTest, SoundIsDecodedBesideThePicture)
{
    // A stereo 44.1 kHz tone muxed with the picture by the encoder, long
    // enough that sound waits beyond a piece's worth of unfed bytes (the
    // sound alone feeds no less) and that 2 s of it arrive in pieces.
    const std::string wav = dir.File("tone.wav"), y4m = dir.File("in.y4m");
    ASSERT_TRUE(::Run({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "5", "sine", "440"}));
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "y4m", y4m, "64", "48", "160"}));
    ASSERT_TRUE(::Run({"/usr/bin/theora_encoder_example", "-f", std::to_string(kExactRate), "-F", "1", "-o",
                      home + "av.ogg", wav, y4m}));
    MOVMovie* movie = Open("av.ogg");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetAudioChannelCount(), 2u);
    EXPECT_EQ(movie->GetAudioFrequency(), 44100u);
    EXPECT_FALSE(movie->IsDecodedAudioBufferReady());
    unsigned shown = 0;
    for (int i = 0; i < 400 && !movie->IsPaused(); ++i)
    {
        const u32 before = movie->GetUploadCount();
        player->GetThread().RunManualPass(1.0f / kExactRate);
        movie->GetTexture();
        shown += movie->GetUploadCount() != before;
    }
    EXPECT_EQ(shown, 160u);
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    // Seconds of stereo sound waiting; a Vorbis block gives at most 1,024
    // samples per channel at a time, which the decoding may overshoot by.
    const auto waiting = [movie]() {
        movie->LockDecodedAudioBuffer();
        const u32 samples = movie->GetDecodedAudioBuffer().GetCount();
        movie->UnlockDecodedAudioBuffer();
        EXPECT_EQ(samples % 2, 0u);
        return samples / 2 / 44100.0;
    };
    const double block = 1024 / 44100.0;
    // No back end takes the sound here: the first block stays waiting. It
    // runs from the clock less the audio lead (one frame duration at first)
    // to the clock plus the lead: two frame durations.
    EXPECT_TRUE(movie->IsDecodedAudioBufferReady());
    EXPECT_GE(waiting(), 2.0 / kExactRate);
    EXPECT_LE(waiting(), 2.0 / kExactRate + block);
    movie->ClearDecodedAudioBuffer();
    EXPECT_FALSE(movie->IsDecodedAudioBufferReady());

    // Played again from the start: after one frame, a pass of 30 frame
    // durations drops frames 1 to 29 and shows frame 30, so the lead
    // becomes the 30 pictures that pass went through, 30/32 s. With the
    // first block taken, the next pass (clock 1 s) decodes from where the
    // sound stood (two frame durations in, at most a block more) up to the
    // clock plus the lead, 1.9375 s: all of it is kept.
    movie->Stop();
    movie->Play();
    movie->GetTexture();
    player->GetThread().RunManualPass(1.0f / kExactRate);
    player->GetThread().RunManualPass(30.0f / kExactRate);
    EXPECT_EQ(movie->GetLastFrameNumber(), 30);
    movie->ClearDecodedAudioBuffer();
    player->GetThread().RunManualPass(1.0f / kExactRate);
    EXPECT_EQ(movie->GetClock(), 1.0f);
    EXPECT_GE(waiting(), 1.9375 - 2.0 / kExactRate - block);
    EXPECT_LE(waiting(), 1.9375 - 2.0 / kExactRate + block);
}

// A sound track of more channels than a surround layout has (9, which the
// header allows) is the movie's sound like any other: its channels are
// reported and its samples decoded, channels interleaved.
TEST_F(MovieTest, SoundOfManyChannelsIsKept)
{
    const std::string wav = dir.File("nine.wav"), y4m = dir.File("in.y4m");
    // A plain PCM header: the encoder reads no extensible one.
    ASSERT_TRUE(::Run({"/usr/bin/python3", "-c",
                       "import wave,struct,math,sys\n"
                       "w=wave.open(sys.argv[1],'wb');w.setnchannels(9);w.setsampwidth(2);w.setframerate(8000)\n"
                       "w.writeframes(b''.join(struct.pack('<9h',*[int(8000*math.sin(i*0.3))]*9) for i in range(8000)))\n"
                       "w.close()",
                       wav}));
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "y4m", y4m, "16", "16", "32"}));
    ASSERT_TRUE(::Run({"/usr/bin/theora_encoder_example", "-f", std::to_string(kExactRate), "-F", "1", "-o",
                      home + "nine.ogg", wav, y4m}));
    MOVMovie* movie = Open("nine.ogg");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetAudioChannelCount(), 9u);
    EXPECT_EQ(movie->GetAudioFrequency(), 8000u);
    movie->GetTexture();
    player->GetThread().RunManualPass(1.0f / kExactRate);
    EXPECT_TRUE(movie->IsDecodedAudioBufferReady());
    movie->LockDecodedAudioBuffer();
    const u32 samples = movie->GetDecodedAudioBuffer().GetCount();
    movie->UnlockDecodedAudioBuffer();
    EXPECT_GT(samples, 0u);
    EXPECT_EQ(samples % 9, 0u);
}

// A tiny movie stating one frame per 100,000 s, with 10 s of sound: a pass
// decodes and keeps sound only around the clock (the lead is bounded, not
// the frame duration the file states), and the main thread never waits for
// the worker: a stop asked while the worker holds the movie is carried out
// at a later showing.
TEST_F(MovieTest, AHugeStatedFrameTimeNeitherFillsTheSoundNorHoldsTheMainThread)
{
    const std::string wav = dir.File("tone.wav"), y4m = dir.File("in.y4m");
    ASSERT_TRUE(::Run({"/usr/bin/sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "10", "sine", "440"}));
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "y4m", y4m, "16", "16", "2"}));
    ASSERT_TRUE(::Run({"/usr/bin/theora_encoder_example", "-f", "1", "-F", "1", "-o", home + "one.ogg", wav, y4m}));
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "rate", home + "one.ogg", home + "slow.ogg", "1", "100000"}));
    MOVMovie* movie = Open("slow.ogg");
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->GetAudioFrequency(), 22050u);
    EXPECT_FLOAT_EQ(movie->GetFrameDuration(), 100000.0f);
    movie->GetTexture();
    player->GetThread().RunManualPass(0.01f);
    movie->LockDecodedAudioBuffer();
    const double seconds = movie->GetDecodedAudioBuffer().GetCount() / 22050.0;
    movie->UnlockDecodedAudioBuffer();
    // From the clock less the lead to the clock plus the lead (1 s each),
    // overshot by a Vorbis block at most.
    EXPECT_GT(seconds, 1.0);
    EXPECT_LE(seconds, 2.0 + 2048 / 22050.0);

    std::atomic<int> stage{0};
    std::thread worker([&] {
        movie->Lock();
        stage = 1;
        while (stage.load() != 2)
            usleep(1000);
        movie->Unlock();
    });
    while (stage.load() != 1)
        usleep(1000);
    movie->Stop();
    movie->GetTexture();
    EXPECT_TRUE(movie->IsStopped());
    stage = 2;
    worker.join();
    movie->GetTexture();
    EXPECT_FALSE(movie->IsStopped());
    EXPECT_EQ(movie->GetClock(), 0.0f);
}

TEST_F(MovieTest, EveryPictureIsShownWhenTheSoundIsTakenAsItIsDecoded)
{
    // 160 pictures (5 s) with no sound track, a sound track as long as the
    // pictures, and one that ends after 2 s. The sound is taken after every
    // pass as a sound back end takes it, so its decoding runs ahead of the
    // pictures to the end of the file; every picture is still shown.
    const std::string y4m = dir.File("in.y4m");
    ASSERT_TRUE(::Run({"/usr/bin/python3", kScript, "y4m", y4m, "64", "48", "160"}));
    for (const char* seconds : {"", "5", "2"})
    {
        const std::string name = std::string("av") + seconds + ".ogg";
        SCOPED_TRACE(name);
        std::vector<std::string> encode = {"/usr/bin/theora_encoder_example", "-f", std::to_string(kExactRate), "-F",
                                           "1", "-o", home + name};
        if (*seconds)
        {
            const std::string wav = dir.File(std::string("tone") + seconds + ".wav");
            ASSERT_TRUE(::Run({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", seconds,
                               "sine", "440"}));
            encode.push_back(wav);
        }
        encode.push_back(y4m);
        ASSERT_TRUE(::Run(encode));
        MOVMovie* movie = Open(name);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->GetAudioChannelCount(), *seconds ? 2u : 0u);
        unsigned shown = 0;
        for (int i = 0; i < 400 && !movie->IsPaused(); ++i)
        {
            const u32 before = movie->GetUploadCount();
            player->GetThread().RunManualPass(1.0f / kExactRate);
            movie->ClearDecodedAudioBuffer();
            movie->GetTexture();
            shown += movie->GetUploadCount() != before;
        }
        EXPECT_EQ(shown, 160u);
        EXPECT_EQ(movie->GetLastFrameNumber(), 159);
        EXPECT_EQ(movie->GetDroppedFrameCount(), 0u);
        EXPECT_TRUE(movie->IsPaused());
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    }
}

TEST_F(MovieTest, PackMoviesLoadFromTheMoviesFolder)
{
    MakeFolder("Resources/Movies");
    ASSERT_TRUE(EncodeY4M(dir, home + "Resources/Movies/Intro.ogg", 256, 256, 2));
    MOVMovie* movie = player->OpenMovie(String("Intro"));
    ASSERT_NE(movie, nullptr);
    movies.push_back(movie);
    EXPECT_EQ(movie->GetTextureWidth(), 256);
    EXPECT_EQ(movie->GetTextureHeight(), 256);
    // Played to its end, it pauses there with its progress 1.
    for (int i = 0; i < 100 && !movie->IsPaused(); ++i)
    {
        player->GetThread().RunManualPass(0.04f);
        movie->GetTexture();
    }
    EXPECT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetLastFrameNumber(), 1);
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    // A movie the pack does not hold waits without a stream.
    MOVMovie* missing = player->OpenMovie(String("Missing"));
    ASSERT_NE(missing, nullptr);
    movies.push_back(missing);
    EXPECT_FALSE(HasWarning("Error while opening movie 'Missing'"));
    EXPECT_EQ(missing->GetTexture(), nullptr);
}

// The sound device hears of the movie's stream as the movie player does:
// when the picture is set up, around a stop, on a reload and when the movie
// goes. SDL_mixer plays no movie sound, so it refuses the movie and queues
// nothing, and has no reverb.
std::vector<std::string> gSoundCalls;
void RecordSoundCall(const char* call, void*)
{
    const std::string name = call;
    if (name.rfind("SNDDevice::", 0) == 0 && name.find("Movie") != std::string::npos)
        gSoundCalls.push_back(name);
}

TEST_F(MovieTest, TheSoundDeviceIsToldOfTheMoviesStream)
{
    SNDDevice* sound = Kernel::GetInstance()->GetSNDDevice();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Init());
    MakeFolder("Resources/Movies");
    ASSERT_TRUE(EncodeY4M(dir, home + "Resources/Movies/Intro.ogg", 32, 32, 3));
    gSoundCalls.clear();
    CallTrace::SetCallback(&RecordSoundCall, nullptr);
    const std::string reg = "SNDDevice::RegisterMovie", unreg = "SNDDevice::UnregisterMovie";
    MOVMovie* movie = player->OpenMovie(String("Intro"));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(gSoundCalls, std::vector<std::string>({reg}));

    player->GetThread().RunManualPass(0.04f);
    movie->Stop();
    movie->GetTexture();
    EXPECT_EQ(gSoundCalls, std::vector<std::string>({reg, unreg, reg}));
    // A loop: played again before the stop was carried out, the movie is
    // told to the sound device again all the same.
    gSoundCalls.clear();
    movie->Play();
    player->GetThread().RunManualPass(0.04f);
    movie->Stop();
    movie->Play();
    movie->GetTexture();
    EXPECT_FALSE(movie->IsStopped());
    EXPECT_FALSE(movie->IsPaused());
    EXPECT_EQ(gSoundCalls, std::vector<std::string>({unreg, reg}));
    gSoundCalls = {reg, unreg, reg};

    EXPECT_TRUE(movie->Reload());
    EXPECT_EQ(gSoundCalls, std::vector<std::string>({reg, unreg, reg, unreg, reg}));

    EXPECT_FALSE(sound->RegisterMovie(movie));
    EXPECT_FALSE(sound->RegisterMovie(nullptr));
    EXPECT_EQ(sound->GetMovieQueuedTime(movie), 0.0f);
    EXPECT_FALSE(sound->SetReverbPropertiesByPreset(SNDDevice::ReverbPreset(1)));

    gSoundCalls.clear();
    movie->Release();
    CallTrace::SetCallback(nullptr, nullptr);
    EXPECT_EQ(gSoundCalls, std::vector<std::string>({unreg}));
    sound->Shutdown();
}

TEST_F(MovieTest, TheRegisteredListKeepsEachMovieOnce)
{
    ASSERT_TRUE(EncodeY4M(dir, home + "a.ogg", 32, 32, 2));
    MOVMovie* a = Open("a.ogg");
    MOVMovie* b = Open("a.ogg");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    MOVPlayerThread& thread = player->GetThread();
    EXPECT_EQ(thread.GetMovieCount(), 2u);
    EXPECT_TRUE(thread.RegisterMovie(a));
    EXPECT_EQ(thread.GetMovieCount(), 2u);
    thread.UnregisterMovie(a);
    thread.UnregisterMovie(a);
    EXPECT_EQ(thread.GetMovieCount(), 1u);
    EXPECT_TRUE(thread.IsMovieRegistered(b));
    // Released movies leave the list.
    movies.pop_back();
    b->Release();
    EXPECT_EQ(thread.GetMovieCount(), 0u);
}

// The download: its bytes, how many have arrived, how many the file has
// been handed. Like the cache, the hook hands over what has arrived as far
// as the file's window has room, and reports the share that has arrived.
struct Download
{
    static bool Open(String& name, Buffer* buffer, float* progress, u32&, u32& size, void* owner)
    {
        Download* self = static_cast<Download*>(owner);
        if (!(name == self->path.c_str()))
            return false;
        if (buffer)
        {
            if (buffer->GetCapacity() < File::kStreamWindow)
                buffer->Reserve(File::kStreamWindow);
            const size_t room = buffer->GetCapacity() - buffer->GetSize();
            const size_t handed = self->handed.load();
            const size_t n = std::min(room, self->arrived.load() - handed);
            buffer->AddData((u32)n, self->bytes.data() + handed);
            self->handed = handed + n;
        }
        size = (u32)self->bytes.size();
        if (progress)
            *progress = (float)((double)self->arrived.load() / (double)self->bytes.size());
        return true;
    }
    std::string path, bytes;
    std::atomic<size_t> arrived{0}, handed{0};
};

// A movie whose file is still arriving, as the client cache streams a
// download held in memory: the file manager's worker tops the file's window
// up through the cache hook with the bytes that have arrived, and the test
// decides how many have.
class StreamedMovieTest : public MovieTest
{
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        if (HasFatalFailure())
            return;
        // 6 s of 64 x 48 pictures at 25 fps, noise in the lower third so
        // that the file arrives over many pieces.
        const std::string made = dir.File("made.ogg");
        ASSERT_TRUE(MakeQuadrantMovie(
            dir, made, 64, 48, kFrames,
            [](unsigned k, YUV q[4]) {
                for (int i = 0; i < 4; ++i)
                    q[i] = YUV{(uint8_t)(40 + 50 * i + k), 128, 128};
            },
            16));
        ASSERT_TRUE(ReadFile(made, download.bytes));
        ASSERT_GT(download.bytes.size(), 180000u);
        ASSERT_LT(download.bytes.size(), (size_t)File::kStreamWindow);
        download.path = home + "s.ogg";
        File::SetOpenCacheFileCallback(&Download::Open, &download);
    }
    void TearDown() override
    {
        if (movie)
            movie->Release();
        movie = nullptr;
        File::SetOpenCacheFileCallback(nullptr, nullptr);
        MovieTest::TearDown();
    }
    // Lets the first n bytes of the download arrive and, once the movie is
    // open, waits until the file manager's worker has handed them to its
    // file.
    void Arrive(size_t n)
    {
        download.arrived = std::min(n, download.bytes.size());
        if (!movie)
            return;
        for (int i = 0; i < 5000 && download.handed.load() != download.arrived.load(); ++i)
            usleep(1000);
        ASSERT_EQ(download.handed.load(), download.arrived.load());
    }
    void Pass(f32 elapsed)
    {
        player->GetThread().RunManualPass(elapsed);
        movie->GetTexture();
    }
    // Plays frame by frame until the pictures have run out: the clock is
    // then past the end of the newest picture.
    void PlayUntilStarved()
    {
        for (int i = 0; i < 400 && movie->GetClock() < movie->GetPlaybackCursorInSeconds() + 0.1f; ++i)
            Pass(0.04f);
        ASSERT_GT(movie->GetClock(), movie->GetPlaybackCursorInSeconds() + 0.1f);
    }

    static constexpr unsigned kFrames = 150;
    static constexpr u32 kPiece = MOVMovie::kFeedPiece;
    MOVMovie* movie = nullptr;
    Download download;
};

// Short of a piece, the movie waits: nothing is fed while 16,383 bytes or
// fewer wait, one more byte makes a piece (all but the newest byte is fed),
// and the movie buffers only once its clock is more than 2 s ahead of its
// pictures; pictures that catch up to within 2 s end the buffering, the
// clock standing still meanwhile.
TEST_F(StreamedMovieTest, WaitsForAPieceAndBuffersOnlyTwoSecondsBehind)
{
    size_t arrived = 30000;
    Arrive(arrived);
    movie = player->OpenExternalMovie(String("s.ogg"));
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->GetFrameRate(), 25.0f);
    PlayUntilStarved();
    EXPECT_FALSE(movie->IsBuffering());
    const u32 waiting = movie->GetUnfedByteCount();
    ASSERT_GE(waiting, 2u);
    ASSERT_LE(waiting, kPiece - 1);

    // Up to 16,383 unfed bytes: nothing is fed, no picture comes.
    arrived += kPiece - 1 - waiting;
    Arrive(arrived);
    const f32 cursor = movie->GetPlaybackCursorInSeconds();
    Pass(0.04f);
    EXPECT_EQ(movie->GetUnfedByteCount(), kPiece - 1);
    EXPECT_EQ(movie->GetPlaybackCursorInSeconds(), cursor);
    EXPECT_FALSE(movie->IsBuffering());
    // 16,384: fed but for the newest byte, and the next picture comes.
    Arrive(++arrived);
    Pass(0.04f);
    EXPECT_EQ(movie->GetUnfedByteCount(), 1u);
    EXPECT_GT(movie->GetPlaybackCursorInSeconds(), cursor);

    // A few bytes more, short of a piece: the movie plays on what it has,
    // then waits, buffering from the pass that takes its clock more than
    // 2 s past its pictures.
    arrived += 100;
    Arrive(arrived);
    PlayUntilStarved();
    bool seen = false;
    for (int i = 0; i < 20 && !movie->IsBuffering(); ++i)
    {
        const f32 clock = movie->GetClock() + 0.3f;
        const f32 ahead = clock - movie->GetPlaybackCursorInSeconds();
        Pass(0.3f);
        if (ahead < 2.0f - 1e-3f || ahead > 2.0f + 1e-3f)
        {
            EXPECT_EQ(movie->IsBuffering(), ahead > 2.0f) << ahead;
            seen = seen || ahead > 2.0f;
        }
    }
    ASSERT_TRUE(movie->IsBuffering());
    EXPECT_TRUE(seen);
    EXPECT_EQ(movie->GetUnfedByteCount(), 101u);
    const f32 stopped = movie->GetClock();
    for (int i = 0; i < 3; ++i)
        Pass(0.3f);
    EXPECT_EQ(movie->GetClock(), stopped);
    EXPECT_TRUE(movie->IsBuffering());

    // Two more pieces: the buffering passes take a picture each until they
    // run short again, and with the pictures within 2 s of the clock (not
    // yet at it) the buffering ends there.
    arrived += 2 * kPiece;
    Arrive(arrived);
    for (int i = 0; i < 200 && movie->IsBuffering(); ++i)
        Pass(0.3f);
    EXPECT_FALSE(movie->IsBuffering());
    EXPECT_EQ(movie->GetClock(), stopped);
    EXPECT_LE(stopped, movie->GetPlaybackCursorInSeconds() + 2.0f);
    EXPECT_LT(movie->GetPlaybackCursorInSeconds(), stopped);
}

// A buffering movie keeps its clock until its pictures have caught up with
// it and more than half of the file's window has arrived; then it plays on
// from that clock, and the front it has fed is dropped once beyond 128 KiB.
TEST_F(StreamedMovieTest, BufferingEndsOnceCaughtUpWithMoreThanHalfArrived)
{
    Arrive(30000);
    movie = player->OpenExternalMovie(String("s.ogg"));
    ASSERT_NE(movie, nullptr);
    PlayUntilStarved();
    for (int i = 0; i < 20 && !movie->IsBuffering(); ++i)
        Pass(0.3f);
    ASSERT_TRUE(movie->IsBuffering());
    const f32 stopped = movie->GetClock();

    // Pictures past the clock, with well under half of the window held.
    Arrive(100000);
    for (int i = 0; i < 400 && movie->GetPlaybackCursorInSeconds() < stopped; ++i)
        Pass(0.3f);
    ASSERT_GE(movie->GetPlaybackCursorInSeconds(), stopped);
    ASSERT_LE(movie->GetBufferringProgress(), 0.5f);
    for (int i = 0; i < 3; ++i)
        Pass(0.3f);
    EXPECT_TRUE(movie->IsBuffering());
    EXPECT_EQ(movie->GetClock(), stopped);

    // More than half: the next pass ends the buffering, the one after
    // moves the clock on.
    Arrive(140000);
    ASSERT_GT(movie->GetBufferringProgress(), 0.5f);
    Pass(0.3f);
    EXPECT_FALSE(movie->IsBuffering());
    EXPECT_EQ(movie->GetClock(), stopped);
    Pass(0.04f);
    EXPECT_FLOAT_EQ(movie->GetClock(), stopped + 0.04f);

    // Played on through more than 128 KiB: the fed front has been dropped
    // (the file holds what it has arrived less at least that much).
    const size_t arrived = download.bytes.size() - 20000;
    Arrive(arrived);
    PlayUntilStarved();
    ASSERT_GE(movie->GetUnfedByteCount(), 2u);
    EXPECT_LT(movie->GetBufferringProgress(),
              (f32)((double)(arrived - MOVMovie::kStreamTrimThreshold) / File::kStreamWindow));
}

// Fed up to the newest byte that has arrived, the movie drops the bytes it
// has fed, keeps that byte, and buffers; with the rest of the file there it
// plays on from the same page to its end.
TEST_F(StreamedMovieTest, AFileFedUpToItsNewestByteBuffersAndKeepsThatByte)
{
    // A first arrival short of a piece is fed but for its last byte while
    // the headers are read.
    Arrive(kPiece - 2000);
    movie = player->OpenExternalMovie(String("s.ogg"));
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->GetFrameRate(), 25.0f);
    EXPECT_EQ(movie->GetUnfedByteCount(), 1u);
    EXPECT_EQ(movie->GetBufferringProgress(), 1.0f);
    for (int i = 0; i < 400 && !movie->IsBuffering(); ++i)
        Pass(0.04f);
    ASSERT_TRUE(movie->IsBuffering());
    // Buffering at once, well within 2 s of the pictures; the byte stays.
    EXPECT_LT(movie->GetClock(), movie->GetPlaybackCursorInSeconds() + 2.0f);
    EXPECT_EQ(movie->GetUnfedByteCount(), 1u);
    const f32 stopped = movie->GetClock();
    Pass(0.5f);
    EXPECT_TRUE(movie->IsBuffering());
    EXPECT_EQ(movie->GetClock(), stopped);

    // The whole file: the movie catches up, plays on and ends at its last
    // picture, paused, with its progress 1.
    Arrive(download.bytes.size());
    for (int i = 0; i < 1000 && !movie->IsPaused(); ++i)
        Pass(0.04f);
    EXPECT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetLastFrameNumber(), (i64)kFrames - 1);
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
}

// The worker itself: it starts with the first registration, plays movies to
// their end on the wall clock, and ends once the list is empty; a
// registration right after it decided to end is still serviced.
TEST(MoviePlayerThread, RunsWhileMoviesAreRegistered)
{
    MOVPlayerThread thread;
    EXPECT_FALSE(thread.IsLoopActive());
    EXPECT_FALSE(thread.RegisterMovie(nullptr));
    // Movies without a picture stream are skipped by every pass.
    MOVMovie* movie = nullptr;
    ASSERT_TRUE(MOVMovie::Create(movie));
    for (int round = 0; round < 50; ++round)
    {
        ASSERT_TRUE(thread.RegisterMovie(movie));
        EXPECT_TRUE(thread.IsLoopActive());
        EXPECT_TRUE(thread.IsRunning() || thread.IsLoopActive());
        thread.UnregisterMovie(movie);
        if (round % 2)
            usleep(3000);
    }
    for (int i = 0; i < 200 && thread.IsRunning(); ++i)
        usleep(5000);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsLoopActive());
    movie->Release();
}

} // namespace
