// A 16.16 fixed-point number (value x 65536 in a signed 32-bit integer),
// the arithmetic of vertex data kept in fixed-point layout.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct fixed32
{
    i32 iRaw = 0;

    static fixed32 FromRaw(i32 raw)
    {
        fixed32 f;
        f.iRaw = raw;
        return f;
    }
    // value x 65536 truncated toward zero, saturated to the i32 range (NaN: 0).
    static fixed32 FromFloat(f32 value)
    {
        const f64 v = (f64)value * 65536.0;
        if (!(v == v))
            return FromRaw(0);
        if (v >= 2147483647.0)
            return FromRaw(0x7FFFFFFF);
        if (v <= -2147483648.0)
            return FromRaw((i32)0x80000000u);
        return FromRaw((i32)v);
    }
    f32 ToFloat() const { return (f32)iRaw * (1.0f / 65536.0f); }

    // Sums wrap around as 32-bit integers do.
    fixed32 operator+(fixed32 o) const { return FromRaw((i32)((u32)iRaw + (u32)o.iRaw)); }
    fixed32 operator-(fixed32 o) const { return FromRaw((i32)((u32)iRaw - (u32)o.iRaw)); }

    // A right operand without fraction bits multiplies by its integer part;
    // otherwise the magnitudes are multiplied in four 16-bit partial
    // products, the low one truncated, so the result rounds toward zero,
    // and the sign is put back. Results wrap to 32 bits.
    fixed32 operator*(fixed32 o) const
    {
        if ((o.iRaw & 0xFFFF) == 0)
            return FromRaw((i32)(u32)((i64)iRaw * (i64)(o.iRaw >> 16)));
        const u64 a = iRaw < 0 ? (u64)(-(i64)iRaw) : (u64)iRaw;
        const u64 b = o.iRaw < 0 ? (u64)(-(i64)o.iRaw) : (u64)o.iRaw;
        const u64 ah = a >> 16, al = a & 0xFFFF, bh = b >> 16, bl = b & 0xFFFF;
        const u32 r = (u32)(ah * bl + al * bh + ((al * bl) >> 16) + ((ah * bh) << 16));
        const bool negative = (iRaw < 0) != (o.iRaw < 0);
        return FromRaw((i32)(negative ? 0u - r : r));
    }
    bool operator==(fixed32 o) const { return iRaw == o.iRaw; }
    bool operator!=(fixed32 o) const { return iRaw != o.iRaw; }
};

} // namespace EngineCore
} // namespace Halvane
