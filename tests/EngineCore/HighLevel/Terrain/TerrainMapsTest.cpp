// Ground sample grids and mask maps: their stored records (height encodings,
// rounding, border-only normals, old records, bad input) and bilinear reads.
#include "EngineCore/HighLevel/Terrain/TerrainGeometryMap.h"
#include "EngineCore/HighLevel/Terrain/TerrainMaskMap.h"
#include "Support/MemoryFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

std::string Saved(TerrainGeometryMap& map)
{
    QovTest::MemoryFile f;
    map.Save(f.file);
    return f.Bytes();
}

bool LoadBytes(TerrainGeometryMap& map, const std::string& bytes)
{
    QovTest::MemoryFile f;
    f.Set(bytes);
    return map.Load(f.file);
}

// A size x size map whose heights are h(i, j), normals straight up.
template <class F> void Fill(TerrainGeometryMap& map, u8 size, F h)
{
    ASSERT_TRUE(map.SetSize(size));
    map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
    for (u32 j = 0; j < size; ++j)
        for (u32 i = 0; i < size; ++i)
            map.SetHeight((u8)i, (u8)j, h(i, j));
}

std::string RunWithInput(const std::string& command, const std::string& input)
{
    const std::string in = ::testing::TempDir() + "bilinear_in_" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(in.c_str(), "w");
    fputs(input.c_str(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen((command + " < '" + in + "'").c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

} // namespace

TEST(TerrainGeometryMap, SaveChoosesTheNarrowestHeightEncoding)
{
    // 3 x 3 samples: header 5 bytes, base height when stepped, count 2, then
    // per sample the height and two normal bytes.
    struct Row
    {
        f32 span;
        u8 flags;
        size_t bytes;
    } rows[] = {
        {2.5f, TerrainGeometryMap::kFlagHeights8, 5 + 4 + 2 + 9 * (1 + 2)},
        {2.54f, TerrainGeometryMap::kFlagHeights8, 5 + 4 + 2 + 9 * (1 + 2)},
        {3.0f, TerrainGeometryMap::kFlagHeights16, 5 + 4 + 2 + 9 * (2 + 2)},
        {655.34f, TerrainGeometryMap::kFlagHeights16, 5 + 4 + 2 + 9 * (2 + 2)},
        {700.0f, 0, 5 + 2 + 9 * (4 + 2)},
    };
    for (const Row& row : rows)
    {
        TerrainGeometryMap map;
        Fill(map, 3, [&](u32 i, u32 j) { return (i == 2 && j == 1) ? -4.0f + row.span : -4.0f; });
        const std::string bytes = Saved(map);
        EXPECT_EQ(bytes.size(), row.bytes) << row.span;
        EXPECT_EQ(map.GetFlags() & 3, row.flags) << row.span;
        TerrainGeometryMap back;
        ASSERT_TRUE(LoadBytes(back, bytes));
        EXPECT_NEAR(back.GetHeight(2, 1), -4.0f + row.span, 1e-3f) << row.span;
        EXPECT_NEAR(back.GetHeight(0, 0), -4.0f, 1e-4f) << row.span;
        EXPECT_EQ(back.GetNormal(1, 1).y, 1.0f);
    }
}

TEST(TerrainGeometryMap, SaveRoundsHeightsToHundredthsInMemory)
{
    const f32 in[4] = {1.234f, 1.236f, 1.125f, -0.005f};
    const f32 out[4] = {1.23f, 1.24f, 1.12f, -0.01f};
    TerrainGeometryMap map;
    Fill(map, 2, [&](u32 i, u32 j) { return in[i + 2 * j]; });
    const std::string bytes = Saved(map);
    TerrainGeometryMap back;
    ASSERT_TRUE(LoadBytes(back, bytes));
    for (u32 k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(map.GetHeight(k % 2, k / 2), out[k]) << k;
        // Every step survives the trip (a truncated float difference would
        // lose one now and then).
        EXPECT_NEAR(back.GetHeight(k % 2, k / 2), out[k], 1e-5f) << k;
    }
}

TEST(TerrainGeometryMap, BorderNormalsAreStoredAloneAndInnerOnesComputed)
{
    TerrainGeometryMap map;
    Fill(map, 33, [](u32, u32) { return 2.0f; });
    map.SetFlags(TerrainGeometryMap::kFlagBorderNormals);
    const std::string bytes = Saved(map);
    // 8-bit heights for 1,089 samples and two bytes for each of 128 border samples.
    EXPECT_EQ(bytes.size(), 5u + 4 + 2 + 1089 + 128 * 2);
    // Garbage inner normals in the target are replaced by computed ones.
    TerrainGeometryMap back;
    Fill(back, 33, [](u32, u32) { return 0.0f; });
    back.Clear(0.0f, Vector3(1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(LoadBytes(back, bytes));
    for (u8 k : {1, 16, 31})
    {
        EXPECT_NEAR(back.GetNormal(k, 16).y, 1.0f, 1.0f / 127.0f) << (int)k;
        EXPECT_EQ(back.GetNormal(k, 16).x, 0.0f) << (int)k;
    }
    EXPECT_EQ(back.GetNormal(0, 16), Vector3(0.0f, 1.0f, 0.0f)); // stored: y = 127 from x and z

    // A slope rising along the second index (world x): the computed normal,
    // stored in world order, leans back along -x.
    TerrainGeometryMap slope;
    Fill(slope, 5, [](u32, u32 j) { return (f32)j; });
    slope.ComputeNormals(false);
    for (u8 i : {0, 2, 4})
    {
        const Vector3 n = slope.GetNormal(i, 2);
        EXPECT_NEAR(n.x, -0.70f, 0.02f) << (int)i;
        EXPECT_NEAR(n.y, 0.70f, 0.02f) << (int)i;
        EXPECT_NEAR(n.z, 0.0f, 0.01f) << (int)i;
    }
}

TEST(TerrainGeometryMap, VersionZeroRecordsKeepTheirYByte)
{
    std::string bytes("\x00\x02\x01\x00\x00", 5);
    bytes += std::string("\x04\x00", 2);
    for (int k = 0; k < 4; ++k)
    {
        const f32 h = 0.5f * k;
        bytes.append(reinterpret_cast<const char*>(&h), 4);
        bytes += std::string("\x0a\x14\xf6", 3); // 10, 20, -10
    }
    TerrainGeometryMap map;
    ASSERT_TRUE(LoadBytes(map, bytes));
    EXPECT_EQ(map.GetSize(), 2);
    EXPECT_FLOAT_EQ(map.GetHeight(1, 1), 1.5f);
    EXPECT_NEAR(map.GetNormal(0, 1).y, 20.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(map.GetNormal(0, 1).z, -10.0f / 127.0f, 1e-6f);
}

TEST(TerrainGeometryMap, BadRecordsAreRefusedAndTheMapKept)
{
    TerrainGeometryMap good;
    Fill(good, 4, [](u32 i, u32 j) { return (f32)(i + j); });
    const std::string bytes = Saved(good);
    struct Row
    {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"empty", std::string()},
        {"header cut", bytes.substr(0, 7)},
        {"samples cut", bytes.substr(0, bytes.size() - 1)},
        {"huge count", std::string("\x01\xff\x01\x00\x00\x01\xfe", 7)},
    };
    for (const Row& row : rows)
    {
        TerrainGeometryMap map;
        Fill(map, 2, [](u32, u32) { return 7.0f; });
        EXPECT_FALSE(LoadBytes(map, row.bytes)) << row.what;
        EXPECT_EQ(map.GetSize(), 2) << row.what;
        EXPECT_EQ(map.GetHeight(1, 1), 7.0f) << row.what;
    }
}

// A record with fewer samples than its grid is read past whole, so the
// record after it stays in step, and loads as an empty map.
TEST(TerrainGeometryMap, FewerSamplesThanTheGridLoadEmptyAndReadPast)
{
    TerrainGeometryMap good;
    Fill(good, 4, [](u32 i, u32 j) { return (f32)(i + j); });
    const std::string bytes = Saved(good);
    const size_t sample = (bytes.size() - 11) / 16;
    const std::string shortRecord = bytes.substr(0, 9) + std::string("\x0f\x00", 2) + bytes.substr(11, 15 * sample);
    QovTest::MemoryFile f;
    f.Set(shortRecord + "next");
    TerrainGeometryMap map;
    Fill(map, 2, [](u32, u32) { return 7.0f; });
    EXPECT_TRUE(map.Load(f.file));
    EXPECT_EQ(map.GetSize(), 0);
    EXPECT_EQ(map.GetSamples().GetCount(), 0u);
    EXPECT_EQ(f.file.GetCursor(), shortRecord.size());
    // Cut inside those samples, it is refused as any cut record.
    EXPECT_FALSE(LoadBytes(map, shortRecord.substr(0, shortRecord.size() - 1)));
}

// A record may hold more samples than its grid: they load after the grid's
// size x size, and save back as they were read. With border-only normals a
// sample k past the grid carries its normal when k % size is 0 or size - 1;
// a grid of size 0 has no inner samples, so each of its samples carries one.
TEST(TerrainGeometryMap, SamplesPastTheGridLoadAndSaveBack)
{
    struct Row
    {
        const char* what;
        u8 size, flags;
        f32 span;
        u32 extra, extraNormals;
    } rows[] = {
        {"float heights", 3, 0, 700.0f, 4, 4},
        {"border normals", 3, TerrainGeometryMap::kFlagBorderNormals, 2.0f, 4, 3},
        {"size 1, border normals", 1, TerrainGeometryMap::kFlagBorderNormals, 0.0f, 2, 2},
        {"size 0, border normals", 0, TerrainGeometryMap::kFlagBorderNormals, 0.0f, 3, 3},
    };
    for (const Row& row : rows)
    {
        TerrainGeometryMap map;
        Fill(map, row.size, [&](u32 i, u32 j) { return (i + j == 1) ? 1.0f + row.span : 1.0f; });
        map.SetFlags(row.flags);
        const std::string grid = Saved(map);
        const bool stepped = (map.GetFlags() & 3) != 0;
        const size_t at = stepped ? 9 : 5;
        // The extra samples: 0.05 apart from the lowest height (1, or 0 for
        // an empty grid), and a normal (x 30, z -40) on each that carries one.
        const f32 base = row.size ? 1.0f : 0.0f;
        QovTest::MemoryFile extra;
        const u32 total = (u32)row.size * row.size + row.extra;
        extra.file << (u16)total;
        u32 normals = 0;
        for (u32 e = 0; e < row.extra; ++e)
        {
            const u32 k = total - row.extra + e;
            if (map.GetFlags() & TerrainGeometryMap::kFlagHeights8)
                extra.file << (u8)(5 * e);
            else if (map.GetFlags() & TerrainGeometryMap::kFlagHeights16)
                extra.file << (u16)(5 * e);
            else
                extra.file << (f32)(100 + 5 * e) / 100.0f;
            const u32 i = row.size ? k % row.size : 0;
            if (!(row.flags & TerrainGeometryMap::kFlagBorderNormals) || row.size == 0 || i == 0 ||
                i + 1 == row.size)
            {
                extra.file << (i8)30 << (i8)-40;
                ++normals;
            }
        }
        ASSERT_EQ(normals, row.extraNormals) << row.what;
        const std::string bytes = grid.substr(0, at) + extra.Bytes().substr(0, 2) + grid.substr(at + 2) +
                                  extra.Bytes().substr(2);

        TerrainGeometryMap back;
        ASSERT_TRUE(LoadBytes(back, bytes)) << row.what;
        EXPECT_EQ(back.GetSize(), row.size) << row.what;
        ASSERT_EQ(back.GetSamples().GetCount(), total) << row.what;
        if (row.size > 1)
        {
            EXPECT_NEAR(back.GetHeight(1, 0), 1.0f + row.span, 1e-3f) << row.what;
            EXPECT_NEAR(back.GetHeight(row.size - 1, row.size - 1), 1.0f, 1e-4f) << row.what;
            EXPECT_NEAR(back.GetInterpolatedHeight(1.0f, 1.0f), 1.0f, 1e-4f) << row.what;
        }
        const TerrainGeometryMap::Element& last = back.GetSamples()[total - 1];
        EXPECT_NEAR(last.fHeight, base + 0.05f * (f32)(row.extra - 1), 1e-4f) << row.what;
        EXPECT_EQ(last.aNormal[0], 30) << row.what;
        EXPECT_EQ(last.aNormal[2], -40) << row.what;
        EXPECT_EQ(last.aNormal[1], (i8)sqrtf(16129.0f - 900.0f - 1600.0f)) << row.what;
        EXPECT_EQ(Saved(back), bytes) << row.what;
        // Relaxed coordinates cover the grid alone.
        ASSERT_TRUE(back.ComputeRelaxedUVs(0)) << row.what;
        if (row.size > 1)
        {
            EXPECT_EQ(back.GetInterpolatedRelaxedUV(1.0f, 1.0f), Vector2(1.0f, 1.0f)) << row.what;
            back.SetRelaxedUV(0, 0, Vector2(0.5f, 0.25f));
            EXPECT_EQ(back.GetInterpolatedRelaxedUV(0.0f, 0.0f), Vector2(0.5f, 0.25f)) << row.what;
        }
        // One byte short of its last sample, the record is refused.
        TerrainGeometryMap cut;
        EXPECT_FALSE(LoadBytes(cut, bytes.substr(0, bytes.size() - 1))) << row.what;
    }
}

TEST(TerrainGeometryMap, BilinearHeightsMatchNumpy)
{
    const u8 n = 5;
    TerrainGeometryMap map;
    Fill(map, n, [](u32 i, u32 j) { return (f32)((i * 7 + j * 3) % 5) - 0.25f * (f32)j; });
    const f32 fractions[][2] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {0.13f, 0.87f},
                                {0.99f, 0.01f}, {0.3f, 0.6f}, {0.625f, 0.375f}, {1.0f, 0.2f}};
    std::ostringstream in;
    in << (int)n << "\n";
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i)
            in << map.GetHeight((u8)i, (u8)j) << " ";
    in << "\n";
    for (const auto& f : fractions)
        in << f[0] << " " << f[1] << "\n";
    std::istringstream out(RunWithInput("/usr/bin/python3 " QOV_TEST_DATA_DIR "/bilinear.py", in.str()));
    for (const auto& f : fractions)
    {
        double expected = 1e9;
        ASSERT_TRUE(out >> expected) << "numpy gave no answer";
        EXPECT_NEAR(map.GetInterpolatedHeight(f[0], f[1]), expected, 1e-4) << f[0] << " " << f[1];
    }
    // (1, 1) is the last sample exactly; an empty map answers 0 and up.
    EXPECT_EQ(map.GetInterpolatedHeight(1.0f, 1.0f), map.GetHeight(4, 4));
    TerrainGeometryMap empty;
    EXPECT_EQ(empty.GetInterpolatedHeight(0.5f, 0.5f), 0.0f);
    EXPECT_EQ(empty.GetInterpolatedNormal(0.5f, 0.5f), Vector3(0.0f, 1.0f, 0.0f));
    // Fractions outside [0, 1] are taken to the nearest edge.
    EXPECT_EQ(map.GetInterpolatedHeight(-3.0f, 7.0f), map.GetInterpolatedHeight(0.0f, 1.0f));
}

// A normal is stored as trunc(127 x component); a component beyond what a
// byte holds is held at the byte's end.
TEST(TerrainGeometryMap, NormalsAreStoredTruncated)
{
    TerrainGeometryMap map;
    ASSERT_TRUE(map.SetSize(2));
    const struct
    {
        f32 component;
        f32 stored;
    } rows[] = {{1.0f, 127.0f}, {-1.0f, -127.0f}, {0.5f, 63.0f}, {-1.01f, -128.0f}, {1.5f, 127.0f}, {-1.5f, -128.0f}};
    for (const auto& row : rows)
    {
        map.SetNormal(1, 0, Vector3(row.component, 0.0f, 0.0f));
        EXPECT_EQ(map.GetNormal(1, 0).x, row.stored * (1.0f / 127.0f)) << row.component;
    }
}

TEST(TerrainGeometryMap, HeightRangeOfNegativeHeights)
{
    TerrainGeometryMap map;
    EXPECT_EQ(map.ComputeMinHeight(), 3.4028235e38f);
    EXPECT_EQ(map.ComputeMaxHeight(), -3.4028235e38f);
    Fill(map, 3, [](u32 i, u32 j) { return -10.0f - (f32)(i + j); });
    EXPECT_EQ(map.ComputeMaxHeight(), -10.0f);
    EXPECT_EQ(map.ComputeMinHeight(), -14.0f);
}

TEST(TerrainGeometryMap, RelaxedUVsFollowTheArcLength)
{
    TerrainGeometryMap map;
    // A step up along the first index between samples 1 and 2.
    Fill(map, 4, [](u32 i, u32) { return i >= 2 ? 3.0f : 0.0f; });
    ASSERT_TRUE(map.ComputeRelaxedUVs(0));
    // Arc lengths 1, sqrt(10), 1: the steep segment takes most of u.
    const f32 total = 2.0f + sqrtf(10.0f);
    EXPECT_NEAR(map.GetInterpolatedRelaxedUV(1.0f / 3.0f, 0.0f).x, 1.0f / total, 1e-5f);
    EXPECT_NEAR(map.GetInterpolatedRelaxedUV(2.0f / 3.0f, 0.0f).x, (1.0f + sqrtf(10.0f)) / total, 1e-5f);
    EXPECT_NEAR(map.GetInterpolatedRelaxedUV(0.0f, 2.0f / 3.0f).y, 2.0f / 3.0f, 1e-5f);
    ASSERT_TRUE(map.ComputeRelaxedUVs(5));
    const Vector2 uv = map.GetInterpolatedRelaxedUV(0.5f, 0.5f);
    EXPECT_GE(uv.x, 0.0f);
    EXPECT_LE(uv.x, 1.0f);
}

// Heights are measured in units of the map's unit size; a unit size of 0
// is taken as 1 (dividing by it would make every coordinate NaN). A step of
// 3 between samples 1 and 2: in units of 1 its arc is sqrt(10), in units of
// 3 it is sqrt(2).
TEST(TerrainGeometryMap, RelaxedUVsMeasureHeightsInUnits)
{
    const struct
    {
        u8 unit;
        f32 stepArc;
    } rows[] = {{1, sqrtf(10.0f)}, {0, sqrtf(10.0f)}, {3, sqrtf(2.0f)}};
    for (const auto& row : rows)
    {
        TerrainGeometryMap map;
        Fill(map, 4, [](u32 i, u32) { return i >= 2 ? 3.0f : 0.0f; });
        map.SetUnitSize(row.unit);
        ASSERT_TRUE(map.ComputeRelaxedUVs(0)) << (int)row.unit;
        const f32 total = 2.0f + row.stepArc;
        EXPECT_NEAR(map.GetInterpolatedRelaxedUV(1.0f / 3.0f, 0.0f).x, 1.0f / total, 1e-5f) << (int)row.unit;
        EXPECT_NEAR(map.GetInterpolatedRelaxedUV(2.0f / 3.0f, 0.0f).x, (1.0f + row.stepArc) / total, 1e-5f)
            << (int)row.unit;
        EXPECT_NEAR(map.GetInterpolatedRelaxedUV(0.0f, 2.0f / 3.0f).y, 2.0f / 3.0f, 1e-5f) << (int)row.unit;
    }
}

TEST(TerrainMaskMap, FullMasksStoreAsSizeZero)
{
    TerrainMaskMap empty;
    for (f32 f : {0.0f, 0.4f, 1.0f})
        EXPECT_EQ(empty.GetInterpolatedValue(f, 1.0f - f), 1.0f);

    TerrainMaskMap full;
    ASSERT_TRUE(full.SetSize(16));
    for (u8 r = 0; r < 16; ++r)
        for (u8 c = 0; c < 16; ++c)
            full.SetWeight(c, r, 255);
    QovTest::MemoryFile f;
    full.Save(f.file);
    EXPECT_EQ(f.Bytes(), std::string(1, '\0'));
    EXPECT_EQ(full.GetSize(), 0);

    TerrainMaskMap partial;
    ASSERT_TRUE(partial.SetSize(16));
    for (u8 r = 0; r < 16; ++r)
        for (u8 c = 0; c < 16; ++c)
            partial.SetWeight(c, r, (c == 3 && r == 9) ? 254 : 255);
    QovTest::MemoryFile g;
    partial.Save(g.file);
    EXPECT_EQ(g.Bytes().size(), 1u + 256);
    TerrainMaskMap back;
    g.file.SetCursor(0);
    ASSERT_TRUE(back.Load(g.file));
    EXPECT_EQ(back.GetSize(), 16);
    EXPECT_EQ(back.GetWeights()[3 + 16 * 9], 254);
}

TEST(TerrainMaskMap, InterpolationUsesTheFullSize)
{
    TerrainMaskMap mask;
    ASSERT_TRUE(mask.SetSize(4));
    for (u8 r = 0; r < 4; ++r)
        for (u8 c = 0; c < 4; ++c)
            mask.SetWeight(c, r, (u8)(c * 16 + r * 64));
    EXPECT_FLOAT_EQ(mask.GetInterpolatedValue(1.0f, 1.0f), (3 * 16 + 3 * 64) / 255.0f);
    EXPECT_FLOAT_EQ(mask.GetInterpolatedValue(0.0f, 0.0f), 0.0f);
    // a = 0.125: halfway between columns 0 and 1 (fa = 0.5 of the full size 4).
    EXPECT_NEAR(mask.GetInterpolatedValue(0.125f, 0.0f), 8.0f / 255.0f, 1e-6f);
}

TEST(TerrainMaskMap, CutWeightsAreRefused)
{
    TerrainMaskMap mask;
    ASSERT_TRUE(mask.SetSize(2));
    mask.SetWeight(1, 1, 9);
    QovTest::MemoryFile f;
    for (const std::string& bytes : {std::string(), std::string("\x10\x01\x02", 3)})
    {
        f.Set(bytes);
        EXPECT_FALSE(mask.Load(f.file));
        EXPECT_EQ(mask.GetSize(), 2);
        EXPECT_EQ(mask.GetWeights()[3], 9);
    }
}
