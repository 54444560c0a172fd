#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectSensorAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectSensorAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
