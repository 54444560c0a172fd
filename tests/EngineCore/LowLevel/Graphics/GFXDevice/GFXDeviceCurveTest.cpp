// Shape curves drawn by the device on the headless context: colours along
// the line, additive and alpha blending, fade, the vertex counts of each
// curve type, and curves longer than the curve buffer, which draw nothing.
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

// The centre of pixel row 16 of the 32 x 32 target.
const f32 kRow = 0.03125f;

class GFXDeviceCurve : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(true));
        const Matrix44 identity;
        device->SetProjMatrix(&identity);
        device->SetViewMatrix(&identity, &identity);
        device->SetModelMatrix(&identity, &identity);
    }
    void TearDown() override
    {
        device->DrawCurveEnd();
        device->EndScene();
        GLDeviceFixture::TearDown();
    }

    // A curve across the target at row 16, through count points.
    static void Across(GFXCurve& curve, u32 count, Curve3::Type type)
    {
        curve.GetCurve().SetType(type);
        for (u32 i = 0; i < count; ++i)
            curve.GetCurve().AddPoint(Vector3(-1.0f + 2.0f * (f32)i / (f32)(count - 1), kRow, 0.0f));
    }

    u32 LastBatch() const
    {
        const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferCurve);
        return slot.iNextVertex - slot.iFirstVertex;
    }

    void Draw(const GFXCurve& curve, bool additive, f32 fade, u32 clear)
    {
        device->Clear(true, true, false, clear);
        ASSERT_TRUE(device->DrawCurveBegin());
        ASSERT_TRUE(device->DrawCurve(curve, additive, fade));
        ASSERT_TRUE(device->DrawCurveEnd());
    }
};

TEST_F(GFXDeviceCurve, ANewCurveDrawsWhiteAlongItsLineOnly)
{
    GFXCurve curve;
    Across(curve, 2, Curve3::kTypePolyLine);
    Draw(curve, false, 1.0f, 0x000000ffu);
    EXPECT_EQ(LastBatch(), 2u);
    for (u32 x : {1u, 8u, 16u, 24u, 30u})
    {
        EXPECT_EQ(Pixel(x, 16), (RGB{255, 255, 255})) << x;
        EXPECT_EQ(Pixel(x, 8), (RGB{0, 0, 0})) << x;
    }
}

// What pixel x of row 16 should show for a two-point line: the second
// vertex carries the colour half-way to the end (t = 1/2), and the line
// interpolates between the two; then blended over the clear colour.
RGB Expected(u32 x, u32 start, u32 end, bool additive, f32 fade, u32 clear)
{
    const f32 f = ((f32)x + 0.5f) / 32.0f;
    auto channel = [&](int shift, bool alpha) {
        const f32 s = (f32)((start >> shift) & 0xff) / 255.0f;
        const f32 e = (f32)((end >> shift) & 0xff) / 255.0f;
        const f32 half = s + (e - s) * 0.5f * (alpha ? fade : 1.0f);
        return s + (half - s) * f;
    };
    const f32 a = channel(0, true);
    RGB out;
    unsigned char* c[3] = {&out.r, &out.g, &out.b};
    for (int i = 0; i < 3; ++i)
    {
        const int shift = 24 - 8 * i;
        const f32 src = channel(shift, false) * a;
        const f32 dst = (f32)((clear >> shift) & 0xff) / 255.0f;
        f32 v = additive ? src + dst : src + dst * (1.0f - a);
        v = v > 1.0f ? 1.0f : v;
        *c[i] = (unsigned char)(v * 255.0f + 0.5f);
    }
    return out;
}

TEST_F(GFXDeviceCurve, BlendingAndFadeFollowTheColoursAlongTheCurve)
{
    const struct
    {
        const char* name;
        u32 start, end;
        bool additive;
        f32 fade;
        u32 clear;
    } rows[] = {
        {"opaque red over blue, blended", 0xff0000ffu, 0xff0000ffu, false, 1.0f, 0x000080ffu},
        {"opaque red over blue, added", 0xff0000ffu, 0xff0000ffu, true, 1.0f, 0x000080ffu},
        {"red to green", 0xff0000ffu, 0x00ff00ffu, false, 1.0f, 0x000000ffu},
        {"fading out", 0xff0000ffu, 0xff000000u, false, 1.0f, 0x000000ffu},
        {"fade 0 keeps the start alpha", 0xff0000ffu, 0xff000000u, false, 0.0f, 0x000000ffu},
        {"half fade", 0x00ff00ffu, 0x00ff0000u, true, 0.5f, 0x400000ffu},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        GFXCurve curve;
        Across(curve, 2, Curve3::kTypePolyLine);
        curve.SetStartColor(r.start);
        curve.SetEndColor(r.end);
        Draw(curve, r.additive, r.fade, r.clear);
        for (u32 x : {1u, 10u, 20u, 30u})
        {
            const RGB got = Pixel(x, 16), want = Expected(x, r.start, r.end, r.additive, r.fade, r.clear);
            // The rasteriser's colour steps may differ from the exact line by
            // a few levels.
            EXPECT_NEAR(got.r, want.r, 6) << x << ": " << got << " against " << want;
            EXPECT_NEAR(got.g, want.g, 6) << x << ": " << got << " against " << want;
            EXPECT_NEAR(got.b, want.b, 6) << x << ": " << got << " against " << want;
        }
    }
}

TEST_F(GFXDeviceCurve, VertexCountsByTypeAndCurvesThatDrawNothing)
{
    const struct
    {
        const char* name;
        u32 points;
        u8 type;
        u32 startAlpha, endAlpha;
        u32 vertices; // 0: nothing drawn
    } rows[] = {
        {"polyline of 5 points", 5, Curve3::kTypePolyLine, 255, 255, 5},
        {"B-spline of 3 points", 3, Curve3::kTypeBSpline, 255, 255, 9},
        {"Bezier of 4 points", 4, Curve3::kTypeBezier, 255, 255, 13},
        {"Catmull-Rom of 2 points", 2, Curve3::kTypeCatmullRom, 255, 255, 5},
        {"type 4", 3, 4, 255, 255, 0},
        {"one point", 1, Curve3::kTypePolyLine, 255, 255, 0},
        {"both ends transparent", 3, Curve3::kTypePolyLine, 0, 0, 0},
        {"only the end opaque", 2, Curve3::kTypePolyLine, 0, 255, 2},
        // Longer than the 512-vertex buffer: the lock fails, nothing draws.
        {"polyline of 512 points", 512, Curve3::kTypePolyLine, 255, 255, 512},
        {"B-spline of 200 points", 200, Curve3::kTypeBSpline, 255, 255, 0},
        {"polyline of 1,000 points", 1000, Curve3::kTypePolyLine, 255, 255, 0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        GFXCurve curve;
        curve.GetCurve().SetType((Curve3::Type)r.type);
        if (r.points == 1)
            curve.GetCurve().AddPoint(Vector3(0.0f, kRow, 0.0f));
        else
            Across(curve, r.points, Curve3::kTypePolyLine);
        curve.GetCurve().SetType((Curve3::Type)r.type);
        curve.SetStartColor(0xffffff00u | r.startAlpha);
        curve.SetEndColor(0xffffff00u | r.endAlpha);
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->DrawCurveBegin());
        const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferCurve);
        const u32 before = slot.iNextVertex;
        ASSERT_TRUE(device->DrawCurve(curve, false, 1.0f));
        device->DrawCurveEnd();
        if (r.vertices)
        {
            EXPECT_EQ(LastBatch(), r.vertices);
            EXPECT_GE(slot.pBuffer->GetVertexCount(), r.vertices);
            EXPECT_NE(Pixel(16, 16), (RGB{0, 0, 0}));
        }
        else
        {
            EXPECT_EQ(slot.iNextVertex, before);
            EXPECT_EQ(Pixel(16, 16), (RGB{0, 0, 0}));
        }
    }
}

// The editor's grid and point markers are debugging draws this device does
// not make: both return false and leave the frame and the curve buffer as
// they were.
TEST_F(GFXDeviceCurve, TheEditorGridAndPointsDrawNothing)
{
    device->Clear(true, true, false, 0x000000ffu);
    const f32 points[3][3] = {{0.0f, kRow, 0.0f}, {0.5f, kRow, 0.0f}, {-0.5f, 0.0f, 0.0f}};
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferCurve);
    const u32 before = slot.iNextVertex;
    EXPECT_FALSE(device->DrawGrid(0.25f, 8, true));
    EXPECT_FALSE(device->DrawPoints(points, 3, 12, 0xffffffffu, 8.0f));
    EXPECT_EQ(slot.iNextVertex, before);
    for (u32 y = 0; y < 32; y += 4)
        for (u32 x = 0; x < 32; x += 4)
            EXPECT_EQ(Pixel(x, y), (RGB{0, 0, 0})) << x << ", " << y;
}

} // namespace
