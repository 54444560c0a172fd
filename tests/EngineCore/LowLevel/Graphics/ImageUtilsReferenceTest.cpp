// ImageUtils against outside references run at test time: etc1tool (ETC1),
// ImageMagick and nvcompress (DDS), djpeg (JPEG), ImageMagick's readers
// (TGA and BMP written here). A test whose tool is missing is skipped with a
// message; scripts/setup installs them.
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

// Each test makes a small synthetic picture, writes it with ImageUtils, lets command line tools
// convert or decode it, and compares raw texels in memory. Codec tests decode one compressed file
// twice, once here and once with the tool, so the encoder's own loss cancels out; the TGA and BMP
// test compares the tool's reading with the source picture. Files pass between the steps through a
// temporary folder of the test. Decoders here may give the bottom row first while the tools give
// the top row first, so some comparisons flip rows.
typedef std::vector<u8> Bytes;

// The full path of a program on PATH, or "".
std::string FindTool(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// This is a macro because GTEST_SKIP returns from the enclosing function: inside a helper it would
// leave the helper alone and the test would run on. It also declares the variable in the test's
// own scope.
#define REQUIRE_TOOL(var, name)                                                                                       \
    const std::string var = FindTool(name);                                                                            \
    if (var.empty())                                                                                                   \
        GTEST_SKIP() << name << " is not installed (scripts/setup installs it)";

// Runs a command line made of our own temporary paths; true on exit code 0.
bool RunTool(const std::string& command)
{
    // The redirection is appended to the text, so it covers a single command; in a chain it would
    // bind to the last one.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes stop the shell from expanding anything inside, provided the string holds no single
// quote itself.
std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

Bytes ReadAll(const std::string& path)
{
    std::string s;
    QovTest::ReadFile(path, s);
    return Bytes(s.begin(), s.end());
}

// Raw 8-bit texels, top row first, as ImageMagick decodes a file (turned
// upright by the orientation the file records).
Bytes MagickRaw(const std::string& convert, const std::string& file, const char* layout, const std::string& out)
{
    if (!RunTool(convert + " " + Quote(file) + " -auto-orient -depth 8 " + layout + ":" + Quote(out)))
        return Bytes();
    // The rgb and rgba layouts have no header, so the size is width * height * channels. A failed
    // conversion gives an empty result, which fails the callers' comparisons.
    return ReadAll(out);
}

// The pixels of a binary PPM (P6, maxval 255).
bool ParsePPM(const Bytes& file, u32& width, u32& height, Bytes& pixels)
{
    // The copy gives sscanf a terminated string; the file's bytes have no terminator.
    std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    unsigned w = 0, h = 0, maxval = 0;
    int consumed = 0;
    // %n stores the characters read so far and is not counted in the result, hence 3 and not 4.
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255)
        return false;
    // One whitespace byte follows maxval. For "P6\n40 24\n255\n" consumed is 12 and the texels
    // start at 13. The outputs are set after the length check, so a refusal leaves them alone.
    const size_t start = (size_t)consumed + 1;
    if (file.size() < start + (size_t)w * h * 3)
        return false;
    width = w;
    height = h;
    pixels.assign(file.begin() + start, file.begin() + start + (size_t)w * h * 3);
    return true;
}

Bytes FlipRows(const Bytes& image, u32 width, u32 height, u32 n)
{
    Bytes out(image.size());
    for (u32 y = 0; y < height; ++y)
        std::memcpy(&out[(size_t)y * width * n], &image[(size_t)(height - 1 - y) * width * n], (size_t)width * n);
    return out;
}

// A picture with edges and gradients, n bytes a texel.
Bytes TestPicture(u32 width, u32 height, u32 n)
{
    Bytes b((size_t)width * height * n);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
        {
            u8* t = &b[((size_t)y * width + x) * n];
            t[0] = (u8)(x * 255 / (width - 1));
            // The squares are 4 x 4 texels, aligned with the compression blocks, so this channel
            // is constant within a block and jumps between blocks.
            t[1] = (u8)((x / 4 + y / 4) % 2 ? 220 : 30);
            t[2] = (u8)(y * 255 / (height - 1));
            if (n == 4)
                t[3] = (u8)((x * 16 + y * 8) & 0xFF);
        }
    return b;
}

int WorstDifference(const Bytes& a, const Bytes& b)
{
    // Different sizes give 1048576, far above the 255 two bytes can differ by, so no tolerance
    // lets them pass.
    if (a.size() != b.size())
        return 1 << 20;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
    return worst;
}

TEST(ImageUtilsReference, ETC1EqualsEtc1tool)
{
    REQUIRE_TOOL(etc1tool, "etc1tool");
    REQUIRE_TOOL(convert, "convert");
    QovTest::TempDir dir;
    // Both sides are multiples of 4, so the picture is whole blocks without padding.
    const u32 w = 32, h = 16;
    const Bytes picture = TestPicture(w, h, 3);
    ASSERT_TRUE(ImageUtils::WritePPM(String(dir.File("a.ppm").c_str()), w, h, 3, picture.data()));
    ASSERT_TRUE(RunTool(convert + " " + Quote(dir.File("a.ppm")) + " " + Quote(dir.File("a.png"))));
    ASSERT_TRUE(RunTool(etc1tool + " " + Quote(dir.File("a.png")) + " --encode -o " + Quote(dir.File("a.pkm"))));
    ASSERT_TRUE(RunTool(etc1tool + " " + Quote(dir.File("a.pkm")) + " --decode -o " + Quote(dir.File("b.png"))));
    const Bytes pkm = ReadAll(dir.File("a.pkm"));
    // A 16-byte header, then 8 bytes a block: 16 + 8 * 4 * 8 = 272. This check also makes taking
    // &pkm[16] below valid.
    ASSERT_EQ(pkm.size(), 16u + (w / 4) * (h / 4) * 8);
    ASSERT_EQ(std::string(pkm.begin(), pkm.begin() + 4), "PKM ");
    const Bytes reference = MagickRaw(convert, dir.File("b.png"), "rgb", dir.File("b.raw"));
    ASSERT_EQ(reference.size(), (size_t)w * h * 3);
    Bytes ours(w * h * 3);
    ASSERT_TRUE(ImageUtils::DecompressETC1((u16)w, (u16)h, &pkm[16], (u32)pkm.size() - 16, ours.data()));
    EXPECT_EQ(ours, reference);
}

// Decodes a DDS file of ImageMagick's or nvcompress's and compares it with
// ImageMagick's own decoding: ours widens 5:6:5 by shifts only, so channels
// may sit up to 8 below (endpoints 7, interpolated colours one more).
void CheckDDSAgainstMagick(const std::string& convert, const std::string& dds, u32 expectedFormat, u32 w, u32 h,
                           const std::string& raw)
{
    const Bytes file = ReadAll(dds);
    u32 fw = 0, fh = 0, bpp = 0, format = 0, mips = 0;
    // An ASSERT in this helper returns from the helper only; the calling test goes on but is
    // marked as failed.
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(file.data(), (u32)file.size(), fw, fh, bpp, format, mips));
    ASSERT_EQ(format, expectedFormat);
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    Bytes ours((size_t)w * h * bpp);
    ASSERT_TRUE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), w, h, ours.data()));
    const Bytes reference = MagickRaw(convert, dds, bpp == 4 ? "rgba" : "rgb", raw);
    ASSERT_EQ(reference.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
    {
        const bool alpha = bpp == 4 && i % 4 == 3;
        // The sign matters: ours may be darker, never brighter. A full 5-bit channel is 31 << 3 =
        // 248 here and 255 when its bits are repeated, a difference of 7.
        const int d = (int)reference[i] - (int)ours[i];
        // Alpha endpoints are stored in 8 bits and need no widening, so just the rounding of
        // interpolated steps may differ, in either direction.
        if (alpha)
            ASSERT_LE(std::abs(d), 1) << "alpha of texel " << i / 4;
        else
            ASSERT_TRUE(d >= 0 && d <= 8) << "byte " << i << ": " << (int)ours[i] << " vs " << (int)reference[i];
    }
}

TEST(ImageUtilsReference, DDSFromImageMagick)
{
    REQUIRE_TOOL(convert, "convert");
    QovTest::TempDir dir;
    const u32 w = 32, h = 16;
    const Bytes rgb = TestPicture(w, h, 3);
    ASSERT_TRUE(ImageUtils::WritePPM(String(dir.File("a.ppm").c_str()), w, h, 3, rgb.data()));
    ASSERT_TRUE(RunTool(convert + " " + Quote(dir.File("a.ppm")) +
                    " -define dds:compression=dxt1 -define dds:mipmaps=0 " + Quote(dir.File("a1.dds"))));
    CheckDDSAgainstMagick(convert, dir.File("a1.dds"), 11, w, h, dir.File("a1.raw"));
    const Bytes rgba = TestPicture(w, h, 4);
    // PPM has no alpha channel, so the four-channel picture travels as TGA.
    ASSERT_TRUE(ImageUtils::WriteTGA(String(dir.File("a.tga").c_str()), w, h, 4, rgba.data(), false, false));
    ASSERT_TRUE(RunTool(convert + " " + Quote(dir.File("a.tga")) +
                    " -define dds:compression=dxt5 -define dds:mipmaps=0 " + Quote(dir.File("a5.dds"))));
    CheckDDSAgainstMagick(convert, dir.File("a5.dds"), 13, w, h, dir.File("a5.raw"));
}

TEST(ImageUtilsReference, DDSFromNvcompress)
{
    REQUIRE_TOOL(nvcompress, "nvcompress");
    REQUIRE_TOOL(convert, "convert");
    QovTest::TempDir dir;
    const u32 w = 32, h = 16;
    const Bytes rgba = TestPicture(w, h, 4);
    ASSERT_TRUE(ImageUtils::WriteTGA(String(dir.File("a.tga").c_str()), w, h, 4, rgba.data(), false, false));
    // BC1 and BC3 are other names for DXT1 and DXT5, hence the same format numbers as in the
    // ImageMagick test.
    ASSERT_TRUE(RunTool(nvcompress + " -nomips -bc1 " + Quote(dir.File("a.tga")) + " " + Quote(dir.File("a1.dds"))));
    CheckDDSAgainstMagick(convert, dir.File("a1.dds"), 11, w, h, dir.File("a1.raw"));
    ASSERT_TRUE(RunTool(nvcompress + " -nomips -alpha -bc3 " + Quote(dir.File("a.tga")) + " " +
                    Quote(dir.File("a5.dds"))));
    CheckDDSAgainstMagick(convert, dir.File("a5.dds"), 13, w, h, dir.File("a5.raw"));
}

TEST(ImageUtilsReference, JPEGEqualsDjpegAfterTheRowFlip)
{
    REQUIRE_TOOL(djpeg, "djpeg");
    QovTest::TempDir dir;
    const u32 w = 40, h = 24;
    const Bytes picture = TestPicture(w, h, 3);
    const std::string path = dir.File("a.jpg");
    ASSERT_TRUE(ImageUtils::WriteJPG(String(path.c_str()), w, h, 3, picture.data(), 80, false));
    ASSERT_TRUE(RunTool(djpeg + " -ppm -outfile " + Quote(dir.File("a.ppm")) + " " + Quote(path)));
    u32 rw = 0, rh = 0;
    Bytes reference;
    ASSERT_TRUE(ParsePPM(ReadAll(dir.File("a.ppm")), rw, rh, reference));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    const Bytes file = ReadAll(path);
    Bytes ours(w * h * 3);
    // The size asked for equals the file's: any other would be resampled and could not match djpeg
    // byte for byte.
    ASSERT_TRUE(ImageUtils::DecompressJPG(file.data(), (u32)file.size(), w, h, ours.data()));
    EXPECT_EQ(FlipRows(ours, w, h, 3), reference);
    // The encoder kept the picture (bottom row first) within JPEG's loss.
    EXPECT_LE(WorstDifference(ours, picture), 64);
}

TEST(ImageUtilsReference, TGAAndBMPReadBackByImageMagick)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(identify, "identify");
    QovTest::TempDir dir;
    const u32 w = 130, h = 5; // rows longer than one 128-texel packet
    struct Case
    {
        // The extension selects the writer below, and it tells ImageMagick the format of a TGA,
        // which has no magic number at its start.
        const char* name;
        u32 bpp;
        bool rle;
    } cases[] = {{"raw24.tga", 3, false}, {"rle24.tga", 3, true}, {"raw32.tga", 4, false}, {"rle32.tga", 4, true},
                 {"p.bmp", 3, false}};
    for (const Case& c : cases)
    {
        Bytes picture = TestPicture(w, h, c.bpp);
        // Texels 10 to 99 of row 2 become copies of its first texel: 90 equal ones, which fit in
        // one packet.
        for (u32 x = 10; x < 100; ++x) // a long run for the run-length coder
            std::memcpy(&picture[(2 * w + x) * c.bpp], &picture[2 * w * c.bpp], c.bpp);
        const std::string path = dir.File(c.name);
        if (std::strstr(c.name, ".bmp"))
            ASSERT_TRUE(ImageUtils::WriteBMP(String(path.c_str()), w, h, 3, picture.data()));
        else
            ASSERT_TRUE(ImageUtils::WriteTGA(String(path.c_str()), w, h, c.bpp, picture.data(), c.rle, false));
        // popen is used because the output is needed here, and RunTool discards it.
        FILE* pipe = popen((identify + " -format '%w %h' " + Quote(path)).c_str(), "r");
        ASSERT_TRUE(pipe);
        unsigned iw = 0, ih = 0;
        // EXPECT, not ASSERT, so that a failed read still reaches pclose.
        EXPECT_EQ(std::fscanf(pipe, "%u %u", &iw, &ih), 2) << c.name;
        pclose(pipe);
        EXPECT_EQ(iw, w) << c.name;
        EXPECT_EQ(ih, h) << c.name;
        const Bytes raw = MagickRaw(convert, path, c.bpp == 4 ? "rgba" : "rgb", path + ".raw");
        // Both files store the bottom row first: ImageMagick's top row is
        // our last.
        EXPECT_EQ(raw, FlipRows(picture, w, h, c.bpp)) << c.name;
    }
}

} // namespace
