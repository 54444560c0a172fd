// Height maps: storage, sampling and the .hmp file.
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

TerrainHeightMap::TerrainHeightMap()
    : Resource(kTypeHeightMap), m_iWidth(0), m_iHeight(0), m_iUnitSize(1), m_iReserved1(0), m_iReserved2(0)
{
    AddFlags(kFlagSaveable);
}

bool TerrainHeightMap::Create(TerrainHeightMap*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate height map.");
    return false;
}

bool TerrainHeightMap::SetSize(u16 width, u16 height)
{
    if (width == m_iWidth && height == m_iHeight)
        return true;
    m_aValues.RemoveAll(true);
    m_iWidth = m_iHeight = 0;
    const u32 n = (u32)width * height;
    if (n && m_aValues.AddEmpty(n, false) == kInvalidIndex)
        return false;
    m_iWidth = width;
    m_iHeight = height;
    return true;
}

void TerrainHeightMap::SetValue(u16 column, u16 row, f32 value)
{
    if (column < m_iWidth && row < m_iHeight)
        m_aValues[column + (u32)m_iWidth * row] = value;
}

void TerrainHeightMap::Clear(f32 value)
{
    for (f32& v : m_aValues)
        v = value;
}

void TerrainHeightMap::FindValueRange(f32& lowest, f32& highest) const
{
    lowest = 3.4028235e38f;
    highest = -3.4028235e38f;
    for (f32 v : m_aValues)
    {
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
}

f32 TerrainHeightMap::GetInterpolatedValue(f32 a, f32 b) const
{
    // Fewer values than the grid (a damaged file) would be sampled past, and
    // so would a grid of no width or no height with the other side set.
    if (m_iWidth == 0 || m_iHeight == 0 || m_aValues.GetCount() < (u32)m_iWidth * m_iHeight)
        return 1.0f;
    // Outside fractions would reach past the grid.
    a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    b = b > 0.0f ? (b < 1.0f ? b : 1.0f) : 0.0f;
    const f32 fa = a * m_iWidth, fb = b * m_iHeight;
    const u32 w1 = m_iWidth - 1u, h1 = m_iHeight - 1u;
    const u32 c0 = (u32)floorf(fa) < w1 ? (u32)floorf(fa) : w1;
    const u32 c1 = c0 + 1 < w1 ? c0 + 1 : w1;
    const u32 r0 = (u32)floorf(fb) < h1 ? (u32)floorf(fb) : h1;
    const u32 r1 = r0 + 1 < h1 ? r0 + 1 : h1;
    const f32 ta = c0 == c1 ? 1.0f : fa - (f32)c0;
    const f32 tb = r0 == r1 ? 1.0f : fb - (f32)r0;
    return (1.0f - tb) * ((1.0f - ta) * At(c0, r0) + ta * At(c1, r0)) +
           tb * ((1.0f - ta) * At(c0, r1) + ta * At(c1, r1));
}

void TerrainHeightMap::SaveBody(File& file) const
{
    file << m_iWidth << m_iHeight << m_iUnitSize << m_iReserved1 << m_iReserved2 << m_aValues.GetCount();
    if (!m_aValues.IsEmpty())
        file.WriteBuffer(m_aValues.GetData(), 4, m_aValues.GetCount());
}

bool TerrainHeightMap::LoadBody(File& file)
{
    if (file.GetRemaining() < 12)
    {
        Log::WarningF(LogCategory::kLoadSave, "Height map '%s': truncated header", GetName().CStr());
        return false;
    }
    u16 width, height, unit;
    u8 r1, r2;
    u32 count;
    file >> width >> height >> unit >> r1 >> r2 >> count;
    // Values are kept as they were stored, fewer or more than the grid (the
    // sampler answers 1.0 for a grid they do not fill). A count beyond the
    // bytes left (a file cut short) keeps the values there are: it is not
    // trusted for the allocation.
    const bool whole = (u64)count * 4 <= file.GetRemaining();
    if (!whole)
    {
        Log::WarningF(LogCategory::kLoadSave, "Height map '%s': %u values, %u bytes left", GetName().CStr(), count,
                      file.GetRemaining());
        count = file.GetRemaining() / 4;
    }
    Array<f32, 22> values;
    if (count && values.AddEmpty(count, false) == kInvalidIndex)
        return false;
    for (u32 i = 0; i < count; ++i)
        file >> values[i];
    m_iWidth = width;
    m_iHeight = height;
    m_iUnitSize = unit;
    m_iReserved1 = r1;
    m_iReserved2 = r2;
    m_aValues.RemoveAll(true);
    m_aValues.Copy(values);
    return whole;
}

bool TerrainHeightMap::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // Only a file that cannot be opened or whose header is refused fails: a
    // damaged body keeps what it holds (logged).
    LoadBody(file);
    file.Close();
    RemoveFlags(kFlagModified);
    return true;
}

bool TerrainHeightMap::Reload()
{
    m_aValues.RemoveAll(true);
    m_iWidth = m_iHeight = 0;
    return Load();
}

bool TerrainHeightMap::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    SaveBody(file);
    const bool written = file.Close();
    if (written)
        RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
