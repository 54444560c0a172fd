/*
 * Turns x into a position in the cycle, maps it through the selected shape, then scales and
 * offsets the result.
 */
#include "EngineCore/LowLevel/Core/Wave.h"

#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

float Wave::Evaluate(float x) const
{
    const float u = fmodf(phase + x * frequency, 1.0f);
    float shape;
    switch (type)
    {
    case kShapeConstant: shape = 1.0f; break;
    case kShapeSinus: shape = sinf(Math::kTwoPi * u); break;
    // Rises from -1 at u = 0 to 1 at 0.5, then falls back: 0.75 gives 0.
    case kShapeTriangle: shape = (u < 0.5f) ? 4.0f * u - 1.0f : 3.0f - 4.0f * u; break;
    case kShapeSquare: shape = (u < 0.5f) ? 1.0f : -1.0f; break;
    case kShapeSawtooth: shape = u; break;
    case kShapeSawtoothInv: shape = 1.0f - u; break;
    case kShapeSinusNoise:
        shape = sinf(Math::kTwoPi * u) * sinf(2.0f * Math::kTwoPi * u) * sinf(10.0f * Math::kTwoPi * u);
        break;
    default: shape = 0.0f; break;
    }
    return base + shape * amplitude;
}

} // namespace EngineCore
} // namespace Halvane
