// Script: loading its files, the source-text searches and the byte-code
// searches on real Lua 5.1 chunks.
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Returns a std::string so that EXPECT_EQ compares characters, not pointers, and prints both texts
// when a row fails.
std::string Stripped(const char* text)
{
    return Script::BuildStrippedText(String(text)).CStr();
}

// Keeps the order and any duplicates, so one comparison with a vector checks count, order and
// content together.
std::vector<std::string> Names(const Array<String>& a)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < a.GetCount(); ++i)
        out.push_back(a[i].CStr());
    return out;
}

Buffer Compile(const char* source, const char* chunk)
{
    Buffer code;
    String error;
    // EXPECT_TRUE, since an ASSERT_ macro cannot be used in a function that returns a value. After
    // a failed compile the test goes on with whatever the buffer holds.
    EXPECT_TRUE(Halvane::Tools::CompileLuaChunk(String(source), String(chunk), code, error)) << error.CStr();
    return code;
}

} // namespace

// The rows fix which blanks and comments survive. Quoted text is copied whole, even a "--" or an
// escaped quote inside it. Between two words a run of blanks shrinks to one, but blanks next to
// "=" or a closing quote vanish. A line comment goes and its newline stays; a block comment leaves
// just the newline it contained.
TEST(ScriptTextTest, StrippedText)
{
    // The last character is never examined, hence the trailing "!".
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a = \"x -- y\"!", "a=\"x -- y\""},
        {"x = 1 -- note\ny = 2!", "x=1\ny=2"},
        {"--[[ one\ntwo ]]z!", "\nz"},
        {"local    name!", "local name"},
        {"s = 'it''s'!", "s='it''s'"},
        {"t = \"a\\\"b\" c!", "t=\"a\\\"b\"c"},
        {"ab", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stripped(c.in), c.out) << c.in;
}

TEST(ScriptTextTest, EmptyBody)
{
    const struct
    {
        const char* text;
        // The return value, which is false when the text has no parameter list after the name or
        // is empty; the flag below is then false too.
        bool result;
        bool empty;
    } cases[] = {
        {"function M.f ( )\n\t-- nothing here\n\t\n  --[[ more ]]\nend\n", true, true},
        {"function M.f ( )\n\tlocal a = 1\nend\n", true, false},
        {"function M.f\nend\n", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the row, including the rows that return false.
        bool empty = !c.empty;
        EXPECT_EQ(Script::FindIfBodyIsEmpty(String(c.text), empty), c.result) << c.text;
        EXPECT_EQ(empty, c.empty) << c.text;
    }
}

TEST(ScriptTextTest, ReturnsLocalsParametersAndNames)
{
    u32 count = 9;
    // Two values: the comma inside the call's parentheses does not separate results, and the
    // earlier "return x" is not added to the total.
    EXPECT_TRUE(Script::FindFunctionReturns(String("if a then return x end\nreturn f ( a, b ), 3\n"), count));
    EXPECT_EQ(count, 2u);
    // Unlike parentheses, braces do not hide their comma, so this table constructor counts as 2.
    EXPECT_TRUE(Script::FindFunctionReturns(String("return { a, b }\n"), count));
    EXPECT_EQ(count, 2u);
    // A bare return carries no value and "returned" is not taken for the keyword. The count is
    // reset to 0, not left at 2.
    EXPECT_FALSE(Script::FindFunctionReturns(String("return\nreturned = 1\n"), count));
    EXPECT_EQ(count, 0u);

    Array<String> names;
    EXPECT_TRUE(Script::FindLocalVariables(
        String("local a, b = 1\nlocal\tc = 2\nlocal function g ( )\nfor i = 1, 2 do\nlocal a\nfor k, v in x do"), names));
    // A name follows "local" and a space, so the tab before c hides it, while "local function"
    // yields the word "function". The second a is not added again, and a for loop gives its first
    // variable alone.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a", "b", "function", "i", "k"}));

    EXPECT_TRUE(Script::FindFunctionParameters(String("function M.onHit ( nX, nY,\n nX )\nend"), names));
    // The list may run over several lines. Repeated parameters are kept, unlike repeated locals,
    // and the five names from the search above are gone from the array.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"nX", "nY", "nX"}));
    EXPECT_FALSE(Script::FindFunctionParameters(String("function M.f ( )"), names));

    String text("function Mover.Move ( )\nend\n");
    String name;
    // The name is the part after the dot, the metatable the part before it. Both replacements edit
    // the text in place and leave the rest of it as it was.
    EXPECT_TRUE(Script::FindFunctionName(text, name));
    EXPECT_STREQ(name.CStr(), "Move");
    EXPECT_TRUE(Script::FindFunctionMetatable(text, name));
    EXPECT_STREQ(name.CStr(), "Mover");
    EXPECT_TRUE(Script::ReplaceFunctionName(text, String("Run")));
    EXPECT_TRUE(Script::ReplaceFunctionMetatable(text, String("Walker")));
    EXPECT_STREQ(text.CStr(), "function Walker.Run ( )\nend\n");
    String none("local x = 1");
    EXPECT_FALSE(Script::ReplaceFunctionName(none, String("y")));
    EXPECT_FALSE(Script::ReplaceFunctionMetatable(none, String("y")));
}

TEST(ScriptByteCodeTest, WordsOfLua51Chunks)
{
    const Buffer code = Compile("function Mover.onInit ( )\n"
                                "  local p = object.getParent ( this.hObject ( ) )\n"
                                "  log.message ( \"my_text here\" )\n"
                                "end\n",
                                "Mover_Handler_onInit");
    // A Lua 5.1 header is 12 bytes long, so this also guards the five-byte read below.
    ASSERT_GT(code.GetSize(), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.GetData()), 5), "\x1bLua\x51");
    StringHashTable<u32> words;
    const u32 found = Script::FindStringsInByteCode(code.GetData(), code.GetSize(), words);
    EXPECT_EQ(found, words.GetCount());
    for (const char* w : {"object", "getParent", "log", "message", "hObject", "this", "Mover", "onInit"})
        EXPECT_TRUE(words.Contains(String(w))) << w;
    // An underscore is skipped, joining the parts; a space ends nothing
    // either (only a zero byte ends a word).
    EXPECT_TRUE(words.Contains(String("mytexthere")));
    EXPECT_FALSE(words.Contains(String("my")));

    // A run not ended by a zero byte is not added; long runs are cut.
    StringHashTable<u32> some;
    // The explicit lengths 8 and 5 are needed because a std::string built from a plain literal
    // stops at its first zero byte.
    const std::string raw = std::string("ab\0-c_d\0", 8) + std::string(600, 'x') + std::string("\0tail", 5);
    Script::FindStringsInByteCode(reinterpret_cast<const u8*>(raw.data()), (u32)raw.size(), some);
    // The three are "ab", "cd" and the shortened run of x; the cut-off remainder does not become a
    // word of its own.
    EXPECT_EQ(some.GetCount(), 3u);
    EXPECT_TRUE(some.Contains(String("ab")));
    EXPECT_TRUE(some.Contains(String("cd")));
    EXPECT_TRUE(some.Contains(String(std::string(Script::kMaxByteCodeWord, 'x').c_str())));
}

TEST(ScriptByteCodeTest, CompileErrorsAreReported)
{
    Buffer code;
    String error;
    EXPECT_FALSE(Halvane::Tools::CompileLuaChunk(String("function ("), String("Bad_Function_f"), code, error));
    // The chunk name must appear in the message, so that an error can be traced to its script.
    EXPECT_NE(std::string(error.CStr()).find("Bad_Function_f"), std::string::npos) << error.CStr();
}

class ScriptFileTest : public ::testing::Test
{
protected:
    // Called by each test instead of SetUp because the kernel mode differs. It returns void, as
    // the ASSERT_ macros require.
    void Start(Kernel::Mode mode)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(mode));
        home = dir.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts'").c_str()), 0);
    }
    // The kernel is a single shared instance, so it is shut down after each test before the next
    // one initialises it in its own mode.
    void TearDown() override { Kernel::GetInstance()->Shutdown(); }
    // The cast relies on the type passed to the factory. The tests release the script they get
    // here.
    Script* Get(const char* name)
    {
        return static_cast<Script*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeScript, String(name)));
    }

    QovTest::TempDir dir;
    std::string home;
};

TEST_F(ScriptFileTest, PlayerReadsOnlyTheCompiledChunk)
{
    Start(Kernel::kModePlayer);
    const char* source = "function M.f ( ) return 1 end\n";
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Scripts/M_Function_f.lua", source));
    // With just the .lua file on disk the player still gets a script object, but an empty one.
    Script* missing = Get("M_Function_f");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->HasByteCode());
    EXPECT_TRUE(missing->GetText().IsEmpty());

    const Buffer code = Compile(source, "M_Function_f");
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Scripts/M_Function_f.lub",
                                   std::string(reinterpret_cast<const char*>(code.GetData()), code.GetSize())));
    // The same object picks up the .lub file written since it was created.
    ASSERT_TRUE(missing->Reload());
    EXPECT_EQ(missing->GetByteCode().GetSize(), code.GetSize());
    EXPECT_TRUE(missing->GetText().IsEmpty());
    // "Lua" fills bytes 1 to 3, after the escape byte. A search from 2 starts past it, a limit of
    // 3 leaves out its last byte, and a start at the chunk's size has nothing to search.
    // 0xFFFFFFFF means no limit as an argument and not found as a result.
    EXPECT_EQ(missing->FindTextInByteCode(String("Lua"), 0, 0xFFFFFFFF), 1u);
    EXPECT_EQ(missing->FindTextInByteCode(String("Lua"), 2, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(missing->FindTextInByteCode(String("Lua"), 0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(missing->FindTextInByteCode(String("x"), code.GetSize(), 0xFFFFFFFF), 0xFFFFFFFFu);
    missing->Release();
}

TEST_F(ScriptFileTest, EditorReadsAndSavesTheText)
{
    Start(Kernel::kModeEditor);
    // Carriage returns and a missing final newline must come through loading unchanged.
    const std::string source = "function M.f ( )\r\n\tlocal a = 1\r\nend";
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Scripts/M_Function_f.lua", source));
    Script* script = Get("M_Function_f");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(std::string(script->GetText().CStr()), source);
    script->SetText(String("function M.f ( )\nend\n"));
    // Set by hand so that the check after Save shows the flag being cleared.
    script->AddFlags(Resource::kFlagModified);
    ASSERT_TRUE(script->Save());
    EXPECT_FALSE(script->HasBeenModified());
    std::string written;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Scripts/M_Function_f.lua", written));
    EXPECT_EQ(written, "function M.f ( )\nend\n");
    script->Release();
}
