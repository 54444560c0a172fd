/*
 * Checks the Perlin noise tables and functions, then the inverse FFT, against values worked out
 * independently. The table test replays the C library's random sequence, so it depends on the
 * exact number and order of draws. The transform tests go through Initialize, SetSource, Execute
 * and then Normalize or the getters, starting with single impulses whose result is known by hand.
 * The last test writes a pseudo-random spectrum to a text file, runs numpy on it and compares
 * every output value.
 */
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/Perlin.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

TEST(Perlin, TablesFollowTheCLibraryGenerator)
{
    ASSERT_TRUE(Perlin::Init());
    // Replay the C library's sequence after srand(0): six values per index,
    // then one swap index per entry.
    srand(0);
    // The remainder is 0 to 8191, so the result runs from -1 up to, but not including, 1. A
    // remainder of 6144 gives (6144 - 4096) / 4096 = 0.5.
    const auto f = [] { return (float)((rand() % 8192) - 4096) / 4096.0f; };
    std::vector<int> perm(4096);
    for (int i = 0; i < 4096; ++i)
    {
        perm[i] = i;
        const float g1 = f();
        // Each draw has its own variable because declarators are evaluated left to right. Calls to
        // f() placed directly among constructor arguments could run in another order and swap the
        // components.
        const float gx = f(), gy = f();
        const float hx = f(), hy = f(), hz = f();
        ASSERT_EQ(Perlin::GetGradient1(i), g1) << i;
        ASSERT_EQ(Perlin::GetGradient2(i), Vector2(gx, gy).Normalize()) << i;
        ASSERT_EQ(Perlin::GetGradient3(i), Vector3(hx, hy, hz).Normalize()) << i;
    }
    // The swaps continue the same random sequence, so they have to come after all 4096 * 6
    // gradient draws.
    for (int i = 0; i < 4096; ++i)
        std::swap(perm[i], perm[rand() % 4096]);
    // 4096 entries that together cover every value from 0 to 4095 can hold no duplicate, so the
    // table is a true permutation.
    std::vector<bool> seen(4096, false);
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ(Perlin::GetPermutation(i), perm[i]) << i;
        seen[perm[i]] = true;
    }
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE(seen[i]);
    // The second part repeats the first.
    for (int k = 0; k < 4098; ++k)
    {
        // The loop goes two entries past a full period: k = 4097 compares index 8193 with 4097,
        // which itself repeats index 1.
        ASSERT_EQ(Perlin::GetPermutation(4096 + k), Perlin::GetPermutation(k));
        ASSERT_EQ(Perlin::GetGradient1(4096 + k), Perlin::GetGradient1(k));
        ASSERT_EQ(Perlin::GetGradient3(4096 + k), Perlin::GetGradient3(k));
    }
}

TEST(Perlin, NoiseProperties)
{
    Perlin::Init();
    for (int i = -5; i <= 5; ++i)
    {
        EXPECT_EQ(Perlin::Noise((float)i), 0.0f) << i;
        for (int j = -3; j <= 3; ++j)
        {
            EXPECT_EQ(Perlin::Noise((float)i, (float)j), 0.0f);
            EXPECT_EQ(Perlin::Noise((float)i, (float)j, (float)(i - j)), 0.0f);
        }
    }
    const float xs[] = {0.3f, -1.7f, 12.25f, 100.6f};
    for (float x : xs)
    {
        // Turbulence adds Noise(f * x) / f for f halving from the given frequency down to 1. A
        // start below 1 still gives one term: f = 0.5 yields Noise(0.5 * x) / 0.5, which is twice
        // the noise.
        EXPECT_EQ(Perlin::Turbulence(x, 0.5f), 2.0f * Perlin::Noise(0.5f * x));
        EXPECT_FLOAT_EQ(Perlin::Turbulence(x, 4.0f), Perlin::Noise(4 * x) / 4 + Perlin::Noise(2 * x) / 2 + Perlin::Noise(x));
        EXPECT_FLOAT_EQ(Perlin::Turbulence(x, x, 2.0f), Perlin::Noise(2 * x, 2 * x) / 2 + Perlin::Noise(x, x));
        // Continuous and bounded.
        EXPECT_NEAR(Perlin::Noise(x), Perlin::Noise(x + 1e-3f), 1e-2f);
        EXPECT_NEAR(Perlin::Noise(x, 0.4f, 0.2f), Perlin::Noise(x + 1e-3f, 0.4f, 0.2f), 1e-2f);
        EXPECT_LE(fabsf(Perlin::Noise(x, x * 0.5f)), 1.0f);
        EXPECT_LE(fabsf(Perlin::Noise(x, x * 0.5f, -x)), 1.5f);
    }
    // The noise is not identically zero between lattice points.
    EXPECT_NE(Perlin::Noise(0.5f, 0.5f, 0.5f) + Perlin::Noise(1.5f, 0.5f) + Perlin::Noise(2.5f), 0.0f);
    EXPECT_EQ(perlin_lerp(2.0f, 4.0f, 0.25f), 2.5f);
    // Huge inputs lie on lattice points: defined, and 0.
    EXPECT_EQ(Perlin::Noise(3e9f), 0.0f);
    // A float of 2^23 or more has no fractional part, so each of these is a whole number. They are
    // also far outside the range of a 32-bit int, which rules out a plain cast to find the lattice
    // cell.
    EXPECT_EQ(Perlin::Noise(-1e30f, 5e12f), 0.0f);
    EXPECT_EQ(Perlin::Noise(1e20f, 2.0f, -7e9f), 0.0f);
}

TEST(IFFTransform, InitializeAndSimpleInputs)
{
    IFFTransform fft;
    EXPECT_EQ(fft.GetFFTResolution(), -1);
    EXPECT_EQ(fft.GetMaximalValue(), -1.0f);
    EXPECT_FALSE(fft.Execute());
    EXPECT_FALSE(fft.Normalize(0));
    EXPECT_FALSE(fft.SetSource(nullptr));
    EXPECT_EQ(fft.GetValue(0, 0), 0.0f);

    ASSERT_TRUE(fft.Initialize(64));
    // 48 is not a power of two. A refused size leaves the earlier setup alone, so the resolution
    // is still 64 afterwards.
    EXPECT_FALSE(fft.Initialize(48));
    EXPECT_FALSE(fft.Initialize(0));
    EXPECT_FALSE(fft.Initialize(-8));
    EXPECT_EQ(fft.GetFFTResolution(), 64);

    // A single impulse at the zero frequency gives +-1 everywhere, negative
    // where row + column is even.
    std::vector<Vector2> src(64 * 64);
    src[0] = Vector2(1, 0);
    ASSERT_TRUE(fft.SetSource(src.data()));
    ASSERT_TRUE(fft.Execute());
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_NEAR(fft.GetValue(r, c), ((r + c) % 2 == 0) ? -1.0f : 1.0f, 1e-6f) << r << "," << c;
    // Every value inside the grid is +-1 here, so a 0 can only come from the range check on row
    // and column.
    EXPECT_EQ(fft.GetValue(64, 0), 0.0f);
    EXPECT_EQ(fft.GetValue(0, -1), 0.0f);

    IFFTransform one;
    ASSERT_TRUE(one.Initialize(1));
    // With one point the transform is the identity: the real part 3.5 is negated because 0 + 0 is
    // even, and the imaginary part 2 is dropped.
    Vector2 single(3.5f, 2.0f);
    one.SetSource(&single);
    ASSERT_TRUE(one.Execute());
    EXPECT_EQ(one.GetData()[0], -3.5f);
}

TEST(IFFTransform, Normalize)
{
    IFFTransform fft;
    ASSERT_TRUE(fft.Initialize(2));
    std::vector<Vector2> src(4);
    // The transform keeps this pointer and reads through it in Execute. The later edits of src[0]
    // take effect without another SetSource, and src must stay alive and unmoved meanwhile.
    fft.SetSource(src.data());
    ASSERT_TRUE(fft.Execute()); // all zero
    ASSERT_TRUE(fft.Normalize(0));
    EXPECT_EQ(fft.GetMaximalValue(), 0.0f);
    // Normalize maps -range..range to 0..1, so zero lands in the middle. With a maximum of 0 the
    // range is only the small 1e-6 term, which keeps the division defined.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fft.GetData()[i], 0.5f);

    // On a 2 x 2 grid an impulse of value a at (0, 0) gives (-a, a, a, -a).
    src[0] = Vector2(2, 0);
    ASSERT_TRUE(fft.Execute());
    EXPECT_EQ(fft.GetValue(0, 0), -2.0f);
    EXPECT_EQ(fft.GetValue(0, 1), 2.0f);
    // A positive argument is used as the range itself: -2 gives (-2 + 2) / 4 = 0 and 2 gives (2 +
    // 2) / 4 = 1.
    ASSERT_TRUE(fft.Normalize(2));
    EXPECT_EQ(fft.GetValue(0, 0), 0.0f);
    EXPECT_EQ(fft.GetValue(0, 1), 1.0f);

    src[0] = Vector2(3, 0);
    ASSERT_TRUE(fft.Execute());
    ASSERT_TRUE(fft.Normalize(2)); // 3 clamps to 1
    EXPECT_EQ(fft.GetValue(0, 1), 1.0f);
    // -3 would give (-3 + 2) / 4 = -0.25 and is held at 0.
    EXPECT_EQ(fft.GetValue(0, 0), 0.0f);

    // The running maximum only grows: peak 5, then peak 2, both scaled by 5.
    src[0] = Vector2(5, 0);
    ASSERT_TRUE(fft.Execute());
    ASSERT_TRUE(fft.Normalize(0));
    EXPECT_EQ(fft.GetMaximalValue(), 5.0f);
    src[0] = Vector2(2, 0);
    // Normalize overwrites the output, so the raw values have to be computed again before each
    // scaling.
    ASSERT_TRUE(fft.Execute());
    ASSERT_TRUE(fft.Normalize(0));
    EXPECT_EQ(fft.GetMaximalValue(), 5.0f);
    const float range = 5.0f + 1e-6f;
    // About (2 + 5) / 10 = 0.7; scaling by the current peak of 2 would give 1 instead.
    EXPECT_FLOAT_EQ(fft.GetValue(0, 1), (2.0f + range) / (2.0f * range));
}

// The transform against numpy's ifft2 on a fixed 64 x 64 input: data equals
// 64 * 64 * Re(ifft2(source)), negated where row + column is even.
TEST(IFFTransform, MatchesNumpy)
{
    const int n = 64;
    std::vector<Vector2> src(n * n);
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same input on every
    // platform with a 32-bit unsigned.
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (float)((state >> 8) & 0xFFFF) / 32768.0f - 1.0f; // exact in float
    };
    std::string text;
    char line[64];
    for (Vector2& v : src)
    {
        v.x = next();
        v.y = next();
        // Nine significant digits are enough to restore a float exactly, so numpy starts from the
        // same numbers as the transform.
        snprintf(line, sizeof line, "%.9g %.9g\n", v.x, v.y);
        text += line;
    }
    QovTest::TempDir dir;
    ASSERT_TRUE(QovTest::WriteFile(dir.File("in.txt"), text));
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np, sys; a = np.loadtxt(sys.argv[1]); "
                            "s = (a[:, 0] + 1j * a[:, 1]).reshape(64, 64); "
                            "r = np.real(np.fft.ifft2(s)) * 64 * 64; "
                            "r = r * np.where((np.add.outer(np.arange(64), np.arange(64)) % 2) == 0, -1, 1); "
                            "np.savetxt(sys.argv[2], r.reshape(-1), fmt='%.9g')\" " +
                            dir.File("in.txt") + " " + dir.File("out.txt");
    ASSERT_EQ(system(cmd.c_str()), 0) << "python3 with numpy is needed";
    std::string out;
    ASSERT_TRUE(QovTest::ReadFile(dir.File("out.txt"), out));

    IFFTransform fft;
    ASSERT_TRUE(fft.Initialize(n));
    ASSERT_TRUE(fft.SetSource(src.data()));
    ASSERT_TRUE(fft.Execute());
    const char* p = out.c_str();
    double maxErr = 0;
    for (int i = 0; i < n * n; ++i)
    {
        // strtod skips the newline before each number and leaves endp at p when nothing can be
        // read, which is how missing output shows up.
        char* endp = nullptr;
        const double expect = strtod(p, &endp);
        ASSERT_NE(endp, p) << "short numpy output at " << i;
        p = endp;
        maxErr = std::max(maxErr, fabs(expect - fft.GetData()[i]));
    }
    // The values reach about +-150; float butterflies over 4,096 terms.
    EXPECT_LT(maxErr, 2e-3);
}
