#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void HUDTree::SetCursorShape(u32 shape)
{
    CallTrace::Record("HUDTree::SetCursorShape");
    m_iCursorShape = shape;
}

void HUDTree::RunOneFrame(f32)
{
    CallTrace::Record("HUDTree::RunOneFrame");
}

void HUDTree::Reset()
{
    CallTrace::Record("HUDTree::Reset");
    m_aInputMappings.RemoveAll(true);
}

} // namespace EngineCore
} // namespace Halvane
