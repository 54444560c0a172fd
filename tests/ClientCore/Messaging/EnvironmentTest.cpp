/*
 * Checks that a list of named, typed values survives being stored in a file and being sent as XML
 * text, and that damaged input is refused without touching the caller's list. The file path runs
 * through a binary or XML payload, then an encoded form whose first byte tells the two apart. The
 * XML path writes one environment element and reads it back through the engine's own parser, so
 * the writer's escaping is tested against the reader that must undo it. One shared sample list and
 * its matching check serve both paths; they differ in what happens to a table, whose items survive
 * only in XML.
 */
#include "ClientCore/Messaging/PlayerEnvironment.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::XMLObject;

namespace {

// Holds one value of each kind the checks cover, four entries in total. The text contains the
// characters XML must escape, and 1.5 is exact in binary floating point, so the later equality
// check needs no tolerance.
EnvironmentList ThreeValues()
{
    EnvironmentList list;
    PlayerEnvironment::Set(list, String("n"), EnvironmentValue::Number(1.5f));
    PlayerEnvironment::Set(list, String("s"), EnvironmentValue::Text("hello <world> & \"you\""));
    PlayerEnvironment::Set(list, String("b"), EnvironmentValue::Boolean(true));
    EnvironmentValue table;
    table.iType = EnvironmentValue::kTable;
    table.aItems.Add(EnvironmentValue::Text("a"));
    PlayerEnvironment::Set(list, String("t"), table);
    return list;
}

// Pass tableKept as true for the XML path and false for the file path, where the table's entry
// comes back under its name as nil.
void ExpectThreeValues(EnvironmentList& list, bool tableKept)
{
    // A failed ASSERT returns from this helper only, so the calling test goes on. Returning here
    // keeps the Find results below from being dereferenced when entries are missing.
    ASSERT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(PlayerEnvironment::Find(list, String("n"))->oValue.iType, EnvironmentValue::kNumber);
    EXPECT_EQ(PlayerEnvironment::Find(list, String("n"))->oValue.fNumber, 1.5f);
    EXPECT_STREQ(PlayerEnvironment::Find(list, String("s"))->oValue.sString.CStr(), "hello <world> & \"you\"");
    EXPECT_TRUE(PlayerEnvironment::Find(list, String("b"))->oValue.bBoolean);
    EXPECT_EQ(PlayerEnvironment::Find(list, String("t"))->oValue.iType,
              tableKept ? EnvironmentValue::kTable : EnvironmentValue::kNil);
}

} // namespace

TEST(Environment, FileRoundTrip)
{
    QovTest::TempDir dir;
    String path;
    ASSERT_TRUE(PlayerEnvironment::BuildFilePath(String(dir.Path().c_str()), String("Profile"), path));
    ASSERT_TRUE(PlayerEnvironment::SaveToFile(path, ThreeValues()));
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path.CStr(), bytes));
    // Five bytes precede the body: the format byte and a four-byte length. A file of just that
    // size would hold no content.
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_EQ(bytes[0], 2);
    EnvironmentList back;
    ASSERT_TRUE(PlayerEnvironment::LoadFromFile(path, back));
    ExpectThreeValues(back, false); // a table is stored by name and type only
}

// Each decode gets the same list holding one known entry, so a decoder that cleared or partly
// filled it before failing would be caught by the count and name checked after the last one.
TEST(Environment, DamagedFilesLeaveTheListAlone)
{
    Buffer payload, file;
    PlayerEnvironment::WriteBinaryPayload(ThreeValues(), payload);
    ASSERT_TRUE(PlayerEnvironment::EncodeFile(payload, file));
    EnvironmentList kept;
    PlayerEnvironment::Set(kept, String("old"), EnvironmentValue::Number(3));

    // Four bytes end inside the length field, so the size has to be checked before that field is
    // read.
    EXPECT_FALSE(PlayerEnvironment::DecodeFile(file.GetData(), 4, kept));
    EXPECT_FALSE(PlayerEnvironment::DecodeFile(file.GetData(), file.GetSize() - 3, kept)); // truncated body
    Buffer huge(file);
    // The length sits right after the format byte. Here it claims nearly 4 GiB for a body of a few
    // bytes.
    MessageBuilder::WriteU32(huge.GetData() + 1, 0xFFFFFFF0u);
    EXPECT_FALSE(PlayerEnvironment::DecodeFile(huge.GetData(), huge.GetSize(), kept));
    Buffer small(file);
    MessageBuilder::WriteU32(small.GetData() + 1, 3); // claims less than it holds
    EXPECT_FALSE(PlayerEnvironment::DecodeFile(small.GetData(), small.GetSize(), kept));
    // A payload whose counts run past its bytes.
    Buffer bad;
    MessageBuilder::Buffer_Write_uint32(bad, 2);
    // With the count of 2 before it, the payload is only eight bytes long, so a reader trusting
    // this second word would run far past the end.
    MessageBuilder::Buffer_Write_uint32(bad, 0x7FFFFFFF);
    EXPECT_FALSE(PlayerEnvironment::ReadBinaryPayload(bad.GetData(), bad.GetSize(), kept));
    ASSERT_EQ(kept.GetCount(), 1u);
    EXPECT_STREQ(kept[0].sName.CStr(), "old");

    String path;
    // The name must stay below the given directory: one that climbs out with ".." and one that
    // starts at the root are both refused.
    EXPECT_FALSE(PlayerEnvironment::BuildFilePath(String("/tmp/s"), String("../escape"), path));
    EXPECT_FALSE(PlayerEnvironment::BuildFilePath(String("/tmp/s"), String("/abs"), path));
}

TEST(Environment, VersionOneXMLFile)
{
    // Mixes the short spelling (V, t, n, numeric type) with the long one (Var, type, name, type as
    // a word); the reader has to accept both within one file.
    const char xml[] = "<Environnement><V t=\"1\" n=\"x\">2.5</V><Var type=\"STRING\" name=\"y\">txt</Var>"
                       "<V t=\"3\" n=\"z\">TRUE</V></Environnement>";
    Buffer payload, file;
    // The minus one leaves the literal's terminating zero out of the payload.
    payload.AddData(sizeof(xml) - 1, xml);
    ASSERT_TRUE(PlayerEnvironment::EncodeFile(payload, file));
    // EncodeFile marks its output as format 2. Changing only this byte makes the decoder take the
    // same body as XML instead of the binary layout.
    file.GetData()[0] = 1;
    EnvironmentList list;
    ASSERT_TRUE(PlayerEnvironment::DecodeFile(file.GetData(), file.GetSize(), list));
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(PlayerEnvironment::Find(list, String("x"))->oValue.fNumber, 2.5f);
    EXPECT_STREQ(PlayerEnvironment::Find(list, String("y"))->oValue.sString.CStr(), "txt");
    EXPECT_FALSE(PlayerEnvironment::Find(list, String("z"))->oValue.bBoolean); // only "true" or "1"
}

TEST(Environment, XMLTextAndReadBack)
{
    String out;
    PlayerEnvironment::AppendEnvironmentXML(7, String(), EnvironmentList(), out);
    EXPECT_STREQ(out.CStr(), "<VE i=\"7\" n=\"\"></VE>");

    EnvironmentList list;
    PlayerEnvironment::Set(list, String("Score"), EnvironmentValue::Number(2));
    EnvironmentValue table;
    table.iType = EnvironmentValue::kTable;
    table.aItems.Add(EnvironmentValue::Text("a"));
    table.aItems.Add(EnvironmentValue::Text("b"));
    PlayerEnvironment::Set(list, String("T"), table);
    out.Empty();
    PlayerEnvironment::AppendEnvironmentXML(3, String("Env"), list, out);
    // Numbers are written with six decimals. Table items are nested V elements carrying a type but
    // no name, so their order alone identifies them.
    EXPECT_STREQ(out.CStr(), "<VE i=\"3\" n=\"Env\"><V t=\"1\" n=\"Score\" >2.000000</V>"
                             "<V t=\"4\" n=\"T\" ><V t=\"2\" >a</V><V t=\"2\" >b</V></V></VE>");

    XMLObject doc;
    ASSERT_TRUE(doc.CreateFromString(out.CStr()));
    Halvane::EngineCore::u32 user = 0;
    String name;
    EnvironmentList back;
    ASSERT_TRUE(PlayerEnvironment::ReadEnvironmentXML(doc.RootElement(), user, name, back));
    EXPECT_EQ(user, 3u);
    EXPECT_STREQ(name.CStr(), "Env");
    ASSERT_EQ(back.GetCount(), 2u);
    // This reference points into back, so it must not be used after the list is emptied further
    // down.
    const EnvironmentValue& t = PlayerEnvironment::Find(back, String("T"))->oValue;
    ASSERT_EQ(t.aItems.GetCount(), 2u);
    EXPECT_STREQ(t.aItems[1].sString.CStr(), "b");

    // Escaped values survive the XML way too.
    out.Empty();
    PlayerEnvironment::AppendEnvironmentXML(3, String("E\"<"), ThreeValues(), out);
    XMLObject doc2;
    ASSERT_TRUE(doc2.CreateFromString(out.CStr()));
    back.RemoveAll(true);
    ASSERT_TRUE(PlayerEnvironment::ReadEnvironmentXML(doc2.RootElement(), user, name, back));
    EXPECT_STREQ(name.CStr(), "E\"<");
    ExpectThreeValues(back, true);

    XMLObject empty;
    // An element without variables still yields one entry, a placeholder name. The list held four
    // entries before this call, so the count of 1 also shows that reading replaces the old content
    // instead of adding to it.
    ASSERT_TRUE(empty.CreateFromString("<VE i=\"4\" n=\"x\"/>"));
    ASSERT_TRUE(PlayerEnvironment::ReadEnvironmentXML(empty.RootElement(), user, name, back));
    ASSERT_EQ(back.GetCount(), 1u);
    EXPECT_STREQ(back[0].sName.CStr(), "__Dummy__");
    // A variable without a name is kept under the empty name; an element
    // that is no variable gives nothing.
    XMLObject unnamed;
    ASSERT_TRUE(unnamed.CreateFromString("<VE i=\"4\"><V t=\"1\">2</V><W t=\"1\">3</W></VE>"));
    ASSERT_TRUE(PlayerEnvironment::ReadEnvironmentXML(unnamed.RootElement(), user, name, back));
    ASSERT_EQ(back.GetCount(), 1u);
    EXPECT_STREQ(back[0].sName.CStr(), "");
    EXPECT_EQ(back[0].oValue.fNumber, 2.0f);
    XMLObject noUser;
    ASSERT_TRUE(noUser.CreateFromString("<VE n=\"x\"/>"));
    // The name may be left out, as the element before this one shows, but without the user number
    // in "i" the read fails.
    EXPECT_FALSE(PlayerEnvironment::ReadEnvironmentXML(noUser.RootElement(), user, name, back));
}

namespace {

// Writes list under environmentName, parses the text with the engine's XML
// reader and reads it back.
bool ThroughXML(const String& environmentName, const EnvironmentList& list, String& nameBack, EnvironmentList& back,
                String* wire = nullptr)
{
    String out;
    PlayerEnvironment::AppendEnvironmentXML(5, environmentName, list, out);
    // Copied before parsing, so the text is available to the caller even when reading it back
    // fails.
    if (wire)
        *wire = out;
    XMLObject doc;
    Halvane::EngineCore::u32 user = 0;
    return doc.CreateFromString(out.CStr()) &&
           PlayerEnvironment::ReadEnvironmentXML(doc.RootElement(), user, nameBack, back);
}

// Gives a std::string so that EXPECT_EQ compares contents rather than pointers, and so that a
// failure message shows tabs and line ends as escapes.
std::string Bytes(const String& s)
{
    return std::string(s.CStr(), s.GetTextLength());
}

} // namespace

// The XML reader drops tabs, CR and LF at either end of a text and empties a
// text of blanks only; names, values and the environment name still read
// back byte for byte.
TEST(Environment, WhitespaceReadsBackThroughXML)
{
    const char* const kTexts[] = {
        "a\n", "\na", "a\t", "\ta\n", "a\r", "\r\na\r\n", // line spaces at the ends
        " ", "  ", "\n", "\r\n", "\t", " \t ", "\n \n",   // blanks only
        " a ", "a \n", "a\nb", "a\r\n\tb", "a  b",       // end spaces, line spaces inside
        "&#9;", "&#32;x", "a\\", "x\v\f",                 // texts that look like references
    };
    for (const char* text : kTexts)
    {
        // Names the failing text in escaped form, since most of these would be invisible in the
        // output.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const String s(text);

        EnvironmentList values;
        // The same text serves as environment name and as string value in one pass; the second
        // pass below uses it as a variable name.
        PlayerEnvironment::Set(values, String("k"), EnvironmentValue::Text(text));
        String nameBack;
        EnvironmentList back;
        ASSERT_TRUE(ThroughXML(s, values, nameBack, back));
        EXPECT_EQ(Bytes(nameBack), text) << "environment name";
        ASSERT_EQ(back.GetCount(), 1u);
        EXPECT_EQ(Bytes(back[0].oValue.sString), text) << "string value";

        EnvironmentList named;
        PlayerEnvironment::Set(named, s, EnvironmentValue::Number(4));
        back.RemoveAll(true);
        ASSERT_TRUE(ThroughXML(String("e"), named, nameBack, back));
        ASSERT_EQ(back.GetCount(), 1u);
        EXPECT_EQ(Bytes(back[0].sName), text) << "variable name";
        EXPECT_EQ(back[0].oValue.fNumber, 4.0f);
    }

    // Names that differ only in blanks stay apart; table items read back too.
    EnvironmentList list;
    EnvironmentValue table;
    table.iType = EnvironmentValue::kTable;
    table.aItems.Add(EnvironmentValue::Text("\t"));
    table.aItems.Add(EnvironmentValue::Text(" "));
    // If blanks at the ends were lost, "a", "a\n" and "\ta" would all read back as "a". The count
    // of 4 and the distinct numbers 1, 2 and 3 show that none was merged into another.
    PlayerEnvironment::Set(list, String("a"), EnvironmentValue::Number(1));
    PlayerEnvironment::Set(list, String("a\n"), EnvironmentValue::Number(2));
    PlayerEnvironment::Set(list, String("\ta"), EnvironmentValue::Number(3));
    PlayerEnvironment::Set(list, String(" "), table);
    String nameBack, wire;
    EnvironmentList back;
    ASSERT_TRUE(ThroughXML(String(), list, nameBack, back, &wire));
    ASSERT_EQ(back.GetCount(), 4u);
    EXPECT_EQ(PlayerEnvironment::Find(back, String("a"))->oValue.fNumber, 1.0f);
    EXPECT_EQ(PlayerEnvironment::Find(back, String("a\n"))->oValue.fNumber, 2.0f);
    EXPECT_EQ(PlayerEnvironment::Find(back, String("\ta"))->oValue.fNumber, 3.0f);
    const EnvironmentVariable* blank = PlayerEnvironment::Find(back, String(" "));
    ASSERT_NE(blank, nullptr);
    ASSERT_EQ(blank->oValue.aItems.GetCount(), 2u);
    EXPECT_EQ(Bytes(blank->oValue.aItems[0].sString), "\t");
    EXPECT_EQ(Bytes(blank->oValue.aItems[1].sString), " ");

    // Only the blanks the reader would lose change on the wire: a space at
    // an end of a text that is not all blanks stays as it is.
    list.RemoveAll(true);
    PlayerEnvironment::Set(list, String("k"), EnvironmentValue::Text(" a b\n"));
    ASSERT_TRUE(ThroughXML(String("x y"), list, nameBack, back, &wire));
    // The leading space of " a b\n" is written plainly, while the final line feed becomes a
    // numeric reference, because the reader would drop it there.
    EXPECT_STREQ(wire.CStr(), "<VE i=\"5\" n=\"x y\"><V t=\"2\" n=\"k\" > a b&#10;</V></VE>");
}

// A trailing star accepts any ending but the pattern still starts at the first character, so
// "Ascore" fails against "score*". Without a star the whole name must be equal, so "score1" fails
// against "score".
TEST(Environment, PatternsSelectNames)
{
    EXPECT_TRUE(PlayerEnvironment::NameMatches(String("scoreA"), String("score*")));
    EXPECT_FALSE(PlayerEnvironment::NameMatches(String("Ascore"), String("score*")));
    EXPECT_FALSE(PlayerEnvironment::NameMatches(String("score1"), String("score")));
    EXPECT_TRUE(PlayerEnvironment::NameMatches(String("score"), String("score")));
}
