// The capture device behind a synthetic capture source (there is no camera
// here): the player's empty back end, requests, frame pacing into a pixel
// map on an injected clock, the capture texture, refused oversized frames,
// the pixel converters against numpy, and the zone table.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

// Frames of w x h whose pixel (x, y) of frame k is (x + k, y, 100 + k); the
// size can be changed between frames; every request is counted.
class SyntheticSource : public VIDCaptureSource
{
public:
    u32 GetDeviceCount() override { return 2; }
    const char* GetDeviceName(u32 i) override { return i == 0 ? "front" : "back-camera-long"; }
    bool Start(u8 device, u16 w, u16 h, u8 rate) override
    {
        started = true;
        startArgs = {device, w, h, rate};
        width = w;
        height = h;
        return true;
    }
    void Stop() override { started = false; }
    bool GetImageSize(u16& w, u16& h) override
    {
        w = width;
        h = height;
        return started;
    }
    bool GetImageData(u8* dst, u32 capacity, u32 bpp, bool) override
    {
        ++frames;
        if (bpp == 3)
            ++rgbRequests;
        if ((u64)width * height * bpp > capacity)
            return false;
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x, dst += bpp)
            {
                dst[0] = (u8)(x + frames);
                dst[1] = (u8)y;
                dst[2] = (u8)(100 + frames);
                if (bpp == 4)
                    dst[3] = 255;
            }
        return true;
    }
    bool started = false;
    std::vector<u32> startArgs;
    u16 width = 0, height = 0;
    u32 frames = 0;
    // Requests for 3 bytes per pixel (the zone worker's, from its thread).
    std::atomic<u32> rgbRequests{0};
};

i64 gNow = 0; // microseconds
void TestClock(i64& seconds, i64& microseconds)
{
    seconds = gNow / 1000000;
    microseconds = gNow % 1000000;
}

class VideoTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
        gNow = 0;
        Timer::SetClock(TestClock);
    }
    void TearDown() override
    {
        Timer::SetClock(nullptr);
        KernelFixture::TearDown();
    }
    GFXPixelMap* NewPixelMap(u16 w, u16 h)
    {
        GFXPixelMap* map = static_cast<GFXPixelMap*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypePixelMap));
        if (map && !map->Resize(w, h))
        {
            map->Release();
            return nullptr;
        }
        return map;
    }
    HeadlessWindow window;
};

TEST_F(VideoTest, ThePlayersBackEndCapturesNothing)
{
    VIDDevice& device = *Kernel::GetInstance()->GetVIDDevice();
    EXPECT_TRUE(device.IsInitialized());
    EXPECT_EQ(device.GetCaps().iDeviceCount, 0);
    for (u32 i = 0; i < sizeof(device.GetCaps().aNames); ++i)
        ASSERT_EQ(device.GetCaps().aNames[i], '\0') << i;
    EXPECT_TRUE(device.CaptureGetHorizontalFlip());
    EXPECT_EQ(device.GetDesiredRate(), 15);
    EXPECT_EQ(device.GetDesiredWidth(), 320);
    EXPECT_EQ(device.GetDesiredHeight(), 240);
    device.CaptureSetDesiredRate(0);
    EXPECT_EQ(device.GetDesiredRate(), 1);

    GFXPixelMap* map = NewPixelMap(8, 8);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(device.CaptureToPixelMapStart(map));
    EXPECT_EQ(map->GetRefCount(), 1u);
    EXPECT_FALSE(device.CaptureToTextureAddRef());
    EXPECT_EQ(device.CaptureGetTexture(), nullptr);
    u16 w = 7, h = 7;
    EXPECT_FALSE(device.CaptureGetImageSize(w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // The zone processor is never started here.
    EXPECT_FALSE(Kernel::GetInstance()->GetDVProcessor()->IsInitialized());
    EXPECT_FALSE(Kernel::GetInstance()->GetDVProcessor()->GetThread().IsRunning());

    // The frame step of an initialised device answers true.
    EXPECT_TRUE(device.Update());

    device.CaptureSetDesiredWidth(64);
    device.CaptureSetDesiredHeight(32);
    device.CaptureSetDesiredDevice(3);
    device.Reset();
    EXPECT_EQ(device.GetDesiredRate(), 15);
    EXPECT_EQ(device.GetDesiredWidth(), 320);
    EXPECT_EQ(device.GetDesiredHeight(), 240);
    EXPECT_EQ(device.GetDesiredDevice(), 0);
    map->Release();
}

TEST_F(VideoTest, APixelMapIsFedAtTheCaptureRate)
{
    SyntheticSource source;
    VIDDevice device;
    device.GetThread().SetCaptureSource(&source);
    device.UpdateCaps();
    EXPECT_EQ(device.GetCaps().iDeviceCount, 2);
    EXPECT_STREQ(device.GetCaps().aNames, "front");
    EXPECT_STREQ(device.GetCaps().aNames + VIDDevice::kDeviceNameSlot, "back-ca"); // 7 characters kept

    device.CaptureSetDesiredWidth(16);
    device.CaptureSetDesiredHeight(8);
    device.CaptureSetDesiredRate(10);
    GFXPixelMap* map = NewPixelMap(20, 10);
    ASSERT_NE(map, nullptr);
    // The pacing timer runs from the device's construction: started a
    // second later, the capture's first frame step copies at once.
    gNow += 1000000;
    ASSERT_TRUE(device.CaptureToPixelMapStart(map));
    EXPECT_EQ(map->GetRefCount(), 2u);
    EXPECT_EQ(source.startArgs, (std::vector<u32>{0, 16, 8, 10}));
    const u32 first = source.frames;
    device.Update();
    EXPECT_EQ(source.frames, first + 1);

    // 10 frames a second: the next copy once 0.1 s have passed, not before.
    const u32 before = source.frames;
    gNow += 50000;
    device.Update();
    EXPECT_EQ(source.frames, before);
    gNow += 60000;
    device.Update();
    EXPECT_EQ(source.frames, before + 1);
    EXPECT_EQ(map->GetPixel(3, 2).GetValue(), GFXColor::FromBytes((u8)(3 + source.frames), 2, (u8)(100 + source.frames), 255).GetValue());
    // Outside the captured size the map keeps what it had.
    EXPECT_EQ(map->GetPixel(18, 9).GetValue(), 0u);
    gNow += 20000;
    device.Update();
    EXPECT_EQ(source.frames, before + 1);

    // A frame larger than the map is not copied.
    source.width = 40;
    gNow += 200000;
    device.Update();
    EXPECT_EQ(source.frames, before + 1);

    // Stopping the pixel map with no texture user stops the capture.
    device.CaptureToPixelMapStop();
    EXPECT_EQ(map->GetRefCount(), 1u);
    EXPECT_FALSE(device.IsCapturing());
    EXPECT_FALSE(source.started);
    map->Release();

    // A map of no pixels is held as any other (its staging buffer is
    // empty), and no frame is copied into it.
    GFXPixelMap* none = static_cast<GFXPixelMap*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypePixelMap));
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(none->GetWidth() * none->GetHeight(), 0);
    ASSERT_TRUE(device.CaptureToPixelMapStart(none));
    EXPECT_EQ(none->GetRefCount(), 2u);
    EXPECT_EQ(device.CaptureGetPixelMap(), none);
    const u32 copied = source.frames;
    gNow += 200000;
    EXPECT_TRUE(device.Update());
    EXPECT_EQ(source.frames, copied);
    device.CaptureToPixelMapStop();
    EXPECT_EQ(none->GetRefCount(), 1u);
    none->Release();
}

TEST_F(VideoTest, TheCaptureTextureIsThePowerOfTwoAboveTheImage)
{
    SyntheticSource source;
    VIDDevice device;
    device.GetThread().SetCaptureSource(&source);
    device.CaptureSetDesiredWidth(256);
    device.CaptureSetDesiredHeight(100);
    ASSERT_TRUE(device.CaptureToTextureAddRef());
    ASSERT_TRUE(device.CaptureToTextureAddRef());
    GFXTexture* texture = device.CaptureGetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_EQ(texture->GetHeight(), 128);
    EXPECT_EQ(source.frames, 1u);
    // Two users: the first release only counts down.
    device.CaptureToTextureRelease();
    EXPECT_TRUE(device.IsCapturing());
    device.CaptureToTextureRelease();
    EXPECT_FALSE(device.IsCapturing());
    EXPECT_EQ(device.GetTextureUserCount(), 0u);
}

TEST_F(VideoTest, FramesLargerThanTheBufferAreRefused)
{
    SyntheticSource source;
    VIDDeviceThread& thread = Kernel::GetInstance()->GetVIDDevice()->GetThread();
    thread.SetCaptureSource(&source);
    ASSERT_TRUE(thread.CaptureStart(0, 4, 4, 15));
    std::vector<u8> buffer(4 * 4 * 3, 0xEE);
    EXPECT_FALSE(thread.CaptureGetImageData(buffer.data(), (u32)buffer.size() - 1, 3));
    EXPECT_EQ(source.frames, 0u);
    EXPECT_TRUE(thread.CaptureGetImageData(buffer.data(), (u32)buffer.size(), 3));
    EXPECT_FALSE(thread.CaptureGetImageData(buffer.data(), (u32)buffer.size(), 4));
    thread.CaptureStop();
    thread.SetCaptureSource(nullptr);
}

// The kernel's zone processor, once started, takes its frames from the
// kernel's capture device: 3 bytes per pixel, every analysis period.
TEST_F(VideoTest, TheZoneWorkerReadsTheKernelsCaptureDevice)
{
    Timer::SetClock(nullptr); // the worker paces itself on the wall clock
    SyntheticSource source;
    VIDDevice* video = Kernel::GetInstance()->GetVIDDevice();
    DVProcessor* zones = Kernel::GetInstance()->GetDVProcessor();
    video->GetThread().SetCaptureSource(&source);
    video->CaptureSetDesiredWidth(8);
    video->CaptureSetDesiredHeight(4);
    ASSERT_TRUE(video->CaptureStart());
    ASSERT_TRUE(zones->GetThread().AddZone(String("a"), Vector2(0, 0), Vector2(8, 4)));
    ASSERT_TRUE(zones->Init());
    for (int i = 0; i < 500 && source.rgbRequests.load() == 0; ++i)
        usleep(10000);
    EXPECT_GT(source.rgbRequests.load(), 0u);
    zones->Shutdown();
    for (int i = 0; i < 300 && zones->GetThread().IsRunning(); ++i)
        usleep(10000);
    ASSERT_FALSE(zones->GetThread().IsRunning());
    zones->GetThread().RemoveAllZones();
    video->CaptureStop();
    video->GetThread().SetCaptureSource(nullptr);
}

// Runs MovieFrames-style numpy reference for the converters.
bool RunPython(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(VideoConverters, MatchTheNumpyReference)
{
    TempDir dir;
    // 6 x 4 pixels of random bytes, enough for every source format.
    std::vector<u8> source(6 * 4 * 3);
    u32 seed = 12345;
    for (u8& b : source)
        b = (u8)((seed = seed * 1103515245u + 12345u) >> 16);
    ASSERT_TRUE(WriteFile(dir.File("src.bin"), std::string(source.begin(), source.end())));
    ASSERT_TRUE(RunPython({"/usr/bin/python3", QOV_TEST_DATA_DIR "/Converters.py", dir.File("src.bin"), "6", "4",
                           dir.File("expected.bin")}));
    std::string expected;
    ASSERT_TRUE(ReadFile(dir.File("expected.bin"), expected));

    typedef void (*Converter)(const u8*, u32, u8*, bool, bool, u32);
    struct Row
    {
        const char* name;
        Converter convert;
        u32 srcBytes, dstBytes;
    };
    const Row rows[] = {
        {"YUY2ToRGBA32", &VIDDeviceThread::YUY2ToRGBA32, 2, 4},
        {"RGB16ToRGB24", &VIDDeviceThread::RGB16ToRGB24, 2, 3},
        {"RGB16ToRGBA32", &VIDDeviceThread::RGB16ToRGBA32, 2, 4},
        {"RGB24ToRGB24", &VIDDeviceThread::RGB24ToRGB24, 3, 3},
        {"RGB24ToRGB32", &VIDDeviceThread::RGB24ToRGB32, 3, 4},
        {"YUY2ToRGB24", &VIDDeviceThread::YUY2ToRGB24, 2, 3},
    };
    // The reference file holds, per row and per (mirror, flip) in the order
    // (0,0) (1,0) (0,1) (1,1), 24 destination pixels.
    size_t at = 0;
    for (const Row& row : rows)
        for (int flags = 0; flags < 4; ++flags)
        {
            const bool mirror = flags & 1, flip = (flags & 2) != 0;
            std::vector<u8> out(24 * row.dstBytes, 0x5A);
            row.convert(source.data(), 24 * row.srcBytes, out.data(), mirror, flip, 6);
            ASSERT_LE(at + out.size(), expected.size());
            EXPECT_EQ(std::string(out.begin(), out.end()), expected.substr(at, out.size()))
                << row.name << " mirror " << mirror << " flip " << flip;
            at += out.size();
        }
    EXPECT_EQ(at, expected.size());
}

TEST(ZoneTable, TrackersKeepTheirBitsAndResults)
{
    DVProcessor processor;
    DVProcessorThread& zones = processor.GetThread();
    EXPECT_TRUE(zones.AddZone(String("a"), Vector2(1, 2), Vector2(3, 4)));
    zones.AddZoneTracker(String("a"), 4);
    EXPECT_FALSE(zones.IsZoneTrackerReady(String("a"), 4));
    Vector4 v4(7, 7, 7, 7);
    EXPECT_FALSE(zones.GetZoneTrackerValue(String("a"), 4, v4));
    EXPECT_EQ(v4.x, 7.0f);
    Vector2 v2;
    EXPECT_FALSE(zones.GetZoneTrackerValue(String("a"), 4, v2));
    // Started without having been added.
    zones.StartZoneTracker(String("a"), 2);
    EXPECT_TRUE(zones.IsZoneTrackerStarted(String("a"), 2));
    zones.PauseZoneTracker(String("a"), 2);
    EXPECT_TRUE(zones.IsZoneTrackerPaused(String("a"), 2));
    // A second zone of the name is refused, and the zone keeps its trackers.
    EXPECT_FALSE(zones.AddZone(String("a"), Vector2(9, 9), Vector2(9, 9)));
    EXPECT_TRUE(zones.IsZoneTrackerStarted(String("a"), 2));
    EXPECT_TRUE(zones.IsZoneTrackerPaused(String("a"), 2));
    EXPECT_EQ(zones.GetZoneCount(), 1u);
    zones.StopZoneTracker(String("a"), 2);
    EXPECT_FALSE(zones.IsZoneTrackerStarted(String("a"), 2));
    EXPECT_FALSE(zones.IsZoneTrackerPaused(String("a"), 2));
    // Kinds of 8 and more select no bit.
    zones.StartZoneTracker(String("a"), 9);
    EXPECT_FALSE(zones.IsZoneTrackerStarted(String("a"), 9));
    EXPECT_FALSE(zones.IsZoneTrackerStarted(String("missing"), 2));
    // An uninitialised processor's reset keeps the zones.
    processor.Reset();
    EXPECT_EQ(zones.GetZoneCount(), 1u);
    EXPECT_FALSE(processor.IsInitialized());
    zones.RemoveZone(String("a"));
    EXPECT_EQ(zones.GetZoneCount(), 0u);
}

} // namespace
