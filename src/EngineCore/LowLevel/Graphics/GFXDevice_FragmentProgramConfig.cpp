// Fragment-unit configuration of one mesh pass: the record the generic
// fragment program key is packed from, the texture stages it needs in their
// order, the fragment program and its constant registers.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

namespace Halvane {
namespace EngineCore {

typedef GFXDeviceContext Ctx;

namespace {

// Fragment register semantics written here.
const u8 kSemanticEffectParams = 1;
const u8 kSemanticFogParams = 2;
const u8 kSemanticAlphaParams = 3;
const u8 kSemanticSpecular = 4;
const u8 kSemanticFresnel = 5;
const u8 kSemanticLightDir = 6;
const u8 kSemanticLightHalf = 12;
const u8 kSemanticLightColor = 18;
const u8 kSemanticLightPos = 24;

void SetFragmentConstant(GFXDeviceContext* ctx, u32 reg, u8 semantic, f32 x, f32 y, f32 z, f32 w)
{
    ctx->SetFragmentProgramConstant(reg, semantic, x, y, z, w);
}

f32 Unit(u8 byte)
{
    return byte / 255.0f;
}

bool HasRGB(const GFXColor& c)
{
    return c.GetR() || c.GetG() || c.GetB();
}

// A light colour times the context's diffuse colour, per channel, 0-1.
Vector3 LitColor(u32 light, u32 diffuse)
{
    const GFXColor l(light), d(diffuse);
    return Vector3(Unit(l.GetR()) * Unit(d.GetR()), Unit(l.GetG()) * Unit(d.GetG()), Unit(l.GetB()) * Unit(d.GetB()));
}

} // namespace

bool GFXDevice::SetupFPU()
{
    SetupFPUConfig();
    return bUseFragmentPrograms ? SetupFPU_PFP() : SetupFPU_FFP();
}

bool GFXDevice::SetupFPUConfig()
{
    FPUConfig& c = oFPUConfig;
    c = FPUConfig();
    const GFXMaterial* m = oInput.pMaterial;
    if (!m)
    {
        // The mesh pass always has a material; without one nothing is mapped.
        c.bVertexColor = 1;
        c.fEffectStrength = 1.0f;
        c.fNormalStrength = 1.0f;
        return true;
    }
    const u32 flags = m->GetFlags();
    const bool lit = oInput.aPassDirLights.GetCount() || oInput.aPassPntLights.GetCount();
    const GFXColor diffuse = GFXDevicePass::MixedColor(m->GetDiffuse(), oInput.aOverrideColors[2]);
    const GFXColor specular = GFXDevicePass::MixedColor(m->GetSpecular(), oInput.aOverrideColors[3]);
    const bool diffuseLit = lit && HasRGB(diffuse);
    const bool specularLit = lit && HasRGB(specular);

    const bool basePresent = oInput.aOverrideMaps[InputDatas::kOverrideBaseMap] || m->GetBaseMapObject();
    bool effectUsable = (oInput.aOverrideMaps[InputDatas::kOverrideEffectMap] || m->GetEffectMapObject()) &&
                        oCaps.iTextureUnits > 1;
    const bool perPixel = (diffuseLit || specularLit) && (flags & GFXMaterial::kFlagPerPixelDynLighting) &&
                          bPerPixelLightingAllowed;
    c.bSharpLighting = perPixel && (flags & GFXMaterial::kFlagSharpDynLighting);
    c.bFog = oInput.bFogEnable && oInput.fFogDensity > 0.0f;
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    c.bAlphaTest = !oCaps.bHasFixedFunctionPath && ctx && ctx->aRenderStates[Ctx::kRSAlphaTest];
    c.bSpecularMap = (oInput.aOverrideMaps[InputDatas::kOverrideSpecularMap] || m->GetSpecularMapObject()) &&
                     oCaps.iTextureUnits > 2 && perPixel && specularLit;
    c.bNormalMap = (oInput.aOverrideMaps[InputDatas::kOverrideNormalMap] || m->GetNormalMapObject()) &&
                   oCaps.iTextureUnits > 2 && perPixel && oInput.pTangentSource;
    c.bNormalMapOnBaseUVs = c.bNormalMap && (flags & GFXMaterial::kFlagNormalMapUseBaseMapUVs);
    c.bSpecularMapOnBaseUVs = c.bSpecularMap && (flags & GFXMaterial::kFlagSpecularMapUseBaseMapUVs);
    c.bEffectWeightedByBaseAlpha = basePresent && m->GetBaseMapAlphaMode() == GFXMaterial::kTextureAlphaMode2;
    c.bLightMap = oVPUConfig.bLightMapCoords && oInput.pLightMap && oInput.pLightMapSource &&
                  oCaps.iTextureUnits > 1 && !bAdditionalPass;

    f32 t = 1.0f;
    if (c.bEffectWeightedByBaseAlpha && !bUseFragmentPrograms)
        effectUsable = false;
    else if (effectUsable)
    {
        t = m->GetTextureEffectParameter(0);
        const f32* o = oInput.aOverrideValues[InputDatas::kOverrideEffectIntensity];
        if (o[1] > 0.0f)
            t = o[1] * o[0] + (1.0f - o[1]) * t;
    }
    // The device keeps no normal-intensity override: full strength.
    const f32 normalStrength = 1.0f;

    u8 mode = m->GetTextureEffectType();
    switch (mode)
    {
    case 2: case 4: case 5: case 6: case 8: case 9:
        if (!effectUsable)
            mode = 1;
        break;
    case 7:
        // The burst is added once, in the first pass.
        if (!effectUsable || bAdditionalPass)
            mode = 1;
        break;
    case 3:
        if (!bVertexColorStreamBound || !effectUsable)
            mode = 1;
        break;
    default:
        break;
    }
    if (!basePresent)
        mode = 0;

    // Two key bits each: a pass never holds more than three.
    const u32 dirs = oInput.aPassDirLights.GetCount(), pnts = oInput.aPassPntLights.GetCount();
    c.iDirLights = perPixel ? (u8)(dirs < 3 ? dirs : 3) : 0;
    c.iPntLights = perPixel ? (u8)(pnts < 3 ? pnts : 3) : 0;
    c.iEffectMode = mode;
    c.bVertexColor = 1;
    if (c.bNormalMap)
    {
        const GFXTexture* normal = m->GetNormalMap();
        c.bTwoChannelNormalMap = normal && GFXDevicePass::FormatCarriesAlpha(normal->GetFormat());
    }
    c.bSpecular = specularLit;
    c.bFresnelOpacity = (flags & GFXMaterial::kFlagFresnelOpacity) != 0;
    c.bFresnelColor = (m->GetFresnelColor() & 0xFF) != 0 && !bAdditionalPass;
    c.bFresnelOpacityInverted = (flags & GFXMaterial::kFlagFresnelInvOpacity) != 0;
    c.bEffectStrengthBelowOne = t < 0.999f;
    c.bNormalStrengthBelowOne = normalStrength < 0.999f;
    c.fEffectStrength = t;
    c.fNormalStrength = normalStrength;
    return true;
}

bool GFXDevice::SetupFPU_PFP()
{
    FPUConfig& c = oFPUConfig;
    u32 stage = 0;
    if (c.bLightMap)
        SetupLightMapTexture(stage++);
    switch (c.iEffectMode)
    {
    case 0:
        break;
    case 1:
        SetupBaseTexture(stage++);
        break;
    case 5:
        SetupEffectTexture(stage++);
        SetupBaseTexture(stage++);
        break;
    default:
        SetupBaseTexture(stage++);
        SetupEffectTexture(stage++);
        break;
    }
    if (c.bNormalMap)
        SetupNormalTexture(stage++);
    if (c.bSpecularMap)
        SetupSpecularTexture(stage++);

    const u32 id = GetGenericFragmentProgramID(c);
    if (!m_oGenericFragmentPrograms.Get(id))
        CreateGenericFragmentProgram(id);
    const FragmentProgram* fp = m_oGenericFragmentPrograms.Get(id);
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!fp || !ctx)
        return false;
    ctx->iFragmentShader = (u32)fp->iShader;

    const GFXMaterial* m = oInput.pMaterial;
    const f32 t = c.fEffectStrength;
    SetFragmentConstant(ctx, 0, kSemanticAlphaParams, 0.0f, 0.0f, 0.0f, fEffectiveOpacity);
    SetFragmentConstant(ctx, 1, kSemanticEffectParams, t, -t, 1.0f, c.fNormalStrength);
    const GFXColor fog(oInput.iFogColor);
    // 1 / ln 2: the program raises 2 to the scaled distance.
    SetFragmentConstant(ctx, 2, kSemanticFogParams, Unit(fog.GetR()), Unit(fog.GetG()), Unit(fog.GetB()),
                        oInput.fFogDensity * 1.442695f);
    const GFXColor spec(ctx->aRenderStates[Ctx::kRSSpecular]);
    SetFragmentConstant(ctx, 3, kSemanticSpecular, Unit(spec.GetR()), Unit(spec.GetG()), Unit(spec.GetB()),
                        (f32)GFXDevicePass::Shininess(m ? m->GetShininess() : 0));
    const GFXColor fresnel(m ? m->GetFresnelColor() : 0u);
    SetFragmentConstant(ctx, 4, kSemanticFresnel, Unit(fresnel.GetR()), Unit(fresnel.GetG()), Unit(fresnel.GetB()),
                        Unit(fresnel.GetA()));

    if (c.iDirLights || c.iPntLights)
    {
        const Matrix44& view = oInput.mView;
        const u32 diffuse = ctx->aRenderStates[Ctx::kRSDiffuse];
        const u32 d = c.iDirLights;
        for (u32 j = 0; j < d; ++j)
        {
            const GFXLight* l = oInput.aPassDirLights[j];
            const Vector3 dir = -view.TransformVector33(l->vPosition).GetNormalized();
            const Vector3 half = (dir + Vector3(0.0f, 0.0f, 1.0f)).GetNormalized();
            const Vector3 color = LitColor(l->iColor, diffuse);
            SetFragmentConstant(ctx, 5 + 3 * j, kSemanticLightDir + j, dir.x, dir.y, dir.z, 0.0f);
            SetFragmentConstant(ctx, 6 + 3 * j, kSemanticLightHalf + j, half.x, half.y, half.z, 0.0f);
            SetFragmentConstant(ctx, 7 + 3 * j, kSemanticLightColor + j, color.x, color.y, color.z, 0.0f);
        }
        for (u32 i = 0; i < c.iPntLights; ++i)
        {
            const GFXLight* l = oInput.aPassPntLights[i];
            const Vector3 p = view.TransformVector34(l->vPosition);
            const Vector3 color = LitColor(l->iColor, diffuse);
            SetFragmentConstant(ctx, 5 + 3 * d + 2 * i, (u8)(kSemanticLightPos + d + i), p.x, p.y, p.z,
                                l->fInverseRange);
            SetFragmentConstant(ctx, 6 + 3 * d + 2 * i, (u8)(kSemanticLightColor + d + i), color.x, color.y, color.z,
                                l->fInverseRange);
        }
    }
    return true;
}

bool GFXDevice::SetupFPU_FFP()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    f32 factor = 255.0f * fEffectiveOpacity;
    factor = factor < 0.0f ? 0.0f : (factor > 255.0f ? 255.0f : factor);
    ctx->SetRenderState(Ctx::kRSColor2D, (u32)factor);
    // No back end here combines stages: the base map alone, on stage 0.
    u32 placed = 0;
    if (oFPUConfig.iEffectMode != 0)
        SetupBaseTexture(placed++);
    const u32 units = oCaps.iTextureUnits < Ctx::kMaxStages ? oCaps.iTextureUnits : Ctx::kMaxStages;
    for (u32 s = placed; s < units; ++s)
    {
        ctx->aStages[s].iTexture = 0;
        ctx->aStages[s].aExtra[0] = 1;
        ctx->aStages[s].aExtra[1] = 0;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
