// A vertex laid out as the V1N1T2 vertex format stores it: a position, a
// normal and two texture-coordinate pairs, 40 bytes without padding.
#pragma once

#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct GFXVertexV1N1T2
{
    Vector3 vPosition;
    Vector3 vNormal;
    Vector2 vTexCoord0;
    Vector2 vTexCoord1;
};

static_assert(sizeof(GFXVertexV1N1T2) == 40, "the V1N1T2 vertex format is 10 floats");

} // namespace EngineCore
} // namespace Halvane
