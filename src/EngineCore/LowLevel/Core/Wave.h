// Periodic modifier (HUD elements, materials): base + amplitude * shape(u)
// with u the position in the cycle.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct Wave
{
    enum ShapeType : u8
    {
        kShapeConstant = 0,
        kShapeSinus = 1,
        kShapeTriangle = 2,
        kShapeSquare = 3,
        kShapeSawtooth = 4,
        kShapeSawtoothInv = 5,
        kShapeSinusNoise = 6
    };

    u8 type;
    u8 reserved0;
    u16 reserved1;
    float base;
    float amplitude;
    float phase;
    float frequency; // cycles per unit of x

    Wave() : type(kShapeConstant), reserved0(0), reserved1(0), base(0.0f), amplitude(0.0f), phase(0.0f), frequency(0.0f) {}

    // u = fmodf(phase + x * frequency, 1) (negative for a negative argument);
    // an unknown shape is 0.
    float Evaluate(float x) const;
};

} // namespace EngineCore
} // namespace Halvane
