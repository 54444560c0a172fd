// Colour values: the float constructor's truncation and clamping, and the
// saturating channel arithmetic.
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

// Packs red into the top byte and alpha into the lowest, giving the expected values that GFXColor
// results are compared with through GetValue. Nothing is masked, so each argument must fit in 8
// bits. The tables hold exact integers, so rounding where truncation is expected shows as a
// channel off by one.
u32 Rgba(u32 r, u32 g, u32 b, u32 a)
{
    return r << 24 | g << 16 | b << 8 | a;
}

TEST(GFXColor, FloatChannelsTruncateAndClamp)
{
    // 0.5 x 255 = 127.5 gives 127 and 0.999 x 255 = 254.7 gives 254; NaN becomes 0.
    const struct
    {
        f32 r, g, b, a;
        u32 expected;
    } rows[] = {
        {1.0f, 0.5f, 0.0f, 1.0f, Rgba(255, 127, 0, 255)},
        {2.0f, -1.0f, 0.999f, 0.0f, Rgba(255, 0, 254, 0)},
        {NAN, INFINITY, -INFINITY, 1e30f, Rgba(0, 255, 0, 255)},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GFXColor(r.r, r.g, r.b, r.a).GetValue(), r.expected) << std::hex << r.expected;
    const GFXColor c(Rgba(1, 2, 3, 4));
    EXPECT_EQ(c.GetR(), 1);
    EXPECT_EQ(c.GetA(), 4);
}

TEST(GFXColor, ArithmeticSaturates)
{
    EXPECT_EQ((GFXColor(Rgba(128, 128, 128, 128)) + GFXColor(Rgba(144, 16, 48, 0))).GetValue(),
              Rgba(255, 144, 176, 128));
    EXPECT_EQ((GFXColor(Rgba(255, 128, 127, 0)) * 2.0f).GetValue(), Rgba(255, 255, 254, 0));
    // Channels multiply as fractions of 255: 128 x 128 / 255 = 64.25 gives 64.
    EXPECT_EQ((GFXColor(Rgba(255, 255, 128, 0)) * GFXColor(Rgba(255, 128, 128, 255))).GetValue(),
              Rgba(255, 128, 64, 0));
    EXPECT_EQ((GFXColor(Rgba(200, 100, 50, 255)) / 2.0f).GetValue(), Rgba(100, 50, 25, 127));
    // (c x 0.003921569) x (1 / x) x 255 in single precision, multiplied in
    // that order: (105 / 255) / 0.504807711 x 255 is 208.0, where folding
    // 1/255 into 1/x first gives 207.999985.
    EXPECT_EQ((GFXColor(Rgba(105, 62, 0, 0)) / 0.504807711f).GetR(), 208);

    GFXColor a(Rgba(0, 0, 0, 200));
    // Only alpha scales: 200 x 0.5 = 100, then 100 x 10 clamps to 255.
    a.ScaleAF(0.5f);
    EXPECT_EQ(a.GetValue(), Rgba(0, 0, 0, 100));
    a.ScaleAF(10.0f);
    EXPECT_EQ(a.GetA(), 255);
}

TEST(GFXColor, FadeMovesTowardsTheTarget)
{
    const struct
    {
        u32 from, to;
        f32 x;
        u32 expected;
    } rows[] = {
        // d = 127: 200 + (-100 * 127) / 255 = 151; 0 + (255 * 127) / 255 = 127
        {Rgba(200, 0, 10, 255), Rgba(100, 255, 10, 0), 0.5f, Rgba(151, 127, 10, 128)},
        {Rgba(200, 0, 10, 255), Rgba(100, 255, 10, 0), 0.0000005f, Rgba(200, 0, 10, 255)},
        {Rgba(200, 0, 10, 255), Rgba(100, 255, 10, 0), 0.9999995f, Rgba(100, 255, 10, 0)},
    };
    // The last two rows must give the end colours exactly. Truncating 0.9999995 x 255 to 254 would
    // leave red at 200 - 99 = 101, not 100.
    for (const auto& r : rows)
    {
        GFXColor c(r.from);
        c.FadeToColor(GFXColor(r.to), r.x);
        EXPECT_EQ(c.GetValue(), r.expected) << r.x;
    }
}

} // namespace
