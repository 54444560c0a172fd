// Textures on a live GLES2 device: creation from memory, the file loaders
// in their search order, the CPU paths the device's capabilities ask for,
// JPEG loads finished on the main thread, and GPU decodes of ETC1 and DXT
// data against the CPU decoders (blocks from etc1tool and ImageMagick).
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/JPEGClaim.h"
#include "TextureFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

typedef std::vector<u8> Bytes;
using QovTest::RGB;

Bytes Picture(u32 width, u32 height, u32 n)
{
    Bytes b((size_t)width * height * n);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
            for (u32 c = 0; c < n; ++c)
                b[((size_t)y * width + x) * n + c] = (u8)(c == 0 ? x * 8 : c == 1 ? y * 8 : c == 2 ? 255 - x * 4 : 255 - y * 4);
    return b;
}

Bytes TGAFile(u32 width, u32 height, u32 bpp, const Bytes& picture)
{
    Bytes out(ImageUtils::GetCompressTGABound(width, height, bpp));
    u32 length = (u32)out.size();
    EXPECT_TRUE(ImageUtils::CompressTGA(width, height, bpp, picture.data(), out.data(), length, true, false));
    out.resize(length);
    return out;
}

// A DXT file whose header gives the linear size of level 0 (flag 0x80000).
Bytes DDSFile(u32 width, u32 height, const char* fourcc, u32 mips, const Bytes& data, const char* magic = "DDS ")
{
    Bytes f(128, 0);
    std::memcpy(&f[0], magic, 4);
    ByteOrder::WriteLE32(&f[4], 124);
    const u32 code = !std::strcmp(fourcc, "DXT1") ? 11 : !std::strcmp(fourcc, "DXT3") ? 12 : 13;
    ByteOrder::WriteLE32(&f[4 + 4], 0x80000);
    ByteOrder::WriteLE32(&f[4 + 16], (u32)ImageUtils::GetBlockLevelSize(code, width, height));
    ByteOrder::WriteLE32(&f[4 + 8], height);
    ByteOrder::WriteLE32(&f[4 + 12], width);
    ByteOrder::WriteLE32(&f[4 + 24], mips);
    ByteOrder::WriteLE32(&f[4 + 76], 0x4);
    std::memcpy(&f[4 + 80], fourcc, 4);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The DXT5 blocks of a square chain of one opaque colour (RGB 565).
Bytes SolidDXT5(u32 side, u32 mips, u16 colour)
{
    Bytes blocks(ImageUtils::GetBlockChainSize(13, side, side, mips));
    for (size_t i = 0; i < blocks.size(); i += 16)
    {
        blocks[i] = 255;
        blocks[i + 1] = 255;
        ByteOrder::WriteLE16(&blocks[i + 8], colour);
        ByteOrder::WriteLE16(&blocks[i + 10], colour);
    }
    return blocks;
}

// A PVR version 2 header (52 bytes) of one pixel type, then the data.
Bytes PVRFile(u32 width, u32 height, u32 type, u32 lowerLevels, const Bytes& data)
{
    Bytes f(52, 0);
    ByteOrder::WriteLE32(&f[0], 52);
    ByteOrder::WriteLE32(&f[4], height);
    ByteOrder::WriteLE32(&f[8], width);
    ByteOrder::WriteLE32(&f[12], lowerLevels);
    ByteOrder::WriteLE32(&f[16], type);
    ByteOrder::WriteLE32(&f[20], (u32)data.size());
    std::memcpy(&f[44], "PVR!", 4);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes Zipped(const Bytes& body)
{
    Bytes packed(Compressor::GetCompressBound((u32)body.size()));
    u32 n = (u32)packed.size();
    EXPECT_TRUE(Compressor::CompressZLIB(body.data(), (u32)body.size(), packed.data(), &n));
    packed.resize(n);
    return packed;
}

std::vector<RGB> AsRGB(const Bytes& image, u32 n)
{
    std::vector<RGB> out;
    for (size_t i = 0; i + n <= image.size(); i += n)
        out.push_back({image[i], image[i + 1], image[i + 2]});
    return out;
}

// The image of w x h drawn over the 32 x 32 target with nearest sampling:
// pixel x samples at (x + 0.5) / 32 of the width.
std::vector<RGB> Stretched(const std::vector<RGB>& image, u32 w, u32 h)
{
    std::vector<RGB> out;
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x)
            out.push_back(image[((2 * y + 1) * h / 64) * w + (2 * x + 1) * w / 64]);
    return out;
}

class GFXTextureTest : public QovTest::TextureFixture
{
protected:
    GFXTexture* New()
    {
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        textures.push_back(t);
        return t;
    }
    void TearDown() override
    {
        for (GFXTexture* t : textures)
            t->Release();
        TextureFixture::TearDown();
    }
    std::string TexturePath(const std::string& file) { return home + "Resources/Textures/" + file; }
    std::vector<GFXTexture*> textures;
};

TEST_F(GFXTextureTest, ColourAndDepthSurfaces)
{
    GFXTexture* white = New();
    ASSERT_TRUE(white->CreateColor32(16, 16, GFXTexture::kUsageStatic, 0, nullptr, GFXTexture::kFormatR8G8B8A8, false));
    EXPECT_EQ(white->GetFormat(), GFXTexture::kFormatR8G8B8A8);
    EXPECT_EQ(white->GetMipLevelCount(), 1);
    EXPECT_TRUE(white->IsPowerOfTwo());
    EXPECT_EQ(white->ComputeDeviceMemoryUsed(), 16u * 16 * 4);
    for (const RGB& c : DrawTexture(white->GetDeviceHandle()))
        ASSERT_EQ(c, (RGB{255, 255, 255}));
    GFXTexture* refused = New();
    EXPECT_FALSE(refused->CreateColor32(16, 16, GFXTexture::kUsageRenderBuffer, 0, nullptr,
                                        GFXTexture::kFormatR8G8B8A8, false));
    GFXTexture* target = New();
    ASSERT_TRUE(target->CreateColor24(64, 32, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone,
                                      false));
    EXPECT_EQ(target->GetFormat(), GFXTexture::kFormatR8G8B8);
    EXPECT_NE(target->GetDeviceHandle(), 0u);
    GFXTexture* depth = New();
    ASSERT_TRUE(depth->CreateDepth16(64, 32, GFXTexture::kUsageRenderBuffer, 0));
    EXPECT_TRUE(device->GetHardwareRenderBuffers().Contains(depth->GetDeviceHandle()));
    depth->Destroy();
    EXPECT_EQ(device->GetHardwareRenderBuffers().GetCount(), 0u);
    // Destroyed, the texture is empty but keeps its usage.
    EXPECT_EQ(depth->GetFormat(), GFXTexture::kFormatNone);
    EXPECT_EQ(depth->GetWidth(), 0);
    EXPECT_EQ(depth->GetDeviceHandle(), 0u);
    EXPECT_EQ(depth->GetUsage(), (u32)GFXTexture::kUsageRenderBuffer);
    // GLES2 has no depth textures here: the creation fails and leaves the
    // texture empty, its usage 0 too.
    GFXTexture* depthTexture = New();
    EXPECT_FALSE(depthTexture->CreateDepth32(8, 8, GFXTexture::kUsageStatic, 0));
    EXPECT_EQ(depthTexture->GetFormat(), GFXTexture::kFormatNone);
    EXPECT_EQ(depthTexture->GetWidth(), 0);
    EXPECT_FALSE(depthTexture->CreateDepth32(8, 8, GFXTexture::kUsageRenderTarget, 0));
    EXPECT_EQ(depthTexture->GetUsage(), (u32)GFXTexture::kUsageStatic);
}

TEST_F(GFXTextureTest, SizesMipChainsAndRecreation)
{
    const Bytes rgb = Picture(32, 16, 3);
    GFXTexture* t = New();
    ASSERT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 32, 16, rgb.data(), 0, true,
                                    0));
    EXPECT_EQ(t->GetMipLevelCount(), 6); // 32 x 16 down to 1 x 1
    // A full chain asked for without pixels, or of a device without mip
    // levels, is one level.
    GFXTexture* single = New();
    ASSERT_TRUE(single->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageRenderTarget, 32, 16, nullptr,
                                         0, false, 0));
    EXPECT_EQ(single->GetMipLevelCount(), 1);
    device->oCaps.bMipmaps = false;
    ASSERT_TRUE(single->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 32, 16, rgb.data(), 0,
                                         true, 0));
    EXPECT_EQ(single->GetMipLevelCount(), 1);
    device->oCaps.bMipmaps = true;
    const u32 textures = device->GetHardwareTextures().GetCount();
    const u32 first = t->GetDeviceHandle();
    // Created again: the old device texture is given back first.
    ASSERT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 32, 16, rgb.data(), 1, true,
                                    0));
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), textures);
    EXPECT_FALSE(device->GetHardwareTextures().Contains(first) && first != t->GetDeviceHandle());
    // Not a power of two: one level; refused (with the warning) on a device
    // without such textures; above the maximum size refused silently.
    const Bytes odd = Picture(24, 12, 3);
    ASSERT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 24, 12, odd.data(), 0, true,
                                    0));
    EXPECT_EQ(t->GetMipLevelCount(), 1);
    EXPECT_FALSE(t->IsPowerOfTwo());
    device->oCaps.bNonPowerOfTwoTextures = false;
    EXPECT_FALSE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 24, 12, odd.data(), 0, true,
                                     0));
    EXPECT_TRUE(Warned("Graphic device does not support non power of two textures"));
    device->oCaps.bNonPowerOfTwoTextures = true;
    const u32 max = device->oCaps.iMaxTextureSize;
    device->oCaps.iMaxTextureSize = 16;
    warnings.clear();
    EXPECT_FALSE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 32, 16, rgb.data(), 0, true,
                                     0));
    EXPECT_TRUE(warnings.empty());
    device->oCaps.iMaxTextureSize = max;
}

TEST_F(GFXTextureTest, UpdateDataReplacesLevelZero)
{
    const Bytes a = Picture(32, 32, 3);
    Bytes b = a;
    for (u8& v : b)
        v = (u8)(255 - v);
    GFXTexture* t = New();
    ASSERT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageDynamic, 32, 32, a.data(), 1, false,
                                    0));
    EXPECT_EQ(DrawTexture(t->GetDeviceHandle()), AsRGB(a, 3));
    ASSERT_TRUE(t->UpdateData(b.data(), 0, 0, 0, 0));
    EXPECT_EQ(DrawTexture(t->GetDeviceHandle()), AsRGB(b, 3));
    EXPECT_FALSE(t->UpdateData(b.data(), 16, 0, 32, 32)); // past the edge
    GFXTexture* dxt = New();
    const Bytes blocks(8 * 8 * 8, 0);
    ASSERT_TRUE(dxt->CreateFromMemory(GFXTexture::kFormatDXT1, GFXTexture::kUsageStatic, 32, 32, blocks.data(), 1,
                                      false, 0));
    EXPECT_FALSE(dxt->UpdateData(b.data(), 0, 0, 0, 0));
}

// Devices whose preferred formats or DXT abilities differ from GLES2's, set
// on the capability record: 24-bit pixels go to a device preferring 32-bit
// texels converted (alpha 255), with their chain built from the converted
// level; DXT1 decoded on the CPU is converted the same way; a device that
// compresses on upload is handed DXT1 over the 24-bit data, which the GLES2
// back end cannot take.
TEST_F(GFXTextureTest, DataFittedToThePreferredFormats)
{
    device->oCaps.iPreferredFormat24 = GFXTexture::kFormatR8G8B8A8;
    const Bytes rgb = Picture(8, 8, 3);
    GFXTexture* converted = New();
    ASSERT_TRUE(converted->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 8, 8, rgb.data(), 0,
                                            true, 0));
    EXPECT_EQ(converted->GetFormat(), GFXTexture::kFormatR8G8B8A8);
    EXPECT_EQ(converted->GetMipLevelCount(), 4);
    EXPECT_EQ(converted->ComputeDeviceMemoryUsed(), 8u * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4);
    EXPECT_EQ(DrawTexture(converted->GetDeviceHandle()), Stretched(AsRGB(rgb, 3), 8, 8));

    device->oCaps.bS3TC = false;
    Bytes blocks(4 * 8);
    for (size_t i = 0; i < blocks.size(); i += 8)
        ByteOrder::WriteLE16(&blocks[i], 0x07E0); // colour 0 green, indices 0
    GFXTexture* decoded = New();
    ASSERT_TRUE(decoded->CreateFromMemory(GFXTexture::kFormatDXT1, GFXTexture::kUsageStatic, 8, 8, blocks.data(), 0,
                                          false, 0));
    EXPECT_EQ(decoded->GetFormat(), GFXTexture::kFormatR8G8B8A8);
    EXPECT_EQ(decoded->GetMipLevelCount(), 4);
    for (const RGB& c : DrawTexture(decoded->GetDeviceHandle()))
        ASSERT_EQ(c, (RGB{0, 252, 0}));

    device->oCaps.iPreferredFormat24 = GFXTexture::kFormatR8G8B8;
    device->oCaps.bS3TC = true;
    device->oCaps.bCompressToDXT = true;
    GFXTexture* compressed = New();
    EXPECT_FALSE(compressed->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 8, 8, rgb.data(),
                                              0, true, 0));
    EXPECT_EQ(compressed->GetFormat(), GFXTexture::kFormatNone);
    // Not allowed to compress, or not a power of two: the preferred format.
    ASSERT_TRUE(compressed->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 8, 8, rgb.data(), 0,
                                             false, 0));
    EXPECT_EQ(compressed->GetFormat(), GFXTexture::kFormatR8G8B8);
    const Bytes odd = Picture(6, 8, 3);
    ASSERT_TRUE(compressed->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 6, 8, odd.data(), 0,
                                             true, 0));
    EXPECT_EQ(compressed->GetFormat(), GFXTexture::kFormatR8G8B8);
}

TEST_F(GFXTextureTest, TGAFilesRoundDownAndBuildTheirChains)
{
    // 100 x 60: a 64 x 32 texture from the resampled picture, with a warning.
    const Bytes big = Picture(100, 60, 3);
    WriteHomeFile("Resources/Textures/big.tga", TGAFile(100, 60, 3, big));
    GFXTexture* t = New();
    t->SetName("big");
    ASSERT_TRUE(t->Load());
    EXPECT_EQ(t->GetWidth(), 64);
    EXPECT_EQ(t->GetHeight(), 32);
    EXPECT_TRUE(Warned("Bad texture size (100x60) : '" + TexturePath("big.tga") + "'"));
    Bytes scaled(64 * 32 * 3);
    ASSERT_TRUE(ImageUtils::Resample(100, 60, 3, big.data(), 64, 32, scaled.data(), 0));
    EXPECT_EQ(DrawTexture(t->GetDeviceHandle()), Stretched(AsRGB(scaled, 3), 64, 32));
    // 128 x 64, 32-bit: eight levels.
    WriteHomeFile("Resources/Textures/wide.tga", TGAFile(128, 64, 4, Picture(128, 64, 4)));
    GFXTexture* wide = New();
    wide->SetName("wide");
    ASSERT_TRUE(wide->Load());
    EXPECT_EQ(wide->GetFormat(), GFXTexture::kFormatR8G8B8A8);
    EXPECT_EQ(wide->GetMipLevelCount(), 8);
    // A side of 0 becomes 1: a 0 x 4 picture makes a black 1 x 4 texture,
    // with the warning.
    Bytes flat(18, 0);
    flat[2] = 2;
    ByteOrder::WriteLE16(&flat[14], 4);
    flat[16] = 24;
    WriteHomeFile("Resources/Textures/flat.tga", flat);
    GFXTexture* f = New();
    f->SetName("flat");
    ASSERT_TRUE(f->Load());
    EXPECT_EQ(f->GetWidth(), 1);
    EXPECT_EQ(f->GetHeight(), 4);
    EXPECT_TRUE(Warned("Bad texture size (0x4) : '" + TexturePath("flat.tga") + "'"));
    EXPECT_EQ(DrawTexture(f->GetDeviceHandle()), std::vector<RGB>(32 * 32, RGB{0, 0, 0}));
    // A broken file leaves the texture empty.
    Bytes broken = TGAFile(32, 32, 3, Picture(32, 32, 3));
    broken.resize(broken.size() / 2);
    WriteHomeFile("Resources/Textures/broken.tga", broken);
    GFXTexture* b = New();
    b->SetName("broken");
    EXPECT_FALSE(b->Load());
    EXPECT_TRUE(Warned("Could not load texture 'broken'"));
    EXPECT_EQ(b->GetFormat(), GFXTexture::kFormatNone);
    EXPECT_EQ(b->GetDeviceHandle(), 0u);
}

TEST_F(GFXTextureTest, FileKindsAreTriedInOrder)
{
    // .dds before .tga; a .pvr on a device without PVRTC is passed over in
    // silence for the next kinds.
    WriteHomeFile("Resources/Textures/a.tga", TGAFile(8, 8, 3, Picture(8, 8, 3)));
    WriteHomeFile("Resources/Textures/a.dds", DDSFile(8, 8, "DXT1", 1, Bytes(32, 0)));
    WriteHomeFile("Resources/Textures/b.pvr", PVRFile(8, 8, 25, 0, Bytes(32, 0)));
    WriteHomeFile("Resources/Textures/b.tga", TGAFile(8, 8, 3, Picture(8, 8, 3)));
    GFXTexture* a = New();
    a->SetName("a");
    ASSERT_TRUE(a->Load());
    EXPECT_EQ(a->GetFormat(), GFXTexture::kFormatDXT1);
    GFXTexture* b = New();
    b->SetName("b");
    warnings.clear();
    ASSERT_TRUE(b->Load());
    EXPECT_EQ(b->GetFormat(), GFXTexture::kFormatR8G8B8);
    EXPECT_TRUE(warnings.empty());
    GFXTexture* none = New();
    none->SetName("folder/none");
    EXPECT_FALSE(none->Load());
    EXPECT_TRUE(Warned("Could not load texture 'none'"));
    GFXTexture* escape = New();
    escape->SetName("../a");
    EXPECT_FALSE(escape->Load());
}

// Each loader's own lines, naming the file, for what it refuses or warns
// about; the loader is chosen by the path's ending in any case.
TEST_F(GFXTextureTest, LoaderLinesNameTheFile)
{
    device->oCaps.bPVRTC = true;
    device->oCaps.bETC1 = true;
    const Bytes tga = TGAFile(8, 8, 3, Picture(8, 8, 3));
    Bytes type1 = tga, mapped = tga, deep = tga, shifted = tga;
    type1[2] = 1;
    mapped[1] = 1;
    deep[16] = 16;
    ByteOrder::WriteLE16(&shifted[8], 5);
    Bytes pvrType = PVRFile(8, 8, 0x36, 0, Bytes(32, 0)), etcType = PVRFile(8, 8, 25, 0, Bytes(32, 0));
    Bytes pvrMagic = pvrType, etcMagic = etcType;
    pvrMagic[44] = 'X';
    etcMagic[44] = 'X';
    const struct
    {
        const char* file;
        Bytes bytes;
        bool loads;
        const char* line; // %s: the path
    } rows[] = {
        {"short.tga", Bytes(tga.begin(), tga.begin() + 17), false, "Invalid size image file : '%s'"},
        {"type1.tga", type1, false, "Unknown TGA image format (1) : '%s'"},
        {"mapped.tga", mapped, false, "Unknown TGA image format (1/24) : '%s'"},
        {"deep.tga", deep, false, "Unknown TGA image format (0/16) : '%s'"},
        {"shifted.tga", shifted, true, "TGA internal offset not supported, image wil be incorrect : '%s'"},
        {"magic.dds", DDSFile(8, 8, "DXT1", 1, Bytes(32, 0), "DDZ "), false,
         "The file \"%s\" doesn't appear to be a valid .dds file !"},
        {"magic.ddz", DDSFile(8, 8, "DXT1", 1, Bytes(32, 0)), false,
         "The file \"%s\" doesn't appear to be a valid .ddz file !"},
        {"magic.pvr", pvrMagic, false, "The file \"%s\" doesn't appear to be a valid .pvr file !"},
        {"type.pvr", pvrType, false, "The file \"%s\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !"},
        {"magic.etc", etcMagic, false, "The file \"%s\" doesn't appear to be a valid .etc file !"},
        {"type.etc", etcType, false, "The file \"%s\" doesn't appear to be compressed using ETC1 !"},
        {"picture.png", tga, false, "Unknown texture file format"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.file);
        WriteHomeFile(std::string("Resources/Textures/") + row.file, row.bytes);
        const std::string path = TexturePath(row.file);
        char line[512];
        std::snprintf(line, sizeof(line), row.line, path.c_str());
        warnings.clear();
        GFXTexture* t = New();
        EXPECT_EQ(t->CreateFromFile(String(path.c_str())), row.loads);
        EXPECT_EQ(warnings, std::vector<std::string>({line}));
    }
}

// The player tries .ddz before .dds; the editor tries .tga, .jpg, .dds and
// .ddz, except that a .dds strictly newer than the .tga goes first.
TEST_F(GFXTextureTest, EditorModeTriesTGAFirstUnlessTheDDSIsNewer)
{
    WriteHomeFile("Resources/Textures/e.tga", TGAFile(8, 8, 3, Picture(8, 8, 3)));
    WriteHomeFile("Resources/Textures/e.dds", DDSFile(8, 8, "DXT1", 1, Bytes(32, 0)));
    WriteHomeFile("Resources/Textures/e.ddz", DDSFile(8, 8, "DXT5", 1, Zipped(Bytes(64, 0)), "DDZ "));
    WriteHomeFile("Resources/Textures/d.dds", DDSFile(8, 8, "DXT1", 1, Bytes(32, 0)));
    WriteHomeFile("Resources/Textures/d.ddz", DDSFile(8, 8, "DXT5", 1, Zipped(Bytes(64, 0)), "DDZ "));
    auto setTime = [&](const char* file, time_t seconds) {
        const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimes(TexturePath(file).c_str(), times), 0);
    };
    const struct
    {
        bool editor;
        const char* name;
        time_t tga, dds;
        u32 format;
    } rows[] = {
        {false, "e", 1000, 2000, GFXTexture::kFormatDXT5}, {true, "e", 1000, 2000, GFXTexture::kFormatDXT1},
        {true, "e", 2000, 2000, GFXTexture::kFormatR8G8B8}, {true, "e", 3000, 2000, GFXTexture::kFormatR8G8B8},
        {true, "d", 1000, 2000, GFXTexture::kFormatDXT1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + (row.editor ? " editor " : " player ") + std::to_string(row.tga));
        editorMode = row.editor;
        setTime("e.tga", row.tga);
        setTime("e.dds", row.dds);
        GFXTexture* t = New();
        t->SetName(row.name);
        ASSERT_TRUE(t->Load());
        EXPECT_EQ(t->GetFormat(), row.format);
    }
}

TEST_F(GFXTextureTest, DDSChainsWithAndWithoutS3TC)
{
    // 256 x 256 DXT5 with 9 levels of opaque red blocks.
    const Bytes blocks = SolidDXT5(256, 9, 0xF800);
    WriteHomeFile("Resources/Textures/red.dds", DDSFile(256, 256, "DXT5", 9, blocks));
    GFXTexture* gpu = New();
    gpu->SetName("red");
    ASSERT_TRUE(gpu->Load());
    EXPECT_EQ(gpu->GetFormat(), GFXTexture::kFormatDXT5);
    EXPECT_EQ(gpu->GetMipLevelCount(), 9);
    device->oCaps.bS3TC = false;
    GFXTexture* cpu = New();
    cpu->SetName("red");
    ASSERT_TRUE(cpu->Load());
    EXPECT_EQ(cpu->GetFormat(), GFXTexture::kFormatR8G8B8A8);
    EXPECT_EQ(cpu->GetMipLevelCount(), 9); // rebuilt from the decoded level 0
    for (const RGB& c : DrawTexture(cpu->GetDeviceHandle()))
        ASSERT_EQ(c, (RGB{248, 0, 0}));
    device->oCaps.bS3TC = true;
    // DDZ: the same body as one zlib stream.
    WriteHomeFile("Resources/Textures/zipped.ddz", DDSFile(256, 256, "DXT5", 9, Zipped(blocks), "DDZ "));
    GFXTexture* zipped = New();
    zipped->SetName("zipped");
    ASSERT_TRUE(zipped->Load());
    EXPECT_EQ(zipped->GetMipLevelCount(), 9);
    // Small, short and odd files.
    WriteHomeFile("Resources/Textures/small.dds", DDSFile(4, 4, "DXT1", 1, Bytes(8, 0)));
    GFXTexture* small = New();
    small->SetName("small");
    EXPECT_TRUE(small->Load());
    const std::string smallPath = TexturePath("small.dds");
    EXPECT_TRUE(Warned("The file \"" + smallPath + "\" has a width and/or height smaller than 8, this may crash on "
                                                    "some systems"));
    WriteHomeFile("Resources/Textures/short.dds", DDSFile(256, 256, "DXT5", 9, Bytes(blocks.begin(), blocks.end() - 1)));
    GFXTexture* shortFile = New();
    shortFile->SetName("short");
    // The last level lacks a byte: the chain stops short, level 0 alone is
    // taken (an incomplete chain would draw black).
    ASSERT_TRUE(shortFile->Load());
    EXPECT_EQ(shortFile->GetMipLevelCount(), 1);
    for (const RGB& c : DrawTexture(shortFile->GetDeviceHandle()))
        ASSERT_TRUE(c.r >= 248 && c.g == 0 && c.b == 0);
    WriteHomeFile("Resources/Textures/odd.dds", DDSFile(8, 8, "ATI2", 1, Bytes(64, 0)));
    GFXTexture* odd = New();
    odd->SetName("odd");
    EXPECT_FALSE(odd->Load());
    EXPECT_TRUE(Warned("The file \"" + TexturePath("odd.dds") +
                       "\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !"));
}

TEST_F(GFXTextureTest, JPEGLoadsFinishOnTheMainThread)
{
    const Bytes picture = Picture(40, 24, 3);
    Bytes jpeg(64 * 1024);
    u32 length = (u32)jpeg.size();
    ASSERT_TRUE(ImageUtils::CompressJPG(40, 24, 3, picture.data(), jpeg.data(), length, 90, false));
    jpeg.resize(length);
    WriteHomeFile("Resources/Textures/photo.jpg", jpeg);
    GFXTexture* t = New();
    t->SetName("photo");
    ASSERT_TRUE(t->Load());
    EXPECT_TRUE(t->IsLoadPending());
    EXPECT_EQ(t->GetDeviceHandle(), 0u);
    while (!t->FinishLoading())
        usleep(1000);
    EXPECT_FALSE(t->IsLoadPending());
    EXPECT_EQ(t->GetWidth(), 32);
    EXPECT_EQ(t->GetHeight(), 16);
    EXPECT_EQ(t->GetFormat(), GFXTexture::kFormatR8G8B8);
    EXPECT_EQ(t->GetMipLevelCount(), 6);
    Bytes expected(32 * 16 * 3);
    ASSERT_TRUE(ImageUtils::DecompressJPG(jpeg.data(), (u32)jpeg.size(), 32, 16, expected.data()));
    EXPECT_EQ(DrawTexture(t->GetDeviceHandle()), Stretched(AsRGB(expected, 3), 32, 16));
    // Destroyed while its worker may still run: the job is reclaimed later.
    GFXTexture* abandoned = New();
    abandoned->SetName("photo");
    ASSERT_TRUE(abandoned->Load());
    abandoned->Destroy();
    EXPECT_FALSE(abandoned->IsLoadPending());
}

// The JPEG without its quantisation tables (every DQT segment cut out): the
// header still reads, the decoder stops when it starts.
Bytes WithoutQuantTables(const Bytes& jpeg)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
    {
        const size_t length = 2 + ((size_t)jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xDB)
            out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
        at += length;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// A refused file logs nothing of its own beyond a file holding less data
// than its header describes: the search's "Could not load texture" is the
// one line, and a JPEG whose decoding fails leaves the texture empty
// without a line.
TEST_F(GFXTextureTest, RefusedFilesLogOnlyTheSearchLine)
{
    // DXT5 of 65535 x 65535 with its whole chain of 16 levels: more than
    // 2 GiB of blocks. A 32-bit TGA header of 65535 x 65535.
    WriteHomeFile("Resources/Textures/huge.dds", DDSFile(65535, 65535, "DXT5", 16, Bytes(64, 0)));
    Bytes tga(18 + 64, 0);
    tga[2] = 2;
    ByteOrder::WriteLE16(&tga[12], 65535);
    ByteOrder::WriteLE16(&tga[14], 65535);
    tga[16] = 32;
    WriteHomeFile("Resources/Textures/wide.tga", tga);
    // DDZ bodies for an 8 x 8 DXT1 image of 32 bytes: not zlib at all, a
    // stream of 16 bytes, and one of 64.
    WriteHomeFile("Resources/Textures/junk.ddz", DDSFile(8, 8, "DXT1", 1, Bytes(40, 0x5A), "DDZ "));
    WriteHomeFile("Resources/Textures/short.ddz", DDSFile(8, 8, "DXT1", 1, Zipped(Bytes(16, 1)), "DDZ "));
    WriteHomeFile("Resources/Textures/long.ddz", DDSFile(8, 8, "DXT1", 1, Zipped(Bytes(64, 1)), "DDZ "));
    // A DDS whose header-size word is not 124, one with half of its 32
    // bytes of DXT1 data, and one of 124 bytes, too short for its header.
    Bytes sized = DDSFile(8, 8, "DXT1", 1, Bytes(32, 1));
    ByteOrder::WriteLE32(&sized[4], 0);
    WriteHomeFile("Resources/Textures/sized.dds", sized);
    WriteHomeFile("Resources/Textures/half.dds", DDSFile(8, 8, "DXT1", 1, Bytes(16, 1)));
    Bytes tiny = DDSFile(8, 8, "DXT1", 1, Bytes());
    tiny.resize(124);
    WriteHomeFile("Resources/Textures/tiny.dds", tiny);
    WriteHomeFile("Resources/Textures/text.jpg", Bytes({0xFF, 'n', 'o', 't'}));
    // An ETC container of 52 bytes: a header and no data.
    Bytes stub = PVRFile(8, 8, 0x36, 0, Bytes());
    WriteHomeFile("Resources/Textures/stub.etc", stub);
    // TGA run-length data cut in half.
    Bytes broken = TGAFile(32, 32, 3, Picture(32, 32, 3));
    broken.resize(broken.size() / 2);
    WriteHomeFile("Resources/Textures/bad\xFF.tga", broken);
    // The magic and the length are all a DDS header is checked by.
    warnings.clear();
    GFXTexture* sizedTexture = New();
    sizedTexture->SetName("sized");
    EXPECT_TRUE(sizedTexture->Load());
    EXPECT_EQ(sizedTexture->GetWidth(), 8u);
    EXPECT_NE(sizedTexture->GetDeviceHandle(), 0u);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // Data (or an inflated stream) without a whole first level, or TGA data
    // shorter than its header's texels, makes no texture: the refusal names
    // the file.
    for (const char* name : {"half.dds", "short.ddz", "wide.tga"})
    {
        SCOPED_TRACE(name);
        warnings.clear();
        GFXTexture* t = New();
        const std::string file(name);
        t->SetName(file.substr(0, file.find('.')).c_str());
        EXPECT_FALSE(t->Load());
        EXPECT_EQ(t->GetDeviceHandle(), 0u);
        EXPECT_EQ(warnings, std::vector<std::string>({"The file \"" + TexturePath(name) +
                                                          "\" holds less data than its header describes",
                                                      "Could not load texture '" + file.substr(0, file.find('.')) +
                                                          "'"}));
    }
    const struct
    {
        const char* name;
        const char* shown;
    } refused[] = {{"tiny", "tiny"}, {"junk", "junk"},   {"long", "long"},      {"text", "text"},
                   {"huge", "huge"}, {"stub", "stub"},   {"bad\xFF", "bad\\xFF"}};
    for (const auto& row : refused)
    {
        SCOPED_TRACE(row.shown);
        warnings.clear();
        GFXTexture* t = New();
        t->SetName(row.name);
        EXPECT_FALSE(t->Load());
        EXPECT_EQ(t->GetDeviceHandle(), 0u);
        EXPECT_EQ(warnings, std::vector<std::string>({std::string("Could not load texture '") + row.shown + "'"}));
    }

    // A JPEG whose header reads but whose decoding fails.
    const Bytes picture = Picture(16, 16, 3);
    Bytes jpeg(64 * 1024);
    u32 length = (u32)jpeg.size();
    ASSERT_TRUE(ImageUtils::CompressJPG(16, 16, 3, picture.data(), jpeg.data(), length, 90, false));
    jpeg.resize(length);
    WriteHomeFile("Resources/Textures/noquant.jpg", WithoutQuantTables(jpeg));
    warnings.clear();
    GFXTexture* noquant = New();
    noquant->SetName("noquant");
    ASSERT_TRUE(noquant->Load());
    while (!noquant->FinishLoading())
        usleep(1000);
    EXPECT_EQ(noquant->GetDeviceHandle(), 0u);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// A DDZ stream inflates into the stored size of its levels (the linear size
// of level 0, doubled for a chain), not into the chain the image needs.
TEST_F(GFXTextureTest, DDZStreamsInflateIntoTheStoredSize)
{
    // 8 x 8 DXT1 with two levels needs 32 + 8 bytes; stored: 2 x 32.
    WriteHomeFile("Resources/Textures/room.ddz", DDSFile(8, 8, "DXT1", 2, Zipped(Bytes(64, 1)), "DDZ "));
    // One level whose stored size says 16 bytes, with a stream of 32.
    Bytes tight = DDSFile(8, 8, "DXT1", 1, Zipped(Bytes(32, 1)), "DDZ ");
    ByteOrder::WriteLE32(&tight[4 + 16], 16);
    WriteHomeFile("Resources/Textures/tight.ddz", tight);
    GFXTexture* room = New();
    room->SetName("room");
    ASSERT_TRUE(room->Load());
    EXPECT_EQ(room->GetMipLevelCount(), 2);
    GFXTexture* t = New();
    t->SetName("tight");
    EXPECT_FALSE(t->Load());
}

long PeakResidentKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Headers claiming sides the device refuses (it takes 16,384 at most here),
// or a DDZ stored size no small stream can fill, cost no memory for pixels
// the file does not hold: nothing is allocated and zero-filled before the
// refusal. The peak resident size shows it; every claim is at least 256 MiB.
TEST_F(GFXTextureTest, HugeClaimsInSmallFilesAllocateNothing)
{
    ASSERT_LT(device->oCaps.iMaxTextureSize, 32768u);
    ASSERT_TRUE(device->oCaps.bETC1);
    WriteHomeFile("Resources/Textures/etc.etc", PVRFile(32768, 32768, 0x36, 0, Bytes(16, 0)));
    WriteHomeFile("Resources/Textures/dxt.dds", DDSFile(40000, 40000, "DXT5", 1, Bytes(64, 0)));
    Bytes argb = DDSFile(23000, 23000, "DXT1", 1, Bytes(64, 0));
    ByteOrder::WriteLE32(&argb[4 + 76], 0x41);
    ByteOrder::WriteLE32(&argb[4 + 84], 32);
    WriteHomeFile("Resources/Textures/argb.dds", argb);
    Bytes tga(18 + 64, 0);
    tga[2] = 10;
    ByteOrder::WriteLE16(&tga[12], 16384);
    ByteOrder::WriteLE16(&tga[14], 16384);
    tga[16] = 32;
    WriteHomeFile("Resources/Textures/rle.tga", tga);
    // An 8 x 8 DXT1 image of 32 bytes whose header stores 256 MiB.
    Bytes ddz = DDSFile(8, 8, "DXT1", 1, Zipped(Bytes(32, 1)), "DDZ ");
    ByteOrder::WriteLE32(&ddz[4 + 16], 0x10000000);
    WriteHomeFile("Resources/Textures/claim.ddz", ddz);

    const long before = PeakResidentKiB();
    for (const char* name : {"etc", "dxt", "argb", "rle"})
    {
        GFXTexture* t = New();
        t->SetName(name);
        EXPECT_FALSE(t->Load()) << name;
    }
    GFXTexture* claim = New();
    claim->SetName("claim");
    ASSERT_TRUE(claim->Load());
    EXPECT_EQ(claim->GetWidth(), 8u);
    EXPECT_LT(PeakResidentKiB() - before, 128L * 1024);
}

// Headers of 128-byte files claiming sides the device takes (ARGB 8192 x
// 8192, DXT5 16384 x 16384 with its chain, ARGB 16384 x 16384 with one and
// with 15 levels) are measured against the bytes the file holds before
// anything is allocated: each is refused with a line, and nothing near the
// 256 MiB to 5 GiB they claim is allocated or zero-filled. A file holding
// part of its data takes the levels it holds whole.
TEST_F(GFXTextureTest, TexturesCostWhatTheirFilesHold)
{
    ASSERT_GE(device->oCaps.iMaxTextureSize, 16384u);
    auto argbFile = [](u32 side, u32 mips, const Bytes& data) {
        Bytes f = DDSFile(side, side, "DXT1", mips, data);
        ByteOrder::WriteLE32(&f[4 + 76], 0x41);
        ByteOrder::WriteLE32(&f[4 + 84], 32);
        return f;
    };
    WriteHomeFile("Resources/Textures/argb8k.dds", argbFile(8192, 1, Bytes()));
    WriteHomeFile("Resources/Textures/dxt16k.dds", DDSFile(16384, 16384, "DXT5", 15, Bytes()));
    WriteHomeFile("Resources/Textures/argb16k.dds", argbFile(16384, 1, Bytes()));
    WriteHomeFile("Resources/Textures/chain16k.dds", argbFile(16384, 15, Bytes()));
    const long before = PeakResidentKiB();
    for (const char* name : {"argb8k", "dxt16k", "argb16k", "chain16k"})
    {
        SCOPED_TRACE(name);
        warnings.clear();
        GFXTexture* t = New();
        t->SetName(name);
        EXPECT_FALSE(t->Load());
        EXPECT_EQ(t->GetDeviceHandle(), 0u);
        EXPECT_EQ(warnings, std::vector<std::string>(
                                {"The file \"" + TexturePath(std::string(name) + ".dds") +
                                     "\" holds less data than its header describes",
                                 "Could not load texture '" + std::string(name) + "'"}));
    }
    EXPECT_LT(PeakResidentKiB() - before, 64L * 1024);

    // 64 x 64 blocks of opaque green with 7 levels: all of them, three of
    // them (level 0 alone is taken: an incomplete chain draws black), and
    // the first level short by one block.
    const Bytes blocks = SolidDXT5(64, 7, 0x07E0);
    WriteHomeFile("Resources/Textures/whole.dds", DDSFile(64, 64, "DXT5", 7, blocks));
    WriteHomeFile("Resources/Textures/three.dds",
                  DDSFile(64, 64, "DXT5", 7, Bytes(blocks.begin(), blocks.begin() + ImageUtils::GetBlockChainSize(13, 64, 64, 3))));
    WriteHomeFile("Resources/Textures/cut.dds",
                  DDSFile(64, 64, "DXT5", 7, Bytes(blocks.begin(), blocks.begin() + 64 * 64 - 16)));
    // ARGB with a chain of 7: only level 0 is read (the chain is rebuilt
    // from it), so level 0 alone makes the whole chain.
    Bytes texels(64 * 64 * 4);
    for (size_t i = 0; i < texels.size(); i += 4)
        texels[i] = 0, texels[i + 1] = 255, texels[i + 2] = 0, texels[i + 3] = 255; // B, G, R, A
    WriteHomeFile("Resources/Textures/plain.dds", argbFile(64, 7, texels));
    // ETC1 of 64 x 64 with 7 levels holding level 0 only.
    WriteHomeFile("Resources/Textures/first.etc", PVRFile(64, 64, 0x36, 6, Bytes(64 * 64 / 2, 0)));
    const struct
    {
        const char* name;
        bool loads;
        u32 levels;
    } rows[] = {{"whole", true, 7}, {"three", true, 1}, {"cut", false, 0}, {"plain", true, 7}, {"first", true, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        GFXTexture* t = New();
        t->SetName(row.name);
        ASSERT_EQ(t->Load(), row.loads);
        EXPECT_EQ(t->GetMipLevelCount(), row.levels);
        if (row.loads && std::string(row.name) != "first")
        {
            for (const RGB& c : DrawTexture(t->GetDeviceHandle()))
                ASSERT_TRUE(c.r == 0 && c.g >= 252 && c.b == 0);
        }
    }
}

// A JPEG of a few hundred bytes whose frame header claims sides the device
// takes: the decoder would fill whatever the cut stream lacks, so the whole
// claimed picture would be allocated and decoded. Sides needing more bytes
// than the file holds (a bit for each 8 x 8 block: 4096 x 4096 needs 32 KiB)
// are refused with a line before anything is allocated; a claim the file
// can hold still loads. 1024 x 1024 is 16384 blocks, 2048 bytes: the file
// padded after its end to 2048 bytes loads, to 2047 it is refused.
TEST_F(GFXTextureTest, JPEGSidesCostWhatTheirFilesHold)
{
    ASSERT_GE(device->oCaps.iMaxTextureSize, 16384u);
    const struct
    {
        u32 side;
        size_t padded; // the file's size after padding; 0: as written
        bool loads;
    } rows[] = {{16, 0, true},       {64, 0, true},     {4096, 0, false}, {8192, 0, false},
                {16384, 0, false}, {1024, 2048, true}, {1024, 2047, false}};
    const long before = PeakResidentKiB();
    for (const auto& row : rows)
    {
        const std::string name = "claim" + std::to_string(row.side) + "_" + std::to_string(row.padded);
        SCOPED_TRACE(name);
        Bytes jpeg = QovTest::JPEGClaimingSides(row.side, row.side);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_LT(jpeg.size(), 2047u);
        if (row.padded)
            jpeg.resize(row.padded, 0);
        u32 width = 0, height = 0;
        ASSERT_TRUE(ImageUtils::ReadHeaderInfosJPG(jpeg.data(), (u32)jpeg.size(), width, height));
        ASSERT_EQ(width, row.side);
        WriteHomeFile("Resources/Textures/" + name + ".jpg", jpeg);
        warnings.clear();
        GFXTexture* t = New();
        t->SetName(name.c_str());
        ASSERT_EQ(t->Load(), row.loads);
        if (!row.loads)
        {
            EXPECT_EQ(warnings, std::vector<std::string>({"The file \"" + TexturePath(name + ".jpg") +
                                                              "\" holds less data than its header describes",
                                                          "Could not load texture '" + name + "'"}));
            continue;
        }
        while (!t->FinishLoading())
            usleep(1000);
        EXPECT_EQ(t->GetWidth(), row.side);
        EXPECT_NE(t->GetDeviceHandle(), 0u);
    }
    EXPECT_LT(PeakResidentKiB() - before, 32L * 1024);
}

// An arithmetic-coded frame spends well under a bit on a predictable block:
// a uniform 2048 x 2048 picture in a few hundred bytes is whole, and loads.
TEST_F(GFXTextureTest, ArithmeticCodedJPEGLoads)
{
    const Bytes jpeg = QovTest::ArithmeticGreyJPEG(2048, 2048);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_LT(jpeg.size(), 1024u); // well below the 8 KiB of a bit a block
    WriteHomeFile("Resources/Textures/arith.jpg", jpeg);
    GFXTexture* t = New();
    t->SetName("arith");
    ASSERT_TRUE(t->Load());
    while (!t->FinishLoading())
        usleep(1000);
    EXPECT_EQ(t->GetWidth(), 2048u);
    EXPECT_EQ(t->GetHeight(), 2048u);
    EXPECT_NE(t->GetDeviceHandle(), 0u);
}

// --- The device's own decoders against ours ----------------------------------

std::string FindTool(const char* name)
{
    for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
        if (access((std::string(folder) + name).c_str(), X_OK) == 0)
            return std::string(folder) + name;
    return "";
}

bool RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes ReadAll(const std::string& path)
{
    std::string s;
    QovTest::ReadFile(path, s);
    return Bytes(s.begin(), s.end());
}

TEST_F(GFXTextureTest, ETC1DecodedByMesaEqualsOurs)
{
    const std::string etc1tool = FindTool("etc1tool"), convert = FindTool("convert");
    if (etc1tool.empty() || convert.empty())
        GTEST_SKIP() << "etc1tool or ImageMagick is not installed (scripts/setup installs them)";
    ASSERT_TRUE(device->oCaps.bETC1);
    const Bytes picture = Picture(32, 32, 3);
    ASSERT_TRUE(ImageUtils::WritePPM(String(dir.File("e.ppm").c_str()), 32, 32, 3, picture.data()));
    ASSERT_TRUE(RunTool(convert + " '" + dir.File("e.ppm") + "' '" + dir.File("e.png") + "'"));
    ASSERT_TRUE(RunTool(etc1tool + " '" + dir.File("e.png") + "' --encodeNoHeader -o '" + dir.File("e.raw") + "'"));
    const Bytes blocks = ReadAll(dir.File("e.raw"));
    ASSERT_EQ(blocks.size(), 8u * 8 * 8);
    // Through the .etc loader: ETC1 in a PVR container (pixel type 0x36).
    WriteHomeFile("Resources/Textures/e.etc", PVRFile(32, 32, 0x36, 0, blocks));
    GFXTexture* t = New();
    t->SetName("e");
    ASSERT_TRUE(t->Load());
    EXPECT_EQ(t->GetFormat(), GFXTexture::kFormatETC1);
    Bytes ours(32 * 32 * 3);
    ASSERT_TRUE(ImageUtils::DecompressETC1(32, 32, blocks.data(), (u32)blocks.size(), ours.data()));
    const std::vector<RGB> drawn = DrawTexture(t->GetDeviceHandle());
    if (drawn != AsRGB(ours, 3))
        SavePicture("etc1-mesa");
    EXPECT_EQ(drawn, AsRGB(ours, 3));
}

// An ETC file takes the bytes its data-size field gives, as far as the file
// holds them; the rest of the level reads as zero blocks.
TEST_F(GFXTextureTest, ETCDataTakenByItsSizeField)
{
    ASSERT_TRUE(device->oCaps.bETC1);
    Bytes blocks(8 * 8 * 8);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = (u8)(i * 37 + 11);
    // Blocks in individual mode (the differential bit clear), so that no
    // sum of base and difference leaves the 5-bit range.
    for (size_t i = 3; i < blocks.size(); i += 8)
        blocks[i] &= (u8)~2u;
    Bytes expected(32 * 32 * 3);
    ASSERT_TRUE(ImageUtils::DecompressETC1(32, 32, blocks.data(), (u32)blocks.size(), expected.data()));
    // The field says 512 of the 512 bytes present, 256 of the 512 present,
    // and 512 of the 256 present: the bytes taken are as many as the field
    // gives (or the file holds), and fewer than the level's 512 make no
    // texture (nothing is filled in for bytes the file does not hold).
    Bytes fieldShort = PVRFile(32, 32, 0x36, 0, blocks);
    ByteOrder::WriteLE32(&fieldShort[20], 256);
    Bytes fileShort = PVRFile(32, 32, 0x36, 0, Bytes(blocks.begin(), blocks.begin() + 256));
    ByteOrder::WriteLE32(&fileShort[20], 512);
    WriteHomeFile("Resources/Textures/whole.etc", PVRFile(32, 32, 0x36, 0, blocks));
    WriteHomeFile("Resources/Textures/field.etc", fieldShort);
    WriteHomeFile("Resources/Textures/file.etc", fileShort);
    warnings.clear();
    GFXTexture* whole = New();
    whole->SetName("whole");
    ASSERT_TRUE(whole->Load());
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(DrawTexture(whole->GetDeviceHandle()), AsRGB(expected, 3));
    for (const char* name : {"field", "file"})
    {
        SCOPED_TRACE(name);
        warnings.clear();
        GFXTexture* t = New();
        t->SetName(name);
        EXPECT_FALSE(t->Load());
        EXPECT_EQ(warnings, std::vector<std::string>({"The file \"" + TexturePath(std::string(name) + ".etc") +
                                                          "\" holds less data than its header describes",
                                                      "Could not load texture '" + std::string(name) + "'"}));
    }
}

TEST_F(GFXTextureTest, DXTDecodedByMesaWithinShiftOnlyRounding)
{
    const std::string convert = FindTool("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick is not installed (scripts/setup installs it)";
    ASSERT_TRUE(device->oCaps.bS3TC);
    // ImageMagick writes DXT5 only for a picture with alpha.
    const Bytes picture = Picture(32, 32, 4);
    ASSERT_TRUE(ImageUtils::WriteTGA(String(dir.File("d.tga").c_str()), 32, 32, 4, picture.data(), false, false));
    for (const char* kind : {"dxt1", "dxt5"})
    {
        const std::string dds = TexturePath(std::string("d") + kind + ".dds");
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Textures'").c_str()), 0);
        ASSERT_TRUE(RunTool(convert + " '" + dir.File("d.tga") + "' -define dds:compression=" + kind +
                            " -define dds:mipmaps=0 '" + dds + "'"));
        GFXTexture* t = New();
        ASSERT_TRUE(t->CreateFromFile(String(dds.c_str())));
        EXPECT_EQ(t->GetFormat(), std::string(kind) == "dxt1" ? GFXTexture::kFormatDXT1 : GFXTexture::kFormatDXT5);
        const Bytes file = ReadAll(dds);
        const u32 n = std::string(kind) == "dxt1" ? 3 : 4;
        Bytes ours(32 * 32 * n);
        ASSERT_TRUE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), 32, 32, ours.data()));
        const std::vector<RGB> drawn = DrawTexture(t->GetDeviceHandle());
        const std::vector<RGB> mine = AsRGB(ours, n);
        ASSERT_EQ(drawn.size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i)
        {
            const int d[3] = {drawn[i].r - mine[i].r, drawn[i].g - mine[i].g, drawn[i].b - mine[i].b};
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(d[k] >= 0 && d[k] <= 8) << kind << " pixel " << i << ": " << drawn[i] << " vs " << mine[i];
        }
    }
}

} // namespace
