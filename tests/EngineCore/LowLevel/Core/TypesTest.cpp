/*
 * Pins the byte sizes of fixed-width types and the all-ones value of kInvalidIndex.
 */
#include "EngineCore/LowLevel/Core/Types.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

TEST(Types, SizesAreFixed)
{
    EXPECT_EQ(sizeof(u8), 1u);
    EXPECT_EQ(sizeof(u16), 2u);
    EXPECT_EQ(sizeof(u32), 4u);
    EXPECT_EQ(sizeof(u64), 8u);
    EXPECT_EQ(sizeof(f32), 4u);
    EXPECT_EQ(kInvalidIndex, 0xFFFFFFFFu);
}
