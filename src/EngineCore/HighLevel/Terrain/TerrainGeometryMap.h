// The ground samples of one terrain chunk: a square grid of heights, each with
// a normal packed in three signed bytes, and optionally a grid of texture
// coordinates relaxed along the surface's arc length. Sample (i, j) is element
// i + size * j; the first index runs along world z, the second along world x.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class File;

class TerrainGeometryMap
{
public:
    enum Flag : u8
    {
        kFlagHeights8 = 0x01,      // heights stored as 8-bit steps of 0.01
        kFlagHeights16 = 0x02,     // heights stored as 16-bit steps of 0.01
        kFlagBorderNormals = 0x08, // only border samples store a normal
    };
    static constexpr u8 kRecordVersion = 1;

    struct Element
    {
        f32 fHeight;
        i8 aNormal[3]; // component * 127, truncated
        u8 iSpare;
    };

    TerrainGeometryMap() : m_iSize(0), m_iUnitSize(1), m_iFlags(0), m_iReserved(0) {}

    u8 GetSize() const { return m_iSize; }
    u8 GetUnitSize() const { return m_iUnitSize; }
    u8 GetFlags() const { return m_iFlags; }
    void SetFlags(u8 flags) { m_iFlags = flags; }
    const Array<Element, 22>& GetSamples() const { return m_aSamples; }
    bool HasRelaxedUVs() const { return !m_aRelaxedUVs.IsEmpty(); }

    // A new size empties the samples and adds size * size unset ones (callers
    // fill them or Clear). False when the storage cannot grow.
    bool SetSize(u8 size);
    void SetUnitSize(u8 unit) { m_iUnitSize = unit; }
    void SetHeight(u8 i, u8 j, f32 height);
    void SetNormal(u8 i, u8 j, const Vector3& normal);
    void SetRelaxedUV(u8 i, u8 j, const Vector2& uv);
    f32 GetHeight(u8 i, u8 j) const;
    // (0, 0, 0) when the size is 0.
    Vector3 GetNormal(u8 i, u8 j) const;
    void Clear(f32 height, const Vector3& normal);

    // Without samples: 3.4028235e38 and -3.4028235e38.
    f32 ComputeMinHeight() const;
    f32 ComputeMaxHeight() const;

    // Bilinear reads at fractions a (first index, along z) and b (second
    // index, along x); fractions are clamped to [0, 1]. Size 0: height 0,
    // normal (0, 1, 0), relaxed UV (0, 0).
    f32 GetInterpolatedHeight(f32 a, f32 b) const;
    Vector3 GetInterpolatedNormal(f32 a, f32 b) const;
    Vector2 GetInterpolatedRelaxedUV(f32 a, f32 b) const;

    void ComputeNormals(bool innerOnly);
    bool ComputeRelaxedUVs(u16 iterations);

    // The header bytes and the samples (not the relaxed UVs).
    bool Copy(const TerrainGeometryMap& other);

    // Rounds every height to hundredths in place, then writes the record with
    // the narrowest height encoding the range allows. True.
    bool Save(File& file);
    // False (one log line, the map unchanged) when the record is truncated,
    // its count is below size * size, or memory runs out. Samples past the
    // grid are kept and saved back.
    bool Load(File& file);

private:
    bool InRange(u8 i, u8 j) const { return i < m_iSize && j < m_iSize; }

    u8 m_iSize;
    u8 m_iUnitSize;
    u8 m_iFlags;
    u8 m_iReserved;
    Array<Element, 22> m_aSamples;
    Array<Vector2, 22> m_aRelaxedUVs;
};

} // namespace EngineCore
} // namespace Halvane
