// 16.16 fixed-point numbers: conversion from float by truncation and the
// product's two forms (integer right operand; four partial products
// rounding toward zero), against values worked out by hand.
#include "EngineCore/LowLevel/Graphics/GFXFixed32.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

TEST(GFXFixed32, FloatsAreTruncatedTowardZeroAndSaturated)
{
    const struct
    {
        f32 value;
        i32 raw;
    } rows[] = {
        {1.5f, 98304},          {-1.5f, -98304},   {0.1f, 6553}, // 6553.6
        {-0.1f, -6553},         {1.0f / 65536.0f, 1}, {0.9f / 65536.0f, 0},
        {40000.0f, 0x7FFFFFFF}, {-40000.0f, (i32)0x80000000u}, {NAN, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fixed32::FromFloat(r.value).iRaw, r.raw) << r.value;
    EXPECT_EQ(fixed32::FromRaw(-49152).ToFloat(), -0.75f);
}

TEST(GFXFixed32, ProductsAsWorkedOutByHand)
{
    const struct
    {
        const char* name;
        i32 a, b, product;
    } rows[] = {
        // Right operand without fraction: a x its integer part.
        {"1.5 x 2.0 = 3.0", 98304, 131072, 196608},
        {"2.75 x -3.0 = -8.25", 180224, -196608, -540672},
        // Partial products: 1.25 = (1, 16384), 1.5 = (1, 32768):
        // 32768 + 16384 + (16384 x 32768 >> 16 = 8192) + 65536 = 122880.
        {"1.25 x 1.5 = 1.875", 81920, 98304, 122880},
        // -1.5 x 0.5: magnitudes (1, 32768) x (0, 32768): 32768 + 0 +
        // 16384 + 0 = 49152, negated.
        {"-1.5 x 0.5 = -0.75", -98304, 32768, -49152},
        // 6553 x 6553 = 42941809, >> 16 = 655 (655.24); the negative
        // product rounds toward zero to -655, not down to -656.
        {"0.1 x 0.1", 6553, 6553, 655},
        {"-0.1 x 0.1", -6553, 6553, -655},
        {"0.1 x -0.1", 6553, -6553, -655},
        {"-2^-16 x 0.5 rounds to 0", -1, 32768, 0},
        // The division of a weight sum by 255: times the raw 257.
        // 255 x 1.0 = 16711680 = (255, 0): 255 x 257 = 65535, one step
        // short of 1.0.
        {"255 x 257/65536", 16711680, 257, 65535},
        // 128 x 3.0 + 127 x 5.0 = 1019 = (1019, 0): 261883 (3.99602...).
        {"1019 x 257/65536", 1019 * 65536, 257, 261883},
        // (7, 12345) x 257 = 1799 + (12345 x 257 >> 16 = 48) = 1847.
        {"7.188 x 257/65536", 7 * 65536 + 12345, 257, 1847},
        {"-7.188 x 257/65536", -(7 * 65536 + 12345), 257, -1847},
    };
    for (const auto& r : rows)
        EXPECT_EQ((fixed32::FromRaw(r.a) * fixed32::FromRaw(r.b)).iRaw, r.product) << r.name;
}

TEST(GFXFixed32, SumsWrapAsIntegersDo)
{
    EXPECT_EQ((fixed32::FromRaw(98304) + fixed32::FromRaw(-32768)).iRaw, 65536);
    EXPECT_EQ((fixed32::FromRaw(0x7FFFFFFF) + fixed32::FromRaw(1)).iRaw, (i32)0x80000000u);
    EXPECT_EQ((fixed32::FromRaw(5) - fixed32::FromRaw(7)).iRaw, -2);
}

} // namespace
