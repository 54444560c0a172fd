// The scene's render settings: defaults, the values Clear restores, the
// clamped setters and the texture slots.
#include "EngineCore/HighLevel/Scene/SceneSettings.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The low bound for anything not greater than it (NaN included), then the
// high bound for anything not less than it.
f32 Clamp(f32 v, f32 low, f32 high)
{
    // Written as a negated comparison for the sake of NaN: v <= low would be false for it, and the
    // next line would then return the high bound.
    if (!(v > low))
        return low;
    return v < high ? v : high;
}

// Visibility values of a new or cleared scene, in file order.
const f32 kDefaultVisibility[SceneSettings::kVisibilityCount] = {0.025f, 0.05f, 0.05f, 0.2f,  0.03f, 0.02f,
                                                                  0.05f,  0.03f, 0.05f, 900.0f, 1000.0f};

} // namespace

// Sets every field, while Clear sets only some, and the two do not agree on all colours: fog,
// shadow ambient and background differ. A changed default here therefore has to be considered in
// Clear as well; only the visibility values come from a shared table.
SceneSettings::SceneSettings()
    : fFogDensity(0.0f), iFogColor(0x7F7F7FFFu), iFogFlags(1), fFogValue(0.0f), fBloomExposure(0.0f),
      fBloomThreshold(0.7f), fBloomKernelSize(1.0f), fBloomColoring(0.5f), fBloomMotionBlur(0.25f),
      fLevelsMaster(0.0f), fLevelsRed(1.0f), fLevelsGreen(1.0f), fLevelsBlue(1.0f), fSaturationMaster(0.0f),
      fSaturationRed(0.0f), fSaturationGreen(0.0f), fSaturationBlue(0.0f), fContrast(0.0f),
      fMonochromeMaster(0.0f), fMonochromeRed(1.0f), fMonochromeGreen(1.0f), fMonochromeBlue(1.0f),
      fSSAOMaster(0.0f), fSSAORed(0.0f), fSSAOGreen(0.0f), fSSAOBlue(0.0f), fSSAODistance(0.3f),
      fDepthOutlineMaster(0.0f), fDepthOutlineRed(0.0f), fDepthOutlineGreen(0.0f), fDepthOutlineBlue(0.0f),
      fDepthOutlineDistance(0.1f), iAmbientColor(0x808080FFu), iShadowAmbientColor(0x7F7F7FFFu),
      iBackgroundColor(0x8C80A0FFu), pBackgroundTexture(nullptr), vBackgroundUVOffset(0.0f, 0.0f),
      vBackgroundUVScale(1.0f, 1.0f), iBackgroundWrapU(1), iBackgroundWrapV(1), iBackgroundFilteringMode(1),
      iShadowByte(0), iSkyBoxColor(0x7F7F7FFFu)
{
    // The slots must start as null, because SetTextureSlot releases whatever non-null pointer it
    // finds in them.
    for (u32 i = 0; i < kFaceCount; ++i)
        apSkyBoxFaces[i] = nullptr;
    for (u32 i = 0; i < kVisibilityCount; ++i)
        afVisibility[i] = kDefaultVisibility[i];
}

// The texture pointers keep their values and their references here; Scene::ReleaseSettingsTextures
// is what gives those back.
void SceneSettings::Clear()
{
    fFogDensity = 0.0f;
    // One step lighter per channel than in a new scene: 0x80 is 128, against 0x7F, 127, in the
    // constructor. The shadow ambient colour below differs in the same way.
    iFogColor = 0x808080FFu;
    iFogFlags = 1;
    fFogValue = 0.0f;
    fBloomExposure = 0.0f;
    fBloomThreshold = 0.7f;
    fBloomKernelSize = 1.0f;
    fBloomColoring = 0.5f;
    fBloomMotionBlur = 0.25f;
    fLevelsMaster = 0.0f;
    fLevelsRed = fLevelsGreen = fLevelsBlue = 1.0f;
    fSaturationMaster = fSaturationRed = fSaturationGreen = fSaturationBlue = 0.0f;
    fMonochromeMaster = 0.0f;
    fMonochromeRed = fMonochromeGreen = fMonochromeBlue = 1.0f;
    iAmbientColor = 0x808080FFu;
    iShadowAmbientColor = 0x808080FFu;
    // Blue is 0x8C (140) here and 0xA0 (160) in the constructor; the other channels are equal.
    iBackgroundColor = 0x8C808CFFu;
    iShadowByte = 0;
    iSkyBoxColor = 0x7F7F7FFFu;
    for (u32 i = 0; i < kVisibilityCount; ++i)
        afVisibility[i] = kDefaultVisibility[i];
}

// Assigns the whole struct, then puts this object's own texture pointers back. The plain
// assignment copies pointers without AddRef, so without the restore two owners would share one
// reference and the references held here would be lost. A new plain field is copied without
// further work, but a new texture pointer must be saved and restored here too.
void SceneSettings::CopyValues(const SceneSettings& o)
{
    GFXTexture* background = pBackgroundTexture;
    GFXTexture* faces[kFaceCount];
    for (u32 i = 0; i < kFaceCount; ++i)
        faces[i] = apSkyBoxFaces[i];
    *this = o;
    pBackgroundTexture = background;
    for (u32 i = 0; i < kFaceCount; ++i)
        apSkyBoxFaces[i] = faces[i];
}

// ---- Scene setters ------------------------------------------------------------

#define QOV_SCENE_CLAMPED_SETTER(Name, field, low, high)                                                                \
    void Scene::Set##Name(f32 v) { m_oSettings.field = Clamp(v, low, high); }

// Each line defines one Scene setter that stores the clamped value in the named field.
// SetBloomExposure(5) stores 3 and SetLevelsRed(2.5) stores 2. NaN stores the low bound, which is
// 1 for the bloom kernel size and -1 for the contrast. Code that writes the fields directly, such
// as CopyValues, passes by these limits.
QOV_SCENE_CLAMPED_SETTER(BloomExposure, fBloomExposure, 0.0f, 3.0f)
QOV_SCENE_CLAMPED_SETTER(BloomThreshold, fBloomThreshold, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(BloomKernelSize, fBloomKernelSize, 1.0f, 3.0f)
QOV_SCENE_CLAMPED_SETTER(BloomColoring, fBloomColoring, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(BloomMotionBlur, fBloomMotionBlur, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(LevelsMaster, fLevelsMaster, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(LevelsRed, fLevelsRed, 0.0f, 2.0f)
QOV_SCENE_CLAMPED_SETTER(LevelsGreen, fLevelsGreen, 0.0f, 2.0f)
QOV_SCENE_CLAMPED_SETTER(LevelsBlue, fLevelsBlue, 0.0f, 2.0f)
QOV_SCENE_CLAMPED_SETTER(SaturationMaster, fSaturationMaster, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SaturationRed, fSaturationRed, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SaturationGreen, fSaturationGreen, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SaturationBlue, fSaturationBlue, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(ContrastMaster, fContrast, -1.0f, 100.0f)
QOV_SCENE_CLAMPED_SETTER(MonochromeMaster, fMonochromeMaster, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(MonochromeRed, fMonochromeRed, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(MonochromeGreen, fMonochromeGreen, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(MonochromeBlue, fMonochromeBlue, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SSAOMaster, fSSAOMaster, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SSAORed, fSSAORed, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SSAOGreen, fSSAOGreen, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SSAOBlue, fSSAOBlue, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(SSAODistance, fSSAODistance, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(DepthOutlineMaster, fDepthOutlineMaster, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(DepthOutlineRed, fDepthOutlineRed, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(DepthOutlineGreen, fDepthOutlineGreen, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(DepthOutlineBlue, fDepthOutlineBlue, 0.0f, 1.0f)
QOV_SCENE_CLAMPED_SETTER(DepthOutlineDistance, fDepthOutlineDistance, 0.0f, 1.0f)

#undef QOV_SCENE_CLAMPED_SETTER

namespace {

// Keeps the rule that a filled slot holds exactly one reference of its own; the caller's reference
// is not taken over. Null empties the slot.
void SetTextureSlot(GFXTexture*& slot, GFXTexture* texture)
{
    // Needed for more than speed: the old texture is released before the new one gets its
    // reference, so setting the same texture again could destroy it if the slot held the last
    // reference.
    if (slot == texture)
        return;
    if (slot)
        slot->Release();
    slot = texture;
    if (texture)
        texture->AddRef();
}

} // namespace

void Scene::SetBackgroundTexture(GFXTexture* texture)
{
    SetTextureSlot(m_oSettings.pBackgroundTexture, texture);
}

void Scene::SetSkyBoxTexture(u32 face, GFXTexture* texture)
{
    // A face of 6 or more is ignored, and no reference is taken for its texture.
    if (face < SceneSettings::kFaceCount)
        SetTextureSlot(m_oSettings.apSkyBoxFaces[face], texture);
}

// Goes through the setters, so each filled slot gives back its reference and ends as null. A
// second call finds only null slots and does nothing.
void Scene::ReleaseSettingsTextures()
{
    SetBackgroundTexture(nullptr);
    for (u32 i = 0; i < SceneSettings::kFaceCount; ++i)
        SetSkyBoxTexture(i, nullptr);
}

} // namespace EngineCore
} // namespace Halvane
