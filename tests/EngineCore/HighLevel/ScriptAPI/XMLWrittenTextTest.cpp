// Values and attributes holding the characters of markup (< & " >) come
// back unchanged through xml.toString and xml.createFromString, and the text
// that xml.send hands to the cache is well-formed: those characters are
// written as references. Texts written without references still read as
// they did.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "ValuePackagesFixture.h"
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
