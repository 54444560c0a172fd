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
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

class Recorder : public GFXDeviceRecorder
{
public:
    void Record(GFXDevice&, const char* call, u32 value) override
    {
        calls.push_back(std::string(call) + " " + std::to_string(value));
        // The receiver's constants as the draw that follows sends them (the
        // upload spends them).
        if (std::string(call) == "DrawShadow")
            std::memcpy(constants, Ctx::GetCurrent()->aFragmentConstants, sizeof(constants));
    }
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
    f32 constants[10][4] = {};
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
    // Fragment constant of a slot as the last receiver set it.
    const f32* Constant(u32 slot) const { return recorder.constants[slot]; }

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
    for (u8 i = 0; i < 4; ++i)
    {
        Matrix44 m;
        for (u32 k = 0; k < 16; ++k)
            m.m[k] = 10.0f * i + k;
        device->SetShadowMatrix(i, &m);
    }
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
    // Each split's matrix is its stage's generation rows: row r is column r.
    for (u32 i = 0; i < 4; ++i)
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 4; ++c)
                EXPECT_EQ(Context()->aStages[i].aTexGen[r][c], 10.0f * i + 4 * c + r) << i << " " << r << " " << c;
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
    // A receiver without a vertex source draws nothing and leaves its
    // splits' generation modes set until the pass ends.
    UseMaps(2);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_TRUE(device->DrawShadow(false, nullptr, nullptr, -1.0f));
    EXPECT_EQ(device->oVPUConfig.aTexGen[1], 3u);
    device->DrawShadowEnd();
    EXPECT_EQ(device->oVPUConfig.aTexGen[0], 0u);
    EXPECT_EQ(device->oVPUConfig.aTexGen[1], 0u);

    device->SetVertexSource(vb);
    UseMaps(0);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_TRUE(device->DrawShadow(false, nullptr, nullptr, -1.0f));
    EXPECT_EQ(device->iLastShadowProgram, 0u);
    device->DrawShadowEnd();
    recorder.calls.clear();

    UseMaps(2);
    // Receiver passes fog with the device's colour and density, its fog
    // switch on or off.
    device->oInput.bFogEnable = false;
    device->oInput.iFogColor = 0xFFFFFFFFu;
    device->oInput.fFogDensity = 0.001f;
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
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSFogEnable], 1u);
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSFogColor], 0xFFFFFFFFu);
        EXPECT_FLOAT_EQ(Context()->GetRenderStateF(Ctx::kRSFogDensity), 0.001f);
        device->DrawShadowEnd();
    }
    ASSERT_TRUE(device->DrawSoftShadowBegin());
    EXPECT_EQ(Context()->aRenderStates[Ctx::kRSFogEnable], 1u);
    device->DrawSoftShadowEnd();
    EXPECT_EQ(recorder.calls.front(), "DrawShadowBegin 2");
    EXPECT_EQ(recorder.calls[1], "DrawShadow 32");
}

// The map stages as DrawShadowBegin and DrawSoftShadowBegin leave them.
TEST_F(GFXDeviceShadows, MapStagesProjectModulateAndCompare)
{
    const Ctx::TextureStage* st = Context()->aStages;
    auto expectCombiner = [&](u32 stage, u32 first, u32 op, u32 a1, u32 a2) {
        EXPECT_EQ(st[stage].aStates[first], (u32)Ctx::kResultCurrent) << stage;
        EXPECT_EQ(st[stage].aStates[first + 1], op) << stage;
        EXPECT_EQ(st[stage].aStates[first + 2], a1) << stage;
        EXPECT_EQ(st[stage].aStates[first + 3], a2) << stage;
    };

    // Colour maps on three splits: each on its stage, projected (eye-linear
    // generation 36), clamped, linear, modulating; the later ones stay bound.
    UseMaps(3);
    ASSERT_TRUE(device->DrawShadowBegin());
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(st[i].iTexture, maps[i]->GetDeviceHandle()) << i;
        EXPECT_EQ(st[i].aStates[Ctx::kSSTexGen], 36u) << i;
        EXPECT_EQ(st[i].aStates[Ctx::kSSWrapU], (u32)Ctx::kWrapClamp) << i;
        EXPECT_EQ(st[i].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinear) << i;
        EXPECT_EQ(st[i].aStates[Ctx::kSSMagFilter], (u32)Ctx::kMagLinear) << i;
        expectCombiner(i, Ctx::kSSColorResult, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious);
        expectCombiner(i, Ctx::kSSAlphaResult, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious);
    }
    EXPECT_EQ(st[3].iTexture, 0u);
    device->DrawShadowEnd();

    // A depth map: compared, nearest; the next stage selects between the
    // dummy texture's white and the shadow colour by the comparison.
    UseMaps(0);
    device->SetShadowAmbient(0x224466FFu);
    device->SetShadowDepthTexture(0, maps[0]);
    ASSERT_GE(device->oCaps.iTextureUnits, 2u);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_EQ(st[0].iTexture, maps[0]->GetDeviceHandle());
    EXPECT_EQ(st[0].aExtra[1], 1u);
    EXPECT_EQ(st[0].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinPoint);
    EXPECT_EQ(st[0].aStates[Ctx::kSSMagFilter], (u32)Ctx::kMagPoint);
    expectCombiner(0, Ctx::kSSAlphaResult, Ctx::kCombineSelectArg1, Ctx::kArgTexture, Ctx::kArgPrevious);
    GFXTexture* dummy = nullptr;
    ASSERT_TRUE(device->GetDummyTexture(&dummy));
    EXPECT_EQ(st[1].iTexture, dummy->GetDeviceHandle());
    expectCombiner(1, Ctx::kSSColorResult, Ctx::kCombineBlendByArg3Alpha, Ctx::kArgTexture, Ctx::kArgFactor);
    EXPECT_EQ(st[1].aStates[Ctx::kSSColorArg3], (u32)Ctx::kArgPrevious);
    EXPECT_EQ(Context()->aRenderStates[Ctx::kRSColor2D], 0x224466FFu);
    EXPECT_EQ(st[2].iTexture, 0u);
    device->DrawShadowEnd();
    EXPECT_EQ(st[0].aExtra[1], 0u); // comparison off again
    device->SetShadowDepthTexture(0, nullptr);

    // The soft-shadow buffer: projected and modulating on stage 0, nothing
    // on the others.
    UseMaps(2);
    ASSERT_TRUE(device->DrawSoftShadowBegin());
    EXPECT_EQ(st[0].iTexture, maps[0]->GetDeviceHandle());
    EXPECT_EQ(st[0].aStates[Ctx::kSSTexGen], 36u);
    expectCombiner(0, Ctx::kSSColorResult, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious);
    for (u32 i = 1; i < Ctx::kMaxStages; ++i)
        EXPECT_EQ(st[i].iTexture, 0u) << i;
    device->DrawSoftShadowEnd();
}

// The generic path draws the receiver with the generic fragment program
// (context fragment program 0), whatever the material: the draw's clean-up
// has run when it returns (generation fields, vertex program and vertex
// colours cleared).
TEST_F(GFXDeviceShadows, TheGenericPathDrawsWithoutAMaterial)
{
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    const f32 corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    for (u32 i = 0; i < 3; ++i)
    {
        f32* p = vb->GetLockedFloats(i, VB::kComponentPosition);
        p[0] = corners[i][0];
        p[1] = corners[i][1];
        p[2] = 0.0f;
        vb->GetLockedFloats(i, VB::kComponentNormal)[2] = 1.0f;
    }
    vb->Unlock();
    const Matrix44 identity;
    device->SetProjMatrix(&identity);
    device->SetViewMatrix(&identity, &identity);
    device->SetModelMatrix(&identity, &identity);
    device->SetVertexSource(vb);
    device->SetMaterial(nullptr);
    UseMaps(1);
    ASSERT_TRUE(device->DrawShadowBegin());
    EXPECT_TRUE(device->DrawShadow(true, nullptr, nullptr, -1.0f));
    EXPECT_EQ(recorder.calls[1], "DrawShadow 0");
    EXPECT_EQ(device->oVPUConfig.aTexGen[0], 0u);
    EXPECT_EQ(Context()->iVertexShader, 0u);
    EXPECT_EQ(Context()->iFragmentShader, 0u);
    device->DrawShadowEnd();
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
    // Without a vertex source nothing is drawn, but the draw is set up and
    // cleaned up as any other: the generation mode goes with it.
    EXPECT_TRUE(device->DrawSoftShadow());
    EXPECT_EQ(device->oVPUConfig.aTexGen[0], 0u);
    EXPECT_EQ(Context()->iFragmentShader, 0u);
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
