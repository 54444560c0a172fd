// The "group" package: the children of a group object, in their order (the
// group block's list); an object without a group block has none.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

void GroupGetSubObjectCount(ScriptCall&, Object* object, f32& count)
{
    count = (f32)object->GetSubObjectCount();
}

void GroupGetSubObjectAt(ScriptCall&, Object* object, u32 index, Object*& child)
{
    child = index < object->GetSubObjectCount() ? object->GetSubObjectAt(index) : nullptr;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE group
#define QOV_PACKAGE_CLASS AIScriptAPI_Group
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/GroupRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
