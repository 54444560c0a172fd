/*
 * Reads or writes a section with nothing of its own inside; if the begin call fails, the end call
 * is skipped and false is returned.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

bool ObjectAttributes::SkipSection(File& file)
{
    if (!file.BeginReadSection())
        return false;
    return file.EndReadSection();
}

bool ObjectAttributes::WriteEmptySection(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    return file.EndWriteSection();
}

} // namespace EngineCore
} // namespace Halvane
