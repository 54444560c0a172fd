// Runs a reader over the bytes of an image file found through the engine's
// file lookup (packs, caches, disk); an empty file is logged and refused.
#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

template <class Reader> bool ReadImageFile(const String& path, Reader reader)
{
    File file;
    if (!file.OpenForLoad(path.CStr()))
        return false;
    const Buffer& bytes = file.GetStream();
    bool ok = false;
    if (bytes.GetSize() == 0)
        Log::WarningF(LogCategory::kLoadSave, "Null size image file : '%s'", path.CStr());
    else
        ok = reader(bytes.GetData(), bytes.GetSize());
    file.Close();
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
