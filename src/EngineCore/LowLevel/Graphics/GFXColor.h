// The colour value of the graphics code: one u32 holding
// R << 24 | G << 16 | B << 8 | A (alpha 255 opaque), copied freely.
// Channel arithmetic works in single precision with 1/255 as 0.003921569,
// truncates toward zero and clamps every channel to 0-255.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXColor
{
public:
    static constexpr f32 kInv255 = 0.003921569f;

    GFXColor() : m_iValue(0) {}
    GFXColor(u32 value) : m_iValue(value) {}
    // Each channel nominally 0-1: x * 255 truncated, clamped (NaN gives 0).
    GFXColor(f32 r, f32 g, f32 b, f32 a)
        : m_iValue(Pack(Channel(r * 255.0f), Channel(g * 255.0f), Channel(b * 255.0f), Channel(a * 255.0f)))
    {
    }
    static GFXColor FromBytes(u8 r, u8 g, u8 b, u8 a) { return GFXColor(Pack(r, g, b, a)); }

    operator u32() const { return m_iValue; }
    u32 GetValue() const { return m_iValue; }
    u8 GetR() const { return (u8)(m_iValue >> 24); }
    u8 GetG() const { return (u8)(m_iValue >> 16); }
    u8 GetB() const { return (u8)(m_iValue >> 8); }
    u8 GetA() const { return (u8)m_iValue; }
    void SetA(u8 a) { m_iValue = (m_iValue & 0xFFFFFF00u) | a; }

    // Channel sums saturated at 255.
    GFXColor operator+(const GFXColor& o) const
    {
        return GFXColor(Pack(Sat(GetR() + o.GetR()), Sat(GetG() + o.GetG()), Sat(GetB() + o.GetB()),
                             Sat(GetA() + o.GetA())));
    }
    // Channel products, each as (a / 255) * (b / 255) * 255.
    GFXColor operator*(const GFXColor& o) const
    {
        return GFXColor(Pack(Mul(GetR(), o.GetR()), Mul(GetG(), o.GetG()), Mul(GetB(), o.GetB()),
                             Mul(GetA(), o.GetA())));
    }
    // Every channel scaled by x, at most to 255.
    GFXColor operator*(f32 x) const
    {
        return GFXColor(Pack(Scale(GetR(), x), Scale(GetG(), x), Scale(GetB(), x), Scale(GetA(), x)));
    }
    // Each channel as (c * 1/255) * (1 / x), in that order.
    GFXColor operator/(f32 x) const
    {
        const f32 k = 1.0f / x;
        return GFXColor(GetR() * kInv255 * k, GetG() * kInv255 * k, GetB() * kInv255 * k, GetA() * kInv255 * k);
    }
    bool operator==(const GFXColor& o) const { return m_iValue == o.m_iValue; }
    bool operator!=(const GFXColor& o) const { return m_iValue != o.m_iValue; }

    // Scales alpha alone by x.
    void ScaleAF(f32 x) { SetA(Channel(GetA() * kInv255 * 255.0f * x)); }

    // Moves this colour towards target by x in 0-1 (x * 255 truncated is the
    // step in 1/255ths; below 1e-6 nothing, above 0.999999 the target).
    void FadeToColor(const GFXColor& target, f32 x)
    {
        if (!(x >= 1e-6f))
            return;
        if (x > 0.999999f)
        {
            m_iValue = target.m_iValue;
            return;
        }
        const i32 d = (i32)(x * 255.0f);
        m_iValue = Pack(Fade(GetR(), target.GetR(), d), Fade(GetG(), target.GetG(), d), Fade(GetB(), target.GetB(), d),
                        Fade(GetA(), target.GetA(), d));
    }

private:
    static u32 Pack(u32 r, u32 g, u32 b, u32 a) { return r << 24 | g << 16 | b << 8 | a; }
    // Truncation toward zero then clamping, without converting a value
    // outside the integer range.
    static u8 Channel(f32 v)
    {
        if (!(v > 0.0f))
            return 0;
        if (v >= 255.0f)
            return 255;
        return (u8)(i32)v;
    }
    static u8 Sat(u32 v) { return v > 255 ? 255 : (u8)v; }
    static u8 Mul(u8 a, u8 b) { return Channel((a * kInv255) * (b * kInv255) * 255.0f); }
    static u8 Scale(u8 c, f32 x)
    {
        f32 v = c * kInv255 * x;
        if (v > 1.0f)
            v = 1.0f;
        return Channel(v * 255.0f);
    }
    static u8 Fade(u8 c, u8 t, i32 d) { return (u8)((i32)c + ((i32)t - (i32)c) * d / 255); }

    u32 m_iValue;
};

} // namespace EngineCore
} // namespace Halvane
