#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectLightAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectLightAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
