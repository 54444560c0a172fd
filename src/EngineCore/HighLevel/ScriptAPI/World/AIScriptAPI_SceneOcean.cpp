// The scene package's ocean rows. Plain settings are written into the
// scene's ocean settings as they come; the foam map, its tiling, the normal
// map tiling, the reflector bias and the under-water fog go through the
// scene's setters (the fog reaches the ocean's reflector). The surface
// colour and its factor, its maximum distance and the point queries need an
// ocean: without one they fail with the row's results.
#include "EngineCore/HighLevel/ScriptAPI/World/SceneOceanBodies.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Reads and writes one scene's ocean values for scripts. Setters either store straight into the
// ocean settings or call a setter of the scene, while getters read the settings back, except for
// the height and normal queries, which the scene answers for a point. One stored colour carries
// two script values: its red, green and blue bytes are the surface colour and its alpha byte is
// the colour factor, so each of those two setters has to preserve the other's part.
void ReadColor(GFXColor c, f32& r, f32& g, f32& b)
{
    r = ScriptUnitFromByte(c.GetR());
    g = ScriptUnitFromByte(c.GetG());
    b = ScriptUnitFromByte(c.GetB());
}

} // namespace

// The outcome of the creation travels in ok, while the row itself returns true either way, so a
// refused ocean is still an answered call. A grid size of 65537 reaches the scene as 1.
bool SceneCreateOcean(ScriptCall&, Scene* scene, u32 gridSize, f32 unitSize, f32 wavesTiling, bool& ok)
{
    // The grid size keeps the low 16 bits of its unsigned value.
    ok = scene->CreateOcean((u16)(gridSize & 0xFFFFu), unitSize, wavesTiling);
    return true;
}

void SceneDestroyOcean(ScriptCall&, Scene* scene)
{
    scene->DestroyOcean(false);
}

void SceneSetOceanWavesAmplitude(ScriptCall&, Scene* scene, f32 v)
{
    // There is no HasOcean check, so the value is written whether or not the scene has an ocean.
    // The wave, noise and Fresnel setters work the same way.
    scene->GetOcean().fWavesAmplitude = v;
}

bool SceneGetOceanWavesAmplitude(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fWavesAmplitude;
    return true;
}

void SceneSetOceanWavesMeanHeight(ScriptCall&, Scene* scene, f32 v)
{
    // The mean height is the y of the ocean's position; x and z are left alone.
    scene->GetOcean().vPosition.y = v;
}

bool SceneGetOceanWavesMeanHeight(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().vPosition.y;
    return true;
}

void SceneSetOceanWavesFrequency(ScriptCall&, Scene* scene, f32 v)
{
    scene->GetOcean().fWavesFrequency = v;
}

bool SceneGetOceanWavesFrequency(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fWavesFrequency;
    return true;
}

void SceneSetOceanUnderwaterFogDensity(ScriptCall&, Scene* scene, f32 v)
{
    scene->SetOceanUnderwaterFogDensity(v);
}

bool SceneGetOceanUnderwaterFogDensity(ScriptCall&, Scene* scene, f32& v)
{
    // Reads the settings field directly, although writing has to go through the scene so that the
    // reflector learns of the change.
    v = scene->GetOcean().fUnderwaterFogDensity;
    return true;
}

void SceneSetOceanUnderwaterFogColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    scene->SetOceanUnderwaterFogColor(ScriptColorFromUnit(r, g, b));
}

bool SceneGetOceanUnderwaterFogColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    ReadColor(scene->GetOcean().oUnderwaterFogColor, r, g, b);
    return true;
}

void SceneSetOceanSurfaceColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b)
{
    if (!scene->HasOcean())
        return;
    GFXColor c = ScriptColorFromUnit(r, g, b);
    // A colour built from three channels knows nothing of the factor. Taking over the stored alpha
    // keeps the factor a script set earlier; without this line, setting the colour would overwrite
    // it.
    c.SetA(scene->GetOcean().oSurfaceColor.GetA());
    scene->SetOceanReflectionColor(c);
}

bool SceneGetOceanSurfaceColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b)
{
    if (!scene->HasOcean())
        return false;
    ReadColor(scene->GetOcean().oSurfaceColor, r, g, b);
    return true;
}

void SceneSetOceanSurfaceColorFactor(ScriptCall&, Scene* scene, f32 factor)
{
    if (!scene->HasOcean())
        return;
    // NaN counts as 0.
    const f32 f = factor >= 1.0f ? 1.0f : (factor > 0.0f ? factor : 0.0f);
    // Starts from the stored colour so that red, green and blue survive a change of the factor.
    GFXColor c = scene->GetOcean().oSurfaceColor;
    // The clamp above keeps the product within 0 to 255, so the conversion to a byte cannot wrap.
    // The fraction is cut, not rounded: 0.5 gives 127.5 and stores 127.
    c.SetA((u8)(u32)(f * 255.0f));
    scene->SetOceanReflectionColor(c);
}

bool SceneGetOceanSurfaceColorFactor(ScriptCall&, Scene* scene, f32& factor)
{
    if (!scene->HasOcean())
        return false;
    // Comes from the stored byte, so a script may read a value slightly different from the one it
    // set.
    factor = ScriptUnitFromByte(scene->GetOcean().oSurfaceColor.GetA());
    return true;
}

void SceneSetOceanSurfaceColorMaxDistance(ScriptCall&, Scene* scene, f32 v)
{
    // Without an ocean the value is dropped silently, whereas the getter below reports failure.
    if (scene->HasOcean())
        scene->GetOcean().fSurfaceColorMaxDistance = v;
}

bool SceneGetOceanSurfaceColorMaxDistance(ScriptCall&, Scene* scene, f32& v)
{
    if (!scene->HasOcean())
        return false;
    v = scene->GetOcean().fSurfaceColorMaxDistance;
    return true;
}

bool SceneGetOceanHeight(ScriptCall&, Scene* scene, f32 x, f32 z, f32& height)
{
    if (!scene->HasOcean())
        return false;
    height = scene->GetOceanHeightAtPoint(x, z);
    return true;
}

bool SceneGetOceanNormal(ScriptCall&, Scene* scene, f32 x, f32 z, f32& i, f32& j, f32& k)
{
    if (!scene->HasOcean())
        return false;
    // One query is kept in a local so that the three outputs belong to the same normal.
    const Vector3 n = scene->GetOceanNormalAtPoint(x, z);
    i = n.x;
    j = n.y;
    k = n.z;
    return true;
}

void SceneSetOceanFoamMap(ScriptCall&, Scene* scene, const char* name)
{
    // No name, or a name that finds nothing (the factory logs it), leaves
    // the scene without a foam map.
    GFXTexture* texture = nullptr;
    if (name && *name)
        if (ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory())
            texture = static_cast<GFXTexture*>(
                factory->GetResource(Resource::kTypeTexture, AIScriptAPIBuildFullResourceName(String(name))));
    // Called even with a null texture, because that is how the current foam map is removed. A
    // missing resource factory ends here with null as well.
    scene->SetOceanFoamMap(texture);
    // Gives up the reference obtained by the lookup. It must come after the scene has been handed
    // the texture, since an earlier release could destroy it first.
    if (texture)
        texture->Release();
}

void SceneSetOceanFoamMapTiling(ScriptCall&, Scene* scene, f32 v)
{
    scene->SetOceanFoamMapTiling(v);
}

bool SceneGetOceanFoamMapTiling(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fFoamMapTiling;
    return true;
}

void SceneSetOceanNormalMapTiling(ScriptCall&, Scene* scene, f32 v)
{
    scene->SetOceanNormalMapTiling(v);
}

bool SceneGetOceanNormalMapTiling(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fNormalMapTiling;
    return true;
}

void SceneSetOceanReflectionNoiseScale(ScriptCall&, Scene* scene, f32 v)
{
    scene->GetOcean().fReflectionNoiseScale = v;
}

bool SceneGetOceanReflectionNoiseScale(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fReflectionNoiseScale;
    return true;
}

void SceneSetOceanRefractionNoiseScale(ScriptCall&, Scene* scene, f32 v)
{
    scene->GetOcean().fRefractionNoiseScale = v;
}

bool SceneGetOceanRefractionNoiseScale(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fRefractionNoiseScale;
    return true;
}

void SceneSetOceanFresnelPower(ScriptCall&, Scene* scene, f32 v)
{
    scene->GetOcean().fFresnelPower = v;
}

bool SceneGetOceanFresnelPower(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fFresnelPower;
    return true;
}

void SceneSetOceanFresnelBias(ScriptCall&, Scene* scene, f32 v)
{
    scene->GetOcean().fFresnelBias = v;
}

bool SceneGetOceanFresnelBias(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fFresnelBias;
    return true;
}

void SceneSetOceanReflectorBias(ScriptCall&, Scene* scene, f32 v)
{
    // Scripts say bias where the scene's setter says offset; the getter below reads the matching
    // fReflectorBias field.
    scene->SetOceanReflectorOffset(v);
}

bool SceneGetOceanReflectorBias(ScriptCall&, Scene* scene, f32& v)
{
    v = scene->GetOcean().fReflectorBias;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
