// Image header readers and pixel helpers. Not built yet: every reader
// reports that the file cannot be read.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ImageUtils
{
public:
    static bool ReadHeaderInfosTGA(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosDDS(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosDDZ(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosJPG(const String&, u32& width, u32& height) { return false; }
};

} // namespace EngineCore
} // namespace Halvane
