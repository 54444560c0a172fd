#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectShapeAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectShapeAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
