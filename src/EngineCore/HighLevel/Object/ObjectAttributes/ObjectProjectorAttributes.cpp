/*
 * Keeps a projector's lens values, the projection matrix and world frustum derived from them, and
 * one counted reference to the projected map. A lens setter stores its value and calls Changed,
 * which rebuilds the matrix, then the frustum, and marks the object's volume stale. When only the
 * object moves, OnObjectUpdate redoes the frustum from the existing matrix. The typed map setters
 * go through SetMap, so the map's kind and pointer change together. Load fills the fields directly
 * and derives the matrix and frustum at the end.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The resource type each map kind is stored and found by (0 for none).
u32 ResourceTypeOfKind(u8 kind)
{
    // Load treats 0 as an unknown kind and looks nothing up for it.
    switch (kind)
    {
    case ObjectProjectorAttributes::kMapTexture: return Resource::kTypeTexture;
    case ObjectProjectorAttributes::kMapTextureClip: return Resource::kTypeTextureClip;
    case ObjectProjectorAttributes::kMapRenderMap: return Resource::kTypeRenderMap;
    case ObjectProjectorAttributes::kMapMovie: return Resource::kTypeMovie;
    case ObjectProjectorAttributes::kMapPixelMap: return Resource::kTypePixelMap;
    default: return 0;
    }
}

} // namespace

// A new projector's colour and opacity are all 127 (the block's own
// default; scripts read 0.498 for each).
ObjectProjectorAttributes::ObjectProjectorAttributes()
    : m_iFlags(0), m_fClipMin(0.1f), m_fClipMax(50.0f), m_fAspect(1.0f), m_fFov(0.52359879f), m_fOrthoSize(2.0f),
      m_oColor(GFXColor::FromBytes(127, 127, 127, 127)), m_iBlendMode(0), m_iMapKind(kMapNone), m_pMap(nullptr)
{
}

ObjectProjectorAttributes::~ObjectProjectorAttributes()
{
    // Gives back the reference held on the map, if there is one.
    SetMapAsUnknown();
}

void ObjectProjectorAttributes::Changed()
{
    // The frustum has to be current before the volume is marked stale, since ComputeBoundingBox
    // reads its planes.
    UpdateProjectionMatrix();
    if (m_pObject)
        m_pObject->AddState(Object::kStateBoundingVolumeStale);
}

void ObjectProjectorAttributes::SetClipMin(f32 v)
{
    // The comparison is written so that NaN also ends up at kMinClip.
    m_fClipMin = v > kMinClip ? v : kMinClip;
    Changed();
}

void ObjectProjectorAttributes::SetClipMax(f32 v)
{
    m_fClipMax = v;
    Changed();
}

void ObjectProjectorAttributes::SetAspect(f32 v)
{
    m_fAspect = v;
    Changed();
}

void ObjectProjectorAttributes::SetOrthoSize(f32 v)
{
    m_fOrthoSize = v;
    Changed();
}

void ObjectProjectorAttributes::SetPerspFov(f32 v)
{
    // NaN lands on the low bound.
    if (!(v > kMinFov))
        m_fFov = kMinFov;
    else if (v >= kMaxFov)
        m_fFov = kMaxFov;
    else
        m_fFov = v;
    Changed();
}

void ObjectProjectorAttributes::SetOrthographic(bool orthographic)
{
    m_iFlags = orthographic ? (u8)(m_iFlags | kFlagOrthographic) : (u8)(m_iFlags & ~kFlagOrthographic);
    Changed();
}

void ObjectProjectorAttributes::SetMap(MapKind kind, Resource* map)
{
    // Setting the held map again changes nothing, neither its reference count nor its kind.
    if (map == m_pMap)
        return;
    // The old reference is dropped first, which also resets the kind, so a null map leaves the
    // projector with kMapNone.
    SetMapAsUnknown();
    if (!map)
        return;
    m_iMapKind = kind;
    m_pMap = map;
    map->AddRef();
}

void ObjectProjectorAttributes::SetMapAsTexture(GFXTexture* map)
{
    SetMap(kMapTexture, map);
}

void ObjectProjectorAttributes::SetMapAsTextureClip(GFXTextureClip* map)
{
    SetMap(kMapTextureClip, map);
}

void ObjectProjectorAttributes::SetMapAsRenderMap(GFXRenderMap* map)
{
    SetMap(kMapRenderMap, map);
}

void ObjectProjectorAttributes::SetMapAsMovie(MOVMovie* map)
{
    SetMap(kMapMovie, map);
}

void ObjectProjectorAttributes::SetMapAsPixelMap(GFXPixelMap* map)
{
    SetMap(kMapPixelMap, map);
}

void ObjectProjectorAttributes::SetMapAsUnknown()
{
    // Only a map held under one of the five known kinds is released; pointer and kind are cleared
    // in either case.
    if (m_pMap && m_iMapKind >= kMapTexture && m_iMapKind <= kMapPixelMap)
        m_pMap->Release();
    m_pMap = nullptr;
    m_iMapKind = kMapNone;
}

void ObjectProjectorAttributes::UpdateProjectionMatrix()
{
    if (m_iFlags & kFlagOrthographic)
    {
        // The orthographic size is the full height, and the aspect widens x only. A size of 2 with
        // an aspect of 1.5 spans -1.5 to 1.5 in x and -1 to 1 in y.
        const f32 half = 0.5f * m_fOrthoSize;
        m_oProjection.CreateOrtho(Vector2(-half * m_fAspect, -half), Vector2(half * m_fAspect, half), m_fClipMin,
                                  m_fClipMax);
    }
    else
        m_oProjection.CreatePersp(m_fFov * m_fAspect, m_fFov, m_fClipMin, m_fClipMax);
    // The frustum combines this matrix with the object's inverse global matrix, so it must be set
    // up again after each change of projection.
    OnObjectUpdate();
}

void ObjectProjectorAttributes::OnObjectUpdate()
{
    // Without an object there is no world placement, and the frustum keeps its previous planes.
    if (m_pObject)
        m_oFrustum.Setup(m_pObject->GetTransform().GetInverseGlobalMatrix(), m_oProjection);
}

bool ObjectProjectorAttributes::ComputeBoundingBox(Box& out) const
{
    // Planes: right, left, bottom, top, far, near.
    const Plane* p = m_oFrustum.planes;
    bool first = true;
    // Each corner is where three planes meet, picked by the bits of c: bit 0 right or left, bit 1
    // bottom or top, bit 2 far or near. For c = 5 these are planes 5, 2 and 1, the near bottom
    // left corner.
    for (u32 c = 0; c < 8; ++c)
    {
        Vector3 corner;
        // Planes that share no single point give no corner, so this one is left out of the box.
        if (!p[4 + ((c >> 2) & 1)].ComputeIntersectionPoint(p[2 + ((c >> 1) & 1)], p[c & 1], corner))
            continue;
        // The first corner found starts the box, whichever index it has; extending the caller's
        // box would keep its old contents.
        if (first)
            out = Box(corner, corner);
        else
            out.Extend(corner);
        first = false;
    }
    // With no corner at all the box is all zero, yet the result is still true.
    if (first)
        out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

bool ObjectProjectorAttributes::Copy(const Object* source)
{
    const ObjectProjectorAttributes* o = source ? source->GetProjectorAttributes() : nullptr;
    // A source without a projector block counts as success and leaves this one unchanged.
    if (!o || o == this)
        return true;
    m_fClipMin = o->m_fClipMin;
    m_fClipMax = o->m_fClipMax;
    m_fAspect = o->m_fAspect;
    m_fFov = o->m_fFov;
    m_fOrthoSize = o->m_fOrthoSize;
    m_oColor = o->m_oColor;
    m_iBlendMode = o->m_iBlendMode;
    m_iFlags = o->m_iFlags;
    m_oProjection = o->m_oProjection;
    m_oFrustum = o->m_oFrustum;
    // The map is shared, not duplicated: SetMap takes this block's own reference on it.
    if (o->m_pMap && o->m_iMapKind >= kMapTexture && o->m_iMapKind <= kMapPixelMap)
        SetMap((MapKind)o->m_iMapKind, o->m_pMap);
    else
        SetMapAsUnknown();
    return true;
}

bool ObjectProjectorAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified,
                                                          bool unused)
{
    if (!m_pMap)
        return false;
    bool added = false;
    const u32 mapType = ResourceTypeOfKind(m_iMapKind);
    if ((type == Resource::kTypeAll || type == mapType) && !(onlyModified && !m_pMap->HasBeenModified()))
        added = out.AddIfNotPresent(ResourceRef(mapType, m_pMap->GetName()));
    // The map is asked for its own references even when the filter above left the map itself out,
    // so an unmodified map can still report modified resources.
    if (m_pMap->SearchReferencedResources(type, out, onlyModified, unused))
        added = true;
    return added;
}

bool ObjectProjectorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << (u32)m_iFlags << m_fClipMin << m_fClipMax << m_fAspect << m_fFov << m_fOrthoSize;
    file << m_oColor.GetValue() << m_iBlendMode << m_iMapKind;
    // Without a known map an empty name is written, so the record keeps the same fields in either
    // case.
    const bool known = m_pMap && m_iMapKind >= kMapTexture && m_iMapKind <= kMapPixelMap;
    file << (known ? m_pMap->GetNameForSave() : String());
    return file.EndWriteSection();
}

bool ObjectProjectorAttributes::Load(File& file, u8 version)
{
    // Records up to version 37 have no projector section: the defaults stay.
    if (version <= 37)
        return true;
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // The old map goes before anything is read, so a short section or a failed lookup leaves the
    // projector without one.
    SetMapAsUnknown();
    // The smallest full record is 34 bytes: six four-byte values (flags and five floats), the
    // colour, the blend mode and kind bytes, and four bytes for the name. A shorter one leaves the
    // lens values as they are.
    if (ObjectRecordIO::GetRemaining(file, end) >= 4 * 6 + 4 + 2 + 4)
    {
        u32 flags = 0, color = 0;
        u8 kind = 0;
        String name;
        file >> flags >> m_fClipMin >> m_fClipMax >> m_fAspect >> m_fFov >> m_fOrthoSize;
        file >> color >> m_iBlendMode >> kind >> name;
        m_iFlags = (u8)flags;
        m_oColor = GFXColor(color);
        const u32 type = ResourceTypeOfKind(kind);
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        if (!name.IsEmpty() && type && resources)
            if (Resource* map = resources->GetResource(type, name))
            {
                // The lookup's reference becomes the block's.
                m_iMapKind = kind;
                // No AddRef here: a second reference would never be given back, because
                // SetMapAsUnknown releases just one.
                m_pMap = map;
            }
    }
    // The fields were read without their setters, so the matrix and frustum are derived here, also
    // after a short section.
    UpdateProjectionMatrix();
    return file.EndReadSection();
}

} // namespace EngineCore
} // namespace Halvane
