// The editor's ground grid and point markers: debugging draws that this
// device does not make. The recorder still sees each call.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace Halvane {
namespace EngineCore {

bool GFXDevice::DrawGrid(float cellSize, u32 cellCount, bool axes)
{
    (void)cellSize;
    (void)axes;
    if (pRecorder)
        pRecorder->Record(*this, "DrawGrid", cellCount);
    return false;
}

bool GFXDevice::DrawPoints(const void* positions, u32 count, u32 stride, u32 color, float size)
{
    (void)positions;
    (void)stride;
    (void)color;
    (void)size;
    if (pRecorder)
        pRecorder->Record(*this, "DrawPoints", count);
    return false;
}

} // namespace EngineCore
} // namespace Halvane
