// Gradient noise in one, two and three dimensions and octave sums of it.
// The tables are built once by Init from the C library's rand() after
// srand(0), so the noise is the same on every run.
#pragma once

#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class Perlin
{
public:
    static const int kTableSize = 4096;

    // Builds the tables; always true.
    static bool Init();

    static float Noise(float x);
    static float Noise(float x, float y);
    static float Noise(float x, float y, float z);
    // sum of Noise(f * x) / f for f = frequency, frequency / 2 ... while
    // f >= 1 (the first term is always taken).
    static float Turbulence(float x, float frequency);
    static float Turbulence(float x, float y, float frequency);
    static float Turbulence(float x, float y, float z, float frequency);

    // Table access for diagnostics and tests (index < 2 * kTableSize + 2).
    static int GetPermutation(int i);
    static float GetGradient1(int i);
    static Vector2 GetGradient2(int i);
    static Vector3 GetGradient3(int i);
};

// b * t + a * (1 - t).
inline float perlin_lerp(float a, float b, float t) { return b * t + a * (1.0f - t); }
inline Vector2 perlin_lerp(const Vector2& a, const Vector2& b, float t)
{
    return Vector2(perlin_lerp(a.x, b.x, t), perlin_lerp(a.y, b.y, t));
}
inline Vector3 perlin_lerp(const Vector3& a, const Vector3& b, float t)
{
    return Vector3(perlin_lerp(a.x, b.x, t), perlin_lerp(a.y, b.y, t), perlin_lerp(a.z, b.z, t));
}

} // namespace EngineCore
} // namespace Halvane
