// The mesh draw: the current sources drawn with the current material, once
// per group of lights that fits the per-pass limits, each pass after the
// first adding its light on top of the previous ones.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Override colour slots of the device state.
const u32 kOverrideEmissive = 0;
const u32 kOverrideAmbient = 1;
const u32 kOverrideDiffuse = 2;
const u32 kOverrideSpecular = 3;

// Opaque black: an override that fully replaces the material's colour.
const u32 kOpaqueBlack = 0x000000ffu;

// Alpha is ignored, so a black of full opacity still counts as reflecting no light.
bool HasRGB(const GFXColor& c) { return c.GetR() || c.GetG() || c.GetB(); }

const f32 kHalfPi = 1.5707964f;

// Generation rows of a stage: row r gives coordinate r of p . m, that is
// column r of m (rows of the transposed matrix).
void SetTexGenRows(f32 (*rows)[4], const Matrix44& m)
{
    // With the translation in m[12] to m[14], row 0 becomes m[0], m[4], m[8], m[12], so the offset
    // lands in the fourth element, where the w of the position multiplies it.
    for (u32 r = 0; r < 4; ++r)
    {
        rows[r][0] = m.m[r];
        rows[r][1] = m.m[4 + r];
        rows[r][2] = m.m[8 + r];
        rows[r][3] = m.m[12 + r];
    }
}

} // namespace

// Having nothing to draw (no vertex source, no material, no visible opacity) counts as success.
// False means wireframe on OpenGL ES, or a set-up that still fails once the light limits can go no
// lower. The light limits are lowered inside the call and stay lowered for later draws.
bool GFXDevice::Draw(bool wireframe, bool invertCulling, DrawPass pass, float opacity, float depthOffset,
                     float lineWidth)
{
    // A retry after a failed set-up comes through here again, so the count covers the last attempt
    // only. Projector passes are not counted.
    iLastDrawPassCount = 0;
    if (wireframe && eDriver == kDriverOpenGLES)
        return false;

    bWireframe = wireframe;
    bInvertedCulling = invertCulling;
    fLineWidth = lineWidth <= oCaps.fMinLineWidth ? oCaps.fMinLineWidth
                                                  : (lineWidth < oCaps.fMaxLineWidth ? lineWidth : oCaps.fMaxLineWidth);
    fDrawOpacity = opacity;
    // The offset is cut to a whole number, 1.75 being recorded as 1. It passes through i32 because
    // converting a negative float straight to an unsigned type is undefined.
    if (pRecorder)
        pRecorder->Record(*this, "Draw", (u32)(i32)depthOffset);
    SetupViewport();

    GFXMaterial* m = oInput.pMaterial;
    if (!oInput.pVertexSource || !m)
        return true;
    const f32* over = oInput.aOverrideValues[InputDatas::kOverrideOpacity];
    // over[0] is the override value and over[1] its weight against the material's own opacity.
    // With value 1, weight 0.25 and a material opacity of 0 the result is 0.25, which the draw's
    // opacity then scales.
    const f32 effective = opacity * (over[1] * over[0] + (1.0f - over[1]) * (m->GetOpacity() / 255.0f));
    // Written as a negated comparison so that a NaN opacity is also rejected.
    if (!(effective > 1e-6f))
        return true;

    // Light passes.
    const u32 nd = oInput.aDirLights.GetCount();
    const u32 np = oInput.aPntLights.GetCount();
    const u32 dirPerPass = m_aLightLimits[kLightLimitDirectional];
    const u32 pntPerPass = m_aLightLimits[kLightLimitPoint];
    const u32 perPass = m_aLightLimits[kLightLimitAll];
    bool split = false;
    bool unlitFirst = false;
    u32 passes = 1;
    if (nd + np)
    {
        GFXColor diffuse(m->GetDiffuse());
        GFXColor specular(m->GetSpecular());
        const GFXColor diffuseOver(oInput.aOverrideColors[kOverrideDiffuse]);
        const GFXColor specularOver(oInput.aOverrideColors[kOverrideSpecular]);
        // The override's alpha is its weight: 0 keeps the material's colour and 255 replaces it.
        // The test below has to look at the mixed colours, since an override can blacken a lit
        // material or give colour to a black one.
        diffuse.FadeToColor(diffuseOver, diffuseOver.GetA() * GFXColor::kInv255);
        specular.FadeToColor(specularOver, specularOver.GetA() * GFXColor::kInv255);
        // If both colours are black no light can show, so the single pass runs with empty light
        // lists.
        if (HasRGB(diffuse) || HasRGB(specular))
        {
            split = true;
            // This is the rounded-up number of passes less one. Five directional lights at two per
            // pass give (5 - 1) / 2 = 2, four point lights at one per pass give 3, and the larger
            // makes 4 passes. Testing nd and np first keeps the unsigned subtraction from wrapping
            // at zero, and testing the limits avoids a division by zero.
            const u32 a = nd && dirPerPass ? (nd - 1) / dirPerPass : 0;
            const u32 b = np && pntPerPass ? (np - 1) / pntPerPass : 0;
            passes = (a > b ? a : b) + 1;
            // Fixed pipeline over pre-lit vertex colours: the colours are
            // drawn alone first and the lights are added on top.
            const u32 flags = m->GetFlags();
            const bool colours = oInput.pColorSource && oInput.pColorSource->HasComponent(GFXVertexBuffer::kComponentColor);
            if (colours && (flags & GFXMaterial::kFlagPreLightingReceiver) &&
                !(flags & GFXMaterial::kFlagPreLightingType2) && !bUseVertexPrograms)
            {
                unlitFirst = true;
                ++passes;
            }
        }
    }

    // Passes after the first overwrite these two slots. They are put back after the loop even when
    // a pass failed, so a retry starts from the caller's overrides.
    const u32 savedEmissive = oInput.aOverrideColors[kOverrideEmissive];
    const u32 savedAmbient = oInput.aOverrideColors[kOverrideAmbient];
    u32 dirCursor = 0, pntCursor = 0;
    bool failed = false;
    for (u32 k = 0; k < passes; ++k)
    {
        bAdditionalPass = k > 0;
        // With a depthOffset of 2 the first pass gets -2 and the later ones -3, which biases the
        // added light in front of the surface already drawn at the same depth.
        fPolygonOffset = k == 0 ? -depthOffset : -depthOffset - 1.0f;
        oInput.aPassDirLights.RemoveAll(false);
        oInput.aPassPntLights.RemoveAll(false);
        if (split && !(unlitFirst && k == 0))
        {
            u32 taken = 0;
            // The cursors carry over between passes: five lights at two per pass are taken as 0-1,
            // 2-3, then 4. Directional lights are taken first, so with limits of 2 directional, 3
            // point and 4 in all, two directional lights leave room for two point lights.
            const u32 dirEnd = dirCursor + dirPerPass < nd ? dirCursor + dirPerPass : nd;
            while (dirCursor < dirEnd && taken < perPass)
            {
                oInput.aPassDirLights.Add(oInput.aDirLights[dirCursor++]);
                ++taken;
            }
            const u32 pntEnd = pntCursor + pntPerPass < np ? pntCursor + pntPerPass : np;
            while (pntCursor < pntEnd && taken < perPass)
            {
                oInput.aPassPntLights.Add(oInput.aPntLights[pntCursor++]);
                ++taken;
            }
        }
        // Emissive and ambient light belong to the surface once. Since the passes add up, leaving
        // them in would brighten the surface with each further pass.
        if (k > 0)
        {
            oInput.aOverrideColors[kOverrideEmissive] = kOpaqueBlack;
            oInput.aOverrideColors[kOverrideAmbient] = kOpaqueBlack;
        }
        if (!SetupRS() || !SetupVPU() || !SetupFPU() || !SetupVPU2())
        {
            // What the failed set-up wrote (stage fields of the vertex
            // configuration, skinning flags) would otherwise go into the
            // program key of the next pass drawn.
            PostDrawCleanup();
            failed = true;
            break;
        }
        DrawPrimitives();
        PostDrawCleanup();
        ++iLastDrawPassCount;
    }
    bAdditionalPass = false;
    oInput.aOverrideColors[kOverrideEmissive] = savedEmissive;
    oInput.aOverrideColors[kOverrideAmbient] = savedAmbient;

    // Each step lowers at least one limit, so the retries end. Point lights give way first, then
    // directional ones, then the total. From 3 point, 2 directional and 4 in all, the steps are
    // 2/2/3, 1/2/2 and 1/1/1, after which a further failure returns false.
    if (failed)
    {
        u32* limits = m_aLightLimits;
        if (limits[kLightLimitPoint] >= 2)
        {
            --limits[kLightLimitPoint];
            --limits[kLightLimitAll];
            Log::WarningF(LogCategory::kRendering, "Falling back to max %d point light(s) per pass",
                          (int)limits[kLightLimitPoint]);
        }
        else if (limits[kLightLimitDirectional] >= 2)
        {
            --limits[kLightLimitDirectional];
            --limits[kLightLimitAll];
            Log::WarningF(LogCategory::kRendering, "Falling back to max %d directional light(s) per pass",
                          (int)limits[kLightLimitDirectional]);
        }
        else if (limits[kLightLimitAll] >= 2)
        {
            --limits[kLightLimitAll];
            Log::WarningF(LogCategory::kRendering, "Falling back to max %d light(s) per pass",
                          (int)limits[kLightLimitAll]);
        }
        else
            return false;
        return Draw(wireframe, invertCulling, pass, opacity, depthOffset, lineWidth);
    }

    // Projectors go on top of finished light passes, so this must stay after the loop and the
    // retry.
    if (bProjectorsAccepted && oCaps.bProjectors && !wireframe && CheckProjectorMaterial())
        DrawProjectorPasses(depthOffset);
    return true;
}

// Draws one extra pass per projector by swapping the projector material into the shared input
// state. The material is used without a null test, so CheckProjectorMaterial must have succeeded
// first, as it has in Draw.
bool GFXDevice::DrawProjectorPasses(float depthOffset)
{
    if (oInput.aProjectors.GetCount() == 0)
        return true;

    // Unlit passes of the projector material on top of what is drawn; the
    // projector material is borrowed, no reference is taken.
    GFXMaterial* savedMaterial = oInput.pMaterial;
    bAdditionalPass = true;
    fPolygonOffset = -1.0f - depthOffset;
    oInput.aPassDirLights.RemoveAll(false);
    oInput.aPassPntLights.RemoveAll(false);
    oInput.pMaterial = m_pProjectorMaterial;
    ResetMaterialOverrides();

    // Rotation that turns the projector's depth axis onto the fall-off
    // texture's v axis.
    Quaternion q;
    q.SetAngles(kHalfPi, 0.0f, 0.0f);
    Matrix44 rotation;
    if (!(std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f && std::fabs(q.z) < 1e-6f &&
          std::fabs(q.w - 1.0f) < 1e-6f))
        rotation.CreateRotation(q);
    // Clip space [-1, 1] to texture space [0, 1].
    const Matrix44 bias(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    // The width sets the size of one texel along the depth range below; 32 stands in when there is
    // no texture.
    const f32 fallOffWidth = m_pProjectorTexture1 ? (f32)m_pProjectorTexture1->GetWidth() : 32.0f;

    const u32 count = oInput.aProjectors.GetCount();
    for (u32 i = 0; i < count; ++i)
    {
        const GFXProjector& p = oInput.aProjectors[i];
        if (p.iBlend <= 3)
        {
            static const u8 kEffectTypes[4] = {8, 9, 2, 9};
            const bool weighted = p.iBlend == 1 || p.iBlend == 3;
            SetMaterialOverriddenBaseMap(p.pResource, p.iMapType);
            SetMaterialOverriddenEffectMap(p.iBlend == 3 ? m_pProjectorTexture2 : m_pProjectorTexture1, 1);
            m_pProjectorMaterial->SetTextureEffectType(kEffectTypes[p.iBlend]);
            // The low byte is alpha, the weight of the override. For 0x80402040 an unweighted
            // blend uses 0x804020ff and replaces the emissive colour fully, while a weighted one
            // keeps 0x40, about a quarter. The opacity below takes 64 / 255 in both cases.
            oInput.aOverrideColors[kOverrideEmissive] = weighted ? p.iColor : (p.iColor | 0xffu);
            f32* opacity = oInput.aOverrideValues[InputDatas::kOverrideOpacity];
            opacity[0] = (f32)(p.iColor & 0xffu) / 255.0f;
            opacity[1] = 1.0f;
        }
        // A failure here skips this projector only and leaves the light limits alone.
        if (!SetupRS() || !SetupVPU() || !SetupFPU() || !SetupVPU2())
        {
            PostDrawCleanup(); // as for a failed light pass
            continue;
        }
        GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
        if (ctx)
        {
            // These states must follow SetupRS, which could otherwise overwrite them, and precede
            // DrawPrimitives.
            ctx->SetRenderState(GFXDeviceContext::kRSBlendEnable, 1);
            if (oCaps.iVendorClass == kVendorImagination)
                ctx->SetRenderState(GFXDeviceContext::kRSAlphaTest, 0);
            else
            {
                // Greater than 0 drops only fragments whose alpha is exactly zero.
                ctx->SetRenderState(GFXDeviceContext::kRSAlphaTest, 1);
                ctx->SetRenderState(GFXDeviceContext::kRSAlphaFunc, GFXDeviceContext::kCompareGreater);
                ctx->SetRenderStateF(GFXDeviceContext::kRSAlphaRef, 0.0f);
            }
            GFXDevice_Draw_SetupProjectorAlphaBlending(p.iBlend);

            // Stage 0: eye position -> world -> projector -> its clip space
            // -> [0, 1].
            const Matrix44 eye = bias * p.mSecond * p.mFirst * oInput.mViewInverse;
            // The bias acts last and before the division by w: clip x = -w gives 0 and x = w gives
            // w, which becomes 1 once divided.
            SetTexGenRows(ctx->aStages[0].aTexGen, eye);
            // Outside the projected image the border colour is sampled; plain clamping would smear
            // the edge texels across the rest of the surface.
            ctx->SetStageState(0, GFXDeviceContext::kSSWrapU, GFXDeviceContext::kWrapClampBorder);
            ctx->SetStageState(0, GFXDeviceContext::kSSWrapV, GFXDeviceContext::kWrapClampBorder);

            // Stage 1: object position -> projector space, depth mapped so
            // that near and far land one texel inside the clear end rows.
            const f32 e = (p.fFar - p.fNear) / fallOffWidth;
            const f32 n = p.fFar - p.fNear + 2.0f * e;
            Matrix44 scale;
            // Equal near and far distances would divide by zero; v is then 0 everywhere.
            if (std::fabs(n) < 1e-6f)
                scale.m[5] = scale.m[13] = 0.0f;
            else
            {
                // For near 1, far 33 and width 32, e is 1 and n is 34, so v = -y / 34. A rotated y
                // of -1 gives about 0.03 and -33 gives about 0.97.
                scale.m[5] = -1.0f / n;
                scale.m[13] = -(p.fNear - e) / n;
            }
            const Matrix44 object = scale * rotation * p.mFirst * oInput.mModel;
            SetTexGenRows(ctx->aStages[1].aTexGen, object);
            // Point sampling keeps neighbouring fall-off rows from mixing.
            ctx->SetStageState(1, GFXDeviceContext::kSSMinFilter, GFXDeviceContext::kMinPoint);
            ctx->SetStageState(1, GFXDeviceContext::kSSMagFilter, GFXDeviceContext::kMagPoint);
        }
        DrawPrimitives();
        PostDrawCleanup();
    }

    // The borrowed material and the last projector's overrides must not leak into the next draw.
    oInput.pMaterial = savedMaterial;
    ResetMaterialOverrides();
    bAdditionalPass = false;
    return true;
}

// Sets the factors only; the caller enables blending. A mode above 3 leaves the current factors as
// they are.
bool GFXDevice_Draw_SetupProjectorAlphaBlending(u8 blend)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || blend > 3)
        return true;
    typedef GFXDeviceContext Ctx;
    // Mode 0 is ordinary alpha blending, 1 multiplies, and 2 adds the source scaled by its alpha.
    // Mode 3 gives twice source times destination: a source of 0.5 changes nothing, and 0.75 over
    // 0.4 gives 0.6.
    static const u32 kFactors[4][2] = {{Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha},
                                       {Ctx::kBlendZero, Ctx::kBlendSrcColor},
                                       {Ctx::kBlendSrcAlpha, Ctx::kBlendOne},
                                       {Ctx::kBlendDstColor, Ctx::kBlendSrcColor}};
    ctx->SetRenderState(Ctx::kRSBlendSrc, kFactors[blend][0]);
    ctx->SetRenderState(Ctx::kRSBlendDst, kFactors[blend][1]);
    return true;
}

// Runs after each pass, drawn or failed, and works without a current context, in which case only
// the device's own fields are reset.
bool GFXDevice::PostDrawCleanup()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (bUseVertexPrograms)
    {
        if (ctx)
            ctx->iVertexShader = 0;
        oVPUConfig = VPUConfig();
    }
    if (bUseFragmentPrograms)
    {
        if (ctx)
            ctx->iFragmentShader = 0;
        oFPUConfig = FPUConfig();
    }
    // Vertex colours are off between draws; the stream set-up of the next
    // draw turns them on again where it binds some.
    if (ctx)
        ctx->SetRenderState(GFXDeviceContext::kRSVertexColor, 0);
    // These flags describe one pass's sources and are worked out afresh by the next set-up; a
    // stale one would describe the wrong mesh.
    bBlendingNeeded = false;
    bSkinnedSource = false;
    bGPUSkinning = false;
    bCPUSkinned = false;
    bVertexColorStreamBound = false;
    bModelScaled = false;
    fEffectiveOpacity = 0.0f;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
