// Float components of vertex buffers in either layout: 32-bit floats, or
// 16.16 fixed point when the buffer holds fixed-point values.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXFixed32.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {
namespace GFXFixedPoint {

// f * 65536 truncated toward zero, saturated to the i32 range (NaN: 0).
inline i32 FromFloat(f32 f)
{
    return fixed32::FromFloat(f).iRaw;
}

inline f32 ToFloat(i32 fixed) { return (f32)fixed * (1.0f / 65536.0f); }

inline f32 LoadCoord(const u8* p, bool fixedPoint)
{
    if (fixedPoint)
    {
        i32 v;
        std::memcpy(&v, p, 4);
        return ToFloat(v);
    }
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void StoreCoord(u8* p, f32 v, bool fixedPoint)
{
    if (fixedPoint)
    {
        const i32 fixed = FromFloat(v);
        std::memcpy(p, &fixed, 4);
    }
    else
        std::memcpy(p, &v, 4);
}

} // namespace GFXFixedPoint
} // namespace EngineCore
} // namespace Halvane
