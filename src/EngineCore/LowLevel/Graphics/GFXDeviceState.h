// The state callers set on the graphics device for the next draws
// (GFXDevice's input data): matrices and the camera decomposition, geometry
// sources, material and per-object overrides, fog and ambient values that
// the renderer writes directly, lights, projectors and shadow parameters.
// The device's setters keep it; draw paths read it.
//
// Reference holding: the sources, the light map, the material, the override
// maps and the shadow textures keep one reference each on what they point
// to. Lights and projected resources are not held.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

#include <cfloat>

namespace Halvane {
namespace EngineCore {

class GFXVertexBuffer;
class GFXIndexBuffer;
class GFXTexture;
class GFXPBuffer;
class Resource;
struct GFXLight;

// One projector touching the next draws.
struct GFXProjector
{
    Matrix44 mFirst;  // the projector object's transform
    Matrix44 mSecond; // its projection
    f32 fNear;
    f32 fFar;
    u32 iColor; // GFXColor
    u8 iBlend;
    u8 iMapType; // GFXMaterial::TextureMapType
    Resource* pResource; // not held
};

struct GFXDeviceInputDatas
{
    static const u32 kShadowSplits = 4;

    // Value and blend-factor pairs of the overrides, in this order.
    enum OverrideValue
    {
        kOverrideEffectIntensity = 0,
        kOverrideOpacity = 1,
        kOverrideAlphaReference = 2,
        kOverrideDistanceFade = 3
    };
    // The overriding maps, in this order.
    enum OverrideMap
    {
        kOverrideBaseMap = 0,
        kOverrideEffectMap = 1,
        kOverrideNormalMap = 2,
        kOverrideSpecularMap = 3
    };
    // The is-set bytes of the override transforms, in this order.
    enum OverrideTransform
    {
        kBaseOffsetSet = 0,
        kBaseScaleSet = 1,
        kBaseRotationSet = 2,
        kEffectOffsetSet = 3,
        kEffectScaleSet = 4,
        kEffectRotationSet = 5
    };

    GFXDeviceInputDatas();
    // Releases what the held slots still hold.
    ~GFXDeviceInputDatas();
    GFXDeviceInputDatas(const GFXDeviceInputDatas&) = delete;
    GFXDeviceInputDatas& operator=(const GFXDeviceInputDatas&) = delete;

    Vector2 vTileOffset;
    Vector2 vTileScale; // (1, 1)

    Matrix44 mProjection; // identity
    Matrix44 mView;       // identity
    Matrix44 mViewInverse; // zeros
    Matrix44 mModel;      // identity
    Matrix44 mModelInverse; // zeros
    Matrix44 aShadowMatrices[kShadowSplits];
    Array<const Matrix44*> aSkinningMatrices;

    // Camera decomposition of the view matrix (SetViewMatrix).
    Vector3 vEyePosition;
    Quaternion qEyeRotation;
    Vector3 vEyeScale; // (1, 1, 1)
    Vector3 vEyeShear;
    Vector3 vEyeAxisX, vEyeAxisY, vEyeAxisZ;

    // Sources (held).
    GFXVertexBuffer* pVertexSource;
    GFXVertexBuffer* pColorSource;
    GFXVertexBuffer* pTangentSource;
    GFXIndexBuffer* pIndexSource; // null: a non-indexed draw
    GFXVertexBuffer* pLightMapSource;
    GFXTexture* pLightMap;

    // Mask bits: 1 offset U, 2 offset V, 4 scale U, 8 scale V.
    GFXMaterial::TextureMappingModifier oLightMapModifier;

    GFXMaterial* pMaterial; // held
    u32 aOverrideColors[4]; // GFXColor; alpha weighs the override against the material
    u8 aOverrideMapKinds[4];
    Resource* aOverrideMaps[4]; // held
    f32 aOverrideValues[4][2]; // value, blend factor
    Vector2 vBaseUVOffset;
    Vector2 vBaseUVScale;
    f32 aBaseUVRotation[3];
    Vector2 vEffectUVOffset;
    Vector2 vEffectUVScale;
    f32 aEffectUVRotation[3];
    u8 aOverrideTransformSet[6];

    // Written by the renderer, read by the draw set-up.
    u32 iSceneAmbient;  // GFXColor, 0x000000ff
    u32 iShadowAmbient; // GFXColor, 0x888888ff
    bool bFogEnable;
    u32 iFogColor;
    f32 fFogDensity;
    f32 fNearClip; // of the current camera
    f32 fFarClip;  // 1
    f32 fFogHeight;
    bool bHeightFog;

    // Lights: set by callers, and those of the current draw pass.
    Array<GFXLight*> aDirLights;
    Array<GFXLight*> aPntLights;
    Array<GFXLight*> aPassDirLights;
    Array<GFXLight*> aPassPntLights;
    Array<GFXProjector> aProjectors;

    // Shadows, per split (textures held; pixel buffers are plain pointers:
    // this platform has none).
    GFXTexture* aShadowColorTextures[kShadowSplits];
    GFXTexture* aShadowDepthTextures[kShadowSplits];
    GFXPBuffer* aShadowPBuffers[kShadowSplits];
    bool aShadowPBufferBound[kShadowSplits];
    f32 aShadowSplitDistances[kShadowSplits]; // FLT_MAX
    f32 fShadowClipDistance; // FLT_MAX
    f32 fShadowFadeDistance; // FLT_MAX
    f32 fShadowPCFScale;     // 0.5
    u8 iShadowPCFSamples;    // 8
    bool bShadowNormalAttenuation;
};

} // namespace EngineCore
} // namespace Halvane
