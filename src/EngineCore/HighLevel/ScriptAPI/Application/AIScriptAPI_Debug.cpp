// The "debug" package: the engine's memory use, and a line-drawing entry
// point kept for old scripts that draws nothing.
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

void DebugDrawLine(ScriptCall&, const ScriptArgs&) {}

void DebugGetTotalMemoryUsed(ScriptCall&, f32& bytes)
{
    bytes = (f32)Memory::GetAllocSize();
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE debug
#define QOV_PACKAGE_CLASS AIScriptAPI_Debug
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/DebugRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
