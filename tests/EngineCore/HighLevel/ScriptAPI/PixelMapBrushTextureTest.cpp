// pixelmap.createBrushFromTexture reads a texture file of the game (here a
// 2 x 3 TGA written byte by byte, rows from the top) into a brush of its
// size, and a brush pen stamps those pixels with the brush's origin at the
// point drawn. Like a texture's, the rows of a map and of a brush run
// upward: brush row 0 is the picture's bottom row, stamped at the point's
// row, and the rows above it go to the map rows above.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "Support/GLDeviceFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Halvane::EngineCore;

namespace {

class PixelMapBrushTextureTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
};

// Column c, row r (from the top) of the stamp: red 10 + 30 c + 60 r, green
// and blue 10 and 20 above it, alpha 255 but for the last pixel's 99.
const unsigned char kStamp[3][2][4] = {{{10, 20, 30, 255}, {40, 50, 60, 255}},
                                       {{70, 80, 90, 255}, {100, 110, 120, 255}},
                                       {{130, 140, 150, 255}, {160, 170, 180, 99}}};

TEST_F(PixelMapBrushTextureTest, ATextureBrushStampsItsPixelsFromTheOrigin)
{
    Author({{"Stamper", "\tlocal m = pixelmap.getResourceHandle ( \"Sheet\" )\n"
                        "\tpixelmap.lock ( m )\n"
                        "\tpixelmap.setBlendMode ( m, pixelmap.kBlendModeReplace )\n"
                        "\tB ( \"made\", \"pixelmap\", \"createBrushFromTexture\", m, \"Stamp\", \"Stamp\" )\n"
                        "\tB ( \"missing\", \"pixelmap\", \"createBrushFromTexture\", m, \"Gone\", \"Nowhere\" )\n"
                        "\tB ( \"sub\", \"pixelmap\", \"createBrushFromTexture\", m, \"Sub\", \"Sub\\\\Stamp\" )\n"
                        "\tB ( \"out\", \"pixelmap\", \"createBrushFromTexture\", m, \"Out\", \"Sub/../../Stamp\" )\n"
                        "\tB ( \"no.texture\", \"pixelmap\", \"createBrushFromTexture\", m, \"Gone\", \"\" )\n"
                        "\tB ( \"unnamed\", \"pixelmap\", \"createBrushFromTexture\", m, \"\", \"Stamp\" )\n"
                        "\tB ( \"unnamed.width\", \"pixelmap\", \"getBrushWidth\", m, \"\" )\n"
                        "\tB ( \"width\", \"pixelmap\", \"getBrushWidth\", m, \"Stamp\" )\n"
                        "\tB ( \"height\", \"pixelmap\", \"getBrushHeight\", m, \"Stamp\" )\n"
                        "\tpixelmap.setPenMode ( m, pixelmap.kPenModeBrush )\n"
                        "\tpixelmap.setPenBrush ( m, \"Stamp\" )\n"
                        "\tpixelmap.drawPoint ( m, 5, 2 )\n"
                        "\tfor y = 1, 5 do for x = 4, 7 do\n"
                        "\t\tT ( \"p\" .. x .. \",\" .. y, pixelmap.getPixel ( m, x, y ) )\n"
                        "\tend end\n"
                        "\tpixelmap.unlock ( m )\n"}});
    // A 32-bit TGA whose rows run from the top (descriptor 0x28), also in
    // the folder "Sub".
    ASSERT_EQ(std::system(("mkdir -p '" + home() + "Resources/Textures' '" + home() + "Sub/Resources/Textures'").c_str()),
              0);
    for (const char* file : {"Resources/Textures/Stamp.tga", "Sub/Resources/Textures/Stamp.tga"})
    {
        std::ofstream tga(home() + file, std::ios::binary);
        const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 32, 0x28};
        tga.write((const char*)header, sizeof(header));
        for (const auto& row : kStamp)
            for (const auto& p : row)
            {
                const unsigned char bgra[4] = {p[2], p[1], p[0], p[3]};
                tga.write((const char*)bgra, 4);
            }
    }
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
    GFXPixelMap* sheet = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Sheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->Resize(8, 6));
    ASSERT_NE(Add(Object::kTypeShape, "Stamper"), nullptr);
    Frame();

    EXPECT_EQ(Both("made"), "true");
    EXPECT_EQ(Both("missing"), "false");
    // A backslash separates folders; a name climbing out is refused.
    EXPECT_EQ(Both("sub"), "true");
    EXPECT_EQ(Both("out"), "false");
    EXPECT_EQ(Both("no.texture"), "false");
    // The empty name holds a brush like any other name.
    EXPECT_EQ(Both("unnamed"), "true");
    EXPECT_EQ(Both("unnamed.width"), "2");
    EXPECT_EQ(Both("width"), "2");
    EXPECT_EQ(Both("height"), "3");
    // The stamp covers columns 5 and 6, rows 2 to 4; the rest stays clear.
    for (int y = 1; y <= 5; ++y)
        for (int x = 4; x <= 7; ++x)
        {
            std::string expected = "0 0 0 0";
            if (x >= 5 && x <= 6 && y >= 2 && y <= 4)
            {
                const unsigned char* p = kStamp[2 - (y - 2)][x - 5];
                expected = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
                           std::to_string(p[3]);
            }
            EXPECT_EQ(Seen("p" + std::to_string(x) + "," + std::to_string(y)), expected) << x << "," << y;
        }
}

} // namespace
