/*
 * Holds a material's colours, flags, four map slots and two optional mapping modifiers, and reads
 * and writes them as a file. What kind of map a slot holds is coded in two flag words and not
 * beside the pointer, so one table, kSlotKinds, drives setting, lookup, loading, saving and the
 * reference search. The map setters all go through SetSlot, which keeps pointer, kind bits and
 * reference count in step; a lookup goes from slot to kind to texture. Modifiers likewise pair a
 * record with a flag bit. Load and Save must visit maps and modifiers in the same order, because
 * only the flag bits tell a reader which of them follow.
 */
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

// One kind a slot can hold: its bit in the flags word or in the more-flags
// word, its resource type and the warning when the file names one that
// cannot be found.
struct SlotKind
{
    u32 iKind; // GFXMaterial::TextureMapType
    // A row that names a kind has one of the two masks nonzero; the zero one changes nothing when
    // SetSlot clears or sets bits.
    u32 iFlag;
    u32 iMoreFlag;
    u32 iResourceType;
    const char* pMissing;
};

const char* const kMissingTexture = "Could not load texture : '%s'";
const char* const kMissingClip = "Could not load texture clip : '%s'";

// Per slot (base, effect, normal, specular), in the order the file names
// them; a zero kind ends a slot's list.
const SlotKind kSlotKinds[4][6] = {
    {{1, 0x1, 0, Resource::kTypeTexture, kMissingTexture},
     {2, 0x20000, 0, Resource::kTypeTextureClip, kMissingClip},
     {3, 0x2000000, 0, Resource::kTypeRenderMap, "Could not load render map : '%s'"},
     {5, 0, 0x2, Resource::kTypePixelMap, "Could not load pixel map : '%s'"},
     {4, 0x8000000, 0, Resource::kTypeMovie, "Could not load movie : '%s'"},
     {0, 0, 0, 0, nullptr}},
    {{1, 0x2, 0, Resource::kTypeTexture, kMissingTexture},
     {2, 0x40000, 0, Resource::kTypeTextureClip, kMissingClip},
     {3, 0x4000000, 0, Resource::kTypeRenderMap, "Could not load render map : '%s'"},
     {5, 0, 0x8, Resource::kTypePixelMap, "Could not load pixel map : '%s'"},
     {4, 0, 0x4, Resource::kTypeMovie, "Could not load movie : '%s'"},
     {0, 0, 0, 0, nullptr}},
    {{1, 0x4, 0, Resource::kTypeTexture, kMissingTexture},
     {2, 0x100000, 0, Resource::kTypeTextureClip, kMissingClip},
     {0, 0, 0, 0, nullptr}},
    {{1, 0x8, 0, Resource::kTypeTexture, kMissingTexture},
     {2, 0x200000, 0, Resource::kTypeTextureClip, kMissingClip},
     {0, 0, 0, 0, nullptr}},
};

// Null for kind 0 and for a kind the slot does not take, such as a render map in the normal slot.
const SlotKind* FindKind(u32 slot, u32 kind)
{
    for (const SlotKind* k = kSlotKinds[slot]; k->iKind; ++k)
        if (k->iKind == kind)
            return k;
    return nullptr;
}

// Colours are stored as the bytes red, green, blue, alpha.
u32 ReadColor(File& file)
{
    // Red lands in the top byte: the bytes 3F 3F 3F FF become 0x3F3F3FFF, the constructor's
    // ambient colour.
    u8 r = 0, g = 0, b = 0, a = 0;
    file >> r >> g >> b >> a;
    return (u32)r << 24 | (u32)g << 16 | (u32)b << 8 | a;
}

// Written byte by byte, so the order in the file does not depend on the machine's byte order.
void WriteColor(File& file, u32 c)
{
    file << (u8)(c >> 24) << (u8)(c >> 16) << (u8)(c >> 8) << (u8)c;
}

// Up to version 11 a byte value was stored as an f32 in [0, 1].
u8 ReadUnitByte(File& file, u8 version)
{
    if (version >= 12)
    {
        u8 v = 0;
        file >> v;
        return v;
    }
    f32 f = 0.0f;
    file >> f;
    if (!(f > 0.0f)) // also NaN
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    // The fraction is dropped, not rounded: 0.5 gives 127.5 and is stored as 127, while 1.0 gives
    // 255.
    return (u8)(f * 255.0f);
}

} // namespace

bool GFXMaterial::Create(GFXMaterial*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate material");
        return false;
    }
    return true;
}

GFXMaterial::GFXMaterial()
    : Resource(kTypeMaterial), m_iFlags2(kFlagDepthWrite), m_iMoreFlags(kMoreFlagZShellForTransparency),
      m_iTextureAddressingMode(0), m_iTextureFilteringMode(1), m_iTextureEffectType(1), m_iSortPriority(127),
      m_iAuxiliaryByte(0), m_iShininess(128), m_iOpacity(255), m_iAlphaReference(0), m_iEmissive(0x000000FF),
      m_iAmbient(0x3F3F3FFF), m_iDiffuse(0x7F7F7FFF), m_iSpecular(0x000000FF), m_iFresnelColor(0),
      m_pBaseMapModifier(nullptr), m_pEffectMapModifier(nullptr), m_fAuxiliaryFactor(1.0f), m_iAuxiliaryFlagByte(0)
{
    AddFlags(kFlagSaveable);
    // SetSlot releases any non-null pointer it finds in a slot, so the slots have to be null
    // before its first call.
    for (u32 i = 0; i < kSlotCount; ++i)
        m_aSlots[i] = nullptr;
    for (u32 i = 0; i < 4; ++i)
        m_aTextureEffectParameters[i] = 1.0f;
}

GFXMaterial::~GFXMaterial()
{
    // Goes through SetSlot, so that the reference held by each filled slot is given back.
    EmptySlots();
    DestroyBaseMapModifier();
    DestroyEffectMapModifier();
}

// ---------------------------------------------------------------------------
// Slots

u32 GFXMaterial::GetSlotKind(u32 slot) const
{
    // The answer comes from the flag words alone, without a look at the pointer. If several kind
    // bits of a slot are set, the first row of the table wins, so a texture bit hides a clip bit.
    for (const SlotKind* k = kSlotKinds[slot]; k->iKind; ++k)
        if ((k->iFlag && (m_iFlags2 & k->iFlag)) || (k->iMoreFlag && (m_iMoreFlags & k->iMoreFlag)))
            return k->iKind;
    return kTextureMapTypeNone;
}

void GFXMaterial::SetSlot(u32 slot, u32 kind, Resource* map)
{
    // Setting the same map again is a no-op, but a null map always goes on: LoadMaps relies on
    // that to clear kind bits left on an empty slot.
    if (m_aSlots[slot] == map && GetSlotKind(slot) == kind && map)
        return;
    Resource* old = m_aSlots[slot];
    m_aSlots[slot] = nullptr;
    // All kind bits of the slot are cleared, not just those of the old kind, so that at most one
    // is set afterwards.
    for (const SlotKind* k = kSlotKinds[slot]; k->iKind; ++k)
    {
        m_iFlags2 &= ~k->iFlag;
        m_iMoreFlags &= ~k->iMoreFlag;
    }
    if (map)
    {
        map->AddRef();
        m_aSlots[slot] = map;
        // With a non-null map, kind must be one of the slot's own rows, as the result is used
        // without a test.
        const SlotKind* k = FindKind(slot, kind);
        m_iFlags2 |= k->iFlag;
        m_iMoreFlags |= k->iMoreFlag;
    }
    // The old map is released last. If the same resource is set again under another kind, the
    // AddRef above keeps its count from reaching zero in between.
    if (old)
        old->Release();
}

void GFXMaterial::EmptySlots()
{
    for (u32 i = 0; i < kSlotCount; ++i)
        SetSlot(i, kTextureMapTypeNone, nullptr);
}

void GFXMaterial::SetBaseMap(GFXTexture* map) { SetSlot(kSlotBase, kTextureMapTypeTexture, map); }
void GFXMaterial::SetBaseMapClip(GFXTextureClip* map) { SetSlot(kSlotBase, kTextureMapTypeTextureClip, map); }
void GFXMaterial::SetBaseRenderMap(GFXRenderMap* map) { SetSlot(kSlotBase, kTextureMapTypeRenderMap, map); }
void GFXMaterial::SetBasePixelMap(GFXPixelMap* map) { SetSlot(kSlotBase, kTextureMapTypePixelMap, map); }
void GFXMaterial::SetBaseMapMovie(Resource* movie)
{
    // A movie arrives as a plain Resource, so its type is checked here; one of another type counts
    // as null and empties the slot.
    SetSlot(kSlotBase, kTextureMapTypeMovie, movie && movie->GetType() == kTypeMovie ? movie : nullptr);
}
void GFXMaterial::SetEffectMap(GFXTexture* map) { SetSlot(kSlotEffect, kTextureMapTypeTexture, map); }
void GFXMaterial::SetEffectMapClip(GFXTextureClip* map) { SetSlot(kSlotEffect, kTextureMapTypeTextureClip, map); }
void GFXMaterial::SetEffectRenderMap(GFXRenderMap* map) { SetSlot(kSlotEffect, kTextureMapTypeRenderMap, map); }
void GFXMaterial::SetEffectPixelMap(GFXPixelMap* map) { SetSlot(kSlotEffect, kTextureMapTypePixelMap, map); }
void GFXMaterial::SetEffectMapMovie(Resource* movie)
{
    SetSlot(kSlotEffect, kTextureMapTypeMovie, movie && movie->GetType() == kTypeMovie ? movie : nullptr);
}
void GFXMaterial::SetNormalMap(GFXTexture* map) { SetSlot(kSlotNormal, kTextureMapTypeTexture, map); }
void GFXMaterial::SetNormalMapClip(GFXTextureClip* map) { SetSlot(kSlotNormal, kTextureMapTypeTextureClip, map); }
void GFXMaterial::SetSpecularMap(GFXTexture* map) { SetSlot(kSlotSpecular, kTextureMapTypeTexture, map); }
void GFXMaterial::SetSpecularMapClip(GFXTextureClip* map)
{
    SetSlot(kSlotSpecular, kTextureMapTypeTextureClip, map);
}

// kind picks the cast, so it must match what map really is. Only a texture clip makes use of time;
// the other kinds ignore it.
GFXTexture* GFXMaterial::GetMapTexture(Resource* map, u32 kind, f32 time)
{
    if (!map)
        return nullptr;
    switch (kind)
    {
    case kTextureMapTypeTexture:
        return static_cast<GFXTexture*>(map);
    case kTextureMapTypeTextureClip:
        return static_cast<GFXTextureClip*>(map)->GetTextureAtTime(time);
    case kTextureMapTypeRenderMap:
        return static_cast<GFXRenderMap*>(map)->GetTexture();
    case kTextureMapTypePixelMap:
        return map->GetType() == kTypePixelMap ? static_cast<GFXPixelMap*>(map)->GetTexture() : nullptr;
    case kTextureMapTypeMovie:
        return GFXResourceHost::Get()->GetMovieTexture(map);
    default:
        return nullptr;
    }
}

GFXTexture* GFXMaterial::GetSlotTexture(u32 slot, f32 time) const
{
    return GetMapTexture(m_aSlots[slot], GetSlotKind(slot), time);
}

GFXTexture* GFXMaterial::GetBaseMap(f32 time) const
{
    return GetSlotTexture(kSlotBase, time);
}

GFXTexture* GFXMaterial::GetEffectMap(f32 time) const
{
    return GetSlotTexture(kSlotEffect, time);
}

GFXTexture* GFXMaterial::GetNormalMap() const
{
    // A clip in this slot gives its texture at index 0 whatever the time, so normal maps do not
    // animate. The specular map below works the same way.
    if (GetSlotKind(kSlotNormal) == kTextureMapTypeTextureClip)
        return static_cast<GFXTextureClip*>(m_aSlots[kSlotNormal])->GetTextureAt(0);
    return GetSlotTexture(kSlotNormal, 0.0f);
}

GFXTexture* GFXMaterial::GetSpecularMap() const
{
    if (GetSlotKind(kSlotSpecular) == kTextureMapTypeTextureClip)
        return static_cast<GFXTextureClip*>(m_aSlots[kSlotSpecular])->GetTextureAt(0);
    return GetSlotTexture(kSlotSpecular, 0.0f);
}

// ---------------------------------------------------------------------------
// Modifiers

bool GFXMaterial::CreateModifier(TextureMappingModifier*& modifier, u32 flag)
{
    // An existing record is kept with its contents, so a caller may ask for a modifier without
    // knowing whether there is one.
    if (modifier)
        return true;
    if (!Memory::Alloc(modifier, true, __FILE__, __LINE__, 0))
    {
        // A bit without its record would be saved without one, and the file
        // read back would take the fresnel colour for the record.
        m_iFlags2 &= ~flag;
        return false;
    }
    modifier->iMappingType = 0;
    modifier->iAnimationMask = 0;
    // A new record starts with both scale bases at 1, since a scale of 0 would collapse the
    // texture coordinates to a point.
    modifier->oUScale.base = 1.0f;
    modifier->oVScale.base = 1.0f;
    m_iFlags2 |= flag;
    return true;
}

void GFXMaterial::DestroyModifier(TextureMappingModifier*& modifier, u32 flag)
{
    Memory::Free(modifier, true);
    // The bit goes together with the record: Save stores the flags, and Load expects a record for
    // each modifier bit it reads.
    m_iFlags2 &= ~flag;
}

bool GFXMaterial::ReadModifier(File& file, u8 version, TextureMappingModifier*& modifier, u32 flag)
{
    // Read into a local record so that a failed allocation still moves past
    // the stored record.
    TextureMappingModifier read;
    read.iMappingType = 0;
    read.iAnimationMask = 0;
    // Version 9 added the mapping type and version 10 the animation mask; for older files both
    // stay at the 0 set above.
    if (version >= 9)
        file >> read.iMappingType;
    if (version >= 10)
        file >> read.iAnimationMask;
    file >> read.oUOffset >> read.oVOffset >> read.oUScale >> read.oVScale >> read.oFifth;
    if (!CreateModifier(modifier, flag))
        return false;
    *modifier = read;
    return true;
}

void GFXMaterial::WriteModifier(File& file, const TextureMappingModifier& m) const
{
    // The order must stay that of ReadModifier, as the record carries no field names or length.
    file << m.iMappingType << m.iAnimationMask << m.oUOffset << m.oVOffset << m.oUScale << m.oVScale << m.oFifth;
}

// ---------------------------------------------------------------------------
// File

void GFXMaterial::LoadMaps(File& file)
{
    ResourceFactory* factory = GetFactory();
    const GFXResourceHost* host = GFXResourceHost::Get();
    const GFXDevice* device = host->GetGraphicsDevice();
    // Normal and specular maps serve only generic fragment programs.
    const bool perPixelMaps = host->IsEditorMode() || (device && device->oCaps.bSupportsFragmentPrograms);
    const String packName = host->GetPackName();
    // The flags just read name the stored maps; the setters set them again
    // for the maps that load.
    const u32 flags = m_iFlags2, moreFlags = m_iMoreFlags;
    for (u32 slot = 0; slot < kSlotCount; ++slot)
        for (const SlotKind* k = kSlotKinds[slot]; k->iKind; ++k)
        {
            // Only kinds whose bit was stored have a name in the file, so the other rows must not
            // read one.
            if (!((k->iFlag && (flags & k->iFlag)) || (k->iMoreFlag && (moreFlags & k->iMoreFlag))))
                continue;
            String name;
            file >> name;
            // The name has been read by now, even if the map is not wanted, so the stream stands
            // at the next field.
            if (slot >= kSlotNormal && !perPixelMaps)
                continue;
            String fullName = packName;
            fullName += name;
            Resource* map = factory ? factory->GetResource(k->iResourceType, fullName) : nullptr;
            // SetSlot takes a reference of its own, which is why the one from GetResource is
            // released below. A map that was not found clears the slot and its kind bits.
            SetSlot(slot, k->iKind, map);
            if (map)
                map->Release();
            else
                Log::WarningF(LogCategory::kLoadSave, k->pMissing, LogBytes(name.CStr()).CStr());
        }
    // A kind bit whose map was not requested leaves no trace: Save writes no
    // name for an empty slot, so the bit would make the file read back take
    // the next field for a name.
    for (u32 slot = 0; slot < kSlotCount; ++slot)
        if (!m_aSlots[slot])
            SetSlot(slot, kTextureMapTypeNone, nullptr);
}

bool GFXMaterial::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    if (version >= 6)
    {
        // Up to version 7 the stored value is one lower than the type in memory: a stored 0
        // becomes type 1.
        file >> m_iTextureEffectType;
        if (version <= 7)
            ++m_iTextureEffectType; // stored as the type minus one
    }
    else
    {
        // Before version 6 a 32-bit word stands here. It is read only to get past it, and the type
        // becomes 1.
        u32 skipped = 0;
        file >> skipped;
        m_iTextureEffectType = 1;
    }
    // Here and below, a field that the file's version lacks keeps the value the object already
    // held, which for a new material is the constructor's default.
    if (version >= 14)
        for (u32 i = 0; i < 4; ++i)
            file >> m_aTextureEffectParameters[i];
    file >> m_iFlags2;
    if (version >= 20)
        file >> m_iMoreFlags;
    m_iEmissive = ReadColor(file);
    m_iAmbient = ReadColor(file);
    m_iDiffuse = ReadColor(file);
    m_iSpecular = ReadColor(file);
    m_iShininess = ReadUnitByte(file, version);
    m_iOpacity = ReadUnitByte(file, version);
    if (version >= 11)
        file >> m_iSortPriority;
    if (version >= 12)
        file >> m_iAuxiliaryByte;
    if (version >= 15)
        file >> m_iAlphaReference;
    if (version >= 17)
        file >> m_iAuxiliaryFlagByte;
    if (version >= 16)
        file >> m_fAuxiliaryFactor;
    if (version >= 4)
        file >> m_iTextureAddressingMode >> m_iTextureFilteringMode;
    // The stored modifier bits say which records follow; the records make
    // the bits again (a file before version 7 has no records, and a bit
    // left without one would be saved without it).
    const u32 storedFlags = m_iFlags2;
    m_iFlags2 &= ~(u32)(kFlagBaseMapModifier | kFlagEffectMapModifier);
    // The map names come after the fixed-size fields and before the modifier records, so this call
    // cannot move. It also depends on both flag words having been read.
    LoadMaps(file);
    if (version >= 7)
    {
        if (storedFlags & kFlagBaseMapModifier)
            ReadModifier(file, version, m_pBaseMapModifier, kFlagBaseMapModifier);
        if (storedFlags & kFlagEffectMapModifier)
            ReadModifier(file, version, m_pEffectMapModifier, kFlagEffectMapModifier);
    }
    if (version >= 18)
        m_iFresnelColor = ReadColor(file);
    // In files up to version 18 the first parameter counts only for effect type 5; with any other
    // type it is set to 1, whatever was stored. The type must have its final value by now.
    if (version <= 18 && m_iTextureEffectType != 5)
        m_aTextureEffectParameters[0] = 1.0f;
    // Files up to version 11 get depth writing switched on, whatever their flag word says.
    if (version <= 11)
        m_iFlags2 |= kFlagDepthWrite;
    file.Close();
    // Done last, so that a material just loaded does not count as modified.
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXMaterial::Reload()
{
    // Load adds maps and modifiers but does not remove old ones. A modifier that the file no
    // longer has would survive with its bit cleared, and Save, which goes by the pointer, would
    // then write a record no bit announces. If Load fails, the material stays without maps and
    // modifiers.
    EmptySlots();
    DestroyBaseMapModifier();
    DestroyEffectMapModifier();
    return Load();
}

bool GFXMaterial::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    // Only the newest layout is written, without version tests. A new field needs its place here,
    // a read at the same place in Load under a version test, and a higher kFileVersion.
    file << m_iTextureEffectType;
    for (u32 i = 0; i < 4; ++i)
        file << m_aTextureEffectParameters[i];
    file << m_iFlags2 << m_iMoreFlags;
    WriteColor(file, m_iEmissive);
    WriteColor(file, m_iAmbient);
    WriteColor(file, m_iDiffuse);
    WriteColor(file, m_iSpecular);
    file << m_iShininess << m_iOpacity << m_iSortPriority << m_iAuxiliaryByte << m_iAlphaReference
         << m_iAuxiliaryFlagByte << m_fAuxiliaryFactor << m_iTextureAddressingMode << m_iTextureFilteringMode;
    // Walks slots and rows in the order LoadMaps does. GetSlotKind gives one kind per slot, so a
    // filled slot writes one name and an empty one writes none.
    for (u32 slot = 0; slot < kSlotCount; ++slot)
        for (const SlotKind* k = kSlotKinds[slot]; k->iKind; ++k)
            if (m_aSlots[slot] && GetSlotKind(slot) == k->iKind)
                file << m_aSlots[slot]->GetNameForSave();
    // The pointers decide here, while Load goes by the flag bits written above; CreateModifier and
    // DestroyModifier keep the two in agreement.
    if (m_pBaseMapModifier)
        WriteModifier(file, *m_pBaseMapModifier);
    if (m_pEffectMapModifier)
        WriteModifier(file, *m_pEffectMapModifier);
    WriteColor(file, m_iFresnelColor);
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

bool GFXMaterial::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                            bool unused) const
{
    bool added = false;
    for (u32 slot = 0; slot < kSlotCount; ++slot)
    {
        const Resource* map = m_aSlots[slot];
        if (!map)
            continue;
        const SlotKind* k = FindKind(slot, GetSlotKind(slot));
        if (!k)
            continue;
        // The two filters apply to the map itself, and a resource already listed is not added
        // twice. They do not stop the search inside the map further down: with a filter for
        // textures, a clip is left out but still asked for the textures it names.
        if ((typeFilter == kTypeAll || typeFilter == k->iResourceType) && (!onlyModified || map->HasBeenModified()))
        {
            const ResourceRef ref(k->iResourceType, map->GetName());
            if (!out.Contains(ref))
            {
                out.Add(ref);
                added = true;
            }
        }
        // Clips, render maps and movies name resources of their own.
        if (k->iKind == kTextureMapTypeTextureClip || k->iKind == kTextureMapTypeRenderMap ||
            k->iKind == kTextureMapTypeMovie)
            added = map->SearchReferencedResources(typeFilter, out, onlyModified, unused) || added;
    }
    return added;
}

} // namespace EngineCore
} // namespace Halvane
