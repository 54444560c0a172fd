#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool GFXTextureCube::Create(GFXTextureCube*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate texture cube.");
        return false;
    }
    return true;
}

GFXTextureCube::GFXTextureCube() : Resource(kTypeTextureCube)
{
    AddFlags(kFlagSaveable);
}

bool GFXTextureCube::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    file.Close();
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXTextureCube::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
