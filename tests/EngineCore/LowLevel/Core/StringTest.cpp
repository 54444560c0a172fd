/*
 * Checks the text class by its two visible parts: the characters, and a length word that counts
 * the terminator, so 0 means no buffer, 1 an empty text left in a buffer, and 3 a text such as
 * "ab". Most cases sit in tables whose rows are run one by one through the same calls. Matching
 * and long replacements are also compared with results computed separately over std::string. The
 * buffers come from the process-wide manager, so the tests that watch pool use or allocation
 * counts take a reading first and compare with it afterwards.
 */
#include "EngineCore/LowLevel/Core/String.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Copies by the stored length instead of stopping at the first zero byte, so a length word that
// disagrees with the characters makes the comparison fail.
std::string Text(const String& s)
{
    return std::string(s.CStr(), s.GetTextLength());
}

// Has two roles below: as a result it means nothing was found, as an end argument it means up to
// the end of the text.
const u32 kNone = kInvalidIndex;

} // namespace

TEST(String, EmptyFormsHaveNoBuffer)
{
    // The cast makes the null a text pointer, so this goes through the same constructor as a
    // literal does.
    String fromEmpty(""), fromNull((const char*)nullptr), byDefault;
    for (const String* s : {&fromEmpty, &fromNull, &byDefault})
    {
        EXPECT_EQ(s->GetLength(), 0u);
        EXPECT_EQ(s->GetBuffer(), nullptr);
        EXPECT_STREQ(s->CStr(), "");
        EXPECT_TRUE(*s == "");
        EXPECT_TRUE(*s == (const char*)nullptr);
        EXPECT_TRUE(s->IsEmpty());
    }
    String a("abc");
    a = "";
    EXPECT_EQ(a.GetLength(), 0u);
    a = "xy";
    a = (const char*)nullptr;
    EXPECT_EQ(a.GetLength(), 0u);
}

TEST(String, LengthCountsTheTerminator)
{
    String a("a");
    EXPECT_EQ(a.GetLength(), 2u);
    a += 'b';
    EXPECT_EQ(a.GetLength(), 3u);
    EXPECT_EQ(Text(a), "ab");
    a += String();
    a += "";
    a += (const char*)nullptr;
    EXPECT_EQ(a.GetLength(), 3u);
    // Counting the zero byte would leave a length word of 4 over a text that C functions still
    // read as "ab".
    a += '\0'; // a text cannot hold a zero byte
    EXPECT_EQ(a.GetLength(), 3u);
}

TEST(String, NumberConstructors)
{
    EXPECT_EQ(Text(String(0u, 10)), "0");
    EXPECT_EQ(Text(String(255u, 16)), "ff");
    EXPECT_EQ(Text(String(5u, 2)), "101");
    EXPECT_EQ(Text(String(0xFFFFFFFFu, 2)), std::string(32, '1'));
    EXPECT_EQ(Text(String(12345u)), "12345");
    // Bases 2 and 16 work above; 1 and 17, just outside them, give an empty text.
    EXPECT_EQ(Text(String(7u, 1)), "");
    EXPECT_EQ(Text(String(7u, 17)), "");
    EXPECT_EQ(Text(String(-42)), "-42");
    EXPECT_EQ(Text(String(0)), "0");
    // The magnitude 2147483648 does not fit an int, so negating the value as an int before
    // printing its digits would overflow.
    EXPECT_EQ(Text(String(INT_MIN)), "-2147483648");
    EXPECT_EQ(Text(String(INT_MAX)), "2147483647");
    EXPECT_EQ(Text(String(1.5f)), "1.500000");
    // 47 is the minus sign, 39 digits before the point, the point itself and six decimals.
    EXPECT_EQ(Text(String(-3.40282347e38f)).size(), 47u); // the widest "%f" of a float fits
}

// Both texts have length word 5, so assignment can write over the old characters. The unchanged
// buffer address shows that no block was exchanged.
TEST(String, CopyAssignmentReusesAnEqualLengthBuffer)
{
    String a("abcd"), b("wxyz");
    const char* before = a.GetBuffer();
    a = b;
    EXPECT_EQ(a.GetBuffer(), before);
    EXPECT_EQ(Text(a), "wxyz");
    a = "0123";
    EXPECT_EQ(a.GetBuffer(), before);
    a = a; // self
    EXPECT_EQ(Text(a), "0123");
    String moved(std::move(a));
    // Reads the source after the move on purpose: it must be left as an empty string that no
    // longer holds the buffer now owned by the target.
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(Text(moved), "0123");
}

namespace {

// A string whose text was removed in place: an empty text in its buffer.
String EmptiedInPlace()
{
    String s("ab");
    // Removing both characters leaves length word 1 and keeps the buffer, a state that a
    // default-built string does not have.
    s.RemoveData(0, 2);
    return s;
}

} // namespace

// A copy, by construction or assignment onto any earlier content, has the
// length word of its source: 1 for an empty text left in a buffer, 0 for a
// string without buffer.
TEST(String, CopiesKeepTheLengthWord)
{
    const String emptied = EmptiedInPlace();
    ASSERT_EQ(emptied.GetLength(), 1u);
    // The sources of the last two rows are filled in below, once the strings they point to exist.
    // Those strings live until the end of the test, as the pointers need.
    struct Row
    {
        const String* source;
        u32 length;
        const char* text;
    } rows[] = {{&emptied, 1, ""}, {nullptr, 0, ""}, {nullptr, 3, "ab"}};
    const String none, ab("ab");
    rows[1].source = &none;
    rows[2].source = &ab;
    for (const Row& r : rows)
    {
        const String constructed(*r.source);
        EXPECT_EQ(constructed.GetLength(), r.length) << r.text;
        EXPECT_EQ(constructed.GetBuffer() != nullptr, r.length > 0) << r.text;
        // The earlier contents cover no buffer, an empty text in a buffer, a longer text, and
        // "xy", which has the same length word as the source "ab" and so can keep its buffer.
        const String targets[] = {String(), EmptiedInPlace(), String("wxyz"), String("xy")};
        for (const String& before : targets)
        {
            // Each assignment starts from a fresh copy, so one row's result cannot become the next
            // row's starting point.
            String assigned(before);
            assigned = *r.source;
            EXPECT_EQ(assigned.GetLength(), r.length) << r.text << " over '" << before.CStr() << "'";
            EXPECT_EQ(Text(assigned), r.text);
        }
    }
    // The copy of an emptied string still equals every empty form.
    const String copy(emptied);
    EXPECT_TRUE(copy == String());
    EXPECT_TRUE(copy == "");
}

TEST(String, OperationsOnItsOwnText)
{
    // Arguments that point into the string's own buffer stay valid while
    // its buffer is replaced.
    String a("hello world");
    // The argument points at index 6 of the buffer being replaced. Releasing or overwriting that
    // buffer before the characters are copied would lose "world".
    a = a.CStr() + 6;
    EXPECT_EQ(Text(a), "world");
    a += a;
    EXPECT_EQ(Text(a), "worldworld");
    a += a.CStr() + 5;
    EXPECT_EQ(Text(a), "worldworldworld");
    String b("ab");
    // The inserted text is the string as it was before the call: "a", then "ab", then "b" gives
    // "aabb".
    b.InsertData(b, 1);
    EXPECT_EQ(Text(b), "aabb");
    b.Format("<%s>", b.CStr());
    EXPECT_EQ(Text(b), "<aabb>");
    String p("dir/file");
    String file;
    // The string is both the source and the folder result, so the file part must not be read from
    // it after the folder has been stored.
    ASSERT_TRUE(p.SplitAfterLastSlash(p, file, true));
    EXPECT_EQ(Text(p), "dir");
    EXPECT_EQ(Text(file), "file");
}

TEST(String, EditingAndSlicing)
{
    String a("abc");
    // The first argument limits how many characters are taken: two of "xyz" are added.
    a.AddData(2, "xyz");
    EXPECT_EQ(Text(a), "abcxy");
    a.AddData(0, "q");
    // A count of 3 with an empty or null text adds nothing; the count alone must not cause reading
    // past the terminator.
    a.AddData(3, "");
    a.AddData(3, nullptr);
    EXPECT_EQ(Text(a), "abcxy");
    a.InsertData(String("12"), 0);
    EXPECT_EQ(Text(a), "12abcxy");
    a.InsertData(String("!"), 7);
    EXPECT_EQ(Text(a), "12abcxy!");
    a.InsertData(String("?"), 100); // past the end appends
    EXPECT_EQ(Text(a), "12abcxy!?");
    // Takes "abc" out of "12abcxy!?", which leaves six characters and so length word 7.
    a.RemoveData(2, 3);
    EXPECT_EQ(Text(a), "12xy!?");
    EXPECT_EQ(a.GetLength(), 7u);
    a.RemoveData(4, 100); // clamped
    EXPECT_EQ(Text(a), "12xy");
    const char* kept = a.GetBuffer();
    a.RemoveData(0, 4); // an emptied text keeps its buffer: length word 1
    EXPECT_EQ(a.GetLength(), 1u);
    EXPECT_EQ(a.GetBuffer(), kept);
    EXPECT_STREQ(a.CStr(), "");
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(a == String());
    EXPECT_TRUE(a == "");
    // The length words are 1 and 0 here, yet both texts are empty. Comparing the raw words would
    // call them different.
    EXPECT_EQ(a.CompareFast(String()), 0);

    String s("hello");
    EXPECT_EQ(s.Left(0).GetLength(), 0u);
    EXPECT_EQ(Text(s.Left(2)), "he");
    EXPECT_EQ(Text(s.Left(99)), "hello");
    EXPECT_EQ(Text(s.Mid(1, 3)), "ell");
    EXPECT_EQ(Text(s.Mid(3, 99)), "lo");
    EXPECT_EQ(s.Mid(5, 1).GetLength(), 0u);
    EXPECT_EQ(Text(s + "!" + '?' + String("x")), "hello!?x");
    EXPECT_EQ(s.GetAt(1), 'e');
    EXPECT_EQ(s.GetAt(5), 0);
    // Adding 1 to the largest index wraps to 0, so a range check written as index + 1 < length
    // would let this one through.
    EXPECT_EQ(s.GetAt(kNone), 0);
    EXPECT_EQ(String().GetAt(0), 0);
    s.Reverse();
    EXPECT_EQ(Text(s), "olleh");
    String up("MiXeD 1");
    up.ToLower();
    EXPECT_EQ(Text(up), "mixed 1");
    up.Replace(' ', '_');
    EXPECT_EQ(Text(up), "mixed_1");
}

TEST(String, ShrinkInPlaceReturnsTheBufferToItsPool)
{
    StringManager* m = StringManager::GetInstance();
    String s("0123456789012345678901234567890123456789"); // 41 bytes: pool64
    ASSERT_EQ(m->GetSource(s.GetBuffer()), StringManager::kSourcePool64);
    const u32 used = m->GetUsedBlockCount(64);
    // The remaining "01234" would by its size belong to pool16. The block must still return to
    // pool64, which the count after the release confirms.
    s.RemoveData(5, 35); // length 6, buffer still from pool64
    EXPECT_EQ(s.GetLength(), 6u);
    s.Empty();
    EXPECT_EQ(m->GetUsedBlockCount(64), used - 1);
}

// The set is a list of single characters, not a word: trimming "xyaxy" with "xy" takes x and y in
// any order from one side and stops at "a". A null set removes nothing.
TEST(String, TrimTable)
{
    struct Row
    {
        const char* text;
        const char* set;
        bool left;
        const char* expected;
    } rows[] = {
        {"   ", " ", false, ""},  {"   ", " ", true, ""},     {"  a", " ", true, "a"},  {"a  ", " ", false, "a"},
        {"xyaxy", "xy", true, "axy"}, {"xyaxy", "xy", false, "xya"}, {"abc", " ", true, "abc"}, {"abc", nullptr, true, "abc"},
        {"", " ", true, ""},
    };
    for (const Row& r : rows)
    {
        String s(r.text);
        if (r.left)
            s.TrimLeft(r.set);
        else
            s.TrimRight(r.set);
        EXPECT_EQ(Text(s), r.expected) << r.text;
        // A text trimmed away completely ends at length word 0, unlike one emptied by RemoveData,
        // which keeps its buffer and ends at 1.
        if (!*r.expected)
        {
            EXPECT_EQ(s.GetLength(), 0u);
        }
    }
}

TEST(String, FormatCutsLongTexts)
{
    String s;
    EXPECT_TRUE(s.Format("%d-%s", 7, "x"));
    EXPECT_EQ(Text(s), "7-x");
    std::string big(5000, 'q');
    // Cutting still counts as success: 2,047 of the 5,000 characters are kept and the call returns
    // true, so callers cannot detect the cut from the result.
    EXPECT_TRUE(s.Format("%s", big.c_str()));
    EXPECT_EQ(s.GetTextLength(), 2047u);
    EXPECT_EQ(Text(s), big.substr(0, 2047));
    s.Format("%s", "");
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(String, EqualityAndOrdering)
{
    EXPECT_TRUE(String("abc") == String("abc"));
    EXPECT_FALSE(String("abc") == String("abd"));
    EXPECT_FALSE(String("abc") == "ab");
    EXPECT_FALSE(String("ab") == "abc");
    EXPECT_TRUE(String("ab") == "ab");
    EXPECT_FALSE(String("ab") == (const char*)nullptr);

    // The fast order looks at the length first, so "b" comes before "aa" there but after it in the
    // other two. With equal lengths the bytes decide: 'a' (97) is above 'A' (65), while ignoring
    // case "abc" is below "abd". Byte 0xE9 is 233 unsigned but -23 signed, hence 1 and then -1
    // against "a".
    struct Row
    {
        const char* a;
        const char* b;
        int fast;
        int sensitive;
        int insensitive;
    } rows[] = {
        {"abc", "ABD", 1, 1, -1},  {"abc", "ab", 1, 1, 1},   {"b", "aa", -1, 1, 1}, {"", "", 0, 0, 0},
        {"", "a", -1, -1, -1},     {"abc", "abc", 0, 0, 0},  {"ABC", "abc", -1, -1, 0},
        {"\xe9", "a", 1, 1, -1}, // signed bytes when case-insensitive
    };
    for (const Row& r : rows)
    {
        String a(r.a), b(r.b);
        EXPECT_EQ(a.CompareFast(b), r.fast) << r.a << " " << r.b;
        EXPECT_EQ(a.Compare(b, true), r.sensitive) << r.a << " " << r.b;
        EXPECT_EQ(a.Compare(b, false), r.insensitive) << r.a << " " << r.b;
    }
}

TEST(String, PrefixSuffixContains)
{
    String s("model/name");
    EXPECT_TRUE(s.BeginsBy(String("model")));
    EXPECT_TRUE(s.BeginsBy(String()));
    EXPECT_TRUE(s.BeginsBy(s));
    // The prefix is longer than the text, so the lengths must be compared before any characters.
    EXPECT_FALSE(s.BeginsBy(String("model/name/x")));
    EXPECT_TRUE(s.EndsBy(String("name")));
    EXPECT_FALSE(s.EndsBy(String("nam")));
    EXPECT_TRUE(s.Contains(String("l/n")));
    EXPECT_TRUE(s.Contains(String()));
    EXPECT_TRUE(s.Contains(s));
    // Both texts have ten characters and differ only in the last, so the single candidate fails at
    // its final byte.
    EXPECT_FALSE(s.Contains(String("model/namE")));
    EXPECT_FALSE(String().Contains(String("a")));
}

TEST(String, FindTable)
{
    // A match must lie wholly inside start to end, with end excluded: "an" in "banana" from 2 to 5
    // is found at 3, because 3 + 2 = 5 still fits. An end equal to the text length is accepted,
    // but one past it finds nothing instead of being clamped. As a whole word, "ab" at index 1 is
    // refused because "x" stands before it.
    struct Row
    {
        const char* text;
        const char* sub;
        u32 start, end;
        bool cs, whole;
        u32 first, last;
    } rows[] = {
        {"xab ab", "ab", 0, kNone, true, true, 4, 4},
        {"xab ab", "ab", 0, kNone, true, false, 1, 4},
        {"banana", "a", 0, kNone, true, false, 1, 5},
        {"banana", "AN", 0, kNone, false, false, 1, 3},
        {"banana", "AN", 0, kNone, true, false, kNone, kNone},
        {"banana", "an", 2, 5, true, false, 3, 3},
        {"banana", "na", 0, 6, true, false, 2, 4},
        {"banana", "na", 0, 7, true, false, kNone, kNone}, // end past the text
        {"banana", "na", 6, kNone, true, false, kNone, kNone},
        {"banana", "na", 4, 3, true, false, kNone, kNone},
        {"banana", "", 0, kNone, true, false, kNone, kNone},
        {"", "a", 0, kNone, true, false, kNone, kNone},
        {"ab", "abc", 0, kNone, true, false, kNone, kNone},
        {"cat cats", "cat", 0, kNone, true, true, 0, 0},
    };
    for (const Row& r : rows)
    {
        String s(r.text);
        EXPECT_EQ(s.FindFirst(r.sub, r.start, r.end, r.cs, r.whole), r.first) << r.text << " / " << r.sub;
        EXPECT_EQ(s.FindLast(r.sub, r.start, r.end, r.cs, r.whole), r.last) << r.text << " / " << r.sub;
    }
    EXPECT_EQ(String("abc").FindFirst(nullptr, 0, kNone, true, false), kNone);
}

// Patterns longer than sixteen bytes go through the scan that keeps the
// search linear; the answers are the candidate-by-candidate ones, worked out
// by hand from where each copy of the pattern sits.
TEST(String, FindLongPatternTable)
{
    // The patterns have 20 or 21 bytes, above the limit for the long scan. For 20 bytes in a range
    // ending at 25 the last possible start is 5; from start 11 only 19 of the 30 characters
    // remain, so nothing fits.
    const std::string a20(20, 'a'), a30(30, 'a'), p20 = "abcdefghijklmnopqrst";
    const std::string ab9 = "ababababababababab"; // "ab" nine times
    struct Row
    {
        std::string text, sub;
        u32 start, end;
        bool cs, whole;
        u32 first, last;
    } rows[] = {
        // A run of "a" then "b": every candidate but the last fails late.
        {std::string(40, 'a') + "b", a20 + "b", 0, kNone, true, false, 20, 20},
        {"xx" + std::string(20, 'A') + "B", a20 + "b", 0, kNone, false, false, 2, 2},
        {"xx" + std::string(20, 'A') + "B", a20 + "b", 0, kNone, true, false, kNone, kNone},
        // Overlapping copies, with the range cut at either side.
        {a30, a20, 0, kNone, true, false, 0, 10},
        {a30, a20, 3, kNone, true, false, 3, 10},
        {a30, a20, 3, 25, true, false, 3, 5},
        {a30, a20, 11, kNone, true, false, kNone, kNone},
        // A pattern whose prefix repeats inside it: "ab" x 14 then "ac" holds
        // "ab" x 9 then "ac" only at its end (30 - 20).
        {ab9 + "abababababac", ab9 + "ac", 0, kNone, true, false, 10, 10},
        // Whole words: the copy after "z" is refused, the other taken.
        {"z" + p20 + " " + p20, p20, 0, kNone, true, true, 22, 22},
        {p20 + " " + p20 + "z", p20, 0, kNone, true, true, 0, 0},
        {"z" + p20 + "z", p20, 0, kNone, true, true, kNone, kNone},
        {p20, p20, 0, kNone, true, true, 0, 0},
    };
    for (const Row& r : rows)
    {
        String s(r.text.c_str());
        EXPECT_EQ(s.FindFirst(r.sub.c_str(), r.start, r.end, r.cs, r.whole), r.first) << r.text << " / " << r.sub;
        EXPECT_EQ(s.FindLast(r.sub.c_str(), r.start, r.end, r.cs, r.whole), r.last) << r.text << " / " << r.sub;
    }
}

TEST(String, FindOfTable)
{
    String s("a.b/c");
    EXPECT_EQ(s.FindFirstOf("/.", 0, kNone, true), 1u);
    EXPECT_EQ(s.FindLastOf("/.", 0, kNone, true), 3u);
    EXPECT_EQ(s.FindFirstOf("/", 0, 3, true), kNone); // end excluded
    EXPECT_EQ(s.FindLastOf("/", 0, 3, true), 3u);     // end included
    EXPECT_EQ(s.FindFirstOf("B", 0, kNone, false), 2u);
    EXPECT_EQ(s.FindFirstOf("B", 0, kNone, true), kNone);
    // The match is at index 0, so a backward scan over unsigned indexes has to test that position
    // before its counter wraps.
    EXPECT_EQ(s.FindLastOf("A", 0, kNone, false), 0u);
    EXPECT_EQ(s.FindFirstOf("", 0, kNone, true), kNone);
    EXPECT_EQ(s.FindFirstOf(nullptr, 0, kNone, true), kNone);
    EXPECT_EQ(s.FindFirstOf(".", 6, kNone, true), kNone);
    EXPECT_EQ(s.FindLastOf(".", 3, 2, true), kNone);
    EXPECT_EQ(String().FindLastOf(".", 0, kNone, true), kNone);
}

TEST(String, MatchTable)
{
    // The pattern must cover everything from start to the end of the text, so "ab" does not match
    // "abc". Start 3 in "abc" leaves an empty rest that "*" accepts, start 4 is refused, and an
    // empty string is refused even with "*". In "abcbcd" the "b" at 1 leads nowhere, so the star
    // has to stretch to the one at 3.
    struct Row
    {
        const char* text;
        const char* pattern;
        u32 start;
        bool cs;
        bool expected;
    } rows[] = {
        {"Logo.PNG", "*.png", 0, false, true}, {"Logo.PNG", "*.png", 0, true, false}, {"ba", "a*", 0, true, false},
        {"ab", "a*", 0, true, true},           {"x", "*", 0, true, true},             {"abc", "*", 3, true, true},
        {"abc", "a", 3, true, false},          {"abc", "abc", 0, true, true},         {"abc", "ab", 0, true, false},
        {"abcd", "a*c*", 0, true, true},       {"abcbcd", "a*bcd", 0, true, true},    {"abc", "bc", 1, true, true},
        {"abc", "*x*", 0, true, false},        {"", "*", 0, true, false},             {"abc", "", 0, true, false},
        {"abc", "**c", 0, true, true},         {"abc", "*", 4, true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(String(r.text).Match(r.pattern, r.start, r.cs), r.expected) << r.text << " ~ " << r.pattern;
    EXPECT_FALSE(String("abc").Match(nullptr, 0, true));

    // Many stars against a long text that does not match stay fast.
    String longText(std::string(3000, 'a').c_str());
    // The text has no "b", so a matcher that retried each placement of the earlier stars would run
    // through a huge number of combinations before giving up.
    EXPECT_FALSE(longText.Match("*a*a*a*a*a*a*a*a*a*a*b", 0, true));
}

namespace {

// Reference matcher: for each star, tries every later position at which the
// next pattern character occurs.
bool ReferenceMatch(const std::string& text, size_t start, const char* pattern)
{
    // With no text left, only a pattern made of stars, or an empty one, can match.
    if (start == text.size())
        return std::strspn(pattern, "*") == std::strlen(pattern);
    size_t t = start;
    const char* p = pattern;
    // Characters before the first star have no freedom: each must equal the text at its own
    // position.
    for (; *p && *p != '*'; ++p, ++t)
        if (t >= text.size() || text[t] != *p)
            return false;
    // Without a star the pattern has to use up the text exactly; leftover characters mean no
    // match.
    if (!*p)
        return t == text.size();
    // Several stars in a row mean the same as one, and a star that ends the pattern takes whatever
    // remains.
    while (*p == '*')
        ++p;
    if (!*p)
        return true;
    // The recursion starts on the matching character itself, so the nested call compares it again
    // as the start of its fixed part. If the text is already used up the loop does not run, which
    // is right because a character is still needed.
    for (size_t j = t; j < text.size(); ++j)
        if (text[j] == *p && ReferenceMatch(text, j, p))
            return true;
    return false;
}

} // namespace

TEST(String, MatchAgreesWithTheReferenceOnRandomInputs)
{
    // The fixed seed gives the same 5,000 cases on each run, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very short periods; the lowest one merely
        // alternates. Taking the upper half keeps next(2) from producing "abab" patterns.
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 5000; ++round)
    {
        std::string text, pattern;
        // Neither length is ever 0, because there the two matchers differ: the reference accepts
        // an empty text with "*", while the table above expects a refusal.
        const unsigned tl = 1 + next(7), pl = 1 + next(6);
        for (unsigned i = 0; i < tl; ++i)
            text += "ab"[next(2)];
        for (unsigned i = 0; i < pl; ++i)
            pattern += "ab*"[next(3)];
        // Ranges from 0 to the text length inclusive, so the empty rest at the end is tried as
        // well.
        const u32 start = next(tl + 1);
        ASSERT_EQ(String(text.c_str()).Match(pattern.c_str(), start, true), ReferenceMatch(text, start, pattern.c_str()))
            << text << " ~ " << pattern << " from " << start;
    }
}

TEST(String, ReplaceTable)
{
    // With the check on, an occurrence that touches one of these letters is left alone: "cat" in
    // "concat" follows an "n", while in "a cat." its neighbours are a space and a dot.
    const String lower("abcdefghijklmnopqrstuvwxyz");
    // "aaab" is expected to keep its text although "aab" sits at index 1, so a search that steps
    // back after a partly matched candidate changes this result. "catcat" becomes "cc":
    // neighbouring occurrences are both replaced.
    struct Row
    {
        const char* text;
        const char* what;
        const char* with;
        bool check;
        const char* expected;
    } rows[] = {
        {"concat", "cat", "dog", true, "concat"}, {"a cat.", "cat", "dog", true, "a dog."}, {"concat", "cat", "dog", false, "condog"},
        {"aaab", "aab", "X", false, "aaab"},      {"aab", "ab", "X", false, "aX"},          {"aab", "aab", "X", false, "X"},
        {"abab", "ab", "", false, ""},            {"xyz", "", "Q", false, "xyz"},           {"catcat", "cat", "c", false, "cc"},
        {"cat", "cat", "dog", true, "dog"},
    };
    for (const Row& r : rows)
    {
        String s(r.text);
        s.Replace(String(r.what), String(r.with), r.check, lower);
        EXPECT_EQ(Text(s), r.expected) << r.text;
        if (!*r.expected)
        {
            EXPECT_EQ(s.GetLength(), 0u);
        }
    }
}

// A long text with many occurrences, growing and shrinking, against a
// replacement done with std::string.
TEST(String, ReplaceLongText)
{
    std::string text;
    // The pieces place occurrences both side by side and apart, 20,000 of "cat" in 113,332
    // characters.
    for (int i = 0; i < 20000; ++i)
        text += (i % 3) ? "ab-cat-" : "cat";
    struct Row
    {
        const char* what;
        const char* with;
    } rows[] = {{"cat", "tiger"}, {"cat", ""}, {"-", "--"}, {"ab-cat-", "x"}};
    for (const Row& r : rows)
    {
        std::string expected;
        const std::string what(r.what);
        size_t from = 0, at;
        while ((at = text.find(what, from)) != std::string::npos)
        {
            expected.append(text, from, at - from).append(r.with);
            // Continues behind the occurrence in the source text, so inserted characters are not
            // searched again: each "-" becomes "--" once.
            from = at + what.size();
        }
        expected.append(text, from, std::string::npos);

        String s(text.c_str());
        s.Replace(String(r.what), String(r.with), false, String());
        EXPECT_EQ(s.GetLength(), expected.size() + 1) << r.what;
        EXPECT_TRUE(Text(s) == expected) << r.what;
    }
}

TEST(String, ParsingTable)
{
    // Signed values come back in a u32 as two's complement, so "-1" gives 0xFFFFFFFF. Values too
    // large for 32 bits stop at 0xFFFFFFFF instead of wrapping. Hexadecimal digits in lower case
    // are accepted by the unsigned reading but not by the signed one.
    struct UintRow
    {
        const char* text;
        bool isUint;
        u32 uintValue;
        bool isInt;
        u32 intValue;
    } rows[] = {
        {"0x1F", true, 31, true, 31},
        {"0xfd", true, 253, false, 0},
        {"0xFD", true, 253, true, 253},
        {"-1", false, 0, true, 0xFFFFFFFFu},
        {"-12", false, 0, true, (u32)-12},
        {"42", true, 42, true, 42},
        {"4294967295", true, 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"99999999999", true, 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"0x", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"1a", false, 0, false, 0},
        {" 1", false, 0, false, 0},
    };
    for (const UintRow& r : rows)
    {
        String s(r.text);
        // No row expects 12345, so a successful call that forgot to store its result would be
        // noticed. After a failure the variable is not examined.
        u32 v = 12345;
        EXPECT_EQ(s.IsUint(&v), r.isUint) << r.text;
        if (r.isUint)
        {
            EXPECT_EQ(v, r.uintValue) << r.text;
        }
        EXPECT_EQ(s.IsUint(nullptr), r.isUint) << r.text;
        v = 12345;
        EXPECT_EQ(s.IsInt(&v), r.isInt) << r.text;
        if (r.isInt)
        {
            EXPECT_EQ(v, r.intValue) << r.text;
        }
    }

    bool b = false;
    EXPECT_TRUE(String("true").IsBoolean(&b));
    EXPECT_TRUE(b);
    // The variable is true at this point, so reading false afterwards shows that the call wrote
    // it.
    EXPECT_TRUE(String("false").IsBoolean(&b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(String("True").IsBoolean(&b));
    EXPECT_FALSE(String().IsBoolean(nullptr));
}

TEST(String, IsFloatTable)
{
    // Without an out value "1-2" passes, with one it must parse as a whole and fails. An exponent
    // that is too large still succeeds and gives infinity.
    struct Row
    {
        const char* text;
        bool loose;  // without an out value
        bool strict; // with one
        float value;
    } rows[] = {
        {"-1.5e2", true, true, -150.0f}, {"1-2", true, false, 0}, {"3.25", true, true, 3.25f}, {"+7", true, true, 7.0f},
        {"2E-1", true, true, 0.2f},      {"abc", false, false, 0}, {"", false, false, 0},      {"1e99999999999999", true, true, INFINITY},
    };
    for (const Row& r : rows)
    {
        String s(r.text);
        EXPECT_EQ(s.IsFloat(nullptr), r.loose) << r.text;
        float f = 0;
        EXPECT_EQ(s.IsFloat(&f), r.strict) << r.text;
        if (r.strict)
        {
            EXPECT_FLOAT_EQ(f, r.value) << r.text;
        }
    }
}

TEST(String, SlashHelpers)
{
    String p("a/b/c");
    // The first flag drops the slash as well. The second decides what a text without a slash
    // gives: itself, or an empty string when true.
    EXPECT_EQ(Text(p.TrimAfterLastSlash(true, false)), "a/b");
    EXPECT_EQ(Text(p.TrimAfterLastSlash(false, false)), "a/b/");
    EXPECT_EQ(Text(String("abc").TrimAfterLastSlash(true, false)), "abc");
    EXPECT_EQ(String("abc").TrimAfterLastSlash(true, true).GetLength(), 0u);

    String folder, file;
    EXPECT_TRUE(String("dir/file.ext").SplitAfterLastSlash(folder, file, true));
    EXPECT_EQ(Text(folder), "dir");
    EXPECT_EQ(Text(file), "file.ext");
    EXPECT_TRUE(String("dir/file.ext").SplitAfterLastSlash(folder, file, false));
    EXPECT_EQ(Text(folder), "dir/");
    EXPECT_FALSE(String("file").SplitAfterLastSlash(folder, file, false));
    // The file result still holds "file.ext" from an earlier split, so a length of 0 shows that an
    // empty part replaces old content.
    EXPECT_TRUE(String("dir/").SplitAfterLastSlash(folder, file, true));
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST(String, ConstStringIsAView)
{
    const char* lit = "name";
    ConstString c(lit);
    EXPECT_EQ(c.GetLength(), 5u);
    // The view keeps the caller's pointer, so the characters must outlive it. The String built
    // from it below has a buffer of its own.
    EXPECT_EQ(c.GetBuffer(), lit);
    EXPECT_EQ(ConstString(nullptr).GetLength(), 0u);
    EXPECT_STREQ(ConstString(nullptr).CStr(), "");
    String s(c);
    EXPECT_EQ(Text(s), "name");
    EXPECT_NE(s.GetBuffer(), lit);
}

TEST(String, LeavesNoAllocationBehind)
{
    {
        // The pools are created on first use and kept: create them first.
        String a("1"), b("0123456789012345678"), c("0123456789012345678901234567890123456789");
    }
    // Read after the three strings above (2, 20 and 41 bytes) have touched each pool; otherwise
    // the creation of a pool would look like a leak.
    const i32 count = Memory::GetAllocCount();
    const i32 size = Memory::GetAllocSize();
    {
        String longText(std::string(500, 'z').c_str()); // heap
        String copy(longText);
        copy += "tail";
        // Each of the 500 "z" becomes two characters, so the text grows from 504 to 1,004 and
        // needs a larger block while the old one must be given back.
        copy.Replace(String("z"), String("yy"), false, String());
        copy.HTMLEncode();
        copy.URLEncode();
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}
