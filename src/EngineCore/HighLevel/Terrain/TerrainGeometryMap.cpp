// Terrain chunk samples: heights, packed normals, relaxed texture coordinates,
// bilinear reads and the compact stored record.
#include "EngineCore/HighLevel/Terrain/TerrainGeometryMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

const f32 kNormalScale = 1.0f / 127.0f;

f32 Clamp01(f32 v)
{
    // NaN becomes 0 as well.
    return (v >= 0.0f) ? ((v <= 1.0f) ? v : 1.0f) : 0.0f;
}

// trunc(127 v). A component beyond what a signed byte holds (a normal that
// is not of unit length, or no number) is held at the byte's end: converting
// it would be undefined.
i8 PackComponent(f32 v)
{
    const f32 s = v * 127.0f;
    if (!(s > -129.0f))
        return -128;
    if (s >= 128.0f)
        return 127;
    return (i8)(i32)s;
}

// The four corners and weights of a bilinear read at fractions a, b.
struct Bilinear
{
    u32 i0, i1, j0, j1;
    f32 ta, tb;
};

Bilinear Locate(u8 size, f32 a, f32 b)
{
    Bilinear r;
    const u32 n = (u32)size - 1;
    const f32 fa = Clamp01(a) * (f32)n;
    const f32 fb = Clamp01(b) * (f32)n;
    r.i0 = (u32)fa < n ? (u32)fa : n;
    r.i1 = r.i0 + 1 < n ? r.i0 + 1 : n;
    r.j0 = (u32)fb < n ? (u32)fb : n;
    r.j1 = r.j0 + 1 < n ? r.j0 + 1 : n;
    r.ta = (r.i0 == r.i1) ? 1.0f : fa - (f32)r.i0;
    r.tb = (r.j0 == r.j1) ? 1.0f : fb - (f32)r.j0;
    return r;
}

template <typename T> T Blend(const Bilinear& w, const T& v00, const T& v10, const T& v01, const T& v11)
{
    return (v00 * (1.0f - w.ta) + v10 * w.ta) * (1.0f - w.tb) + (v01 * (1.0f - w.ta) + v11 * w.ta) * w.tb;
}

// Whether stored sample k carries its normal: every sample does, or with
// border-only normals those on the border of the grid (i = k % size and
// j = k / size, so a sample kept past the grid carries one when i is 0 or
// size - 1). A grid of size 0 has no inner samples: each sample it holds
// carries its normal (k % 0 would divide by zero).
bool StoresNormal(u32 k, u32 size, u8 flags)
{
    if (!(flags & TerrainGeometryMap::kFlagBorderNormals) || size == 0)
        return true;
    const u32 i = k % size, j = k / size;
    return i == 0 || j == 0 || i == size - 1 || j == size - 1;
}

} // namespace

bool TerrainGeometryMap::SetSize(u8 size)
{
    if (size == m_iSize)
        return true;
    Array<Element, 22> samples;
    const u32 count = (u32)size * size;
    if (count && samples.AddEmpty(count, false) == kInvalidIndex)
    {
        Log::WarningF(LogCategory::kNone, "Terrain geometry map: no memory for %u samples", count);
        return false;
    }
    m_aSamples = static_cast<Array<Element, 22>&&>(samples);
    m_iSize = size;
    return true;
}

void TerrainGeometryMap::SetHeight(u8 i, u8 j, f32 height)
{
    if (InRange(i, j))
        m_aSamples[i + (u32)m_iSize * j].fHeight = height;
}

void TerrainGeometryMap::SetNormal(u8 i, u8 j, const Vector3& normal)
{
    if (!InRange(i, j))
        return;
    Element& e = m_aSamples[i + (u32)m_iSize * j];
    e.aNormal[0] = PackComponent(normal.x);
    e.aNormal[1] = PackComponent(normal.y);
    e.aNormal[2] = PackComponent(normal.z);
}

void TerrainGeometryMap::SetRelaxedUV(u8 i, u8 j, const Vector2& uv)
{
    if (InRange(i, j) && m_aRelaxedUVs.GetCount() == (u32)m_iSize * m_iSize)
        m_aRelaxedUVs[i + (u32)m_iSize * j] = uv;
}

f32 TerrainGeometryMap::GetHeight(u8 i, u8 j) const
{
    return InRange(i, j) ? m_aSamples[i + (u32)m_iSize * j].fHeight : 0.0f;
}

Vector3 TerrainGeometryMap::GetNormal(u8 i, u8 j) const
{
    if (!InRange(i, j))
        return Vector3(0.0f, 0.0f, 0.0f);
    const Element& e = m_aSamples[i + (u32)m_iSize * j];
    return Vector3(e.aNormal[0] * kNormalScale, e.aNormal[1] * kNormalScale, e.aNormal[2] * kNormalScale);
}

void TerrainGeometryMap::Clear(f32 height, const Vector3& normal)
{
    for (u32 j = 0; j < m_iSize; ++j)
        for (u32 i = 0; i < m_iSize; ++i)
        {
            SetHeight((u8)i, (u8)j, height);
            SetNormal((u8)i, (u8)j, normal);
        }
}

f32 TerrainGeometryMap::ComputeMinHeight() const
{
    f32 lo = 3.4028235e38f;
    for (const Element& e : m_aSamples)
        lo = (e.fHeight < lo) ? e.fHeight : lo;
    return lo;
}

f32 TerrainGeometryMap::ComputeMaxHeight() const
{
    f32 hi = -3.4028235e38f;
    for (const Element& e : m_aSamples)
        hi = (e.fHeight > hi) ? e.fHeight : hi;
    return hi;
}

f32 TerrainGeometryMap::GetInterpolatedHeight(f32 a, f32 b) const
{
    if (m_iSize == 0)
        return 0.0f;
    const Bilinear w = Locate(m_iSize, a, b);
    const u32 s = m_iSize;
    return Blend(w, m_aSamples[w.i0 + s * w.j0].fHeight, m_aSamples[w.i1 + s * w.j0].fHeight,
                 m_aSamples[w.i0 + s * w.j1].fHeight, m_aSamples[w.i1 + s * w.j1].fHeight);
}

Vector3 TerrainGeometryMap::GetInterpolatedNormal(f32 a, f32 b) const
{
    if (m_iSize == 0)
        return Vector3(0.0f, 1.0f, 0.0f);
    const Bilinear w = Locate(m_iSize, a, b);
    Vector3 n = Blend(w, GetNormal((u8)w.i0, (u8)w.j0), GetNormal((u8)w.i1, (u8)w.j0), GetNormal((u8)w.i0, (u8)w.j1),
                      GetNormal((u8)w.i1, (u8)w.j1));
    return n.Normalize();
}

Vector2 TerrainGeometryMap::GetInterpolatedRelaxedUV(f32 a, f32 b) const
{
    if (m_iSize == 0 || m_aRelaxedUVs.GetCount() != (u32)m_iSize * m_iSize)
        return Vector2(0.0f, 0.0f);
    const Bilinear w = Locate(m_iSize, a, b);
    const u32 s = m_iSize;
    return Blend(w, m_aRelaxedUVs[w.i0 + s * w.j0], m_aRelaxedUVs[w.i1 + s * w.j0], m_aRelaxedUVs[w.i0 + s * w.j1],
                 m_aRelaxedUVs[w.i1 + s * w.j1]);
}

void TerrainGeometryMap::ComputeNormals(bool innerOnly)
{
    const i32 size = m_iSize;
    if (size == 0)
        return;
    const f32 unit = m_iUnitSize;
    // The ring around a sample, starting toward +j and turning through -i.
    static const i32 kRing[8][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}};
    const i32 lo = innerOnly ? 1 : 0;
    const i32 hi = innerOnly ? size - 1 : size;
    for (i32 j = lo; j < hi; ++j)
        for (i32 i = lo; i < hi; ++i)
        {
            const f32 h = m_aSamples[(u32)(i + size * j)].fHeight;
            Vector3 d[8];
            for (u32 k = 0; k < 8; ++k)
            {
                i32 ni = i + kRing[k][0], nj = j + kRing[k][1];
                ni = ni < 0 ? 0 : (ni > size - 1 ? size - 1 : ni);
                nj = nj < 0 ? 0 : (nj > size - 1 ? size - 1 : nj);
                d[k] = Vector3(kRing[k][0] * unit, m_aSamples[(u32)(ni + size * nj)].fHeight - h, kRing[k][1] * unit);
                d[k].Normalize();
            }
            // Quadrants: pairs (0,1),(1,2) toward (-i,+j); (2,3),(3,4) toward
            // (-i,-j); (4,5),(5,6) toward (+i,-j); (6,7),(7,0) toward (+i,+j).
            const bool quadrant[4] = {i > 0 && j < size - 1, i > 0 && j > 0, i < size - 1 && j > 0,
                                      i < size - 1 && j < size - 1};
            Vector3 s(0.0f, 0.0f, 0.0f);
            for (u32 k = 0; k < 8; ++k)
                if (quadrant[k / 2])
                    s += d[(k + 1) & 7].Cross(d[k]);
            s.Normalize();
            SetNormal((u8)i, (u8)j, Vector3(s.z, s.y, s.x));
        }
}

bool TerrainGeometryMap::ComputeRelaxedUVs(u16 iterations)
{
    const u32 size = m_iSize;
    const u32 count = size * size;
    Array<Vector2, 22> uvs;
    Array<Vector3, 22> grid[2];
    if (count && (uvs.AddEmpty(count, true) == kInvalidIndex || grid[0].AddEmpty(count, true) == kInvalidIndex ||
                  grid[1].AddEmpty(count, true) == kInvalidIndex))
        return false;
    Array<Vector3, 22>& g = grid[0];
    // A unit size of 0 would make every height infinite (0 / 0 for flat
    // ground) and every relaxed coordinate NaN: such a map is relaxed in
    // units of 1 instead.
    const f32 unit = m_iUnitSize ? (f32)m_iUnitSize : 1.0f;
    f32 lowest = 9999.0f;
    for (u32 k = 0; k < count; ++k)
    {
        g[k].z = m_aSamples[k].fHeight / unit;
        lowest = g[k].z < lowest ? g[k].z : lowest;
    }
    for (u32 k = 0; k < count; ++k)
        g[k].z -= lowest;
    // Arc length along i (x) and along j (y), as fractions of the line. A
    // one-sample line has no length: its fraction is 0, not the NaN of 0 / 0.
    for (u32 j = 0; j < size; ++j)
    {
        f32 total = 0.0f;
        for (u32 i = 1; i < size; ++i)
        {
            const f32 dz = g[i + size * j].z - g[i - 1 + size * j].z;
            total += sqrtf(1.0f + dz * dz);
        }
        f32 run = 0.0f;
        for (u32 i = 0; i < size; ++i)
        {
            if (i)
            {
                const f32 dz = g[i + size * j].z - g[i - 1 + size * j].z;
                run += sqrtf(1.0f + dz * dz);
            }
            g[i + size * j].x = total > 0.0f ? run / total : 0.0f;
        }
    }
    for (u32 i = 0; i < size; ++i)
    {
        f32 total = 0.0f;
        for (u32 j = 1; j < size; ++j)
        {
            const f32 dz = g[i + size * j].z - g[i + size * (j - 1)].z;
            total += sqrtf(1.0f + dz * dz);
        }
        f32 run = 0.0f;
        for (u32 j = 0; j < size; ++j)
        {
            if (j)
            {
                const f32 dz = g[i + size * j].z - g[i + size * (j - 1)].z;
                run += sqrtf(1.0f + dz * dz);
            }
            g[i + size * j].y = total > 0.0f ? run / total : 0.0f;
        }
    }
    for (u32 k = 0; k < count; ++k)
        g[k].z = 1.0f - m_aSamples[k].aNormal[1] * kNormalScale;
    u32 from = 0;
    for (u32 pass = 0; pass < iterations && size > 2; ++pass)
    {
        const Array<Vector3, 22>& p = grid[from];
        Array<Vector3, 22>& q = grid[from ^ 1];
        q.Copy(p);
        for (u32 j = 1; j + 1 < size; ++j)
            for (u32 i = 1; i + 1 < size; ++i)
            {
                const Vector3& c = p[i + size * j];
                const Vector3& ip = p[i + 1 + size * j];
                const Vector3& im = p[i - 1 + size * j];
                const Vector3& jp = p[i + size * (j + 1)];
                const Vector3& jm = p[i + size * (j - 1)];
                const f32 pp = ip.z - im.z, P = pp * fabsf(pp);
                const f32 qq = jp.z - jm.z, Q = qq * fabsf(qq);
                Vector3& o = q[i + size * j];
                o.x = (2.0f * c.x + 0.5f * ((1.0f + P) * ip.x + (1.0f - P) * im.x)) / 3.0f;
                o.y = (2.0f * c.y + 0.5f * ((1.0f + Q) * jp.y + (1.0f - Q) * jm.y)) / 3.0f;
                o.z = (2.0f * c.z +
                       0.25f * ((1.0f + P) * ip.z + (1.0f - P) * im.z + (1.0f - Q) * jm.z + (1.0f + Q) * jp.z)) /
                      3.0f;
            }
        from ^= 1;
    }
    for (u32 k = 0; k < count; ++k)
        uvs[k] = Vector2(Clamp01(grid[from][k].x), Clamp01(grid[from][k].y));
    m_aRelaxedUVs = static_cast<Array<Vector2, 22>&&>(uvs);
    return true;
}

bool TerrainGeometryMap::Copy(const TerrainGeometryMap& other)
{
    if (this == &other)
        return true;
    if (!m_aSamples.Copy(other.m_aSamples))
        return false;
    m_iSize = other.m_iSize;
    m_iUnitSize = other.m_iUnitSize;
    m_iFlags = other.m_iFlags;
    m_iReserved = other.m_iReserved;
    return true;
}

bool TerrainGeometryMap::Save(File& file)
{
    f32 lo = 3.4028235e38f, hi = -3.4028235e38f;
    for (Element& e : m_aSamples)
    {
        const f32 x = e.fHeight * 100.0f;
        const f32 f = floorf(x);
        e.fHeight = ((x - f > 0.5f) ? f + 1.0f : f) / 100.0f;
        lo = e.fHeight < lo ? e.fHeight : lo;
        hi = e.fHeight > hi ? e.fHeight : hi;
    }
    // The range is truncated as stored files expect; the steps themselves
    // are rounded to the nearest (heights are whole hundredths now, and
    // truncating a float difference could drop a step). A rounded step is at
    // most one above the truncated range, so it still fits its width.
    const f32 span = m_aSamples.IsEmpty() ? 0.0f : floorf((hi - lo) * 100.0f);
    m_iFlags &= (u8) ~(kFlagHeights8 | kFlagHeights16);
    if (span <= 254.0f)
        m_iFlags |= kFlagHeights8;
    else if (span <= 65534.0f)
        m_iFlags |= kFlagHeights16;
    const f32 base = m_aSamples.IsEmpty() ? 0.0f : lo;

    file << kRecordVersion << m_iSize << m_iUnitSize << m_iFlags << m_iReserved;
    if (m_iFlags & (kFlagHeights8 | kFlagHeights16))
        file << base;
    file << (u16)m_aSamples.GetCount();
    const u32 size = m_iSize;
    for (u32 k = 0; k < m_aSamples.GetCount(); ++k)
    {
        const Element& e = m_aSamples[k];
        if (m_iFlags & (kFlagHeights8 | kFlagHeights16))
        {
            const u32 step = (u32)lround(((f64)e.fHeight - (f64)base) * 100.0);
            if (m_iFlags & kFlagHeights8)
                file << (u8)step;
            else
                file << (u16)step;
        }
        else
            file << e.fHeight;
        if (StoresNormal(k, size, m_iFlags))
            file << e.aNormal[0] << e.aNormal[2];
    }
    return true;
}

bool TerrainGeometryMap::Load(File& file)
{
    // A header or samples cut short are refused: a grid made of bytes the
    // file does not hold would be ground at heights nobody stored.
    if (file.GetRemaining() < 5)
    {
        Log::Warning(LogCategory::kLoadSave, "Terrain geometry map: truncated header");
        return false;
    }
    u8 version, size, unit, flags, reserved;
    file >> version >> size >> unit >> flags >> reserved;
    f32 base = 0.0f;
    const bool stepped = (flags & (kFlagHeights8 | kFlagHeights16)) != 0;
    if (file.GetRemaining() < (stepped ? 6u : 2u))
    {
        Log::Warning(LogCategory::kLoadSave, "Terrain geometry map: truncated header");
        return false;
    }
    if (stepped)
        file >> base;
    u16 count;
    file >> count;
    // Fewer samples than size x size would leave every read of the grid
    // past the samples: such a map is read past (so the records after it
    // stay in step) and loads empty. More are kept as read (and saved back):
    // the grid is their first size x size.
    const bool whole = (u32)count >= (u32)size * size;
    const u32 heightBytes = (flags & kFlagHeights8) ? 1 : (flags & kFlagHeights16) ? 2 : 4;
    const u32 normalBytes = version == 0 ? 3 : 2;
    u32 normals = 0;
    for (u32 k = 0; k < count; ++k)
        normals += StoresNormal(k, size, flags) ? 1 : 0;
    const u64 need = (u64)count * heightBytes + (u64)normals * normalBytes;
    if (need > file.GetRemaining())
    {
        Log::WarningF(LogCategory::kLoadSave, "Terrain geometry map: %u samples need %llu bytes, %u left", count,
                      (unsigned long long)need, file.GetRemaining());
        return false;
    }
    if (!whole)
    {
        Log::WarningF(LogCategory::kLoadSave, "Terrain geometry map: %u samples for a size of %u", count, size);
        file.SetCursor(file.GetCursor() + (u32)need);
        m_aSamples.RemoveAll(true);
        m_aRelaxedUVs.RemoveAll(true);
        m_iSize = 0;
        m_iUnitSize = unit;
        m_iFlags = flags;
        m_iReserved = reserved;
        return true;
    }
    TerrainGeometryMap map;
    if (count && map.m_aSamples.AddEmpty(count, false) == kInvalidIndex)
    {
        Log::WarningF(LogCategory::kNone, "Terrain geometry map: no memory for %u samples", (u32)count);
        return false;
    }
    map.m_iSize = size;
    map.m_iUnitSize = unit;
    map.m_iFlags = flags;
    map.m_iReserved = reserved;
    for (u32 k = 0; k < count; ++k)
    {
        Element& e = map.m_aSamples[k];
        if (flags & kFlagHeights8)
        {
            u8 step;
            file >> step;
            e.fHeight = base + step * 0.01f;
        }
        else if (flags & kFlagHeights16)
        {
            u16 step;
            file >> step;
            e.fHeight = base + step * 0.01f;
        }
        else
            file >> e.fHeight;
        e.aNormal[0] = e.aNormal[1] = e.aNormal[2] = 0;
        e.iSpare = 0;
        if (!StoresNormal(k, size, flags))
            continue;
        i8 x, y = 0, z;
        file >> x;
        if (version == 0)
            file >> y;
        file >> z;
        if (version != 0)
        {
            // x and z of more than unit length leave no y: the root of a
            // negative rest would be no number, and converting it undefined.
            const i32 rest = 16129 - (i32)x * x - (i32)z * z;
            y = rest > 0 ? (i8)(i32)sqrtf((f32)rest) : 0;
        }
        e.aNormal[0] = x;
        e.aNormal[1] = y;
        e.aNormal[2] = z;
    }
    if (flags & kFlagBorderNormals)
        map.ComputeNormals(true);
    m_aSamples = static_cast<Array<Element, 22>&&>(map.m_aSamples);
    m_iSize = size;
    m_iUnitSize = unit;
    m_iFlags = flags;
    m_iReserved = reserved;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
