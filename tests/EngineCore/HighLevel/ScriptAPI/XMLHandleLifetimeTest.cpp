// Handles on XML nodes, attributes and documents kept past the end of what
// they stand for (xml.empty, createFromString, the removing rows, a receive
// that parses again, the document's variable gone) resolve to nothing: every
// row that takes such a handle gives its failure result in both forms and
// changes nothing, and handles on what survived keep working. Run under the
// sanitizer build, a row that read or wrote a destroyed node would stop the
// test.
#include "ValuePackagesFixture.h"
#include "XMLCacheHost.h"
#include "XMLTexts.h"

#include <fstream>
#include <set>

using namespace ValuePackages;

namespace {

// X holds <r k="v"><c a="1"><g/></c><d/></r>: P its root, C and D the
// root's children, G the child of C, A the attribute of C, K the root's.
// Y holds <l><m/></l> (L its root, M its child), a document no end touches.
const char* kSetUp = "X = ai.set ( 'x' ) Y = ai.set ( 'y' ) "
                     "xml.createFromString ( X, '<r k=\"v\"><c a=\"1\"><g/></c><d/></r>' ) "
                     "xml.createFromString ( Y, '<l><m/></l>' ) "
                     "P = xml.getRootElement ( X ) C = xml.getElementChildAt ( P, 0 ) "
                     "D = xml.getElementChildAt ( P, 1 ) G = xml.getElementFirstChild ( C ) "
                     "A = xml.getElementAttributeAt ( C, 0 ) K = xml.getElementAttributeWithName ( P, 'k' ) "
                     "L = xml.getRootElement ( Y ) M = xml.getElementChildAt ( L, 0 )";

// A row's call and what it gives for an absent handle.
struct RowCall
{
    const char* call;
    const char* result;
};

// Every row that takes a node handle, with N the stale node.
const RowCall kNodeRows[] = {
    {"xml.getElementName ( N )", ""},
    {"xml.setElementName ( N, 'z' )", ""},
    {"xml.getElementValue ( N )", ""},
    {"xml.setElementValue ( N, 'z' )", ""},
    {"xml.getElementChildCount ( N )", "0"},
    {"xml.getElementChildAt ( N, 0 )", "nil"},
    {"xml.getElementAttributeCount ( N )", "0"},
    {"xml.getElementAttributeAt ( N, 0 )", "nil"},
    {"xml.getElementAttributeWithName ( N, 'a' )", "nil"},
    {"xml.getElementParent ( N )", "nil"},
    {"xml.getElementFirstChild ( N )", "nil"},
    {"xml.getElementNextSibling ( N )", "nil"},
    {"xml.getElementFirstChildWithName ( N, 'g' )", "nil"},
    {"xml.getElementNextSiblingWithName ( N, 'd' )", "nil"},
    {"xml.appendElementChild ( N, 'n', '' )", "nil"},
    {"xml.insertElementChildAt ( N, 0, 'n', '' )", "nil"},
    {"xml.appendElementChildElement ( N, M )", "nil"},
    {"xml.appendElementChildElement ( L, N )", "nil"},
    {"xml.insertElementChildElementAt ( N, 0, M )", "nil"},
    {"xml.insertElementChildElementAt ( L, 0, N )", "nil"},
    {"xml.removeElementChildAt ( N, 0 )", ""},
    {"xml.removeElementChild ( N, M )", ""},
    {"xml.removeElementChild ( L, N )", ""},
    {"xml.appendElementAttribute ( N, 'x', 'y' )", "nil"},
    {"xml.removeElementAttributeAt ( N, 0 )", ""},
    {"xml.removeElementAttribute ( N, xml.appendElementAttribute ( M, 'p', 'q' ) )", ""},
    {"xml.toString ( N )", ""},
};

// The same for an attribute handle, with T the stale attribute.
const RowCall kAttributeRows[] = {
    {"xml.getAttributeName ( T )", ""},
    {"xml.setAttributeName ( T, 'z' )", ""},
    {"xml.getAttributeValue ( T )", ""},
    {"xml.setAttributeValue ( T, 'z' )", ""},
    {"xml.removeElementAttribute ( L, T )", ""},
};

// And for a document handle, with X the ended document.
const RowCall kDocumentRows[] = {
    {"xml.getRootElement ( X )", "nil"},
    {"xml.empty ( X )", ""},
    {"xml.createFromString ( X, '<a/>' )", "false"},
    {"xml.send ( X, 'http://127.0.0.1:9/x' )", "false"},
    {"xml.receive ( X, 'http://127.0.0.1:9/x' )", "false"},
    {"xml.getSendStatus ( X )", "-1"},
    {"xml.getReceiveStatus ( X )", "-1"},
};

// Y as text: the rows on stale handles must leave it as it was (after each
// row the attribute that the removeElementAttribute row adds to M on
// purpose is taken off again).
const char* kYText = "xml.toString ( L )";

class XMLHandleLifetimeTest : public ValuePackagesTest
{
protected:
    // Every row on each stale handle gives its failure result and leaves Y
    // as it was; each live handle still reads its element's or attribute's
    // name.
    void ExpectStale(const std::set<std::string>& stale, const std::set<std::string>& live)
    {
        const std::string y = Eval(kYText);
        for (const char* node : {"P", "C", "D", "G"})
        {
            if (!stale.count(node))
                continue;
            for (const auto& row : kNodeRows)
            {
                ASSERT_TRUE(Run(std::string("N = ") + node));
                EXPECT_EQ(Eval(row.call), row.result) << node << ": " << row.call;
                ASSERT_TRUE(Run("while xml.getElementAttributeCount ( M ) > 0 do "
                                "xml.removeElementAttributeAt ( M, 0 ) end"));
                EXPECT_EQ(Eval(kYText), y) << node << ": " << row.call;
            }
        }
        for (const char* attribute : {"A", "K"})
        {
            if (!stale.count(attribute))
                continue;
            for (const auto& row : kAttributeRows)
            {
                ASSERT_TRUE(Run(std::string("T = ") + attribute));
                EXPECT_EQ(Eval(row.call), row.result) << attribute << ": " << row.call;
            }
        }
        EXPECT_EQ(Eval(kYText), y);
        const struct
        {
            const char* handle;
            const char* name;
        } names[] = {{"P", "r"}, {"C", "c"}, {"D", "d"}, {"G", "g"}};
        for (const auto& n : names)
        {
            if (live.count(n.handle))
            {
                EXPECT_EQ(Eval(std::string("xml.getElementName ( ") + n.handle + " )"), n.name) << n.handle;
            }
        }
        if (live.count("A"))
        {
            EXPECT_EQ(Eval("xml.getAttributeName ( A ), xml.getAttributeValue ( A )"), "a,1");
        }
        if (live.count("K"))
        {
            EXPECT_EQ(Eval("xml.getAttributeName ( K ), xml.getAttributeValue ( K )"), "k,v");
        }
    }

    u32 Global(const char* name)
    {
        lua_getglobal(L, name);
        const u32 h = (u32)(uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return h;
    }
};

TEST_F(XMLHandleLifetimeTest, HandlesOnRemovedOrReplacedNodesResolveToNothing)
{
    const std::set<std::string> all = {"P", "C", "D", "G", "A", "K"};
    const struct
    {
        const char* end;
        std::set<std::string> stale;
    } cases[] = {
        {"xml.empty ( X )", all},
        // The same text again: new nodes in place of the old ones.
        {"xml.createFromString ( X, '<r k=\"v\"><c a=\"1\"><g/></c><d/></r>' )", all},
        {"xml.createFromString ( X, '<r><unclosed>' )", all},
        {"xml.removeElementChildAt ( P, 0 )", {"C", "G", "A"}},
        {"xml.removeElementChild ( P, C )", {"C", "G", "A"}},
        {"xml.removeElementChildAt ( C, 0 )", {"G"}},
        {"xml.removeElementAttributeAt ( C, 0 )", {"A"}},
        {"xml.removeElementAttribute ( P, K )", {"K"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.end);
        ASSERT_TRUE(Run(kSetUp));
        ASSERT_TRUE(Run(c.end));
        std::set<std::string> live;
        for (const std::string& h : all)
            if (!c.stale.count(h))
                live.insert(h);
        ExpectStale(c.stale, live);
    }
}

TEST_F(XMLHandleLifetimeTest, PluginsHoldingStaleHandlesGetTheFailureResults)
{
    ASSERT_TRUE(Run(kSetUp));
    const u32 root = Global("P");
    const u32 child = Global("C");
    const u32 attribute = Global("A");
    ASSERT_TRUE(Run("xml.removeElementChildAt ( P, 0 )"));
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("xml", "getElementName", {Hnd(child)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "");
    ASSERT_EQ(Native("xml", "getAttributeValue", {Hnd(attribute)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "");
    ASSERT_EQ(Native("xml", "getElementChildCount", {Hnd(child)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 0.0f);
    ASSERT_EQ(Native("xml", "appendElementChild", {Hnd(child), Str("n"), Str("")}, out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNil);
    EXPECT_EQ(Native("xml", "setAttributeValue", {Hnd(attribute), Str("z")}, out), 0);
    // The root survived the removal of its child.
    ASSERT_EQ(Native("xml", "getElementChildCount", {Hnd(root)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    ASSERT_EQ(Native("xml", "getElementName", {Hnd(root)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "r");
}

TEST_F(XMLHandleLifetimeTest, TheDocumentsEndEndsItsHandles)
{
    ASSERT_TRUE(Run(kSetUp));
    const u32 document = Global("X");
    const u32 root = Global("P");
    // The variable stops holding a document: the document is destroyed.
    Variable("x")->SetType(AIVariable::kTypeNil);
    for (const auto& row : kDocumentRows)
        EXPECT_EQ(Eval(row.call), row.result) << row.call;
    ExpectStale({"P", "C", "D", "G", "A", "K"}, {});
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("xml", "getRootElement", {Hnd(document)}, out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNil);
    ASSERT_EQ(Native("xml", "toString", {Hnd(root)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "");
}

TEST_F(XMLHandleLifetimeTest, ManyHandlesEndEachWithItsOwnNode)
{
    // A root with 5000 children, each with an attribute, and a handle on
    // every child and attribute; every second child is removed, then the
    // document is emptied.
    const int count = 5000;
    std::string text = "<r>";
    for (int i = 0; i < count; ++i)
        text += "<n" + std::to_string(i) + " a=\"" + std::to_string(i) + "\"/>";
    text += "</r>";
    XMLTexts::SetTexts(L, "TEXT", {text});
    const char* read = "NAMES = {} for i = 1, #N do "
                       "NAMES[i] = xml.getElementName ( N[i] ) .. '=' .. xml.getAttributeValue ( A[i] ) end";
    ASSERT_TRUE(Run("X = ai.set ( 'x' ) OK = xml.createFromString ( X, TEXT[1] ) ROOT = xml.getRootElement ( X ) "
                    "N = {} A = {} for i = 1, xml.getElementChildCount ( ROOT ) do "
                    "N[i] = xml.getElementChildAt ( ROOT, i - 1 ) A[i] = xml.getElementAttributeAt ( N[i], 0 ) end "
                    "for i = 2, #N, 2 do xml.removeElementChild ( ROOT, N[i] ) end"));
    ASSERT_EQ(Eval("OK, #N"), "true," + std::to_string(count));
    ASSERT_TRUE(Run(read));
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(i % 2 ? "=" : "n" + std::to_string(i) + "=" + std::to_string(i));
    EXPECT_EQ(XMLTexts::GetTexts(L, "NAMES"), expected);
    EXPECT_EQ(Eval("xml.getElementChildCount ( ROOT )"), std::to_string(count / 2));

    ASSERT_TRUE(Run("xml.empty ( X )"));
    ASSERT_TRUE(Run(read));
    EXPECT_EQ(XMLTexts::GetTexts(L, "NAMES"), std::vector<std::string>(count, "="));
    EXPECT_EQ(Eval("xml.getElementName ( ROOT ), xml.getElementName ( xml.getRootElement ( X ) )"), ",xml");
}

// A receive from a file in the cache folder completes at once.
class XMLReceiveLifetimeTest : public XMLHandleLifetimeTest
{
protected:
    void SetUp() override
    {
        XMLHandleLifetimeTest::SetUp();
        host.Start(dir.File("Cache"));
    }
    void TearDown() override
    {
        host.Stop();
        XMLHandleLifetimeTest::TearDown();
    }

    QovTest::XMLCacheHost host;
};

TEST_F(XMLReceiveLifetimeTest, AReceiveThatParsesAgainEndsTheOldNodes)
{
    MakeFolder("Cache");
    const std::string path = dir.File("Cache") + "/received.xml";
    {
        std::ofstream out(path);
        out << "<r k=\"v\"><c a=\"1\"><g/></c><d/></r>";
    }
    ASSERT_TRUE(Run(kSetUp));
    ASSERT_EQ(Eval("xml.receive ( X, 'file://" + path + "' )"), "true");
    std::string status;
    for (int frame = 0; frame < 100 && status != "1"; ++frame)
    {
        host.Frame();
        // Each complete status parses the file again.
        ASSERT_TRUE(Run(kSetUp));
        status = Eval("xml.getReceiveStatus ( X )");
    }
    ASSERT_EQ(status, "1");
    ExpectStale({"P", "C", "D", "G", "A", "K"}, {});
    EXPECT_EQ(Eval("xml.getElementName ( xml.getElementChildAt ( xml.getRootElement ( X ), 1 ) )"), "d");
}

} // namespace
