// The scene package's rendering rows: what a scene shows behind its objects
// (background colour and texture, sky box), its ambient colours and fog,
// and the colour filters and bloom applied to the finished picture. The
// values are the scene's render settings; the package keeps nothing.
#include "EngineCore/HighLevel/ScriptAPI/World/SceneRenderingBodies.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Carries a scene's look between script numbers and its render settings. Colours are packed into
// one 32-bit value on the way in and split into channels on the way out, and texture names are
// resolved to resources, handed to the scene and then released. The background, ambient and fog
// values are written straight into the settings; the background texture, sky box, filters and
// bloom go through setters of the scene. The getters read the settings directly, so they show what
// was stored rather than what a script passed.
u32 PackedColor(f32 r, f32 g, f32 b)
{
    return ScriptColorFromUnit(r, g, b).GetValue();
}

// The alpha byte of the packed value is ignored, so a script sees three channels only.
void ReadColor(u32 value, f32& r, f32& g, f32& b)
{
    const GFXColor c(value);
    r = ScriptUnitFromByte(c.GetR());
    g = ScriptUnitFromByte(c.GetG());
    b = ScriptUnitFromByte(c.GetB());
}

// The texture a script names, in the running model's folder, with one
// reference for the caller; null for no name or one that finds nothing
// (the factory logs that).
GFXTexture* LookUpTexture(const char* name)
{
    // Tested before the String is built, so neither a null nor an empty name reaches the factory.
    if (!name || !*name)
        return nullptr;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory)
        return nullptr;
    // The cast has no run-time check; it relies on the request for kTypeTexture to yield a
    // texture. The caller must release a non-null result once.
    return static_cast<GFXTexture*>(
        factory->GetResource(Resource::kTypeTexture, AIScriptAPIBuildFullResourceName(String(name))));
}

} // namespace

// --- Background and sky box ----------------------------------------------------------

void SceneSetBackgroundColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->GetSettings().iBackgroundColor = PackedColor(r, g, b);
}

bool SceneGetBackgroundColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    ReadColor(scene->GetSettings().iBackgroundColor, r, g, b);
    return true;
}

void SceneSetBackgroundTexture(ScriptCall&, Scene* scene, const char* name)
{
    // Handled before the lookup because LookUpTexture answers null both for no name and for a name
    // it cannot find. Here the two differ: no name clears the background, an unknown name changes
    // nothing.
    if (!name || !*name)
    {
        scene->SetBackgroundTexture(nullptr);
        return;
    }
    // A name that finds nothing keeps the texture the scene has.
    GFXTexture* texture = LookUpTexture(name);
    if (!texture)
        return;
    scene->SetBackgroundTexture(texture);
    // The lookup's reference is dropped only after the scene has been handed the texture; the
    // early returns above hold no reference.
    texture->Release();
}

void SceneSetBackgroundTextureUVOffset(ScriptCall&, Scene* scene, f32 u, f32 v)
{
    scene->SetBackgroundTextureUVOffset(Vector2(u, v));
}

void SceneSetBackgroundTextureUVScale(ScriptCall&, Scene* scene, f32 u, f32 v)
{
    scene->SetBackgroundTextureUVScale(Vector2(u, v));
}

void SceneSetBackgroundTextureAddressingMode(ScriptCall&, Scene* scene, u32 modeU, u32 modeV)
{
    // Both modes are cut to their low byte without a range check here, so 256 is passed on as 0.
    scene->SetBackgroundTextureWrapU((u8)modeU);
    scene->SetBackgroundTextureWrapV((u8)modeV);
}

void SceneSetBackgroundTextureFilteringMode(ScriptCall&, Scene* scene, u32 mode)
{
    scene->SetBackgroundTextureFilteringMode((u8)mode);
}

void SceneSetSkyBoxColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->SetSkyBoxColor(PackedColor(r, g, b));
}

bool SceneGetSkyBoxColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    // Read from the settings even though the setter goes through the scene.
    ReadColor(scene->GetSettings().iSkyBoxColor, r, g, b);
    return true;
}

void SceneSetSkyBoxFaceMap(ScriptCall&, Scene* scene, u32 face, const char* name)
{
    // Looked up first, whatever the face: a name that finds nothing leaves
    // the face without a texture.
    GFXTexture* texture = LookUpTexture(name);
    // The face is cut to a byte first, so 256 selects case 0, while 6 to 255 match no case and
    // change nothing. Numbers 0 to 3 go round the horizon as -Z, +X, +Z and -X; 4 is up and 5 is
    // down. Scripts depend on this numbering, so the cases cannot be reordered freely.
    switch ((u8)face)
    {
    case 0: scene->SetSkyBoxTextureNegativeZ(texture); break;
    case 1: scene->SetSkyBoxTexturePositiveX(texture); break;
    case 2: scene->SetSkyBoxTexturePositiveZ(texture); break;
    case 3: scene->SetSkyBoxTextureNegativeX(texture); break;
    case 4: scene->SetSkyBoxTexturePositiveY(texture); break;
    case 5: scene->SetSkyBoxTextureNegativeY(texture); break;
    default: break;
    }
    // Placed after the switch so that it also covers an unknown face: the texture was looked up
    // all the same, and its reference would leak without this.
    if (texture)
        texture->Release();
}

// --- Ambient colours and fog -----------------------------------------------------------

void SceneSetAmbientColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->GetSettings().iAmbientColor = PackedColor(r, g, b);
}

bool SceneGetAmbientColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    ReadColor(scene->GetSettings().iAmbientColor, r, g, b);
    return true;
}

void SceneSetShadowAmbientColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->GetSettings().iShadowAmbientColor = PackedColor(r, g, b);
}

bool SceneGetShadowAmbientColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    ReadColor(scene->GetSettings().iShadowAmbientColor, r, g, b);
    return true;
}

void SceneSetFogDensity(ScriptCall&, Scene* scene, f32 density)
{
    // Stored as given, with no clamp in this row, so a negative density stays negative in the
    // settings.
    scene->GetSettings().fFogDensity = density;
}

bool SceneGetFogDensity(ScriptCall&, Scene* scene, f32& density)
{
    density = scene->GetSettings().fFogDensity;
    return true;
}

void SceneSetFogColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->GetSettings().iFogColor = PackedColor(r, g, b);
}

bool SceneGetFogColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    ReadColor(scene->GetSettings().iFogColor, r, g, b);
    return true;
}

// --- Colour filters and bloom ----------------------------------------------------------
// The four-value filters set the master first, then red, green and blue,
// each through the scene's clamping setter.

void SceneSetColorLevels(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor)
{
    scene->SetLevelsMaster(factor);
    scene->SetLevelsRed(r);
    scene->SetLevelsGreen(g);
    scene->SetLevelsBlue(b);
}

bool SceneGetColorLevels(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor)
{
    // Bound by reference, which avoids copying the whole settings block for four values. They were
    // clamped when set, so they can differ from the script's numbers.
    const SceneSettings& s = scene->GetSettings();
    // The master goes to the last output, matching the parameter order of the setter, so the four
    // results can be passed straight back to it.
    r = s.fLevelsRed, g = s.fLevelsGreen, b = s.fLevelsBlue, factor = s.fLevelsMaster;
    return true;
}

void SceneSetColorSaturation(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor)
{
    scene->SetSaturationMaster(factor);
    scene->SetSaturationRed(r);
    scene->SetSaturationGreen(g);
    scene->SetSaturationBlue(b);
}

bool SceneGetColorSaturation(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor)
{
    const SceneSettings& s = scene->GetSettings();
    r = s.fSaturationRed, g = s.fSaturationGreen, b = s.fSaturationBlue, factor = s.fSaturationMaster;
    return true;
}

void SceneSetColorContrast(ScriptCall&, Scene* scene, f32 contrast)
{
    // Contrast has a single value, without separate channels; the scene's master setter pairs with
    // the fContrast field read below.
    scene->SetContrastMaster(contrast);
}

bool SceneGetColorContrast(ScriptCall&, Scene* scene, f32& contrast)
{
    contrast = scene->GetSettings().fContrast;
    return true;
}

void SceneSetMonochromeFilter(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor)
{
    // The factor is the script's last argument but the first value applied, as in the levels and
    // saturation rows.
    scene->SetMonochromeMaster(factor);
    scene->SetMonochromeRed(r);
    scene->SetMonochromeGreen(g);
    scene->SetMonochromeBlue(b);
}

bool SceneGetMonochromeFilter(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor)
{
    const SceneSettings& s = scene->GetSettings();
    r = s.fMonochromeRed, g = s.fMonochromeGreen, b = s.fMonochromeBlue, factor = s.fMonochromeMaster;
    return true;
}

void SceneSetBloomIntensity(ScriptCall&, Scene* scene, f32 intensity)
{
    // What scripts call intensity is the scene's bloom exposure; the getter below reads the same
    // value under that name.
    scene->SetBloomExposure(intensity);
}

bool SceneGetBloomIntensity(ScriptCall&, Scene* scene, f32& intensity)
{
    intensity = scene->GetSettings().fBloomExposure;
    return true;
}

void SceneSetBloomThreshold(ScriptCall&, Scene* scene, f32 threshold)
{
    scene->SetBloomThreshold(threshold);
}

bool SceneGetBloomThreshold(ScriptCall&, Scene* scene, f32& threshold)
{
    threshold = scene->GetSettings().fBloomThreshold;
    return true;
}

void SceneSetBloomColoring(ScriptCall&, Scene* scene, f32 coloring)
{
    scene->SetBloomColoring(coloring);
}

bool SceneGetBloomColoring(ScriptCall&, Scene* scene, f32& coloring)
{
    coloring = scene->GetSettings().fBloomColoring;
    return true;
}

void SceneSetBloomMotionBlurFactor(ScriptCall&, Scene* scene, f32 factor)
{
    // The script's motion blur factor is kept as fBloomMotionBlur, which the getter returns after
    // any adjustment by the scene's setter.
    scene->SetBloomMotionBlur(factor);
}

bool SceneGetBloomMotionBlurFactor(ScriptCall&, Scene* scene, f32& factor)
{
    factor = scene->GetSettings().fBloomMotionBlur;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
