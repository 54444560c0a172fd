// The string package from scripts and plug-ins: the rows bound to Lua's
// string library against the stock interpreter's own results, digests
// against the RFC vectors, the package's own functions on their edge cases,
// explode into a table variable, and the native format with its warnings.
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/TempDir.h"
#include "ValuePackagesFixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

using namespace ValuePackages;

namespace {

// Splits at line feeds. A final line feed adds no empty line, while empty lines in between are
// kept, so positions match the case numbers.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Returns a value, so it can't use the ASSERT macros, which need a void function. A file that
// can't be read is reported as a failure and the caller goes on with whatever text there is.
std::string ReadText(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(QovTest::ReadFile(path, text)) << path;
    return text;
}

// A native result as text: a number as an integer, a boolean by name.
std::string Answer(const QovX::AIVariable& v)
{
    // The cast drops any fraction, so 2.0 becomes "2" and -1.0 becomes "-1"; the tables can then
    // hold plain integers as expected text.
    if (v.GetType() == QovX::AIVariable::eTypeNumber)
        return std::to_string((long long)v.GetNumberValue());
    if (v.GetType() == QovX::AIVariable::eTypeBoolean)
        return v.GetBooleanValue() ? "true" : "false";
    // The null check keeps a result without text from being turned into a std::string, which would
    // be undefined.
    return v.GetStringValue() ? v.GetStringValue() : "(null)";
}

// Adds the run of the shared Lua cases inside the engine to the value packages' fixture, so their
// output can be set against the recorded one.
class StringPackageTest : public ValuePackagesTest
{
protected:
    // The lines StringCases.lua leaves in OUT when run by the engine.
    std::vector<std::string> EngineCaseLines()
    {
        const std::string cases = ReadText(std::string(QOV_TEST_DATA_DIR) + "/StringCases.lua");
        // The case file and the call of its RunCases go in as one chunk. A failure here is
        // reported but not fatal, and the loop below copes with a missing OUT.
        EXPECT_TRUE(Run(cases + "\nRunCases ( )"));
        std::vector<std::string> lines;
        lua_getglobal(L, "OUT");
        // If OUT is no table, the loop is skipped and the list stays empty, which the caller
        // notices by its size. The table must be on top of the stack again at the start of each
        // round.
        for (int i = 1; lua_istable(L, -1); ++i)
        {
            lua_rawgeti(L, -1, i);
            // The first entry that is neither text nor number ends the list. It has to be popped
            // before leaving, so that the table is on top for the last pop.
            if (!lua_isstring(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            // Taken as a C string, so a line would end at a zero byte.
            lines.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        // Removes OUT itself, table or not, and leaves the Lua stack as it was found.
        lua_pop(L, 1);
        return lines;
    }
};

// Compares three sources line by line: the engine, the recorded results and, where it is present,
// a real Lua 5.1. The last comparison checks the recording too, not just the engine.
TEST_F(StringPackageTest, LibraryRowsGiveTheStockInterpretersResults)
{
    const std::vector<std::string> engine = EngineCaseLines();
    const std::vector<std::string> recorded =
        Lines(ReadText(std::string(QOV_TEST_DATA_DIR) + "/StringCases.expected"));
    // Keeps an empty or cut recording from agreeing with an engine that produced nothing.
    ASSERT_GT(recorded.size(), 50u);
    // Fatal, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(engine.size(), recorded.size());
    // Errors the library's functions raise keep the interpreter's own
    // position ("[string "<chunk>"]:<line>:"): only an error raised by Lua
    // code itself takes the engine's prefix.
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(engine[i], recorded[i]) << "case " << i + 1;

    // The interpreter itself, when it is installed, still agrees.
    if (access("/usr/bin/lua5.1", X_OK) != 0)
        return;
    // dofile names the case file without a folder, so the shell first changes into the data
    // folder. The loop writes one entry of OUT per line, the form the recording has.
    const std::string command = std::string("cd '") + QOV_TEST_DATA_DIR +
                                "' && /usr/bin/lua5.1 -e \"dofile ( 'StringCases.lua' ) RunCases ( ) for i = 1, #OUT do "
                                "io.write ( OUT [ i ], '\\n' ) end\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string live;
    char buffer[4096];
    // fread returns 0 at the end of the output; a short read in between is simply appended and the
    // loop goes on.
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        live.append(buffer, n);
    // The exit status is not 0 if the folder can't be entered or the interpreter stops with an
    // error, which is easier to read than a difference in the lines.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(Lines(live), recorded);
}

// Checks which names scripts can see, how a library error surfaces, and how the rows are
// registered. len is bound for scripts without a native form, while format has both.
TEST_F(StringPackageTest, TheLibraryIsNotAGlobalOfItsOwn)
{
    // Only the bound rows exist under "string"; strings have no methods.
    EXPECT_EQ(Eval("string.gmatch, string.reverse ~= nil, string.lower ( 'AbC' )"), "nil,true,abc");
    // Text values have no method table here, so the call with a colon raises an error, which pcall
    // turns into false.
    EXPECT_EQ(Eval("( pcall ( function ( ) return ( 'x' ) : len ( ) end ) )"), "false");
    // Past the end byte returns no value at all, not nil; select with '#' counts the results and
    // so shows the difference.
    EXPECT_EQ(Eval("select ( '#', string.byte ( 'A', 2 ) )"), "0");
    // A library row's Lua error ends the script call.
    EXPECT_FALSE(Run("string.rep ( )"));
    EXPECT_EQ(Row("string", "len")->iFlags, 1u);
    EXPECT_EQ(Row("string", "len")->pNative, nullptr);
    EXPECT_EQ(Row("string", "format")->iFlags, 0u);
    EXPECT_NE(Row("string", "format")->pNative, nullptr);
    // A fixed count makes an added or lost row show up here.
    EXPECT_EQ(registry->FindPackage("string")->GetFunctionsCount(), 30u);
}

// Runs each digest through the script form, then two through the native form. The texts also reach
// the places where the padding of the 64-byte blocks changes.
TEST_F(StringPackageTest, DigestsMatchTheRFCVectors)
{
    // Lengths near a block matter most. The 56-byte sha1 text needs 1 byte of padding and 8 for
    // its length, 65 in all, and so a second block. The 640 bytes of the last repeated text fill
    // ten blocks exactly, which leaves the padding a block of its own.
    const struct
    {
        const char* function;
        const char* text; // a Lua expression
        // Lower-case hexadecimal with leading zeros kept, so a crc32 has eight digits.
        const char* digest;
    } rows[] = {
        {"crc32", "''", "00000000"},
        {"crc32", "nil", "00000000"},
        {"crc32", "'123456789'", "cbf43926"},
        {"crc32", "'a'", "e8b7be43"},
        {"md5", "''", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "'a'", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "'abc'", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "'message digest'", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "'abcdefghijklmnopqrstuvwxyz'", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", "string.rep ( '1234567890', 8 )", "57edf4a22be3c955ac49da2e2107b67a"},
        {"sha1", "''", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", "'abc'", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", "string.rep ( 'a', 1000000 )", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha1", "string.rep ( '01234567', 80 )", "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        // A number is hashed as its "%g" text.
        {"md5", "0.5", "d310cb367d993fb6fb584b198a2fd72c"},
    };
    for (const auto& row : rows)
    {
        const std::string call = std::string("string.") + row.function + " ( " + row.text + " )";
        EXPECT_EQ(Eval(call), row.digest) << call;
    }
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("string", "sha1", {Str("abc")}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A nil argument is no error: it still gives one result.
    ASSERT_EQ(Native("string", "md5", {Nil()}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "d41d8cd98f00b204e9800998ecf8427e");
}

// Puts the package's own functions through short texts first and then through texts of more than
// 255 bytes, whose lengths are remembered between calls.
TEST_F(StringPackageTest, OwnFunctionsOnTheirEdgeCases)
{
    // Positions count from 0. A negative one means 0 for getByte but counts from the end for
    // getSubString: -3 in 'abcde' is position 2, giving "cd", and -10 stops at the start. Bytes
    // are signed, so \233 reads as 233 - 256 = -23, and \255 gives the same -1 as a position past
    // the end.
    const struct
    {
        // One row can hold several calls; Eval joins their results with commas, so a result of no
        // text shows as nothing between two commas.
        const char* expression;
        // Numbers pass through a float: 0.15 comes back as 0.15000000596046, and the 40-bit
        // hexadecimal text gives 4294967296, the float nearest to the largest 32-bit value.
        // Decoding runs once over the text, so %2541 becomes %41 and not A.
        const char* expected;
    } rows[] = {
        {"string.isEmpty ( '' ), string.isEmpty ( nil ), string.isEmpty ( 'a' ), string.isEmpty ( 0 )",
         "true,true,false,false"},
        {"string.getLength ( 0.5 ), string.getLength ( 'a\\0bc' ), string.getLength ( { } )", "3,1,0"},
        {"string.getByte ( 'AB', -1 ), string.getByte ( 'AB', 1 ), string.getByte ( 'AB', 2 )", "65,66,-1"},
        {"string.getByte ( '\\233\\255', 0 ), string.getByte ( '\\255', 0 ), string.getByte ( nil, 0 )",
         "-23,-1,-1"},
        {"string.getSubString ( 'abcde', -3, 2 ), string.getSubString ( 'abcde', -10, 2 )", "cd,ab"},
        {"string.getSubString ( 'abcde', 1, 0 ), string.getSubString ( 'abcde', 1, -2 )", ","},
        {"string.getSubString ( 'abcde', 5, 1 ), string.getSubString ( 'abcde', 3, 1e9 )", ",de"},
        {"string.findFirst ( 'abcabc', 'bc', 0 ), string.findFirst ( 'abcabc', 'bc', 2 )", "1,4"},
        {"string.findFirst ( 'abc', '', 0 ), string.findFirst ( '', 'a', 0 ), string.findFirst ( 'abc', 'a', 3 )",
         "-1,-1,-1"},
        {"string.findFirst ( 'abc', 'abc' ), string.findFirst ( 'abc', 'c', -5 )", "0,2"},
        // A pattern longer than the text; copies that overlap.
        {"string.findFirst ( 'ab', 'abc', 0 ), string.findFirst ( 'aaaa', 'aa', 1 ), "
         "string.findFirst ( 'aaaa', 'aa', 3 )",
         "-1,1,-1"},
        // Patterns of more than sixteen bytes: a run of "a" failing late at
        // every candidate but the last, and overlapping copies.
        {"string.findFirst ( string.rep ( 'a', 40 ) .. 'b', string.rep ( 'a', 20 ) .. 'b', 0 ), "
         "string.findFirst ( string.rep ( 'a', 30 ), string.rep ( 'a', 20 ), 7 ), "
         "string.findFirst ( string.rep ( 'a', 30 ), string.rep ( 'a', 20 ), 11 )",
         "20,7,-1"},
        {"string.contains ( nil, '' ), string.contains ( 'ab', 'abc' ), string.contains ( 'abc', 'abc' )",
         "true,false,true"},
        {"string.contains ( 'abcd', 'bc' ), string.contains ( 'abcd', 'BC' ), string.contains ( nil, 'a' )",
         "true,false,false"},
        {"string.replace ( 'aaab', 'aab', 'X' ), string.replace ( 'a-b-c', '-', '+' )", "aaab,a+b+c"},
        {"string.replace ( 'abab', 'ab', nil ), string.replace ( 'abc', '', 'x' ), string.replace ( nil, 'a', 'b' )",
         ",abc,"},
        {"string.replace ( 'aaaa', 'aa', 'a' )", "aa"},
        {"string.lower ( 'AbC\\201' ), string.upper ( 'aBc\\233' ), string.lower ( nil )", "abc\xC9,ABC\xE9,"},
        {"string.reverse ( 'abc' ), string.reverse ( nil ), string.reverse ( 12 )", "cba,,21"},
        {"string.compare ( 'a', 'b' ) < 0, string.compare ( 'b', 'a' ) > 0, string.compare ( 'a', 'a' )",
         "true,true,0"},
        {"string.compare ( nil, '' ), string.compare ( '', { } ), string.compare ( 'a', nil ) > 0", "0,0,true"},
        {"string.toNumber ( '0x' ), string.toNumber ( '0x1F' ), string.toNumber ( '0xffffffffff' )",
         "0,31,4294967296"},
        {"string.toNumber ( '1e3' ), string.toNumber ( '-' ) == 0, string.toNumber ( '-2.5' ), string.toNumber ( '+.5' )",
         "1000,true,-2.5,0.5"},
        {"string.toNumber ( '.e+' ), string.toNumber ( '1.5e-1' ), string.toNumber ( '-1-' ) ", "0,0.15000000596046"},
        {"select ( '#', string.toNumber ( ' 5' ) ), select ( '#', string.toNumber ( '0X1' ) )", "0,0"},
        {"select ( '#', string.toNumber ( '1,5' ) ), select ( '#', string.toNumber ( '' ) )", "0,0"},
        {"select ( '#', string.toNumber ( '5-' ) ), string.toNumber ( 7 )", "0,7"},
        {"string.encodeURL ( ' ' ), string.encodeURL ( '+' ), string.encodeURL ( 'a b&c\\233' )",
         "+,%2B,a+b%26c%E9"},
        {"string.decodeURL ( 'a+b+' ), string.decodeURL ( '%41%4a%4A' ), string.decodeURL ( '100%' )",
         "a b ,AJJ,100%"},
        {"string.decodeURL ( '%4' ), string.decodeURL ( 'a%00b' ), string.decodeURL ( '%zz%2' )", "%4,ab,%zz%2"},
        {"string.decodeURL ( '%2541' )", "%41"},
        {"string.encodeHTML ( 'a<b \"c\"' ), string.encodeHTML ( 'x  y' )", "a&#60;b &#34;c&#34;,x &#160;y"},
        {"string.decodeHTML ( 'a&#60;b &#34;c&#34;' ), string.decodeHTML ( nil )", "a<b \"c\","},
        {"string.format ( '%d-%s', 3, 'x' )", "3-x"},
    };
    // In the long findFirst row the text has 41 bytes and the pattern 21, so the one match starts
    // at 41 - 21 = 20. Twenty bytes in thirty can start no later than 10, which makes 7 a match
    // and 11 none.
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.expression), row.expected) << row.expression;

    // Long texts are measured once and the length kept beside them: texts
    // that differ only past a zero byte, or only in their length, taken in
    // turn, each keep their own length.
    ASSERT_TRUE(Run("Z = string.rep ( 'a', 300 ) .. '\\0bcd' A = string.rep ( 'a', 300 ) .. 'bcd' "
                    "E = string.rep ( 'x', 255 ) .. '\\0' .. string.rep ( 'y', 10 ) "
                    "T = { } for k = 1, 6 do T [ k ] = string.rep ( 'a', 256 + k ) .. '\\0z' end "
                    "function Lengths ( ) local s = '' for r = 1, 2 do for k = 1, 6 do "
                    "s = s .. string.getLength ( T [ k ] ) .. ' ' end end return s end"));
    // Z holds 300 bytes before its zero, A has 303 and no zero, E holds 255 before its zero.
    // Position 301 of Z is a real byte behind the zero and must still answer -1. Counting from the
    // end uses the same length: -2 is 298 in Z, giving "aa", and 301 in A, giving "cd".
    const struct
    {
        // The order of the calls in a row is part of the test: it switches between texts so that a
        // length kept for one would show up if it were used for another.
        const char* expression;
        const char* expected;
    } longRows[] = {
        {"string.getLength ( Z ), string.getLength ( A ), string.getLength ( Z ), string.getLength ( Z )",
         "300,303,300,300"},
        {"string.getByte ( Z, 299 ), string.getByte ( Z, 300 ), string.getByte ( A, 300 ), string.getByte ( Z, 301 )",
         "97,-1,98,-1"},
        {"string.getSubString ( Z, -2, 5 ), string.getSubString ( A, -2, 5 ), string.getSubString ( Z, 299, 3 )",
         "aa,cd,a"},
        {"string.findFirst ( Z, 'b', 0 ), string.findFirst ( A, 'b', 0 ), string.findFirst ( A, 'cd', 301 ), "
         "string.findFirst ( A, 'cd', 302 ), string.findFirst ( Z, 'a', 299 ), string.findFirst ( Z, 'aa', 299 )",
         "-1,300,301,-1,299,-1"},
        {"string.getLength ( E ), string.getByte ( E, 254 ), string.getByte ( E, 256 ), string.isEmpty ( E )",
         "255,120,-1,false"},
        // Two long texts walked side by side, and a third taken between
        // them: each keeps its own first zero.
        {"string.getByte ( Z, 299 ) .. string.getByte ( E, 254 ) .. string.getByte ( Z, 300 ) .. "
         "string.getByte ( E, 255 ) .. string.getByte ( Z, 299 ) .. string.getByte ( E, 254 )",
         "97120-1-197120"},
        {"string.findFirst ( E, 'y', 0 ), string.getByte ( Z, 300 ), string.findFirst ( E, 'x', 254 ), "
         "string.getByte ( A, 302 ), string.getLength ( Z ), string.getLength ( E ), string.getLength ( A )",
         "-1,-1,254,100,300,255,303"},
        // More long texts in turn than are kept: each is measured again.
        {"Lengths ( )", "257 258 259 260 261 262 257 258 259 260 261 262 "},
    };
    // The globals Z, A, E and T stay alive between rows, so later rows meet texts whose lengths
    // were already asked for.
    for (const auto& row : longRows)
        EXPECT_EQ(Eval(row.expression), row.expected) << row.expression;
}

// Runs texts of several thousand bytes through both forms, and checks the length as well as the
// first characters, since a cut result could still begin correctly.
TEST_F(StringPackageTest, ReverseHasNoLengthLimit)
{
    // 3000 times 'ab' and one 'z' make 6001 bytes, and the reversed text begins with "zba".
    ASSERT_TRUE(Run("local s = string.rep ( 'ab', 3000 ) .. 'z' R = string.reverse ( s ) "
                    "N = string.getLength ( R ) F = string.getSubString ( R, 0, 3 )"));
    EXPECT_EQ(Eval("N, F"), "6001,zba");
    const std::string text = std::string(5000, 'x') + "yz";
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("string", "reverse", {Str(text.c_str())}, out), 1);
    // Copied into a std::string once, so the size and the start are read from the same text.
    const std::string reversed = out[0].GetStringValue();
    EXPECT_EQ(reversed.size(), text.size());
    EXPECT_EQ(reversed.substr(0, 3), "zyx");
}

// The answer says whether the separator was found, not whether pieces were added: ',,,' is true
// with an empty table, 'abc' is false and adds nothing, not even the whole text.
TEST_F(StringPackageTest, ExplodeAppendsTheNonEmptyPiecesToATableVariable)
{
    // In 'aaaxaa' the first "aa" is at 0, so the search goes on at 2. The "aa" at 4 is next, and
    // the piece between them is "ax". Thirty-four dashes are two separators of 17 side by side,
    // and the empty piece between them is dropped.
    const struct
    {
        const char* call; // t is the table variable's handle
        // Elements are joined with '|' in the order they were added, so the text checks their
        // order and number together.
        const char* expected; // result, then the table's elements
    } rows[] = {
        {"string.explode ( 'a,b,c', t, ',' )", "true|a|b|c"},
        {"string.explode ( ',,a,,b,', t, ',' )", "true|a|b"},
        {"string.explode ( ',,,', t, ',' )", "true"},
        {"string.explode ( 'abc', t, ',' )", "false"},
        {"string.explode ( 'a::b::::c', t, '::' )", "true|a|b|c"},
        // Occurrences are taken from the end of the last one: "aa" at 0 and 4.
        {"string.explode ( 'aaaxaa', t, 'aa' )", "true|ax"},
        {"string.explode ( 'x' .. string.rep ( '-', 17 ) .. 'y' .. string.rep ( '-', 34 ) .. 'z', t, "
         "string.rep ( '-', 17 ) )",
         "true|x|y|z"},
        {"string.explode ( '', t, ',' )", "false"},
        {"string.explode ( 'a,b', t, '' )", "false"},
        {"string.explode ( 'a,b', nil, ',' )", "false"},
        {"string.explode ( 'a,b', ai.set ( 'h' ), ',' )", "false"},
        {"string.explode ( 1.5, t, '.' )", "true|1|5"},
    };
    for (const auto& row : rows)
    {
        // The table variable outlives the chunk, so each row empties it first; otherwise pieces of
        // the row before would be counted. The result goes into the global R because the local t
        // ends with the chunk and Eval runs another one.
        ASSERT_TRUE(Run(std::string("local t = ai.set ( 't' ) table.empty ( t ) R = tostring ( ") + row.call +
                        " ) for i = 0, table.getSize ( t ) - 1 do R = R .. '|' .. table.getAt ( t, i ) end"));
        EXPECT_EQ(Eval("R"), row.expected) << row.call;
    }
    // Pieces are appended after what the table holds.
    ASSERT_TRUE(Run("local t = ai.set ( 't' ) table.empty ( t ) table.add ( t, 1 ) string.explode ( 'x y', t, ' ' ) "
                    "R = table.getSize ( t ) .. table.getAt ( t, 2 )"));
    // One number and two pieces make 3 elements, and the last, at position 2, is y.
    EXPECT_EQ(Eval("R"), "3y");
}

// Bad specifications don't stop the native format: it warns, leaves the item out and carries on
// with the text after it. Each row checks the text and the exact list of warnings.
TEST_F(StringPackageTest, NativeFormatWarnsAndGoesOn)
{
    // Static, so the characters stay in place as long as the rows that are built from its pointer.
    static const std::string kLongText(120, 'w');
    // Numbers are cut to integers, so -7.9 gives -7, and %u turns the negative -5 into 0. In
    // "%100d" the width takes two digits, the second 0 is read as the conversion and fails, and
    // the "d" is left as plain text. In "%1.234f" the precision takes 23, the 4 fails the same way
    // and "f" remains.
    const struct
    {
        // The first argument is the format itself, even when it is a number or nil. A rejected
        // item still uses up its argument: in "%q|%d" the 1 goes with the %q and the 2 is printed.
        std::vector<QovX::AIVariable> args;
        // Null marks the one row whose result is put together below from the long text.
        const char* expected;
        // Compared as a whole, so an extra warning or another order fails too.
        std::vector<std::string> warnings;
    } rows[] = {
        {{Str("%5.2f"), Num(3.14159f)}, " 3.14", {}},
        {{Str("%d|%i|%c"), Num(-7.9f), Num(42), Num(65)}, "-7|42|A", {}},
        {{Str("%u %x %X %o"), Num(-5), Num(255), Num(255), Num(8)}, "0 ff FF 10", {}},
        {{Str("%s and %s"), Str("tea"), Num(0.5f)}, "tea and 0.5", {}},
        {{Str("%-4s|%4s|%.2s"), Str("a"), Str("b"), Str("xyz")}, "a   |   b|xy", {}},
        {{Str("100%% %g"), Num(1e20f)}, "100% 1e+20", {}},
        // A third width digit is taken as the conversion letter.
        {{Str("%100d"), Num(1)},
         "d",
         {"invalid format (width or precision too long)", "invalid option to `format'"}},
        {{Str("%1.234f"), Num(1)},
         "f",
         {"invalid format (width or precision too long)", "invalid option to `format'"}},
        {{Str("a%"), Num(1)}, "a", {"invalid option to `format'"}},
        {{Str("%q|%d"), Num(1), Num(2)}, "|2", {"invalid option to `format'"}},
        {{Str("%-+ #0-+ #0-+ #0-+1d"), Num(1)}, "", {"invalid format (too long)"}},
        // Every warning of an item, in the order its specification is read.
        {{Str("%-+ #0-+ #0-+ #0-+q|%d"), Num(1), Num(2)},
         "|2",
         {"invalid format (too long)", "invalid option to `format'"}},
        {{Str("%-+ #0-+ #0-+ #0-+123d"), Num(1)},
         "d",
         {"invalid format (width or precision too long)", "invalid format (too long)", "invalid option to `format'"}},
        // Items beyond the arguments read nil: no text, number 0.
        {{Str("%s|%d|%s")}, "|0|", {}},
        // A text of 100 bytes or more without a precision goes in whole.
        {{Str("<%5s>"), Str(kLongText.c_str())}, nullptr, {}},
        {{Num(12)}, "12", {}},
        {{Nil()}, "", {}},
    };
    for (const auto& row : rows)
    {
        // The list is shared by the whole test program; cleared here, it holds just the warnings
        // of this row.
        QovTest::gWarnings.clear();
        QovX::AIVariable out[1];
        ASSERT_EQ(Native("string", "format", row.args, out), 1);
        // The result is text even when the format was a number, as in the row with 12.
        ASSERT_EQ(out[0].GetType(), QovX::AIVariable::eTypeString);
        const std::string got = out[0].GetStringValue();
        if (row.expected)
            EXPECT_EQ(got, row.expected) << row.args[0].GetStringValue();
        else
            EXPECT_EQ(got, "<" + std::string(120, 'w') + ">");
        EXPECT_EQ(QovTest::gWarnings, row.warnings) << row.args[0].GetStringValue();
    }
}

// Covers what plug-ins see differently from scripts: numbers taken as text, a count of results
// that can be 0, and table handles.
TEST_F(StringPackageTest, NativeFormsReadNumbersAsTextAndTellMissingResults)
{
    QovX::AIVariable out[2];
    // The number is measured as the text "0.5", which has three characters.
    ASSERT_EQ(Native("string", "getLength", {Num(0.5f)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 3.0f);
    ASSERT_EQ(Native("string", "toNumber", {Str("0x10")}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 16.0f);
    // Text that is no number gives 0 results, so a caller must look at the count before it reads
    // out[0].
    EXPECT_EQ(Native("string", "toNumber", {Str("abc")}, out), 0);
    ASSERT_EQ(Native("string", "getSubString", {Str("abcde"), Num(-2), Num(5)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "de");
    ASSERT_EQ(Native("string", "contains", {Bool(true), Str("")}, out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    ASSERT_EQ(Native("string", "upper", {Str("mixed 1")}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "MIXED 1");
    // explode takes a table handle of the calling stack.
    ASSERT_TRUE(Run("T = ai.set ( 't' )"));
    lua_getglobal(L, "T");
    // The script's handle is a light userdata whose pointer value is the handle number; narrowing
    // it to 32 bits gives what Hnd expects.
    const u32 t = (u32)(uintptr_t)lua_touserdata(L, -1);
    lua_pop(L, 1);
    ASSERT_EQ(Native("string", "explode", {Str("p;q"), Hnd(t), Str(";")}, out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    // Read from the variable itself, to show that the pieces reached the table and not only that
    // the call answered true.
    EXPECT_EQ(Variable("t")->GetTableValue()->GetCount(), 2u);
    // The same number as before, passed as a plain number: the type of the argument decides, not
    // its value.
    ASSERT_EQ(Native("string", "explode", {Str("p;q"), Num((float)t), Str(";")}, out), 1);
    EXPECT_FALSE(out[0].GetBooleanValue()); // a number is no handle
}

// A plug-in's text ends at its first zero byte: positions at or past it,
// pieces running into it and matches after it answer as past the end.
TEST_F(StringPackageTest, NativeTextsEndAtTheirFirstZero)
{
    // The zero sits at position 3 with "def," behind it. Offsets into the array make further
    // texts: kText + 3 begins at the zero and is empty, kText + 2 is just "c".
    static const char kText[] = "abc\0def,";
    // Counts are cut at the zero: from 1 with a count of 5 only "bc" is left. Negative starts use
    // the visible length, so -2 is position 1 and -9 stops at 0. "cd" is not found because the c
    // at 2 is followed by the zero, although a d comes after it.
    const struct
    {
        const char* name;
        std::vector<QovX::AIVariable> args;
        const char* expected;
    } rows[] = {
        {"getLength", {Str(kText)}, "3"},
        {"isEmpty", {Str(kText + 3)}, "true"},
        {"isEmpty", {Str(kText + 2)}, "false"},
        {"getByte", {Str(kText), Num(2)}, "99"},
        {"getByte", {Str(kText), Num(3)}, "-1"},
        {"getByte", {Str(kText), Num(4)}, "-1"},
        {"getByte", {Str(kText), Num(4294967295.0f)}, "-1"},
        {"getSubString", {Str(kText), Num(1), Num(5)}, "bc"},
        {"getSubString", {Str(kText), Num(2), Num(1)}, "c"},
        {"getSubString", {Str(kText), Num(3), Num(1)}, ""},
        {"getSubString", {Str(kText), Num(4), Num(2)}, ""},
        {"getSubString", {Str(kText), Num(0), Num(1e30f)}, "abc"},
        {"getSubString", {Str(kText), Num(2), Num(2147483647.0f)}, "c"},
        {"getSubString", {Str(kText), Num(-2), Num(5)}, "bc"},
        {"getSubString", {Str(kText), Num(-9), Num(2)}, "ab"},
        {"getSubString", {Str(kText), Num(1), Num(0)}, ""},
        {"getSubString", {Str(""), Num(0), Num(1)}, ""},
        {"findFirst", {Str(kText), Str("c"), Num(2)}, "2"},
        {"findFirst", {Str(kText), Str("bc"), Num(0)}, "1"},
        {"findFirst", {Str(kText), Str("cd"), Num(0)}, "-1"},
        {"findFirst", {Str(kText), Str("d"), Num(0)}, "-1"},
        {"findFirst", {Str(kText), Str("d"), Num(4)}, "-1"},
        {"findFirst", {Str(kText), Str(","), Num(3)}, "-1"},
        {"findFirst", {Str(kText), Str("c"), Num(3)}, "-1"},
        {"findFirst", {Str(kText), Str(""), Num(0)}, "-1"},
        {"findFirst", {Str(kText), Str("abcd"), Num(0)}, "-1"},
        {"contains", {Str(kText), Str("d")}, "false"},
        {"contains", {Str(kText + 3), Str("")}, "true"},
    };
    for (const auto& row : rows)
    {
        QovX::AIVariable out[1];
        // Each row must give exactly one result, also when the answer is -1 or no text.
        ASSERT_EQ(Native("string", row.name, row.args, out), 1) << row.name;
        EXPECT_EQ(Answer(out[0]), row.expected) << row.name << " " << row.args[1].GetStringValue();
    }
}

// A plug-in's text is searched a piece at a time: matches across the
// pieces' seams, patterns longer than a first piece, and a zero byte before
// the match, against the standard library's search of the text up to its
// zero.
TEST_F(StringPackageTest, NativeSearchesFindMatchesAnywhere)
{
    // The farthest match starts at 4000 and is 1500 long, so it ends at 5500, inside the 6000
    // bytes of the text.
    for (const size_t length : {1, 2, 127, 128, 129, 300, 1500})
        for (const size_t at : {0, 1, 254, 255, 256, 511, 766, 767, 768, 1790, 4000})
            for (const size_t zero : {0, 3000})
            {
                std::string text(6000, 'a');
                // Every byte of the pattern but the last matches nearly anywhere in the text,
                // which forces late mismatches. The text has a single b, at the end of the match,
                // so there is exactly one place to find. With length 1 the pattern is just "b".
                const std::string pattern = std::string(length - 1, 'a') + "b";
                text[at + length - 1] = 'b';
                if (zero)
                    text[zero] = '\0';
                // Without a zero, find returns npos and substr then takes the whole text.
                const std::string seen = text.substr(0, text.find('\0'));
                // From 0 and from the match itself the search should succeed; one step later the
                // only match is behind it and the answer is none. The cast gives the list one
                // type.
                for (const size_t start : {(size_t)0, at, at + 1})
                {
                    // A start past the end of the visible text simply gives npos, for instance
                    // 4000 when the zero is at 3000.
                    const size_t found = seen.find(pattern, start);
                    const std::string where = std::to_string(length) + "/" + std::to_string(at) + "/" +
                                              std::to_string(zero) + "/" + std::to_string(start);
                    QovX::AIVariable out[1];
                    ASSERT_EQ(Native("string", "findFirst", {Str(text.c_str()), Str(pattern.c_str()), Num((float)start)},
                                     out),
                              1);
                    // The function says -1 where the standard library says npos. The positions
                    // here are small enough for a float to hold them exactly.
                    EXPECT_EQ(out[0].GetNumberValue(), found == std::string::npos ? -1.0f : (float)found) << where;
                    // contains takes no start position, so asking again for the other starts would
                    // repeat the same call.
                    if (start != 0)
                        continue;
                    ASSERT_EQ(Native("string", "contains", {Str(text.c_str()), Str(pattern.c_str())}, out), 1);
                    EXPECT_EQ(out[0].GetBooleanValue(), found != std::string::npos) << where;
                }
            }
}

// The text functions read a script's text by its kept length and a
// plug-in's only as far as each answer needs: both forms answer alike for
// texts with and without zero bytes, shorter and longer than what is kept,
// at every kind of position and count.
TEST_F(StringPackageTest, NativeAndLuaFormsOfTextFunctionsAgree)
{
    // The explicit length 7 keeps the zero and what follows it, which a plain C string would lose.
    // The last text has 4005 bytes and no zero.
    const std::string texts[] = {"", "a", std::string("abc\0def", 7), std::string(280, 'k') + '\0' + "zz",
                                 std::string(4000, 'a') + "xyz,a"};
    // The values sit around the lengths of the texts, 279 to 281 and 4002 to 4005, and at the
    // limits of 32-bit integers. NaN, the infinities and 1e30 can't be turned into an integer
    // position as they are.
    const float numbers[] = {NAN, INFINITY, -INFINITY, -1e30f, 1e30f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f,
                             279.0f, 280.0f, 281.0f, 4002.0f, 4003.0f, 4004.0f, 4005.0f, 2147483648.0f,
                             -2147483648.0f, 4294967296.0f, -3.0f, -4005.0f};
    const char* const patterns[] = {"", "a", "c", "d", "zz", "xyz", "a,", "kkkk"};
    // Holds one argument in a form both sides can build from; bText says which of the two values
    // counts.
    struct Argument
    {
        bool bText;
        std::string sText;
        float fNumber;
    };
    auto text = [](const std::string& t) { return Argument{true, t, 0.0f}; };
    auto number = [](float f) { return Argument{false, "", f}; };
    // The Lua form's single result, as text.
    auto lua = [&](const char* name, const std::vector<Argument>& args) {
        // Starts from an empty stack so that the fixed index 1 below is the string table. Removing
        // it leaves the function at the bottom, with the arguments to be pushed above it.
        lua_settop(L, 0);
        lua_getglobal(L, "string");
        lua_getfield(L, -1, name);
        lua_remove(L, 1);
        for (const Argument& a : args)
            if (a.bText)
                lua_pushlstring(L, a.sText.data(), a.sText.size());
            else
                lua_pushnumber(L, a.fNumber);
        // Asks for exactly one result; Lua fills in nil if the function returns none, and got then
        // stays empty.
        EXPECT_EQ(lua_pcall(L, (int)args.size(), 1, 0), 0) << name;
        std::string got;
        // The checks go by the real type, because lua_isnumber would also accept a text made of
        // digits, such as a piece cut from a longer one.
        if (lua_isboolean(L, -1))
            got = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_type(L, -1) == LUA_TNUMBER)
            got = std::to_string((long long)lua_tonumber(L, -1));
        else if (lua_type(L, -1) == LUA_TSTRING)
            got.assign(lua_tostring(L, -1), lua_objlen(L, -1));
        lua_settop(L, 0);
        return got;
    };
    auto native = [&](const char* name, const std::vector<Argument>& args) {
        std::vector<QovX::AIVariable> in;
        // The pointers lead into the caller's arguments, which live until the native call has
        // returned.
        for (const Argument& a : args)
            in.push_back(a.bText ? Str(a.sText.c_str()) : Num(a.fNumber));
        QovX::AIVariable out[1];
        EXPECT_EQ(Native("string", name, in, out), 1) << name;
        return Answer(out[0]);
    };
    u32 calls = 0;
    // The message names the function, the size of the first text and the other arguments, enough
    // to find the failing combination among thousands.
    auto agree = [&](const char* name, const std::vector<Argument>& args) {
        ++calls;
        const std::string a = lua(name, args), b = native(name, args);
        EXPECT_EQ(a, b) << name << " of a text of " << args[0].sText.size() << " bytes, "
                        << (args.size() > 1 ? args[1].sText + "/" + std::to_string(args[1].fNumber) : std::string())
                        << (args.size() > 2 ? " " + std::to_string(args[2].fNumber) : std::string());
    };
    for (const std::string& t : texts)
    {
        agree("getLength", {text(t)});
        agree("isEmpty", {text(t)});
        // Each number serves as a position, and for getSubString also as a count, so extreme
        // starts meet extreme counts.
        for (const float i : numbers)
        {
            agree("getByte", {text(t), number(i)});
            for (const float n : numbers)
                agree("getSubString", {text(t), number(i), number(n)});
            for (const char* p : patterns)
                agree("findFirst", {text(t), text(p), number(i)});
        }
        for (const char* p : patterns)
            agree("contains", {text(t), text(p)});
    }
    // Guards against loops that quietly shrink. Each text makes 2 calls, then 23 numbers times 32
    // calls, then 8 more, 746 in all; five texts make 3730.
    EXPECT_GT(calls, 3000u);
}

// A plug-in's call reads its text no further than its answer needs (a
// search, at most about as far again past its match as it searched): the
// text here has no zero before an unreadable page, and every call below has
// its answer before that page (reading on would fault).
TEST_F(StringPackageTest, NativeCallsReadNoFurtherThanTheirAnswer)
{
    // Protection works on whole pages, so the layout is built from the system's page size.
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t size = 4 * page;
    // One page more than the text needs; the extra page lies directly behind the text and is
    // closed off next.
    void* region = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    // From here on, reading one byte past the text ends the program, which turns reading too far
    // into a visible failure.
    ASSERT_EQ(mprotect(static_cast<char*>(region) + size, page, PROT_NONE), 0);
    char* text = static_cast<char*>(region);
    // Fills the readable part without a zero, so a function that measured the text first would run
    // into the closed page.
    std::memset(text, 'a', size);
    // Four bytes, without the terminator of the literal, which would put a zero into the text. The
    // comma lands at position 103.
    std::memcpy(text + 100, "xyz,", 4);
    // A second comma for the search that starts at size - 4000. It lies 1000 bytes on, so reading
    // about as far again still stops some 2000 bytes before the closed page.
    text[size - 3000] = ',';
    // The last readable byte, different from the rest, so that a call reaching exactly to the end
    // can be told from one that stops short.
    text[size - 1] = 'q';
    const struct
    {
        const char* name;
        std::vector<QovX::AIVariable> args;
        // A std::string and not a pointer, because one of the answers depends on the page size and
        // is built at run time.
        std::string expected;
    } rows[] = {
        {"isEmpty", {Str(text)}, "false"},
        {"getByte", {Str(text), Num(101)}, "121"},
        {"getByte", {Str(text), Num((float)(size - 1))}, "113"},
        {"getSubString", {Str(text), Num(100), Num(3)}, "xyz"},
        {"getSubString", {Str(text), Num((float)(size - 2)), Num(2)}, "aq"},
        {"findFirst", {Str(text), Str(","), Num(0)}, "103"},
        {"findFirst", {Str(text), Str("yz,"), Num(50)}, "101"},
        {"findFirst", {Str(text), Str(","), Num((float)(size - 4000))}, std::to_string(size - 3000)},
    };
    for (const auto& row : rows)
    {
        QovX::AIVariable out[1];
        ASSERT_EQ(Native("string", row.name, row.args, out), 1) << row.name;
        EXPECT_EQ(Answer(out[0]), row.expected) << row.name;
    }
    QovX::AIVariable out[1];
    // The texts are the same up to the comma and differ in the fifth byte, 'a' against 'b', so the
    // answer is below 0 and nothing further has to be read.
    ASSERT_EQ(Native("string", "compare", {Str(text + 100), Str("xyz,b")}, out), 1);
    EXPECT_LT(out[0].GetNumberValue(), 0.0f);
    // Comes last because the rows hold pointers into the region; the length includes the closed
    // page.
    munmap(region, size + page);
}

} // namespace
