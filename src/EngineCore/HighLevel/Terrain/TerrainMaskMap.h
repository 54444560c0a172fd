// A square grid of 8-bit weights over one terrain chunk (a layer's coverage or
// density). Size 0 means full weight everywhere; a mask that is full
// everywhere is stored as size 0. Weight (column c, row r) is at c + size * r.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

class TerrainMaskMap
{
public:
    TerrainMaskMap() : m_iSize(0), m_iReserved(0) {}

    u8 GetSize() const { return m_iSize; }
    const Array<u8, 22>& GetWeights() const { return m_aWeights; }
    // A new size empties the weights and adds size * size zero weights.
    bool SetSize(u8 size);
    void SetWeight(u8 column, u8 row, u8 weight)
    {
        if (column < m_iSize && row < m_iSize)
            m_aWeights[column + (u32)m_iSize * row] = weight;
    }
    // Weight at fractions a (columns) and b (rows), clamped to [0, 1]; the
    // answer is in [0, 1], 1 for size 0.
    f32 GetInterpolatedValue(f32 a, f32 b) const;

    // Collapses an all-255 mask to size 0 first. True.
    bool Save(File& file);
    // False (one log line, the mask unchanged) when the weights are cut short.
    bool Load(File& file);

private:
    u8 m_iSize;
    u8 m_iReserved;
    Array<u8, 22> m_aWeights;
};

} // namespace EngineCore
} // namespace Halvane
