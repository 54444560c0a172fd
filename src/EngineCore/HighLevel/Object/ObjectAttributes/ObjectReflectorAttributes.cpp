/*
 * Holds the reflection and refraction maps of a planar reflector with their view distances,
 * colours and fog, and derives its mirror plane and box from the object's transform. Each map slot
 * owns one reference, and HoldMap is the one place that changes a slot, for the setters, Copy,
 * Load and the destructor alike. Save writes a single layout, while Load also reads shorter, older
 * ones by version. Plane and box are computed at each call and never stored.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Shared start value of the four background and fog colours; a record before version 32 does not
// replace them.
const u32 kDefaultColor = 0x000000FFu;

// Swaps the held map for another: the old reference goes, the new map gains one.
void HoldMap(GFXRenderMap*& slot, GFXRenderMap* map)
{
    // Without this test, setting the held map again could release its last reference before taking
    // the new one.
    if (slot == map)
        return;
    if (slot)
        slot->Release();
    slot = map;
    if (map)
        map->AddRef();
}

// A render map named in a record, looked up in the current pack; null with a
// warning when it cannot be found. The caller owns the lookup's reference.
GFXRenderMap* LookUpMap(const String& name)
{
    if (name.IsEmpty())
        return nullptr;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    // Records store the name without its pack, so the current pack's name is put in front for the
    // lookup.
    Resource* r = factory ? factory->GetResource(Resource::kTypeRenderMap, kernel->GetPackName() + name) : nullptr;
    if (!r)
        Log::WarningF(LogCategory::kLoadSave, "Could not load render map : '%s'", name.CStr());
    return static_cast<GFXRenderMap*>(r);
}

bool AddMapReference(const GFXRenderMap* map, u32 type, Array<ResourceRef>& out, bool onlyModified)
{
    if (!map || (type != Resource::kTypeAll && type != Resource::kTypeRenderMap))
        return false;
    // With onlyModified set, an unchanged map is left out.
    if (onlyModified && !map->HasBeenModified())
        return false;
    return out.AddIfNotPresent(ResourceRef(Resource::kTypeRenderMap, map->GetName()));
}

} // namespace

ObjectReflectorAttributes::ObjectReflectorAttributes()
    : m_iFlags(0), m_pReflectionMap(nullptr), m_pRefractionMap(nullptr), m_fReflectionViewDistance(1000.0f),
      m_fRefractionViewDistance(1000.0f), m_oReflectionBackgroundColor(kDefaultColor),
      m_oRefractionBackgroundColor(kDefaultColor), m_oReflectionFogColor(kDefaultColor),
      m_oRefractionFogColor(kDefaultColor), m_fReflectionFogDensity(0.0f), m_fRefractionFogDensity(0.0f),
      m_fReflectionFogValue(0.0f), m_fRefractionFogValue(0.0f)
{
}

ObjectReflectorAttributes::~ObjectReflectorAttributes()
{
    // Setting null releases each held map.
    SetReflectionRenderMap(nullptr);
    SetRefractionRenderMap(nullptr);
}

void ObjectReflectorAttributes::SetReflectionRenderMap(GFXRenderMap* map)
{
    HoldMap(m_pReflectionMap, map);
}

void ObjectReflectorAttributes::SetRefractionRenderMap(GFXRenderMap* map)
{
    HoldMap(m_pRefractionMap, map);
}

Plane ObjectReflectorAttributes::GetPlane() const
{
    Plane plane;
    if (!m_pObject)
        return plane;
    const Transform& t = m_pObject->GetTransform();
    // The reflector faces along its object's negative global z axis.
    Vector3 n = -t.GetZAxis(Transform::kGlobalSpace);
    const f32 l2 = n.SquaredLength();
    // The axis can carry scale, so it is brought to unit length. One that is nearly zero gives a
    // zero normal instead of a division by almost nothing.
    n = l2 > 1e-10f ? n * (1.0f / sqrtf(l2)) : Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 p = t.GetTranslation(Transform::kGlobalSpace);
    plane.normal = n;
    // Points x on the plane satisfy normal.Dot(x) + d = 0. With normal (0, 1, 0) and the object at
    // (0, 5, 0), d is -5, and (3, 5, 1) gives 5 - 5 = 0.
    plane.d = -n.Dot(p);
    return plane;
}

bool ObjectReflectorAttributes::ComputeBoundingBox(Box& out) const
{
    // Without an object, out is left untouched.
    if (!m_pObject)
        return false;
    const Transform& t = m_pObject->GetTransform();
    const Vector3& s = t.GetScale();
    const f32 xs[2] = {-s.x, s.x}, ys[2] = {-s.y, s.y};
    // Bit 1 of i picks the x side and bit 0 the y side: 0 is (-x, -y), 1 is (-x, y), 2 is (x, -y)
    // and 3 is (x, y). The quad is flat, with z at 0.
    for (u32 i = 0; i < 4; ++i)
    {
        // The corners carry the scale and LocalToGlobal applies it again.
        Vector3 p(xs[i >> 1], ys[i & 1], 0.0f);
        t.LocalToGlobal(p, true, true, true, true);
        if (i == 0)
            out = Box(p, p);
        else
            out.Extend(p);
    }
    return true;
}

bool ObjectReflectorAttributes::Copy(const Object* source)
{
    const ObjectReflectorAttributes* o = source ? source->GetReflectorAttributes() : nullptr;
    if (!o || o == this)
        return true;
    // Both blocks then share the maps, each with its own reference; a null map in the source
    // clears the slot here.
    SetReflectionRenderMap(o->m_pReflectionMap);
    SetRefractionRenderMap(o->m_pRefractionMap);
    m_fReflectionViewDistance = o->m_fReflectionViewDistance;
    m_fRefractionViewDistance = o->m_fRefractionViewDistance;
    m_oReflectionBackgroundColor = o->m_oReflectionBackgroundColor;
    m_oRefractionBackgroundColor = o->m_oRefractionBackgroundColor;
    m_oReflectionFogColor = o->m_oReflectionFogColor;
    m_oRefractionFogColor = o->m_oRefractionFogColor;
    m_fReflectionFogDensity = o->m_fReflectionFogDensity;
    m_fRefractionFogDensity = o->m_fRefractionFogDensity;
    return true;
}

bool ObjectReflectorAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool)
{
    // Both maps are tried, whatever the first call returns. One map in both slots is listed once,
    // since AddIfNotPresent skips duplicates.
    bool added = AddMapReference(m_pReflectionMap, type, out, onlyModified);
    if (AddMapReference(m_pRefractionMap, type, out, onlyModified))
        added = true;
    return added;
}

bool ObjectReflectorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    // The order of these writes is the record format: Load reads the fields back in the same
    // sequence.
    file << m_fReflectionViewDistance << m_fRefractionViewDistance;
    file << m_oReflectionBackgroundColor.GetValue() << m_oRefractionBackgroundColor.GetValue();
    file << m_oReflectionFogColor.GetValue() << m_oRefractionFogColor.GetValue();
    file << m_fReflectionFogDensity << m_fRefractionFogDensity;
    file << (m_pReflectionMap ? m_pReflectionMap->GetNameForSave() : String());
    file << (m_pRefractionMap ? m_pRefractionMap->GetNameForSave() : String());
    file << m_iFlags << m_fReflectionFogValue << m_fRefractionFogValue;
    return file.EndWriteSection();
}

bool ObjectReflectorAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // Each field is read only while it fits before the section's end; a
    // short section keeps the defaults of what it lacks.
    auto fits = [&](u32 n) { return ObjectRecordIO::GetRemaining(file, end) >= n; };
    String reflectionName, refractionName;
    // Once a field does not fit, ok stays false and the later reads are skipped, so no value is
    // taken from the wrong offset. A version 30 record holds one distance and the two names,
    // without colours, densities or flags.
    bool ok = fits(4);
    if (ok)
    {
        file >> m_fReflectionViewDistance;
        // Before version 32 there is one distance for both views; later records overwrite this
        // copy just below.
        m_fRefractionViewDistance = m_fReflectionViewDistance;
    }
    if (ok && version >= 32)
    {
        // 28 bytes: the refraction distance, four colours and two fog densities, read together or
        // not at all.
        ok = fits(4 + 16 + 8);
        if (ok)
        {
            u32 c[4];
            file >> m_fRefractionViewDistance >> c[0] >> c[1] >> c[2] >> c[3];
            file >> m_fReflectionFogDensity >> m_fRefractionFogDensity;
            m_oReflectionBackgroundColor = GFXColor(c[0]);
            m_oRefractionBackgroundColor = GFXColor(c[1]);
            m_oReflectionFogColor = GFXColor(c[2]);
            m_oRefractionFogColor = GFXColor(c[3]);
        }
    }
    // This checks four bytes only, not the length of the text that follows.
    if (ok && (ok = fits(4)))
        file >> reflectionName;
    if (ok && version > 27 && (ok = fits(4)))
        file >> refractionName;
    if (ok && version > 33 && (ok = fits(12)))
        file >> m_iFlags >> m_fReflectionFogValue >> m_fRefractionFogValue;

    // Both lookups come before either slot changes. A name that is empty or not found leaves its
    // slot as it was.
    GFXRenderMap* maps[2] = {LookUpMap(reflectionName), LookUpMap(refractionName)};
    if (maps[0])
        SetReflectionRenderMap(maps[0]);
    if (maps[1])
        SetRefractionRenderMap(maps[1]);
    // The slots took their own references above, so the lookups' references are given back. Doing
    // this earlier could free a map before its slot holds it.
    for (GFXRenderMap* m : maps)
        if (m)
            m->Release();
    return file.EndReadSection();
}

} // namespace EngineCore
} // namespace Halvane
