// The "camera" package: the settings of a camera object's camera block
// (field of view in degrees at the boundary, clip distances, aspect ratio
// scale, the full-screen effects' parameters), projection of global points
// to normalised device coordinates and back, and frustum tests. Every row
// needs an object carrying the camera block (type bit 0x1). Setters store
// values only; the projection and frustum rows first rebuild the camera's
// matrices for the screen as it is now.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace Halvane {
namespace EngineCore {

namespace {

constexpr f32 kRadiansToDegrees = 57.29578f;

ObjectCameraAttributes* CameraOf(Object* object)
{
    return (object->GetTypeMask() & Object::kTypeCamera) ? object->GetCameraAttributes() : nullptr;
}

// [0, 1]: not above 0 (NaN included) gives 0, at least 1 gives 1.
f32 ClampUnit(f32 v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v >= 1.0f ? 1.0f : v;
}

// At least 0 (NaN gives 0), no upper bound.
f32 ClampNonNegative(f32 v)
{
    return v > 0.0f ? v : 0.0f;
}

// The device's screen rotation in degrees (0, 90, 180 or -90); 0 without a device.
i16 ViewportRotation()
{
    const GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    return device ? device->iOrientationAngle : 0;
}

// Rebuilds the camera's matrices for the present screen: ratio 1 into a
// render map; otherwise the current target's viewport, height over width in
// pixels. Without a usable target, or with a viewport narrower than a
// thousandth of the target, the matrices of the last rebuild stay.
void RefreshMatrices(ObjectCameraAttributes* camera, i16 rotation)
{
    if (camera->GetRenderMap())
    {
        camera->ComputeMatrices(1.0f, rotation);
        return;
    }
    const GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetRenderTarget(target) || !target || target->GetWidth() == 0 ||
        target->GetHeight() == 0)
        return;
    const f32* viewport = target->GetViewport();
    if (viewport[2] < 0.001f)
        return;
    camera->ComputeMatrices((viewport[3] * (f32)target->GetHeight()) / (viewport[2] * (f32)target->GetWidth()),
                            rotation);
}

// Normalised device coordinates turned by the screen rotation, and back.
void TurnForScreen(i16 rotation, f32& x, f32& y)
{
    const f32 px = x, py = y;
    switch (rotation)
    {
    case 90: x = -py, y = px; break;
    case 180: x = -px, y = -py; break;
    case -90: x = py, y = -px; break;
    default: break;
    }
}

void TurnFromScreen(i16 rotation, f32& x, f32& y)
{
    const f32 px = x, py = y;
    switch (rotation)
    {
    case 90: x = py, y = -px; break;
    case 180: x = -px, y = -py; break;
    case -90: x = -py, y = px; break;
    default: break;
    }
}

// A getter and a setter of one stored camera value.
template <f32 (ObjectCameraAttributes::*Get)() const>
bool GetValue(Object* object, f32& out)
{
    const ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    out = (camera->*Get)();
    return true;
}

template <void (ObjectCameraAttributes::*Set)(f32)>
bool SetValue(Object* object, f32 value)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    (camera->*Set)(value);
    return true;
}

} // namespace

bool CameraSetFieldOfView(ScriptCall&, Object* object, f32 degrees)
{
    return SetValue<&ObjectCameraAttributes::SetFov>(object, degrees * kScriptDegreesToRadians);
}

bool CameraGetFieldOfView(ScriptCall&, Object* object, f32& degrees)
{
    if (!GetValue<&ObjectCameraAttributes::GetFov>(object, degrees))
        return false;
    degrees *= kRadiansToDegrees;
    return true;
}

bool CameraSetMinViewDistance(ScriptCall&, Object* object, f32 distance)
{
    return SetValue<&ObjectCameraAttributes::SetMinViewDistance>(object, distance);
}

bool CameraGetMinViewDistance(ScriptCall&, Object* object, f32& distance)
{
    return GetValue<&ObjectCameraAttributes::GetMinViewDistance>(object, distance);
}

bool CameraSetMaxViewDistance(ScriptCall&, Object* object, f32 distance)
{
    return SetValue<&ObjectCameraAttributes::SetMaxViewDistance>(object, distance);
}

bool CameraGetMaxViewDistance(ScriptCall&, Object* object, f32& distance)
{
    return GetValue<&ObjectCameraAttributes::GetMaxViewDistance>(object, distance);
}

// Global point -> view coordinates; no clipping, w = 0 left undivided.
bool CameraProjectPoint(ScriptCall&, Object* object, f32 x, f32 y, f32 z, f32& vx, f32& vy, f32& vz)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    const i16 rotation = ViewportRotation();
    RefreshMatrices(camera, rotation);
    const Vector3 v = camera->GetViewProjectionMatrix().TransformVector44(Vector3(x, y, z));
    vx = v.x, vy = v.y, vz = v.z;
    TurnForScreen(rotation, vx, vy);
    return true;
}

// View coordinates -> global point (z -1 on the near plane, +1 on the far).
bool CameraUnprojectPoint(ScriptCall&, Object* object, f32 x, f32 y, f32 z, f32& gx, f32& gy, f32& gz)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    const i16 rotation = ViewportRotation();
    RefreshMatrices(camera, rotation);
    TurnFromScreen(rotation, x, y);
    const Vector3 v = camera->GetInverseViewProjectionMatrix().TransformVector44(Vector3(x, y, z));
    gx = v.x, gy = v.y, gz = v.z;
    return true;
}

// A point on a plane is inside; a coordinate that is not a number fails no plane.
bool CameraIsPointInFrustum(ScriptCall&, Object* object, f32 x, f32 y, f32 z, bool& inside)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    RefreshMatrices(camera, ViewportRotation());
    const Vector3 point(x, y, z);
    inside = true;
    for (const Plane& plane : camera->GetFrustum().planes)
        if (plane.DistanceTo(point) < 0.0f)
        {
            inside = false;
            break;
        }
    return true;
}

// Outside only when the centre lies at or beyond -radius of one plane; the
// radius is used as given, a negative one included.
bool CameraIsSphereInFrustum(ScriptCall&, Object* object, f32 x, f32 y, f32 z, f32 radius, bool& inside)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    RefreshMatrices(camera, ViewportRotation());
    inside = camera->GetFrustum().IntersectFast(Sphere(Vector3(x, y, z), radius));
    return true;
}

bool CameraSetAspectRatioScale(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetAspectRatioScale>(object, value);
}

bool CameraGetAspectRatioScale(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetAspectRatioScale>(object, value);
}

bool CameraSetMotionBlurFactor(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetMotionBlurFactor>(object, ClampUnit(value));
}

bool CameraGetMotionBlurFactor(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetMotionBlurFactor>(object, value);
}

bool CameraSetVelocityBlurFactor(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetVelocityBlurFactor>(object, ClampUnit(value));
}

bool CameraGetVelocityBlurFactor(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetVelocityBlurFactor>(object, value);
}

bool CameraSetDepthBlurFactor(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetDepthBlurFactor>(object, ClampUnit(value));
}

bool CameraGetDepthBlurFactor(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDepthBlurFactor>(object, value);
}

bool CameraSetDepthBlurFocusRangeMin(ScriptCall&, Object* object, f32 value)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    camera->SetDepthBlurFocusRange(ClampNonNegative(value), camera->GetDepthBlurFocusRangeMax());
    return true;
}

bool CameraGetDepthBlurFocusRangeMin(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDepthBlurFocusRangeMin>(object, value);
}

bool CameraSetDepthBlurFocusRangeMax(ScriptCall&, Object* object, f32 value)
{
    ObjectCameraAttributes* camera = CameraOf(object);
    if (!camera)
        return false;
    camera->SetDepthBlurFocusRange(camera->GetDepthBlurFocusRangeMin(), ClampNonNegative(value));
    return true;
}

bool CameraGetDepthBlurFocusRangeMax(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDepthBlurFocusRangeMax>(object, value);
}

bool CameraSetDistortionFactor(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetDistortionFactor>(object, ClampUnit(value));
}

bool CameraGetDistortionFactor(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDistortionFactor>(object, value);
}

bool CameraSetDistortionAmplitude(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetDistortionAmplitude>(object, ClampUnit(value));
}

bool CameraGetDistortionAmplitude(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDistortionAmplitude>(object, value);
}

bool CameraSetDistortionFrequency(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetDistortionFrequency>(object, value);
}

bool CameraGetDistortionFrequency(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDistortionFrequency>(object, value);
}

bool CameraSetDistortionTiling(ScriptCall&, Object* object, f32 value)
{
    return SetValue<&ObjectCameraAttributes::SetDistortionTiling>(object, value);
}

bool CameraGetDistortionTiling(ScriptCall&, Object* object, f32& value)
{
    return GetValue<&ObjectCameraAttributes::GetDistortionTiling>(object, value);
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE camera
#define QOV_PACKAGE_CLASS AIScriptAPI_Camera
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/CameraRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
