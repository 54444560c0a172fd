#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

bool ObjectSfxAttributes::Load(File& file, u8)
{
    return SkipSection(file);
}

bool ObjectSfxAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

void ObjectSfxAttributes::OnObjectRunOneFrame(float)
{
    CallTrace::Record("ObjectSfxAttributes::OnObjectRunOneFrame");
}

} // namespace EngineCore
} // namespace Halvane
