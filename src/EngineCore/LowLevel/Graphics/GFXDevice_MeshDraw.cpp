// The mesh draw: the current sources drawn with the current material, once
// per group of lights that fits the per-pass limits, each pass after the
// first adding its light on top of the previous ones.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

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

bool HasRGB(const GFXColor& c) { return c.GetR() || c.GetG() || c.GetB(); }

} // namespace

bool GFXDevice::Draw(bool wireframe, bool invertCulling, DrawPass pass, float opacity, float depthOffset,
                     float lineWidth)
{
    iLastDrawPassCount = 0;
    if (wireframe && eDriver == kDriverOpenGLES)
        return false;

    bWireframe = wireframe;
    bInvertedCulling = invertCulling;
    fLineWidth = lineWidth <= oCaps.fMinLineWidth ? oCaps.fMinLineWidth
                                                  : (lineWidth < oCaps.fMaxLineWidth ? lineWidth : oCaps.fMaxLineWidth);
    fDrawOpacity = opacity;
    SetupViewport();

    GFXMaterial* m = oInput.pMaterial;
    if (!oInput.pVertexSource || !m)
        return true;
    const f32* over = oInput.aOverrideValues[InputDatas::kOverrideOpacity];
    const f32 effective = opacity * (over[1] * over[0] + (1.0f - over[1]) * (m->GetOpacity() / 255.0f));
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
        diffuse.FadeToColor(diffuseOver, diffuseOver.GetA() * GFXColor::kInv255);
        specular.FadeToColor(specularOver, specularOver.GetA() * GFXColor::kInv255);
        if (HasRGB(diffuse) || HasRGB(specular))
        {
            split = true;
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

    const u32 savedEmissive = oInput.aOverrideColors[kOverrideEmissive];
    const u32 savedAmbient = oInput.aOverrideColors[kOverrideAmbient];
    u32 dirCursor = 0, pntCursor = 0;
    bool failed = false;
    for (u32 k = 0; k < passes; ++k)
    {
        bAdditionalPass = k > 0;
        fPolygonOffset = k == 0 ? -depthOffset : -depthOffset - 1.0f;
        oInput.aPassDirLights.RemoveAll(false);
        oInput.aPassPntLights.RemoveAll(false);
        if (split && !(unlitFirst && k == 0))
        {
            u32 taken = 0;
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
        if (k > 0)
        {
            oInput.aOverrideColors[kOverrideEmissive] = kOpaqueBlack;
            oInput.aOverrideColors[kOverrideAmbient] = kOpaqueBlack;
        }
        if (!SetupRS() || !SetupVPU() || !SetupFPU() || !SetupVPU2())
        {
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

    // Projector passes need the device's projector material and textures,
    // which this device does not make: objects are drawn without them.
    return true;
}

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
        {
            ctx->iFragmentShader = 0;
            ctx->iLinkedProgram = 0;
            ctx->pVertexConstantLocations = nullptr;
            ctx->pFragmentConstantLocations = nullptr;
            ctx->pSamplerLocations = nullptr;
        }
        oFPUConfig = FPUConfig();
    }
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
