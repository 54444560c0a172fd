// Values and attributes holding the characters of markup (< & " >) come
// back unchanged through xml.toString and xml.createFromString, and the text
// that xml.send hands to the cache is well-formed: those characters are
// written as references. Texts written without references still read as
// they did. Backslashes, which the parser takes as escapes, are written as
// references too, so a value ending in one still ends where it should.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "ValuePackagesFixture.h"
#include "XMLTexts.h"
#include "XMLCacheHost.h"

#include <cstdio>

using namespace ValuePackages;

namespace {

const char* kBuild = "X = ai.set ( 'x' ) Y = ai.set ( 'y' ) xml.empty ( X ) "
                     "E = xml.appendElementChild ( xml.getRootElement ( X ), 'e', 'a<b & \"c\" > d' ) "
                     "xml.appendElementAttribute ( E, 'k', '1 < 2 & \"3\"' ) "
                     "xml.appendElementAttribute ( E, 'q', \"it's &amp;\" ) ";

// What toString writes for that tree, by hand.
const char* kWritten = "\r\n<xml>\r\n\t<e k=\"1 &lt; 2 &amp; &quot;3&quot;\" q=\"it's &amp;amp;\" >"
                       "a&lt;b &amp; &quot;c&quot; &gt; d</e>\r\n</xml>";

class XMLWrittenTextTest : public ValuePackagesTest
{
};

TEST_F(XMLWrittenTextTest, MarkupCharactersComeBackUnchanged)
{
    ASSERT_TRUE(Run(kBuild));
    EXPECT_EQ(Eval("xml.toString ( xml.getRootElement ( X ) )"), kWritten);
    ASSERT_EQ(Eval("xml.createFromString ( Y, xml.toString ( xml.getRootElement ( X ) ) )"), "true");
    EXPECT_EQ(Eval("xml.getElementValue ( xml.getElementFirstChild ( xml.getRootElement ( Y ) ) )"),
              "a<b & \"c\" > d");
    const char* attributes = "xml.getAttributeValue ( xml.getElementAttributeAt ( F, 0 ) ), "
                             "xml.getAttributeValue ( xml.getElementAttributeAt ( F, 1 ) )";
    ASSERT_TRUE(Run("F = xml.getElementFirstChild ( xml.getRootElement ( Y ) )"));
    EXPECT_EQ(Eval(attributes), "1 < 2 & \"3\",it's &amp;");
    // Written again, the copy gives the same text.
    EXPECT_EQ(Eval("xml.toString ( xml.getRootElement ( Y ) )"), kWritten);
}

TEST_F(XMLWrittenTextTest, TextsWrittenWithoutReferencesReadAsBefore)
{
    // A '&' that starts no reference stays as written; the five predefined
    // references read as their characters, any other as written; sections
    // of character data are not decoded.
    ASSERT_EQ(Eval("xml.createFromString ( ai.set ( 'x' ), "
                   "'<r a=\"x & y\" b=\"&apos;&lt;&gt;\">fish & chips &copy;<![CDATA[&amp;]]></r>' )"),
              "true");
    ASSERT_TRUE(Run("P = xml.getRootElement ( ai.set ( 'x' ) )"));
    EXPECT_EQ(Eval("xml.getAttributeValue ( xml.getElementAttributeAt ( P, 0 ) ), "
                   "xml.getAttributeValue ( xml.getElementAttributeAt ( P, 1 ) )"),
              "x & y,'<>");
    EXPECT_EQ(Eval("xml.getElementValue ( P ), xml.getElementValue ( xml.getElementFirstChild ( P ) )"),
              "fish & chips &copy;,&amp;");
}

TEST_F(XMLWrittenTextTest, BackslashesComeBackWhole)
{
    for (const char* text : XMLTexts::kBackslashTexts)
    {
        SCOPED_TRACE(text);
        XMLTexts::SetTexts(L, "T", {text});
        ASSERT_TRUE(Run("X = ai.set ( 'x' ) Y = ai.set ( 'y' ) xml.empty ( X ) "
                        "E = xml.appendElementChild ( xml.getRootElement ( X ), 'e', T[1] ) "
                        "xml.appendElementAttribute ( E, 'k', T[1] ) S = xml.toString ( xml.getRootElement ( X ) ) "
                        "OK = xml.createFromString ( Y, S ) F = xml.getElementFirstChild ( xml.getRootElement ( Y ) ) "
                        "BACK = { xml.getElementValue ( F ), "
                        "xml.getAttributeValue ( xml.getElementAttributeAt ( F, 0 ) ) }"));
        EXPECT_EQ(Eval("OK"), "true") << Eval("S");
        EXPECT_EQ(XMLTexts::GetTexts(L, "BACK"), std::vector<std::string>({text, text}));
        // Written again, the copy gives the same text.
        EXPECT_EQ(Eval("xml.toString ( xml.getRootElement ( Y ) ) == S"), "true");
    }
}

TEST_F(XMLWrittenTextTest, BackslashesAreWrittenAsReferences)
{
    XMLTexts::SetTexts(L, "T", {"C:\\dir\\", "a\\\\"});
    ASSERT_TRUE(Run("X = ai.set ( 'x' ) xml.empty ( X ) "
                    "E = xml.appendElementChild ( xml.getRootElement ( X ), 'e', T[1] ) "
                    "xml.appendElementAttribute ( E, 'k', T[2] )"));
    EXPECT_EQ(Eval("xml.toString ( E )"), "\r\n<e k=\"a&#92;&#92;\" >C:&#92;dir&#92;</e>");
}

TEST_F(XMLWrittenTextTest, TextsWithBackslashesWrittenBeforeReadAsBefore)
{
    // The earlier writer left backslashes as they were. Its texts whose
    // backslashes hide no delimiter, and "&#92;" written as "&amp;#92;",
    // read back unchanged: each backslash stays one, the reference text too.
    const struct
    {
        const char* written;
        const char* value;
        const char* attribute;
    } cases[] = {
        {"<r k=\"C:\\dir\\f\" >C:\\dir\\f</r>", "C:\\dir\\f", "C:\\dir\\f"},
        {"<r k=\"a\\&quot;b\\\\\" >x\\&lt;y \\\\</r>", "x\\<y \\\\", "a\\\"b\\\\"},
        {"<r k=\"&amp;#92;\" >\\&amp;#92;\\&amp;</r>", "\\&#92;\\&", "&#92;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        XMLTexts::SetTexts(L, "T", {c.written});
        ASSERT_TRUE(Run("Y = ai.set ( 'y' ) OK = xml.createFromString ( Y, T[1] ) P = xml.getRootElement ( Y ) "
                        "BACK = { xml.getElementValue ( P ), "
                        "xml.getAttributeValue ( xml.getElementAttributeAt ( P, 0 ) ) }"));
        EXPECT_EQ(Eval("OK"), "true");
        EXPECT_EQ(XMLTexts::GetTexts(L, "BACK"), std::vector<std::string>({c.value, c.attribute}));
    }
}

class XMLSentTextTest : public XMLWrittenTextTest
{
protected:
    void SetUp() override
    {
        XMLWrittenTextTest::SetUp();
        host.Start(dir.File("Cache"));
    }
    void TearDown() override
    {
        host.Stop();
        XMLWrittenTextTest::TearDown();
    }

    QovTest::XMLCacheHost host;
};

TEST_F(XMLSentTextTest, TheSentTextIsWellFormed)
{
    ASSERT_TRUE(Run(kBuild));
    // Nothing listens on that port: only the cache file matters here.
    ASSERT_TRUE(Run("xml.send ( X, 'http://127.0.0.1:9/upload' )"));
    char name[64];
    std::snprintf(name, sizeof(name), "temp/%p.xml", (void*)Variable("x")->GetXMLObjectValue());
    File file;
    ASSERT_TRUE(file.OpenForLoad(name, false, " ", true, nullptr, false)) << name;
    const Buffer& bytes = file.GetStream();
    const std::string sent(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
    file.Close();
    // The whole document: each top-level node on a line of its own.
    EXPECT_EQ(sent, std::string("\r\n") + kWritten);
}

} // namespace
