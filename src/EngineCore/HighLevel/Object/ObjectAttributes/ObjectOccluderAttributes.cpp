#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectOccluderAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectOccluderAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

} // namespace EngineCore
} // namespace Halvane
