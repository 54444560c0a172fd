// Pixel map files: one written here byte by byte (the resource header, then
// the stored word, the width and the height, little-endian) loads as a map
// of that size whose texture matches it.
#include "TextureFixture.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>


using namespace Halvane::EngineCore;

namespace {

class GFXPixelMapFileTest : public QovTest::TextureFixture
{
protected:
    GFXPixelMap* Map(const char* name)
    {
        return static_cast<GFXPixelMap*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypePixelMap, String(name)));
    }
};

const std::vector<unsigned char> kHeader = {3, 0, 0, 0, 'N', 'c', 'P', 1};

TEST_F(GFXPixelMapFileTest, AFileMadeByHandLoadsItsSizeAndWord)
{
    std::vector<unsigned char> bytes = kHeader;
    for (unsigned char b : {0xD4, 0xC3, 0xB2, 0xA1, 5, 0, 3, 0})
        bytes.push_back(b);
    WriteHomeFile("Resources/PixelMaps/Board.pmp", bytes);
    GFXPixelMap* map = Map("Board");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 5u);
    EXPECT_EQ(map->GetHeight(), 3u);
    EXPECT_EQ(map->GetStoredWord(), 0xA1B2C3D4u);
    // The texture was made to the stored size: the map locks.
    EXPECT_TRUE(map->Lock());
    map->Unlock();
    map->Release();
}

// A file that ends before its word and sizes is refused with a line naming
// it, before the factory's own; no map of a size read past the end is made.
TEST_F(GFXPixelMapFileTest, AFileEndingBeforeItsSizesIsRefusedWithALine)
{
    const struct
    {
        const char* name;
        size_t extra;
    } rows[] = {{"Bare", 0}, {"Cut", 7}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> bytes = kHeader;
        bytes.resize(bytes.size() + r.extra, 9);
        const std::string file = std::string("Resources/PixelMaps/") + r.name + ".pmp";
        WriteHomeFile(file, bytes);
        warnings.clear();
        GFXPixelMap* map = Map(r.name);
        if (map)
        {
            EXPECT_EQ(map->GetWidth(), 0u);
            map->Release();
        }
        EXPECT_EQ(warnings,
                  std::vector<std::string>({"The file \"" + home + file + "\" holds less data than its header describes",
                                            std::string("Cannot load Resource '") + r.name + "'"}));
    }
}

} // namespace
