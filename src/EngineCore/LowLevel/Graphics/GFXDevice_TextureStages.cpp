// Texture stages of one pass: which texture each map kind binds (override,
// material, dummy), its wrap and filter words, the texture-coordinate
// generation rows and the 2-row texture matrix with its animated waves; and
// the viewport that every draw path sets before it draws.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// Fills one texture stage of the context at a time. Once a context and a stage in range are found,
// the stage is bound with coordinate generation and texture matrix off; the filter, wrap and
// mapping steps then switch on what the map needs. The bind must therefore come first, or settings
// of the stage's previous user would remain. The choices are read from oInput, and generation and
// matrix use is also noted in oVPUConfig. Texture setups return true without doing anything when
// there is no context or the stage is out of range, so true does not prove that something was
// bound.
typedef GFXDeviceContext Ctx;

namespace {

// Texture-coordinate generation words of a stage.
const u32 kTexGenSphereMap = 32;
const u32 kTexGenObjectLinear = 35;
const u32 kTexGenEyeLinear = 36;

// Stage states are stored as integer words, so a float travels as its bit pattern, not as a
// converted number: 1.0 becomes 0x3F800000. The copy through memcpy avoids the undefined behaviour
// of reading a float through an integer pointer.
u32 FloatBits(f32 f)
{
    u32 bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// r = a . b for row vectors (v . r applies a first).
void Multiply44(f32* r, const f32* a, const f32* b)
{
    // The product is built in a local array, so r may be the same array as a or b. Callers depend
    // on this when they chain steps, as in Multiply44(p, p, tile).
    f32 t[16];
    for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j)
            t[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
    std::memcpy(r, t, sizeof(t));
}

// The offset goes in the fourth row because points are row vectors: (u, v, 0, 1) comes out as (u +
// x, v + y, 0, 1). The other elements rely on a default-constructed Matrix44 being the identity.
void Translation(f32* m, f32 x, f32 y)
{
    Matrix44 identity;
    std::memcpy(m, identity.m, sizeof(identity.m));
    m[12] = x;
    m[13] = y;
}

void SetRow(f32* row, f32 a, f32 b, f32 c, f32 d)
{
    row[0] = a;
    row[1] = b;
    row[2] = c;
    row[3] = d;
}

// Binds texture on stage with generation off and no texture matrix.
void BindStage(GFXDeviceContext* ctx, u32 stage, u32 texture, u8 powerOfTwo)
{
    Ctx::TextureStage& st = ctx->aStages[stage];
    st.iTexture = texture;
    st.aExtra[0] = powerOfTwo;
    st.aExtra[1] = 0;
    // The count only grows here: binding stage 2 raises it to at least 3, and binding stage 0
    // afterwards leaves it there.
    if (ctx->iTextureStageCount < stage + 1)
        ctx->iTextureStageCount = stage + 1;
    // The mapping step only ever turns these two states on and returns early when it has nothing
    // to do. Resetting them here is what gives such a stage its plain, untransformed coordinates.
    ctx->SetStageState(stage, Ctx::kSSTexGen, Ctx::kTexGenNone);
    ctx->SetStageState(stage, Ctx::kSSTextureMatrix, 0);
}

} // namespace

// Picks the texture of one map: an override first, then the material's map,
// then the dummy texture. noMipmaps is set for sources that are redrawn
// (render maps, pixel maps, movies) and for one-level textures.
static bool IsRedrawnKind(u32 kind)
{
    return kind == GFXMaterial::kTextureMapTypeRenderMap || kind == GFXMaterial::kTextureMapTypeMovie ||
           kind == GFXMaterial::kTextureMapTypePixelMap;
}

static GFXTexture* ChooseMapTexture(const GFXDevice& device, u32 slot, bool& noMipmaps)
{
    const GFXDevice::InputDatas& in = device.oInput;
    // An override whose object yields no texture counts as absent, and the material's map is tried
    // next. The redrawn flag is taken from the override's kind only when the override really
    // supplied the texture.
    GFXTexture* texture =
        GFXMaterial::GetMapTexture(in.aOverrideMaps[slot], in.aOverrideMapKinds[slot], device.fClipTime);
    noMipmaps = texture && IsRedrawnKind(in.aOverrideMapKinds[slot]);
    const GFXMaterial* m = in.pMaterial;
    if (!texture && m)
    {
        switch (slot)
        {
        case GFXDevice::InputDatas::kOverrideBaseMap:
            texture = m->GetBaseMap(device.fClipTime);
            noMipmaps = IsRedrawnKind(m->GetBaseMapType());
            break;
        case GFXDevice::InputDatas::kOverrideEffectMap:
            texture = m->GetEffectMap(device.fClipTime);
            noMipmaps = IsRedrawnKind(m->GetEffectMapType());
            break;
        case GFXDevice::InputDatas::kOverrideNormalMap:
            // The kind is tested before the cast, because the map object is a texture clip only
            // for that kind. A clip gives the frame for the device's clip time; other kinds use
            // the plain map.
            texture = m->GetNormalMapType() == GFXMaterial::kTextureMapTypeTextureClip
                          ? static_cast<GFXTextureClip*>(m->GetNormalMapObject())->GetTextureAtTime(device.fClipTime)
                          : m->GetNormalMap();
            break;
        default:
            texture = m->GetSpecularMapType() == GFXMaterial::kTextureMapTypeTextureClip
                          ? static_cast<GFXTextureClip*>(m->GetSpecularMapObject())->GetTextureAtTime(device.fClipTime)
                          : m->GetSpecularMap();
            break;
        }
    }
    if (!texture)
        device.GetDummyTexture(&texture);
    // This runs after the dummy fallback so that it covers whichever texture was chosen. A filter
    // that reads mip levels would make GL treat a one-level texture as incomplete.
    if (texture && texture->GetMipLevelCount() < 2)
        noMipmaps = true;
    return texture;
}

static bool SetupMapTexture(GFXDevice& device, u32 slot, u32 stage)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || stage >= Ctx::kMaxStages)
        return true;
    bool noMipmaps = false;
    GFXTexture* texture = ChooseMapTexture(device, slot, noMipmaps);
    // With no texture at all, handle 0 is bound and the power-of-two flag is 0; the filter and
    // mapping steps still run on the stage.
    BindStage(ctx, stage, texture ? texture->GetDeviceHandle() : 0, texture && texture->IsPowerOfTwo() ? 1 : 0);
    const GFXMaterial* m = device.oInput.pMaterial;
    device.SetupTextureFilteringAndAddressing(m, stage, noMipmaps);

    const GFXDevice::InputDatas& in = device.oInput;
    // Only the base and effect maps pass through the mapping modifier. Normal and specular maps
    // keep the state left by the bind, so the material's UV animation does not move them.
    switch (slot)
    {
    case GFXDevice::InputDatas::kOverrideBaseMap:
        device.SetupTextureMappingModifier(m ? m->GetBaseMapModifier() : nullptr, in.vBaseUVOffset, in.vBaseUVScale,
                                           Vector3(in.aBaseUVRotation[0], in.aBaseUVRotation[1], in.aBaseUVRotation[2]),
                                           stage);
        break;
    case GFXDevice::InputDatas::kOverrideEffectMap:
        device.SetupTextureMappingModifier(
            m ? m->GetEffectMapModifier() : nullptr, in.vEffectUVOffset, in.vEffectUVScale,
            Vector3(in.aEffectUVRotation[0], in.aEffectUVRotation[1], in.aEffectUVRotation[2]), stage);
        break;
    case GFXDevice::InputDatas::kOverrideNormalMap:
        // Normal maps are always sampled trilinearly when they can be.
        if (!noMipmaps)
        {
            // These two writes must follow the material's filtering step, since they replace the
            // filters it chose. Its wrap, anisotropy and bias settings stay in force.
            ctx->SetStageState(stage, Ctx::kSSMinFilter, Ctx::kMinLinearMipLinear);
            ctx->SetStageState(stage, Ctx::kSSMagFilter, Ctx::kMagLinear);
        }
        break;
    default:
        break;
    }
    return true;
}

bool GFXDevice::SetupBaseTexture(u32 stage)
{
    return SetupMapTexture(*this, InputDatas::kOverrideBaseMap, stage);
}

bool GFXDevice::SetupEffectTexture(u32 stage)
{
    return SetupMapTexture(*this, InputDatas::kOverrideEffectMap, stage);
}

bool GFXDevice::SetupNormalTexture(u32 stage)
{
    return SetupMapTexture(*this, InputDatas::kOverrideNormalMap, stage);
}

bool GFXDevice::SetupSpecularTexture(u32 stage)
{
    return SetupMapTexture(*this, InputDatas::kOverrideSpecularMap, stage);
}

bool GFXDevice::SetupLightMapTexture(u32 stage)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || stage >= Ctx::kMaxStages)
        return true;
    BindStage(ctx, stage, oInput.pLightMap ? oInput.pLightMap->GetDeviceHandle() : 0, 1);
    ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapClamp);
    ctx->SetStageState(stage, Ctx::kSSMinFilter, bPointSampledLightMap ? Ctx::kMinPoint : Ctx::kMinLinear);
    ctx->SetStageState(stage, Ctx::kSSMagFilter, bPointSampledLightMap ? Ctx::kMagPoint : Ctx::kMagLinear);
    // Only the modifier's constant offset and scale act.
    SetupTextureMappingModifier(&oInput.oLightMapModifier, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f),
                                Vector3(0.0f, 0.0f, 0.0f), stage);
    return true;
}

bool GFXDevice::SetupDummyTexture(u32 stage)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || stage >= Ctx::kMaxStages)
        return true;
    BindStage(ctx, stage, m_pDummyTexture ? m_pDummyTexture->GetDeviceHandle() : 0, 1);
    ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapRepeat);
    ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapRepeat);
    ctx->SetStageState(stage, Ctx::kSSMinFilter, Ctx::kMinPoint);
    ctx->SetStageState(stage, Ctx::kSSMagFilter, Ctx::kMagPoint);
    return true;
}

bool GFXDevice::SetupNoiseTexture(u32 stage)
{
    // The check comes before the context test, so a missing noise texture is reported as false
    // even without a context. It also guards the m_pNoiseTexture dereference below.
    if (!CheckNoiseTexture())
        return false;
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || stage >= Ctx::kMaxStages)
        return true;
    BindStage(ctx, stage, m_pNoiseTexture->GetDeviceHandle(), 1);
    ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapRepeat);
    ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapRepeat);
    ctx->SetStageState(stage, Ctx::kSSMinFilter, Ctx::kMinPoint);
    ctx->SetStageState(stage, Ctx::kSSMagFilter, Ctx::kMagPoint);
    SetupTextureMappingModifier(nullptr, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f), stage);
    return true;
}

// Turns the material's addressing and filtering modes into stage words. Without a material nothing
// is written and the stage keeps its earlier words. An unknown addressing mode likewise leaves the
// wrap alone.
bool GFXDevice::SetupTextureFilteringAndAddressing(const GFXMaterial* m, u32 stage, bool noMipmaps)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || !m || stage >= Ctx::kMaxStages)
        return true;
    switch (m->GetTextureAddressingMode())
    {
    case 0:
        ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapRepeat);
        ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapRepeat);
        break;
    case 1:
        ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapClamp);
        ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapClamp);
        break;
    case 2:
        ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapMirror);
        ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapMirror);
        break;
    default:
        break;
    }

    // Without hardware rendering every mode samples the nearest texel.
    const bool linear = oCaps.bHardwareRendering;
    // The nearest-texel choice still steps between mip levels when there are some. Modes 0 to 2
    // use it, modes 1 and 2 only when linear sampling is not available.
    const u32 point = noMipmaps ? Ctx::kMinPoint : Ctx::kMinPointMipPoint;
    u32 minFilter = 0, magFilter = 0, anisotropy = iTextureAnisotropy;
    f32 bias = fMipmapBias;
    switch (m->GetTextureFilteringMode())
    {
    case 0:
        minFilter = point;
        magFilter = Ctx::kMagPoint;
        anisotropy = 1;
        break;
    case 1:
        minFilter = linear ? (u32)(noMipmaps ? Ctx::kMinLinear : Ctx::kMinLinearMipPoint) : point;
        magFilter = linear ? Ctx::kMagLinear : Ctx::kMagPoint;
        break;
    case 2:
        minFilter = linear ? (u32)(noMipmaps ? Ctx::kMinLinear : Ctx::kMinLinearMipLinear) : point;
        magFilter = linear ? Ctx::kMagLinear : Ctx::kMagPoint;
        break;
    // Modes 3 and 4 sample the top level alone, even for a texture with a full mip chain, so the
    // mip bias is cleared for them.
    case 3:
        minFilter = Ctx::kMinPoint;
        magFilter = Ctx::kMagPoint;
        anisotropy = 1;
        bias = 0.0f;
        break;
    case 4:
        minFilter = linear ? Ctx::kMinLinear : Ctx::kMinPoint;
        magFilter = linear ? Ctx::kMagLinear : Ctx::kMagPoint;
        bias = 0.0f;
        break;
    default:
        break;
    }
    // Zero means that no known mode chose a filter, and the stage's filters are then left as they
    // are. Anisotropy and bias are written in either case, with the device's own values for an
    // unknown mode.
    if (minFilter)
    {
        ctx->SetStageState(stage, Ctx::kSSMinFilter, minFilter);
        ctx->SetStageState(stage, Ctx::kSSMagFilter, magFilter);
    }
    ctx->SetStageState(stage, Ctx::kSSAnisotropy, anisotropy);
    ctx->SetStageState(stage, Ctx::kSSLodBias, FloatBits(bias));
    return true;
}

// Works in two independent parts, generated coordinates and then a matrix over the coordinates. It
// can only enable them, so the stage must have been bound beforehand. A null modifier is allowed
// and leaves just the offset, scale and rotation arguments.
bool GFXDevice::SetupTextureMappingModifier(const GFXMaterial::TextureMappingModifier* modifier,
                                            const Vector2& offset, const Vector2& scale, const Vector3& rotation,
                                            u32 stage)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || stage >= Ctx::kMaxStages)
        return true;
    Ctx::TextureStage& st = ctx->aStages[stage];

    // 1. Coordinate generation.
    if (modifier && modifier->iMappingType >= 1 && modifier->iMappingType <= 8)
    {
        const u32 kind = modifier->iMappingType;
        const f32* mm = oInput.mModel.m;
        if (kind == 1)
        {
            ctx->SetStageState(stage, Ctx::kSSTexGen, kTexGenSphereMap);
            oVPUConfig.aTexGen[stage] = 1;
        }
        else if (kind == 5)
        {
            // Eye position -> clip space -> [0, 1] screen -> the tile.
            f32 bias[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
            f32 tile[16] = {oInput.vTileScale.x, 0, 0, 0, 0, oInput.vTileScale.y, 0, 0, 0, 0, 1, 0,
                            oInput.vTileOffset.x, oInput.vTileOffset.y, 0, 1};
            f32 p[16];
            Multiply44(p, oInput.mProjection.m, bias);
            Multiply44(p, p, tile);
            // Generation row r is the plane whose dot product with the position gives coordinate
            // r. For row vectors that is column r of the matrix, hence the steps of four.
            for (u32 r = 0; r < 4; ++r)
                SetRow(st.aTexGen[r], p[r], p[4 + r], p[8 + r], p[12 + r]);
            ctx->SetStageState(stage, Ctx::kSSTexGen, kTexGenEyeLinear);
            oVPUConfig.aTexGen[stage] = 3;
        }
        else
        {
            // Axis pairs of kinds 2-4 (world) and 6-8 (object): xy, yz, xz.
            static const u32 kAxes[3][2] = {{0, 1}, {1, 2}, {0, 2}};
            const bool world = kind <= 4;
            const u32* axes = kAxes[world ? kind - 2 : kind - 6];
            // The axis pair feeds the first two coordinates, and the other two pass z and w. Kind
            // 3, for example, takes kAxes[1] and gives world y and z; kind 8 takes kAxes[2] and
            // gives object x and z.
            const u32 rows[4] = {axes[0], axes[1], 2, 3};
            for (u32 r = 0; r < 4; ++r)
            {
                const u32 a = rows[r];
                // For world kinds the row is a column of the model matrix, so object-linear
                // generation from the untransformed position already yields the world coordinate.
                // Object kinds use a unit row that picks one component.
                if (world)
                    SetRow(st.aTexGen[r], mm[a], mm[4 + a], mm[8 + a], mm[12 + a]);
                else
                    SetRow(st.aTexGen[r], a == 0 ? 1.0f : 0.0f, a == 1 ? 1.0f : 0.0f, a == 2 ? 1.0f : 0.0f,
                           a == 3 ? 1.0f : 0.0f);
            }
            ctx->SetStageState(stage, Ctx::kSSTexGen, kTexGenObjectLinear);
            oVPUConfig.aTexGen[stage] = 2;
        }
    }

    // 2. Texture matrix, unless nothing moves the coordinates.
    const u32 flags = modifier ? modifier->iAnimationMask : 0;
    // Returning here leaves the matrix off, as the bind set it. rotation.x and rotation.y are not
    // tested because they are only the centre of the turn and have no effect when the angle is
    // zero.
    if (flags == 0 && offset.x == 0.0f && offset.y == 0.0f && scale.x == 1.0f && scale.y == 1.0f &&
        std::fabs(rotation.z) < 1e-6f)
        return true;

    f32 su = scale.x, sv = scale.y, ou = offset.x, ov = offset.y;
    const f32 t = GetTime();
    // Animated scales multiply the constant ones and animated offsets add to them, all evaluated
    // at the same time t. A set bit implies a modifier, because flags is 0 without one, so these
    // dereferences need no null test.
    if (flags & 4)
        su *= modifier->oUScale.Evaluate(t);
    if (flags & 8)
        sv *= modifier->oVScale.Evaluate(t);
    if (flags & 1)
        ou += modifier->oUOffset.Evaluate(t);
    if (flags & 2)
        ov += modifier->oVOffset.Evaluate(t);

    f32 m[16];
    const f32 a = rotation.z;
    if (std::fabs(a) < 1e-6f)
    {
        // Only the first two rows are scaled, not the offset in the fourth, so u becomes su * u +
        // ou. With u = 0.5, su = 2 and ou = 0.25 the result is 1.25.
        Translation(m, ou, ov);
        if (std::fabs(su - 1.0f) >= 1e-6f)
            for (u32 i = 0; i < 4; ++i)
                m[i] *= su;
        if (std::fabs(sv - 1.0f) >= 1e-6f)
            for (u32 i = 4; i < 8; ++i)
                m[i] *= sv;
    }
    else
    {
        Matrix44 scaleRotation;
        scaleRotation[0] = su;
        scaleRotation[5] = sv;
        Quaternion q;
        q.SetAngles(0.0f, 0.0f, a);
        scaleRotation.Rotate(q);
        f32 step[16];
        // Factors apply from left to right: offset, move the centre (rotation.x, rotation.y) to
        // the origin, scale and rotate, move back. Unlike the unrotated branch, the offset comes
        // first here, so it is scaled and turned as well.
        Translation(m, ou, ov);
        Translation(step, -rotation.x, -rotation.y);
        Multiply44(m, m, step);
        Multiply44(m, m, scaleRotation.m);
        Translation(step, rotation.x, rotation.y);
        Multiply44(m, m, step);
    }
    std::memcpy(st.aTexMatrix, m, sizeof(m));
    ctx->SetStageState(stage, Ctx::kSSTextureMatrix, 1);
    oVPUConfig.aTexMatrix[stage] = 1;
    return true;
}

bool GFXDevice::SetupViewport()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return false;
    // The size drawn into: an active off-screen object's texture, else the
    // current target's context.
    u32 width = ctx->iWidth, height = ctx->iHeight;
    if (m_pRTTColor || m_pRTTDepth)
    {
        // The colour texture decides the size when both are set; the depth texture serves for
        // depth-only rendering. The m_pRTF pair below counts only when both of its parts exist.
        const GFXTexture* t = m_pRTTColor ? m_pRTTColor : m_pRTTDepth;
        width = t->GetWidth();
        height = t->GetHeight();
    }
    else if (m_pRTFColor && m_pRTFDepth)
    {
        width = m_pRTFColor->GetWidth();
        height = m_pRTFColor->GetHeight();
    }

    // The current target's rectangle, as fractions of the size drawn into.
    f32 fx = 0.0f, fy = 0.0f, fw = 1.0f, fh = 1.0f;
    if (m_pRenderTarget)
    {
        const f32* r = m_pRenderTarget->GetViewport();
        fx = r[0], fy = r[1], fw = r[2], fh = r[3];
    }
    // The casts drop the fraction: half of a 1023 pixel width is 511.5 and becomes 511. The same
    // whole numbers go to the context and to the cached copies, so both describe one rectangle.
    const u16 x = (u16)(fx * (f32)width), y = (u16)(fy * (f32)height);
    const u16 w = (u16)(fw * (f32)width), h = (u16)(fh * (f32)height);
    ctx->SetViewport(x, y, w, h);
    aViewport[0] = (i16)x;
    aViewport[1] = (i16)y;
    aViewport[2] = (i16)w;
    aViewport[3] = (i16)h;
    aViewportSize[0] = (f32)w;
    aViewportSize[1] = (f32)h;
    // An empty side gets an inverse of 0 rather than a division by zero.
    aViewportInvSize[0] = aViewportSize[0] < 1e-6f ? 0.0f : 1.0f / aViewportSize[0];
    aViewportInvSize[1] = aViewportSize[1] < 1e-6f ? 0.0f : 1.0f / aViewportSize[1];

    // The part's own proportions, before the pixel sizes are truncated.
    const f32 partWidth = fw * (f32)width;
    // The aspect is height over width, so a full 1920 by 1080 target gives 0.5625. An empty width
    // gives 0, which the test below turns into 1.
    fAspect = fh * (f32)height * (partWidth < 1e-6f ? 0.0f : 1.0f / partWidth);
    if (fAspect < 0.01f)
        fAspect = 1.0f;
    // A quarter turn swaps the sides, so 0.5625 becomes about 1.78. This has to follow the 0.01
    // test, which keeps the divisor away from zero.
    if (iOrientationAngle == 90 || iOrientationAngle == -90)
        fAspect = 1.0f / fAspect;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
