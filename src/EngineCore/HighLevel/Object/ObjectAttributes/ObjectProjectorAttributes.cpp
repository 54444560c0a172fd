#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectProjectorAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectProjectorAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
