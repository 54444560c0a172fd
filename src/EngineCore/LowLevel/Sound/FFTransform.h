// Spectrum analysis of captured sound: the in-place complex FFT used by the
// voice encoder's noise gate, and FFTransform, which turns a block of integer
// samples into magnitudes (or real parts) through a radix-2 FFT whose
// twiddle factors come from a shared quarter-wave table.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// In place over n complex values stored as 2n interleaved floats (real,
// imaginary); n a power of two. sign +1 sums with e^(+2 pi i jk / n), -1
// with e^(-2 pi i jk / n); no normalisation.
void FastFourierTransform(f32* data, u32 n, int sign);

// A cursor over integer samples: 1 or 2 bytes each (any other size reads
// -1), two interleaved channels of which selector 1 reads the second.
struct FFTSampleIter
{
    u32 iSelector = 0;
    const u8* pData = nullptr;
    i32 iLength = 0; // bytes
    i32 iBytesPerSample = 2;
    u8 bInterleaved = 0;
    i32 iPosition = 0; // bytes

    u32 GetSampleCount() const;
    // The sample at the position, which then advances by one sample (two
    // when interleaved). Reads nothing past the data (0 there).
    i32 Next();
};

class FFTransform
{
public:
    FFTransform();
    ~FFTransform();
    FFTransform(const FFTransform&) = delete;
    FFTransform& operator=(const FFTransform&) = delete;

    // Allocates the three arrays of capacity floats; false when that fails.
    bool Init(i32 sampleRate, i32 capacity);
    // The transform of the iterator's samples (n of them, a power of two not
    // above the capacity): realOnly gives 2 Re(X_j) / n, otherwise |X_0| / n
    // and 2 |X_j| / n, for j < n / 2. False without arrays or with too many
    // samples.
    bool fftTransformMag(FFTSampleIter& iter, bool realOnly);

    const f32* GetOutput() const { return m_pOutput; }
    i32 GetSampleCount() const { return m_iSampleCount; }
    i32 GetCapacity() const { return m_iCapacity; }
    i32 GetSampleRate() const { return m_iSampleRate; }

    // cos and sin of k * 2 pi / n read from the shared table (n a power of
    // two not above 8192).
    static void Twiddle(u32 k, u32 n, f32& c, f32& s);

private:
    void Free();

    i32 m_iSampleRate;
    i32 m_iSampleCount;
    i32 m_iCapacity;
    f32* m_pOutput;
    f32* m_pReal;
    f32* m_pImaginary;
};

} // namespace EngineCore
} // namespace Halvane
