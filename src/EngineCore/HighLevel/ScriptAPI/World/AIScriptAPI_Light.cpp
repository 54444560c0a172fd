// The "light" package: reads a light object's type and its dynamic and
// active flags, switches it on and off, and reads and writes its colour.
// Every row needs an object carrying the light block (type bit 0x4); the
// renderer lights with a light only while it is both dynamic and active.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The light block of an object that carries the light bit, or null.
ObjectLightAttributes* LightOf(Object* object)
{
    return (object->GetTypeMask() & Object::kTypeLight) ? object->GetLightAttributes() : nullptr;
}

} // namespace

// The stored type as it is (0 for a new block), unchecked against the constants.
bool LightGetType(ScriptCall&, Object* object, f32& type)
{
    const ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    type = (f32)(u32)light->GetType();
    return true;
}

bool LightIsDynamic(ScriptCall&, Object* object, bool& yes)
{
    const ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    yes = (light->GetFlags() & ObjectLightAttributes::kFlagDynamic) != 0;
    return true;
}

bool LightIsActive(ScriptCall&, Object* object, bool& yes)
{
    const ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    yes = light->IsActive();
    return true;
}

// Only the active bit changes; the dynamic bit stays as loaded.
bool LightSetActive(ScriptCall&, Object* object, bool active)
{
    ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    light->SetActive(active);
    return true;
}

// Components saturate to bytes (2 gives 255, -1 gives 0); alpha becomes 255.
bool LightSetColor(ScriptCall&, Object* object, f32 red, f32 green, f32 blue)
{
    ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    light->SetColor(ScriptColorFromUnit(red, green, blue, 1.0f));
    return true;
}

bool LightGetColor(ScriptCall&, Object* object, f32& red, f32& green, f32& blue)
{
    const ObjectLightAttributes* light = LightOf(object);
    if (!light)
        return false;
    const GFXColor color = light->GetColor();
    red = ScriptUnitFromByte(color.GetR());
    green = ScriptUnitFromByte(color.GetG());
    blue = ScriptUnitFromByte(color.GetB());
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE light
#define QOV_PACKAGE_CLASS AIScriptAPI_Light
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/LightRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
