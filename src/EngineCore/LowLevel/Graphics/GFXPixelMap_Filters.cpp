// Pixel-map convolution filters: a custom square kernel and the built-in
// sharpen, Laplace and box kernels.

#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// 1/255 as single precision stores it: channel bytes become 0..1 sums.
constexpr f32 kByteToUnit = 0.003921569f;

// Largest kernel the built-in filters build (weights); keeps the array's
// byte size in 32 bits.
constexpr u64 kMaxKernelWeights = 0x10000000ull;

// Clamped source indices for positions -radius .. size - 1 + radius.
bool BuildClampTable(Array<u32, 0>& table, u32 size, u32 radius)
{
    // Entry i stands for position i - radius, so callers index by output position plus kernel
    // offset and need no bounds test. Size 4 with radius 1 gives 6 entries: 0, 0, 1, 2, 3, 3.
    const u64 count = (u64)size + 2ull * radius;
    table.RemoveAll(false);
    if (!table.Reserve((u32)count) || table.AddEmpty((u32)count, false) == kInvalidIndex)
        return false;
    for (u64 i = 0; i < count; ++i)
    {
        const i64 p = (i64)i - (i64)radius;
        table[(u32)i] = p < 0 ? 0 : (p >= (i64)size ? size - 1 : (u32)p);
    }
    return true;
}

} // namespace

// The kernel must hold (2 x radius + 1) squared weights, row after row; the length can't be
// checked here. The weights are used as given, without normalizing. Every early return leaves the
// pixels as they were.
void GFXPixelMap::ApplyCustomKernel(u16 radius, const f32* kernel)
{
    const u32 w = m_iWidth, h = m_iHeight;
    const u32 count = w * h;
    if (!IsLocked() || !kernel || !count || m_aPixels.GetCount() != count)
        return;

    // Every output reads the unfiltered picture.
    m_aScratch.RemoveAll(false);
    if (!m_aScratch.Reserve(count) || m_aScratch.AddEmpty(count, false) == kInvalidIndex)
        return;
    std::memcpy(m_aScratch.GetData(), m_aPixels.GetData(), (size_t)count * sizeof(GFXColor));

    Array<u32, 0> columns, rows;
    // Both tables exist before the first pixel is written, so running out of memory can't leave a
    // half-filtered picture.
    if (!BuildClampTable(columns, w, radius) || !BuildClampTable(rows, h, radius))
        return;

    const u64 side = 2ull * radius + 1;
    const u8* src = reinterpret_cast<const u8*>(m_aScratch.GetData());
    u8* dst = reinterpret_cast<u8*>(m_aPixels.GetData());
    for (u32 y = 0; y < h; ++y)
    {
        for (u32 x = 0; x < w; ++x)
        {
            // One sum per byte: the same rule for red, green, blue and alpha.
            f32 sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // The pointer runs straight through the kernel and starts again for each output pixel.
            const f32* weight = kernel;
            for (u64 ky = 0; ky < side; ++ky)
            {
                // The table already includes the shift by -radius: at y = 0 with radius 1, ky 0,
                // 1, 2 read rows 0, 0, 1, so the edge row is repeated.
                const u8* row = src + (u64)rows[(u32)(y + ky)] * w * 4;
                for (u64 kx = 0; kx < side; ++kx, ++weight)
                {
                    const u8* p = row + (u64)columns[(u32)(x + kx)] * 4;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (f32)p[c] * kByteToUnit * *weight;
                }
            }
            u8* out = dst + ((u64)y * w + x) * 4;
            for (int c = 0; c < 4; ++c)
            {
                // Negative weights or a weight sum above 1 can push a sum outside 0-1, so it is
                // clamped before scaling. The cast then drops the fraction: 0.5 gives 127.5,
                // stored as 127.
                const f32 unit = sum[c] < 0.0f ? 0.0f : (sum[c] > 1.0f ? 1.0f : sum[c]);
                const i32 v = (i32)(unit * 255.0f);
                out[c] = (u8)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

void GFXPixelMap::ApplyFilterSharpen()
{
    if (!IsLocked())
        return;
    m_aKernel.RemoveAll(false);
    if (!m_aKernel.Reserve(9) || m_aKernel.AddEmpty(9, false) == kInvalidIndex)
        return;
    // The weights add up to 2 - 8 x 0.125 = 1, so flat areas keep their level and only differences
    // from the neighbours grow.
    for (u32 i = 0; i < 9; ++i)
        m_aKernel[i] = i == 4 ? 2.0f : -0.125f;
    ApplyCustomKernel(1, m_aKernel.GetData());
}

void GFXPixelMap::ApplyFilterLaplace()
{
    if (!IsLocked())
        return;
    m_aKernel.RemoveAll(false);
    if (!m_aKernel.Reserve(9) || m_aKernel.AddEmpty(9, false) == kInvalidIndex)
        return;
    // The weights add up to 8 - 8 = 0, so flat areas go to 0 in each channel, alpha included, and
    // only edges remain.
    for (u32 i = 0; i < 9; ++i)
        m_aKernel[i] = i == 4 ? 8.0f : -1.0f;
    ApplyCustomKernel(1, m_aKernel.GetData());
}

void GFXPixelMap::ApplyFilterBox(u16 radius)
{
    if (!IsLocked() || radius == 0)
        return;
    const u64 side = 2ull * radius + 1;
    const u64 weights = side * side;
    // The side grows as 2 x radius + 1, so radius 8191 (16383 squared weights) is the largest
    // accepted; 8192 returns with the picture unchanged.
    if (weights > kMaxKernelWeights)
        return;
    m_aKernel.RemoveAll(false);
    if (!m_aKernel.Reserve((u32)weights) || m_aKernel.AddEmpty((u32)weights, false) == kInvalidIndex)
        return;
    // Equal weights summing to 1 make a plain average: radius 1 gives nine weights of 1/9.
    const f32 weight = 1.0f / (f32)weights;
    for (u32 i = 0; i < (u32)weights; ++i)
        m_aKernel[i] = weight;
    ApplyCustomKernel(radius, m_aKernel.GetData());
}

} // namespace EngineCore
} // namespace Halvane
