/*
 * Computes smooth pseudo-random values from a lattice of gradients that repeats every 256 units
 * along each axis. Init fills the permutation and gradient tables and has to run before the noise
 * calls, which only read them. A noise call splits each coordinate into a cell and offsets, picks
 * a gradient for each corner through the permutation, and blends the corner values by the faded
 * offsets. Turbulence sums such calls at halving frequencies.
 */
#include "EngineCore/LowLevel/Core/Perlin.h"

#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

const int kN = Perlin::kTableSize;
const int kEntries = kN + kN + 2;

int aPermutation[kEntries];
float aGradient1[kEntries];
Vector2 aGradient2[kEntries];
Vector3 aGradient3[kEntries];

// A value in [-1, 1) in steps of 1/4096.
inline float NextGradientValue()
{
    const int r = rand();
    return (float)((r % 8192) - 4096) / 4096.0f;
}

// Lattice cell and offsets of one coordinate (offset by 4096 so that small
// negative inputs stay positive).
struct Lattice
{
    int b0, b1;
    float r0, r1;
    explicit Lattice(float v)
    {
        const float t = v + 4096.0f;
        // Beyond 2^24 every float is a whole number; keep the conversion to
        // int defined for any input (NaN gives cell 0 and a NaN offset).
        const int it = (fabsf(t) < 16777216.0f) ? (int)t : (t == t ? (int)fmodf(t, 256.0f) : 0);
        // 4096 is a multiple of 256, so the offset added above does not change the cell: v = -0.25
        // gives t = 4095.75, b0 = 255, b1 = 0, r0 = 0.75 and r1 = -0.25.
        b0 = it & 255;
        b1 = (b0 + 1) & 255;
        r0 = (fabsf(t) < 16777216.0f) ? t - (float)it : (t == t ? 0.0f : t);
        r1 = r0 - 1.0f;
    }
};

// The slope is zero at 0 and 1, so neighbouring cells join without a crease; 0.25 gives 0.15625.
inline float Fade(float r) { return r * r * (3.0f - 2.0f * r); }
inline float Lerp(float s, float a, float b) { return a + s * (b - a); }

} // namespace

bool Perlin::Init()
{
    srand(0);
    for (int i = 0; i < kN; ++i)
    {
        aPermutation[i] = i;
        aGradient1[i] = NextGradientValue();
        // Separate locals fix the order of the draws; as constructor arguments they could be
        // evaluated in any order and change the tables.
        const float gx = NextGradientValue();
        const float gy = NextGradientValue();
        aGradient2[i] = Vector2(gx, gy).Normalize();
        const float hx = NextGradientValue();
        const float hy = NextGradientValue();
        const float hz = NextGradientValue();
        aGradient3[i] = Vector3(hx, hy, hz).Normalize();
    }
    for (int i = 0; i < kN; ++i)
    {
        const int j = rand() % kN;
        const int k = aPermutation[i];
        aPermutation[i] = aPermutation[j];
        aPermutation[j] = k;
    }
    // A permutation value plus a cell reaches at most 4095 + 255 = 4350, so the repeated entries
    // let the noise calls add the two without wrapping.
    for (int k = 0; k < kN + 2; ++k)
    {
        aPermutation[kN + k] = aPermutation[k];
        aGradient1[kN + k] = aGradient1[k];
        aGradient2[kN + k] = aGradient2[k];
        aGradient3[kN + k] = aGradient3[k];
    }
    return true;
}

float Perlin::Noise(float x)
{
    const Lattice lx(x);
    const float u = lx.r0 * aGradient1[aPermutation[lx.b0]];
    const float v = lx.r1 * aGradient1[aPermutation[lx.b1]];
    return Lerp(Fade(lx.r0), u, v);
}

float Perlin::Noise(float x, float y)
{
    const Lattice lx(x), ly(y);
    const int i = aPermutation[lx.b0], j = aPermutation[lx.b1];
    // The permuted x cell plus the y cell indexes the permutation again, so each corner depends on
    // both; the digits in c10 are the x side, then the y side.
    const int c00 = aPermutation[i + ly.b0], c10 = aPermutation[j + ly.b0];
    const int c01 = aPermutation[i + ly.b1], c11 = aPermutation[j + ly.b1];
    const float sx = Fade(lx.r0), sy = Fade(ly.r0);
    const float a = Lerp(sx, aGradient2[c00].Dot(Vector2(lx.r0, ly.r0)), aGradient2[c10].Dot(Vector2(lx.r1, ly.r0)));
    const float b = Lerp(sx, aGradient2[c01].Dot(Vector2(lx.r0, ly.r1)), aGradient2[c11].Dot(Vector2(lx.r1, ly.r1)));
    return Lerp(sy, a, b);
}

float Perlin::Noise(float x, float y, float z)
{
    const Lattice lx(x), ly(y), lz(z);
    const int i = aPermutation[lx.b0], j = aPermutation[lx.b1];
    const int c00 = aPermutation[i + ly.b0], c10 = aPermutation[j + ly.b0];
    const int c01 = aPermutation[i + ly.b1], c11 = aPermutation[j + ly.b1];
    const float sx = Fade(lx.r0), sy = Fade(ly.r0), sz = Fade(lz.r0);

    float layer[2];
    for (int k = 0; k < 2; ++k)
    {
        // The z cell is added straight to the gradient index, with no further permutation; layer 0
        // is the lower z face, layer 1 the upper.
        const int bz = k ? lz.b1 : lz.b0;
        const float rz = k ? lz.r1 : lz.r0;
        const float a = Lerp(sx, aGradient3[c00 + bz].Dot(Vector3(lx.r0, ly.r0, rz)),
                             aGradient3[c10 + bz].Dot(Vector3(lx.r1, ly.r0, rz)));
        const float b = Lerp(sx, aGradient3[c01 + bz].Dot(Vector3(lx.r0, ly.r1, rz)),
                             aGradient3[c11 + bz].Dot(Vector3(lx.r1, ly.r1, rz)));
        layer[k] = Lerp(sy, a, b);
    }
    return Lerp(sz, layer[0], layer[1]);
}

float Perlin::Turbulence(float x, float frequency)
{
    float sum = 0.0f, f = frequency;
    do
    {
        // A frequency of 4 sums Noise(4x) / 4, Noise(2x) / 2 and Noise(x); 0.5 gives the single
        // term Noise(0.5x) / 0.5.
        sum += Noise(f * x) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}

float Perlin::Turbulence(float x, float y, float frequency)
{
    float sum = 0.0f, f = frequency;
    do
    {
        sum += Noise(f * x, f * y) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}

float Perlin::Turbulence(float x, float y, float z, float frequency)
{
    float sum = 0.0f, f = frequency;
    do
    {
        sum += Noise(f * x, f * y, f * z) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}

// The index is not checked in these four; 4096 reads the copy of entry 0.
int Perlin::GetPermutation(int i) { return aPermutation[i]; }
float Perlin::GetGradient1(int i) { return aGradient1[i]; }
Vector2 Perlin::GetGradient2(int i) { return aGradient2[i]; }
Vector3 Perlin::GetGradient3(int i) { return aGradient3[i]; }

} // namespace EngineCore
} // namespace Halvane
