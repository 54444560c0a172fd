// Sensor volumes: the sensor block of an object (type bit 0x20). A list of
// spheres and boxes fixed to the object, in its local space, that the scene's
// sensor sweep tests against each other every frame to raise sensor events,
// and that ray casts can hit. Their extent is part of the object's box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Cylinder.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

// Only sensors of kSensorTypeDefault take part in sweeps and ray casts.
enum ObjectSensorType : u8
{
    kSensorTypeDefault = 2
};

enum ObjectSensorShapeType : u8
{
    kShapeTypeSphere = 1,
    kShapeTypeBox = 2,
    kShapeTypeCylinder = 3
};

class ObjectSensorAttributes : public ObjectAttributes
{
public:
    struct Sensor
    {
        enum Flag : u8
        {
            kFlagActive = 0x02
        };
        u8 iFlags;
        u8 iID;
        u8 iType;  // ObjectSensorType
        u8 iShape; // ObjectSensorShapeType; other values have no extent
        Vector3 vFirst;  // sphere centre, or box minimum (local space)
        Vector3 vSecond; // box maximum
        f32 fRadius;

        bool IsActive() const { return (iFlags & kFlagActive) != 0; }
    };

    ObjectSensorAttributes() {}
    ~ObjectSensorAttributes() override { m_aSensors.RemoveAll(true); }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool Copy(const Object* source) override;
    bool ComputeBoundingBox(Box& out) const override;

    // Appends an active sphere of radius 1 at the origin, type 2, ID 0.
    bool CreateSensor(u32& index);
    // Removes the sensor when the index is valid; the object is updated in
    // any case.
    void DestroySensorAt(u32 index);
    void DestroyAllSensors();

    u32 GetSensorCount() const { return m_aSensors.GetCount(); }
    // The index must be below the count (callers check).
    const Sensor& GetSensorAt(u32 index) const { return m_aSensors[index]; }
    void SetSensorIDAt(u32 index, u8 id) { m_aSensors[index].iID = id; }
    void SetSensorTypeAt(u32 index, ObjectSensorType type) { m_aSensors[index].iType = type; }
    void SetSensorActiveAt(u32 index, bool active);
    // These three move the object's box along.
    void SetSensorShapeTypeAt(u32 index, ObjectSensorShapeType shape);
    void SetSensorLocalSphereAt(u32 index, const Sphere& sphere);
    void SetSensorLocalBoxAt(u32 index, const Box& box);

    Sphere GetSensorLocalSphereAt(u32 index) const;
    // The stored box scaled by the object's own (stored) scale.
    Box GetSensorLocalBoxScaledAt(u32 index) const;
    // The world sphere: placed by the object's global placement, radius
    // scaled by the mean of the stored scale components.
    Sphere GetSensorSphereAt(u32 index) const;
    // For editor display: along the object's Z axis, ignoring the sensor.
    Cylinder GetSensorCylinderAt(u32 index) const;

private:
    void UpdateOwner();

    Array<Sensor> m_aSensors;
};

} // namespace EngineCore
} // namespace Halvane
