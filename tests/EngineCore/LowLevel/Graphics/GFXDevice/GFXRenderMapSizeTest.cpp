// The texture a render map makes for a frame: square, the desired size
// within the frame's power of two, on the headless device.
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/GLDeviceFixture.h"

using namespace Halvane::EngineCore;

namespace {

typedef QovTest::GLDeviceFixture GFXRenderMapSize;

TEST_F(GFXRenderMapSize, TheSideIsTheDesiredSizeWithinTheFramesPowerOfTwo)
{
    // The frame's size rounded down to a power of two (0 and 1 give 1), the
    // desired size as it is; the smaller of all four is the square's side.
    // A side of 0 keeps the empty texture the map starts with.
    const struct
    {
        u16 desiredW, desiredH, frameW, frameH, side;
    } rows[] = {
        {256, 256, 480, 320, 256}, {512, 128, 1024, 768, 128},  {256, 256, 0, 0, 1},
        {300, 300, 1024, 768, 300}, {100, 200, 1024, 768, 100}, {300, 300, 480, 320, 256},
        {600, 600, 1024, 1024, 600}, {600, 600, 1000, 1000, 512}, {0, 0, 800, 480, 0},
        {65535, 65535, 700, 700, 512},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.desiredW << "x" << r.desiredH << " in " << r.frameW << "x" << r.frameH);
        GFXRenderMap* map = nullptr;
        ASSERT_TRUE(GFXRenderMap::Create(map));
        map->SetDesiredWidth(r.desiredW);
        map->SetDesiredHeight(r.desiredH);
        EXPECT_TRUE(map->AdjustSizeToFrameBuffer(r.frameW, r.frameH));
        GFXTexture* made = map->GetTexture();
        EXPECT_NE(made, nullptr);
        if (made)
        {
            EXPECT_EQ(made->GetWidth(), r.side);
            EXPECT_EQ(made->GetHeight(), r.side);
        }
        // The same frame again keeps the texture.
        EXPECT_TRUE(map->AdjustSizeToFrameBuffer(r.frameW, r.frameH));
        EXPECT_EQ(map->GetTexture(), made);
        map->Release();
    }
}

} // namespace
