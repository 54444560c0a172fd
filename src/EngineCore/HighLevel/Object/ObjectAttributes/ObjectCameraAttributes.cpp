/*
 * Turns a camera's settings and its object's placement into projection, view and combined matrices
 * and a frustum. ComputeMatrices builds the projection and ends by calling OnObjectUpdate, which
 * derives the rest; when only the object moves, OnObjectUpdate alone is enough because the stored
 * projection is reused. The setters don't rebuild anything, so a new field of view reaches the
 * projection at the next ComputeMatrices. Save and Load must keep the same field order, and Load
 * takes later fields only if the version and the remaining bytes allow it.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Absorbs rounding in tile values, so a tile within a millionth of (0, 0, 1, 1) still counts as
// the whole view.
const f32 kTileEpsilon = 1e-6f;

bool Near(f32 a, f32 b)
{
    return fabsf(a - b) <= kTileEpsilon;
}

} // namespace

ObjectCameraAttributes::ObjectCameraAttributes()
    : m_fFov(kDefaultFov), m_fAspectRatioScale(1.0f), m_fMinViewDistance(0.1f), m_fMaxViewDistance(1000.0f),
      m_fProjectionScale(2.0f), m_fInverseProjectionScale(2.0f), m_pRenderMap(nullptr), m_fVelocityBlur(0.0f),
      m_fMotionBlur(0.0f), m_fDepthBlur(0.0f), m_fDepthBlurFocusMin(0.0f), m_fDepthBlurFocusMax(Math::kMaxFloat),
      m_fDistortionFactor(0.0f), m_fDistortionAmplitude(0.01f), m_fDistortionFrequency(0.15f),
      m_fDistortionTiling(1.0f), m_afTile{0.0f, 0.0f, 1.0f, 1.0f}
{
}

ObjectCameraAttributes::~ObjectCameraAttributes()
{
    // Drops the reference the camera still holds on its map.
    SetRenderMap(nullptr);
}

void ObjectCameraAttributes::SetRenderMap(GFXRenderMap* map)
{
    // Setting the same map again must stop here: releasing first could destroy the map if this
    // camera held its last reference.
    if (map == m_pRenderMap)
        return;
    if (m_pRenderMap)
        m_pRenderMap->Release();
    m_pRenderMap = map;
    if (map)
        map->AddRef();
}

void ObjectCameraAttributes::SetProjectionTile(f32 left, f32 top, f32 width, f32 height)
{
    m_afTile[0] = left;
    m_afTile[1] = top;
    m_afTile[2] = width;
    m_afTile[3] = height;
}

void ObjectCameraAttributes::GetProjectionTile(f32& left, f32& top, f32& width, f32& height) const
{
    left = m_afTile[0];
    top = m_afTile[1];
    width = m_afTile[2];
    height = m_afTile[3];
}

void ObjectCameraAttributes::ComputeMatrices(f32 aspect, i16 rotation)
{
    // A quarter turn swaps the view's width and height, so the ratio is inverted: 1.6 becomes
    // 0.625.
    if (rotation == 90 || rotation == -90)
        aspect = Math::InvIfNotNull(aspect);
    // The angle itself is scaled, not its tangent: the default 22 degrees with a scale of 1 and an
    // aspect of 1.5 gives 33 degrees.
    const f32 a = m_fFov * m_fAspectRatioScale * aspect;
    if (Near(m_afTile[0], 0.0f) && Near(m_afTile[1], 0.0f) && Near(m_afTile[2], 1.0f) && Near(m_afTile[3], 1.0f))
        m_oProjection.CreatePersp(a, m_fFov, m_fMinViewDistance, m_fMaxViewDistance);
    else
    {
        // The tile is measured from the view's top left corner; the matrix
        // takes the rectangle's corners from the lower left one.
        const f32 x0 = m_afTile[0], x1 = m_afTile[0] + m_afTile[2];
        // The vertical axis is flipped: the tile (0.5, 0, 0.5, 0.5), the top right quarter, gives
        // x from 0.5 to 1 and y from 0.5 to 1.
        const f32 y1 = 1.0f - m_afTile[1], y0 = y1 - m_afTile[3];
        m_oProjection.CreatePerspTile(a, m_fFov, m_fMinViewDistance, m_fMaxViewDistance, x0, y0, x1, y1);
    }
    f32 angle = 0.0f;
    if (rotation == 90)
        angle = Math::kPi * 0.5f;
    else if (rotation == 180)
        angle = Math::kPi;
    else if (rotation == -90)
        angle = -Math::kPi * 0.5f;
    // Rotations other than 90, 180 and -90 leave the angle at zero and the projection unturned.
    if (angle != 0.0f)
    {
        Quaternion q;
        q.SetAngles(0.0f, 0.0f, angle);
        Matrix44 turn;
        turn.CreateRotation(q);
        // Multiplying on the left applies the turn after the projection, so the finished picture
        // rotates and the view matrix is unaffected.
        m_oProjection = turn * m_oProjection;
    }
    // The combined matrices and the frustum depend on the projection, so they are rebuilt once it
    // is final.
    OnObjectUpdate();
}

void ObjectCameraAttributes::OnObjectUpdate()
{
    // Without an owner the view matrices keep their values, while everything below is still
    // recomputed from them.
    if (m_pObject)
    {
        const Transform& t = m_pObject->GetTransform();
        const Quaternion r = t.GetRotation(Transform::kGlobalSpace);
        // Negating w alone gives the inverse of a unit rotation, because a quaternion and its
        // negative describe the same turn.
        const Quaternion view(r.x, r.y, r.z, -r.w);
        Matrix44 turn;
        turn.CreateRotation(view);
        // The eye position is rotated into view space and negated: an unrotated camera at (0, 0,
        // 5) gets the translation (0, 0, -5).
        const Vector3 viewTranslation = -turn.TransformVector33(t.GetTranslation(Transform::kGlobalSpace));
        m_oView.CreateTransfo(viewTranslation, view, t.GetScale());
        m_oInverseView.SetInverse(m_oView);
    }
    m_oViewProjection = m_oProjection * m_oView;
    m_oInverseViewProjection.SetInverse(m_oViewProjection);
    // This is the view height at distance 1, with the field of view taken as the half angle. The
    // default gives 2 * tan(22 degrees), about 0.808, and an inverse of about 1.238.
    m_fProjectionScale = 2.0f * tanf(m_fFov);
    // A scale near zero gives an inverse of zero instead of a division by zero, and
    // ComputeScreenSize then returns 0.
    m_fInverseProjectionScale = fabsf(m_fProjectionScale) < 1e-6f ? 0.0f : 1.0f / m_fProjectionScale;
    m_oFrustum.Setup(m_oView, m_oProjection);
}

f32 ObjectCameraAttributes::ComputeScreenSize(const Object* object) const
{
    if (!object || !m_pObject)
        return 0.0f;
    const Box& box = object->GetBoundingBox();
    const Vector3 eye = m_pObject->GetGlobalTranslation();
    // Box diagonal over distance, divided by the view height at distance 1: a diagonal of 2 seen
    // from 10 away with the default field of view gives 0.2 * 1.238, about 0.25.
    const f32 s = box.GetDiagonal() * Math::InvIfNotNull((box.GetCenter() - eye).Length()) * m_fInverseProjectionScale;
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(s > 0.0f))
        return 0.0f;
    return s < 1.0f ? s : 1.0f;
}

// Copies settings only; the matrices stay as they were until ComputeMatrices runs. With no source
// camera, or with itself as the source, it changes nothing and still succeeds.
bool ObjectCameraAttributes::Copy(const Object* source)
{
    const ObjectCameraAttributes* o = source ? source->GetCameraAttributes() : nullptr;
    if (!o || o == this)
        return true;
    m_fFov = o->m_fFov;
    m_fMinViewDistance = o->m_fMinViewDistance;
    m_fMaxViewDistance = o->m_fMaxViewDistance;
    // Goes through the setter so that this camera takes its own reference and gives up the one on
    // its former map.
    SetRenderMap(o->m_pRenderMap);
    m_fVelocityBlur = o->m_fVelocityBlur;
    m_fMotionBlur = o->m_fMotionBlur;
    m_fDepthBlur = o->m_fDepthBlur;
    m_fDepthBlurFocusMin = o->m_fDepthBlurFocusMin;
    m_fDepthBlurFocusMax = o->m_fDepthBlurFocusMax;
    m_fDistortionFactor = o->m_fDistortionFactor;
    m_fDistortionAmplitude = o->m_fDistortionAmplitude;
    m_fDistortionFrequency = o->m_fDistortionFrequency;
    m_fDistortionTiling = o->m_fDistortionTiling;
    return true;
}

bool ObjectCameraAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool)
{
    if (!m_pRenderMap || (type != Resource::kTypeAll && type != Resource::kTypeRenderMap))
        return false;
    if (onlyModified && !m_pRenderMap->HasBeenModified())
        return false;
    return out.AddIfNotPresent(ResourceRef(Resource::kTypeRenderMap, m_pRenderMap->GetName()));
}

bool ObjectCameraAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << m_fFov << m_fMinViewDistance << m_fMaxViewDistance;
    // A camera without a map still writes an empty name, so the fields after it keep their place.
    file << (m_pRenderMap ? m_pRenderMap->GetNameForSave() : String());
    file << m_fMotionBlur << m_fDepthBlur << m_fDepthBlurFocusMin << m_fDepthBlurFocusMax;
    file << m_fDistortionFactor << m_fDistortionAmplitude << m_fDistortionFrequency << m_fDistortionTiling;
    file << m_fVelocityBlur;
    return file.EndWriteSection();
}

bool ObjectCameraAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // The byte counts match the fields read: 12 for three floats here, 32 for the eight post
    // effect values below. Fields that are skipped keep their current values, so a version 30
    // record leaves the post effects alone.
    if (version > 18 && ObjectRecordIO::GetRemaining(file, end) >= 12)
        file >> m_fFov >> m_fMinViewDistance >> m_fMaxViewDistance;
    if (version > 26 && ObjectRecordIO::GetRemaining(file, end) >= 4)
    {
        String name;
        file >> name;
        if (!name.IsEmpty())
        {
            Kernel* kernel = Kernel::GetInstance();
            ResourceFactory* resources = kernel->GetResourceFactory();
            Resource* map = resources ? resources->GetResource(Resource::kTypeRenderMap, kernel->GetPackName() + name)
                                      : nullptr;
            if (map)
            {
                SetRenderMap(static_cast<GFXRenderMap*>(map));
                // SetRenderMap has taken its own reference, so the one that came with the lookup
                // is given back.
                map->Release();
            }
            else
                Log::WarningF(LogCategory::kLoadSave, "Could not load render map : '%s'", name.CStr());
        }
    }
    if (version > 35 && ObjectRecordIO::GetRemaining(file, end) >= 32)
    {
        file >> m_fMotionBlur >> m_fDepthBlur >> m_fDepthBlurFocusMin >> m_fDepthBlurFocusMax;
        file >> m_fDistortionFactor >> m_fDistortionAmplitude >> m_fDistortionFrequency >> m_fDistortionTiling;
    }
    if (version > 38 && ObjectRecordIO::GetRemaining(file, end) >= 4)
        file >> m_fVelocityBlur;
    return file.EndReadSection();
}

bool ObjectCameraAttributes::ComputeBoundingBox(Box& out) const
{
    out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
