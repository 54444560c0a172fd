#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

namespace Halvane {
namespace EngineCore {

bool ObjectCameraAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectCameraAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

bool ObjectCameraAttributes::ComputeBoundingBox(Box& out) const
{
    out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
