// Vertex-unit configuration of one mesh pass: the record the generic vertex
// program key is packed from, the GPU-or-CPU skinning choice, the height-fog
// and palette registers, the streams, and the program pair bound last.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Semantics of the registers this step writes.
const u8 kSemanticPalette = 0;
const u8 kSemanticModelMatrixRow1 = 12;
const u8 kSemanticHeightFogParams = 37;

// The palette fits three registers per matrix beside 32 others.
const u32 kMaxGPUSkinningMatrices = 64;

bool HasComponent(const GFXVertexBuffer* vb, u32 component)
{
    return vb && vb->HasComponent(component);
}

} // namespace

bool GFXDevice::SetupVPU()
{
    SetupVPUConfig();
    return bUseVertexPrograms ? SetupVPU_PFP() : SetupVPU_FFP();
}

bool GFXDevice::SetupVPUConfig()
{
    const GFXMaterial* m = oInput.pMaterial;
    const u32 flags = m ? m->GetFlags() : 0;
    const bool firstPass = !bAdditionalPass;
    const bool lit = oInput.aPassDirLights.GetCount() || oInput.aPassPntLights.GetCount();
    const bool receiver = (flags & GFXMaterial::kFlagPreLightingReceiver) != 0;
    const bool type2 = (flags & GFXMaterial::kFlagPreLightingType2) != 0;
    const bool preLitByColors = receiver && !type2 && firstPass && !bDrawingShadows;
    const bool lightMapped = receiver && type2 && firstPass && !bDrawingShadows;
    const bool colorStream = HasComponent(oInput.pColorSource, GFXVertexBuffer::kComponentColor);

    VPUConfig& c = oVPUConfig;
    c.bVertexColors = preLitByColors && colorStream;
    c.bVertexAlpha = m && m->GetTextureEffectType() == 3 && colorStream;
    // Each count owns two key bits: the draw's per-pass limits keep a pass
    // at three lights of a kind.
    c.iDirLights = lit ? (u8)oInput.aPassDirLights.GetCount() : 0;
    c.iPntLights = lit ? (u8)oInput.aPassPntLights.GetCount() : 0;
    c.bPerPixelLighting =
        lit && bUseFragmentPrograms && m && (flags & GFXMaterial::kFlagPerPixelDynLighting) && bPerPixelLightingAllowed;
    const bool normalMap = (m && m->GetNormalMapObject()) || oInput.aOverrideMaps[InputDatas::kOverrideNormalMap];
    c.bTangents = c.bPerPixelLighting && normalMap;
    c.bLightMapCoords = lightMapped && oInput.pLightMap && oInput.pLightMapSource && oCaps.iTextureUnits > 1;
    c.bFog = oInput.bFogEnable && oInput.fFogDensity > 0.0f;
    c.bHeightFog = c.bFog && oInput.bHeightFog;
    c.bSecondTexCoords = HasComponent(oInput.pVertexSource, GFXVertexBuffer::kComponentTexCoord1);
    c.bEyeNormal = m && ((flags & GFXMaterial::kFlagFresnelOpacity) ||
                         ((m->GetFresnelColor() & 0xFF) != 0 && firstPass));
    c.bShadowDrawing = bDrawingShadows;
    // Under vertex lighting a black specular colour adds x * 0 = 0 to each
    // vertex for any finite power x, so the power (the costliest
    // instruction there, run for every vertex) is left out: the same
    // colours. A shininess of 0 keeps it, as pow(0, 0) need not be finite.
    const GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    c.bBlackSpecular = ctx && (c.iDirLights || c.iPntLights) && !c.bPerPixelLighting &&
                       (ctx->aRenderStates[GFXDeviceContext::kRSSpecular] & 0xFFFFFF00u) == 0 &&
                       ctx->aRenderStates[GFXDeviceContext::kRSShininess] > 0;
    c.bShadowNormalAttenuation = bDrawingShadows && oInput.bShadowNormalAttenuation;

    c.iSkinInfluences = 0;
    bSkinnedSource = HasComponent(oInput.pVertexSource, GFXVertexBuffer::kComponentSkinWeights);
    bGPUSkinning = false;
    if (bSkinnedSource)
    {
        const u32 matrices = oInput.aSkinningMatrices.GetCount();
        if (bUseVertexPrograms && !oCaps.bGPUSkinningUnavailable && matrices <= kMaxGPUSkinningMatrices &&
            3 * matrices + 32 < oCaps.iMaxVertexUniformVectors2)
        {
            bGPUSkinning = true;
            c.iSkinInfluences = oInput.pVertexSource->GetMaxSkinWeights();
        }
    }
    return true;
}

bool GFXDevice::SetupVPU_PFP()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (ctx && oVPUConfig.bHeightFog)
    {
        const f32* mm = oInput.mModel.m;
        ctx->SetVertexProgramConstant(0, kSemanticModelMatrixRow1, mm[1], mm[5], mm[9], mm[13]);
        ctx->SetVertexProgramConstant(1, kSemanticHeightFogParams, oInput.fFogHeight, 0.0f, 0.0f, 0.0f);
    }
    if (bSkinnedSource && bGPUSkinning)
        SetupVPU_SkinningVP();
    else if (bSkinnedSource)
        SetupVPU_SkinningC();
    SetupVPU_Streams();
    return true;
}

bool GFXDevice::SetupVPU_FFP()
{
    if (bSkinnedSource && !bGPUSkinning)
        SetupVPU_SkinningC();
    SetupVPU_Streams();
    return true;
}

bool GFXDevice::SetupVPU_SkinningVP()
{
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
    {
        const Array<const Matrix44*>& matrices = oInput.aSkinningMatrices;
        for (u32 i = 0; i < matrices.GetCount(); ++i)
        {
            const f32* mm = matrices[i]->m;
            // Transposed: register 2 + 3i + c holds column c.
            for (u32 col = 0; col < 3; ++col)
                ctx->SetVertexProgramConstant(2 + 3 * i + col, kSemanticPalette, mm[col], mm[4 + col], mm[8 + col],
                                              mm[12 + col]);
        }
    }
    bGPUSkinning = true;
    return true;
}

bool GFXDevice::SetupVPU2()
{
    return bUseVertexPrograms ? SetupVPU2_PFP() : SetupVPU2_FFP();
}

bool GFXDevice::SetupVPU2_PFP()
{
    // The fragment program is already current (SetupFPU): this finds or
    // builds the vertex program and the linked pair.
    return SetupGenericLinkedProgram(GetGenericVertexProgramID(oVPUConfig), GetGenericFragmentProgramID(oFPUConfig));
}

} // namespace EngineCore
} // namespace Halvane
