// Ray casts of a scene: the first sensor a segment hits, the objects whose
// bounding spheres it touches, and the nearest shape mesh it hits. Every
// distance is squared, from the segment's origin.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Walks the active sensor objects and keeps the nearest sensor hit that the
// filter accepts.
template <class Filter>
bool FirstHitSensor(const Scene& scene, const Ray3& ray, Object*& object, f32& distance, u8* sensorID, Filter accept)
{
    // Outputs are reset before the search, so a miss leaves a null object, kMaxFloat and, where
    // asked for, ID 0. distance is also the running best, which is why it has to start at the
    // largest value.
    object = nullptr;
    distance = Math::kMaxFloat;
    if (sensorID)
        *sensorID = 0;
    const Scene::ObjectTable& table = scene.GetFastAccessTable(5); // sensor blocks (bit 0x20)
    for (u32 i = 0; i < table.GetCount(); ++i)
    {
        Object* o = table.GetValueAt(i);
        const ObjectSensorAttributes* sensors = o->GetSensorAttributes();
        f32 d = 0.0f;
        // The bounding sphere prunes: an object whose sphere is met no nearer than the best hit so
        // far is skipped with all its sensors. With a best of 25, a sphere met at 36 is not looked
        // into. This relies on sensors lying within their object's bounding sphere.
        if (!sensors || !o->IsActive() || !ray.Intersect(o->GetBoundingSphere(), d) || !(d < distance))
            continue;
        const Transform& t = o->GetTransform();
        for (u32 k = 0; k < sensors->GetSensorCount(); ++k)
        {
            const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(k);
            if (!s.IsActive() || s.iType != kSensorTypeDefault || !accept(s.iID))
                continue;
            f32 hit = 0.0f;
            if (s.iShape == kShapeTypeSphere)
            {
                if (!ray.Intersect(sensors->GetSensorSphereAt(k), hit))
                    continue;
            }
            else if (s.iShape == kShapeTypeBox)
            {
                // Into the object's frame; the box is scaled already, so the
                // distance stays in world units.
                const Quaternion q = t.GetRotation(Transform::kGlobalSpace);
                const Vector3 p = t.GetTranslation(Transform::kGlobalSpace);
                // Both ends get the same shift and turn. The shift comes first because p is
                // measured along world axes.
                const Ray3 local = Ray3::FromPoints(q.TransformVector(ray.origin - p), q.TransformVector(ray.end - p));
                if (!local.Intersect(sensors->GetSensorLocalBoxScaledAt(k), hit))
                    continue;
            }
            else
                continue;
            // Strictly nearer, so on a tie the sensor met first stays. The smaller distance also
            // tightens the sphere test for the objects that follow.
            if (hit < distance)
            {
                distance = hit;
                object = o;
                if (sensorID)
                    *sensorID = s.iID;
            }
        }
    }
    return object != nullptr;
}

} // namespace

bool Scene::GetFirstHitSensorObject(const Ray3& ray, Object*& object, f32& distance, u8& sensorID) const
{
    return FirstHitSensor(*this, ray, object, distance, &sensorID, [](u8) { return true; });
}

// The caller names the ID, so none is reported back and the helper gets a null pointer for it.
bool Scene::GetFirstHitSensorObjectWithID(const Ray3& ray, Object*& object, f32& distance, u8 sensorID) const
{
    return FirstHitSensor(*this, ray, object, distance, nullptr, [sensorID](u8 id) { return id == sensorID; });
}

// Both ends of the range count: 3 to 5 accepts 3, 4 and 5. A minimum above the maximum accepts no
// sensor, and the search ends as a miss.
bool Scene::GetFirstHitSensorObjectWithIDInRange(const Ray3& ray, Object*& object, f32& distance, u8& sensorID,
                                                 u8 minID, u8 maxID) const
{
    return FirstHitSensor(*this, ray, object, distance, &sensorID,
                          [minID, maxID](u8 id) { return id >= minID && id <= maxID; });
}

// Hits are appended and result is not emptied first, so a caller wanting only this ray's objects
// must clear it. The return value tells whether this call added any.
bool Scene::SearchCollidingObjects(u32 mask, const Ray3& ray, Array<Object*>& result) const
{
    bool added = false;
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
        if (ray.Intersect(o->GetBoundingSphere()))
        {
            result.Add(o);
            added = true;
        }
    return added;
}

// Works in two passes: bounding spheres gather candidates, then their meshes are tested. The
// candidates sit in the member m_aWorkList, so two launches on one scene must not overlap. When
// false is returned, object, hitPoint and hitNormal are left as they were.
bool Scene::LaunchRay(u32 mask, const Ray3& ray, Object*& object, Vector3* hitPoint, Vector3* hitNormal)
{
    m_aWorkList.RemoveAll(false);
    if (!SearchCollidingObjects(mask, ray, m_aWorkList))
        return false;
    const Vector3 segment = ray.end - ray.origin;
    // Starting from the squared length of the segment means a mesh counts only if it is hit before
    // the segment's end.
    f32 best = segment.SquaredLength();
    Object* found = nullptr;
    for (u32 i = 0; i < m_aWorkList.GetCount(); ++i)
    {
        Object* o = m_aWorkList[i];
        ObjectShapeAttributes* shape = o->GetShapeAttributes();
        u32 subset = 0;
        f32 d = 0.0f;
        // The mask may select objects without shape attributes, hence the null test.
        if (shape && shape->SearchNearestIntersectingMeshSubset(ray, subset, &d, nullptr) && d < best)
        {
            best = d;
            found = o;
        }
    }
    m_aWorkList.RemoveAll(false);
    if (!found)
        return false;
    object = found;
    if (hitPoint)
    {
        // best is squared, so its root is taken before stepping along the unit direction. From the
        // origin to (10, 0, 0) with best 9, the point is (3, 0, 0). The length test avoids
        // dividing by zero.
        const f32 l2 = segment.SquaredLength();
        const Vector3 dir = l2 > 1e-10f ? segment / sqrtf(l2) : Vector3(0.0f, 0.0f, 0.0f);
        *hitPoint = ray.origin + dir * sqrtf(best);
    }
    if (hitNormal)
        *hitNormal = Vector3(0.0f, 1.0f, 0.0f);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
