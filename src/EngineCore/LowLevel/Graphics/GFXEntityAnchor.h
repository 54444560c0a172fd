// One instance of a repeated entity (a grass tuft, a vegetation mesh) as the
// device draws it: three scaled axes and a position as the rows of a 4 x 4
// matrix (w 0 for the axes, 1 for the position) and a colour whose alpha
// byte carries the instance's fade.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

struct GFXEntityAnchor
{
    f32 aRows[4][4];
    GFXColor oColor;
};

} // namespace EngineCore
} // namespace Halvane
