// The device's receiver passes: the program chosen by splits, PCF and normal
// attenuation, its constants, the map stages, the mirrored-receiver culling,
// the soft-shadow texture matrix, and the occlusion queries, which only a
// recorder answers (GLES2 has none).
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <cfloat>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

class Recorder : public GFXDeviceRecorder
{
public:
    void Record(GFXDevice&, const char* call, u32 value) override { calls.push_back(std::string(call) + " " + std::to_string(value)); }
    bool CreateOcclusionQuery(u32& id) override
    {
        id = ++last;
        return true;
    }
    bool CheckOcclusionQuery(u32 id, u32& samples) override
    {
        if (id != ready)
            return false;
        samples = 7;
        return true;
    }
    std::vector<std::string> calls;
    u32 last = 0, ready = 0;
};

class GFXDeviceShadows : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(true));
        for (u32 i = 0; i < 4; ++i)
        {
            ASSERT_TRUE(GFXTexture::CreateEmpty(maps[i]));
            ASSERT_TRUE(maps[i]->CreateColor32(64, 64, GFXTexture::kUsageStatic, 0xFFFFFFFFu, nullptr,
                                               GFXTexture::kFormatNone, false));
        }
        ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1T1, VB::kUsageStatic, 3, &vb));
        device->pRecorder = &recorder;
    }
    void TearDown() override
    {
        device->pRecorder = nullptr;
        for (u32 i = 0; i < 4; ++i)
        {
            device->SetShadowColorTexture((u8)i, nullptr);
            device->SetShadowDepthTexture((u8)i, nullptr);
            maps[i]->Release();
        }
        device->SetVertexSource(nullptr);
        vb->Release();
        device->EndScene();
        GLDeviceFixture::TearDown();
    }
    // Maps on the first n splits (as colour textures: the program choice
    // counts any map).
    void UseMaps(u32 n)
    {
        for (u32 i = 0; i < 4; ++i)
            device->SetShadowColorTexture((u8)i, i < n ? maps[i] : nullptr);
    }
    const f32* Constant(u32 slot) const { return Context()->aFragmentConstants[slot]; }

    typedef GFXVertexBuffer VB;
    GFXTexture* maps[4] = {};
    VB* vb = nullptr;
    Recorder recorder;
};

TEST_F(GFXDeviceShadows, TheProgramFollowsSplitsPCFAndAttenuation)
{
    const struct
    {
        u32 splits, pcf;
        f32 offset;
        bool point, attenuation;
        u32 program;
    } rows[] = {
        {1, 0, 0.01f, false, false, 30}, {1, 8, 0.01f, true, false, 31}, {1, 0, 0.01f, true, true, 38},
        {2, 8, 0.01f, false, false, 32}, {3, 8, 0.01f, false, false, 33}, // PCF only with four splits
        {4, 8, 0.0f, false, false, 34},                                    // scale 0: no PCF
        {4, 4, 0.01f, false, false, 35}, {4, 8, 0.01f, false, false, 36}, {4, 8, 0.01f, false, true, 43},
        {4, 0, 0.01f, false, true, 41},  {0, 8, 0.01f, false, false, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GFXDevice::ChooseShadowProgram(r.splits, r.pcf, r.offset, r.point, r.attenuation), r.program)
            << r.splits << " " << r.pcf << " " << r.offset;
}

TEST_F(GFXDeviceShadows, ReceiverConstantsAndStages)
{
    device->SetVertexSource(vb);
    device->SetShadowAmbient(0x336699FFu);
    device->SetShadowFadeDistance(10.0f);
    device->SetShadowClipDistance(30.0f);
    device->SetShadowPCFSamples(8);
    device->SetShadowPCFScale(0.5f);
    for (u8 i = 0; i < 4; ++i)
        device->SetShadowSplitDistance(i, 5.0f * (i + 1));
    device->SetShadowNormalAttenuation(true);
    UseMaps(4);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_TRUE(device->bDrawingShadows);
    const Vector3 direction(0.0f, -1.0f, 0.0f);
    EXPECT_TRUE(device->DrawShadow(false, &direction, nullptr, -1.0f));
    // Four maps of 64 texels: PCF offset 0.5 / 64, eight samples, with
    // normal attenuation (43); GLES2 has no such program, so the four-sample
    // one was tried next, and nothing was drawn with either.
    EXPECT_EQ(recorder.calls.back(), "DrawShadow 43");
    EXPECT_EQ(device->iLastShadowProgram, 42u);
    EXPECT_FALSE(device->bLastShadowProgramBuilt);
    const f32 expected[][4] = {{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f},
                               {5.0f, 10.0f, 15.0f, 20.0f},
                               {10.0f, 1.0f / 20.0f, 0.0f, 0.0f},
                               {0.5f / 64.0f, 2.0f, -1.0f, 1.0f / 64.0f},
                               {1.0f, 1.0f, 0.0f, 0.0f},
                               {-1.0f, 1.0f, 0.0f, 0.0f},
                               {2.0f, 0.0f, 0.0f, 0.0f},
                               {0.0f, 2.0f, 0.0f, 0.0f},
                               {0.0f, 1.0f, 0.0f, 0.0f}}; // the light direction negated
    for (u32 slot = 0; slot < 9; ++slot)
        for (u32 k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(Constant(slot)[k], expected[slot][k]) << slot << " " << k;
    // Each split's matrix is its stage's generation rows, in eye-linear mode.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(Context()->aStages[i].aStates[Ctx::kSSTexGen], 3u) << i;
    EXPECT_TRUE(device->DrawShadowEnd());
    EXPECT_FALSE(device->bDrawingShadows);

    // One split with a point light: the position and range, and a fade
    // distance equal to the clip distance gives an inverse of 0.
    UseMaps(1);
    device->SetShadowClipDistance(10.0f);
    device->SetShadowNormalAttenuation(false);
    ASSERT_TRUE(device->DrawShadowBegin());
    const Vector3 position(1.0f, 2.0f, 3.0f);
    device->DrawShadow(false, nullptr, &position, 25.0f);
    EXPECT_EQ(device->iLastShadowProgram, 31u);
    EXPECT_FLOAT_EQ(Constant(1)[0], 10.0f);
    EXPECT_FLOAT_EQ(Constant(1)[1], 0.0f);
    EXPECT_FLOAT_EQ(Constant(2)[0], 1.0f);
    EXPECT_FLOAT_EQ(Constant(2)[3], 25.0f);
    device->DrawShadowEnd();
}

TEST_F(GFXDeviceShadows, NoMapOnSplitZeroDrawsNothingAndMirrorsCullFront)
{
    device->SetVertexSource(vb);
    UseMaps(0);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_TRUE(device->DrawShadow(false, nullptr, nullptr, -1.0f));
    EXPECT_EQ(device->iLastShadowProgram, 0u);
    device->DrawShadowEnd();
    recorder.calls.clear();

    UseMaps(2);
    const struct
    {
        f32 sx;
        u32 face;
    } rows[] = {{1.0f, Ctx::kCullBack}, {-1.0f, Ctx::kCullFront}};
    for (const auto& r : rows)
    {
        Matrix44 model;
        model.m[0] = r.sx;
        device->SetModelMatrix(&model, &model);
        ASSERT_TRUE(device->DrawShadowBegin());
        device->DrawShadow(false, nullptr, nullptr, -1.0f);
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSCullFace], r.face) << r.sx;
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendSrc], (u32)Ctx::kBlendZero);
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendDst], (u32)Ctx::kBlendSrcColor);
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSDepthWrite], 0u);
        device->DrawShadowEnd();
    }
    EXPECT_EQ(recorder.calls.front(), "DrawShadowBegin 2");
    EXPECT_EQ(recorder.calls[1], "DrawShadow 32");
}

TEST_F(GFXDeviceShadows, SoftShadowsNeedTheBufferOnSplitZero)
{
    device->SetShadowColorTexture(0, nullptr);
    EXPECT_FALSE(device->DrawSoftShadowBegin());
    device->SetShadowColorTexture(0, maps[0]);
    Matrix44 projection, view;
    projection.m[0] = 2.0f;
    view.m[13] = 1.0f;
    device->SetProjMatrix(&projection);
    device->SetViewMatrix(&view, nullptr);
    ASSERT_TRUE(device->DrawSoftShadowBegin());
    // A power-of-two buffer: clip space -1..1 onto 0..1.
    const Vector3 p = device->mSoftShadowTextureMatrix.TransformVector34(Vector3(0.5f, -1.0f, 0.0f));
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_TRUE(device->DrawSoftShadow());
    EXPECT_TRUE(device->DrawSoftShadowEnd());
    EXPECT_FALSE(device->bDrawingShadows);
}

TEST_F(GFXDeviceShadows, OcclusionQueriesOnlyThroughARecorder)
{
    u32 id = 99, samples = 0;
    // GLES2 reports no queries: nothing is made, even with a recorder.
    EXPECT_FALSE(device->CreateOcclusionQuery(id));
    EXPECT_EQ(id, 99u);
    EXPECT_FALSE(device->BeginOcclusionQuery(1));
    EXPECT_FALSE(device->CheckOcclusionQuery(1, samples));
    device->oCaps.bOcclusionQueries = true;
    ASSERT_TRUE(device->CreateOcclusionQuery(id));
    EXPECT_EQ(id, 1u);
    EXPECT_TRUE(device->BeginOcclusionQuery(id));
    device->EndOcclusionQuery(id);
    EXPECT_FALSE(device->CheckOcclusionQuery(id, samples)); // not ready
    recorder.ready = id;
    EXPECT_TRUE(device->CheckOcclusionQuery(id, samples));
    EXPECT_EQ(samples, 7u);
    device->DestroyOcclusionQuery(id);
    device->pRecorder = nullptr;
    EXPECT_FALSE(device->CreateOcclusionQuery(id));
    device->oCaps.bOcclusionQueries = false;
}

} // namespace
