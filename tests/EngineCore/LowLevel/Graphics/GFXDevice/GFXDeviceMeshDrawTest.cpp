// The mesh draw through the device: CPU skinning into the skinning buffer's
// ring, the split of the lights into passes, and the pixels of unlit and
// skinned draws on the headless context.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFixed32.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

typedef GFXVertexBuffer VB;

Matrix44 Translation(f32 x, f32 y, f32 z)
{
    Matrix44 m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

class GFXDeviceMeshDraw : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(GFXMaterial::Create(material));
        device->ResetMaterialOverrides();
        ASSERT_TRUE(device->BeginScene(true));
    }
    void TearDown() override
    {
        device->EndScene();
        device->SetVertexSource(nullptr);
        device->SetMaterial(nullptr);
        device->RemoveAllLights();
        for (VB* vb : buffers)
            vb->Release();
        material->Release();
        GLDeviceFixture::TearDown();
    }

    struct Vertex
    {
        f32 x, y, z;
        u8 weights[4];
        u8 joints[4];
    };

    static Vertex At(f32 x, f32 y, f32 z, const u8 weights[4], const u8 joints[4])
    {
        Vertex v = {x, y, z, {}, {}};
        std::memcpy(v.weights, weights, 4);
        std::memcpy(v.joints, joints, 4);
        return v;
    }

    // A skinned buffer (position, normal +z, uv (x, y), weights, joints).
    VB* MakeSkinned(const std::vector<Vertex>& vertices)
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::Create(VB::kVertexFormatV1N1T1S, VB::kUsageStatic, (u32)vertices.size(), &vb));
        if (!vb)
            return nullptr;
        buffers.push_back(vb);
        EXPECT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < vertices.size(); ++i)
        {
            const Vertex& v = vertices[i];
            f32* p = vb->GetLockedFloats(i, VB::kComponentPosition);
            p[0] = v.x;
            p[1] = v.y;
            p[2] = v.z;
            f32* n = vb->GetLockedFloats(i, VB::kComponentNormal);
            n[0] = 0.0f;
            n[1] = 0.0f;
            n[2] = 2.0f; // not unit: lit passes normalise the blend
            f32* t = vb->GetLockedFloats(i, VB::kComponentTexCoord0);
            t[0] = v.x;
            t[1] = v.y;
            std::memcpy(vb->GetLockedComponent(i, VB::kComponentSkinWeights), v.weights, 4);
            std::memcpy(vb->GetLockedComponent(i, VB::kComponentSkinIndices), v.joints, 4);
        }
        vb->Unlock();
        return vb;
    }

    // An unskinned buffer of points (x, y, 0) facing +z.
    VB* MakeFlat(const f32 (*corners)[2], u32 count)
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::Create(VB::kVertexFormatV1N1T1, VB::kUsageStatic, count, &vb));
        if (!vb)
            return nullptr;
        buffers.push_back(vb);
        EXPECT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < count; ++i)
        {
            f32* p = vb->GetLockedFloats(i, VB::kComponentPosition);
            p[0] = corners[i][0];
            p[1] = corners[i][1];
            p[2] = 0.0f;
            vb->GetLockedFloats(i, VB::kComponentNormal)[2] = 1.0f;
        }
        vb->Unlock();
        return vb;
    }

    // A float component of vertex i of the skinning buffer (whole buffer).
    const f32* SkinnedFloats(u32 i, u32 component) const
    {
        const VB* vb = device->GetDynamicBuffer(GFXDevice::kDynamicBufferSkinning).pBuffer;
        if (!vb || i >= vb->GetVertexCount() || vb->GetComponentOffset(component) < 0)
            return nullptr;
        return reinterpret_cast<const f32*>(vb->GetVertexData() + (size_t)i * vb->GetVertexSize() +
                                            vb->GetComponentOffset(component));
    }

    // A flat, unlit-looking material: emissive + ambient only.
    void FlatMaterial(u32 emissive, u32 ambient, u32 diffuse)
    {
        material->SetEmissive(emissive);
        material->SetAmbient(ambient);
        material->SetDiffuse(diffuse);
        material->SetSpecular(0x000000ffu);
        device->SetMaterial(material);
    }

    GFXMaterial* material = nullptr;
    std::vector<VB*> buffers;
};

// ---------------------------------------------------------------------------
// CPU skinning

TEST_F(GFXDeviceMeshDraw, CPUSkinningBlendsByByteWeightsWithoutRenormalising)
{
    // Joint 0 moves +10 x, joint 1 moves +20 y; a position of (1, 2, 3).
    const Matrix44 j0 = Translation(10.0f, 0.0f, 0.0f);
    const Matrix44 j1 = Translation(0.0f, 20.0f, 0.0f);
    const struct
    {
        const char* name;
        u8 weights[4];
        u8 joints[4];
        f32 x, y, z;
    } rows[] = {
        {"one whole influence", {255, 0, 0, 0}, {0, 0, 0, 0}, 11.0f, 2.0f, 3.0f},
        {"the scan stops at the first zero weight", {255, 0, 200, 0}, {0, 0, 1, 0}, 11.0f, 2.0f, 3.0f},
        {"two influences 128 and 127", {128, 127, 0, 0}, {0, 1, 0, 0}, 1.0f + 10.0f * 128 / 255,
         2.0f + 20.0f * 127 / 255, 3.0f},
        {"a short sum scales the vertex", {51, 0, 0, 0}, {1, 0, 0, 0}, 0.2f, 4.4f, 0.6f},
        {"no weight at all gives the origin", {0, 255, 0, 0}, {0, 1, 0, 0}, 0.0f, 0.0f, 0.0f},
        {"a joint beyond the matrices is left out", {128, 127, 0, 0}, {7, 1, 0, 0}, 1.0f * 127 / 255,
         22.0f * 127 / 255, 3.0f * 127 / 255},
    };
    std::vector<Vertex> vertices;
    for (const auto& r : rows)
        vertices.push_back(At(1.0f, 2.0f, 3.0f, r.weights, r.joints));
    VB* vb = MakeSkinned(vertices);
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    device->oInput.aSkinningMatrices.Add(&j0);
    device->oInput.aSkinningMatrices.Add(&j1);
    warnings.clear();
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    EXPECT_FALSE(device->bGPUSkinning);
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferSkinning);
    ASSERT_TRUE(slot.pBuffer);
    EXPECT_EQ(slot.iFirstVertex, 0u);
    EXPECT_EQ(slot.iNextVertex, (u32)vertices.size());
    for (u32 i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        const f32* p = SkinnedFloats(i, VB::kComponentPosition);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p[0], rows[i].x, 1e-4f);
        EXPECT_NEAR(p[1], rows[i].y, 1e-4f);
        EXPECT_NEAR(p[2], rows[i].z, 1e-4f);
        const f32* t = SkinnedFloats(i, VB::kComponentTexCoord0);
        ASSERT_TRUE(t);
        EXPECT_EQ(t[0], 1.0f);
        EXPECT_EQ(t[1], 2.0f);
    }
    // The out-of-range joint is reported once, not at every draw.
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("joint 7"), std::string::npos) << warnings[0];
    device->oInput.aSkinningMatrices.RemoveAll();
}

TEST_F(GFXDeviceMeshDraw, CPUSkinnedSourcesStreamNoSecondCoordinates)
{
    // A skinned source with two coordinate sets: blended on the CPU, its
    // main data comes from the skinning buffer and the second set is not
    // streamed; without matrices nothing is blended and both sets stream.
    VB* vb = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1T2S, VB::kUsageStatic, 3, &vb));
    buffers.push_back(vb);
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    for (u32 i = 0; i < 3; ++i)
        vb->GetLockedComponent(i, VB::kComponentSkinWeights)[0] = 255;
    vb->Unlock();
    // A tangent source beside it streams from its own vertex 0, while the
    // blended data starts at the batch the skinning wrote last.
    VB* tangents = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatTangent, VB::kUsageStatic, 3, &tangents));
    buffers.push_back(tangents);
    const bool programs = device->bUseFragmentPrograms;
    device->bUseFragmentPrograms = true;
    // Where a stream starts, in bytes from the start of its buffer's data.
    auto start = [](const GFXDeviceContext* ctx, u32 slot, const VB* from) {
        const u8* p = static_cast<const u8*>(ctx->aStreamPointers[slot]);
        return (u64)(p ? p - from->GetVertexData() : 0) + ctx->aStreamOffsets[slot];
    };
    const Matrix44 joint = Translation(1.0f, 0.0f, 0.0f);
    for (bool blended : {true, false})
    {
        SCOPED_TRACE(blended);
        device->SetVertexSource(vb);
        device->SetTangentSource(tangents);
        if (blended)
            device->oInput.aSkinningMatrices.Add(&joint);
        device->SetupVPUConfig();
        ASSERT_TRUE(device->bSkinnedSource);
        ASSERT_TRUE(device->CheckSkinningBuffer(16)); // room for two batches
        ASSERT_TRUE(device->SetupVPU_SkinningC());
        if (blended)
        {
            ASSERT_TRUE(device->SetupVPU_SkinningC()); // a second batch, after the first
        }
        ASSERT_TRUE(device->SetupVPU_Streams());
        const GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
        const bool second = ctx->aStreamBuffers[GFXDeviceContext::kStreamTexCoord1] != 0 ||
                            ctx->aStreamPointers[GFXDeviceContext::kStreamTexCoord1] != nullptr;
        EXPECT_EQ(second, !blended);
        EXPECT_EQ(device->bCPUSkinned, blended);
        EXPECT_EQ(start(ctx, GFXDeviceContext::kStreamTangent, tangents),
                  (u64)tangents->GetComponentOffset(VB::kComponentTangent));
        if (blended)
        {
            const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferSkinning);
            ASSERT_EQ(slot.iFirstVertex, 3u);
            ASSERT_EQ(ctx->aStreamBuffers[GFXDeviceContext::kStreamPosition], 0u); // no dynamic buffer objects
            EXPECT_EQ(start(ctx, GFXDeviceContext::kStreamPosition, slot.pBuffer),
                      3u * slot.pBuffer->GetVertexSize() + (u64)slot.pBuffer->GetComponentOffset(VB::kComponentPosition));
        }
        device->PostDrawCleanup();
        device->oInput.aSkinningMatrices.RemoveAll();
    }
    device->bUseFragmentPrograms = programs;
    device->SetTangentSource(nullptr);
    device->SetVertexSource(nullptr);
}

TEST_F(GFXDeviceMeshDraw, CPUSkinningFillsTheRingAndNormalisesNormalsOnlyWhenLit)
{
    const Matrix44 joint = Translation(0.0f, 0.0f, 1.0f);
    VB* vb = MakeSkinned(std::vector<Vertex>(6, Vertex{0.5f, 0.5f, 0.0f, {255, 0, 0, 0}, {0, 0, 0, 0}}));
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferSkinning);

    // No matrices: nothing is blended, and that is no failure.
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    EXPECT_EQ(slot.iNextVertex, 0u);

    device->oInput.aSkinningMatrices.Add(&joint);
    ASSERT_TRUE(device->CheckSkinningBuffer(16));
    const u32 capacity = slot.pBuffer->GetVertexCount();
    ASSERT_GE(capacity, 13u);
    // Unlit: positions only; the normals keep what was there.
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    EXPECT_EQ(slot.iFirstVertex, 0u);
    EXPECT_EQ(slot.iNextVertex, 6u);
    EXPECT_NEAR(SkinnedFloats(0, VB::kComponentPosition)[2], 1.0f, 1e-6f);
    EXPECT_EQ(SkinnedFloats(0, VB::kComponentNormal)[2], 0.0f);

    // Lit: appended after the previous batch, normals of unit length.
    GFXLight sun;
    sun.eType = GFXLight::kTypeDirectional;
    sun.iColor = 0xffffffffu;
    device->oInput.aPassDirLights.Add(&sun);
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    EXPECT_EQ(slot.iFirstVertex, 6u);
    EXPECT_EQ(slot.iNextVertex, 12u);
    EXPECT_NEAR(SkinnedFloats(6, VB::kComponentNormal)[2], 1.0f, 1e-6f);
    device->oInput.aPassDirLights.RemoveAll();

    // What no longer fits before the end starts again at 0.
    while (slot.iNextVertex + 6 < capacity)
        ASSERT_TRUE(device->SetupVPU_SkinningC());
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    EXPECT_EQ(slot.iFirstVertex, 0u);
    EXPECT_EQ(slot.iNextVertex, 6u);
    device->oInput.aSkinningMatrices.RemoveAll();
}

TEST_F(GFXDeviceMeshDraw, CPUSkinningInFixedPointRoundsAsWorkedOutByHand)
{
    // A skinning buffer in 16.16 layout blends in fixed point: the source is
    // switched to fixed point, each transformed corner is summed with its
    // byte weight and the sum divided by 255 as a product by the raw 257
    // (257/65536) that rounds toward zero, so a whole influence keeps
    // 255 x 257 = 65535/65536 of a unit.
    const Matrix44 j0 = Translation(10.0f, 0.0f, 0.0f);
    const Matrix44 j1 = Translation(0.0f, 20.0f, 0.0f);
    const Matrix44 identity;
    Matrix44 quarterTurn; // about z: (x, y) -> (-y, x)
    quarterTurn.m[0] = 0.0f;
    quarterTurn.m[1] = 1.0f;
    quarterTurn.m[4] = -1.0f;
    quarterTurn.m[5] = 0.0f;
    const struct
    {
        const char* name;
        f32 x, y, z;
        u8 weights[4];
        u8 joints[4];
        i32 raw[3];
    } rows[] = {
        // (11, 2, 3) x 255: 2805 x 257 = 720885, 510 x 257, 765 x 257.
        {"one whole influence", 1.0f, 2.0f, 3.0f, {255, 0, 0, 0}, {0, 0, 0, 0}, {720885, 131070, 196605}},
        {"the scan stops at the first zero weight", 1.0f, 2.0f, 3.0f, {255, 0, 200, 0}, {0, 0, 1, 0},
         {720885, 131070, 196605}},
        // x: 128 x 11 + 127 x 1 = 1535; y: 128 x 2 + 127 x 22 = 3050.
        {"128 and 127", 1.0f, 2.0f, 3.0f, {128, 127, 0, 0}, {0, 1, 0, 0}, {394495, 783850, 196605}},
        // (10.5, -1.25, 0.1) = raw (688128, -81920, 6553) x 255:
        // 175472640 = (2677, 32768): 2677 x 257 + 128 = 688117;
        // 20889600 = (318, 49152): 81726 + 192 = 81918, negated;
        // 1671015 = (25, 32615): 6425 + 127 = 6552.
        {"fractions", 0.5f, -1.25f, 0.1f, {255, 0, 0, 0}, {0, 0, 0, 0}, {688117, -81918, 6552}},
        // 255 x 200 units is past the 16.16 range; the sum does not wrap:
        // 51000 x 257 = 13107000 (199.997).
        {"beyond 128 units", 200.0f, 0.0f, 0.0f, {255, 0, 0, 0}, {2, 0, 0, 0}, {13107000, 0, 0}},
        // (1, 2, 3) turned: (-2, 1, 3).
        {"a quarter turn", 1.0f, 2.0f, 3.0f, {255, 0, 0, 0}, {3, 0, 0, 0}, {-131070, 65535, 196605}},
    };
    std::vector<Vertex> vertices;
    for (const auto& r : rows)
        vertices.push_back(At(r.x, r.y, r.z, r.weights, r.joints));
    VB* vb = MakeSkinned(vertices);
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    const Matrix44* joints[] = {&j0, &j1, &identity, &quarterTurn};
    for (const Matrix44* m : joints)
        device->oInput.aSkinningMatrices.Add(m);
    ASSERT_TRUE(device->CheckSkinningBuffer(16));
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferSkinning);
    ASSERT_TRUE(slot.pBuffer);
    ASSERT_TRUE(slot.pBuffer->SetUseFixedPointValues(true));

    // Lit: the normal (0, 0, 2) blends to 510 x 257 = 131070; N . N =
    // 262136 (3.99988); 1 / sqrt of it is 0.50000763, 32768 in fixed point;
    // 131070 x 32768 = 32768 + 32767 = 65535.
    GFXLight sun;
    sun.eType = GFXLight::kTypeDirectional;
    sun.iColor = 0xffffffffu;
    device->oInput.aPassDirLights.Add(&sun);
    ASSERT_TRUE(device->SetupVPU_SkinningC());
    device->oInput.aPassDirLights.RemoveAll();
    EXPECT_TRUE(vb->IsFixedPoint());
    for (u32 i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        const i32* p = reinterpret_cast<const i32*>(SkinnedFloats(i, VB::kComponentPosition));
        ASSERT_TRUE(p);
        EXPECT_EQ(p[0], rows[i].raw[0]);
        EXPECT_EQ(p[1], rows[i].raw[1]);
        EXPECT_EQ(p[2], rows[i].raw[2]);
        const i32* n = reinterpret_cast<const i32*>(SkinnedFloats(i, VB::kComponentNormal));
        ASSERT_TRUE(n);
        EXPECT_EQ(n[0], 0);
        EXPECT_EQ(n[1], 0);
        EXPECT_EQ(n[2], 65535);
        // Texture coordinates (x, y) are copied in fixed point.
        const i32* t = reinterpret_cast<const i32*>(SkinnedFloats(i, VB::kComponentTexCoord0));
        ASSERT_TRUE(t);
        EXPECT_EQ(t[0], fixed32::FromFloat(rows[i].x).iRaw);
        EXPECT_EQ(t[1], fixed32::FromFloat(rows[i].y).iRaw);
    }
    device->oInput.aSkinningMatrices.RemoveAll();
}

// ---------------------------------------------------------------------------
// Light passes

TEST_F(GFXDeviceMeshDraw, LightsAreSplitIntoPassesByThePerPassLimits)
{
    VB* vb = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1T1, VB::kUsageStatic, 3, &vb));
    buffers.push_back(vb);
    device->SetVertexSource(vb);
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleList;

    GFXLight dir[8], pnt[8];
    for (u32 i = 0; i < 8; ++i)
    {
        dir[i].eType = GFXLight::kTypeDirectional;
        dir[i].vPosition = Vector3(0.0f, 0.0f, -1.0f);
        dir[i].iColor = 0x202020ffu;
        pnt[i].eType = GFXLight::kTypePoint;
        pnt[i].fInverseRange = 0.1f;
        pnt[i].iColor = 0x202020ffu;
    }
    const struct
    {
        const char* name;
        u32 nd, np;
        u32 limits[3];
        u32 diffuse;
        u32 passes;
        u32 lastDir, lastPnt; // lights of the last pass
    } rows[] = {
        {"no lights", 0, 0, {3, 3, 6}, 0xffffffffu, 1, 0, 0},
        {"7 directional and 2 point", 7, 2, {3, 3, 6}, 0xffffffffu, 3, 1, 0},
        {"4 point lights, black material", 0, 4, {3, 3, 6}, 0x000000ffu, 1, 0, 0},
        {"4 point lights", 0, 4, {3, 3, 6}, 0xffffffffu, 2, 0, 1},
        {"3 and 3 fit one pass", 3, 3, {3, 3, 6}, 0xffffffffu, 1, 3, 3},
        {"lights-per-pass caps the point lights", 2, 2, {3, 3, 3}, 0xffffffffu, 1, 2, 1},
        {"limits 1/1/1 take one light a pass", 2, 3, {1, 1, 1}, 0xffffffffu, 3, 0, 1},
        {"limits 1/1/1 leave point lights out", 3, 3, {1, 1, 1}, 0xffffffffu, 3, 1, 0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->RemoveAllLights();
        for (u32 i = 0; i < r.nd; ++i)
            device->AddLight(&dir[i]);
        for (u32 i = 0; i < r.np; ++i)
            device->AddLight(&pnt[i]);
        device->SetLightLimits(r.limits[0], r.limits[1], r.limits[2]);
        FlatMaterial(0x000000ffu, 0x000000ffu, r.diffuse);
        ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
        EXPECT_EQ(device->iLastDrawPassCount, r.passes);
        EXPECT_EQ(device->oInput.aPassDirLights.GetCount(), r.lastDir);
        EXPECT_EQ(device->oInput.aPassPntLights.GetCount(), r.lastPnt);
        // The draw leaves the per-pass state as it found it.
        EXPECT_FALSE(device->bAdditionalPass);
        EXPECT_EQ(device->oInput.aOverrideColors[0], 0u);
        EXPECT_EQ(device->oInput.aOverrideColors[1], 0u);
    }
    device->RemoveAllLights();

    // A negligible opacity draws nothing and is no failure.
    device->oInput.aOverrideValues[GFXDevice::InputDatas::kOverrideOpacity][0] = 0.0f;
    device->oInput.aOverrideValues[GFXDevice::InputDatas::kOverrideOpacity][1] = 1.0f;
    EXPECT_TRUE(device->Draw(false, false, 15, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(device->iLastDrawPassCount, 0u);
}

TEST_F(GFXDeviceMeshDraw, FailingPassesLowerTheLightLimitsForGoodUntilNoneIsLeft)
{
    // Without a current context no pass can bind its programs: every
    // attempt fails, and the draw lowers a limit and draws again each time.
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(&target));
    ASSERT_TRUE(device->SetRenderTarget(nullptr));
    VB* vb = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1T1, VB::kUsageStatic, 3, &vb));
    buffers.push_back(vb);
    device->SetVertexSource(vb);
    FlatMaterial(0x000000ffu, 0x000000ffu, 0xffffffffu);
    GFXLight lamp;
    lamp.eType = GFXLight::kTypePoint;
    lamp.iColor = 0xffffffffu;
    device->AddLight(&lamp);
    warnings.clear();
    EXPECT_FALSE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
    const char* const expected[] = {
        "Falling back to max 2 point light(s) per pass",       "Falling back to max 1 point light(s) per pass",
        "Falling back to max 2 directional light(s) per pass", "Falling back to max 1 directional light(s) per pass",
        "Falling back to max 1 light(s) per pass",
    };
    ASSERT_EQ(warnings.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_NE(warnings[i].find(expected[i]), std::string::npos) << warnings[i];
    EXPECT_EQ(device->GetLightLimit(GFXDevice::kLightLimitDirectional), 1u);
    EXPECT_EQ(device->GetLightLimit(GFXDevice::kLightLimitPoint), 1u);
    EXPECT_EQ(device->GetLightLimit(GFXDevice::kLightLimitAll), 1u);
    // The limits stay lowered: the next failing draw gives up at once.
    warnings.clear();
    EXPECT_FALSE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
    EXPECT_TRUE(warnings.empty());
    device->RemoveAllLights();
    ASSERT_TRUE(device->SetRenderTarget(target));
}

// ---------------------------------------------------------------------------
// Pixels

TEST_F(GFXDeviceMeshDraw, AnUnlitMaplessTriangleShowsTwiceItsEmissiveAndAmbient)
{
    // The lower-left half of the target: pixel (x, y) is covered when
    // x + y < 31 (pixel centres), clear when x + y > 31.
    const f32 corners[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};
    VB* vb = MakeFlat(corners, 3);
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleList;
    // 2 x (0x10 + 0x80 x 0x40 / 255) = 2 x (16 + 32) = 96; green 2 x (0 + 32).
    FlatMaterial(0x100010ffu, 0x808000ffu, 0x000000ffu);
    device->oInput.iSceneAmbient = 0x404040ffu;
    device->Clear(true, true, false, 0x000000ffu);
    ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(device->iLastDrawPassCount, 1u);
    // The clean-up after the pass clears the context's vertex and fragment
    // programs; the pass's linked pair (vertex key 0, fragment key 0x100:
    // no map, vertex colour) stays the context's.
    EXPECT_EQ(Context()->iVertexShader, 0u);
    EXPECT_EQ(Context()->iFragmentShader, 0u);
    const GFXDevice::LinkedProgram* pair = device->GetGenericLinkedPrograms().Get((u64)0x100 << 32);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(Context()->iLinkedProgram, pair->iProgram);
    EXPECT_EQ(Context()->pVertexConstantLocations, pair->aVertexConstantLocations);
    const std::vector<RGB> all = ReadRGB();
    ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
    u32 wrong = 0;
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x)
        {
            if (x + y == 31)
                continue; // the diagonal edge
            const RGB expected = x + y < 31 ? RGB{96, 64, 32} : RGB{0, 0, 0};
            if (all[(size_t)y * kWidth + x] != expected && ++wrong <= 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << all[(size_t)y * kWidth + x] << " instead of "
                              << expected;
        }
    if (wrong)
        SavePicture("unlit-triangle");
}

TEST_F(GFXDeviceMeshDraw, ABlackSpecularLeavesThePowerOutAndTheLitColourAsWorkedOutByHand)
{
    // A triangle facing +z, lit head-on by a white directional light: the
    // diffuse dot and the half-vector dot are both 1, so a pixel is twice
    // (diffuse + specular) with pow(1, s) = 1.
    const f32 corners[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};
    VB* vb = MakeFlat(corners, 3);
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleList;
    GFXLight light;
    light.eType = GFXLight::kTypeDirectional;
    light.vPosition = Vector3(0.0f, 0.0f, -1.0f);
    light.iColor = 0xffffffffu;
    device->AddLight(&light);
    device->oInput.iSceneAmbient = 0x000000ffu;
    const struct
    {
        u32 specular;
        bool blackSpecular;
        RGB expected;
    } rows[] = {
        {0x000000ffu, true, RGB{128, 64, 32}}, // 2 x (64, 32, 16)
        {0x080808ffu, false, RGB{144, 80, 48}}, // 2 x (64 + 8, 32 + 8, 16 + 8)
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.specular);
        FlatMaterial(0x000000ffu, 0x000000ffu, 0x402010ffu);
        material->SetSpecular(r.specular);
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
        // The pass's vertex program: one directional light (bits 3-4), and
        // bit 30 for a black specular colour; only that one is built.
        const u32 key = 1u << 3 | (r.blackSpecular ? 1u << 30 : 0u);
        EXPECT_NE(device->GetGenericVertexPrograms().Get(key), nullptr);
        EXPECT_EQ(device->GetGenericVertexPrograms().GetCount(), 1u);
        const std::string text = device->GenGenericVertexProgramString_ARBVP(key, nullptr, true);
        EXPECT_EQ(text.find("POW") == std::string::npos, r.blackSpecular);
        device->ReloadShaders();
        const std::vector<RGB> all = ReadRGB();
        ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
        const RGB got = all[(size_t)4 * kWidth + 4];
        EXPECT_NEAR(got.r, r.expected.r, 1);
        EXPECT_NEAR(got.g, r.expected.g, 1);
        EXPECT_NEAR(got.b, r.expected.b, 1);
    }
    device->RemoveAllLights();
}

TEST_F(GFXDeviceMeshDraw, ASkinnedQuadMovedByAJointCoversTheMovedPixels)
{
    // The left half of the target, all of it bound to joint 0.
    const std::vector<Vertex> quad = {{-1, -1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {0, -1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {-1, 1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {0, 1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}};
    VB* vb = MakeSkinned(quad);
    ASSERT_TRUE(vb);
    device->SetVertexSource(vb);
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleStrip;
    FlatMaterial(0x604020ffu, 0x000000ffu, 0x000000ffu);
    device->oInput.iSceneAmbient = 0x000000ffu;
    const RGB shown{0xc0, 0x80, 0x40};
    const RGB clear{0, 0, 0};

    const struct
    {
        const char* name;
        f32 dx; // the joint's move in clip units
        RGB left, right;
    } rows[] = {
        {"in place", 0.0f, shown, clear},
        {"moved one half to the right", 1.0f, clear, shown},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const Matrix44 joint = Translation(r.dx, 0.0f, 0.0f);
        device->oInput.aSkinningMatrices.RemoveAll();
        device->oInput.aSkinningMatrices.Add(&joint);
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
        for (u32 y : {2u, 16u, 29u})
        {
            EXPECT_EQ(Pixel(4, y), r.left) << y;
            EXPECT_EQ(Pixel(12, y), r.left) << y;
            EXPECT_EQ(Pixel(20, y), r.right) << y;
            EXPECT_EQ(Pixel(28, y), r.right) << y;
        }
    }
    device->oInput.aSkinningMatrices.RemoveAll();
}

TEST_F(GFXDeviceMeshDraw, EachDrawReadsItsOwnVerticesWhateverBuffersCameAndWentBefore)
{
    // The attribute arrays stay set between draws; a buffer released and one
    // made after it (GL hands out the freed name again), a skinned draw from
    // the skinning ring, and a flat one after it must each show their own
    // vertices.
    const f32 left[4][2] = {{-1, -1}, {0, -1}, {-1, 1}, {0, 1}};
    const f32 right[4][2] = {{0, -1}, {1, -1}, {0, 1}, {1, 1}};
    const RGB shown{0xc0, 0x80, 0x40};
    const RGB clear{0, 0, 0};
    FlatMaterial(0x604020ffu, 0x000000ffu, 0x000000ffu);
    device->oInput.iSceneAmbient = 0x000000ffu;
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleStrip;
    auto drawAndCheck = [&](const char* what, RGB l, RGB r) {
        SCOPED_TRACE(what);
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
        for (u32 y : {2u, 16u, 29u})
        {
            EXPECT_EQ(Pixel(8, y), l) << y;
            EXPECT_EQ(Pixel(24, y), r) << y;
        }
    };

    VB* first = MakeFlat(left, 4);
    ASSERT_TRUE(first);
    device->SetVertexSource(first);
    drawAndCheck("the left buffer", shown, clear);

    device->SetVertexSource(nullptr);
    buffers.erase(std::find(buffers.begin(), buffers.end(), first));
    first->Release();
    VB* second = MakeFlat(right, 4);
    ASSERT_TRUE(second);
    device->SetVertexSource(second);
    drawAndCheck("a buffer made after the first was released", clear, shown);

    const std::vector<Vertex> quad = {{-1, -1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {0, -1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {-1, 1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}},
                                      {0, 1, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}};
    VB* skinned = MakeSkinned(quad);
    ASSERT_TRUE(skinned);
    const Matrix44 joint = Translation(0.0f, 0.0f, 0.0f);
    device->oInput.aSkinningMatrices.Add(&joint);
    device->SetVertexSource(skinned);
    drawAndCheck("a skinned buffer", shown, clear);
    device->oInput.aSkinningMatrices.RemoveAll();

    device->SetVertexSource(second);
    drawAndCheck("the right buffer again", clear, shown);
}

// ---------------------------------------------------------------------------
// Projector passes

class GFXDeviceProjectorDraw : public GFXDeviceMeshDraw
{
protected:
    // A quad over the whole target at z = 0, drawn with a dark flat material.
    void SetUpQuad()
    {
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        VB* vb = MakeFlat(corners, 4);
        ASSERT_TRUE(vb);
        device->SetVertexSource(vb);
        device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleStrip;
        FlatMaterial(0x202020ffu, 0x000000ffu, 0x000000ffu);
        device->oInput.iSceneAmbient = 0x000000ffu;
        const Matrix44 identity;
        device->SetViewMatrix(&identity, nullptr);
        device->bProjectorsAccepted = true;
        ASSERT_TRUE(device->GetDummyTexture(&white));
    }

    // A projector whose depth axis runs along world x, with its depth range
    // [-0.25, 0.25]: it reaches the middle band of the target only.
    void AddBandProjector(u32 color, u8 blend)
    {
        const Matrix44 swapXZ(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1);
        const Matrix44 projection;
        device->AddProjector(&swapXZ, &projection, -0.25f, 0.25f, GFXMaterial::kTextureMapTypeTexture, white, color,
                             blend);
    }

    GFXTexture* white = nullptr;
};

TEST_F(GFXDeviceProjectorDraw, TheProjectorMaterialIsMadeOnceAndReleasedWithItsTextures)
{
    EXPECT_FALSE(device->GetProjectorMaterial());
    ASSERT_TRUE(device->CheckProjectorMaterial());
    GFXMaterial* m = device->GetProjectorMaterial();
    ASSERT_TRUE(m);
    ASSERT_TRUE(device->GetProjectorTexture(0));
    ASSERT_TRUE(device->GetProjectorTexture(1));
    EXPECT_EQ(device->GetProjectorTexture(0)->GetWidth(), 32u);
    EXPECT_EQ(m->GetEmissive(), 0x7f7f7fffu);
    EXPECT_EQ(m->GetAmbient(), 0u);
    EXPECT_EQ(m->GetDiffuse(), 0u);
    EXPECT_EQ(m->GetSpecular(), 0u);
    ASSERT_TRUE(m->GetBaseMapModifier());
    ASSERT_TRUE(m->GetEffectMapModifier());
    EXPECT_EQ(m->GetBaseMapModifier()->iMappingType, 5u);
    EXPECT_EQ(m->GetEffectMapModifier()->iMappingType, 4u);
    GFXTexture* first = device->GetProjectorTexture(0);
    ASSERT_TRUE(device->CheckProjectorMaterial());
    EXPECT_EQ(device->GetProjectorMaterial(), m);
    EXPECT_EQ(device->GetProjectorTexture(0), first);
    ASSERT_TRUE(device->ReleaseProjectorMaterial());
    EXPECT_FALSE(device->GetProjectorMaterial());
    EXPECT_FALSE(device->GetProjectorTexture(0));
    EXPECT_FALSE(device->GetProjectorTexture(1));
}

TEST_F(GFXDeviceProjectorDraw, EachBlendByteSetsItsEffectAndBlendFactors)
{
    SetUpQuad();
    const struct
    {
        u8 blend;
        u8 effectType;
        GLint src, dst;
    } rows[] = {
        {0, 8, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {1, 9, GL_ZERO, GL_SRC_COLOR},
        {2, 2, GL_SRC_ALPHA, GL_ONE},
        {3, 9, GL_DST_COLOR, GL_SRC_COLOR},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE((int)r.blend);
        device->oInput.aProjectors.RemoveAll();
        AddBandProjector(0xff000080u, r.blend);
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
        ASSERT_TRUE(device->GetProjectorMaterial());
        EXPECT_EQ(device->GetProjectorMaterial()->GetTextureEffectType(), r.effectType);
        GLint src = 0, dst = 0, blending = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &src);
        glGetIntegerv(GL_BLEND_DST_RGB, &dst);
        blending = glIsEnabled(GL_BLEND);
        EXPECT_EQ(src, r.src);
        EXPECT_EQ(dst, r.dst);
        EXPECT_TRUE(blending);
        // The draw gives the object its own material back, with no
        // override left behind.
        EXPECT_EQ(device->oInput.pMaterial, material);
        EXPECT_FALSE(device->bAdditionalPass);
        for (u32 i = 0; i < 4; ++i)
        {
            EXPECT_EQ(device->oInput.aOverrideColors[i], 0u) << i;
            EXPECT_FALSE(device->oInput.aOverrideMaps[i]) << i;
        }
        EXPECT_EQ(device->oInput.aOverrideValues[GFXDevice::InputDatas::kOverrideOpacity][1], 0.0f);
    }

    // Blend byte 5 sets no override and no factor: after a modulating
    // projector it draws with that one's effect (type 9), blended as the
    // render-state set-up blends an additional pass (source alpha, one).
    device->oInput.aProjectors.RemoveAll();
    AddBandProjector(0xff000080u, 1);
    AddBandProjector(0xff000080u, 5);
    ASSERT_TRUE(device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(device->GetProjectorMaterial()->GetTextureEffectType(), 9);
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE);
    device->oInput.aProjectors.RemoveAll();
}

TEST_F(GFXDeviceProjectorDraw, AnAdditiveWhiteProjectorBrightensOnlyThePixelsItReaches)
{
    SetUpQuad();
    const RGB base{0x40, 0x40, 0x40};
    const struct
    {
        const char* name;
        bool accepted;
        bool projector;
        bool middleLit;
    } rows[] = {
        {"no projector", true, false, false},
        {"a projector the object refuses", false, true, false},
        {"a projector on the middle band", true, true, true},
        {"a wireframe draw", true, true, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->oInput.aProjectors.RemoveAll();
        if (r.projector)
            AddBandProjector(0xffffffffu, 2);
        device->bProjectorsAccepted = r.accepted;
        device->Clear(true, true, false, 0x000000ffu);
        const bool wireframe = std::string(r.name) == "a wireframe draw";
        ASSERT_TRUE(device->Draw(wireframe, false, 15, 1.0f, 0.0f, 1.0f));
        u32 wrong = 0;
        for (u32 y : {3u, 16u, 28u})
        {
            // |x| > 0.25 in clip units is outside the projector's depth range.
            for (u32 x : {0u, 2u, 29u, 31u})
                if (Pixel(x, y) != base && ++wrong <= 4)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << Pixel(x, y) << " instead of " << base;
            for (u32 x : {15u, 16u})
            {
                const RGB p = Pixel(x, y);
                const bool lit = p.r > base.r + 16 && p.g > base.g + 16 && p.b > base.b + 16;
                if ((r.middleLit ? !lit : p != base) && ++wrong <= 4)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << p;
            }
        }
        if (wrong)
            SavePicture("projector-band");
    }
    device->oInput.aProjectors.RemoveAll();
    // Neither entry point of other platforms draws here.
    EXPECT_FALSE(device->DrawBatteryIcon());
    EXPECT_FALSE(device->DrawProfilerStatistics());
}

} // namespace
