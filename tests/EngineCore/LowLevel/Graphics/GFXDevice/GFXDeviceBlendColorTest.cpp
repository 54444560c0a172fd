// The full-screen colour fade: BlendColor halves red, green and blue of the
// colour (the 2D program doubles them again), takes the opacity clamped to
// 0..1 as alpha, ignores the colour's own alpha, and covers the whole
// target; read back over a black frame it shows the colour at that opacity.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "Support/GLDeviceFixture.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

using QovTest::RGB;

class Recorder : public GFXDeviceRecorder
{
public:
    void Record(GFXDevice&, const char* call, u32 value) override
    {
        if (std::string(call) == "Draw2DRectangle filled")
            colours.push_back(value);
    }
    std::vector<u32> colours;
};

class GFXDeviceBlendColor : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(false));
    }
    void TearDown() override
    {
        device->pRecorder = nullptr;
        device->EndScene();
        GLDeviceFixture::TearDown();
    }
    Recorder recorder;
};

TEST_F(GFXDeviceBlendColor, HalvedChannelsAndClampedOpacityOverTheWholeTarget)
{
    const struct
    {
        u32 colour;
        float opacity;
        u32 drawn;   // the rectangle's colour
        RGB shown;   // over black
    } cases[] = {
        {0xFF804011u, 1.0f, 0x7F4020FFu, {254, 128, 64}},
        {0x10E0A0FFu, 2.0f, 0x087050FFu, {16, 224, 160}},
        {0xFF804000u, 0.5f, 0x7F40207Fu, {127, 64, 32}},
        {0xFFFFFFFFu, -1.0f, 0x7F7F7F00u, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        device->Clear(true, true, false, 0x000000FFu);
        recorder.colours.clear();
        device->pRecorder = &recorder;
        EXPECT_TRUE(device->BlendColor(c.colour, c.opacity));
        device->pRecorder = nullptr;
        EXPECT_EQ(recorder.colours, std::vector<u32>{c.drawn}) << std::hex << c.colour;
        const std::vector<RGB> all = ReadRGB();
        for (unsigned i : {0u, targetWidth - 1, targetWidth * targetHeight / 2, targetWidth * targetHeight - 1})
        {
            EXPECT_NEAR(all[i].r, c.shown.r, 2) << std::hex << c.colour << " pixel " << std::dec << i;
            EXPECT_NEAR(all[i].g, c.shown.g, 2) << std::hex << c.colour << " pixel " << std::dec << i;
            EXPECT_NEAR(all[i].b, c.shown.b, 2) << std::hex << c.colour << " pixel " << std::dec << i;
        }
    }
}

} // namespace
