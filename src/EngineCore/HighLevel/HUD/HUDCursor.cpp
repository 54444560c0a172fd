#include "EngineCore/HighLevel/HUD/HUDCursor.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool HUDCursor::Create(HUDCursor*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate HUDCursor");
    return false;
}

bool HUDCursor::Load()
{
    // The path is composed like every resource's; there is nothing to read.
    const String path = GetLoadPath(nullptr);
    (void)path;
    return false;
}

bool HUDCursor::Save()
{
    const String path = GetSavePath();
    File file;
    // A file that could be opened but not written is a failure too: true
    // would report a save that left nothing on disk.
    if (!file.OpenForSave(path.CStr(), true, 1048576) || !file.Close())
    {
        Log::WarningF(LogCategory::kLoadSave, "Counld not save HUDCursor '%s'", LogBytes(path.CStr()).CStr());
        return false;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
