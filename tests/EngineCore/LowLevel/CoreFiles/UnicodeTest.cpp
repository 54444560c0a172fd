// UTF-8 conversions and the shared-library handle.
#include "EngineCore/LowLevel/Core/SharedLibrary.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Unicode.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

// Round-trips code points through the UTF-8 encoders and decoders, feeds the decoders malformed
// input, then takes one SharedLibrary handle through closed, open, reopened and failed states. The
// handle test depends on its order, since each step starts from the state and the log that the
// step before left.
TEST(UnicodeTest, EncodesCodePoints)
{
    struct Case
    {
        u32 code;
        std::vector<u8> bytes;
    } cases[] = {{0x41, {0x41}},
                 {0xE9, {0xC3, 0xA9}},
                 {0x20AC, {0xE2, 0x82, 0xAC}},
                 {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
                 {0x7FF, {0xDF, 0xBF}},
                 {0xFFFF, {0xEF, 0xBF, 0xBF}}};
    for (const Case& c : cases)
    {
        u8 out[4] = {0};
        ASSERT_EQ(Unicode::UCS4toUTF8(c.code, out), c.bytes.size()) << c.code;
        EXPECT_EQ(0, std::memcmp(out, c.bytes.data(), c.bytes.size())) << c.code;
        u32 back = 0;
        // The decoder is given no length, so it reads a zero-terminated copy; the expected count
        // still leaves the terminator out.
        std::vector<u8> z = c.bytes;
        z.push_back(0);
        EXPECT_EQ(Unicode::UTF8toUCS4(z.data(), &back), c.bytes.size());
        EXPECT_EQ(back, c.code);
        // The cast to u16 would cut 0x1F600 to 0xF600, so only codes below 0x10000 take the 16-bit
        // path.
        if (c.code < 0x10000)
        {
            u8 out2[4] = {0};
            EXPECT_EQ(Unicode::UCS2toUTF8((u16)c.code, out2), c.bytes.size());
            EXPECT_EQ(Unicode::UTF8toUCS2(z.data()), (u16)c.code);
        }
    }
}

TEST(UnicodeTest, RejectsInvalidSequences)
{
    struct Case
    {
        std::vector<u8> bytes; // zero-terminated
    } cases[] = {{{0xC3, 0x41, 0}}, {{0x80, 0}}, {{0xC3, 0}}, {{0xFE, 0}}, {{0xFF, 0}}, {{0xE2, 0x82, 0}}};
    for (const Case& c : cases)
    {
        // Starting from 123 shows that a failed decode writes 0 instead of leaving the output
        // alone.
        u32 code = 123;
        EXPECT_EQ(Unicode::UTF8toUCS4(c.bytes.data(), &code), 0u);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(Unicode::UTF8toUCS4(c.bytes.data()), 0u);
    }
    u16 out = 7;
    const u8 ok[] = {0x41, 0};
    EXPECT_EQ(Unicode::UTF8toUCS2(ok, &out), 0u);
    EXPECT_EQ(out, 7);

    // C3 A9 is one character and 61 another, so three bytes count as 2.
    const u8 text[] = {0xC3, 0xA9, 0x61, 0};
    EXPECT_EQ(Unicode::UTF8StringCharCount(text), 2u);
    EXPECT_EQ(Unicode::UTF8StringCharCount(nullptr), 0u);
}

TEST(SharedLibraryTest, OpensProgramAndLibraries)
{
    QovTest::LogCapture log;
    SharedLibrary lib;
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_EQ(lib.GetSymbol(String("strlen")), nullptr);
    EXPECT_TRUE(log.Get().empty());
    EXPECT_EQ(lib.Close(), 0);

    ASSERT_TRUE(lib.Open(String("")));
    EXPECT_NE(lib.GetSymbol(String("strlen")), nullptr);
    EXPECT_EQ(lib.GetSymbol(String("NoSuchSymbol_qov")), nullptr);
    // A single entry means only the missing symbol warned: neither the lookup on the closed handle
    // nor the successful one logged anything.
    ASSERT_EQ(log.Get().size(), 1u);
    EXPECT_EQ(log.Get()[0].substr(0, 3), "W0 ");

    ASSERT_TRUE(lib.Open(String("file://libz.so.1")));
    EXPECT_NE(lib.GetSymbol(String("compress2")), nullptr);
    // A second Open closes the first library.
    ASSERT_TRUE(lib.Open(String("libm.so.6")));
    EXPECT_EQ(lib.GetSymbol(String("compress2")), nullptr);
    EXPECT_NE(lib.GetSymbol(String("cos")), nullptr);

    // libm was open until here, so a failed Open also gives up the previous library.
    EXPECT_FALSE(lib.Open(String("/nonexistent/libqov.so")));
    EXPECT_FALSE(lib.IsOpen());
}
