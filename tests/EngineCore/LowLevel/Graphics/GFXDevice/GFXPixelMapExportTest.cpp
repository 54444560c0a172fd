// Pixel maps over the whole image: convolution filters checked against
// scipy's convolution with nearest edges, TGA export read back by the
// engine's TGA decoder and by Pillow, JPEG export decoded by djpeg, and the
// texture saved through the cache and reloaded. Maps need a device texture,
// so the tests run on the headless GL device.

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "PixelMapFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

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

std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> out;
    std::istringstream in(text);
    int v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// The fixture's device, and a cache that is the home textures folder (so a
// texture of the saved name loads what was written); records each write.
class CacheHost : public GFXResourceHost
{
public:
    GFXDevice* pDevice = nullptr;
    std::string sFolder;
    bool bRefuse = false;
    mutable std::vector<std::string> aWritten;
    GFXDevice* GetGraphicsDevice() const override { return pDevice; }
    String GetPackName() const override { return String(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return false; }
    bool CreateCacheFile(const String& name, const Buffer& data) const override
    {
        if (bRefuse)
            return false;
        aWritten.push_back(name.CStr());
        return QovTest::WriteFile(sFolder + name.CStr(), std::string((const char*)data.GetData(), data.GetSize()));
    }
};

class GFXPixelMapExportTest : public QovTest::PixelMapFixture
{
protected:
    void TearDown() override
    {
        if (previousHost)
            GFXResourceHost::Install(previousHost);
        PixelMapFixture::TearDown();
    }

    // Bytes in map order (R, G, B, A), row 0 first.
    static std::vector<u8> Bytes(const GFXPixelMap* m)
    {
        const u8* p = reinterpret_cast<const u8*>(m->GetPixels());
        return std::vector<u8>(p, p + (size_t)m->GetWidth() * m->GetHeight() * 4);
    }

    // Every byte from a fixed pseudo-random sequence.
    static void FillNoise(GFXPixelMap* m, u32 seed)
    {
        std::vector<GFXColor> pixels((size_t)m->GetWidth() * m->GetHeight());
        for (GFXColor& c : pixels)
        {
            seed = seed * 1664525u + 1013904223u;
            c = GFXColor(seed);
        }
        m->SetPixels(pixels.data());
    }

    // A smooth picture with a few sharp edges: what JPEG keeps well.
    static void FillPicture(GFXPixelMap* m)
    {
        const u16 w = m->GetWidth(), h = m->GetHeight();
        for (u16 y = 0; y < h; ++y)
            for (u16 x = 0; x < w; ++x)
                m->SetPixel(x, y, GFXColor::FromBytes((u8)(x * 255 / w), (u8)(y * 255 / h), (u8)(128 + (x - y) / 2), 255));
        m->SetFillMode(GFXPixelMap::kFillModeSolid);
        m->SetPenMode(GFXPixelMap::kPenModeNone);
        m->SetFillColor(GFXColor::FromBytes(150, 120, 100, 255));
        m->DrawRectangle((u16)(w / 4), (u16)(h / 4), (u16)(w / 2), (u16)(h / 2));
    }

    // Puts the cache host in place of the fixture's until the test ends.
    void InstallCacheHost()
    {
        previousHost = GFXResourceHost::Get();
        host.pDevice = device;
        host.sFolder = dir.Path() + "/Resources/Textures/";
        GFXResourceHost::Install(&host);
    }

    CacheHost host;
    const GFXResourceHost* previousHost = nullptr;
};

// ---------------------------------------------------------------------------
// Filters

struct FilterCase
{
    const char* name;
    u16 radius;
    // The kernel the filter applies (what the reference gets); kind 0 runs
    // it through ApplyCustomKernel, the others through the built-in filter.
    std::vector<float> kernel;
    int kind; // 0 custom, 1 sharpen, 2 Laplace, 3 box
};

std::vector<float> Uniform(u16 radius)
{
    const size_t n = (size_t)(2 * radius + 1) * (2 * radius + 1);
    return std::vector<float>(n, 1.0f / (float)n);
}

TEST_F(GFXPixelMapExportTest, FiltersMatchAConvolutionWithNearestEdges)
{
    ASSERT_EQ(system("/usr/bin/python3 -c 'import scipy.ndimage' 2>/dev/null"), 0)
        << "python3-scipy is needed (scripts/setup installs it)";
    std::vector<float> sharpen(9, -0.125f), laplace(9, -1.0f);
    sharpen[4] = 2.0f;
    laplace[4] = 8.0f;
    // Lopsided kernels show which way rows and columns are applied.
    const std::vector<float> shift = {0, 0.9f, 0, 0, 0.1f, 0, 0, 0, 0};
    std::vector<float> wide(25);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = ((float)i - 9.0f) / 60.0f;
    const FilterCase cases[] = {
        {"sharpen", 1, sharpen, 1},  {"laplace", 1, laplace, 2},  {"box 1", 1, Uniform(1), 3},
        {"box 4", 4, Uniform(4), 3}, {"box 9", 9, Uniform(9), 3}, {"shift", 1, shift, 0},
        {"wide", 2, wide, 0},        {"far", 12, Uniform(12), 0},
    };
    // Taller than wide: columns clamp to the last column, rows to the last
    // row; box 9 and the custom radius 12 reach past every edge.
    const u16 w = 5, h = 9;
    std::vector<std::string> files;
    std::vector<std::vector<u8>> results;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const FilterCase& c = cases[i];
        GFXPixelMap* m = MakeMap(w, h);
        FillNoise(m, 7);
        const std::vector<u8> before = Bytes(m);
        switch (c.kind)
        {
        case 0: m->ApplyCustomKernel(c.radius, c.kernel.data()); break;
        case 1: m->ApplyFilterSharpen(); break;
        case 2: m->ApplyFilterLaplace(); break;
        default: m->ApplyFilterBox(c.radius); break;
        }
        results.push_back(Bytes(m));
        std::ostringstream text;
        text << w << " " << h << " " << c.radius << "\n";
        char weight[32];
        for (float k : c.kernel)
        {
            snprintf(weight, sizeof(weight), "%.9g ", (double)k);
            text << weight;
        }
        text << "\n";
        for (u8 b : before)
            text << (int)b << " ";
        files.push_back(dir.File("case" + std::to_string(i)));
        ASSERT_TRUE(QovTest::WriteFile(files.back(), text.str()));
    }
    std::string command = "/usr/bin/python3 '" + std::string(QOV_TEST_DATA_DIR) + "/pixmap_convolve.py'";
    for (const std::string& f : files)
        command += " '" + f + "'";
    ASSERT_EQ(system(command.c_str()), 0);

    for (size_t i = 0; i < files.size(); ++i)
    {
        std::string text;
        ASSERT_TRUE(QovTest::ReadFile(files[i] + ".out", text));
        const std::vector<int> expected = Numbers(text);
        ASSERT_EQ(expected.size(), results[i].size()) << cases[i].name;
        int worst = 0;
        for (size_t k = 0; k < expected.size(); ++k)
            worst = std::max(worst, std::abs(expected[k] - (int)results[i][k]));
        EXPECT_LE(worst, 1) << cases[i].name;
    }
}

TEST_F(GFXPixelMapExportTest, FilterEdgeCases)
{
    // A uniform map: Laplace's weights sum to 0 (black, alpha 0), sharpen's
    // to 1 (each channel its value or one below, as sums are truncated).
    const GFXColor grey = GFXColor::FromBytes(100, 150, 200, 250);
    GFXPixelMap* flat = MakeMap(4, 3);
    for (u16 y = 0; y < 3; ++y)
        for (u16 x = 0; x < 4; ++x)
            flat->SetPixel(x, y, grey);
    const std::vector<u8> uniform = Bytes(flat);
    flat->ApplyFilterSharpen();
    const std::vector<u8> sharpened = Bytes(flat);
    for (size_t i = 0; i < uniform.size(); ++i)
        EXPECT_TRUE(sharpened[i] == uniform[i] || sharpened[i] + 1 == uniform[i]) << i;
    flat->ApplyFilterLaplace();
    EXPECT_EQ(Bytes(flat), std::vector<u8>(uniform.size(), 0));

    // Box radius 0, any filter while unlocked, and a null kernel change
    // nothing; filters leave the dirty rectangle alone.
    GFXPixelMap* m = MakeMap(6, 2);
    FillNoise(m, 3);
    m->Unlock();
    ASSERT_TRUE(m->Lock());
    const std::vector<u8> noise = Bytes(m);
    m->ApplyFilterBox(0);
    m->ApplyCustomKernel(1, nullptr);
    m->ApplyFilterGaussian(3);
    m->ApplyFilterMedian();
    m->ApplyFilterSobel();
    EXPECT_EQ(Bytes(m), noise);
    m->ApplyFilterBox(1);
    EXPECT_NE(Bytes(m), noise);
    EXPECT_FALSE(m->IsDirty());
    m->Unlock();
    const std::vector<u8> unlocked = Bytes(m);
    m->ApplyFilterBox(2);
    m->ApplyFilterLaplace();
    EXPECT_EQ(Bytes(m), unlocked);

    // A radius past the map's side keeps all its (2n + 1)^2 weights: on a
    // 2 x 1 map of black then white, the first pixel sums n white columns
    // of 2n + 1, the second n + 1: red = trunc(255 n / (2n + 1)) and
    // trunc(255 (n + 1) / (2n + 1)).
    const struct
    {
        u16 radius;
        u8 first, second;
    } rows[] = {{3, 109, 145}, {100, 126, 128}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.radius);
        GFXPixelMap* pair = MakeMap(2, 1);
        pair->SetPixel(0, 0, GFXColor::FromBytes(0, 0, 0, 255));
        pair->SetPixel(1, 0, GFXColor::FromBytes(255, 255, 255, 255));
        pair->ApplyFilterBox(r.radius);
        const std::vector<u8> out = Bytes(pair);
        EXPECT_EQ(out[0], r.first);
        EXPECT_EQ(out[4], r.second);
    }
}

// ---------------------------------------------------------------------------
// Export

TEST_F(GFXPixelMapExportTest, TGAExportReadsBackInTheEngineAndInPillow)
{
    // Runs of equal pixels and lone ones, alpha varied: both packet kinds.
    const u16 w = 7, h = 5;
    GFXPixelMap* m = MakeMap(w, h);
    FillNoise(m, 5);
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    m->SetFillMode(GFXPixelMap::kFillModeSolid);
    m->SetPenMode(GFXPixelMap::kPenModeNone);
    m->SetFillColor(GFXColor::FromBytes(9, 8, 7, 60));
    m->DrawRectangle(1, 1, 6, 2);
    m->Unlock();
    const std::vector<u8> pixels = Bytes(m);

    Buffer out;
    ASSERT_TRUE(out.AddData(3, "abc"));
    ASSERT_TRUE(m->EncodeToTGA(&out));
    EXPECT_FALSE(m->IsLocked());
    ASSERT_GT(out.GetSize(), 3u);
    EXPECT_EQ(std::string((const char*)out.GetData(), 3), "abc");
    const u8* tga = out.GetData() + 3;
    const u32 size = out.GetSize() - 3;
    EXPECT_EQ(tga[2], 10); // run-length coded true colour

    // The engine's reader gives the bottom row first: map row 0.
    u32 tw = 0, th = 0, bpp = 0;
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosTGA(tga, size, tw, th, bpp));
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);
    ASSERT_EQ(bpp, 4u);
    std::vector<u8> decoded((size_t)w * h * 4);
    ASSERT_TRUE(ImageUtils::DecompressTGA(tga, size, w, h, decoded.data()));
    EXPECT_EQ(decoded, pixels);

    // Pillow lists rows top first: its row i is map row h - 1 - i.
    const std::string file = dir.File("map.tga");
    ASSERT_TRUE(QovTest::WriteFile(file, std::string((const char*)tga, size)));
    const std::vector<int> pillow = Numbers(Shell(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
        "print(*im.size, *[v for p in im.getdata() for v in p])\" '" +
        file + "'"));
    ASSERT_EQ(pillow.size(), 2 + pixels.size());
    EXPECT_EQ(pillow[0], w);
    EXPECT_EQ(pillow[1], h);
    for (u16 y = 0; y < h; ++y)
        for (u16 x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(pillow[2 + ((size_t)(h - 1 - y) * w + x) * 4 + c], pixels[((size_t)y * w + x) * 4 + c])
                    << x << "," << y << " channel " << c;
}

TEST_F(GFXPixelMapExportTest, JPGExportDecodesInDjpegCloseToTheMap)
{
    ASSERT_EQ(system("command -v djpeg >/dev/null"), 0) << "djpeg (libjpeg-turbo-progs) is needed";
    // Tiny maps need more room than their raw size (headers and tables);
    // they hold one colour, as a few pixels of sharp colour changes are
    // below what subsampled chroma keeps.
    const struct
    {
        u16 w, h;
        bool picture;
    } sizes[] = {{1, 1, false}, {3, 2, false}, {64, 48, true}, {17, 90, true}};
    for (const auto& s : sizes)
    {
        GFXPixelMap* m = MakeMap(s.w, s.h);
        if (s.picture)
            FillPicture(m);
        else
        {
            m->SetFillMode(GFXPixelMap::kFillModeSolid);
            m->SetFillColor(GFXColor::FromBytes(200, 40, 90, 255));
            m->DrawRectangle(0, 0, s.w, s.h);
        }
        m->Unlock();
        Buffer out;
        ASSERT_TRUE(out.AddData(2, "xy"));
        ASSERT_TRUE(m->EncodeToJPG(&out)) << s.w << "x" << s.h;
        EXPECT_FALSE(m->IsLocked());
        ASSERT_GT(out.GetSize(), 4u);
        EXPECT_EQ(out.GetData()[2], 0xFF);
        EXPECT_EQ(out.GetData()[3], 0xD8);
        const std::string file = dir.File("map.jpg"), ppm = dir.File("map.ppm");
        ASSERT_TRUE(QovTest::WriteFile(file, std::string((const char*)out.GetData() + 2, out.GetSize() - 2)));
        ASSERT_EQ(system(("djpeg -pnm -outfile '" + ppm + "' '" + file + "'").c_str()), 0);

        std::string bytes;
        ASSERT_TRUE(QovTest::ReadFile(ppm, bytes));
        int pw = 0, ph = 0, max = 0, used = 0;
        ASSERT_EQ(sscanf(bytes.c_str(), "P6 %d %d %d%n", &pw, &ph, &max, &used), 3);
        ASSERT_EQ(pw, s.w);
        ASSERT_EQ(ph, s.h);
        ASSERT_EQ(bytes.size(), (size_t)used + 1 + (size_t)pw * ph * 3);
        const u8* rgb = (const u8*)bytes.data() + used + 1;
        // The file's top row is map row h - 1.
        double squares = 0;
        for (u16 y = 0; y < s.h; ++y)
            for (u16 x = 0; x < s.w; ++x)
            {
                const GFXColor c = m->GetPixel(x, y);
                const u8* d = rgb + ((size_t)(s.h - 1 - y) * s.w + x) * 3;
                const double e[3] = {(double)d[0] - c.GetR(), (double)d[1] - c.GetG(), (double)d[2] - c.GetB()};
                squares += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
            }
        const double mse = squares / ((double)s.w * s.h * 3);
        const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 35.0) << s.w << "x" << s.h;
    }
}

TEST_F(GFXPixelMapExportTest, EncodersNeedAMapThatLocks)
{
    GFXPixelMap* m = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(m));
    maps.push_back(m);
    Buffer out;
    ASSERT_TRUE(out.AddData(1, "z"));
    EXPECT_FALSE(m->EncodeToTGA(&out));
    EXPECT_FALSE(m->EncodeToJPG(&out));
    EXPECT_EQ(out.GetSize(), 1u);
    EXPECT_FALSE(m->EncodeToTGA(nullptr));
}

TEST_F(GFXPixelMapExportTest, SaveToTextureWritesTheCacheFileAndReloadsTheTexture)
{
    MakeFolder("Resources/Textures");
    InstallCacheHost();

    // Two textures already loaded, 1 x 1 each.
    const u8 dot[3] = {1, 2, 3};
    for (const char* name : {"Avatar", "Shot"})
        ASSERT_TRUE(ImageUtils::WriteTGA(String((host.sFolder + name + ".tga").c_str()), 1, 1, 3, dot, false, false));
    Resource* avatar = factory.GetResource(Resource::kTypeTexture, String("Avatar"));
    Resource* shot = factory.GetResource(Resource::kTypeTexture, String("Shot"));
    ASSERT_NE(avatar, nullptr);
    ASSERT_NE(shot, nullptr);

    // Sides that are powers of two: the texture keeps the map's size.
    GFXPixelMap* m = MakeMap(8, 4);
    FillPicture(m);
    m->Unlock();

    const struct
    {
        const char* name;
        bool result;
        const char* written; // "" when nothing may be written
        const char* magic;   // first bytes of a TGA (RLE) or JPEG
        Resource* reloaded;  // the texture that must now be 8 x 4
    } cases[] = {
        {"Avatar", true, "Avatar.tga", "\x00\x00\x0A", avatar},
        {"Shot.jpg", true, "Shot.jpg", "\xFF\xD8\xFF", shot},
        {"Other.JPG", true, "Other.JPG", "\xFF\xD8\xFF", nullptr},
        {"Other.Tga", true, "Other.Tga", "\x00\x00\x0A", nullptr},
        {"Avatar.png", false, "", "", nullptr},
        {"../Avatar.tga", false, "", "", nullptr},
        {"/tmp/Avatar", false, "", "", nullptr},
        {"Sub\\..\\..\\Avatar", false, "", "", nullptr},
        {"C:x", true, "C:x.tga", "\x00\x00\x0A", nullptr},
        {"", true, ".tga", "\x00\x00\x0A", nullptr},
    };
    for (const auto& c : cases)
    {
        host.aWritten.clear();
        EXPECT_EQ(m->SaveToTexture(String(c.name), 0, 0), c.result) << c.name;
        EXPECT_FALSE(m->IsLocked());
        if (!*c.written)
        {
            EXPECT_TRUE(host.aWritten.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(host.aWritten, std::vector<std::string>{c.written}) << c.name;
        std::string bytes;
        ASSERT_TRUE(QovTest::ReadFile(host.sFolder + c.written, bytes));
        EXPECT_EQ(bytes.compare(0, 3, std::string(c.magic, 3)), 0) << c.name;
        if (c.reloaded)
        {
            // JPEG textures decode on a worker thread.
            for (int i = 0; i < 500 && factory.FlushPendingResources(); ++i)
                usleep(10000);
            const GFXTexture* t = static_cast<const GFXTexture*>(c.reloaded);
            EXPECT_EQ(t->GetWidth(), 8) << c.name;
            EXPECT_EQ(t->GetHeight(), 4) << c.name;
        }
    }

    // A host without a cache: false.
    host.bRefuse = true;
    EXPECT_FALSE(m->SaveToTexture(String("Avatar"), 0, 0));

    avatar->Release();
    shot->Release();
}

} // namespace
