/*
 * Turns a square grid of complex samples into a real height grid by running one-dimensional
 * transforms along the rows and then along the columns. Initialize sizes the two work arrays and
 * SetSource records where the input lives; Execute needs both and reloads the work arrays from
 * that input on each run. Normalize then rescales the real grid in place, so it belongs after an
 * Execute. The imaginary array serves only as working space.
 */
#include "EngineCore/LowLevel/Core/IFFTransform.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

namespace {

inline u32 BitReverse(u32 v, u32 bits)
{
    u32 r = 0;
    for (u32 i = 0; i < bits; ++i, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// In-place radix-2 butterflies over count values spaced by stride, already
// in bit-reversed order; positive sine (inverse direction), no scaling.
void Butterflies(float* re, float* im, u32 count, u32 stride, u32 levels)
{
    // (c1, c2) is the cosine and sine of the angle between successive twiddles. It starts at pi,
    // and the half-angle formulas below take it to pi/2, pi/4 and so on, without calls to sin or
    // cos.
    float c1 = -1.0f, c2 = 0.0f;
    for (u32 l = 0, h = 1; l < levels; ++l, h <<= 1)
    {
        float u1 = 1.0f, u2 = 0.0f;
        for (u32 m = 0; m < h; ++m)
        {
            for (u32 r = m; r < count; r += 2 * h)
            {
                const u32 a = r * stride, b = (r + h) * stride;
                const float t1 = u1 * re[b] - u2 * im[b];
                const float t2 = u1 * im[b] + u2 * re[b];
                re[b] = re[a] - t1;
                im[b] = im[a] - t2;
                re[a] += t1;
                im[a] += t2;
            }
            const float z = u1 * c1 - u2 * c2;
            u2 = u1 * c2 + u2 * c1;
            u1 = z;
        }
        // c2 must be computed first, because both formulas need the old c1. After the first level
        // c1 = -1 gives c2 = 1 and then c1 = 0, a quarter turn.
        c2 = sqrtf((1.0f - c1) * 0.5f);
        c1 = sqrtf((1.0f + c1) * 0.5f);
    }
}

} // namespace

IFFTransform::IFFTransform()
    : m_pSource(nullptr), m_pData(nullptr), m_pImaginary(nullptr), m_iResolution(-1), m_fMaximalValue(-1.0f)
{
}

IFFTransform::~IFFTransform() { FreeArrays(); }

void IFFTransform::FreeArrays()
{
    if (m_pData)
        Memory::FreeArray(m_pData, false);
    if (m_pImaginary)
        Memory::FreeArray(m_pImaginary, false);
}

bool IFFTransform::Initialize(int res)
{
    if (res <= 0 || (res & (res - 1)) != 0)
        return false;
    // Widened before multiplying, since res * res can overflow an int. A res of 32768 needs 2^32
    // bytes and is refused below.
    const u64 cells = (u64)res * (u64)res;
    // The array allocator counts in 32 bits: a larger grid would wrap the
    // count and the transform would write past a short block.
    if (cells * sizeof(float) >= 0xFFFFFFFFull - Memory::kArrayHeader)
    {
        Log::ErrorF(LogCategory::kNone, "IFFTransform::Initialize : resolution %d too large", res);
        return false;
    }
    FreeArrays();
    m_iResolution = res;
    const bool ok = Memory::AllocArray(m_pData, (u32)cells, false, __FILE__, __LINE__, 0) &&
                    Memory::AllocArray(m_pImaginary, (u32)cells, false, __FILE__, __LINE__, 0);
    if (!ok)
    {
        Log::ErrorF(LogCategory::kNone, "IFFTransform::Initialize : cannot allocate a %d x %d grid", res, res);
        return false;
    }
    return true;
}

bool IFFTransform::SetSource(Vector2* source)
{
    if (!source)
        return false;
    // Only the pointer is kept, so the grid must stay alive and hold res x res values whenever
    // Execute runs.
    m_pSource = source;
    return true;
}

bool IFFTransform::Execute()
{
    if (!m_pData || !m_pImaginary)
        return false;
    // Without a source grid the copy below would read through a null pointer.
    QOV_FAIL_COND_V(!m_pSource, 0, false);
    const u32 res = (u32)m_iResolution;
    u32 levels = 0;
    while ((1u << levels) < res)
        ++levels;

    // Rows in bit-reversed order, then the columns of each row.
    for (u32 l = 0; l < res; ++l)
    {
        const Vector2* src = m_pSource + (size_t)BitReverse(l, levels) * res;
        float* re = m_pData + (size_t)l * res;
        float* im = m_pImaginary + (size_t)l * res;
        for (u32 k = 0; k < res; ++k)
        {
            re[k] = src[k].x;
            im[k] = src[k].y;
        }
        for (u32 k = 0; k < res; ++k)
        {
            const u32 r = BitReverse(k, levels);
            // Swapping only when k < r exchanges each pair once; without the test the second visit
            // would undo the first. With res 8, cells 1 and 4 swap at k = 1 and are left alone at
            // k = 4.
            if (k < r)
            {
                const float tr = re[k], ti = im[k];
                re[k] = re[r];
                im[k] = im[r];
                re[r] = tr;
                im[r] = ti;
            }
        }
    }
    for (u32 l = 0; l < res; ++l)
        Butterflies(m_pData + (size_t)l * res, m_pImaginary + (size_t)l * res, res, 1, levels);
    for (u32 c = 0; c < res; ++c)
        Butterflies(m_pData + c, m_pImaginary + c, res, res, levels);

    // Negates the cells where row + column is even, (0, 0) included. Only the real part is the
    // result, so the imaginary grid is left as it is.
    for (u32 r = 0; r < res; ++r)
        for (u32 c = (r & 1); c < res; c += 2)
            m_pData[(size_t)r * res + c] = -m_pData[(size_t)r * res + c];
    return true;
}

bool IFFTransform::Normalize(float range)
{
    if (!m_pData)
        return false;
    const u32 cells = (u32)m_iResolution * (u32)m_iResolution;
    if (range == 0.0f)
    {
        float lo = 10000000.0f, hi = -10000000.0f;
        for (u32 i = 0; i < cells; ++i)
        {
            if (m_pData[i] < lo)
                lo = m_pData[i];
            if (m_pData[i] > hi)
                hi = m_pData[i];
        }
        const float m = fmaxf(fabsf(lo), fabsf(hi));
        if (m > m_fMaximalValue)
            m_fMaximalValue = m;
        // The small term keeps the divisor above zero: an all-zero grid gives 1e-6 / 2e-6 = 0.5
        // everywhere. With extremes -3 and 2 and no larger earlier maximum, range is about 3, so
        // -3 maps to about 0 and 2 to about 0.83.
        range = 1e-6f + m_fMaximalValue;
    }
    const float twice = 2.0f * range;
    for (u32 i = 0; i < cells; ++i)
    {
        const float v = (m_pData[i] + range) / twice;
        m_pData[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
