// A rectangular grid of float heights ("HeightMaps/<name>.hmp") that the
// terrain's geometry modifiers reference by name and an editing host samples
// to shape chunks. Value (column c, row r) is at c + width * r.
//
// File body after the common resource header (version 0): u16 width,
// u16 height, u16 unit size, two reserved bytes (kept as read), u32 value
// count, then the floats row after row.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;

class TerrainHeightMap : public Resource
{
public:
    static constexpr u8 kFileVersion = 0;

    // An empty map with count 1; false (logged) when memory runs out.
    static bool Create(TerrainHeightMap*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    // Empties the values and loads again.
    bool Reload() override;
    bool Save() override;

    TerrainHeightMap();
    ~TerrainHeightMap() override {}

    u16 GetWidth() const { return m_iWidth; }
    u16 GetHeight() const { return m_iHeight; }
    u16 GetUnitSize() const { return m_iUnitSize; }
    const Array<f32, 22>& GetValues() const { return m_aValues; }

    // A new size empties the values and adds width * height unset ones;
    // false when the storage cannot grow.
    bool SetSize(u16 width, u16 height);
    void SetUnitSize(u16 unit) { m_iUnitSize = unit; }
    void SetValue(u16 column, u16 row, f32 value);
    void Clear(f32 value);
    // Without values: 3.4028235e38 and -3.4028235e38.
    void FindValueRange(f32& lowest, f32& highest) const;
    // Bilinear sample at fractions a (columns) and b (rows) of the full width
    // and height, so 1 reaches the last value; fractions are clamped to
    // [0, 1]. An empty map samples 1.
    f32 GetInterpolatedValue(f32 a, f32 b) const;

    // The body after the resource header. LoadBody keeps the values as
    // stored; false (one log line) when the header is cut (the map
    // unchanged) or the count is beyond the bytes left (the values there are
    // are kept).
    void SaveBody(File& file) const;
    bool LoadBody(File& file);

private:
    f32 At(u32 c, u32 r) const { return m_aValues[c + (u32)m_iWidth * r]; }

    u16 m_iWidth;
    u16 m_iHeight;
    u16 m_iUnitSize;
    u8 m_iReserved1;
    u8 m_iReserved2;
    Array<f32, 22> m_aValues;
};

} // namespace EngineCore
} // namespace Halvane
