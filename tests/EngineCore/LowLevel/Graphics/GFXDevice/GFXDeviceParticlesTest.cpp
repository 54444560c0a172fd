// Particles and trails drawn by the device on the headless context: how
// many quads fit the particle buffer and where batches go in it, the two
// blend modes against the blend arithmetic, the corners each choice of axes
// gives, a trail's colour by age and the strips of a broken trail.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

class GFXDeviceParticles : public QovTest::GLDeviceFixture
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
        device->SetDepthBufferAcces(false, false);
    }
    void TearDown() override
    {
        device->EndScene();
        GLDeviceFixture::TearDown();
    }
    const GFXDevice::DynamicBufferSlot& Slot(GFXDevice::DynamicBuffer kind) const
    {
        return device->GetDynamicBuffer(kind);
    }
    static GFXParticle Particle(Vector3 at, f32 size, u32 color)
    {
        GFXParticle p = {};
        p.vPosition = at;
        p.fSize = size;
        p.oColor = GFXColor(color);
        return p;
    }
};

TEST_F(GFXDeviceParticles, BatchesFitTheBufferAndRingThroughIt)
{
    std::vector<GFXParticle> many(1000, Particle(Vector3(0, 0, 0), 0.01f, 0xffffffffu));
    device->Clear(true, true, false, 0x000000ffu);
    ASSERT_TRUE(device->DrawParticlesBegin());
    const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferParticle);
    ASSERT_EQ(slot.pBuffer->GetVertexCount(), 4096u);
    ASSERT_TRUE(device->DrawParticles(many.data(), 1000, nullptr, false, false, 1.0f, false, false));
    EXPECT_EQ(slot.iNextVertex - slot.iFirstVertex, 682u * 6u);

    // 400 + 400: the second would reach past vertex 4,095, so it starts over
    // at 0; a third of 200 follows it.
    const struct
    {
        u32 count, first;
    } rows[] = {{400, 0}, {400, 0}, {200, 2400}, {82, 3600}, {1, 0}};
    for (const auto& r : rows)
    {
        ASSERT_TRUE(device->DrawParticles(many.data(), r.count, nullptr, false, false, 1.0f, false, false));
        EXPECT_EQ(slot.iFirstVertex, r.first) << r.count;
        EXPECT_EQ(slot.iNextVertex, r.first + 6 * r.count) << r.count;
    }
    device->DrawParticlesEnd();
}

TEST_F(GFXDeviceParticles, AdditiveAndAlphaBlendingMatchTheBlendArithmetic)
{
    const struct
    {
        u32 color, clear;
        bool additive;
        f32 opacity;
    } rows[] = {
        {0x80402080u, 0x204060ffu, false, 1.0f}, {0x80402080u, 0x204060ffu, true, 1.0f},
        {0x30303030u, 0x602010ffu, true, 1.0f},  {0x10c060ffu, 0x000000ffu, false, 1.0f},
        {0x406080c8u, 0x808080ffu, false, 0.5f}, {0x406080c8u, 0x808080ffu, true, 2.0f},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << r.color << " over " << r.clear << (r.additive ? " +" : ""));
        device->Clear(true, true, false, r.clear);
        ASSERT_TRUE(device->DrawParticlesBegin());
        const GFXParticle p = Particle(Vector3(0, 0, 0), 0.5f, r.color);
        ASSERT_TRUE(device->DrawParticles(&p, 1, nullptr, r.additive, false, r.opacity, false, false));
        device->DrawParticlesEnd();
        // Vertex alpha: alpha x opacity, clamped; the white texel doubled
        // times the vertex colour, blended over the clear colour.
        f32 a = (f32)(r.color & 0xff) * r.opacity;
        a = (f32)(int)(a > 255.0f ? 255.0f : a) / 255.0f;
        const RGB got = Pixel(16, 16);
        const unsigned char* g[3] = {&got.r, &got.g, &got.b};
        for (int c = 0; c < 3; ++c)
        {
            const int shift = 24 - 8 * c;
            f32 src = 2.0f * (f32)((r.color >> shift) & 0xff) / 255.0f;
            src = src > 1.0f ? 1.0f : src;
            const f32 dst = (f32)((r.clear >> shift) & 0xff) / 255.0f;
            f32 v = src * a + dst * (r.additive ? 1.0f : 1.0f - a);
            v = v > 1.0f ? 1.0f : v;
            EXPECT_NEAR(*g[c], v * 255.0f, 1.0f) << "channel " << c;
        }
        EXPECT_EQ(Pixel(1, 1), Pixel(0, 0)); // outside the quad: the clear colour
    }
}

TEST_F(GFXDeviceParticles, RotationTurnsTheQuadAboutTheViewAxis)
{
    // A thin quad (half-width 0.9) turned a quarter turn stands upright.
    GFXParticle p = Particle(Vector3(0, 0, 0), 0.9f, 0xffffffffu);
    p.iAngle = 65535 / 8; // 45 degrees: the corners sit on the axes
    device->Clear(true, true, false, 0x000000ffu);
    ASSERT_TRUE(device->DrawParticlesBegin());
    ASSERT_TRUE(device->DrawParticles(&p, 1, nullptr, false, false, 1.0f, false, true));
    device->DrawParticlesEnd();
    EXPECT_EQ(Pixel(16, 16), (RGB{255, 255, 255}));
    EXPECT_EQ(Pixel(2, 2), (RGB{0, 0, 0}));  // a corner of the unturned square
    EXPECT_EQ(Pixel(16, 2), (RGB{255, 255, 255})); // under the turned corner
}

// The corners written for one particle at p = (0.1, 0.2, 0.3) of half-width
// 0.5, worked out by hand from the axes each mode takes: the camera's X and
// Y (identity view), or world Z and X facing up; a quarter turn about the
// camera's Z or about world Y; object space carrying the axes by the
// inverse model matrix (a quarter turn about Z, so the camera's X becomes
// -Y in the object and its Y becomes X). Emitters draw one after the other
// in one bracket: the destination blend factor follows each, and the vertex
// alpha is the particle's 200 times the opacity, clamped.
TEST_F(GFXDeviceParticles, CornersFollowTheAxesOfTheirMode)
{
    const u16 kQuarterTurn = 65535 / 4;
    struct Row
    {
        const char* name;
        bool facingUp, objectSpace, rotating, turnedModel, additive;
        f32 opacity;
        Vector3 offsets[4]; // c0..c3 from p
        u8 alpha;
    };
    const Row rows[] = {
        {"camera", false, false, false, false, false, 1.0f,
         {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}, 200},
        {"facing up", true, false, false, false, true, 0.5f,
         {{-0.5f, 0, -0.5f}, {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}}, 100},
        {"facing up, turned about world Y", true, false, true, false, false, 2.0f,
         {{-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}}, 255},
        {"camera, turned about its Z", false, false, true, false, true, 1.0f,
         {{0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}}, 200},
        {"object space", false, true, false, true, false, 1.0f,
         {{-0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, 200},
        {"world space under a turned model", false, false, false, true, false, 1.0f,
         {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}, 200},
    };
    // A quarter turn about Z for row vectors: x goes to y, y to -x.
    Matrix44 turned, turnedInverse;
    turned[0] = 0.0f, turned[1] = 1.0f, turned[4] = -1.0f, turned[5] = 0.0f;
    turnedInverse[0] = 0.0f, turnedInverse[1] = -1.0f, turnedInverse[4] = 1.0f, turnedInverse[5] = 0.0f;
    const Matrix44 identity;
    const Vector3 at(0.1f, 0.2f, 0.3f);
    GFXParticle p = Particle(at, 0.5f, 0x406080c8u);

    ASSERT_TRUE(device->DrawParticlesBegin());
    const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferParticle);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        if (r.turnedModel)
            device->SetModelMatrix(&turned, &turnedInverse);
        else
            device->SetModelMatrix(&identity, &identity);
        p.iAngle = r.rotating ? kQuarterTurn : 0;
        ASSERT_TRUE(device->DrawParticles(&p, 1, nullptr, r.additive, r.objectSpace, r.opacity, r.facingUp, r.rotating));
        EXPECT_EQ(Context()->aRenderStates[GFXDeviceContext::kRSBlendDst],
                  r.additive ? (u32)GFXDeviceContext::kBlendOne : (u32)GFXDeviceContext::kBlendInvSrcAlpha);
        ASSERT_EQ(slot.iNextVertex - slot.iFirstVertex, 6u);
        const GFXVertexBuffer* vb = slot.pBuffer;
        ASSERT_TRUE(vb && vb->GetVertexData());
        const i8 position = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        const i8 color = vb->GetComponentOffset(GFXVertexBuffer::kComponentColor);
        static const u32 kCorner[6] = {0, 1, 2, 3, 0, 2};
        for (u32 i = 0; i < 6; ++i)
        {
            const u8* v = vb->GetVertexData() + (size_t)(slot.iFirstVertex + i) * vb->GetVertexSize();
            f32 xyz[3];
            std::memcpy(xyz, v + position, sizeof(xyz));
            const Vector3 want = at + r.offsets[kCorner[i]];
            // A quarter turn of 16,383 / 65,535 misses pi / 2 by 1e-4.
            EXPECT_NEAR(xyz[0], want.x, 1e-4f) << i;
            EXPECT_NEAR(xyz[1], want.y, 1e-4f) << i;
            EXPECT_NEAR(xyz[2], want.z, 1e-4f) << i;
            EXPECT_EQ(v[color], 0x40) << i;
            EXPECT_EQ(v[color + 1], 0x60) << i;
            EXPECT_EQ(v[color + 2], 0x80) << i;
            EXPECT_EQ(v[color + 3], r.alpha) << i;
        }
    }
    device->DrawParticlesEnd();
    EXPECT_FALSE(device->bParticleMode);
}

class GFXDeviceTrails : public GFXDeviceParticles
{
protected:
    void TearDown() override
    {
        instance.SetPolygonTrail(nullptr);
        if (trail)
            trail->Release();
        GFXDeviceParticles::TearDown();
    }
    // A trail made of one segment per frame, the anchors moved to x before
    // each frame (a vertical segment from y -1 to 1).
    void Make(const std::vector<f32>& xs, f32 frameTime)
    {
        ASSERT_TRUE(GFXPolygonTrail::Create(trail));
        trail->SetUseAutoStart(true).SetSegmentGenerationStep(0.0f).SetSegmentEndSpacing(1.0f);
        trail->SetSegmentStartColor(0x640000ffu).SetSegmentMiddleColor(0x006400ffu).SetSegmentEndColor(0x000064ffu);
        instance.SetPolygonTrail(trail);
        instance.Reinit();
        instance.RunOneFrame(0.0f); // builds the ring
        Run(xs, frameTime);
    }
    void Run(const std::vector<f32>& xs, f32 frameTime)
    {
        for (f32 x : xs)
        {
            instance.SetAnchor0(Vector3(x, -1.0f, 0.0f));
            instance.SetAnchor1(Vector3(x, 1.0f, 0.0f));
            instance.RunOneFrame(frameTime);
        }
    }
    void Draw()
    {
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->DrawTrailBegin());
        ASSERT_TRUE(device->DrawTrail(&instance, 1.0f));
        device->DrawTrailEnd();
    }
    GFXPolygonTrail* trail = nullptr;
    GFXPolygonTrailInstance instance;
};

TEST_F(GFXDeviceTrails, ColourByAgeHalfwayFromStartToMiddle)
{
    // Ages 0.332 (left) and 0.166 (right): the middle column is at w = 0.249,
    // halfway from the start colour to the middle one (middle time 127).
    Make({-1.0f, 1.0f}, 0.166f);
    ASSERT_EQ(instance.GetSegmentCount(), 2u);
    const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferTrail);
    const u32 before = slot.iNextVertex;
    Draw();
    // Two segments: one strip of four vertices, one quad; the batch moved
    // past it.
    EXPECT_EQ(slot.iNextVertex, before + 4);
    EXPECT_EQ(slot.iNextVertex - slot.iFirstVertex, 0u);
    const RGB mid = Pixel(16, 16);
    // (50, 50, 0) doubled by the program.
    EXPECT_NEAR(mid.r, 100, 3);
    EXPECT_NEAR(mid.g, 100, 3);
    EXPECT_EQ(mid.b, 0);
}

// A segment is pulled in evenly from both points by k = w (1 - e) / 2 of
// its length: a vertical segment from y -1 to 1 at the end of its life
// (w = 1) lies at y -e and e, one halfway through it at -(1 + e) / 2 and
// (1 + e) / 2.
TEST_F(GFXDeviceTrails, TheEndSpacingNarrowsASegmentAtTheEndOfItsLife)
{
    for (const f32 e : {0.0f, 0.5f, 1.0f})
    {
        Make({-1.0f, 1.0f}, 0.01f);
        ASSERT_EQ(instance.GetSegmentCount(), 2u);
        // Ages 0.02 and 0.01 s (a segment ages in the frame that makes it):
        // the end and the middle of a life of 0.02 s.
        trail->SetSegmentLifeTime(0.02f).SetSegmentEndSpacing(e);
        Draw();
        const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferTrail);
        const GFXVertexBuffer* vb = slot.pBuffer;
        ASSERT_TRUE(vb && vb->GetVertexData());
        const u32 start = slot.iNextVertex - 4;
        const i8 offset = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        for (u32 i = 0; i < 4; ++i)
        {
            f32 p[3];
            std::memcpy(p, vb->GetVertexData() + (size_t)(start + i) * vb->GetVertexSize() + offset, sizeof(p));
            // Vertices 0 and 1: the oldest pair; 2 and 3: the newest.
            const f32 half = i < 2 ? e : 0.5f * (1.0f + e);
            const f32 y = i % 2 ? half : -half;
            EXPECT_FLOAT_EQ(p[0], i < 2 ? -1.0f : 1.0f) << e << " " << i;
            EXPECT_NEAR(p[1], y, 1e-6f) << e << " " << i;
        }
        instance.SetPolygonTrail(nullptr);
        trail->Release();
        trail = nullptr;
    }
}

TEST_F(GFXDeviceTrails, OneSegmentDrawsNothingAndAPauseSplitsTheStrip)
{
    Make({-1.0f}, 0.01f);
    const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferTrail);
    Draw();
    const u32 next = slot.iNextVertex;
    Draw();
    EXPECT_EQ(Pixel(16, 16), (RGB{0, 0, 0}));
    // Its pair was written, but the batch did not move past it.
    EXPECT_EQ(slot.iNextVertex, next);

    instance.SetPolygonTrail(nullptr);
    trail->Release();
    trail = nullptr;
    Make({-1.0f, -0.1f}, 0.01f);
    instance.Pause();
    instance.Play();
    instance.SetAnchor0(Vector3(0.1f, -1.0f, 0.0f));
    instance.SetAnchor1(Vector3(0.1f, 1.0f, 0.0f));
    instance.RunOneFrame(0.01f);
    instance.SetAnchor0(Vector3(1.0f, -1.0f, 0.0f));
    instance.SetAnchor1(Vector3(1.0f, 1.0f, 0.0f));
    instance.RunOneFrame(0.01f);
    ASSERT_EQ(instance.GetSegmentCount(), 4u);
    Draw();
    EXPECT_NE(Pixel(8, 16), (RGB{0, 0, 0}));
    EXPECT_EQ(Pixel(16, 16), (RGB{0, 0, 0})); // no quad joins the two strips
    EXPECT_NE(Pixel(24, 16), (RGB{0, 0, 0}));
}

// A ring whose ribbon is longer than the 2,048-vertex trail buffer cannot
// be locked: it draws nothing and leaves the buffer as it was.
TEST_F(GFXDeviceTrails, ARibbonLongerThanTheBufferDrawsNothing)
{
    Make({}, 0.0f);
    trail->SetSegmentMaxCount(1100).SetSegmentLifeTime(1000.0f);
    instance.RunOneFrame(0.0f); // the ring is made again at 1,100
    std::vector<f32> xs;
    for (int k = 0; k < 1100; ++k)
        xs.push_back(-0.5f + (f32)k / 1100.0f);
    Run(xs, 0.01f);
    const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferTrail);
    ASSERT_TRUE(device->DrawTrailBegin());
    device->DrawTrailEnd();
    const u32 capacity = slot.pBuffer->GetVertexCount();
    ASSERT_GT(2 * instance.GetSegmentCount() + 2, capacity);
    const u32 before = slot.iNextVertex;
    Draw();
    EXPECT_EQ(slot.iNextVertex, before);
    EXPECT_EQ(slot.pBuffer->GetVertexCount(), capacity);
    EXPECT_EQ(Pixel(16, 16), (RGB{0, 0, 0}));
}

// A ring of 4 with wrapping: segment k of the frames lies at x = k in ring
// slot k % 4 and runs along the ribbon at slot / 4. Once the ring has
// wrapped, slot 0 gets one more pair at 1 right after slot 3, so the
// ribbon is 2n + 2 vertices long, exactly what was locked.
TEST_F(GFXDeviceTrails, AWrappedRingWritesTheSeamPairOnce)
{
    struct Pair
    {
        f32 x, along;
    };
    const struct
    {
        int frames;
        std::vector<Pair> pairs;
    } rows[] = {
        {4, {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 0.75f}}},
        {5, {{1, 0.25f}, {2, 0.5f}, {3, 0.75f}, {4, 1.0f}, {4, 0.0f}}},
        {6, {{2, 0.5f}, {3, 0.75f}, {4, 1.0f}, {4, 0.0f}, {5, 0.25f}}},
        {7, {{3, 0.75f}, {4, 1.0f}, {4, 0.0f}, {5, 0.25f}, {6, 0.5f}}},
        {8, {{4, 0.0f}, {5, 0.25f}, {6, 0.5f}, {7, 0.75f}}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.frames);
        Make({}, 0.0f);
        trail->SetSegmentMaxCount(4).SetUseTextureWrapping(true);
        instance.RunOneFrame(0.0f); // the ring is made again at 4
        std::vector<f32> xs;
        for (int k = 0; k < r.frames; ++k)
            xs.push_back((f32)k);
        Run(xs, 0.01f);
        ASSERT_EQ(instance.GetSegmentCount(), 4u);

        const GFXDevice::DynamicBufferSlot& slot = Slot(GFXDevice::kDynamicBufferTrail);
        const u32 start = slot.iNextVertex;
        Draw();
        const u32 count = (u32)r.pairs.size() * 2;
        ASSERT_EQ(slot.iNextVertex, start + count); // one strip over every vertex written
        const GFXVertexBuffer* vb = slot.pBuffer;
        ASSERT_TRUE(vb && vb->GetVertexData());
        const i8 position = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        const i8 uv = vb->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
        for (u32 i = 0; i < count; ++i)
        {
            const u8* v = vb->GetVertexData() + (size_t)(start + i) * vb->GetVertexSize();
            f32 p[3], t[2];
            std::memcpy(p, v + position, sizeof(p));
            std::memcpy(t, v + uv, sizeof(t));
            const Pair& want = r.pairs[i / 2];
            EXPECT_FLOAT_EQ(p[0], want.x) << i;
            EXPECT_FLOAT_EQ(p[1], i % 2 ? 1.0f : -1.0f) << i;
            EXPECT_FLOAT_EQ(t[0], (f32)(i % 2)) << i;
            EXPECT_FLOAT_EQ(t[1], want.along) << i;
        }
        instance.SetPolygonTrail(nullptr);
        trail->Release();
        trail = nullptr;
    }
}

} // namespace
