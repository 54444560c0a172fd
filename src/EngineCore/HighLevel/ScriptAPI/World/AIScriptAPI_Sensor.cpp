// The "sensor" package: the spheres and boxes of an object's sensor block,
// their count, shape, size, place in a chosen space, ID and active flag.
// Every row but add needs the block; indices must be below the sensor count.
// Each body serves the Lua form and the native form.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Sphere.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// The object's sensor block, or null.
ObjectSensorAttributes* Sensors(Object* object)
{
    return (object->GetTypeMask() & Object::kTypeSensor) ? object->GetSensorAttributes() : nullptr;
}

// The block when index names one of its sensors, or null.
ObjectSensorAttributes* SensorsAt(Object* object, u32 index)
{
    ObjectSensorAttributes* sensors = Sensors(object);
    return (sensors && index < sensors->GetSensorCount()) ? sensors : nullptr;
}

// A point between the object's local space and a space (0 global, 1
// parent, any other value local), with translation, rotation, scale and
// shear: into the space from a stored point, or out of it to store one.
Vector3 InSpace(const Object* object, Vector3 v, u32 space, bool toLocal)
{
    const Transform& t = object->GetTransform();
    switch (ScriptSpaceFromNumber(space))
    {
    case Transform::kGlobalSpace:
        toLocal ? t.GlobalToLocal(v, true, true, true, true) : t.LocalToGlobal(v, true, true, true, true);
        break;
    case Transform::kParentSpace:
        toLocal ? t.ParentToLocal(v, true, true, true, true) : t.LocalToParent(v, true, true, true, true);
        break;
    default: break;
    }
    return v;
}
Vector3 FromLocal(const Object* object, const Vector3& v, u32 space) { return InSpace(object, v, space, false); }
Vector3 ToLocal(const Object* object, const Vector3& v, u32 space) { return InSpace(object, v, space, true); }

// Removes an empty sensor block and refreshes the object's bounding volumes.
void DropEmptyBlock(Object* object, ObjectSensorAttributes* sensors)
{
    if (sensors->GetSensorCount() != 0)
        return;
    object->DestroyAttributes(Object::kTypeSensor);
    object->Update(true);
}

} // namespace

bool SensorGetCount(ScriptCall&, Object* object, f32& count)
{
    const ObjectSensorAttributes* sensors = Sensors(object);
    if (!sensors)
        return false;
    count = (f32)sensors->GetSensorCount();
    return true;
}

void SensorSetActiveAt(ScriptCall&, Object* object, u32 index, bool active)
{
    if (ObjectSensorAttributes* sensors = SensorsAt(object, index))
        sensors->SetSensorActiveAt(index, active);
}

bool SensorIsActiveAt(ScriptCall&, Object* object, u32 index, bool& active)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    active = sensors->GetSensorAt(index).IsActive();
    return true;
}

void SensorSetAllActive(ScriptCall&, Object* object, bool active)
{
    ObjectSensorAttributes* sensors = Sensors(object);
    for (u32 i = 0; sensors && i < sensors->GetSensorCount(); ++i)
        sensors->SetSensorActiveAt(i, active);
}

void SensorRemoveAll(ScriptCall&, Object* object)
{
    ObjectSensorAttributes* sensors = Sensors(object);
    if (!sensors)
        return;
    sensors->DestroyAllSensors();
    DropEmptyBlock(object, sensors);
}

void SensorRemoveAt(ScriptCall&, Object* object, u32 index)
{
    ObjectSensorAttributes* sensors = Sensors(object);
    if (!sensors)
        return;
    // An index past the end removes nothing, but a block already empty goes.
    if (index < sensors->GetSensorCount())
        sensors->DestroySensorAt(index);
    DropEmptyBlock(object, sensors);
}

bool SensorAdd(ScriptCall&, Object* object, u32 shape, bool& ok)
{
    const bool created = Sensors(object) == nullptr;
    if (created && !object->CreateAttributes(Object::kTypeSensor))
        return false;
    ObjectSensorAttributes* sensors = Sensors(object);
    u32 index = 0;
    if (!sensors || !sensors->CreateSensor(index))
    {
        // Nothing is left behind by a failed add.
        if (created && sensors)
            DropEmptyBlock(object, sensors);
        return false;
    }
    // Any byte is stored; only 1 and 2 give the sensor an extent.
    sensors->SetSensorShapeTypeAt(index, (ObjectSensorShapeType)(u8)shape);
    ok = true;
    return true;
}

bool SensorGetIDAt(ScriptCall&, Object* object, u32 index, f32& id)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    id = (f32)sensors->GetSensorAt(index).iID;
    return true;
}

void SensorSetIDAt(ScriptCall&, Object* object, u32 index, u32 id)
{
    if (ObjectSensorAttributes* sensors = SensorsAt(object, index))
        sensors->SetSensorIDAt(index, (u8)id);
}

bool SensorGetShapeTypeAt(ScriptCall&, Object* object, u32 index, f32& shape)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    shape = (f32)sensors->GetSensorAt(index).iShape;
    return true;
}

void SensorSetSphereCenterAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return;
    const Sphere sphere(ToLocal(object, Vector3(x, y, z), space), sensors->GetSensorAt(index).fRadius);
    sensors->SetSensorLocalSphereAt(index, sphere);
}

void SensorSetSphereRadiusAt(ScriptCall&, Object* object, u32 index, f32 radius)
{
    ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return;
    sensors->SetSensorLocalSphereAt(index, Sphere(sensors->GetSensorAt(index).vFirst, radius));
}

bool SensorGetSphereCenterAt(ScriptCall&, Object* object, u32 index, u32 space, f32& x, f32& y, f32& z)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    const Vector3 c = FromLocal(object, sensors->GetSensorAt(index).vFirst, space);
    x = c.x, y = c.y, z = c.z;
    return true;
}

bool SensorGetSphereRadiusAt(ScriptCall&, Object* object, u32 index, f32& radius)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    radius = sensors->GetSensorAt(index).fRadius;
    return true;
}

void SensorSetBoxCenterAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return;
    const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(index);
    const Vector3 move = ToLocal(object, Vector3(x, y, z), space) - (s.vFirst + s.vSecond) * 0.5f;
    sensors->SetSensorLocalBoxAt(index, Box(s.vFirst + move, s.vSecond + move));
}

void SensorSetBoxSizeAt(ScriptCall&, Object* object, u32 index, f32 sx, f32 sy, f32 sz)
{
    ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return;
    const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(index);
    const Vector3 centre = (s.vFirst + s.vSecond) * 0.5f;
    // Negative sizes are kept: they leave the minimum above the maximum.
    const Vector3 half(sx * 0.5f, sy * 0.5f, sz * 0.5f);
    sensors->SetSensorLocalBoxAt(index, Box(centre - half, centre + half));
}

bool SensorGetBoxCenterAt(ScriptCall&, Object* object, u32 index, u32 space, f32& x, f32& y, f32& z)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(index);
    const Vector3 c = FromLocal(object, (s.vFirst + s.vSecond) * 0.5f, space);
    x = c.x, y = c.y, z = c.z;
    return true;
}

bool SensorGetBoxSizeAt(ScriptCall&, Object* object, u32 index, f32& sx, f32& sy, f32& sz)
{
    const ObjectSensorAttributes* sensors = SensorsAt(object, index);
    if (!sensors)
        return false;
    const ObjectSensorAttributes::Sensor& s = sensors->GetSensorAt(index);
    sx = std::fabs(s.vSecond.x - s.vFirst.x);
    sy = std::fabs(s.vSecond.y - s.vFirst.y);
    sz = std::fabs(s.vSecond.z - s.vFirst.z);
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE sensor
#define QOV_PACKAGE_CLASS AIScriptAPI_Sensor
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/SensorRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
