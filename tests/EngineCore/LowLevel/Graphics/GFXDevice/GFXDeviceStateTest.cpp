// The device state of the next draws: held slots and what the frame
// operations drop, the light filter, the view decomposition, the override
// reset, the light-map modifier and the buffer-access mirror in the context.
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

// Each test gets one material, one vertex buffer and one index buffer, and the fixture holds a
// single reference to each. A count of 2 in a test therefore means that the device holds exactly
// one more.
class GFXDeviceState : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(GFXMaterial::Create(material));
        ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1T1, GFXVertexBuffer::kUsageStatic, 3,
                                            &vertices));
        ASSERT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 3, &indices));
    }
    // The fixture gives back its own references before the base is torn down, the reverse of the
    // order in SetUp.
    void TearDown() override
    {
        material->Release();
        vertices->Release();
        indices->Release();
        GLDeviceFixture::TearDown();
    }
    GFXMaterial* material = nullptr;
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer* indices = nullptr;
};

TEST_F(GFXDeviceState, HeldSlotsKeepOneReferenceUntilDropped)
{
    ASSERT_EQ(material->GetRefCount(), 1u);
    device->SetMaterial(material);
    // Setting the material already in the slot must not count twice: the fixture's reference plus
    // the slot's makes 2, not 3.
    device->SetMaterial(material);
    EXPECT_EQ(material->GetRefCount(), 2u);
    device->SetMaterial(nullptr);
    EXPECT_EQ(material->GetRefCount(), 1u);

    // The override kind changes only with the resource.
    device->SetMaterialOverriddenBaseMap(material, 3);
    device->SetMaterialOverriddenBaseMap(material, 5);
    EXPECT_EQ(device->oInput.aOverrideMapKinds[GFXDevice::InputDatas::kOverrideBaseMap], 3);
    // Two calls on the same override slot still add one reference, as with the material slot
    // above.
    EXPECT_EQ(material->GetRefCount(), 2u);

    // EndScene drops sources, material and override maps and switches fog off.
    device->SetVertexSource(vertices);
    device->SetIndexSource(indices);
    // The base map override still holds the material, so this second slot brings its count to 3.
    // The check for 1 further down shows that both slots let go.
    device->SetMaterial(material);
    device->oInput.bFogEnable = true;
    const Matrix44 joint;
    device->oInput.aSkinningMatrices.Add(&joint);
    EXPECT_EQ(vertices->GetRefCount(), 2u);
    ASSERT_TRUE(device->BeginScene(false));
    ASSERT_TRUE(device->EndScene());
    // The skinning matrices stay: only SetRenderTarget and Reset drop them.
    EXPECT_EQ(device->oInput.aSkinningMatrices.GetCount(), 1u);
    // The getter adds no reference, so this pointer is borrowed and is not released here. It stays
    // valid while no target is current, because the default slot still holds the target.
    GFXRenderTarget* window = nullptr;
    device->GetDefaultRenderTarget(&window);
    device->SetRenderTarget(window); // the same target: nothing dropped
    EXPECT_EQ(device->oInput.aSkinningMatrices.GetCount(), 1u);
    device->SetRenderTarget(nullptr);
    EXPECT_EQ(device->oInput.aSkinningMatrices.GetCount(), 0u);
    device->SetRenderTarget(window);
    // The list is filled again so that the Reset further down has a matrix to drop.
    device->oInput.aSkinningMatrices.Add(&joint);
    EXPECT_EQ(vertices->GetRefCount(), 1u);
    EXPECT_EQ(indices->GetRefCount(), 1u);
    EXPECT_EQ(material->GetRefCount(), 1u);
    EXPECT_FALSE(device->oInput.bFogEnable);
    // The variable starts non-null, so reading null back proves that the getter writes the empty
    // slot out instead of leaving the argument alone.
    GFXVertexBuffer* out = vertices;
    device->GetVertexSource(&out);
    EXPECT_EQ(out, nullptr);

    // A shadow PBuffer is held like the shadow textures.
    GFXPBuffer* pbuffer = nullptr;
    ASSERT_TRUE(QOV_ALLOC(GFXPBuffer, pbuffer, 0));
    device->SetShadowPBuffer(2, pbuffer);
    device->SetShadowPBuffer(2, pbuffer);
    EXPECT_EQ(pbuffer->GetRefCount(), 2u);
    GFXPBuffer* held = nullptr;
    device->GetShadowPBuffer(2, &held);
    EXPECT_EQ(held, pbuffer);

    // Reset drops the shadow textures and PBuffers as well, not the override
    // maps, and forgets that the last source was skinned.
    device->SetMaterialOverriddenEffectMap(material, 1);
    device->SetVertexSource(vertices);
    device->bSkinnedSource = true;
    ASSERT_TRUE(device->Reset());
    EXPECT_FALSE(device->bSkinnedSource);
    EXPECT_EQ(device->oInput.aSkinningMatrices.GetCount(), 0u);
    EXPECT_EQ(vertices->GetRefCount(), 1u);
    EXPECT_EQ(pbuffer->GetRefCount(), 1u);
    device->GetShadowPBuffer(2, &held);
    EXPECT_EQ(held, nullptr);
    pbuffer->Release();
    EXPECT_EQ(material->GetRefCount(), 2u);
    device->ResetMaterialOverrides();
    EXPECT_EQ(material->GetRefCount(), 1u);
}

TEST_F(GFXDeviceState, OnlyLightsWithColourAreListed)
{
    struct Row
    {
        u32 type;
        // The low byte plays no part in the test for colour: 0x000000ff is skipped, while
        // 0x00000100, with a single step of blue, is listed.
        u32 color;
        // Running totals of the two lists after this row's light was added, not what the row adds
        // by itself. The black first light leaves both at 0.
        u32 dir, pnt;
    };
    const Row rows[] = {
        {GFXLight::kTypeDirectional, 0x000000ffu, 0, 0}, // black, opaque
        {GFXLight::kTypeDirectional, 0x00000100u, 1, 0}, // blue 1
        {GFXLight::kTypePoint, 0xff000000u, 1, 1},
        {GFXLight::kTypeNone, 0x00ff0000u, 1, 2}, // any other type is a point light
        {GFXLight::kTypeDirectional, 0x00000100u, 2, 2},
    };
    GFXLight lights[5];
    for (u32 i = 0; i < 5; ++i)
    {
        lights[i].eType = rows[i].type;
        lights[i].iColor = rows[i].color;
        device->AddLight(&lights[i]);
        EXPECT_EQ(device->oInput.aDirLights.GetCount(), rows[i].dir) << i;
        EXPECT_EQ(device->oInput.aPntLights.GetCount(), rows[i].pnt) << i;
    }
    device->RemoveAllLights();
    EXPECT_TRUE(device->oInput.aDirLights.IsEmpty() && device->oInput.aPntLights.IsEmpty());
}

TEST_F(GFXDeviceState, ViewMatrixKeepsTheCamera)
{
    // A camera at (1, 2, 3) turned 90 degrees about Y: its view matrix is
    // the inverse of that transform.
    Matrix44 camera;
    camera.SetIdentity();
    // Elements 0 to 2 are where the X axis goes, here (0, 0, -1), and 8 to 10 where Z goes, here
    // (1, 0, 0). Elements 12 to 14 hold the position.
    camera.m[0] = 0;
    camera.m[2] = -1;
    camera.m[8] = 1;
    camera.m[10] = 0;
    camera.m[12] = 1;
    camera.m[13] = 2;
    camera.m[14] = 3;
    Matrix44 view;
    ASSERT_TRUE(view.SetInverse(camera));
    // With no inverse passed, the device has to work it out itself, which is why the inverse read
    // back below must equal the camera.
    device->SetViewMatrix(&view, nullptr);
    const GFXDevice::InputDatas& in = device->oInput;
    EXPECT_NEAR(in.vEyePosition.x, 1, 1e-5f);
    EXPECT_NEAR(in.vEyePosition.y, 2, 1e-5f);
    EXPECT_NEAR(in.vEyePosition.z, 3, 1e-5f);
    Matrix44 inverse;
    device->GetViewMatrixInv(&inverse);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(inverse.m[i], camera.m[i], 1e-5f) << i;
    // The camera's X axis lies along the world's Z axis; either sign is accepted.
    EXPECT_NEAR(std::fabs(in.vEyeAxisX.z), 1, 1e-5f);

    // A matrix that cannot be decomposed leaves the unit axes but is kept.
    Matrix44 flat;
    flat.SetIdentity();
    // A zero in the last diagonal element makes the determinant 0, so this matrix has no inverse.
    flat.m[15] = 0;
    device->SetViewMatrix(&flat, &camera);
    // The previous view left this axis along Z, so an x of 1 shows that the axes were set back and
    // are not left over from that call.
    EXPECT_EQ(in.vEyeAxisX.x, 1.0f);
    EXPECT_EQ(in.vEyeAxisZ.z, 1.0f);
    Matrix44 got;
    device->GetViewMatrix(&got);
    EXPECT_EQ(got.m[15], 0.0f);
    device->GetViewMatrixInv(&got);
    // The 1 is the camera's x position: the inverse handed in is stored as given, even though it
    // does not belong to the flat matrix.
    EXPECT_EQ(got.m[12], 1.0f);
}

TEST_F(GFXDeviceState, OverridesResetAndTheLightMapModifierMask)
{
    GFXDevice::InputDatas& in = device->oInput;
    in.aOverrideColors[1] = 0x12345678u;
    in.vBaseUVScale = Vector2(3, 3);
    in.aOverrideValues[2][1] = 0.5f;
    in.aOverrideTransformSet[GFXDevice::InputDatas::kEffectOffsetSet] = 1;
    device->ResetMaterialOverrides();
    EXPECT_EQ(in.aOverrideColors[1], 0u);
    EXPECT_EQ(in.vBaseUVScale.x, 1.0f);
    EXPECT_EQ(in.aOverrideValues[2][1], 0.0f);
    // The reset does not simply clear these flags: entries 1 and 4 come back as 1.
    const u8 expectedSet[6] = {0, 1, 0, 0, 1, 0};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(in.aOverrideTransformSet[i], expectedSet[i]) << i;

    // Each non-zero component sets a bit, in the order U offset, V offset, U scale, V scale. Here
    // V offset gives 2 and U scale gives 4, so the mask is 6.
    device->SetLightMapMappingModifier(Vector2(0, 0.5f), Vector2(2, 0));
    EXPECT_EQ(in.oLightMapModifier.iAnimationMask, 6);
    EXPECT_EQ(in.oLightMapModifier.oVOffset.base, 0.5f);
    EXPECT_EQ(in.oLightMapModifier.oUScale.base, 2.0f);
    // A scale of 1 still counts as non-zero, so both scale bits are set, 4 + 8 = 12, and both
    // offset bits are clear.
    device->SetLightMapMappingModifier(Vector2(0, 0), Vector2(1, 1));
    EXPECT_EQ(in.oLightMapModifier.iAnimationMask, 12);
    EXPECT_EQ(in.oLightMapModifier.oVOffset.base, 0.5f); // masked off, kept
}

TEST_F(GFXDeviceState, BufferAccessDirtiesTheContextOnlyOnChange)
{
    Ctx* ctx = Context();
    device->SetDepthBufferAcces(true, false);
    // Applying the changes clears the two depth bits, 0x200 and 0x400, so that whatever shows up
    // in them afterwards comes from the next call.
    ctx->ApplyChanges();
    EXPECT_EQ(ctx->iDirtyRenderStates & 0x600u, 0u);
    device->SetDepthBufferAcces(true, false);
    EXPECT_EQ(ctx->iDirtyRenderStates & 0x600u, 0u);
    device->SetDepthBufferAcces(true, true);
    // Only the second argument changed, so only the depth write bit, 0x400, is dirty.
    EXPECT_EQ(ctx->iDirtyRenderStates & 0x600u, 0x400u);
    EXPECT_TRUE(device->bDepthWrite);
    ctx->ApplyChanges();
    GLboolean mask = GL_FALSE;
    // The driver is asked after ApplyChanges, since the setter marks the context's words and the
    // apply step brings them to GL. The mask starts false, so true has to come from the driver.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);

    // Words the back end leaves alone keep their dirty bits: start clean.
    device->SetStencilBufferAcces(false, true);
    device->SetColorBufferAcces(true);
    ctx->iDirtyRenderStates = 0;
    device->SetStencilBufferAcces(true, true);
    device->SetColorBufferAcces(true);
    // Only the stencil test went from off to on, which is bit 0x20000. The second stencil argument
    // and the colour access repeat their earlier values and add nothing.
    EXPECT_EQ(ctx->iDirtyRenderStates, 0x20000u);
    device->SetColorBufferAcces(false);
    // Dirty bits pile up until they are cleared: the colour change adds 0x80 to the stencil bit
    // already there.
    EXPECT_EQ(ctx->iDirtyRenderStates, 0x20080u);
    EXPECT_EQ(ctx->aRenderStates[Ctx::kRSStencilTest], 1u);
}

} // namespace
