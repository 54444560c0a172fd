/*
 * Turns sample blocks into spectra through two separate radix-2 FFTs. The free function works in
 * place on interleaved complex floats and computes its twiddle factors as it goes. FFTransform
 * pulls integer samples through an FFTSampleIter into real and imaginary arrays, takes its factors
 * from a quarter-wave table shared by all instances, and scales the lower half of the bins into
 * its output. Constructing an instance fills the table, and Init must succeed before a transform.
 */
#include "EngineCore/LowLevel/Sound/FFTransform.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace Halvane {
namespace EngineCore {

namespace {
// cos then sin of i * (pi / 2) / 2048, i = 0..2047.
constexpr u32 kQuarter = 2048;
// Cosines in the first half, sines in the second; all zero until an FFTransform has been
// constructed, which Twiddle relies on.
f32 sTable[2 * kQuarter];
std::once_flag sTableOnce;

void FillTable()
{
    for (u32 i = 0; i < kQuarter; ++i)
    {
        const double a = (double)i * (M_PI / 2.0) / (double)kQuarter;
        sTable[i] = (f32)std::cos(a);
        sTable[kQuarter + i] = (f32)std::sin(a);
    }
}

// 1 / sqrt(v) by the bit-pattern estimate and one Newton step.
f32 FastInverseSqrt(f32 v)
{
    // For v = 0 the result is about 2e19 rather than infinity, so the caller's reciprocal comes
    // out tiny.
    u32 bits;
    std::memcpy(&bits, &v, 4);
    bits = 0x5F375A84u - (bits >> 1);
    f32 y;
    std::memcpy(&y, &bits, 4);
    return y * (1.5f - 0.5f * v * y * y);
}

// j counts in mirrored binary, carrying from the top bit down: for n = 8 it runs 4, 2, 6, 1 while
// i runs 1, 2, 3, 4. The i < j test swaps a pair once; otherwise the second visit would undo the
// first.
void BitReverse(f32* re, f32* im, u32 n)
{
    for (u32 i = 1, j = 0; i < n; ++i)
    {
        u32 bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            f32 t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
}
} // namespace

void FastFourierTransform(f32* data, u32 n, int sign)
{
    if (!data || n < 2)
        return;
    const u32 size = 2 * n;
    // Bit-reversal reordering of the complex values.
    for (u32 i = 0, j = 0; i < size; i += 2)
    {
        if (j > i)
        {
            f32 t = data[j];
            data[j] = data[i];
            data[i] = t;
            t = data[j + 1];
            data[j + 1] = data[i + 1];
            data[i + 1] = t;
        }
        // Adds one to j in mirrored binary for the next i. The top bit is n, not n / 2, because
        // offsets count floats, two to a value.
        u32 m = n;
        while (m >= 2 && j >= m)
        {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterflies, the twiddle factor advanced by the trigonometric recurrence.
    for (u32 span = 2; size > span; span <<= 1)
    {
        const u32 step = span << 1;
        const double theta = sign * (2.0 * M_PI / (double)span);
        double wtemp = std::sin(0.5 * theta);
        // This is cos(theta) - 1, in a form that keeps its precision when theta is small.
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (u32 m = 0; m < span; m += 2)
        {
            for (u32 i = m; i < size; i += step)
            {
                const u32 j = i + span;
                const f32 tr = (f32)(wr * data[j] - wi * data[j + 1]);
                const f32 ti = (f32)(wr * data[j + 1] + wi * data[j]);
                data[j] = data[i] - tr;
                data[j + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }
}

// ---- FFTSampleIter ------------------------------------------------------------------

u32 FFTSampleIter::GetSampleCount() const
{
    if (!pData || iLength <= 0 || iBytesPerSample <= 0)
        return 0;
    // A trailing partial sample is dropped and a pair counts once: 9 bytes of interleaved 16-bit
    // data give 4, then 2.
    const u32 n = (u32)(iLength / iBytesPerSample);
    return bInterleaved ? n / 2 : n;
}

i32 FFTSampleIter::Next()
{
    const i32 bytes = iBytesPerSample > 0 ? iBytesPerSample : 1;
    const i32 at = iPosition + ((bInterleaved && iSelector == 1) ? bytes : 0);
    // Moves before the bounds check, so a read past the end returns 0 and still advances.
    iPosition += bInterleaved ? 2 * bytes : bytes;
    if (!pData || at < 0 || at + bytes > iLength)
        return 0;
    if (iBytesPerSample == 1)
        return (i8)pData[at];
    if (iBytesPerSample == 2)
        return (i16)(u16)(pData[at] | (pData[at + 1] << 8));
    return -1;
}

// ---- FFTransform --------------------------------------------------------------------

FFTransform::FFTransform()
    : m_iSampleRate(0), m_iSampleCount(0), m_iCapacity(0), m_pOutput(nullptr), m_pReal(nullptr),
      m_pImaginary(nullptr)
{
    std::call_once(sTableOnce, &FillTable);
}

FFTransform::~FFTransform()
{
    Free();
}

void FFTransform::Free()
{
    if (m_pOutput)
        Memory::FreeArray(m_pOutput, false);
    if (m_pReal)
        Memory::FreeArray(m_pReal, false);
    if (m_pImaginary)
        Memory::FreeArray(m_pImaginary, false);
    m_iCapacity = 0;
}

bool FFTransform::Init(i32 sampleRate, i32 capacity)
{
    // Releasing first lets Init be called again. The capacity stays 0 until all three arrays
    // exist, so after a failure no non-empty block is accepted.
    Free();
    m_iSampleRate = sampleRate;
    if (capacity <= 0)
        return false;
    if (!Memory::AllocArray(m_pOutput, (u32)capacity, false, __FILE__, __LINE__, 0) ||
        !Memory::AllocArray(m_pReal, (u32)capacity, false, __FILE__, __LINE__, 0) ||
        !Memory::AllocArray(m_pImaginary, (u32)capacity, false, __FILE__, __LINE__, 0))
    {
        Free();
        return false;
    }
    m_iCapacity = capacity;
    return true;
}

// Folds the angle into the first quadrant: q is the quadrant, r the table step inside it. For k =
// 3, n = 8, at is 3072, so q = 1, r = 1024, and cos 135 degrees is read as -sin 45.
void FFTransform::Twiddle(u32 k, u32 n, f32& c, f32& s)
{
    // The angle k * 2 pi / n in table steps of (pi / 2) / 2048.
    const u32 at = (u32)(((u64)k * 4 * kQuarter / n) % (4 * kQuarter));
    const u32 q = at / kQuarter, r = at % kQuarter;
    const f32 cr = sTable[r], sr = sTable[kQuarter + r];
    switch (q)
    {
    case 0: c = cr, s = sr; break;
    case 1: c = -sr, s = cr; break;
    case 2: c = -cr, s = -sr; break;
    default: c = sr, s = -cr; break;
    }
}

bool FFTransform::fftTransformMag(FFTSampleIter& iter, bool realOnly)
{
    const u32 n = iter.GetSampleCount();
    if (!m_pOutput || !m_pReal || !m_pImaginary || n > (u32)m_iCapacity)
        return false;
    m_iSampleCount = (i32)n;
    if (n == 0)
        return true;
    // log2 n, whole: ln n / 0.6931472 in doubles falls just short of it for
    // powers of two.
    u32 levels = 0;
    while ((2u << levels) <= n)
        ++levels;
    const u32 size = 1u << levels; // n itself for a power of two
    for (u32 i = 0; i < n; ++i)
    {
        m_pReal[i] = (f32)iter.Next();
        m_pImaginary[i] = 0.0f;
        if (realOnly)
            m_pOutput[i] = m_pReal[i];
    }
    // Decimation in frequency: X_k = sum x_j e^(-2 pi i jk / n), the outputs
    // left in bit-reversed order.
    for (u32 half = size >> 1; half >= 1; half >>= 1)
    {
        const u32 span = half << 1;
        for (u32 j = 0; j < half; ++j)
        {
            f32 c, s;
            Twiddle(j, span, c, s);
            for (u32 i = j; i < size; i += span)
            {
                const u32 k = i + half;
                const f32 ar = m_pReal[i] - m_pReal[k], ai = m_pImaginary[i] - m_pImaginary[k];
                m_pReal[i] += m_pReal[k];
                m_pImaginary[i] += m_pImaginary[k];
                // times e^(-i angle) = c - i s
                m_pReal[k] = ar * c + ai * s;
                m_pImaginary[k] = ai * c - ar * s;
            }
        }
    }
    BitReverse(m_pReal, m_pImaginary, size);
    const f32 scale = 2.0f / (f32)n;
    if (realOnly)
    {
        // Bins from n / 2 up are not written: that part of the output still holds the raw samples
        // stored above.
        for (u32 j = 0; j < n / 2; ++j)
            m_pOutput[j] = m_pReal[j] * scale;
        return true;
    }
    for (u32 j = 0; j < n / 2; ++j)
    {
        const f32 v = m_pReal[j] * m_pReal[j] + m_pImaginary[j] * m_pImaginary[j];
        // Approximates sqrt(v) to about 0.2 percent. A cosine of amplitude 100 in bin 1 of n = 8
        // splits between bins 1 and 7, so |X_1| = 400 and the scale 2 / 8 restores 100.
        const f32 magnitude = 1.0f / FastInverseSqrt(v);
        m_pOutput[j] = j == 0 ? magnitude / (f32)n : magnitude * scale;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
