// Fragment-unit configuration of one mesh pass: the record the generic
// fragment program key is packed from, the texture stages it needs in their
// order, the fragment program and its constant registers.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

namespace Halvane {
namespace EngineCore {

// Turns the current material, lights, maps and overrides into the fragment side of one mesh pass.
// SetupFPU first lets SetupFPUConfig fill oFPUConfig, then takes one of two paths that read it.
// The program path binds textures in a fixed order, fetches or creates the generic program for the
// packed record and writes its constants. The fixed-function path lowers the effect mode until the
// device can do it, then lays out texture stages and their combiners. The vertex configuration,
// the pass's light lists and the render states are read here, so they have to be set beforehand.
typedef GFXDeviceContext Ctx;

namespace {

// Fragment register semantics written here.
const u8 kSemanticEffectParams = 1;
const u8 kSemanticFogParams = 2;
const u8 kSemanticAlphaParams = 3;
const u8 kSemanticSpecular = 4;
const u8 kSemanticFresnel = 5;
// Each light range below is six numbers wide, so a pass can hold at most six lights, directional
// and point together, before one range runs into the next.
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

// Alpha is ignored: a black colour with full alpha still counts as unlit.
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

// The configuration has to be complete first, since both paths take their maps, mode and strengths
// from it.
bool GFXDevice::SetupFPU()
{
    SetupFPUConfig();
    return bUseFragmentPrograms ? SetupFPU_PFP() : SetupFPU_FFP();
}

bool GFXDevice::SetupFPUConfig()
{
    FPUConfig& c = oFPUConfig;
    // Starts from an empty record so that nothing of the previous pass gets into the program key.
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
    // The overrides are mixed in before the black test below, so an override can switch lighting
    // on or off for the pass.
    const GFXColor diffuse = GFXDevicePass::MixedColor(m->GetDiffuse(), oInput.aOverrideColors[2]);
    const GFXColor specular = GFXDevicePass::MixedColor(m->GetSpecular(), oInput.aOverrideColors[3]);
    const bool diffuseLit = lit && HasRGB(diffuse);
    const bool specularLit = lit && HasRGB(specular);

    const bool basePresent = oInput.aOverrideMaps[InputDatas::kOverrideBaseMap] || m->GetBaseMapObject();
    // An effect map needs a second texture unit next to the base map.
    bool effectUsable = (oInput.aOverrideMaps[InputDatas::kOverrideEffectMap] || m->GetEffectMapObject()) &&
                        oCaps.iTextureUnits > 1;
    // Per-pixel lighting needs a light with a visible colour, the material's flag and the
    // device-wide permission. The specular map, the normal map and the light counts below all
    // depend on it.
    const bool perPixel = (diffuseLit || specularLit) && (flags & GFXMaterial::kFlagPerPixelDynLighting) &&
                          bPerPixelLightingAllowed;
    c.bSharpLighting = perPixel && (flags & GFXMaterial::kFlagSharpDynLighting);
    c.bFog = oInput.bFogEnable && oInput.fFogDensity > 0.0f;
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    // Recorded only for devices without a fixed-function path. The value is read from the context,
    // so the alpha test state must already be set for this pass.
    c.bAlphaTest = !oCaps.bHasFixedFunctionPath && ctx && ctx->aRenderStates[Ctx::kRSAlphaTest];
    c.bSpecularMap = (oInput.aOverrideMaps[InputDatas::kOverrideSpecularMap] || m->GetSpecularMapObject()) &&
                     oCaps.iTextureUnits > 2 && perPixel && specularLit;
    // A normal map also needs a tangent stream; without one the pass falls back to plain normals.
    c.bNormalMap = (oInput.aOverrideMaps[InputDatas::kOverrideNormalMap] || m->GetNormalMapObject()) &&
                   oCaps.iTextureUnits > 2 && perPixel && oInput.pTangentSource;
    c.bNormalMapOnBaseUVs = c.bNormalMap && (flags & GFXMaterial::kFlagNormalMapUseBaseMapUVs);
    c.bSpecularMapOnBaseUVs = c.bSpecularMap && (flags & GFXMaterial::kFlagSpecularMapUseBaseMapUVs);
    c.bEffectWeightedByBaseAlpha = basePresent && m->GetBaseMapAlphaMode() == GFXMaterial::kTextureAlphaMode2;
    // Depends on oVPUConfig, so the vertex configuration must have run before. Additional passes
    // leave the light map out, or its light would be added again with each pass.
    c.bLightMap = oVPUConfig.bLightMapCoords && oInput.pLightMap && oInput.pLightMapSource &&
                  oCaps.iTextureUnits > 1 && !bAdditionalPass;

    f32 t = 1.0f;
    // The fixed-function path does not weigh the effect by the base alpha, so the effect is
    // dropped there and the mode falls back to 1 below.
    if (c.bEffectWeightedByBaseAlpha && !bUseFragmentPrograms)
        effectUsable = false;
    else if (effectUsable)
    {
        t = m->GetTextureEffectParameter(0);
        const f32* o = oInput.aOverrideValues[InputDatas::kOverrideEffectIntensity];
        // o[0] is the override value and o[1] its weight. A material strength of 1.0 with value
        // 0.2 at weight 0.5 gives 0.5 x 0.2 + 0.5 x 1.0 = 0.6.
        if (o[1] > 0.0f)
            t = o[1] * o[0] + (1.0f - o[1]) * t;
    }
    // The fourth override pair weighs the normal map down (the renderer
    // fades it with the object's size on screen): 1 - o + o x v.
    f32 normalStrength = 1.0f;
    const f32* n = oInput.aOverrideValues[InputDatas::kOverrideDistanceFade];
    // A value of 0.4 at weight 0.5 gives 1 - 0.5 + 0.5 x 0.4 = 0.7.
    if (c.bNormalMap && n[1] > 0.0f)
        normalStrength = 1.0f - n[1] + n[1] * n[0];

    u8 mode = m->GetTextureEffectType();
    // Modes that need an effect map fall back to 1, the base map alone, when it cannot be used.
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
        // Mode 3 blends by the vertex alpha, so it also needs a bound vertex colour stream.
        if (!bVertexColorStreamBound || !effectUsable)
            mode = 1;
        break;
    default:
        break;
    }
    // Comes after the fallbacks so that a missing base map overrides the mode chosen there.
    if (!basePresent)
        mode = 0;

    // Both counts stay 0 without per-pixel lighting, which also keeps SetupFPU_PFP from writing
    // light constants.
    c.iDirLights = perPixel ? (u8)oInput.aPassDirLights.GetCount() : 0;
    c.iPntLights = perPixel ? (u8)oInput.aPassPntLights.GetCount() : 0;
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
    // The flags become part of the program choice, while the exact strengths go in as constants. A
    // strength of 0.9995 counts as full, so tiny differences do not call for another program.
    c.bEffectStrengthBelowOne = t < 0.999f;
    c.bNormalStrengthBelowOne = normalStrength < 0.999f;
    c.fEffectStrength = t;
    c.fNormalStrength = normalStrength;
    return true;
}

bool GFXDevice::SetupFPU_PFP()
{
    FPUConfig& c = oFPUConfig;
    // Stages are handed out without gaps in the order light map, colour maps, normal map, specular
    // map. The generic program has to sample them in that same order.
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
    // The distortion is the one mode that places its effect map ahead of the base map.
    case 5:
        SetupEffectTexture(stage++);
        SetupBaseTexture(stage++);
        break;
    case 2: case 3: case 4: case 6: case 7: case 8: case 9:
        SetupBaseTexture(stage++);
        SetupEffectTexture(stage++);
        break;
    default: // no combine of that number: no colour map
        break;
    }
    if (c.bNormalMap)
        SetupNormalTexture(stage++);
    if (c.bSpecularMap)
        SetupSpecularTexture(stage++);

    // Programs are cached by the packed record and created on first use. The second lookup shows
    // whether the creation worked; if not, the pass returns false with its textures already set.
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
    // Registers 0 to 4 hold the same kinds of values in every pass; the lights follow from
    // register 5 on.
    SetFragmentConstant(ctx, 0, kSemanticAlphaParams, 0.0f, 0.0f, 0.0f, fEffectiveOpacity);
    SetFragmentConstant(ctx, 1, kSemanticEffectParams, t, -t, 1.0f, c.fNormalStrength);
    const GFXColor fog(oInput.iFogColor);
    // 1 / ln 2: the program raises 2 to the scaled distance.
    SetFragmentConstant(ctx, 2, kSemanticFogParams, Unit(fog.GetR()), Unit(fog.GetG()), Unit(fog.GetB()),
                        oInput.fFogDensity * 1.442695f);
    // Taken from the render state rather than from the material, so it follows what was set for
    // this pass.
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
        // Directional lights take three registers each and point lights two, packed behind them.
        // With two directional lights, these fill 5 to 10, the first point light takes 11 and 12,
        // and the second 13 and 14.
        const u32 d = c.iDirLights;
        for (u32 j = 0; j < d; ++j)
        {
            const GFXLight* l = oInput.aPassDirLights[j];
            // For a directional light vPosition holds a direction. It is rotated into view space
            // without translation and negated to point toward the light.
            const Vector3 dir = -view.TransformVector33(l->vPosition).GetNormalized();
            // The viewer is taken to lie along +z in view space, so a light with dir (0, 0, 1) has
            // the half vector (0, 0, 1) too.
            const Vector3 half = (dir + Vector3(0.0f, 0.0f, 1.0f)).GetNormalized();
            const Vector3 color = LitColor(l->iColor, diffuse);
            SetFragmentConstant(ctx, 5 + 3 * j, kSemanticLightDir + j, dir.x, dir.y, dir.z, 0.0f);
            SetFragmentConstant(ctx, 6 + 3 * j, kSemanticLightHalf + j, half.x, half.y, half.z, 0.0f);
            SetFragmentConstant(ctx, 7 + 3 * j, kSemanticLightColor + j, color.x, color.y, color.z, 0.0f);
        }
        for (u32 i = 0; i < c.iPntLights; ++i)
        {
            const GFXLight* l = oInput.aPassPntLights[i];
            // A point light needs the full transform with translation, since its position matters.
            const Vector3 p = view.TransformVector34(l->vPosition);
            const Vector3 color = LitColor(l->iColor, diffuse);
            // The colour and position semantics count on from the directional lights, so the two
            // kinds of light never share a number.
            SetFragmentConstant(ctx, 5 + 3 * d + 2 * i, (u8)(kSemanticLightPos + d + i), p.x, p.y, p.z,
                                l->fInverseRange);
            SetFragmentConstant(ctx, 6 + 3 * d + 2 * i, (u8)(kSemanticLightColor + d + i), color.x, color.y, color.z,
                                l->fInverseRange);
        }
    }
    return true;
}

// Writes a stage's combiner words: the colour and the alpha operation with
// their arguments, both into the current register.
static void SetCombiners(GFXDeviceContext* ctx, u32 stage, u32 colorOp, u32 c1, u32 c2, u32 c3, u32 alphaOp,
                         u32 a1, u32 a2, u32 a3)
{
    // The position in this array is the stage state number: 0 to 5 for colour, 6 to 11 for alpha.
    // Reordering it would write values into the wrong states.
    const u32 words[12] = {Ctx::kResultCurrent, colorOp, c1, c2, c3, Ctx::kArgPrevious,
                           Ctx::kResultCurrent, alphaOp, a1, a2, a3, Ctx::kArgPrevious};
    for (u32 w = 0; w < 12; ++w)
        ctx->SetStageState(stage, w, words[w]);
}

// False when the fixed-function stages cannot do an effect mode, which then
// falls back to the base map alone.
static bool FFPModePossible(const GFXDevice::Capabilities& caps, u32 mode, bool lightMap)
{
    const u32 units = caps.iTextureUnits;
    switch (mode)
    {
    // Base and effect take two stages, and a light map adds a third.
    case 2: case 8: case 9:
        return !(lightMap && units < 3);
    // These modes have no stage for a light map. Unless the device uses the two-stage layout, they
    // also need a third unit to apply the lighting after the two maps are combined.
    case 3: case 4:
        return !(lightMap || (!caps.bTwoStageLayout && units <= 2));
    case 5:
        return caps.bDistortionCombining && units > 2;
    case 6: case 7:
        return !(lightMap || !caps.bLightMapCombining || (!caps.bTwoStageLayout && units < 3));
    // Covers modes 0 and 1, so the fallback to 1 in SetupFPU_FFP ends its loop.
    default:
        return true;
    }
}

bool GFXDevice::SetupFPU_FFP()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    // The opacity becomes a byte for the texture factor: 0.5 gives 127.5, truncated to 127. The
    // clamp keeps values outside 0 to 1 from overflowing into other bits.
    f32 factor = 255.0f * fEffectiveOpacity;
    factor = factor < 0.0f ? 0.0f : (factor > 255.0f ? 255.0f : factor);
    ctx->SetRenderState(Ctx::kRSColor2D, (u32)factor);
    const u32 units = oCaps.iTextureUnits < Ctx::kMaxStages ? oCaps.iTextureUnits : Ctx::kMaxStages;

    u32 placed = 0;
    if (!oCaps.bTextureCombiners)
    {
        // The base map alone, modulated by the lighting as the stage does
        // by default (doubled where stage 0 can, RenderStates otherwise).
        if (oFPUConfig.iEffectMode != 0 && units > 0)
            SetupBaseTexture(placed++);
        if (oCaps.bSecondCombiner)
            ctx->SetStageState(0, Ctx::kSSColorOp, Ctx::kCombineModulate2X);
    }
    else
    {
        // A light map is dropped when the combiners cannot add it, before the modes are tested
        // against it.
        const bool lightMap = oFPUConfig.bLightMap && oCaps.bLightMapCombining;
        // The fallback is written back to oFPUConfig, so the record matches what is really set up.
        // Modes above 9 skip the loop and end in the warning with no stage placed.
        while (oFPUConfig.iEffectMode <= 9 && !FFPModePossible(oCaps, oFPUConfig.iEffectMode, lightMap))
            oFPUConfig.iEffectMode = 1;
        const u32 mode = oFPUConfig.iEffectMode;
        if (mode > 9)
            Log::Warning(LogCategory::kRendering, "FFP : Material texture combinaison not currently supported");
        else
            placed = SetupFFPStages(mode, lightMap, units);
    }
    // Stages the mode did not use are cleared, or a texture of an earlier draw would still take
    // part.
    for (u32 s = placed; s < units; ++s)
    {
        ctx->aStages[s].iTexture = 0;
        ctx->aStages[s].aExtra[0] = 1;
        ctx->aStages[s].aExtra[1] = 0;
    }
    return true;
}

// Lists the mode's maps in stage order, then binds each one with its combiner. Returns the number
// of stages filled, from which the caller clears the rest.
u32 GFXDevice::SetupFFPStages(u32 mode, bool lightMap, u32 units)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    enum Map
    {
        kLight,
        kBase,
        kEffect,
        kDummy
    };
    // The maps of the mode in stage order (the table of the fixed-function
    // layouts).
    Map maps[4];
    u32 count = 0;
    // Without the two-stage layout, modes 3, 4, 6 and 7 end in a dummy texture, whose stage exists
    // for its combiner.
    const bool thirdStage = !oCaps.bTwoStageLayout;
    switch (mode)
    {
    case 0:
        if (lightMap)
            maps[count++] = kLight;
        maps[count++] = kDummy;
        break;
    case 1:
        if (lightMap)
            maps[count++] = kLight;
        maps[count++] = kBase;
        break;
    case 5:
        maps[count++] = lightMap ? kLight : kDummy;
        // The order of base and distortion map depends on the driver, and so does the bump matrix
        // in SetupFFPEffectCombiner; the two have to be changed together.
        maps[count++] = eDriver == kDriverDirect3D ? kEffect : kBase;
        maps[count++] = eDriver == kDriverDirect3D ? kBase : kEffect;
        break;
    case 3: case 4: case 6: case 7:
        maps[count++] = kBase;
        maps[count++] = kEffect;
        if (thirdStage)
            maps[count++] = kDummy;
        break;
    default: // 2, 8, 9
        if (lightMap)
            maps[count++] = kLight;
        maps[count++] = kBase;
        maps[count++] = kEffect;
        break;
    }

    // The lighting: the vertex colour, or its sum with the light map that a
    // stage of its own adds first. The layouts that finish in a third stage
    // light there instead.
    const u32 lit = lightMap ? Ctx::kArgPrevious : Ctx::kArgDiffuse;
    const bool lightLast = thirdStage && (mode == 3 || mode == 4 || mode == 6 || mode == 7);
    // A stage's texel lit: colour doubled, alpha through the texture factor.
    auto litTexel = [ctx, lit](u32 stage) {
        SetCombiners(ctx, stage, Ctx::kCombineModulate2X, Ctx::kArgTexture, lit, Ctx::kArgPrevious,
                     Ctx::kCombineModulate3, Ctx::kArgTexture, lit, Ctx::kArgFactor);
    };
    u32 placed = 0;
    for (u32 i = 0; i < count; ++i)
    {
        // Equal to i, because the loop stops at the first map it cannot place instead of skipping
        // it. The stages therefore stay contiguous.
        const u32 stage = placed;
        // A stage the device lacks, or a missing dummy texture, ends the
        // placing.
        if (stage >= units || (maps[i] == kDummy && !m_pDummyTexture))
            break;
        switch (maps[i])
        {
        case kLight:
            SetupLightMapTexture(stage);
            SetCombiners(ctx, stage, Ctx::kCombineAdd, Ctx::kArgTexture, Ctx::kArgDiffuse, Ctx::kArgPrevious,
                         Ctx::kCombineSelectArg1, Ctx::kArgDiffuse, Ctx::kArgPrevious, Ctx::kArgPrevious);
            break;
        case kDummy:
            SetupDummyTexture(stage);
            // A dummy with a stage after it passes the lighting on; as the last stage it does the
            // final lighting itself.
            if (i + 1 < count)
                // Mode 5 starts with it: the lighting, passed on.
                SetCombiners(ctx, stage, Ctx::kCombineSelectArg1, lit, Ctx::kArgPrevious, Ctx::kArgPrevious,
                             Ctx::kCombineModulate, lit, Ctx::kArgFactor, Ctx::kArgPrevious);
            else if (mode == 0)
                litTexel(stage); // white, lit
            else
                // The third stage: the two maps' combine, lit.
                SetCombiners(ctx, stage, Ctx::kCombineModulate2X, Ctx::kArgPrevious, Ctx::kArgDiffuse,
                             Ctx::kArgPrevious, Ctx::kCombineModulate3, Ctx::kArgPrevious, Ctx::kArgDiffuse,
                             Ctx::kArgFactor);
            break;
        case kBase:
            SetupBaseTexture(stage);
            // In mode 5 the stages before already hold the lighting or pass it on, so the texel is
            // multiplied by the previous result and not by the vertex colour.
            if (mode == 5)
                SetCombiners(ctx, stage, Ctx::kCombineModulate2X, Ctx::kArgTexture, Ctx::kArgPrevious,
                             Ctx::kArgPrevious, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious,
                             Ctx::kArgPrevious);
            else if (lightLast)
                SetCombiners(ctx, stage, Ctx::kCombineSelectArg1, Ctx::kArgTexture, Ctx::kArgPrevious,
                             Ctx::kArgPrevious, Ctx::kCombineSelectArg1, Ctx::kArgTexture, Ctx::kArgPrevious,
                             Ctx::kArgPrevious);
            else
                litTexel(stage);
            break;
        case kEffect:
            SetupEffectTexture(stage);
            SetupFFPEffectCombiner(stage, mode);
            break;
        }
        ++placed;
    }
    return placed;
}

// Combines the effect texel T with P, the result of the stage before. In modes 2, 3, 4, 6 and 7
// the alpha of P passes through unchanged, so the opacity set earlier survives.
void GFXDevice::SetupFFPEffectCombiner(u32 stage, u32 mode)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    const u32 P = Ctx::kArgPrevious, T = Ctx::kArgTexture;
    switch (mode)
    {
    case 2: // B x E
        SetCombiners(ctx, stage, Ctx::kCombineModulate, T, P, P, Ctx::kCombineSelectArg1, P, P, P);
        break;
    case 3: // a B + (1 - a) E, a the vertex alpha
        SetCombiners(ctx, stage, Ctx::kCombineBlendByArg3Alpha, P, T, Ctx::kArgDiffuse, Ctx::kCombineSelectArg1, P,
                     P, P);
        break;
    // With B = 0.2, E = 0.8 and E.a = 0.25 the result is 0.2 + 0.25 x 0.6 = 0.35.
    case 4: // B + E.a (E - B)
        SetCombiners(ctx, stage, Ctx::kCombineBlendByArg3Alpha, T, P, T, Ctx::kCombineSelectArg1, P, P, P);
        break;
    case 5:
    {
        // The distortion: this texel's red and green offset the next lookup.
        SetCombiners(ctx, stage, Ctx::kCombineBumpEnvMap, P, P, P, Ctx::kCombineSelectArg1, P, P, P);
        const f32 e = oInput.pMaterial ? oInput.pMaterial->GetTextureEffectParameter(0) : 1.0f;
        f32* b = ctx->aStages[stage].aBumpMatrix;
        // The sign pattern differs by driver: a strength of 0.1 gives 0.1, 0.1, -0.1, -0.1 for
        // Direct3D and 0.1, -0.1, -0.1, 0.1 otherwise.
        if (eDriver == kDriverDirect3D)
        {
            b[0] = e;
            b[1] = e;
            b[2] = -e;
            b[3] = -e;
        }
        else
        {
            b[0] = e;
            b[1] = -e;
            b[2] = -e;
            b[3] = e;
        }
        break;
    }
    case 6: // B + E
    case 7: // the burst, added after the lighting
        SetCombiners(ctx, stage, Ctx::kCombineAdd, T, P, P, Ctx::kCombineSelectArg1, P, P, P);
        break;
    // The alpha of P already includes the lighting alpha and the opacity from the base stage, so
    // the mask multiplies on top of them.
    case 8: // alpha mask: colour B, alpha B.a x E.a
        SetCombiners(ctx, stage, Ctx::kCombineSelectArg1, P, P, P, Ctx::kCombineModulate, T, P, P);
        break;
    default: // 9, overlay: alpha B.a x E.a, colour towards E by it
        SetCombiners(ctx, stage, Ctx::kCombineBlendByArg3Alpha, P, T, P, Ctx::kCombineModulate, T, P, P);
        break;
    }
}

} // namespace EngineCore
} // namespace Halvane
