// Two-dimensional inverse FFT over a square grid of complex values, unscaled,
// with a checkerboard sign that moves the zero frequency of a centred
// spectrum to the grid's centre; the ocean turns its wave spectrum into a
// height field with it and then normalises into [0, 1].
#pragma once

#include "EngineCore/LowLevel/Core/Vector2.h"

namespace Halvane {
namespace EngineCore {

class IFFTransform
{
public:
    IFFTransform();
    ~IFFTransform();
    IFFTransform(const IFFTransform&) = delete;
    IFFTransform& operator=(const IFFTransform&) = delete;

    // res must be a power of two (1 included); false and unchanged otherwise.
    bool Initialize(int res);
    // The complex input (x real, y imaginary), res x res row by row; not owned.
    bool SetSource(Vector2* source);
    // data[r][c] = (-1)^(r+c+1) * Re(sum over the source of s[k][l] e^(+2 pi i (rk + cl) / res)).
    bool Execute();
    // range 0: the largest magnitude seen so far (it only grows) + 1e-6.
    // Every value becomes (v + range) / (2 range), clamped to [0, 1].
    bool Normalize(float range);

    // data[row * res + col]; 0 outside the grid or before Initialize.
    float GetValue(int row, int col) const
    {
        // A cell outside the grid (or no grid) would be read past the array.
        if (!m_pData || row < 0 || col < 0 || row >= m_iResolution || col >= m_iResolution)
            return 0.0f;
        return m_pData[row * m_iResolution + col];
    }
    const float* GetData() const { return m_pData; }
    int GetFFTResolution() const { return m_iResolution; }
    float GetMaximalValue() const { return m_fMaximalValue; }

private:
    void FreeArrays();

    Vector2* m_pSource;
    float* m_pData;
    float* m_pImaginary;
    int m_iResolution;
    float m_fMaximalValue;
};

} // namespace EngineCore
} // namespace Halvane
