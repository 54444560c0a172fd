// The "projector" package: drives the projector block of an object (type
// bit 0x200). Setters of the frustum rebuild the projection and mark the
// object's bounding volume stale (the block does both); the package keeps
// no state of its own.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Rounded to float precision. 90 degrees times the first factor is about 1.5708 radians, and the
// second factor turns that back into about 90.
constexpr f32 kDegreesToRadians = 0.017453292f;
constexpr f32 kRadiansToDegrees = 57.29578f;

// Tests the type bit before asking for the block, so an object of another type gives null and the
// callers return false with their outputs untouched. The object itself must not be null.
ObjectProjectorAttributes* ProjectorOf(Object* object)
{
    return (object->GetTypeMask() & Object::kTypeProjector) ? object->GetProjectorAttributes() : nullptr;
}

// Null stands for two cases, an object without a projector and a map of another kind. The kind
// must be tested before the cast below, since GetMap does not itself tell which class the map has.
MOVMovie* MapMovieOf(Object* object)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector || projector->GetMapKind() != ObjectProjectorAttributes::kMapMovie)
        return nullptr;
    return static_cast<MOVMovie*>(projector->GetMap());
}

} // namespace

// The opacity byte stays.
bool ProjectorSetColor(ScriptCall&, Object* object, f32 red, f32 green, f32 blue)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    // Components x 255, truncated and clamped, as every colour of the engine.
    const GFXColor tint(red, green, blue, 0.0f);
    // Tint and opacity share one stored colour, so the old value is read first to carry its
    // opacity byte over.
    const GFXColor old = projector->GetColor();
    projector->SetColor(GFXColor::FromBytes(tint.GetR(), tint.GetG(), tint.GetB(), old.GetA()));
    return true;
}

// Reads the stored bytes, so what the setter truncated or clamped is not recovered: a red set as 2
// is read from byte 255.
bool ProjectorGetColor(ScriptCall&, Object* object, f32& red, f32& green, f32& blue)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    const GFXColor color = projector->GetColor();
    red = ScriptUnitFromByte(color.GetR());
    green = ScriptUnitFromByte(color.GetG());
    blue = ScriptUnitFromByte(color.GetB());
    return true;
}

// 0.5 gives 127, 2 gives 255, -1 gives 0; the tint stays.
bool ProjectorSetOpacity(ScriptCall&, Object* object, f32 opacity)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    const GFXColor old = projector->GetColor();
    // Built only to convert the opacity to a byte the way the tint is converted; its three zero
    // channels are not used.
    const GFXColor alpha(0.0f, 0.0f, 0.0f, opacity);
    projector->SetColor(GFXColor::FromBytes(old.GetR(), old.GetG(), old.GetB(), alpha.GetA()));
    return true;
}

bool ProjectorGetOpacity(ScriptCall&, Object* object, f32& opacity)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    opacity = ScriptUnitFromByte(projector->GetColor().GetA());
    return true;
}

// Degrees in, radians stored within [0.001, 2 pi] by the block: 0 reads
// back as 0.0572958, 400 as 360.
bool ProjectorSetFieldOfView(ScriptCall&, Object* object, f32 degrees)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    // 400 degrees becomes about 6.98 radians here, which the block then holds at 2 pi, about 6.28.
    projector->SetPerspFov(degrees * kDegreesToRadians);
    return true;
}

bool ProjectorGetFieldOfView(ScriptCall&, Object* object, f32& degrees)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    degrees = projector->GetPerspFov() * kRadiansToDegrees;
    return true;
}

// The distance goes to the block unconverted, and this function does not compare it with the far
// one.
bool ProjectorSetMinClipDistance(ScriptCall&, Object* object, f32 distance)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    projector->SetClipMin(distance);
    return true;
}

bool ProjectorGetMinClipDistance(ScriptCall&, Object* object, f32& distance)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    distance = projector->GetClipMin();
    return true;
}

bool ProjectorSetMaxClipDistance(ScriptCall&, Object* object, f32 distance)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    projector->SetClipMax(distance);
    return true;
}

bool ProjectorGetMaxClipDistance(ScriptCall&, Object* object, f32& distance)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    distance = projector->GetClipMax();
    return true;
}

// An empty name removes the map. Otherwise the low byte of the kind picks
// the resource type; the image is found (or loaded) in the running model's
// namespace, and a name that finds nothing keeps the current map.
bool ProjectorSetMap(ScriptCall&, Object* object, String name, u32 kind)
{
    ObjectProjectorAttributes* projector = ProjectorOf(object);
    if (!projector)
        return false;
    // Tested before the kind, so an empty name removes the map whatever kind is passed with it.
    if (name.IsEmpty())
    {
        projector->SetMapAsUnknown();
        return true;
    }
    u32 type = 0;
    // 257 keeps the low byte 1 and picks a texture. 0, 6 and other unknown kinds leave before any
    // lookup, with the current map kept and true returned.
    switch ((u8)kind)
    {
    case 1: type = Resource::kTypeTexture; break;
    case 2: type = Resource::kTypeTextureClip; break;
    case 3: type = Resource::kTypeRenderMap; break;
    case 4: type = Resource::kTypeMovie; break;
    case 5: type = Resource::kTypePixelMap; break;
    default: return true;
    }
    Resource* found = ScriptGetNamespacedResource(type, name);
    if (!found)
        return true;
    // Each case must cast to the class of the type chosen for the same number above, so a new kind
    // has to be added to both switches. No default is needed, as other values have already
    // returned.
    switch ((u8)kind)
    {
    case 1: projector->SetMapAsTexture(static_cast<GFXTexture*>(found)); break;
    case 2: projector->SetMapAsTextureClip(static_cast<GFXTextureClip*>(found)); break;
    case 3: projector->SetMapAsRenderMap(static_cast<GFXRenderMap*>(found)); break;
    case 4: projector->SetMapAsMovie(static_cast<MOVMovie*>(found)); break;
    case 5: projector->SetMapAsPixelMap(static_cast<GFXPixelMap*>(found)); break;
    }
    // Gives back the reference obtained by the lookup. It comes after the setter so that the
    // resource stays held while the projector takes it over.
    found->Release();
    return true;
}

// Returns true even when there is no movie to play, so a script cannot tell from the result
// whether anything started.
bool ProjectorPlayMapMovie(ScriptCall&, Object* object)
{
    if (MOVMovie* movie = MapMovieOf(object))
        movie->Play();
    return true;
}

bool ProjectorPauseMapMovie(ScriptCall&, Object* object)
{
    if (MOVMovie* movie = MapMovieOf(object))
        movie->Pause();
    return true;
}

bool ProjectorStopMapMovie(ScriptCall&, Object* object)
{
    if (MOVMovie* movie = MapMovieOf(object))
        movie->Stop();
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// These three macros must be defined before the include below, which uses them to build the
// package.
#define QOV_PACKAGE projector
#define QOV_PACKAGE_CLASS AIScriptAPI_Projector
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/ProjectorRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
