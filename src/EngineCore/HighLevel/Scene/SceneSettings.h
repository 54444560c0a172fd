// The values that tell the renderer how to draw a scene: fog, the post
// effects, the ambient, shadow and background colours, the background
// texture and the sky box, and the visibility values. A scene owns one; the
// scene's setters clamp, the scene file stores the values as they are.
// Colours are GFXColor words: red in the highest byte, alpha in the lowest.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;

struct SceneSettings
{
    // Sky-box faces in slot order.
    enum SkyBoxFace
    {
        kFacePositiveX = 0,
        kFaceNegativeX,
        kFacePositiveY,
        kFaceNegativeY,
        kFacePositiveZ,
        kFaceNegativeZ,
        kFaceCount
    };
    // The visibility values in the order the scene file stores them.
    enum Visibility
    {
        kVisibility1 = 0,
        kVisibility2,
        kVisibility3,
        kVisibility4,
        kPerPixelLightingMinScreenSize,
        kSpecularLightingMinScreenSize,
        kSpecularLightingFadeScreenSize,
        kNormalMappingMinScreenSize,
        kNormalMappingFadeScreenSize,
        kDynamicShadowsFadeDistance,
        kDynamicShadowsMaxDistance,
        kVisibilityCount
    };

    SceneSettings();
    // The values a cleared scene has: contrast, SSAO, depth outline and the
    // background mapping and sampling are left as they are. Textures are
    // not touched here (the scene releases them).
    void Clear();
    // Every value but the textures.
    void CopyValues(const SceneSettings& other);

    f32 fFogDensity;
    u32 iFogColor;
    u8 iFogFlags;
    f32 fFogValue;
    f32 fBloomExposure;
    f32 fBloomThreshold;
    f32 fBloomKernelSize;
    f32 fBloomColoring;
    f32 fBloomMotionBlur;
    f32 fLevelsMaster;
    f32 fLevelsRed;
    f32 fLevelsGreen;
    f32 fLevelsBlue;
    f32 fSaturationMaster;
    f32 fSaturationRed;
    f32 fSaturationGreen;
    f32 fSaturationBlue;
    f32 fContrast;
    f32 fMonochromeMaster;
    f32 fMonochromeRed;
    f32 fMonochromeGreen;
    f32 fMonochromeBlue;
    f32 fSSAOMaster;
    f32 fSSAORed;
    f32 fSSAOGreen;
    f32 fSSAOBlue;
    f32 fSSAODistance;
    f32 fDepthOutlineMaster;
    f32 fDepthOutlineRed;
    f32 fDepthOutlineGreen;
    f32 fDepthOutlineBlue;
    f32 fDepthOutlineDistance;
    u32 iAmbientColor;
    u32 iShadowAmbientColor;
    u32 iBackgroundColor;
    GFXTexture* pBackgroundTexture; // one reference held
    Vector2 vBackgroundUVOffset;
    Vector2 vBackgroundUVScale;
    u8 iBackgroundWrapU;
    u8 iBackgroundWrapV;
    u8 iBackgroundFilteringMode;
    u8 iShadowByte;
    u32 iSkyBoxColor;
    GFXTexture* apSkyBoxFaces[kFaceCount]; // one reference each
    f32 afVisibility[kVisibilityCount];
};

} // namespace EngineCore
} // namespace Halvane
