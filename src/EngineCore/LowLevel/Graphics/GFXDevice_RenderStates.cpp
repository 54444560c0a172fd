// Render states of one mesh pass: matrices, fill mode and polygon offset,
// culling, blending and alpha test, depth write, fog, material colours and
// the pass lights, written into the current context word by word (a word
// changes, and is flagged dirty, only when its value differs).
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// Translates the device's oInput and mode flags into state words of the current GFXDeviceContext.
// SetupRS runs the steps for a mesh pass; each fetches the context itself and still returns true
// when there is none. Some results stay on the device rather than in the context: the culling step
// sets bModelScaled, and the blending step sets fEffectiveOpacity and bBlendingNeeded, the latter
// two even without a context. Rendering into a render map flips the projection, and the culling
// step makes up for the reversed winding, so these two must change together. The 2D blending
// function at the end stands apart from SetupRS.
typedef GFXDeviceContext Ctx;

namespace {

// Determinant of the upper 3 x 3 part, expanded along its first three elements; translation plays
// no part. Its sign shows mirroring and its size the change in volume: scaling all axes by 2 gives
// 8, mirroring one axis gives -1.
f32 Determinant33(const Matrix44& m)
{
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

} // namespace

// Puts a texture, or none, on stage 0. Comparing handles first avoids resending a stage that
// already holds this texture.
void GFXDevicePass::BindStage0(GFXDeviceContext& ctx, const GFXTexture* texture)
{
    GFXDeviceContext::TextureStage& st = ctx.aStages[0];
    const u32 handle = texture ? texture->GetDeviceHandle() : 0;
    if (st.iTexture != handle)
    {
        st.iTexture = handle;
        // The extra words describe the bound texture: the first says whether its size is a power
        // of two, the second switches depth comparison, which a newly bound texture starts
        // without.
        st.aExtra[0] = texture && texture->IsPowerOfTwo() ? 1 : 0;
        st.aExtra[1] = 0;
        // All bits are set because a new texture makes the whole stage due for sending.
        st.iDirty = 0xFFFFFFFFu;
    }
    // The count is only ever raised here, so stages set up beyond the first stay in use.
    if (ctx.iTextureStageCount < 1)
        ctx.iTextureStageCount = 1;
}

// Lists the formats whose alpha may drive blending or testing. Any format not listed counts as
// opaque, so a new format with alpha has to be added here to take part.
bool GFXDevicePass::FormatCarriesAlpha(u32 format)
{
    switch (format)
    {
    case GFXTexture::kFormatR8G8B8A8:
    case GFXTexture::kFormatB8G8R8A8:
    case GFXTexture::kFormatA8R8G8B8:
    case GFXTexture::kFormatA8B8G8R8:
    case GFXTexture::kFormatDXT3:
    case GFXTexture::kFormatDXT5:
    case GFXTexture::kFormatPVRTC_RGBA_2BPP:
    case GFXTexture::kFormatPVRTC_RGBA_4BPP:
        return true;
    default:
        return false;
    }
}

// The override's own alpha is the weight of the fade: alpha 0 passes 0, 51 passes 0.2 and 255
// passes 1. An override colour with zero alpha therefore means no override.
GFXColor GFXDevicePass::MixedColor(u32 materialColor, u32 overrideColor)
{
    GFXColor c(materialColor);
    const GFXColor o(overrideColor);
    c.FadeToColor(o, o.GetA() / 255.0f);
    return c;
}

bool GFXDevice::SetupRS()
{
    SetupRS_Matrices();
    SetupRS_FillMode();
    SetupRS_CullMode();
    SetupRS_AlphaBlending();
    SetupRS_Fog();
    SetupRS_Material();
    SetupRS_Lights();
    // Less-or-equal lets a further pass over the same mesh, which lands on equal depths, still be
    // drawn.
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
        ctx->SetRenderState(Ctx::kRSDepthFunc, Ctx::kCompareLessEqual);
    return true;
}

bool GFXDevice::SetupRS_Matrices()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    // Copied afresh from the input each time, so the negation below cannot add up over several
    // draws.
    ctx->mProjection = oInput.mProjection;
    if (bRenderingIntoRenderMap)
    {
        // Render maps are read upside down: mirror the picture vertically.
        ctx->mProjection[4] = -ctx->mProjection[4];
        // Elements 4 to 6 are the factors of eye-space y. In a symmetric projection only [5] is
        // nonzero among them, so 1.5 becomes -1.5.
        ctx->mProjection[5] = -ctx->mProjection[5];
        ctx->mProjection[6] = -ctx->mProjection[6];
    }
    ctx->mView = oInput.mView;
    ctx->mModel = oInput.mModel;
    return true;
}

bool GFXDevice::SetupRS_FillMode()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    ctx->SetRenderStateF(Ctx::kRSLineWidth, fLineWidth);
    // Wireframe keeps the polygon offset enabled even when it is zero; solid fill below drops it.
    if (bWireframe)
    {
        ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillWireframe);
        ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 1);
        ctx->SetRenderStateF(Ctx::kRSPolygonOffset, fPolygonOffset);
        return true;
    }
    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    // An offset within a millionth of zero counts as none, and the word is then set to exactly 0.
    if (std::fabs(fPolygonOffset) < 1e-6f)
    {
        ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 0);
        ctx->SetRenderStateF(Ctx::kRSPolygonOffset, 0.0f);
    }
    else
    {
        ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 1);
        ctx->SetRenderStateF(Ctx::kRSPolygonOffset, fPolygonOffset);
    }
    return true;
}

bool GFXDevice::SetupRS_CullMode()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    const GFXMaterial* m = oInput.pMaterial;
    const bool doubleSided = m && (m->GetFlags() & GFXMaterial::kFlagDoubleSided);
    // Culling goes off only for a double-sided material drawn with normal culling; inverted
    // culling needs one side removed even there.
    ctx->SetRenderState(Ctx::kRSCullEnable, (doubleSided && !bInvertedCulling) ? 0 : 1);

    // The sign of d picks the face to cull. A plain model has d = 1 and culls back faces; mirrored
    // on one axis it has d = -1 and culls front faces. The flipped projection of a render map
    // reverses the winding once more, hence the negation, and bInvertedCulling swaps the outcome
    // last.
    f32 d = Determinant33(oInput.mModel);
    if (bRenderingIntoRenderMap)
        d = -d;
    bool front = d < 0.0f;
    if (bInvertedCulling)
        front = !front;
    ctx->SetRenderState(Ctx::kRSCullFace, front ? Ctx::kCullFront : Ctx::kCullBack);

    // Scaling all axes by 1.1 gives d = 1.331 and counts as scaled; the tolerance absorbs rounding
    // in a pure rotation.
    bModelScaled = std::fabs(d - 1.0f) >= 1e-6f;
    const bool lit = oInput.aPassDirLights.GetCount() || oInput.aPassPntLights.GetCount();
    // Scaled normals would distort fixed-function lighting. Vertex programs do not use this state,
    // and the OpenGLES driver asks for it only when the pass has lights.
    const bool normalize = !bUseVertexPrograms && bModelScaled && (eDriver != kDriverOpenGLES || lit);
    ctx->SetRenderState(Ctx::kRSNormalize, normalize ? 1 : 0);
    return true;
}

// Settles the opacity and whether blending is needed, then writes the blend, alpha test and depth
// write words. Without a material the draw counts as fully opaque.
bool GFXDevice::SetupRS_AlphaBlending()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    const GFXMaterial* m = oInput.pMaterial;
    if (!m)
    {
        fEffectiveOpacity = 1.0f;
        bBlendingNeeded = false;
        if (ctx)
        {
            ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
            ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
        }
        return true;
    }

    const u32 flags = m->GetFlags();
    // Depth is written only if the device and the material both allow it and this is not an
    // additional pass, which draws over depths already laid down.
    const bool depthWrite = bDepthWrite && (flags & GFXMaterial::kFlagDepthWrite) && !bAdditionalPass;

    GFXTexture* base = nullptr;
    // An override map takes the place of the material's base map, and its own kind decides how the
    // texture is fetched.
    const u32 baseKind = oInput.aOverrideMapKinds[InputDatas::kOverrideBaseMap];
    Resource* baseOverride = oInput.aOverrideMaps[InputDatas::kOverrideBaseMap];
    if (baseOverride)
    {
        // A clip stands for its blending by its first frame.
        if (baseKind == GFXMaterial::kTextureMapTypeTextureClip)
            base = static_cast<GFXTextureClip*>(baseOverride)->GetTextureAt(0);
        else
            base = GFXMaterial::GetMapTexture(baseOverride, baseKind, 0.0f);
    }
    else if (m->GetBaseMapObject())
        base = m->GetBaseMap(0.0f);

    // A render map's alpha is not a picture's: its passes never write
    // alpha (its texture is made without it), and blending or testing by
    // what a device holds there could leave the map unseen. It is drawn as
    // an opaque map.
    const u32 kind = baseOverride ? baseKind : m->GetBaseMapType();
    const bool textureAlpha = base && kind != GFXMaterial::kTextureMapTypeRenderMap &&
                              GFXDevicePass::FormatCarriesAlpha(base->GetFormat());
    const u32 alphaMode = m->GetBaseMapAlphaMode();
    const bool alphaBlendedTexture = textureAlpha && alphaMode == GFXMaterial::kTextureAlphaModeBlend;

    // Override values come as a pair: the value, then its weight. A material opacity of 255 with
    // an override of 0.5 at weight 0.5 gives 0.25 + 0.5 = 0.75, which fDrawOpacity then scales.
    const f32* opacity = oInput.aOverrideValues[InputDatas::kOverrideOpacity];
    fEffectiveOpacity = (opacity[1] * opacity[0] + (1.0f - opacity[1]) * (m->GetOpacity() / 255.0f)) * fDrawOpacity;
    // A texture in alpha test mode does not ask for blending by itself; it reaches the cut-out
    // branch below when nothing else does.
    bBlendingNeeded =
        alphaBlendedTexture || fEffectiveOpacity < 1.0f || (flags & GFXMaterial::kFlagFresnelOpacity) != 0;

    // Brings the byte to 0..1 before mixing: 102 becomes 0.4, and an override of 0.8 at weight 0.5
    // makes it 0.6.
    f32 reference = m->GetAlphaReference() / 255.0f;
    const f32* refOverride = oInput.aOverrideValues[InputDatas::kOverrideAlphaReference];
    if (refOverride[1] > 0.0f)
        reference = refOverride[1] * refOverride[0] + (1.0f - refOverride[1]) * reference;

    // Placed after the device members are set, so they are valid without a context; only state
    // words follow.
    if (!ctx)
        return true;
    ctx->SetRenderState(Ctx::kRSDepthWrite, depthWrite ? 1 : 0);
    const bool additive = (flags & GFXMaterial::kFlagAdditiveBlending) != 0;
    if (bBlendingNeeded || bAdditionalPass)
    {
        ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
        ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
        // A destination factor of one adds to the picture, still weighted by source alpha;
        // otherwise the source covers the picture in proportion to its alpha.
        ctx->SetRenderState(Ctx::kRSBlendDst, (additive || bAdditionalPass) ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha);
        // The test stays on while depth is written, even with a reference of 0: the greater-than
        // comparison then drops fragments of alpha 0, which would otherwise leave invisible depth
        // behind.
        if (!depthWrite && reference < 1e-6f)
            ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
        else
        {
            ctx->SetRenderState(Ctx::kRSAlphaTest, 1);
            ctx->SetRenderState(Ctx::kRSAlphaFunc, Ctx::kCompareGreater);
            ctx->SetRenderStateF(Ctx::kRSAlphaRef, reference);
        }
    }
    else if (additive)
    {
        // An additive material that needs no alpha blending adds its full colour, so alpha is
        // neither a weight nor tested.
        ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
        ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendOne);
        ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendOne);
        ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    }
    else if (textureAlpha && alphaMode == GFXMaterial::kTextureAlphaModeTest)
    {
        // Cut-out: fragments whose alpha is not above the reference vanish, the rest are drawn
        // opaque.
        ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
        ctx->SetRenderState(Ctx::kRSAlphaTest, 1);
        ctx->SetRenderState(Ctx::kRSAlphaFunc, Ctx::kCompareGreater);
        ctx->SetRenderStateF(Ctx::kRSAlphaRef, reference);
    }
    else
    {
        ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
        ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    }
    return true;
}

bool GFXDevice::SetupRS_Fog()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    const bool applies = oInput.bFogEnable && oInput.fFogDensity > 0.0f;
    if (!applies || (oInput.bHeightFog && !bUseVertexPrograms))
    {
        // The fixed pipeline has no height fog.
        ctx->SetRenderState(Ctx::kRSFogEnable, 0);
        // Density, colour and distances keep their old words while fog is off.
        return true;
    }
    ctx->SetRenderState(Ctx::kRSFogEnable, 1);
    ctx->SetRenderStateF(Ctx::kRSFogDensity, oInput.fFogDensity);
    // Passes that add light must add no fog colour.
    ctx->SetRenderState(Ctx::kRSFogColor, bAdditionalPass ? 0x000000ffu : oInput.iFogColor);
    // Near and far clip distances go to extra words 1 and 2. These are not written through
    // SetRenderState, so the comparison and the dirty bits (2 and 4) are handled here.
    const f32 distances[2] = {oInput.fNearClip, oInput.fFarClip};
    for (u32 i = 0; i < 2; ++i)
    {
        u32 bits;
        static_assert(sizeof(bits) == sizeof(distances[i]), "fog words are f32");
        // Copies the float's bit pattern, so 1.0f is stored as 0x3F800000, and the comparison
        // below is one of exact bits.
        std::memcpy(&bits, &distances[i], sizeof(bits));
        if (ctx->aRenderStatesExtra[1 + i] != bits)
        {
            ctx->aRenderStatesExtra[1 + i] = bits;
            ctx->iDirtyRenderStates2 |= 1u << (1 + i);
        }
    }
    return true;
}

bool GFXDevice::SetupRS_Material()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    const bool lit = oInput.aPassDirLights.GetCount() || oInput.aPassPntLights.GetCount();
    const GFXMaterial* m = oInput.pMaterial;
    // Without a material an unlit mesh is plain mid-grey, and a lit one has white diffuse and
    // specular over black emissive, so the lights alone colour it.
    if (!m)
    {
        if (!lit)
        {
            ctx->SetRenderState(Ctx::kRSColorSource, Ctx::kColorSourceConstant);
            ctx->SetRenderState(Ctx::kRSConstantColor, GFXColor::FromBytes(128, 128, 128, 255).GetValue());
        }
        else
        {
            ctx->SetRenderState(Ctx::kRSEmissive, 0x000000ffu);
            ctx->SetRenderState(Ctx::kRSAmbient, 0x000000ffu);
            ctx->SetRenderState(Ctx::kRSDiffuse, 0xffffffffu);
            ctx->SetRenderState(Ctx::kRSSpecular, 0xffffffffu);
            ctx->SetRenderState(Ctx::kRSShininess, 1);
            ctx->SetRenderState(Ctx::kRSColorSource, Ctx::kColorSourceMaterial);
        }
        return true;
    }

    // The override slots are, in order, emissive, ambient, diffuse and specular.
    const u32* over = oInput.aOverrideColors;
    const GFXColor ce = GFXDevicePass::MixedColor(m->GetEmissive(), over[0]);
    const GFXColor ca = GFXDevicePass::MixedColor(m->GetAmbient(), over[1]);
    GFXColor cd = GFXDevicePass::MixedColor(m->GetDiffuse(), over[2]);
    const GFXColor cs = GFXDevicePass::MixedColor(m->GetSpecular(), over[3]);

    // Pre-computed light replaces emissive and ambient.
    const bool preLit = (m->GetFlags() & GFXMaterial::kFlagPreLightingReceiver) &&
                        (oInput.pColorSource || (oInput.pLightMap && oInput.pLightMapSource));
    // Scene ambient is folded into the emissive colour here, which is why the ambient word is set
    // to 0 for lit passes below: otherwise it could count twice.
    GFXColor e = preLit ? GFXColor(0u) : ce + ca * GFXColor(oInput.iSceneAmbient);

    // Without programs or combiners nothing doubles the lighting: do it here.
    if (!oCaps.bSupportsFragmentPrograms && !oCaps.bTextureCombiners && !oCaps.bSecondCombiner)
    {
        e = GFXDevicePass::DoubledRGB(e);
        if (lit)
            cd = GFXDevicePass::DoubledRGB(cd);
    }

    ctx->SetRenderState(Ctx::kRSEmissive, e.GetValue());
    if (lit)
    {
        ctx->SetRenderState(Ctx::kRSAmbient, 0);
        ctx->SetRenderState(Ctx::kRSDiffuse, cd.GetValue());
        ctx->SetRenderState(Ctx::kRSSpecular, cs.GetValue());
        ctx->SetRenderState(Ctx::kRSShininess, GFXDevicePass::Shininess(m->GetShininess()));
        // The constant colour follows the lighting: diffuse for a lit pass, the emissive sum for
        // an unlit one.
        ctx->SetRenderState(Ctx::kRSConstantColor, cd.GetValue());
    }
    else
        ctx->SetRenderState(Ctx::kRSConstantColor, e.GetValue());
    ctx->SetRenderState(Ctx::kRSColorSource, Ctx::kColorSourceMaterial);
    return true;
}

bool GFXDevice::SetupRS_Lights()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    const Array<GFXLight*>& dirs = oInput.aPassDirLights;
    const Array<GFXLight*>& pnts = oInput.aPassPntLights;
    // The context's light lists are not emptied here, so they mean something only while
    // kRSLighting is 1.
    if (!dirs.GetCount() && !pnts.GetCount())
    {
        ctx->SetRenderState(Ctx::kRSLighting, 0);
        return true;
    }
    ctx->SetRenderState(Ctx::kRSLighting, 1);
    // The storage stays for the next lit draw.
    ctx->aDirLights.RemoveAll(false);
    ctx->aPntLights.RemoveAll(false);

    // Fixed-function drivers light in object space; the program back end
    // takes world-space values into eye space itself.
    const bool objectSpace = eDriver == kDriverOpenGL || eDriver == kDriverOpenGLES;
    // Filled in only for the object-space case; the other path does not read it.
    Matrix44 inverse;
    if (objectSpace)
        inverse.SetInverse(oInput.mModel);
    for (u32 i = 0; i < dirs.GetCount(); ++i)
    {
        const GFXLight* l = dirs[i];
        // For a directional light vPosition holds a direction. The object-space branch leaves out
        // the inverse's translation, since moving a model does not turn the light, and reverses
        // the sign.
        Vector3 d = l->vPosition;
        if (objectSpace)
            d = -Vector3(d.x * inverse[0] + d.y * inverse[4] + d.z * inverse[8],
                         d.x * inverse[1] + d.y * inverse[5] + d.z * inverse[9],
                         d.x * inverse[2] + d.y * inverse[6] + d.z * inverse[10]);
        Ctx::DirLight out;
        out.aDirection[0] = d.x;
        out.aDirection[1] = d.y;
        out.aDirection[2] = d.z;
        out.iColor = l->iColor;
        ctx->aDirLights.Add(out);
    }
    for (u32 i = 0; i < pnts.GetCount(); ++i)
    {
        const GFXLight* l = pnts[i];
        // A point light does take the translation: with a model moved to (5, 0, 0), inverse[12] is
        // -5 and a light at (7, 0, 0) ends up at (2, 0, 0).
        Vector3 p = l->vPosition;
        if (objectSpace)
            p = Vector3(p.x * inverse[0] + p.y * inverse[4] + p.z * inverse[8] + inverse[12],
                        p.x * inverse[1] + p.y * inverse[5] + p.z * inverse[9] + inverse[13],
                        p.x * inverse[2] + p.y * inverse[6] + p.z * inverse[10] + inverse[14]);
        Ctx::PntLight out;
        out.aPosition[0] = p.x;
        out.aPosition[1] = p.y;
        out.aPosition[2] = p.z;
        out.fRange = l->fInverseRange;
        out.iColor = l->iColor;
        ctx->aPntLights.Add(out);
    }
    return true;
}

// Sets only the two blend factors for 2D drawing; switching blending on is left to others.
bool GFXDevice_Draw2D_SetupAlphaBlending(u8 blendType)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return true;
    switch (blendType)
    {
    // Ordinary transparency: a source alpha of 0.25 gives a quarter source and three quarters
    // picture.
    case 0:
        ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
        ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendInvSrcAlpha);
        break;
    case 1:
        // Multiplies the picture by the source colour: 0.8 under a source of 0.5 becomes 0.4, and
        // white leaves it unchanged.
        ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendZero);
        ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendSrcColor);
        break;
    case 2:
        // Adds the source, weighted by its alpha, and keeps the whole picture.
        ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
        ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendOne);
        break;
    default:
        // An unknown type keeps the factors of the previous draw.
        break;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
