// The math package from scripts and plug-ins: the pinned results of its
// scalar, rounding, curve and vector rows, the segment tests, the random
// generators against their published recurrences, and the constants' bits.
#include "EngineCore/LowLevel/Core/Math.h"
#include "ValuePackagesFixture.h"

#include <cmath>
#include <cstdint>

using namespace ValuePackages;

namespace {

// Park-Miller minimal standard, computed directly in 64 bits.
int32_t ParkMiller(int32_t state)
{
    // The product needs 64 bits: a state near 2^31 times 16807 is about 3.6e13. From 42 the next
    // state is 705894, still below the modulus, and the one after is 1126542223.
    return (int32_t)(((int64_t)state * 16807) % 2147483647);
}

// Maps a state to a fraction by dividing by 2^31, so 705894 gives about 0.000329. The cast to
// float rounds to 24 significant bits, so states at the very top, such as 2147483646, give exactly
// 1.
float Unit(int32_t state)
{
    return (float)state * (1.0f / 2147483648.0f);
}

// The tests evaluate script expressions and compare the text that comes back, with several results
// joined by commas, or call the native form and read typed values. The random tests first set a
// seed and then recompute the expected draws in C++. Generator state carries over from call to
// call, so the order and number of draws matter there.
class MathPackageTest : public ValuePackagesTest
{
};

TEST_F(MathPackageTest, ScalarRowsGiveTheirPinnedValues)
{
    // Angles are in degrees. interpolate and evaluateBezier limit their parameter to 0 to 1, so 2
    // and 7 give the end value. mod keeps the dividend's sign and gives 0 for a zero divisor.
    // roundToNearestInteger sends halves downwards: 2.5 to 2, -2.5 to -3. trunc takes a number of
    // decimals, and -2 acts like 0. For powers of two a tie goes to the lower one, so 48, midway
    // between 32 and 64, gives 32, while 0 and -5 give 2.
    const struct
    {
        const char* expression;
        double expected;
    } rows[] = {
        {"math.clamp ( 5, 10, 0 )", 10},   // the bounds are not reordered
        {"math.clamp ( 15, 10, 0 )", 0},
        {"math.clamp ( 5, 0, 10 )", 5},
        {"math.clamp ( -1, 0, 10 )", 0},
        {"math.interpolate ( 0, 10, 2 )", 10},
        {"math.interpolate ( 0, 10, -1 )", 0},
        {"math.interpolate ( 2, 4, 0.5 )", 3},
        {"math.min ( 2, -3 )", -3},
        {"math.max ( 2, -3 )", 2},
        {"math.abs ( -2.5 )", 2.5},
        {"math.sqrt ( 16 )", 4},
        {"math.pow ( 2, 10 )", 1024},
        {"math.mod ( 5, 0 )", 0},
        {"math.mod ( -7, 3 )", -1},
        {"math.mod ( 7.5, 2 )", 1.5},
        {"math.log10 ( 1000 )", 3},
        {"math.atan2 ( 1, 0 )", 90},
        {"math.atan2 ( 0, -1 )", 180},
        {"math.sin ( 90 )", 1},
        {"math.cos ( 180 )", -1},
        {"math.tan ( 45 )", 1},
        {"math.asin ( 1 )", 90},
        {"math.atan ( 1 )", 45},
        {"math.floor ( -1.5 )", -2},
        {"math.ceil ( -1.5 )", -1},
        {"math.roundToNearestInteger ( 2.5 )", 2},
        {"math.roundToNearestInteger ( 2.51 )", 3},
        {"math.roundToNearestInteger ( -0.5 )", -1},
        {"math.roundToNearestInteger ( -2.5 )", -3},
        {"math.trunc ( -1.99, 1 )", -1.9},
        {"math.trunc ( 1.99, 0 )", 1},
        {"math.trunc ( -1.99, 0 )", -1},
        {"math.trunc ( 3.14159, -2 )", 3},
        {"math.trunc ( 3.14159, 2 )", 3.14},
        {"math.roundToNearestPowerOfTwo ( 0 )", 2},
        {"math.roundToNearestPowerOfTwo ( 1 )", 1},
        {"math.roundToNearestPowerOfTwo ( 1000 )", 1024},
        {"math.roundToNearestPowerOfTwo ( 48 )", 32},
        {"math.roundToNearestPowerOfTwo ( 3 )", 2},
        {"math.roundToNearestPowerOfTwo ( 6 )", 4},
        {"math.roundToNearestPowerOfTwo ( 7 )", 8},
        {"math.roundToNearestPowerOfTwo ( -5 )", 2},
        // Beyond 2^31 the largest power a 32-bit integer holds.
        {"math.roundToNearestPowerOfTwo ( 3e9 )", 2147483648.0},
        {"math.roundToNearestPowerOfTwo ( 1e12 )", 2147483648.0},
        {"math.evaluateBezier ( 0, 1, 2, 3, 0.5 )", 1.5},
        {"math.evaluateBezier ( 0, 1, 2, 3, 7 )", 3},
        {"math.evaluateCatmullRom ( 0, 1, 2, 3, 0 )", 1},
        {"math.evaluateCatmullRom ( 0, 1, 2, 3, 1 )", 2},
        {"math.evaluateBSpline ( 4, 8, 12, 24, 0 )", 4},
        {"math.evaluateBSpline ( 4, 8, 12, 24, 1 )", 8.0 / 4 + 7 * 12.0 / 12 + 24.0 / 6},
        {"math.vectorDotProduct ( 1, 2, 3, 4, 5, 6 )", 32},
        {"math.vectorLength ( 3, 4, 0 )", 5},
        {"math.kPi", 3.1415927f},
        {"math.kEpsilon", 1e-6f},
        {"math.kInfinity", 3.4028235e38f},
    };
    for (const auto& row : rows)
    {
        const std::string text = Eval(row.expression);
        // The result is parsed back from text and compared as float with a tolerance of a few
        // units in the last place, because rows such as sin ( 90 ) or 3.14 need not come out bit
        // for bit.
        EXPECT_FLOAT_EQ(std::strtof(text.c_str(), nullptr), (float)row.expected) << row.expression;
    }
    // NaN is the one value unequal to itself. The comparison is made in Lua because the text
    // printed for a NaN differs between C libraries.
    EXPECT_EQ(Eval("math.acos ( 2 ) ~= math.acos ( 2 )"), "true"); // NaN
    EXPECT_EQ(Eval("math.sqrt ( -1 ) ~= math.sqrt ( -1 )"), "true");
    EXPECT_EQ(Eval("math.log ( -1 ) == -1 / 0"), "true"); // the log of 0
    // Missing arguments count as 0.
    EXPECT_EQ(Eval("math.clamp ( )"), "0");
}

TEST_F(MathPackageTest, VectorRowsGiveThreeResults)
{
    // These are compared as exact text, so the inputs are chosen to give whole numbers. Reflection
    // is v - 2(v.n)n: with the normal (0, 2, 0) the dot product is -2, and y becomes -1 + 8 = 7. A
    // zero vector stays zero instead of being divided by its length.
    const struct
    {
        const char* expression;
        const char* expected;
    } rows[] = {
        {"math.vectorAdd ( 1, 2, 3, 4, 5, 6 )", "5,7,9"},
        {"math.vectorSubtract ( 1, 2, 3, 4, 5, 6 )", "-3,-3,-3"},
        {"math.vectorCrossProduct ( 1, 0, 0, 0, 1, 0 )", "0,0,1"},
        {"math.vectorNormalize ( 0, 0, 0 )", "0,0,0"},
        {"math.vectorNormalize ( 0, 0, -4 )", "0,0,-1"},
        {"math.vectorScale ( 1, -2, 3, 2 )", "2,-4,6"},
        {"math.vectorInterpolate ( 0, 0, 0, 1, 2, 3, 2 )", "2,4,6"}, // extrapolates
        {"math.vectorReflect ( 1, -1, 0, 0, 1, 0 )", "1,1,0"},
        {"math.vectorReflect ( 1, -1, 0, 0, 2, 0 )", "1,7,0"}, // the normal is used as given
        {"math.vectorSetLength ( 3, 0, 0, 2 )", "2,0,0"},
        {"math.vectorSetLength ( 0, 0, 0, 2 )", "0,0,0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.expression), row.expected) << row.expression;
}

TEST_F(MathPackageTest, SegmentTestsReturnTheHitPointOrThreeNils)
{
    // Arguments are the start, the direction and the length, then the plane's four coefficients,
    // the sphere's centre and radius, or the box's two corners. With direction 2 and length 3 the
    // segment reaches z = 6, so it meets the plane at 4. From x = -5 the unit sphere is entered
    // after 4 units: length 10 hits and 3 misses. A start inside a sphere or box is itself the hit
    // point, but a zero length misses the box even from inside.
    const struct
    {
        const char* expression;
        const char* expected;
    } rows[] = {
        // The plane 2z - 8 = 0 is normalised to z = 4.
        {"math.computeRayPlaneIntersection ( 0, 0, 0, 0, 0, 1, 10, 0, 0, 2, -8 )", "0,0,4"},
        {"math.computeRayPlaneIntersection ( 0, 0, 0, 0, 0, 1, 3, 0, 0, 2, -8 )", "nil,nil,nil"},
        // Both sides count; a parallel segment never hits; nor a null plane.
        {"math.computeRayPlaneIntersection ( 0, 0, 10, 0, 0, -1, 10, 0, 0, 1, -4 )", "0,0,4"},
        {"math.computeRayPlaneIntersection ( 0, 0, 0, 1, 0, 0, 10, 0, 0, 1, -4 )", "nil,nil,nil"},
        {"math.computeRayPlaneIntersection ( 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, -4 )", "nil,nil,nil"},
        // The direction need not be of unit length: the length scales it.
        {"math.computeRayPlaneIntersection ( 0, 0, 0, 0, 0, 2, 3, 0, 0, 1, -4 )", "0,0,4"},
        {"math.computeRaySphereIntersection ( 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2 )", "1,0,0"}, // inside
        {"math.computeRaySphereIntersection ( 0, 0, 0, 1, 0, 0, 10, -5, 0, 0, 1 )", "nil,nil,nil"},
        {"math.computeRaySphereIntersection ( -5, 0, 0, 1, 0, 0, 10, 0, 0, 0, 1 )", "-1,0,0"},
        {"math.computeRaySphereIntersection ( -5, 0, 0, 1, 0, 0, 3, 0, 0, 0, 1 )", "nil,nil,nil"},
        {"math.computeRayAABoxIntersection ( -5, 0, 0, 1, 0, 0, 10, -1, -1, -1, 1, 1, 1 )", "-1,0,0"},
        {"math.computeRayAABoxIntersection ( 0, 0, 0, 1, 0, 0, 10, -1, -1, -1, 1, 1, 1 )", "0,0,0"},
        {"math.computeRayAABoxIntersection ( -5, 3, 0, 1, 0, 0, 10, -1, -1, -1, 1, 1, 1 )", "nil,nil,nil"},
        {"math.computeRayAABoxIntersection ( -5, 0, 0, 1, 0, 0, 2, -1, -1, -1, 1, 1, 1 )", "nil,nil,nil"},
        {"math.computeRayAABoxIntersection ( 0, 0, 0, 1, 0, 0, 0, -1, -1, -1, 1, 1, 1 )", "nil,nil,nil"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.expression), row.expected) << row.expression;
}

TEST_F(MathPackageTest, UniformGeneratorFollowsParkMillerFromTheSeed)
{
    ASSERT_TRUE(Run("math.resetRandomSeed ( 42 ) A = math.random ( 0, 1 ) B = math.random ( 0, 1 ) "
                    "C = math.random ( 3, 3 ) D = math.random ( 10, 20 )"));
    // Three states serve four draws: D must come from s3, the state straight after B's, which
    // proves that C consumed none.
    const int32_t s1 = ParkMiller(42), s2 = ParkMiller(s1), s3 = ParkMiller(s2);
    const struct
    {
        const char* name;
        float expected;
    } draws[] = {{"A", Unit(s1)}, {"B", Unit(s2)}, {"C", 3.0f}, {"D", 10.0f + Unit(s3) * 10.0f}};
    for (const auto& d : draws)
    {
        lua_getglobal(L, d.name);
        EXPECT_EQ((float)lua_tonumber(L, -1), d.expected) << d.name; // random ( 3, 3 ) did not advance
        lua_pop(L, 1);
    }
    // Seeds outside the generator's states are brought into them: 0 and
    // 2^31 - 1 give 1, a negative seed counts by its magnitude.
    const struct
    {
        // Huge seeds of either sign end at state 1 as well, and 7.9 loses its fraction. State 0
        // could not be used as it is, since multiplying it would give 0 for ever.
        const char* seed;
        int32_t state;
    } seeds[] = {{"0", 1}, {"2147483647", 1}, {"-42", 42}, {"1e12", 1}, {"-1e12", 1}, {"7.9", 7}};
    for (const auto& s : seeds)
    {
        // The function wrapper makes the reseed and the draw a single expression, so Eval returns
        // the first value after the seed.
        const std::string text = Eval(std::string("( function ( ) math.resetRandomSeed ( ") + s.seed +
                                      " ) return math.random ( 0, 1 ) end ) ( )");
        EXPECT_FLOAT_EQ(std::strtof(text.c_str(), nullptr), Unit(ParkMiller(s.state))) << s.seed;
    }
}

TEST_F(MathPackageTest, GaussianGeneratorAveragesThreeXorshiftSteps)
{
    Math::SetGaussianRandomSeed(12345);
    // This copy of the state runs on through all four draws, twelve steps in total, and is never
    // reseeded.
    uint32_t s = 12345;
    for (int draw = 0; draw < 4; ++draw)
    {
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
        {
            // Unsigned arithmetic lets the shifts and the sum s + t wrap without undefined
            // behaviour.
            uint32_t t = s ^ (s << 13);
            t ^= t >> 17;
            t ^= t << 5;
            // Old and new state are added, read as a signed number and scaled to about -1 to 1.
            // The old state must therefore survive until after this line.
            sum += (double)(int32_t)(s + t) / 2147483647.0;
            s = t;
        }
        const float expected = 10.0f + 2.0f * (float)sum / 3.0f;
        const float got = std::strtof(Eval("math.gaussianRandom ( 10, 2 )").c_str(), nullptr);
        EXPECT_FLOAT_EQ(got, expected) << draw;
        // The mean of three values within -1 to 1 stays there too, so the second argument is a
        // hard limit and not a standard deviation: every draw lies between 8 and 12.
        EXPECT_LE(std::fabs(got - 10.0f), 2.0f);
    }
}

TEST_F(MathPackageTest, NativeFormsGiveTheSameResults)
{
    QovX::AIVariable out[3];
    ASSERT_EQ(Native("math", "clamp", {Num(5), Num(10), Num(0)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 10.0f);
    // A number in a string is read as the number.
    ASSERT_EQ(Native("math", "max", {Str("7"), Num(3)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 7.0f);
    ASSERT_EQ(Native("math", "vectorCrossProduct", {Num(0), Num(1), Num(0), Num(0), Num(0), Num(1)}, out), 3);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    EXPECT_EQ(out[1].GetNumberValue(), 0.0f);
    EXPECT_EQ(out[2].GetNumberValue(), 0.0f);
    ASSERT_EQ(Native("math", "computeRaySphereIntersection",
                     {Num(0), Num(0), Num(0), Num(1), Num(0), Num(0), Num(10), Num(-5), Num(0), Num(0), Num(1)}, out),
              3);
    // The previous call left numbers in out, so finding nil in all three shows that a miss really
    // writes its results.
    for (const QovX::AIVariable& v : out)
        EXPECT_EQ(v.GetType(), QovX::AIVariable::eTypeNil);
    ASSERT_EQ(Native("math", "resetRandomSeed", {Num(42)}, out), 0);
    ASSERT_EQ(Native("math", "random", {Num(0), Num(1)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), Unit(ParkMiller(42)));
}

TEST_F(MathPackageTest, ConstantsKeepTheirBits)
{
    const ScriptAPIPackage* math = registry->FindPackage("math");
    ASSERT_EQ(math->GetFunctionsCount(), 41u);
    // Asserted because the loop below reads three constants by index. Their order is fixed by the
    // test as well.
    ASSERT_EQ(math->GetConstantsCount(), 3u);
    const struct
    {
        const char* name;
        uint32_t bits;
    } constants[] = {{"kInfinity", 0x7F7FFFFFu}, {"kEpsilon", 0x358637BDu}, {"kPi", 0x40490FDBu}};
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(math->GetConstantAt(i)->pName, constants[i].name);
        uint32_t bits;
        // Copying the bytes exposes the exact bit pattern without breaking aliasing rules.
        // 0x7F7FFFFF is the largest finite float, so kInfinity still compares below a true
        // infinity.
        std::memcpy(&bits, &math->GetConstantAt(i)->fValue, 4);
        EXPECT_EQ(bits, constants[i].bits) << constants[i].name;
    }
}

} // namespace
