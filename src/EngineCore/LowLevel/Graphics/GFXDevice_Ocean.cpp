// The ocean draw: one subset of the scene's ocean mesh with special program
// pair 3 + 48 (projective reflection and refraction perturbed by a normal
// map, a Fresnel mix, the surface colour by distance and foam on the
// crests). The caller has set the sources and the model matrix.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;

const u32 kOceanVertexProgram = 3;
const u32 kOceanFragmentProgram = 48;
// Constant semantics: uVPCustom0 and uFPCustom0.
const u8 kSemanticVPCustom0 = 65;
const u8 kSemanticFPCustom0 = 30;
// Registers of the vertex customs (after the eight texture generation rows).
const u32 kRegisterVPCustom0 = 8;
const u32 kMaxAnisotropy = 16;

void SetFragmentConstant(Ctx* ctx, u32 slot, f32 x, f32 y, f32 z, f32 w)
{
    ctx->SetFragmentProgramConstant(slot, (u8)(kSemanticFPCustom0 + slot), x, y, z, w);
}

void BindStage(Ctx* ctx, u32 stage, const GFXTexture* texture, bool mirrored, u32 anisotropy)
{
    Ctx::TextureStage& st = ctx->aStages[stage];
    const u32 handle = texture ? texture->GetDeviceHandle() : 0;
    const u8 pow2 = texture && texture->IsPowerOfTwo() ? 1 : 0;
    if (st.iTexture != handle || st.aExtra[0] != pow2)
    {
        st.iTexture = handle;
        st.aExtra[0] = pow2;
        st.aExtra[1] = 0;
        st.iDirty |= 1u << Ctx::kSSExtra;
    }
    const u32 wrap = mirrored ? Ctx::kWrapMirror : Ctx::kWrapRepeat;
    ctx->SetStageState(stage, Ctx::kSSWrapU, wrap);
    ctx->SetStageState(stage, Ctx::kSSWrapV, wrap);
    // The render maps have no mipmaps; the normal and foam maps are filtered
    // between levels when they have them.
    const bool trilinear = !mirrored && texture && texture->GetMipLevelCount() >= 2;
    ctx->SetStageState(stage, Ctx::kSSMinFilter, trilinear ? Ctx::kMinLinearMipLinear : Ctx::kMinLinear);
    ctx->SetStageState(stage, Ctx::kSSMagFilter, Ctx::kMagLinear);
    ctx->SetStageState(stage, Ctx::kSSAnisotropy, anisotropy);
    if (ctx->iTextureStageCount < stage + 1)
        ctx->iTextureStageCount = stage + 1;
}

// Row i of m as the programs read it.
void ShaderRow(const Matrix44& m, u32 i, f32* out)
{
    out[0] = m[i];
    out[1] = m[4 + i];
    out[2] = m[8 + i];
    out[3] = m[12 + i];
}

// The texture generation rows of a projective map: clip space biased into
// [0, w] (flipped vertically for the reflection), then the tile's scale and
// offset; the program divides by w per fragment.
void ProjectiveRows(const f32 clip[4][4], bool flipY, const Vector2& tileScale, const Vector2& tileOffset,
                    f32 rows[4][4])
{
    const f32 sy = flipY ? -0.5f : 0.5f;
    for (u32 c = 0; c < 4; ++c)
    {
        const f32 x = 0.5f * clip[0][c] + 0.5f * clip[3][c];
        const f32 y = sy * clip[1][c] + 0.5f * clip[3][c];
        rows[0][c] = x * tileScale.x + clip[3][c] * tileOffset.x;
        rows[1][c] = y * tileScale.y + clip[3][c] * tileOffset.y;
        rows[2][c] = clip[2][c];
        rows[3][c] = clip[3][c];
    }
}

} // namespace

bool GFXDevice::DrawOcean(u32 surfaceColor, GFXTexture* reflectionMap, GFXTexture* refractionMap,
                          GFXTexture* normalMap, float normalMapTiling, GFXTexture* foamMap, float foamMapTiling,
                          float wavesAmplitude, float reflectionNoiseScale, float refractionNoiseScale,
                          float fresnelPower, float fresnelBias, float surfaceColorMaxDistance, bool wireframe)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    ctx->Reset();
    bWireframe = wireframe;
    bInvertedCulling = false;
    SetupViewport();
    SetupRS();
    SetupVPU_Streams();

    ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
    ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 1);
    ctx->SetRenderState(Ctx::kRSDepthTest, 1);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);

    // The device's limit, which GLES2 does not pass on (0 there).
    const u32 anisotropy =
        oCaps.iMaxTextureAnisotropy < kMaxAnisotropy ? oCaps.iMaxTextureAnisotropy : kMaxAnisotropy;
    BindStage(ctx, 0, reflectionMap, true, anisotropy);
    BindStage(ctx, 1, refractionMap, true, anisotropy);
    BindStage(ctx, 2, normalMap, false, anisotropy);
    BindStage(ctx, 3, foamMap, false, anisotropy);

    if (bUseVertexPrograms && bUseFragmentPrograms)
    {
        // Without its programs the surface would come out meaningless: skip it.
        if (!SetupSpecialLinkedProgram(kOceanVertexProgram, kOceanFragmentProgram))
            return false;

        const Matrix44 mvp = oInput.mProjection * (oInput.mView * oInput.mModel);
        f32 clip[4][4];
        for (u32 i = 0; i < 4; ++i)
            ShaderRow(mvp, i, clip[i]);
        f32 reflection[4][4], refraction[4][4];
        ProjectiveRows(clip, true, oInput.vTileScale, oInput.vTileOffset, reflection);
        ProjectiveRows(clip, false, oInput.vTileScale, oInput.vTileOffset, refraction);
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 4; ++c)
            {
                ctx->aStages[0].aTexGen[r][c] = reflection[r][c];
                ctx->aStages[1].aTexGen[r][c] = refraction[r][c];
            }

        const Matrix44& model = oInput.mModel;
        const f32 w = model[15];
        const f32 invW = fabsf(w) < 1e-6f ? 0.0f : 1.0f / w;
        const f32 half = wavesAmplitude * 0.5f;
        f32 h = fabsf(half) < 1e-6f ? 0.001f : 1.0f / half;
        if (!(h >= 0.001f))
            h = 0.001f;
        ctx->SetVertexProgramConstant(kRegisterVPCustom0, kSemanticVPCustom0, model[12] * invW, model[13] * invW,
                                      model[14] * invW, h);
        ctx->SetVertexProgramConstant(kRegisterVPCustom0 + 1, kSemanticVPCustom0 + 1, normalMapTiling, foamMapTiling,
                                      0.0f, 1.0f);

        const Vector3& eye = oInput.vEyePosition;
        const f32 k = 1.0f / 255.0f;
        SetFragmentConstant(ctx, 0, eye.x, eye.y, eye.z, 1.0f);
        SetFragmentConstant(ctx, 1, (f32)((surfaceColor >> 24) & 0xFF) * k, (f32)((surfaceColor >> 16) & 0xFF) * k,
                            (f32)((surfaceColor >> 8) & 0xFF) * k, 1.0f - (f32)(surfaceColor & 0xFF) * k);
        SetFragmentConstant(ctx, 2, fresnelPower, fresnelBias, surfaceColorMaxDistance, 1.0f);
        SetFragmentConstant(ctx, 3, reflectionNoiseScale, refractionNoiseScale, 0.0f, 1.0f);
    }

    iPrimitiveType = kPrimitiveTypeTriangleList;
    DrawPrimitives();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
