// Screenshots of a headless GLES2 framebuffer in the three file kinds,
// checked with outside decoders, and the encoders' layouts.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/Screenshot.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "Platform/GLES2Context.h"
#include "EngineCore/Kernel/Kernel.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Draws a known two-colour frame in a headless GL context, asks the game for screenshots of it,
// and checks the bytes that reach the host. The host callbacks only append to global lists, which
// the tests clear before a request and read after it. TakeToFile drives one request and writes the
// captured bytes to a temporary folder, where Pillow, ImageMagick and djpeg decode them
// independently of the engine. The later tests drop the outside decoders and check header fields,
// padding and packets byte by byte, first through a replaced read function and then by calling the
// ImageUtils functions directly.
struct SavedFile
{
    std::string name;
    std::string bytes;
};
std::vector<SavedFile> gSaved;

bool SavePlayerFile(GamePlayer*, const String& name, const Buffer& data, void*)
{
    // The length is passed explicitly because image data contains zero bytes, at which a plain C
    // string would be cut short.
    gSaved.push_back({name.CStr(), std::string((const char*)data.GetData(), data.GetSize())});
    return true;
}

// Returns what the command writes to standard output, or an empty string when the pipe can't be
// opened. The exit status is dropped, so callers judge a command by its text alone.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

const u32 kWidth = 48, kHeight = 32;

class ScreenshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
        Kernel::GetInstance()->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        gSaved.clear();
        context = GLES2Context::CreateHeadless();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->Init(kWidth, kHeight));
        // Green everywhere, red in the bottom-left 8 x 4 corner.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // GL counts window rows from the bottom, so origin (0, 0) is the bottom-left corner. In a
        // decoded image with the top row first, the red covers columns 0 to 7 of rows 28 to 31.
        glScissor(0, 0, 8, 4);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        // The scissor box limits glClear too, which is why this second clear leaves the rest of
        // the frame green.
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        ASSERT_TRUE(context->Swap());

        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        ASSERT_TRUE(game->Run());
        game->SetPlayerFileSaveCallback(&SavePlayerFile, nullptr);
    }
    void TearDown() override
    {
        game->Stop();
        game->Release();
        GLES2Context::Close(context);
        // The read function is static and outlives the fixture, so it is reset here to keep
        // FiveByTwo from feeding the next test.
        Screenshot::SetReadFunction(nullptr);
        Kernel::GetInstance()->Shutdown();
    }
    // Changes only the driver field that the engine reads; the real GL context stays as it is.
    // This lets one frame go through the paths for different drivers.
    void SetDriver(GFXDevice::Driver driver)
    {
        if (GFXDevice* device = Kernel::GetInstance()->GetGFXDevice())
            device->eDriver = driver;
    }
    // Returns the path of the written file, or an empty string when the request is refused or the
    // host did not get exactly one file. The captured bytes stay in gSaved[0] until the next call,
    // so tests can inspect them after decoding.
    std::string TakeToFile(const char* name, u16 width = 0, u16 height = 0)
    {
        gSaved.clear();
        if (!game->TakeScreenshot(String(name), false, width, height) || gSaved.size() != 1)
            return std::string();
        const std::string path = dir.File(name);
        QovTest::WriteFile(path, gSaved[0].bytes);
        return path;
    }
    // Size and the colours at the top-left and bottom-left, through Pillow.
    std::string Describe(const std::string& path)
    {
        // Standard error is merged into the result, so a Python failure shows up in the message of
        // the failed comparison.
        return Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                   "px = im.convert('RGB'); w, h = im.size; "
                   "print(im.format, w, h, px.getpixel((0, 0)), px.getpixel((0, h - 1)))\" '" +
                   path + "' 2>&1");
    }

    QovTest::TempDir dir;
    GLES2Context* context = nullptr;
    Game* game = nullptr;
};

TEST_F(ScreenshotTest, ThreeKindsDecodeOutside)
{
    for (GFXDevice::Driver driver : {GFXDevice::kDriverOpenGLES2, GFXDevice::kDriverNone})
    {
        SetDriver(driver);
        const std::string bmp = TakeToFile("shot.bmp");
        ASSERT_FALSE(bmp.empty());
        EXPECT_EQ(Describe(bmp), "BMP 48 32 (0, 255, 0) (255, 0, 0)\n");
        const std::string tga = TakeToFile("shot.tga");
        ASSERT_FALSE(tga.empty());
        EXPECT_EQ(Describe(tga), "TGA 48 32 (0, 255, 0) (255, 0, 0)\n");
        // Byte 2 of a TGA header is the image type, and 10 means run-length coded true colour.
        EXPECT_EQ(gSaved[0].bytes[2], 10); // run-length coded
        EXPECT_EQ(Shell("identify -format '%m %w %h' '" + tga + "'"), "TGA 48 32");
    }
    const std::string jpg = TakeToFile("shot.JPG");
    ASSERT_FALSE(jpg.empty());
    // The upper-case extension selects the JPEG encoder, yet the host gets the name with its case
    // unchanged.
    EXPECT_EQ(gSaved[0].name, "shot.JPG");
    // djpeg writes a binary PPM: "P6\n48 32\n255\n" and the pixels, top row first.
    const std::string ppm = Shell("djpeg -pnm '" + jpg + "'");
    const std::string header = "P6\n48 32\n255\n";
    // The header is 3 + 6 + 4 = 13 bytes and the pixels 4608, so 4621 in all. Both checks are
    // fatal because the lambda below indexes without bounds checks.
    ASSERT_EQ(ppm.size(), header.size() + 48 * 32 * 3);
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    // Gives the R, G, B bytes of a pixel: (1, 30) starts at 13 + (30 * 48 + 1) * 3 = 4336. The
    // cast to u8 matters because a plain char may be signed, and 240 would then compare as
    // negative.
    auto at = [&](u32 x, u32 y) { return (const u8*)ppm.data() + header.size() + ((size_t)y * 48 + x) * 3; };
    // JPEG is lossy, so the colours are compared with margins instead of exact values.
    EXPECT_GT(at(40, 2)[1], 240);   // green at the top
    EXPECT_LT(at(40, 2)[0], 20);
    EXPECT_GT(at(1, 30)[0], 240);   // red at the bottom-left
    EXPECT_LT(at(1, 30)[1], 20);
    EXPECT_EQ(Shell("identify -format '%m %Q' '" + jpg + "'"), "JPEG 90");
}

TEST_F(ScreenshotTest, SizeAndRotation)
{
    SetDriver(GFXDevice::kDriverOpenGLES2);
    // A size equal to the target in one dimension keeps the target's size.
    EXPECT_EQ(Describe(TakeToFile("a.bmp", 24, 32)).substr(0, 10), "BMP 48 32 ");
    EXPECT_EQ(Describe(TakeToFile("b.bmp", 0, 0)).substr(0, 10), "BMP 48 32 ");
    EXPECT_EQ(Describe(TakeToFile("w.bmp", 48, 16)).substr(0, 10), "BMP 48 32 ");
    // Both dimensions differ from the target, so this one is scaled. Halving turns the 8 x 4 red
    // corner into 4 x 2, whose blocks hold no green, and the colours stay exact.
    EXPECT_EQ(Describe(TakeToFile("c.bmp", 24, 16)), "BMP 24 16 (0, 255, 0) (255, 0, 0)\n");
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    ASSERT_NE(device, nullptr);
    device->iOrientationAngle = 90;
    // A quarter turn swaps the sides, 48 x 32 becoming 32 x 48.
    EXPECT_EQ(Describe(TakeToFile("d.bmp")).substr(0, 10), "BMP 32 48 ");
    device->iOrientationAngle = 180;
    // Turned by half: the red corner is now at the top right.
    const std::string turned = TakeToFile("e.bmp");
    EXPECT_EQ(Describe(turned), "BMP 48 32 (0, 255, 0) (0, 255, 0)\n");
    // Column 47 of row 0 is the top-right pixel, where the half turn puts the old bottom-left one.
    EXPECT_NE(Shell("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + turned +
                  "').convert('RGB').getpixel((47, 0)))\""),
              "(0, 255, 0)\n");
    device->iOrientationAngle = 0;
}

TEST_F(ScreenshotTest, RefusedRequests)
{
    // No extension and not to the cache; unknown kinds; names that leave the folder.
    for (const char* name : {"shot", "shot.png", "../shot.bmp", "/tmp/shot.bmp", "a\\..\\..\\shot.bmp"})
    {
        // Cleared for each name, so an entry left by an earlier request can't be taken for this
        // one's. In the last name the two parent steps undo "a" and then climb above the folder.
        gSaved.clear();
        EXPECT_FALSE(game->TakeScreenshot(String(name), false, 0, 0)) << name;
        EXPECT_TRUE(gSaved.empty()) << name;
    }
    // A ":" is an ordinary character and a backslash a folder separator: the
    // name reaches the host as given.
    for (const char* name : {"a:b.bmp", "sub\\shot.bmp"})
    {
        gSaved.clear();
        EXPECT_TRUE(game->TakeScreenshot(String(name), false, 0, 0)) << name;
        ASSERT_EQ(gSaved.size(), 1u) << name;
        EXPECT_EQ(gSaved[0].name, name);
    }
    // Without the host's callback nothing is encoded.
    game->SetPlayerFileSaveCallback(nullptr, nullptr);
    EXPECT_FALSE(game->TakeScreenshot(String("shot.bmp"), false, 0, 0));
}

std::vector<std::string> gCacheFiles;
bool CreateCacheFile(const String& path, const Buffer& data, void*)
{
    // Logs the path and the byte count with a space between, the form the test searches for.
    gCacheFiles.push_back(std::string(path.CStr()) + " " + std::to_string(data.GetSize()));
    return true;
}

TEST_F(ScreenshotTest, ToTheCacheAsTgaWithoutAnExtension)
{
    gCacheFiles.clear();
    SetDriver(GFXDevice::kDriverNone); // 3-byte texels
    Kernel::GetInstance()->SetCacheCreateFileCallback(&CreateCacheFile, nullptr);
    EXPECT_TRUE(game->TakeScreenshot(String("snap"), true, 0, 0));
    EXPECT_TRUE(game->TakeScreenshot(String("snap.bmp"), true, 0, 0));
    Kernel::GetInstance()->SetCacheCreateFileCallback(nullptr, nullptr);
    // With the callback removed the same request fails and adds nothing, so the count below stays
    // at two.
    EXPECT_FALSE(game->TakeScreenshot(String("snap"), true, 0, 0));
    ASSERT_EQ(gCacheFiles.size(), 2u);
    EXPECT_NE(gCacheFiles[0].find("snap.tga "), std::string::npos) << gCacheFiles[0];
    // A 54-byte header plus 4608 bytes of pixels. A row is 48 * 3 = 144 bytes, already a multiple
    // of 4, so no padding is added.
    EXPECT_NE(gCacheFiles[1].find("snap.bmp " + std::to_string(54 + 48 * 32 * 3)), std::string::npos)
        << gCacheFiles[1];
    // Requests to the cache bypass the player file callback, although SetUp installed it.
    EXPECT_TRUE(gSaved.empty());
}

// Feeds a 5 x 2 image (R, G, B = x, y, 9) instead of the GL read-back.
bool FiveByTwo(u16 x, u16 y, u16 width, u16 height, u8* rgba, u64 size)
{
    // The buffer needs 5 * 2 * 4 = 40 bytes. Other dimensions or a smaller buffer are refused
    // before anything is written.
    if (width != 5 || height != 2 || size < 40)
        return false;
    for (u32 j = 0; j < 2; ++j)
        for (u32 i = 0; i < 5; ++i)
        {
            u8* p = rgba + (j * 5 + i) * 4;
            p[0] = (u8)i;
            p[1] = (u8)j;
            p[2] = 9;
            p[3] = 255;
        }
    return true;
}

TEST_F(ScreenshotTest, BmpRowsArePaddedAndBlueFirst)
{
    // The fixture's 48 x 32 target is replaced by a 5 x 2 one, so that the size requested from
    // FiveByTwo matches. TearDown closes the new context through the same pointer.
    GLES2Context::Close(context);
    context = GLES2Context::CreateHeadless();
    ASSERT_TRUE(context->Init(5, 2));
    Screenshot::SetReadFunction(&FiveByTwo);
    SetDriver(GFXDevice::kDriverNone); // 3-byte texels
    ASSERT_FALSE(TakeToFile("p.bmp").empty());
    const std::string& b = gSaved[0].bytes;
    // A row of 5 * 3 = 15 bytes is padded to 16, giving 54 + 32 = 86 bytes.
    ASSERT_EQ(b.size(), 54u + 2 * 16);
    // Reads a little-endian field. Each byte goes through u8 first, because a negative char would
    // be sign-extended and set the higher bits.
    auto u32At = [&](size_t at) {
        return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
    };
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(u32At(2), 54u + 32);
    EXPECT_EQ(u32At(10), 54u);
    EXPECT_EQ(u32At(14), 40u);
    EXPECT_EQ(u32At(18), 5u);
    EXPECT_EQ(u32At(22), 2u);
    EXPECT_EQ((u8)b[28], 24);
    EXPECT_EQ(u32At(34), 32u);
    // Row 1 (the second in memory), texel 3: B, G, R = 9, 1, 3; then one zero pad byte.
    EXPECT_EQ((u8)b[54 + 16 + 9], 9);
    EXPECT_EQ((u8)b[54 + 16 + 10], 1);
    EXPECT_EQ((u8)b[54 + 16 + 11], 3);
    EXPECT_EQ((u8)b[54 + 16 + 15], 0);
}

TEST(ImageUtilsCodec, TgaRunsAndRawPackets)
{
    // A, A, B: a run of two then a raw packet of one.
    const u8 row[9] = {1, 2, 3, 1, 2, 3, 7, 8, 9};
    u8 out[64];
    // The length is passed in as the capacity and comes back as the bytes written, so it has to be
    // set again before each call.
    u32 length = sizeof(out);
    ASSERT_TRUE(ImageUtils::CompressTGA(3, 1, 3, row, out, length, true, false));
    ASSERT_EQ(length, 18u + 4 + 4);
    // The high bit marks a run and the low seven bits hold the count minus one: 0x80 | (2 - 1) =
    // 0x81. The raw packet's header below, also for one texel, is 0x00.
    EXPECT_EQ(out[18], 0x81);
    EXPECT_EQ(out[19], 3); // B, G, R
    EXPECT_EQ(out[22], 0x00);
    EXPECT_EQ(out[23], 9);
    // 300 equal texels: runs of 128, 128 and 44.
    std::vector<u8> same(300 * 3, 5);
    std::vector<u8> big(ImageUtils::GetCompressTGABound(300, 1, 3));
    length = (u32)big.size();
    ASSERT_TRUE(ImageUtils::CompressTGA(300, 1, 3, same.data(), big.data(), length, true, false));
    // Each run is one header byte and one texel, so the packets start at 18, 22 and 26 and the
    // total is 30 bytes. The last header holds 44 - 1 = 43.
    ASSERT_EQ(length, 18u + 3 * 4);
    EXPECT_EQ(big[18], 0xFF);
    EXPECT_EQ(big[22], 0xFF);
    EXPECT_EQ(big[26], 0x80 | 43);
    // Too small an output fails instead of writing past it.
    length = 20;
    // The capacity of 20 holds the 18-byte header but not the first 4-byte packet.
    EXPECT_FALSE(ImageUtils::CompressTGA(300, 1, 3, same.data(), big.data(), length, true, false));
    u8 jpeg[16];
    length = sizeof(jpeg);
    EXPECT_FALSE(ImageUtils::CompressJPG(300, 1, 3, same.data(), jpeg, length, 90, false));
}

TEST(ImageUtilsCodec, ResampleAndRotate)
{
    // 4 x 4 to 2 x 2 averages blocks with truncation.
    u8 src[16] = {1, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u8 dst[4];
    ASSERT_TRUE(ImageUtils::Resample(4, 4, 1, src, 2, 2, dst, 0));
    // The top-left block sums to 1 + 2 + 2 + 2 = 7, and 7 / 4 truncates to 1 where rounding would
    // give 2.
    EXPECT_EQ(dst[0], 1);
    // 3 x 1 turned: 1 x 3.
    u8 line[3] = {1, 2, 3};
    ASSERT_TRUE(ImageUtils::Rotate(3, 1, 1, line, false));
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(line[2], 3);
    u8 square[4] = {1, 2, 3, 4}; // rows (1 2) (3 4)
    // Rotates in place by a quarter turn clockwise: the left column read upwards, 3 then 1,
    // becomes the first row, and the right column, 4 then 2, the second.
    ASSERT_TRUE(ImageUtils::Rotate(2, 2, 1, square, false));
    EXPECT_EQ(square[0], 3);
    EXPECT_EQ(square[1], 1);
    EXPECT_EQ(square[2], 4);
    EXPECT_EQ(square[3], 2);
}

} // namespace
