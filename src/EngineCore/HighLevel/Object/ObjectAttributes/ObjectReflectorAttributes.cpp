#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectReflectorAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectReflectorAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
