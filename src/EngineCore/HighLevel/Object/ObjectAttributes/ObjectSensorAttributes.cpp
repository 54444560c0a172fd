/*
 * Keeps a list of sensor volumes in the object's local space and works out world shapes from them
 * on demand through the owner's transform. Nothing derived is stored, so moving the object needs
 * no change to the list. Changes of shape or extent, and removals, end in UpdateOwner so that the
 * object's box can follow; ID, type and active changes do not touch it. Save and Load must agree
 * field by field, and Load also reads the longer records of older versions.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Bytes of one stored sensor without its optional strings.
const u32 kStoredSensorSize = 4 + 12 + 12 + 4;

// Turns a local direction by a global rotation (the inverse of what
// Quaternion::TransformVector does with it).
Vector3 RotateToGlobal(const Quaternion& q, const Vector3& v)
{
    // Negating w gives minus the conjugate, and a quaternion and its negative turn a vector alike,
    // so this is the inverse rotation without negating x, y and z.
    return Quaternion(q.x, q.y, q.z, -q.w).TransformVector(v);
}

} // namespace

void ObjectSensorAttributes::UpdateOwner()
{
    if (m_pObject)
        m_pObject->Update(true);
}

bool ObjectSensorAttributes::CreateSensor(u32& index)
{
    Sensor s;
    s.iFlags = Sensor::kFlagActive;
    s.iID = 0;
    s.iType = kSensorTypeDefault;
    s.iShape = kShapeTypeSphere;
    s.vFirst = Vector3(0.0f, 0.0f, 0.0f);
    s.vSecond = Vector3(0.0f, 0.0f, 0.0f);
    s.fRadius = 1.0f;
    const u32 at = m_aSensors.Add(s);
    // On failure the caller's index is left as it was; it is written only once the sensor is in
    // the list.
    if (at == kInvalidIndex)
        return false;
    index = at;
    return true;
}

void ObjectSensorAttributes::DestroySensorAt(u32 index)
{
    if (index < m_aSensors.GetCount())
        m_aSensors.RemoveAt(index);
    UpdateOwner();
}

void ObjectSensorAttributes::DestroyAllSensors()
{
    // Each pass removes the first sensor through DestroySensorAt, so the owner is updated once per
    // sensor, and not at all when the list is already empty.
    while (m_aSensors.GetCount())
        DestroySensorAt(0);
}

void ObjectSensorAttributes::SetSensorActiveAt(u32 index, bool active)
{
    Sensor& s = m_aSensors[index];
    // The other flag bits are kept. The casts are needed because the bit operations widen u8 to
    // int.
    s.iFlags = active ? (u8)(s.iFlags | Sensor::kFlagActive) : (u8)(s.iFlags & ~Sensor::kFlagActive);
}

void ObjectSensorAttributes::SetSensorShapeTypeAt(u32 index, ObjectSensorShapeType shape)
{
    m_aSensors[index].iShape = shape;
    UpdateOwner();
}

void ObjectSensorAttributes::SetSensorLocalSphereAt(u32 index, const Sphere& sphere)
{
    // Spheres and boxes share vFirst, so this also replaces a box's minimum. The shape type is not
    // changed here; SetSensorShapeTypeAt does that.
    m_aSensors[index].vFirst = sphere.centre;
    m_aSensors[index].fRadius = sphere.radius;
    UpdateOwner();
}

void ObjectSensorAttributes::SetSensorLocalBoxAt(u32 index, const Box& box)
{
    m_aSensors[index].vFirst = box.min;
    m_aSensors[index].vSecond = box.max;
    UpdateOwner();
}

Sphere ObjectSensorAttributes::GetSensorLocalSphereAt(u32 index) const
{
    return Sphere(m_aSensors[index].vFirst, m_aSensors[index].fRadius);
}

Box ObjectSensorAttributes::GetSensorLocalBoxScaledAt(u32 index) const
{
    // Without an owner the box comes back unscaled.
    const Vector3 s = m_pObject ? m_pObject->GetTransform().GetScale() : Vector3(1.0f, 1.0f, 1.0f);
    const Sensor& sensor = m_aSensors[index];
    return Box(Vector3(sensor.vFirst.x * s.x, sensor.vFirst.y * s.y, sensor.vFirst.z * s.z),
               Vector3(sensor.vSecond.x * s.x, sensor.vSecond.y * s.y, sensor.vSecond.z * s.z));
}

Sphere ObjectSensorAttributes::GetSensorSphereAt(u32 index) const
{
    const Sensor& sensor = m_aSensors[index];
    if (!m_pObject)
        return Sphere(sensor.vFirst, sensor.fRadius);
    const Transform& t = m_pObject->GetTransform();
    const Vector3 s = t.GetScale();
    const Vector3 scaled(sensor.vFirst.x * s.x, sensor.vFirst.y * s.y, sensor.vFirst.z * s.z);
    // The order matters: the centre is scaled along the object's own axes, then turned, then
    // moved. A centre of (1, 0, 0) under a scale of 2 lies 2 units from the object's position.
    const Vector3 centre = t.GetTranslation(Transform::kGlobalSpace) +
                           RotateToGlobal(t.GetRotation(Transform::kGlobalSpace), scaled);
    // A sphere cannot stretch per axis, hence the mean: radius 1 under scale (1, 2, 3) becomes 6 /
    // 3 = 2.
    return Sphere(centre, sensor.fRadius * (s.x + s.y + s.z) / 3.0f);
}

Cylinder ObjectSensorAttributes::GetSensorCylinderAt(u32) const
{
    if (!m_pObject)
        return Cylinder();
    const Transform& t = m_pObject->GetTransform();
    Vector3 axis = t.GetZAxis(Transform::kParentSpace);
    axis.Normalize();
    const Vector3 p = t.GetTranslation(Transform::kParentSpace);
    const Vector3 s = t.GetScale();
    // The scale's z is the full length, half to each side of the position, and its x is the
    // radius: z = 4 puts the ends 2 units away. Position and axis are in parent space, unlike
    // those of GetSensorSphereAt.
    return Cylinder(p - axis * (0.5f * s.z), p + axis * (0.5f * s.z), s.x);
}

bool ObjectSensorAttributes::Copy(const Object* source)
{
    m_aSensors.RemoveAll(false);
    const ObjectSensorAttributes* other = source ? source->GetSensorAttributes() : nullptr;
    if (other)
        for (u32 i = 0; i < other->m_aSensors.GetCount(); ++i)
            m_aSensors.Add(other->m_aSensors[i]);
    return true;
}

bool ObjectSensorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << m_aSensors.GetCount();
    for (u32 i = 0; i < m_aSensors.GetCount(); ++i)
    {
        const Sensor& s = m_aSensors[i];
        // The leading zero byte fills the place that Load reads as reserved. The fields add up to
        // kStoredSensorSize: 4 single bytes, two 12-byte vectors and a 4-byte radius.
        file << (u8)0 << s.iID << s.iType << s.iShape << s.vFirst << s.vSecond << s.fRadius;
    }
    return file.EndWriteSection();
}

bool ObjectSensorAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // Each stored sensor has at least its fixed fields (strings of old
    // records add a length each).
    const u32 recordSize = kStoredSensorSize + (version <= 15 ? 4 : 0) + (version == 12 ? 4 : 0);
    // A record takes at least 32 bytes from version 16 on, 36 up to version 15, and 40 in version
    // 12, which has two strings.
    const u32 count = ObjectRecordIO::ReadCount(file, end, recordSize, "sensors");
    for (u32 i = 0; i < count; ++i)
    {
        // Checked again for each sensor, because strings can make earlier records longer than the
        // minimum the count was read with. Sensors read so far are kept and the load still
        // succeeds.
        if (ObjectRecordIO::GetRemaining(file, end) < recordSize)
            break;
        Sensor s;
        u8 reserved = 0;
        file >> reserved >> s.iID >> s.iType >> s.iShape >> s.vFirst >> s.vSecond >> s.fRadius;
        s.iFlags = Sensor::kFlagActive; // the active flag is not stored
        // The old strings are dropped, but they must be read to bring the cursor to the next
        // record.
        if (version <= 15)
        {
            String name;
            file >> name;
        }
        if (version == 12)
        {
            String second;
            file >> second;
        }
        m_aSensors.Add(s);
    }
    file.EndReadSection();
    return true;
}

bool ObjectSensorAttributes::ComputeBoundingBox(Box& out) const
{
    if (!m_pObject)
        return false;
    const Transform& t = m_pObject->GetTransform();
    bool produced = false;
    // Inactive sensors and sensors of other types count too. Shapes other than sphere and box,
    // cylinders included, are skipped.
    for (u32 i = 0; i < m_aSensors.GetCount(); ++i)
    {
        Box contribution;
        const Sensor& s = m_aSensors[i];
        if (s.iShape == kShapeTypeSphere)
        {
            const Sphere w = GetSensorSphereAt(i);
            const Vector3 r(w.radius, w.radius, w.radius);
            contribution = Box(w.centre - r, w.centre + r);
        }
        else if (s.iShape == kShapeTypeBox)
        {
            const Box local = GetSensorLocalBoxScaledAt(i);
            const Vector3 h = local.GetHalfSize();
            Vector3 centre = local.GetCenter();
            t.LocalToGlobal(centre, false, true, false, true);
            Vector3 origin(0.0f, 0.0f, 0.0f);
            t.LocalToGlobal(origin, true, true, true, true);
            // The local origin taken through the transform is the object's world position. It is
            // added once, to the centre; the corners below are only offsets from that centre.
            centre += origin;
            for (u32 c = 0; c < 8; ++c)
            {
                // The low three bits of c pick the signs, so c = 5 gives (h.x, -h.y, h.z). Corner
                // 0 starts the box and the other seven extend it.
                Vector3 corner((c & 1) ? h.x : -h.x, (c & 2) ? h.y : -h.y, (c & 4) ? h.z : -h.z);
                t.LocalToGlobal(corner, false, true, false, true);
                if (c == 0)
                    contribution = Box(centre + corner, centre + corner);
                else
                    contribution.Extend(centre + corner);
            }
        }
        else
            continue;
        // The first contribution replaces whatever the caller had in out; with no contribution out
        // stays untouched and the result is false.
        if (!produced)
            out = contribution;
        else
            out.Extend(contribution);
        produced = true;
    }
    return produced;
}

} // namespace EngineCore
} // namespace Halvane
