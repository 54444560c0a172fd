/*
 * Checks the in-place HTML and URL encoders and decoders of String on single-byte text. Apply
 * builds a String, runs one operation and returns the result as a std::string, and a table of
 * cases pins down the exact output. Two round trips then cover whole byte ranges, with the HTML
 * one limited to the bytes that InEncodableSet lists.
 */
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

std::string Text(const String& s)
{
    // Copied by length rather than up to the first zero, so a stored length that disagrees with
    // the text makes a comparison fail.
    return std::string(s.CStr(), s.GetTextLength());
}

enum Op
{
    kHtmlEncode,
    kHtmlDecode,
    kUrlEncode,
    kUrlDecode
};

std::string Apply(Op op, const std::string& in)
{
    String s(in.c_str());
    switch (op)
    {
    case kHtmlEncode: s.HTMLEncode(); break;
    case kHtmlDecode: s.HTMLDecode(); break;
    case kUrlEncode: s.URLEncode(); break;
    case kUrlDecode: s.URLDecode(); break;
    }
    return Text(s);
}

// The bytes HTMLEncode replaces by a numeric reference.
bool InEncodableSet(int b)
{
    // '&' (38) is left out because it is encoded only in front of '#', as the table below shows.
    static const int singles[] = {34, 60, 62, 128, 150, 161, 162, 163, 165, 167, 169, 171, 174, 177, 181, 182, 183, 187, 191, 223, 255};
    for (int s : singles)
        if (s == b)
            return true;
    // Together with the single values this leaves 208, 215, 221, 222, 240, 253 and 254 unencoded
    // in the range from 192 up.
    return (b >= 192 && b <= 207) || (b >= 209 && b <= 214) || (b >= 216 && b <= 220) || (b >= 224 && b <= 239) ||
           (b >= 241 && b <= 252);
}

} // namespace

TEST(StringEncoding, Table)
{
    // Decoding makes a single pass, so "&amp;amp;" becomes "&amp;" and not "&". References the
    // decoder does not know, or that lack the semicolon, stay as they are. In encoding, a space
    // directly after a plain space becomes &#160;, so three spaces give plain, encoded, plain.
    struct Row
    {
        Op op;
        const char* in;
        const char* out;
    } rows[] = {
        {kHtmlEncode, "Tom & Jerry", "Tom & Jerry"},
        {kHtmlEncode, "&#", "&#38;#"},
        {kHtmlEncode, "  ", " &#160;"},
        {kHtmlEncode, "a   b", "a &#160; b"},
        {kHtmlEncode, "\"<>\"", "&#34;&#60;&#62;&#34;"},
        {kHtmlEncode, "\x80\x96\xe9\xd7", "&#8364;&#8211;&#233;\xd7"}, // 215 is not encoded
        {kHtmlDecode, "caf&eacute;", "caf\xe9"},
        {kHtmlDecode, "&Icirc;x", "\xcex"},
        {kHtmlDecode, "&#8364;", "\x80"},
        {kHtmlDecode, "&#8211;&mdash;&euro;", "\x96\x96\x80"},
        {kHtmlDecode, "&apos;", "&apos;"},
        {kHtmlDecode, "&#39;", "&#39;"},
        {kHtmlDecode, "&#160;", "&#160;"},
        {kHtmlDecode, "&#038;", "&#038;"},
        {kHtmlDecode, "&amp;amp;", "&amp;"},
        {kHtmlDecode, "&amp;lt;", "&lt;"},
        {kHtmlDecode, "a&nbsp;b", "a b"},
        {kHtmlDecode, "&lt&gt;", "&lt>"},
        {kHtmlDecode, "&", "&"},
        {kHtmlDecode, "&middot;&plusmn;&yuml;&divide;", "\xb7\xb1\xff\xf7"},
        {kHtmlDecode, "&times;&ndash;", "&times;&ndash;"},
        {kUrlEncode, "a b/c", "a+b%2Fc"},
        {kUrlEncode, "x-y", "x%2Dy"},
        {kUrlEncode, "\xe9", "%E9"},
        {kUrlDecode, "a+b%2Fc", "a b/c"},
        {kUrlDecode, "+", " "},
        {kUrlDecode, "%zz", "%zz"},
        {kUrlDecode, "100%", "100%"},
        {kUrlDecode, "%4", "%4"},
        {kUrlDecode, "%e9%C3", "\xe9\xc3"},
        {kUrlDecode, "a%00b", "ab"},
        {kUrlDecode, "%00", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Apply(r.op, r.in), r.out) << r.op << ": " << r.in;
    for (Op op : {kHtmlEncode, kHtmlDecode, kUrlEncode, kUrlDecode})
        EXPECT_EQ(Apply(op, ""), "");
}

TEST(StringEncoding, HtmlRoundTripOfTheEncodableSet)
{
    // Only single spaces here, since a double one would not survive the round trip.
    std::string all = "ab 12 c";
    int count = 0;
    for (int b = 1; b < 256; ++b)
        if (InEncodableSet(b))
        {
            all += (char)b;
            ++count;
        }
    // 21 single values plus ranges of 16, 6, 5, 16 and 12.
    EXPECT_EQ(count, 76);
    String s(all.c_str());
    s.HTMLEncode();
    // The cast matters: where char is signed, a byte from 128 up is negative and would pass the
    // comparison.
    for (u32 i = 0; i < s.GetTextLength(); ++i)
        EXPECT_LT((unsigned char)s.CStr()[i], 128u) << "byte left unencoded at " << i;
    s.HTMLDecode();
    EXPECT_EQ(Text(s), all);

    // A double space comes back as a space and the (undecoded) reference.
    EXPECT_EQ(Apply(kHtmlDecode, Apply(kHtmlEncode, "a  b")), "a &#160;b");
}

TEST(StringEncoding, UrlRoundTripOfEveryByte)
{
    std::string all;
    // Starts at 1 because Apply passes a C string, which would end at a zero byte.
    for (int b = 1; b < 256; ++b)
        all += (char)b;
    const std::string encoded = Apply(kUrlEncode, all);
    // '+' is allowed only as the encoded space; a literal '+' has to be escaped, or it would
    // decode to a space.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+"), std::string::npos);
    EXPECT_EQ(Apply(kUrlDecode, encoded), all);
}
