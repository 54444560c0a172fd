/*
 * Checks a string held in a fixed-size buffer. Text that does not fit is refused whole rather than
 * cut, so an assignment keeps the old content and a constructor leaves the string empty. The
 * search test runs a table of cases through FindFirst.
 */
#include "EngineCore/LowLevel/Core/StaticString.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

TEST(StaticString, AssignmentKeepsContentWhenTooLong)
{
    StaticString<1024> s;
    // The length includes the terminating zero: 1 for an empty string, 15 for the 14 characters
    // below, and at most 1023 characters in a buffer of 1024.
    EXPECT_EQ(s.GetLength(), 1u);
    s = "Meshes/box.msh";
    EXPECT_STREQ(s.GetBuffer(), "Meshes/box.msh");
    EXPECT_EQ(s.GetLength(), 15u);

    const std::string fits(1023, 'x'), tooLong(1024, 'y');
    s = tooLong.c_str();
    EXPECT_STREQ(s.GetBuffer(), "Meshes/box.msh");
    s = fits.c_str();
    EXPECT_EQ(s.GetLength(), 1024u);
    s = nullptr;
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_TRUE(s.IsEmpty());

    StaticString<1024> fromLong(tooLong.c_str());
    EXPECT_EQ(fromLong.GetLength(), 1u);
    EXPECT_STREQ(fromLong.GetBuffer(), "");
    StaticString<4> small("abc");
    EXPECT_TRUE(small == "abc");
    EXPECT_FALSE(small.Assign("abcd"));
    EXPECT_TRUE(small == "abc");
}

TEST(StaticString, FindFirst)
{
    // The end is exclusive, and kInvalidIndex means the whole text. In "xab ab" the match at 1
    // needs an end of at least 3, while an end of 7, past the six characters, finds nothing. A
    // whole word must not touch other word characters, so the match after 'x' is passed over for
    // the one at 4.
    struct Row
    {
        const char* text;
        const char* sub;
        u32 start, end;
        bool caseSensitive, wholeWord;
        u32 expected;
    } rows[] = {
        {"xab ab", "ab", 0, kInvalidIndex, true, true, 4},
        {"xab ab", "ab", 0, kInvalidIndex, true, false, 1},
        {"xab ab", "AB", 0, kInvalidIndex, true, false, kInvalidIndex},
        {"xab ab", "AB", 2, kInvalidIndex, false, false, 4},
        {"xab ab", "ab", 0, 3, true, false, 1},
        {"xab ab", "ab", 0, 2, true, false, kInvalidIndex},
        {"xab ab", "ab", 6, kInvalidIndex, true, false, kInvalidIndex},
        {"xab ab", "ab", 0, 7, true, false, kInvalidIndex},
        {"ab.c", "ab", 0, kInvalidIndex, true, true, 0},
        {"", "a", 0, kInvalidIndex, true, false, kInvalidIndex},
        {"abc", "", 0, kInvalidIndex, true, false, kInvalidIndex},
        {"abc", nullptr, 0, kInvalidIndex, true, false, kInvalidIndex},
    };
    for (const Row& r : rows)
    {
        StaticString<64> s(r.text);
        EXPECT_EQ(s.FindFirst(r.sub, r.start, r.end, r.caseSensitive, r.wholeWord), r.expected)
            << r.text << " / " << (r.sub ? r.sub : "(null)") << " from " << r.start;
    }
}
