// The light record a light attribute fills per object and hands to
// GFXDevice::AddLight; the owner keeps it alive while the device lists it.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct GFXLight
{
    enum LightType : u32
    {
        kTypeNone = 0,
        kTypePoint = 1,
        kTypeDirectional = 2
    };

    u32 eType;          // LightType; the device treats every type but 2 as a point light
    Vector3 vPosition;  // position of a point light, direction of a directional one
    f32 fInverseRange;  // 1 / range, 0 for a range of 0
    u32 iColor;         // GFXColor

    GFXLight() : eType(kTypeNone), vPosition(), fInverseRange(0.0f), iColor(0) {}
};

} // namespace EngineCore
} // namespace Halvane
