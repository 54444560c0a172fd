#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectColliderAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectColliderAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
