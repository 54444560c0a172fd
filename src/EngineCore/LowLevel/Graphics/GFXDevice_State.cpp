// The device state of the next draws: matrices, sources, material and
// overrides, lights, projectors, shadows, buffer access, tile and light-map
// modifier.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// A held slot: the same object does nothing; otherwise the old one is
// released and the new one gains a reference.
template <typename T> void Hold(T*& slot, T* object)
{
    // Setting the object already held must stop here. The code below releases before it adds a
    // reference, so if the slot had the last reference, the object would be destroyed and then
    // stored again.
    if (slot == object)
        return;
    // An empty slot has nothing to release. This is why slots must start as null: a stray pointer
    // here would be released as if it were held.
    if (slot)
        slot->Release();
    slot = object;
    // A null object simply leaves the slot empty, which is how the setters clear a source and how
    // Drop works.
    if (object)
        object->AddRef();
}

// Releases what the slot holds and leaves it null. On an empty slot Hold sees null equal to null
// and returns, so dropping twice is harmless and the cleanup functions can overlap. The cast lets
// the template deduce the same T from both arguments.
template <typename T> void Drop(T*& slot)
{
    Hold(slot, (T*)nullptr);
}

// Shared by the matrix getters. A null destination is skipped, and the getters still return true.
void CopyOut(Matrix44* out, const Matrix44& m)
{
    if (out)
        *out = m;
}

// Writes a context flag, marking it dirty only on change.
void Mirror(u32& member, bool value, u32& dirty, u32 bit)
{
    // The context stores flags as 32-bit words, so the bool is widened to 0 or 1 before comparing.
    // Bits are only added to the dirty mask: switching a flag off and on again leaves it marked
    // although its value is back where it began.
    if (member != (u32)value)
    {
        member = value ? 1u : 0u;
        dirty |= bit;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Input data

GFXDeviceInputDatas::GFXDeviceInputDatas()
    : vTileOffset(0.0f, 0.0f), vTileScale(1.0f, 1.0f), vEyeScale(1.0f, 1.0f, 1.0f), vEyeAxisX(1.0f, 0.0f, 0.0f),
      vEyeAxisY(0.0f, 1.0f, 0.0f), vEyeAxisZ(0.0f, 0.0f, 1.0f), pVertexSource(nullptr), pColorSource(nullptr),
      pTangentSource(nullptr), pIndexSource(nullptr), pLightMapSource(nullptr), pLightMap(nullptr),
      pMaterial(nullptr), vBaseUVScale(1.0f, 1.0f), vEffectUVScale(1.0f, 1.0f), iSceneAmbient(0x000000ffu),
      iShadowAmbient(0x888888ffu), bFogEnable(false), iFogColor(0), fFogDensity(0.0f), fNearClip(0.0f),
      fFarClip(1.0f), fFogHeight(0.0f), bHeightFog(false), fShadowClipDistance(FLT_MAX),
      fShadowFadeDistance(FLT_MAX), fShadowPCFScale(0.5f), iShadowPCFSamples(8), bShadowNormalAttenuation(false)
{
    // Both inverses stay all zero, not identity, until SetViewMatrix or SetModelMatrix is first
    // called with a matrix.
    std::memset(mViewInverse.m, 0, sizeof(mViewInverse.m));
    std::memset(mModelInverse.m, 0, sizeof(mModelInverse.m));
    oLightMapModifier = GFXMaterial::TextureMappingModifier();
    for (u32 i = 0; i < 4; ++i)
    {
        // No override (alpha 0), as ResetMaterialOverrides leaves them: an
        // opaque black override would draw every material black until the
        // first reset.
        aOverrideColors[i] = 0;
        // Kind 0 goes with a null map. ResetMaterialOverrides and DropSceneOverrides restore the
        // same pair.
        aOverrideMapKinds[i] = 0;
        aOverrideMaps[i] = nullptr;
        aOverrideValues[i][0] = aOverrideValues[i][1] = 0.0f;
    }
    for (u32 i = 0; i < 3; ++i)
        aBaseUVRotation[i] = aEffectUVRotation[i] = 0.0f;
    // Every flag starts at 0 here, including the two scale flags that ResetMaterialOverrides sets
    // to 1. The sizeof covers the whole array, so it follows the array if its size changes.
    std::memset(aOverrideTransformSet, 0, sizeof(aOverrideTransformSet));
    for (u32 i = 0; i < kShadowSplits; ++i)
    {
        // These pointers have to be null before the first setter runs, because Hold releases any
        // non-null pointer it finds in a slot.
        aShadowColorTextures[i] = nullptr;
        aShadowDepthTextures[i] = nullptr;
        aShadowPBuffers[i] = nullptr;
        aShadowPBufferBound[i] = false;
        // FLT_MAX puts the split out of reach until SetShadowSplitDistance gives it a real
        // distance.
        aShadowSplitDistances[i] = FLT_MAX;
    }
}

// Each Drop pairs with the reference Hold took when the slot was set. A pointer written into one
// of these slots without AddRef would be released once too often here.
GFXDeviceInputDatas::~GFXDeviceInputDatas()
{
    // Normally empty by now (Shutdown resets the device); a device that was
    // never opened may still hold what a caller set.
    Drop(pVertexSource);
    Drop(pColorSource);
    Drop(pTangentSource);
    Drop(pIndexSource);
    Drop(pLightMapSource);
    Drop(pLightMap);
    Drop(pMaterial);
    for (u32 i = 0; i < 4; ++i)
        Drop(aOverrideMaps[i]);
    for (u32 i = 0; i < kShadowSplits; ++i)
    {
        Drop(aShadowColorTextures[i]);
        Drop(aShadowDepthTextures[i]);
        Drop(aShadowPBuffers[i]);
    }
}

// ---------------------------------------------------------------------------
// What the frame operations drop

// The sources, light map, material and lights (what SetRenderTarget, EndScene
// and Reset all drop; the first and last also empty the skinning matrices).
void GFXDevice::ClearSources()
{
    Drop(oInput.pVertexSource);
    Drop(oInput.pColorSource);
    Drop(oInput.pTangentSource);
    Drop(oInput.pIndexSource);
    Drop(oInput.pLightMapSource);
    Drop(oInput.pLightMap);
    Drop(oInput.pMaterial);
    // The light lists go together with the sources. Override maps and shadow slots are not touched
    // here; DropSceneOverrides and DropShadowSlots empty those.
    RemoveAllLights();
}

// Narrower than ResetMaterialOverrides: only the maps, their kinds and the fog switch go. Override
// colours, values and UV transforms keep what was last set, as do the fog colour and distances.
void GFXDevice::DropSceneOverrides()
{
    for (u32 i = 0; i < 4; ++i)
    {
        Drop(oInput.aOverrideMaps[i]);
        oInput.aOverrideMapKinds[i] = 0;
    }
    oInput.bFogEnable = false;
}

// Releases the textures and buffers of every split. The shadow matrices, split distances and
// filter settings stay as they were.
void GFXDevice::DropShadowSlots()
{
    for (u32 i = 0; i < InputDatas::kShadowSplits; ++i)
    {
        Drop(oInput.aShadowColorTextures[i]);
        Drop(oInput.aShadowDepthTextures[i]);
        Drop(oInput.aShadowPBuffers[i]);
        oInput.aShadowPBufferBound[i] = false;
    }
}

// ---------------------------------------------------------------------------
// Matrices

bool GFXDevice::SetProjMatrix(const Matrix44* m)
{
    // A null matrix keeps the previous projection, and the call still reports success.
    if (m)
        oInput.mProjection = *m;
    return true;
}

bool GFXDevice::GetProjMatrix(Matrix44* out) const
{
    CopyOut(out, oInput.mProjection);
    return true;
}

bool GFXDevice::SetViewMatrix(const Matrix44* view, const Matrix44* inverse)
{
    // Without a view matrix the whole call is ignored, even when an inverse was passed, so the
    // stored pair is not split.
    if (!view)
        return true;
    oInput.mView = *view;
    // The axes are rotated in place below, so they must start from the unit axes on each call;
    // otherwise the rotations of successive views would pile up. They also remain the unit axes if
    // the matrix cannot be decomposed.
    oInput.vEyeAxisX = Vector3(1.0f, 0.0f, 0.0f);
    oInput.vEyeAxisY = Vector3(0.0f, 1.0f, 0.0f);
    oInput.vEyeAxisZ = Vector3(0.0f, 0.0f, 1.0f);
    // Splits the view matrix into translation, rotation, scale and shear. At this point
    // vEyePosition holds the view's translation, not yet the position of the eye.
    if (oInput.mView.ExtractTransfo(oInput.vEyePosition, oInput.qEyeRotation, oInput.vEyeScale, oInput.vEyeShear))
    {
        const Quaternion& q = oInput.qEyeRotation;
        oInput.vEyeAxisX = q.TransformVector(oInput.vEyeAxisX);
        oInput.vEyeAxisY = q.TransformVector(oInput.vEyeAxisY);
        oInput.vEyeAxisZ = q.TransformVector(oInput.vEyeAxisZ);
        // Turns the translation into the eye position by negating it and applying the extracted
        // rotation. With no rotation, a view translation of (0, 0, -5) gives an eye at (0, 0, 5).
        oInput.vEyePosition = q.TransformVector(-oInput.vEyePosition);
    }
    // An inverse from the caller is stored without comparing it with the view, so the caller must
    // keep the two matched. Passing null costs an inversion here.
    if (inverse)
        oInput.mViewInverse = *inverse;
    else
        oInput.mViewInverse.SetInverse(oInput.mView);
    return true;
}

bool GFXDevice::GetViewMatrix(Matrix44* out) const
{
    CopyOut(out, oInput.mView);
    return true;
}

bool GFXDevice::GetViewMatrixInv(Matrix44* out) const
{
    CopyOut(out, oInput.mViewInverse);
    return true;
}

bool GFXDevice::SetModelMatrix(const Matrix44* model, const Matrix44* inverse)
{
    // As with the view, a null model leaves both the matrix and its inverse unchanged.
    if (!model)
        return true;
    oInput.mModel = *model;
    // The inverse is refreshed on every accepted call, so it does not lag behind the model matrix.
    // Code that writes mModel directly would have to do the same.
    if (inverse)
        oInput.mModelInverse = *inverse;
    else
        oInput.mModelInverse.SetInverse(oInput.mModel);
    return true;
}

bool GFXDevice::GetModelMatrix(Matrix44* out) const
{
    CopyOut(out, oInput.mModel);
    return true;
}

// Split indices outside 0-3 are ignored rather than written past the arrays.
bool GFXDevice::SetShadowMatrix(u8 split, const Matrix44* m)
{
    if (m && split < InputDatas::kShadowSplits)
        oInput.aShadowMatrices[split] = *m;
    return true;
}

bool GFXDevice::GetShadowMatrix(u8 split, Matrix44* out) const
{
    // For a split out of range the destination is left untouched, unlike the shadow texture
    // getters, which write null. A caller should not read it without knowing that the split is
    // valid.
    if (split < InputDatas::kShadowSplits)
        CopyOut(out, oInput.aShadowMatrices[split]);
    return true;
}

// ---------------------------------------------------------------------------
// Sources and material

bool GFXDevice::SetVertexSource(GFXVertexBuffer* vb)
{
    // The slot takes its own reference and the caller keeps its own. Null empties the slot. The
    // other source setters, the light map and the material follow the same rule.
    Hold(oInput.pVertexSource, vb);
    return true;
}

bool GFXDevice::SetColorSource(GFXVertexBuffer* vb)
{
    Hold(oInput.pColorSource, vb);
    return true;
}

bool GFXDevice::SetTangentSource(GFXVertexBuffer* vb)
{
    Hold(oInput.pTangentSource, vb);
    return true;
}

bool GFXDevice::SetLightMapSource(GFXVertexBuffer* vb)
{
    Hold(oInput.pLightMapSource, vb);
    return true;
}

bool GFXDevice::SetIndexSource(GFXIndexBuffer* ib)
{
    Hold(oInput.pIndexSource, ib);
    return true;
}

bool GFXDevice::SetLightMap(GFXTexture* texture)
{
    Hold(oInput.pLightMap, texture);
    return true;
}

bool GFXDevice::SetMaterial(GFXMaterial* material)
{
    Hold(oInput.pMaterial, material);
    return true;
}

bool GFXDevice::GetVertexSource(GFXVertexBuffer** out) const
{
    // The pointer is handed out without a new reference. It is only sure to live while the slot or
    // someone else holds the object, so a caller that keeps it past the next setter or
    // ClearSources must call AddRef. The getters below do the same.
    if (out)
        *out = oInput.pVertexSource;
    return true;
}

bool GFXDevice::GetColorSource(GFXVertexBuffer** out) const
{
    if (out)
        *out = oInput.pColorSource;
    return true;
}

bool GFXDevice::GetTangentSource(GFXVertexBuffer** out) const
{
    if (out)
        *out = oInput.pTangentSource;
    return true;
}

bool GFXDevice::GetLightMapSource(GFXVertexBuffer** out) const
{
    if (out)
        *out = oInput.pLightMapSource;
    return true;
}

bool GFXDevice::GetIndexSource(GFXIndexBuffer** out) const
{
    if (out)
        *out = oInput.pIndexSource;
    return true;
}

namespace {

// Common path of the four override setters, with slot indexing the parallel arrays of maps and
// kinds. Maps are held as plain Resource pointers, hence the separate kind byte. A null map
// releases the one held.
void SetOverrideMap(GFXDeviceInputDatas& in, u32 slot, Resource* map, u8 kind)
{
    if (in.aOverrideMaps[slot] == map)
        return;
    Hold(in.aOverrideMaps[slot], map);
    in.aOverrideMapKinds[slot] = kind;
}

} // namespace

bool GFXDevice::SetMaterialOverriddenBaseMap(Resource* map, u8 kind)
{
    SetOverrideMap(oInput, InputDatas::kOverrideBaseMap, map, kind);
    return true;
}

bool GFXDevice::SetMaterialOverriddenEffectMap(Resource* map, u8 kind)
{
    SetOverrideMap(oInput, InputDatas::kOverrideEffectMap, map, kind);
    return true;
}

bool GFXDevice::SetMaterialOverriddenNormalMap(Resource* map, u8 kind)
{
    SetOverrideMap(oInput, InputDatas::kOverrideNormalMap, map, kind);
    return true;
}

bool GFXDevice::SetMaterialOverriddenSpecularMap(Resource* map, u8 kind)
{
    SetOverrideMap(oInput, InputDatas::kOverrideSpecularMap, map, kind);
    return true;
}

bool GFXDevice::ResetMaterialOverrides()
{
    InputDatas& in = oInput;
    // Alpha 0 means no colour override, the same state the constructor sets.
    for (u32 i = 0; i < 4; ++i)
        in.aOverrideColors[i] = 0;
    for (u32 i = 0; i < 4; ++i)
    {
        Drop(in.aOverrideMaps[i]);
        in.aOverrideMapKinds[i] = 0;
    }
    in.vBaseUVOffset = Vector2(0.0f, 0.0f);
    in.vBaseUVScale = Vector2(1.0f, 1.0f);
    in.aOverrideTransformSet[InputDatas::kBaseOffsetSet] = 0;
    // The neutral transform is offset 0, rotation 0 and scale 1. Both scale flags are raised to 1
    // while the offset and rotation flags are cleared, for the base and the effect map alike.
    in.aOverrideTransformSet[InputDatas::kBaseScaleSet] = 1;
    for (u32 i = 0; i < 4; ++i)
        in.aOverrideValues[i][0] = in.aOverrideValues[i][1] = 0.0f;
    for (u32 i = 0; i < 3; ++i)
        in.aBaseUVRotation[i] = in.aEffectUVRotation[i] = 0.0f;
    in.vEffectUVOffset = Vector2(0.0f, 0.0f);
    in.vEffectUVScale = Vector2(1.0f, 1.0f);
    in.aOverrideTransformSet[InputDatas::kEffectRotationSet] = 0;
    in.aOverrideTransformSet[InputDatas::kEffectScaleSet] = 1;
    in.aOverrideTransformSet[InputDatas::kBaseRotationSet] = 0;
    in.aOverrideTransformSet[InputDatas::kEffectOffsetSet] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Lights and projectors

bool GFXDevice::AddLight(GFXLight* light)
{
    // Only the upper three bytes of the colour decide whether a light counts: 0x000000FF is
    // skipped as black, while 0x01000000 is added. There is no check for duplicates, so adding a
    // light twice lists it twice.
    if (!light || (light->iColor & 0xFFFFFF00u) == 0)
        return true;
    // A list that cannot grow drops the light (Add writes nothing then).
    if (light->eType == GFXLight::kTypeDirectional)
        oInput.aDirLights.Add(light);
    else
        oInput.aPntLights.Add(light);
    return true;
}

bool GFXDevice::RemoveAllLights()
{
    // The per-pass lists are emptied along with the full ones, so they cannot go on naming lights
    // that were removed. SetupVPU_SkinningC also reads the pass lists to decide whether normals
    // need blending.
    oInput.aDirLights.RemoveAll(false);
    oInput.aPntLights.RemoveAll(false);
    oInput.aPassDirLights.RemoveAll(false);
    oInput.aPassPntLights.RemoveAll(false);
    return true;
}

bool GFXDevice::AddProjector(const Matrix44* first, const Matrix44* second, float nearClip, float farClip,
                             u32 mapType, Resource* resource, u32 color, u8 blend)
{
    // Built on the stack and appended, so each call adds one more projector. ClearSources does not
    // empty this list. A null matrix leaves that member as the projector's own construction made
    // it.
    GFXProjector p;
    if (first)
        p.mFirst = *first;
    if (second)
        p.mSecond = *second;
    p.fNear = nearClip;
    p.fFar = farClip;
    p.iColor = color;
    p.iBlend = blend;
    // Only the low byte is kept, so map types must stay below 256: 0x102 would be stored as 2.
    p.iMapType = (u8)mapType;
    p.pResource = resource;
    oInput.aProjectors.Add(p);
    return true;
}

// ---------------------------------------------------------------------------
// Shadows. A split past the four slots is ignored (set) or answers none
// (get): an index from a caller would otherwise write past the slot arrays.

bool GFXDevice::SetShadowAmbient(u32 color)
{
    oInput.iShadowAmbient = color;
    return true;
}

bool GFXDevice::SetShadowFadeDistance(float d)
{
    oInput.fShadowFadeDistance = d;
    return true;
}

bool GFXDevice::SetShadowClipDistance(float d)
{
    oInput.fShadowClipDistance = d;
    return true;
}

bool GFXDevice::SetShadowPCFScale(float s)
{
    oInput.fShadowPCFScale = s;
    return true;
}

bool GFXDevice::SetShadowPCFSamples(u8 n)
{
    oInput.iShadowPCFSamples = n;
    return true;
}

bool GFXDevice::SetShadowNormalAttenuation(bool on)
{
    oInput.bShadowNormalAttenuation = on;
    return true;
}

bool GFXDevice::SetShadowSplitDistance(u8 split, float d)
{
    if (split < InputDatas::kShadowSplits)
        oInput.aShadowSplitDistances[split] = d;
    return true;
}

bool GFXDevice::SetShadowColorTexture(u8 split, GFXTexture* texture)
{
    // The bounds test comes first because Hold would read and release whatever lies at the index.
    // Null empties the slot, and the depth texture and buffer setters work alike.
    if (split < InputDatas::kShadowSplits)
        Hold(oInput.aShadowColorTextures[split], texture);
    return true;
}

bool GFXDevice::SetShadowDepthTexture(u8 split, GFXTexture* texture)
{
    if (split < InputDatas::kShadowSplits)
        Hold(oInput.aShadowDepthTextures[split], texture);
    return true;
}

bool GFXDevice::SetShadowPBuffer(u8 split, GFXPBuffer* buffer)
{
    if (split < InputDatas::kShadowSplits)
        Hold(oInput.aShadowPBuffers[split], buffer);
    return true;
}

bool GFXDevice::GetShadowColorTexture(u8 split, GFXTexture** out) const
{
    // The destination is written even for a split out of range, as null, so the caller never reads
    // a stale pointer. As with the sources, no reference is added.
    if (out)
        *out = split < InputDatas::kShadowSplits ? oInput.aShadowColorTextures[split] : nullptr;
    return true;
}

bool GFXDevice::GetShadowDepthTexture(u8 split, GFXTexture** out) const
{
    if (out)
        *out = split < InputDatas::kShadowSplits ? oInput.aShadowDepthTextures[split] : nullptr;
    return true;
}

bool GFXDevice::GetShadowPBuffer(u8 split, GFXPBuffer** out) const
{
    if (out)
        *out = split < InputDatas::kShadowSplits ? oInput.aShadowPBuffers[split] : nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Buffer access, tile, light-map modifier

bool GFXDevice::SetColorBufferAcces(bool write)
{
    // The device keeps its own copy, so the setting is recorded even when no context is current.
    // In that case nothing is mirrored and no context is marked dirty.
    bColorWrite = write;
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
        Mirror(ctx->aRenderStates[GFXDeviceContext::kRSColorWrite], write, ctx->iDirtyRenderStates, 0x80);
    return true;
}

bool GFXDevice::SetDepthBufferAcces(bool test, bool write)
{
    bDepthTest = test;
    bDepthWrite = write;
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
    {
        // Test and write have separate dirty bits, so changing one does not mark the other.
        Mirror(ctx->aRenderStates[GFXDeviceContext::kRSDepthTest], test, ctx->iDirtyRenderStates, 0x200);
        Mirror(ctx->aRenderStates[GFXDeviceContext::kRSDepthWrite], write, ctx->iDirtyRenderStates, 0x400);
    }
    return true;
}

bool GFXDevice::SetStencilBufferAcces(bool test, bool write)
{
    bStencilTest = test;
    bStencilWrite = write;
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
    {
        Mirror(ctx->aRenderStates[GFXDeviceContext::kRSStencilTest], test, ctx->iDirtyRenderStates, 0x20000);
        Mirror(ctx->aRenderStates[GFXDeviceContext::kRSStencilWrite], write, ctx->iDirtyRenderStates, 0x40000);
    }
    return true;
}

bool GFXDevice::SetTileOffsetAndScale(const Vector2& offset, const Vector2& scale)
{
    // Both vectors are stored as given. The neutral values are offset 0 and scale 1, as in the
    // constructor.
    oInput.vTileOffset = offset;
    oInput.vTileScale = scale;
    return true;
}

bool GFXDevice::SetLightMapMappingModifier(const Vector2& offset, const Vector2& scale)
{
    GFXMaterial::TextureMappingModifier& m = oInput.oLightMapModifier;
    // The mask is rebuilt from nothing on each call. A wave whose component is now zero keeps its
    // old contents, but its bit is clear.
    m.iAnimationMask = 0;
    struct Part
    {
        f32 value;
        Wave* wave;
        u8 bit;
    };
    // Pairs each component with its wave and its mask bit. Offset (0.5, 0) with scale (2, 2) sets
    // bits 1, 4 and 8, so the mask becomes 13 and the V offset wave is left alone.
    const Part parts[4] = {{offset.x, &m.oUOffset, 1}, {offset.y, &m.oVOffset, 2}, {scale.x, &m.oUScale, 4},
                           {scale.y, &m.oVScale, 8}};
    for (const Part& p : parts)
        if (p.value != 0.0f)
        {
            // A constant is expressed as a wave of constant shape with the value as its base, so
            // fixed offsets and scales use the same modifier fields as animated ones.
            p.wave->type = Wave::kShapeConstant;
            p.wave->base = p.value;
            m.iAnimationMask |= p.bit;
        }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
