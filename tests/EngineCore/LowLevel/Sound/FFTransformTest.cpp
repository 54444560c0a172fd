// The voice encoder's complex FFT and the capture analyser's transform
// against numpy, and the device's activity and spectrum levels.
#include "EngineCore/LowLevel/Sound/FFTransform.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Runs a numpy expression on the values, which it sees as the array a, and returns the result as a
// flat list. If the command fails, the check is recorded and the list will normally be empty, so
// callers have to check its size before indexing.
std::vector<double> Numpy(const std::string& expr, const std::vector<double>& in)
{
    QovTest::TempDir dir;
    std::string text;
    char line[64];
    for (double v : in)
    {
        std::snprintf(line, sizeof line, "%.9g\n", v);
        text += line;
    }
    EXPECT_TRUE(QovTest::WriteFile(dir.File("in.txt"), text));
    // The program stands in double quotes for the shell, so an expression must not contain any.
    // reshape(-1) flattens by rows, which turns a column of real and one of imaginary parts into
    // interleaved pairs.
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np, sys; a = np.loadtxt(sys.argv[1]); r = " + expr +
                            "; np.savetxt(sys.argv[2], np.asarray(r).reshape(-1), fmt='%.9g')\" " +
                            dir.File("in.txt") + " " + dir.File("out.txt");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "python3 with numpy is needed";
    std::string out;
    QovTest::ReadFile(dir.File("out.txt"), out);
    std::istringstream s(out);
    std::vector<double> v;
    double x;
    while (s >> x)
        v.push_back(x);
    return v;
}

TEST(FastFourierTransform, BothSignsMatchNumpy)
{
    // 64 complex points are 128 values: real parts at even indices, imaginary parts at odd ones.
    const u32 n = 64;
    std::vector<double> in(2 * n);
    srand(7);
    for (double& v : in)
        v = (rand() % 20001 - 10000) / 10.0;
    // Sign -1 is the forward transform. Sign +1 is the inverse without scaling: numpy's ifft
    // divides by 64, and len(a) / 2 multiplies that back.
    struct Row
    {
        int sign;
        const char* expr;
    } rows[] = {
        {-1, "(lambda c: np.column_stack((c.real, c.imag)))(np.fft.fft(a[0::2] + 1j * a[1::2]))"},
        {+1, "(lambda c: np.column_stack((c.real, c.imag)))(np.fft.ifft(a[0::2] + 1j * a[1::2]) * len(a) / 2)"},
    };
    for (const Row& r : rows)
    {
        const std::vector<double> want = Numpy(r.expr, in);
        ASSERT_EQ(want.size(), in.size());
        // The transform works in place, so each sign needs a fresh copy of the input.
        std::vector<f32> data(in.begin(), in.end());
        FastFourierTransform(data.data(), n, r.sign);
        for (u32 i = 0; i < 2 * n; ++i)
            EXPECT_NEAR(data[i], want[i], 0.05 + 1e-4 * std::fabs(want[i])) << "sign " << r.sign << " at " << i;
    }
}

TEST(FFTransform, MagnitudesAndRealPartsMatchNumpy)
{
    const u32 n = 1024;
    std::vector<i16> samples(n);
    std::vector<double> in(n);
    srand(11);
    for (u32 i = 0; i < n; ++i)
    {
        // Exactly 37 periods fit into the block, so the sine falls on bin 37 without spreading.
        // With noise the peak is at most 9000, well inside an i16.
        samples[i] = (i16)(8000.0 * std::sin(2.0 * M_PI * 37.0 * i / n) + (rand() % 2001 - 1000));
        // Takes the value after truncation to i16, so numpy works on the same numbers as the
        // transform.
        in[i] = samples[i];
    }
    FFTransform t;
    ASSERT_TRUE(t.Init(11025, 2048));
    // Real parts are scaled by 2 / n. Magnitudes are too, except bin 0, which gets 1 / n; this way
    // a sine of amplitude 8000 shows as about 8000.
    struct Row
    {
        bool realOnly;
        const char* expr;
    } rows[] = {
        {true, "(2 * np.fft.fft(a).real / len(a))[: len(a) // 2]"},
        {false, "(lambda m: np.concatenate(([m[0] / len(a)], 2 * m[1:] / len(a))))(np.abs(np.fft.fft(a))[: len(a) // 2])"},
    };
    for (const Row& r : rows)
    {
        FFTSampleIter it;
        it.pData = reinterpret_cast<const u8*>(samples.data());
        it.iLength = (i32)(n * 2);
        it.iBytesPerSample = 2;
        ASSERT_TRUE(t.fftTransformMag(it, r.realOnly));
        EXPECT_EQ(t.GetSampleCount(), (i32)n);
        const std::vector<double> want = Numpy(r.expr, in);
        ASSERT_EQ(want.size(), n / 2);
        for (u32 j = 0; j < n / 2; ++j)
            EXPECT_NEAR(t.GetOutput()[j], want[j], 0.5 + 2e-3 * std::fabs(want[j])) << r.realOnly << " bin " << j;
    }
    // More samples than the capacity, or no arrays: false.
    FFTSampleIter big;
    // 4096 samples are twice the 2048 given to Init.
    std::vector<i16> many(4096);
    big.pData = reinterpret_cast<const u8*>(many.data());
    big.iLength = 8192;
    EXPECT_FALSE(t.fftTransformMag(big, true));
    FFTransform empty;
    EXPECT_FALSE(empty.fftTransformMag(big, true));
}

TEST(FFTSampleIter, ReadsTheChosenChannelOfItsWidth)
{
    // As little-endian 16-bit samples these are 1, -1, 2, -2.
    const u8 bytes[] = {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFE, 0xFF};
    // Interleaved, selector 1 takes the second sample of each pair and selector 2 the first. A
    // width of 3 still counts 8 / 3 = 2 samples, but Next returns -1 for each instead of combining
    // the bytes, which would give -65535 for the first.
    struct Row
    {
        u32 selector;
        i32 width;
        u8 interleaved;
        u32 count;
        std::vector<i32> values;
    } rows[] = {
        {0, 2, 0, 4, {1, -1, 2, -2}},
        {1, 2, 1, 2, {-1, -2}},
        {2, 2, 1, 2, {1, 2}},
        {0, 1, 0, 8, {1, 0, -1, -1, 2, 0, -2, -1}},
        {0, 3, 0, 2, {-1, -1}},
    };
    for (const Row& r : rows)
    {
        FFTSampleIter it;
        it.iSelector = r.selector;
        it.pData = bytes;
        it.iLength = sizeof(bytes);
        it.iBytesPerSample = r.width;
        it.bInterleaved = r.interleaved;
        EXPECT_EQ(it.GetSampleCount(), r.count);
        for (i32 v : r.values)
            EXPECT_EQ(it.Next(), v) << r.selector << " " << r.width;
    }
}

// Records nothing: it only gives the device a source, without which the analyser can't be enabled.
// The test passes the samples in itself.
class PluggedSource : public SNDCaptureSource
{
public:
    bool Start(SNDDevice*, u32) override { return true; }
    void Stop() override {}
};

TEST(SNDDeviceSpectrum, ActivityAndGroupedLevels)
{
    SNDDevice device;
    PluggedSource source;
    EXPECT_FALSE(device.EnableAudioCaptureSpectrumAnalyzer(true)); // no capture
    device.SetCaptureSource(&source);
    device.SetAudioCaptureSpectrumLevelCount(8);
    ASSERT_TRUE(device.EnableAudioCaptureSpectrumAnalyzer(true));
    ASSERT_TRUE(device.EnableAudioCaptureSpectrumAnalyzer(true));

    // Cosines on bins 60 and 500 of a 1024-sample block: width 512 / 9 = 56,
    // groups of 57 bins, the first (0-56) dropped; bin 60 is in level 0 and
    // bin 500 in the unfinished last group, level 7.
    std::vector<i16> block(1500);
    for (u32 i = 0; i < block.size(); ++i)
        block[i] = (i16)(2550.0 * std::cos(2.0 * M_PI * 60.0 * i / 1024.0) +
                         5100.0 * std::cos(2.0 * M_PI * 500.0 * i / 1024.0));
    // At i = 0 both cosines are 1, so the peak is 2550 + 5100 = 7650 and the activity about 0.233.
    int peak = 0;
    for (i16 v : block)
        peak = std::max(peak, std::abs((int)v));
    // The size is in bytes, 3000 for the 1500 samples.
    device.ComputeActivityAndSpectrumLevels(block.data(), (u32)block.size() * 2);
    EXPECT_FLOAT_EQ(device.GetAudioCaptureActivityLevel(), peak / 32768.0f);
    // Level 0 covers bins 57 to 113 and level 7 bins 456 to 511. An amplitude of 2550 gives 10 and
    // 5100 gives 20, one step per 255.
    const f32 want[8] = {10, 0, 0, 0, 0, 0, 0, 20};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_NEAR(device.GetAudioCaptureSpectrumLevelAt(i), want[i], 0.1f) << i;

    // A peak of 16384 is an activity of 0.5; a block of 127 samples leaves
    // the levels.
    std::vector<i16> small(127, 0);
    small[5] = -16384;
    // 254 bytes are 127 samples: the activity follows the new block while level 0 keeps the 10 of
    // the block before.
    device.ComputeActivityAndSpectrumLevels(small.data(), 254);
    EXPECT_FLOAT_EQ(device.GetAudioCaptureActivityLevel(), 0.5f);
    EXPECT_NEAR(device.GetAudioCaptureSpectrumLevelAt(0), 10.0f, 0.1f);

    EXPECT_TRUE(device.EnableAudioCaptureSpectrumAnalyzer(false));
    EXPECT_FALSE(device.IsAudioCaptureSpectrumAnalyzerEnabled());
    // The source is declared after the device and so destroyed first; the device has to let go of
    // it before that.
    device.SetCaptureSource(nullptr);
}

} // namespace
