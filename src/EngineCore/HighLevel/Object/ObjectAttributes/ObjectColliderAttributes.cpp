#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

bool ObjectColliderAttributes::Load(File& file, u8)
{
    if (!ObjectRecordIO::BeginReadSection(file))
        return false;
    return file.EndReadSection();
}

bool ObjectColliderAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

bool ObjectColliderAttributes::ComputeBoundingBox(Box& out) const
{
    out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
