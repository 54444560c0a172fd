// Terrain mask maps: weights, bilinear reads and the stored record.
#include "EngineCore/HighLevel/Terrain/TerrainMaskMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

// Holds, samples and stores one square grid of byte weights. SetSize builds the new array apart
// and moves it in only once the allocation has worked, so a failure leaves the old mask whole;
// asking for the current size keeps the weights as they are. Load fills a temporary mask through
// SetSize in the same way, and Save shrinks a full grid to size 0, which GetInterpolatedValue
// reads as 1.
bool TerrainMaskMap::SetSize(u8 size)
{
    if (size == m_iSize)
        return true;
    Array<u8, 22> weights;
    const u32 count = (u32)size * size;
    if (count)
    {
        if (weights.AddEmpty(count, false) == kInvalidIndex)
            return false;
        memset(weights.GetData(), 0, count);
    }
    m_aWeights = static_cast<Array<u8, 22>&&>(weights);
    m_iSize = size;
    return true;
}

f32 TerrainMaskMap::GetInterpolatedValue(f32 a, f32 b) const
{
    if (m_iSize == 0)
        return 1.0f;
    const u32 s = m_iSize;
    // A NaN fails the first comparison and becomes 0, so the float to integer casts below stay in
    // range.
    a = (a >= 0.0f) ? (a <= 1.0f ? a : 1.0f) : 0.0f;
    b = (b >= 0.0f) ? (b <= 1.0f ? b : 1.0f) : 0.0f;
    const f32 fa = a * (f32)s, fb = b * (f32)s;
    const u32 c0 = (u32)floorf(fa) < s - 1 ? (u32)floorf(fa) : s - 1;
    const u32 c1 = c0 + 1 < s - 1 ? c0 + 1 : s - 1;
    const u32 r0 = (u32)floorf(fb) < s - 1 ? (u32)floorf(fb) : s - 1;
    const u32 r1 = r0 + 1 < s - 1 ? r0 + 1 : s - 1;
    // In the last column both indices meet and the blend yields that one weight. With size 4, a =
    // 0.625 gives fa = 2.5, half of columns 2 and 3 each, while a = 0.9 gives 3.6 and reads column
    // 3 alone.
    const f32 ta = (c0 == c1) ? 1.0f : fa - (f32)c0;
    const f32 tb = (r0 == r1) ? 1.0f : fb - (f32)r0;
    const u8* w = m_aWeights.GetData();
    return ((1.0f - tb) * ((1.0f - ta) * w[c0 + s * r0] + ta * w[c1 + s * r0]) +
            tb * ((1.0f - ta) * w[c0 + s * r1] + ta * w[c1 + s * r1])) *
           (1.0f / 255.0f);
}

bool TerrainMaskMap::Save(File& file)
{
    bool full = m_iSize != 0;
    for (u8 w : m_aWeights)
        if (w != 255)
        {
            full = false;
            break;
        }
    // The collapse changes this mask too, not just the record: SetWeight then does nothing until
    // SetSize gives it a grid again.
    if (full)
    {
        m_aWeights.RemoveAll(true);
        m_iSize = 0;
    }
    file << m_iSize;
    if (m_iSize)
        file.WriteBuffer(m_aWeights.GetData(), 1, m_aWeights.GetCount());
    return true;
}

bool TerrainMaskMap::Load(File& file)
{
    // A mask cut short is refused: weights the file does not hold would
    // shape the ground from whatever bytes came next.
    if (file.GetRemaining() < 1)
    {
        Log::Warning(LogCategory::kLoadSave, "Terrain mask map: truncated record");
        return false;
    }
    u8 size;
    file >> size;
    const u32 count = (u32)size * size;
    if (count > file.GetRemaining())
    {
        Log::WarningF(LogCategory::kLoadSave, "Terrain mask map: %u weights, %u bytes left", count,
                      file.GetRemaining());
        return false;
    }
    TerrainMaskMap mask;
    if (!mask.SetSize(size))
        return false;
    if (count)
        file.ReadBuffer(mask.m_aWeights.GetData(), 1, count);
    m_aWeights = static_cast<Array<u8, 22>&&>(mask.m_aWeights);
    m_iSize = size;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
