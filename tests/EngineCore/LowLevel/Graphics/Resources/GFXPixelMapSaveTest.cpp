// Pixel map files saved: a new map writes the kernel's header ("NcX" as a
// length-prefixed string, version 1), then its stored word, width and height,
// little-endian, and nothing of its pixels; the file loads back into a map of
// that size whose texture matches it.
#include "TextureFixture.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Halvane::EngineCore;

namespace {

class GFXPixelMapSaveTest : public QovTest::TextureFixture
{
protected:
    std::vector<unsigned char> ReadHomeFile(const std::string& relative)
    {
        std::ifstream in(home + relative, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(GFXPixelMapSaveTest, SavedFileHoldsHeaderWordAndSizeAndLoadsBack)
{
    WriteHomeFile("Resources/PixelMaps/.keep", {});
    GFXPixelMap* map = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(map));
    map->SetName(String("Sketch"));
    ASSERT_TRUE(map->Resize(7, 300));
    map->SetStoredWord(0x0A0B0C0Du);
    ASSERT_TRUE(map->Save());
    EXPECT_FALSE(map->HasBeenModified());
    map->Release();

    // Tag record: u32 length 3 then "NcX"; version byte 1; the word 0x0A0B0C0D
    // low byte first; width 7 and height 300 (0x012C) as u16.
    const std::vector<unsigned char> expected = {3,    0,    0,    0, 'N', 'c', 'X', 1,   0x0D,
                                                 0x0C, 0x0B, 0x0A, 7, 0,   0x2C, 0x01};
    EXPECT_EQ(ReadHomeFile("Resources/PixelMaps/Sketch.pmp"), expected);

    GFXPixelMap* back = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(back));
    back->SetName(String("Sketch"));
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetStoredWord(), 0x0A0B0C0Du);
    EXPECT_EQ(back->GetWidth(), 7u);
    EXPECT_EQ(back->GetHeight(), 300u);
    EXPECT_TRUE(back->Lock());
    back->Unlock();
    back->Release();
}

} // namespace
