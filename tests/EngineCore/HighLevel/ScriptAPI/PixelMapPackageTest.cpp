// The pixelmap package driven by AI model scripts in both forms on a loaded
// map: found by plain name, locked, pixels set and read with their channel
// and coordinate rules, drawing modes, brushes and their origins.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "Support/GLDeviceFixture.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

// Pixel maps upload to a texture, so the kernel's device runs headless.
class PixelMapPackageTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    void OpenDevice()
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
    }
    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
};

TEST_F(PixelMapPackageTest, ScriptsLockDrawAndReadAMap)
{
    Author({{"Artist",
             "\tlocal m = pixelmap.getResourceHandle ( \"Canvas\" )\n"
             "\tT ( \"missing\", pixelmap.getResourceHandle ( \"Easel\" ) )\n"
             "\tB ( \"size\", \"pixelmap\", \"getWidth\", m )\n"
             "\tpixelmap.setPixel ( m, 0, 0, 255, 0, 0, 255 )\n"
             "\tB ( \"unlocked\", \"pixelmap\", \"getPixel\", m, 0, 0 )\n"
             "\tB ( \"lock\", \"pixelmap\", \"lock\", m )\n"
             "\tpixelmap.setPixel ( m, 0, 0, 255, 0, 0, 255 )\n"
             "\tB ( \"red\", \"pixelmap\", \"getPixel\", m, 0, 0 )\n"
             "\tnative.call ( \"pixelmap\", \"setPixel\", m, 18, 1, 256, -1, 255.9, 300 )\n"
             "\tB ( \"channels\", \"pixelmap\", \"getPixel\", m, 7, 1 )\n"
             // A point replaces the pixel, alpha included; a one-pixel line
             // blends by alpha and keeps the old alpha.
             "\tpixelmap.setPenColor ( m, 0, 0, 255, 128 )\n"
             "\tpixelmap.drawPoint ( m, 0, 0 )\n"
             "\tB ( \"point\", \"pixelmap\", \"getPixel\", m, 0, 0 )\n"
             "\tpixelmap.setPixel ( m, 1, 0, 255, 0, 0, 255 )\n"
             "\tpixelmap.drawLine ( m, 1, 0, 1, 0 )\n"
             "\tB ( \"line\", \"pixelmap\", \"getPixel\", m, 1, 0 )\n"
             // Corners in any order cover the same square.
             "\tpixelmap.setPenMode ( m, pixelmap.kPenModeNone )\n"
             "\tpixelmap.setFillMode ( m, pixelmap.kFillModeSolid )\n"
             "\tpixelmap.setBlendMode ( m, pixelmap.kBlendModeReplace )\n"
             "\tpixelmap.setFillColor ( m, 0, 255, 0, 255 )\n"
             "\tpixelmap.drawRectangle ( m, 5, 3, 4, 2 )\n"
             "\tB ( \"fill.in\", \"pixelmap\", \"getPixel\", m, 4, 3 )\n"
             "\tB ( \"fill.out\", \"pixelmap\", \"getPixel\", m, 6, 3 )\n"
             "\tB ( \"brush\", \"pixelmap\", \"createBrushFromRectangle\", m, \"Dot\", 0, 0, 0, 0 )\n"
             "\tB ( \"brush.empty\", \"pixelmap\", \"createBrushFromRectangle\", m, \"\", 0, 0, 1, 1 )\n"
             "\tpixelmap.setBrushOrigin ( m, \"Dot\", 7, 7 )\n"
             "\tB ( \"origin\", \"pixelmap\", \"getBrushOrigin\", m, \"Dot\" )\n"
             "\tB ( \"brush.size\", \"pixelmap\", \"getBrushWidth\", m, \"Dot\" )\n"
             "\tB ( \"brush.none\", \"pixelmap\", \"getBrushWidth\", m, \"Blot\" )\n"
             "\tB ( \"brushes\", \"pixelmap\", \"getBrushCount\", m )\n"
             "\tpixelmap.destroyBrush ( m, \"Dot\" )\n"
             "\tB ( \"brushes.after\", \"pixelmap\", \"getBrushCount\", m )\n"
             "\tB ( \"save.png\", \"pixelmap\", \"saveToTexture\", m, \"Shot.png\" )\n"
             // An empty name is a TGA named ".tga", which the cache refuses;
             // encoding it ended the lock all the same.
             "\tB ( \"save.empty\", \"pixelmap\", \"saveToTexture\", m, \"\" )\n"
             "\tpixelmap.setPixel ( m, 3, 3, 1, 2, 3, 4 )\n"
             "\tT ( \"after.save\", pixelmap.getPixel ( m, 3, 3 ) )\n"
             "\tB ( \"object\", \"pixelmap\", \"getWidth\", this.getObject ( ) )\n"
             "\tpixelmap.unlock ( m )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    OpenDevice();
    ASSERT_FALSE(HasFatalFailure());
    GFXPixelMap* canvas = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Canvas");
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->Resize(8, 4));
    ASSERT_NE(Add(Object::kTypeShape, "Artist"), nullptr);
    Frame();

    EXPECT_EQ(Seen("missing"), "nil");
    EXPECT_EQ(Both("size"), "8");
    EXPECT_EQ(Both("unlocked"), "0 0 0 0");
    EXPECT_EQ(Both("lock"), "true");
    EXPECT_EQ(Both("red"), "255 0 0 255");
    EXPECT_EQ(Both("channels"), "0 0 255 44");
    EXPECT_EQ(Both("point"), "0 0 255 128");
    EXPECT_EQ(Both("line"), "127 0 128 255");
    EXPECT_EQ(Both("fill.in"), "0 255 0 255");
    EXPECT_EQ(Both("fill.out"), "0 0 0 0");
    EXPECT_EQ(Both("brush"), "true");
    EXPECT_EQ(Both("brush.empty"), "false");
    EXPECT_EQ(Both("origin"), "0 0");
    EXPECT_EQ(Both("brush.size"), "1");
    EXPECT_EQ(Both("brush.none"), "nil");
    EXPECT_EQ(Both("brushes"), "1");
    EXPECT_EQ(Both("brushes.after"), "0");
    EXPECT_EQ(Both("save.png"), "false");
    EXPECT_EQ(Both("save.empty"), "false");
    EXPECT_EQ(Seen("after.save"), "0 0 0 0");
    EXPECT_EQ(Both("object"), "nil");
    EXPECT_FALSE(canvas->IsLocked());
}

// Plug-ins exchange whole arrays by address: one map's array copied into
// another through the engine's native table, only while the target is
// locked, and no address for a handle that names no map.
TEST_F(PixelMapPackageTest, PluginsCopyWholePixelArraysByAddress)
{
    Author({{"Copier", "\tlocal m = pixelmap.getResourceHandle ( \"Canvas\" )\n"
                       "\tlocal c = pixelmap.getResourceHandle ( \"Copy\" )\n"
                       "\tpixelmap.lock ( m )\n"
                       "\tpixelmap.setPixel ( m, 1, 1, 10, 20, 30, 40 )\n"
                       "\tlocal p = native.call ( \"pixelmap\", \"getPixels\", m )\n"
                       "\tT ( \"address\", type ( p ) )\n"
                       "\tnative.call ( \"pixelmap\", \"setPixels\", c, p )\n"
                       "\tpixelmap.lock ( c )\n"
                       "\tT ( \"unlocked\", pixelmap.getPixel ( c, 1, 1 ) )\n"
                       "\tnative.call ( \"pixelmap\", \"setPixels\", c, 7 )\n"
                       "\tnative.call ( \"pixelmap\", \"setPixels\", c, p )\n"
                       "\tT ( \"copied\", pixelmap.getPixel ( c, 1, 1 ) )\n"
                       "\tT ( \"none\", native.call ( \"pixelmap\", \"getPixels\", this.getObject ( ) ) )\n"
                       "\tpixelmap.unlock ( c )\n"
                       "\tpixelmap.unlock ( m )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    OpenDevice();
    ASSERT_FALSE(HasFatalFailure());
    GFXPixelMap* canvas = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Canvas");
    GFXPixelMap* copy = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Copy");
    ASSERT_TRUE(canvas->Resize(2, 2));
    ASSERT_TRUE(copy->Resize(2, 2));
    ASSERT_NE(Add(Object::kTypeShape, "Copier"), nullptr);
    Frame();

    EXPECT_EQ(Seen("address"), "userdata");
    EXPECT_EQ(Seen("unlocked"), "0 0 0 0");
    EXPECT_EQ(Seen("copied"), "10 20 30 40");
    EXPECT_EQ(Seen("none"), ""); // no result at all
}

} // namespace
