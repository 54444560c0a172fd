// The shape rows that change how one object draws its subsets without
// touching the shared materials. Each subset's changes live in its override
// record on the mesh instance: the records up to a subset are appended on
// the first store (fresh records change nothing) and only below the mesh's
// subset count. Getters answer from the records, or with the fresh values
// where a subset has none.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRowBodies.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The pointer-to-member table and the value getter macro both go through this alias. The macro
// builds member names by pasting f in front of its Field argument and Factor behind it, so
// renaming a member of the record also means changing the macro's arguments.
typedef GFXMeshInstance::OverriddenParams Record;

// Pi / 180, so 90 degrees is stored as about 1.5708. It is applied on the way in, by the rotation
// setters; the rotation getters hand back the stored radians as they are.
constexpr f32 kDegreesToRadians = 0.017453292f;

// These values are indices into kColourFields, so the order here and there must stay the same. The
// body macros paste k in front of their Slot argument to reach an enumerator, which ties these
// spellings to the names of the generated functions.
enum ColourSlot : u32
{
    kEmissive,
    kAmbient,
    kDiffuse,
    kSpecular
};

// Indexed by ColourSlot. It serves the read side, where one getter can pick any of the four
// colours out of a record; writes go through the instance's setters instead, because a store may
// first have to append records.
GFXColor Record::*const kColourFields[] = {&Record::oEmissive, &Record::oAmbient, &Record::oDiffuse,
                                           &Record::oSpecular};

// The instance when subset may be written (below the mesh's subset count).
GFXMeshInstance* WritableInstance(Object* object, u32 subset)
{
    // The null test has to come first, since ShapeSubsetCountOf dereferences the instance. The
    // whole && expression is the condition of the ?: operator. An instance without a mesh counts 0
    // subsets, so even subset 0 is refused there.
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    return instance && subset < ShapeSubsetCountOf(instance) ? instance : nullptr;
}

// Does no checking of its own: the caller must pass a live instance and a subset below the mesh's
// count. Specular is handled by the default branch, so a slot value outside the enum would land in
// the specular colour too.
void StoreColour(GFXMeshInstance* instance, u32 subset, u32 slot, GFXColor colour)
{
    switch (slot)
    {
    case kEmissive: instance->SetOverriddenEmissive(subset, colour); break;
    case kAmbient: instance->SetOverriddenAmbient(subset, colour); break;
    case kDiffuse: instance->SetOverriddenDiffuse(subset, colour); break;
    default: instance->SetOverriddenSpecular(subset, colour); break;
    }
}

// Components and factor each held in [0, 1], x 255, truncated.
bool OverrideSubsetColour(Object* object, u32 subset, u32 slot, f32 r, f32 g, f32 b, f32 factor)
{
    GFXMeshInstance* instance = WritableInstance(object, subset);
    if (!instance)
        return false;
    // The factor travels as the colour's alpha byte, so colour and weight are stored in one call.
    // The byte step loses precision: 0.5 becomes 127, and GetSubsetColour then answers about 0.498
    // rather than 0.5.
    StoreColour(instance, subset, slot, GFXColor(r, g, b, factor));
    return true;
}

// The colour is converted once and the same bytes go to the whole mesh. With no subsets the loop
// does not run and the answer is still true, whereas the single-subset form answers false for an
// index the mesh does not have.
bool OverrideMeshColour(Object* object, u32 slot, f32 r, f32 g, f32 b, f32 factor)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    const GFXColor colour(r, g, b, factor);
    for (u32 i = 0, n = ShapeSubsetCountOf(instance); i < n; ++i)
        StoreColour(instance, i, slot, colour);
    return true;
}

// The stored colour with its factor as alpha; 0, 0, 0, 0 without a record.
bool GetSubsetColour(Object* object, u32 subset, u32 slot, f32& r, f32& g, f32& b, f32& factor)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    // Reading does not test the index against the mesh's subset count; a null record covers that
    // case as well as a subset that was not overridden yet. A record may also exist because of
    // another override, such as a map or an opacity, and then the colour comes from that record's
    // untouched field. The answer is false just when there is no mesh instance.
    const Record* record = instance->GetOverriddenParams(subset);
    const GFXColor colour = record ? record->*kColourFields[slot] : GFXColor();
    r = ScriptUnitFromByte(colour.GetR());
    g = ScriptUnitFromByte(colour.GetG());
    b = ScriptUnitFromByte(colour.GetB());
    factor = ScriptUnitFromByte(colour.GetA());
    return true;
}

// The material's own colour of that slot plus the given one, saturating;
// black (opaque) where the subset has no material. The sum's alpha is 255:
// the override shows at full weight.
bool AddSubsetColour(GFXMeshInstance* instance, u32 subset, u32 slot, f32 r, f32 g, f32 b)
{
    // Callers must already have checked the instance and the subset. The choice below knows
    // emissive and ambient and reads diffuse for anything else, so a specular slot would start
    // from the diffuse colour; the macro at the end of the file is therefore used for the first
    // three slots alone.
    const GFXMaterial* material = instance->GetMaterial(subset);
    GFXColor base = GFXColor::FromBytes(0, 0, 0, 255);
    if (material)
        base = GFXColor(slot == kEmissive ? material->GetEmissive()
                                          : slot == kAmbient ? material->GetAmbient() : material->GetDiffuse());
    // The sum starts from the material, not from the override in place, so repeating a call gives
    // the same result instead of growing brighter, and an earlier override of this slot is
    // replaced. With a material byte of 200 and a component of 0.5 (127), 327 saturates to 255.
    // The 1.0 given as alpha brings the sum's alpha to 255 whatever the material's alpha was.
    StoreColour(instance, subset, slot, base + GFXColor(r, g, b, 1.0f));
    return true;
}

// Unlike OverrideMeshColour this cannot prepare one colour up front: subsets may have different
// materials, so the sum is worked out again for each of them. The same arguments can thus leave
// different colours across the mesh.
bool AddMeshColour(Object* object, u32 slot, f32 r, f32 g, f32 b)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    for (u32 i = 0, n = ShapeSubsetCountOf(instance); i < n; ++i)
        AddSubsetColour(instance, i, slot, r, g, b);
    return true;
}

// Resource types of the map kinds 1 to 5; 0 for the others.
u32 MapResourceType(u8 kind)
{
    // The kind number stored in a record and the resource type used for the look-up are separate
    // numberings, and this is the bridge between them. The 0 answered for an unknown kind is what
    // makes OverrideMap stop before it looks anything up, so a new kind has to be added here
    // before scripts can use it.
    switch (kind)
    {
    case GFXMeshInstance::kMapTexture: return Resource::kTypeTexture;
    case GFXMeshInstance::kMapTextureClip: return Resource::kTypeTextureClip;
    case GFXMeshInstance::kMapRenderMap: return Resource::kTypeRenderMap;
    case GFXMeshInstance::kMapMovie: return Resource::kTypeMovie;
    case GFXMeshInstance::kMapPixelMap: return Resource::kTypePixelMap;
    default: return 0;
    }
}

// The kind counts only when it is the call's one argument after the name
// (low 8 bits: 257 is a texture); otherwise the name is a texture.
u8 MapKindArgument(const ScriptArgs& rest)
{
    // Two or more extra arguments are treated like none at all: the kind falls back to texture.
    // Because of the cast to u8, 256 becomes 0, which MapResourceType does not know, and the call
    // then changes nothing.
    return rest.GetCount() == 1 ? (u8)rest.GetUnsigned(0) : (u8)GFXMeshInstance::kMapTexture;
}

// Subsets first to last (every subset when all), one lookup for them all.
// An empty name clears the slot; an unknown kind, or a name that finds
// nothing, leaves the overrides as they are.
bool OverrideMap(GFXMeshInstance* instance, u32 first, u32 last, u8 slot, const String& name, u8 kind)
{
    // The range is half open: first is included, last is not. An empty range, as from a mesh
    // without subsets, counts as success and ends here before the name is looked up.
    if (first >= last)
        return true;
    if (name.IsEmpty())
    {
        for (u32 i = first; i < last; ++i)
            instance->SetOverriddenMap(i, slot, GFXMeshInstance::kMapNone, nullptr);
        return true;
    }
    // A failed look-up still answers true, unlike the material rows, which answer false for a name
    // they cannot find. A script therefore cannot tell from the result that the map was missing;
    // false from the map override rows means no mesh instance or a subset out of range.
    const u32 type = MapResourceType(kind);
    Resource* map = type ? ScriptGetNamespacedResource(type, name) : nullptr;
    if (!map)
        return true;
    for (u32 i = first; i < last; ++i)
        instance->SetOverriddenMap(i, slot, kind, map);
    // The look-up handed over one reference, and it is given back once, however many subsets took
    // the map. It must be held until the loop is done, so that the map stays alive while it is
    // being handed out.
    map->Release();
    return true;
}

bool OverrideSubsetMap(Object* object, u32 subset, u8 slot, const String& name, const ScriptArgs& rest)
{
    GFXMeshInstance* instance = WritableInstance(object, subset);
    if (!instance)
        return false;
    // One subset is the range [subset, subset + 1). The addition cannot wrap to 0, because
    // WritableInstance has already shown that subset is below a u32 count.
    return OverrideMap(instance, subset, subset + 1, slot, name, MapKindArgument(rest));
}

bool OverrideMeshMap(Object* object, u8 slot, const String& name, const ScriptArgs& rest)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    // Passing the count as the end of the range covers an instance without a mesh as well: the
    // range is then [0, 0) and the row answers true without storing anything.
    return OverrideMap(instance, 0, ShapeSubsetCountOf(instance), slot, name, MapKindArgument(rest));
}

// The override's map name (as the factory holds it) and kind, or "" and 0.
bool GetSubsetMapOverride(Object* object, u32 subset, u8 slot, String& name, f32& kind)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    const Record* record = instance->GetOverriddenParams(subset);
    // A non-null map implies a record, which is why the kind can be read through record below on
    // the strength of the map test alone. Both outputs hang on the map, so a kind is not reported
    // without a name source. The slot is used as an array index unchecked and must be one of the
    // instance's map slots.
    const Resource* map = record ? record->aMapSources[slot] : nullptr;
    name = map ? map->GetName() : String();
    kind = map ? (f32)record->aMapKinds[slot] : 0.0f;
    return true;
}

// The material's own map of a slot, whatever override is in place.
bool GetSubsetMaterialMap(Object* object, u32 subset, u8 slot, String& name, f32& kind)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    const GFXMaterial* material = instance->GetMaterial(subset);
    const Resource* map = nullptr;
    // The kind answered here is the material's own map type number, passed on without translation,
    // while GetSubsetMapOverride answers the kind stored in the override record. The type is
    // dropped in favour of 0 when the material has no object in that slot, so name and kind agree
    // on an empty slot.
    u32 type = 0;
    if (material)
    {
        switch (slot)
        {
        case GFXMeshInstance::kMapSlotBase: map = material->GetBaseMapObject(), type = material->GetBaseMapType(); break;
        case GFXMeshInstance::kMapSlotEffect:
            map = material->GetEffectMapObject(), type = material->GetEffectMapType();
            break;
        case GFXMeshInstance::kMapSlotNormal:
            map = material->GetNormalMapObject(), type = material->GetNormalMapType();
            break;
        default: map = material->GetSpecularMapObject(), type = material->GetSpecularMapType(); break;
        }
    }
    name = map ? map->GetName() : String();
    kind = map ? (f32)type : 0.0f;
    return true;
}

// Effect map 0 is the material's base map slot, effect map 1 its effect map.
bool SetSubsetUV(Object* object, u32 subset, u8 slot, u32 field, const Vector3& v)
{
    // The field picks what is stored: 0 the offset, 1 the scale, anything else the rotation.
    // Offset and scale use x and y of v and ignore z; the rotation takes all three, the centre in
    // x and y and the angle in radians in z. Any slot other than the base one is written as the
    // effect map.
    GFXMeshInstance* instance = WritableInstance(object, subset);
    if (!instance)
        return false;
    const bool base = slot == GFXMeshInstance::kMapSlotBase;
    const Vector2 uv(v.x, v.y);
    switch (field)
    {
    case 0: base ? instance->SetAdditionalBaseMapUVOffset(subset, uv) : instance->SetAdditionalEffectMapUVOffset(subset, uv); break;
    case 1: base ? instance->SetAdditionalBaseMapUVScale(subset, uv) : instance->SetAdditionalEffectMapUVScale(subset, uv); break;
    default:
        base ? instance->SetAdditionalBaseMapUVRotation(subset, v) : instance->SetAdditionalEffectMapUVRotation(subset, v);
        break;
    }
    return true;
}

// The stored transform, or the fresh one: offset (0, 0), scale (1, 1),
// rotation (0, 0, 0).
bool GetSubsetUV(Object* object, u32 subset, u8 slot, u32 field, Vector3& out)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    // Taking the defaults from a default-constructed record keeps them in step with what a newly
    // appended record holds. It has to be a named local, because the reference r below may refer
    // to it until the function returns; neither branch of that choice copies a record.
    const Record fresh;
    const Record* record = instance->GetOverriddenParams(subset);
    const Record& r = record ? *record : fresh;
    const bool base = slot == GFXMeshInstance::kMapSlotBase;
    if (field == 2)
    {
        out = base ? r.vBaseMapUVRotation : r.vEffectMapUVRotation;
        return true;
    }
    // Rotation has already returned, so this is field 0 for the offset and otherwise the scale.
    // The pair is widened with z = 0 to share one output type, and the callers for these two
    // fields read just x and y.
    const Vector2 uv = field == 0 ? (base ? r.vBaseMapUVOffset : r.vEffectMapUVOffset)
                                  : (base ? r.vBaseMapUVScale : r.vEffectMapUVScale);
    out = Vector3(uv.x, uv.y, 0.0f);
    return true;
}

// The movie a subset shows as effect map 0: the override's when it is a
// movie, else the material's own base map movie; only for a subset with a
// material.
MOVMovie* SubsetMovie(Object* object, u32 subset)
{
    // The result is the movie object itself, not something private to the subset: playing, pausing
    // or keying it affects whatever else shows the same object. An override of another kind, say a
    // texture, does not end the search, so the material's own movie is still the one driven then.
    // Null means nothing to drive.
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    const GFXMaterial* material = instance ? instance->GetMaterial(subset) : nullptr;
    if (!material)
        return nullptr;
    const Record* record = instance->GetOverriddenParams(subset);
    // The kind must be tested before the cast, since the source is held as a plain resource
    // pointer and static_cast checks nothing at run time. The material branch below relies on its
    // map type in the same way.
    if (record && record->aMapKinds[GFXMeshInstance::kMapSlotBase] == GFXMeshInstance::kMapMovie)
        return static_cast<MOVMovie*>(record->aMapSources[GFXMeshInstance::kMapSlotBase]);
    if (material->GetBaseMapType() == GFXMaterial::kTextureMapTypeMovie)
        return static_cast<MOVMovie*>(material->GetBaseMapObject());
    return nullptr;
}

} // namespace

// Slot does double duty: it is pasted into the function names and, behind a k, names the
// enumerator, so the argument has to be spelled like a ColourSlot entry without its k. A fix or
// change in the shared helpers above reaches all slots at once.
#define QOV_SHAPE_COLOUR_BODIES(Slot)                                                                                  \
    bool ShapeOverrideSubset##Slot(ScriptCall&, Object* o, u32 s, f32 r, f32 g, f32 b, f32 f)                          \
    {                                                                                                                  \
        return OverrideSubsetColour(o, s, k##Slot, r, g, b, f);                                                        \
    }                                                                                                                  \
    bool ShapeGetSubset##Slot##Override(ScriptCall&, Object* o, u32 s, f32& r, f32& g, f32& b, f32& f)                 \
    {                                                                                                                  \
        return GetSubsetColour(o, s, k##Slot, r, g, b, f);                                                             \
    }                                                                                                                  \
    bool ShapeOverrideMesh##Slot(ScriptCall&, Object* o, f32 r, f32 g, f32 b, f32 f)                                   \
    {                                                                                                                  \
        return OverrideMeshColour(o, k##Slot, r, g, b, f);                                                             \
    }
QOV_SHAPE_COLOUR_BODIES(Emissive)
QOV_SHAPE_COLOUR_BODIES(Ambient)
QOV_SHAPE_COLOUR_BODIES(Diffuse)
QOV_SHAPE_COLOUR_BODIES(Specular)
#undef QOV_SHAPE_COLOUR_BODIES

// Values and factors are held in [0, 1] by the instance. Without a record
// the getters answer what a subset without overrides draws with: opacity
// 1, threshold 0, intensity 1, each with factor 0.
#define QOV_SHAPE_VALUE_BODIES(Value, Setter, Field, Default)                                                          \
    bool ShapeOverrideSubset##Value(ScriptCall&, Object* o, u32 s, f32 v, f32 f)                                       \
    {                                                                                                                  \
        GFXMeshInstance* instance = WritableInstance(o, s);                                                            \
        if (!instance)                                                                                                 \
            return false;                                                                                              \
        instance->Setter(s, v, f);                                                                                     \
        return true;                                                                                                   \
    }                                                                                                                  \
    bool ShapeGetSubset##Value##Override(ScriptCall&, Object* o, u32 s, f32& v, f32& f)                                \
    {                                                                                                                  \
        const GFXMeshInstance* instance = ShapeMeshInstanceOf(o);                                                      \
        if (!instance)                                                                                                 \
            return false;                                                                                              \
        const Record* record = instance->GetOverriddenParams(s);                                                       \
        v = record ? record->f##Field : Default;                                                                       \
        f = record ? record->f##Field##Factor : 0.0f;                                                                  \
        return true;                                                                                                   \
    }
QOV_SHAPE_VALUE_BODIES(Opacity, SetOverriddenOpacity, Opacity, 1.0f)
QOV_SHAPE_VALUE_BODIES(OpacityThreshold, SetOverriddenAlphaRef, AlphaRef, 0.0f)
QOV_SHAPE_VALUE_BODIES(EffectIntensity, SetOverriddenEffectIntensity, EffectIntensity, 1.0f)
#undef QOV_SHAPE_VALUE_BODIES

#define QOV_SHAPE_MAP_BODIES(Map, Slot)                                                                                \
    bool ShapeOverrideSubset##Map(ScriptCall&, Object* o, u32 s, String name, const ScriptArgs& rest)                  \
    {                                                                                                                  \
        return OverrideSubsetMap(o, s, GFXMeshInstance::Slot, name, rest);                                             \
    }                                                                                                                  \
    bool ShapeOverrideMesh##Map(ScriptCall&, Object* o, String name, const ScriptArgs& rest)                            \
    {                                                                                                                  \
        return OverrideMeshMap(o, GFXMeshInstance::Slot, name, rest);                                                  \
    }                                                                                                                  \
    bool ShapeGetSubset##Map(ScriptCall&, Object* o, u32 s, String& name, f32& kind)                                   \
    {                                                                                                                  \
        return GetSubsetMaterialMap(o, s, GFXMeshInstance::Slot, name, kind);                                          \
    }
QOV_SHAPE_MAP_BODIES(EffectMap0, kMapSlotBase)
QOV_SHAPE_MAP_BODIES(EffectMap1, kMapSlotEffect)
QOV_SHAPE_MAP_BODIES(NormalMap, kMapSlotNormal)
QOV_SHAPE_MAP_BODIES(SpecularMap, kMapSlotSpecular)
#undef QOV_SHAPE_MAP_BODIES

// Only effect map 0's getter answers the kind too; the other three return
// the name alone.
bool ShapeGetSubsetEffectMap0Override(ScriptCall&, Object* o, u32 s, String& name, f32& kind)
{
    // The Override suffix matters: this reads the record on the instance, while
    // ShapeGetSubsetEffectMap0 from the macro above reads the material's own map and ignores the
    // record.
    return GetSubsetMapOverride(o, s, GFXMeshInstance::kMapSlotBase, name, kind);
}

// The shared getter insists on writing a kind, so a local takes it and is thrown away. Effect map
// 0 is left out of the uses below because its getter, with the extra output, is written by hand
// above.
#define QOV_SHAPE_MAP_NAME_BODY(Map, Slot)                                                                             \
    bool ShapeGetSubset##Map##Override(ScriptCall&, Object* o, u32 s, String& name)                                    \
    {                                                                                                                  \
        f32 kind = 0.0f;                                                                                               \
        return GetSubsetMapOverride(o, s, GFXMeshInstance::Slot, name, kind);                                          \
    }
QOV_SHAPE_MAP_NAME_BODY(EffectMap1, kMapSlotEffect)
QOV_SHAPE_MAP_NAME_BODY(NormalMap, kMapSlotNormal)
QOV_SHAPE_MAP_NAME_BODY(SpecularMap, kMapSlotSpecular)
#undef QOV_SHAPE_MAP_NAME_BODY

// Stored unchanged (no clamping); a rotation's angle arrives in degrees and
// is kept in radians.
#define QOV_SHAPE_UV_BODIES(Map, Slot)                                                                                 \
    bool ShapeSetSubset##Map##UVOffset(ScriptCall&, Object* o, u32 s, f32 u, f32 v)                                    \
    {                                                                                                                  \
        return SetSubsetUV(o, s, GFXMeshInstance::Slot, 0, Vector3(u, v, 0.0f));                                       \
    }                                                                                                                  \
    bool ShapeSetSubset##Map##UVScale(ScriptCall&, Object* o, u32 s, f32 u, f32 v)                                     \
    {                                                                                                                  \
        return SetSubsetUV(o, s, GFXMeshInstance::Slot, 1, Vector3(u, v, 0.0f));                                       \
    }                                                                                                                  \
    bool ShapeSetSubset##Map##UVRotation(ScriptCall&, Object* o, u32 s, f32 cu, f32 cv, f32 degrees)                   \
    {                                                                                                                  \
        return SetSubsetUV(o, s, GFXMeshInstance::Slot, 2, Vector3(cu, cv, degrees * kDegreesToRadians));              \
    }                                                                                                                  \
    bool ShapeGetSubset##Map##UVOffset(ScriptCall&, Object* o, u32 s, f32& u, f32& v)                                  \
    {                                                                                                                  \
        Vector3 t;                                                                                                     \
        return GetSubsetUV(o, s, GFXMeshInstance::Slot, 0, t) && (u = t.x, v = t.y, true);                             \
    }                                                                                                                  \
    bool ShapeGetSubset##Map##UVScale(ScriptCall&, Object* o, u32 s, f32& u, f32& v)                                   \
    {                                                                                                                  \
        Vector3 t;                                                                                                     \
        return GetSubsetUV(o, s, GFXMeshInstance::Slot, 1, t) && (u = t.x, v = t.y, true);                             \
    }                                                                                                                  \
    bool ShapeGetSubset##Map##UVRotation(ScriptCall&, Object* o, u32 s, f32& cu, f32& cv, f32& angle)                  \
    {                                                                                                                  \
        Vector3 t;                                                                                                     \
        return GetSubsetUV(o, s, GFXMeshInstance::Slot, 2, t) && (cu = t.x, cv = t.y, angle = t.z, true);              \
    }
QOV_SHAPE_UV_BODIES(EffectMap0, kMapSlotBase)
QOV_SHAPE_UV_BODIES(EffectMap1, kMapSlotEffect)
#undef QOV_SHAPE_UV_BODIES

bool ShapePlaySubsetMovie(ScriptCall&, Object* o, u32 s)
{
    // The && keeps the call from running on a null movie, and the comma expression turns it into
    // true whatever the call itself returns. False therefore means that the subset shows no movie,
    // not that playback failed. Pause and stop follow the same pattern.
    MOVMovie* movie = SubsetMovie(o, s);
    return movie && (movie->Play(), true);
}

bool ShapePauseSubsetMovie(ScriptCall&, Object* o, u32 s)
{
    MOVMovie* movie = SubsetMovie(o, s);
    return movie && (movie->Pause(), true);
}

bool ShapeStopSubsetMovie(ScriptCall&, Object* o, u32 s)
{
    MOVMovie* movie = SubsetMovie(o, s);
    return movie && (movie->Stop(), true);
}

bool ShapeGetSubsetMovieBufferingProgress(ScriptCall&, Object* o, u32 s, f32& progress)
{
    // The output is assigned just when a movie is found; on false it keeps what the caller had in
    // it. The two playback getters below behave alike.
    const MOVMovie* movie = SubsetMovie(o, s);
    return movie && (progress = movie->GetBufferringProgress(), true);
}

bool ShapeGetSubsetMoviePlaybackProgress(ScriptCall&, Object* o, u32 s, f32& progress)
{
    const MOVMovie* movie = SubsetMovie(o, s);
    return movie && (progress = movie->GetPlaybackProgress(), true);
}

bool ShapeGetSubsetMoviePlaybackCursor(ScriptCall&, Object* o, u32 s, f32& seconds)
{
    const MOVMovie* movie = SubsetMovie(o, s);
    return movie && (seconds = movie->GetPlaybackCursorInSeconds(), true);
}

// A tolerance below 0 (or not a number) turns the key off; otherwise the
// components and the tolerance become one colour by the usual byte rule.
bool ShapeSetSubsetMovieTransparentColor(ScriptCall&, Object* o, u32 s, f32 r, f32 g, f32 b, f32 tolerance)
{
    MOVMovie* movie = SubsetMovie(o, s);
    if (!movie)
        return false;
    // Written as a negated >= because NaN fails every comparison, so it ends up here with the
    // negative values; a plain < 0 would send it to the branch that turns the key on. A tolerance
    // of exactly 0 does turn it on. Otherwise the tolerance takes the alpha byte of the packed
    // colour: 0.2 gives 51.
    if (!(tolerance >= 0.0f))
        movie->DisableTransparentColorKey();
    else
        movie->EnableTransparentColorKey(GFXColor(r, g, b, tolerance).GetValue());
    return true;
}

// In the subset form the && guards AddSubsetColour, which has no checks of its own, against a null
// instance or an index out of range. The mesh form needs no such test, as its loop stays below the
// subset count.
#define QOV_SHAPE_ADDITIONAL_BODIES(Slot)                                                                              \
    bool ShapeSetSubsetAdditional##Slot(ScriptCall&, Object* o, u32 s, f32 r, f32 g, f32 b)                            \
    {                                                                                                                  \
        GFXMeshInstance* instance = WritableInstance(o, s);                                                            \
        return instance && AddSubsetColour(instance, s, k##Slot, r, g, b);                                             \
    }                                                                                                                  \
    bool ShapeSetMeshAdditional##Slot(ScriptCall&, Object* o, f32 r, f32 g, f32 b)                                     \
    {                                                                                                                  \
        return AddMeshColour(o, k##Slot, r, g, b);                                                                     \
    }
QOV_SHAPE_ADDITIONAL_BODIES(Emissive)
QOV_SHAPE_ADDITIONAL_BODIES(Ambient)
QOV_SHAPE_ADDITIONAL_BODIES(Diffuse)
#undef QOV_SHAPE_ADDITIONAL_BODIES

} // namespace EngineCore
} // namespace Halvane
