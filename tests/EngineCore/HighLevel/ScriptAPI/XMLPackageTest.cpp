// The xml package from scripts and plug-ins: building, parsing, walking and
// writing documents of XML variables, and their round trips through the
// client's cache and HTTP to a server on 127.0.0.1 started by the test.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "ValuePackagesFixture.h"
#include "XMLTexts.h"

#include <chrono>
#include <mutex>
#include <sys/socket.h>

using namespace ValuePackages;

namespace {

// Answers GET /doc.xml with the current document text, POST /echo with the
// request's body, POST /upload with "ok" (keeping the body), and anything
// else with 404. One request per connection.
class XMLServer : public QovTest::LoopbackAcceptor
{
public:
    ~XMLServer() { Stop(); }
    bool Start() { return StartAccepting(); }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    void SetDocument(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_document = text;
    }
    std::string Uploaded()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_uploaded;
    }
    std::string Requests()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }

private:
    void Serve(int client) override
    {
        std::string request;
        char buffer[8192];
        size_t headerEnd = std::string::npos;
        size_t length = 0;
        for (;;)
        {
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + length)
                break;
            struct pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
                return;
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return;
            request.append(buffer, (size_t)n);
            if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos)
            {
                const size_t at = request.find("Content-Length: ");
                if (at != std::string::npos && at < headerEnd)
                    length = std::stoul(request.substr(at + 16));
            }
        }
        const std::string head = request.substr(0, request.find("\r\n"));
        const std::string body = request.substr(headerEnd + 4, length);
        std::string answer;
        int status = 200;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_requests += head + "\n";
            if (head.rfind("GET /doc.xml ", 0) == 0)
                answer = m_document;
            else if (head.rfind("POST /echo ", 0) == 0)
                answer = body;
            else if (head.rfind("POST /upload ", 0) == 0)
                m_uploaded = body, answer = "ok";
            else
                status = 404, answer = "missing";
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                  "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(answer.size()) +
                                  "\r\nConnection: close\r\n\r\n" + answer;
        for (size_t sent = 0; sent < reply.size();)
        {
            const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += (size_t)n;
        }
    }

    std::mutex m_mutex;
    std::string m_document;
    std::string m_uploaded;
    std::string m_requests;
};

const char* kPrelude = "X = ai.set ( 'x' ) Y = ai.set ( 'y' ) ";

class XMLPackageTest : public ValuePackagesTest
{
protected:
    std::string Case(const std::string& setup, const std::string& expression)
    {
        EXPECT_TRUE(Run(std::string(kPrelude) + "xml.empty ( X ) xml.empty ( Y ) " + setup)) << setup;
        return Eval(expression);
    }
};

TEST_F(XMLPackageTest, DocumentsParseWalkAndChange)
{
    // D is a parsed document whose root r holds a, b (with a value) and c.
    const std::string doc = "xml.createFromString ( X, '<?xml version=\"1.0\"?><r k=\"v\" k2=\"w\"><a/><b>t</b>"
                            "<c><d/></c></r>' ) R = xml.getRootElement ( X ) ";
    const struct
    {
        std::string setup;
        const char* expression;
        const char* expected;
    } rows[] = {
        {"", "xml.getElementName ( xml.getRootElement ( X ) ), xml.getElementChildCount ( xml.getRootElement ( X ) )",
         "xml,0"},
        {"B = xml.createFromString ( X, '' )", "B, xml.getElementName ( xml.getRootElement ( X ) )", "false,xml"},
        {"xml.createFromString ( X, '<q/>' ) B = xml.createFromString ( X, '' )",
         "B, xml.getElementName ( xml.getRootElement ( X ) )", "false,q"},
        {"B = xml.createFromString ( X, '<a><b></a>' )",
         "B, xml.getElementName ( xml.getRootElement ( X ) ), xml.getElementChildCount ( xml.getRootElement ( X ) )",
         "false,xml,0"},
        // The declaration is a top-level node before the root element.
        {doc, "xml.getElementName ( R ), xml.getElementChildCount ( R ), xml.getElementParent ( R )",
         "r,3,nil"},
        {doc,
         "xml.getElementName ( xml.getElementParent ( xml.getElementChildAt ( R, 2 ) ) ), "
         "xml.getElementValue ( xml.getElementChildAt ( R, 1 ) ), xml.getElementChildAt ( R, 3 )",
         "r,t,nil"},
        {doc,
         "xml.getElementName ( xml.getElementNextSibling ( xml.getElementFirstChild ( R ) ) ), "
         "xml.getElementNextSibling ( xml.getElementChildAt ( R, 2 ) ), xml.getElementNextSibling ( R )",
         "b,nil,nil"},
        {doc + std::string("xml.appendElementChild ( R, 'b', '2' )"),
         "xml.getElementValue ( xml.getElementNextSiblingWithName ( xml.getElementFirstChildWithName ( R, 'b' ), "
         "'b' ) ), xml.getElementFirstChildWithName ( R, 'B' )",
         "2,nil"},
        {doc,
         "xml.getElementAttributeCount ( R ), xml.getAttributeValue ( xml.getElementAttributeWithName ( R, 'k2' ) ), "
         "xml.getAttributeName ( xml.getElementAttributeAt ( R, 0 ) ), xml.getElementAttributeAt ( R, 2 )",
         "2,w,k,nil"},
        // Insertion at an index: before child 0, after child index - 1.
        {doc + std::string("xml.insertElementChildAt ( R, 1, 'n', '' )"),
         "xml.getElementName ( xml.getElementChildAt ( R, 1 ) ), xml.getElementChildCount ( R )", "n,4"},
        {doc + std::string("N = xml.insertElementChildAt ( R, 3, 'n', 'v' )"),
         "xml.getElementName ( xml.getElementChildAt ( R, 3 ) ), xml.getElementValue ( N )", "n,v"},
        {doc,
         "xml.insertElementChildAt ( R, 4, 'n', '' ), xml.getElementChildCount ( R ), "
         "xml.insertElementChildAt ( xml.getElementChildAt ( R, 0 ), 0, 'n', '' )",
         "nil,3,nil"},
        {doc + std::string("xml.insertElementChildAt ( R, 0, 'first', '' )"),
         "xml.getElementName ( xml.getElementFirstChild ( R ) )", "first"},
        // An element with a value takes no child until the value is emptied.
        {doc,
         "xml.appendElementChild ( xml.getElementChildAt ( R, 1 ), 'x', '' ), "
         "xml.insertElementChildAt ( xml.getElementChildAt ( R, 1 ), 0, 'x', '' ), "
         "xml.getElementChildCount ( xml.getElementChildAt ( R, 1 ) )",
         "nil,nil,0"},
        {doc + std::string("local b = xml.getElementChildAt ( R, 1 ) xml.setElementValue ( b, '' ) "
                                   "xml.appendElementChild ( b, 'x', 'y' )"),
         "xml.getElementChildCount ( xml.getElementChildAt ( R, 1 ) )", "1"},
        // A copy of the root appended into its own child: the subtree as it was.
        {doc + std::string("C = xml.appendElementChildElement ( xml.getElementChildAt ( R, 0 ), R )"),
         "xml.getElementName ( C ), xml.getElementChildCount ( C ), xml.getElementChildCount ( R ), "
         "xml.getElementAttributeCount ( C )",
         "r,3,3,2"},
        {doc + std::string("C = xml.insertElementChildElementAt ( R, 1, xml.getElementChildAt ( R, 2 ) )"),
         "xml.getElementName ( xml.getElementChildAt ( R, 1 ) ), xml.getElementChildCount ( C ), "
         "xml.getElementChildCount ( R ), xml.insertElementChildElementAt ( R, 9, R )",
         "c,1,4,nil"},
        {doc + std::string("xml.removeElementChildAt ( R, 0 )"),
         "xml.getElementName ( xml.getElementNextSibling ( xml.getElementChildAt ( R, 0 ) ) )", "c"},
        {doc + std::string("xml.removeElementChildAt ( R, 3 ) xml.removeElementAttributeAt ( R, 2 )"),
         "xml.getElementChildCount ( R ), xml.getElementAttributeCount ( R )", "3,2"},
        {doc + std::string("xml.removeElementChild ( R, xml.getElementChildAt ( xml.getElementChildAt ( R, 2 ), "
                                   "0 ) ) xml.removeElementChild ( R, xml.getElementChildAt ( R, 1 ) )"),
         "xml.getElementChildCount ( R ), xml.getElementChildCount ( xml.getElementChildAt ( R, 1 ) )", "2,1"},
        {doc + std::string("local a = xml.appendElementAttribute ( R, 'k', 'again' ) "
                                   "xml.setAttributeName ( a, 'k3' ) xml.setAttributeValue ( a, 5 ) "
                                   "xml.removeElementAttribute ( R, xml.getElementAttributeAt ( R, 0 ) )"),
         "xml.getElementAttributeCount ( R ), xml.getAttributeName ( xml.getElementAttributeAt ( R, 1 ) ), "
         "xml.getAttributeValue ( xml.getElementAttributeAt ( R, 1 ) )",
         "2,k3,5"},
        {doc + std::string("xml.setElementName ( R, 'renamed' ) xml.setElementName ( xml.getElementChildAt ( R, 0 ), "
                                   "nil )"),
         "xml.getElementName ( R ), xml.getElementName ( xml.getElementChildAt ( R, 0 ) )", "renamed,"},
        // Comments are child nodes of their own.
        {"xml.createFromString ( X, '<r><!-- note --><a/></r>' ) R = xml.getRootElement ( X )",
         "xml.getElementChildCount ( R ), xml.getElementName ( xml.getElementFirstChild ( R ) )", "2,#COMMENT"},
        {doc + std::string("xml.empty ( X )"),
         "xml.getElementName ( xml.getRootElement ( X ) ), xml.getElementChildCount ( xml.getRootElement ( X ) )",
         "xml,0"},
        // External entities are never fetched: the reference stays as written.
        {"B = xml.createFromString ( X, '<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>' )",
         "B, xml.getElementValue ( xml.getRootElement ( X ) )", "true,&e;"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Case(row.setup, row.expression), row.expected) << row.setup << " | " << row.expression;
}

TEST_F(XMLPackageTest, TextFormsAndForeignHandles)
{
    EXPECT_EQ(Case("R = xml.appendElementChild ( xml.getRootElement ( X ), 'a', '' )", "xml.toString ( R )"),
              "\r\n<a/>");
    EXPECT_EQ(Case("xml.createFromString ( X, '<r k=\"v\"><a>t</a><b/></r>' )",
                   "xml.toString ( xml.getRootElement ( X ) )"),
              "\r\n<r k=\"v\" >\r\n\t<a>t</a>\r\n\t<b/>\r\n</r>");
    // A parsed text that toString wrote parses back to the same text.
    EXPECT_EQ(Case("xml.createFromString ( X, '<r k=\"v\"><a>t</a><b><c/></b></r>' ) "
                   "xml.createFromString ( Y, xml.toString ( xml.getRootElement ( X ) ) )",
                   "xml.toString ( xml.getRootElement ( Y ) ) == xml.toString ( xml.getRootElement ( X ) )"),
              "true");
    // Handles of other kinds, and nil, count as absent.
    EXPECT_EQ(Case("", "xml.getElementName ( X ), xml.getRootElement ( xml.getRootElement ( X ) ), "
                       "xml.toString ( X ), xml.getAttributeName ( xml.getRootElement ( X ) ), "
                       "xml.createFromString ( nil, '<a/>' ), xml.getElementChildCount ( ai.set ( 't' ) )"),
              ",nil,,,false,0");
    // Elements nested beyond 256 levels are refused.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<e>";
    for (int i = 0; i < 300; ++i)
        deep += "</e>";
    EXPECT_EQ(Case("B = xml.createFromString ( X, '" + deep + "' )",
                   "B, xml.getElementName ( xml.getRootElement ( X ) )"),
              "false,xml");
}

// A game that nests its records instead of appending them side by side
// builds chains deeper than the stack: copying one into another variable,
// writing it, emptying it and freeing the instance that holds it all work.
TEST_F(XMLPackageTest, ChainsDeeperThanTheStackAreCopiedWrittenAndFreed)
{
    ASSERT_TRUE(Run(std::string(kPrelude) + "xml.empty ( X ) xml.empty ( Y ) local e = xml.getRootElement ( X ) "
                                            "for i = 1, 200000 do e = xml.appendElementChild ( e, 'e', '' ) end "
                                            "xml.appendElementChild ( e, 'last', 'v' ) ai.set ( 'y', X ) "
                                            "xml.appendElementChild ( e, 'after', '' )"));
    // The copy is whole and apart from the model.
    EXPECT_EQ(Eval("( function ( ) local n, e = 0, xml.getRootElement ( Y ) while xml.getElementChildCount ( e ) > 0 "
                   "do e = xml.getElementChildAt ( e, 0 ) n = n + 1 end return n, xml.getElementName ( e ), "
                   "xml.getElementValue ( e ), xml.getElementChildCount ( xml.getElementParent ( e ) ) end ) ( )"),
              "200001,last,v,1");
    // Written, its text would pass what one text may hold (the indentation
    // alone is about 20 GB): the empty text, as for any such document.
    EXPECT_EQ(Eval("xml.toString ( xml.getRootElement ( X ) )"), "");
    EXPECT_EQ(Eval("xml.getElementChildCount ( xml.getRootElement ( X ) )"), "1");
    ASSERT_TRUE(Run("xml.empty ( X )"));
    EXPECT_EQ(Eval("xml.getElementChildCount ( xml.getRootElement ( X ) )"), "0");
    // Y goes with the instance at the end of the test.
}

TEST_F(XMLPackageTest, NativeFormsHandOutNodeAndAttributeHandles)
{
    ASSERT_TRUE(Run(std::string(kPrelude) + "xml.createFromString ( X, '<r a=\"1\"><c/></r>' )"));
    lua_getglobal(L, "X");
    const u32 x = (u32)(uintptr_t)lua_touserdata(L, -1);
    lua_pop(L, 1);
    ScriptNativeCallScope scope(stack);
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("xml", "getRootElement", {Hnd(x)}, out), 1);
    ASSERT_EQ(out[0].GetType(), QovX::AIVariable::eTypeHandle);
    const u32 root = (u32)out[0].GetHandleValue();
    ASSERT_EQ(Native("xml", "getElementAttributeAt", {Hnd(root), Num(0)}, out), 1);
    const u32 attribute = (u32)out[0].GetHandleValue();
    ASSERT_EQ(Native("xml", "getAttributeValue", {Hnd(attribute)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "1");
    // An attribute handle is no element handle.
    ASSERT_EQ(Native("xml", "getElementName", {Hnd(attribute)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "");
    ASSERT_EQ(Native("xml", "appendElementChild", {Hnd(root), Str("n"), Num(2)}, out), 1);
    ASSERT_EQ(Native("xml", "getElementValue", {out[0]}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "2");
    EXPECT_EQ(Native("xml", "removeElementChildAt", {Hnd(root), Num(0)}, out), 0);
    ASSERT_EQ(Native("xml", "getElementChildCount", {Hnd(root)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    ASSERT_EQ(Native("xml", "getReceiveStatus", {Hnd(root)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), -1.0f);
}

// The client shell's cache and HTTP behind the kernel, as the player has
// them, and a server on 127.0.0.1.
class XMLTransferTest : public XMLPackageTest
{
protected:
    void SetUp() override
    {
        XMLPackageTest::SetUp();
        Kernel* kernel = Kernel::GetInstance();
        ASSERT_TRUE(network.Init(kernel, nullptr));
        cache.Init(&network, kernel);
        cache.SetCachePath(String(dir.File("Cache").c_str()));
        cache.SetGameKey(String("game"));
        shell.SetCacheManager(&cache);
        shell.SetNetworkManager(&network);
        kernel->SetHost(&shell);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(Run(kPrelude));
    }
    void TearDown() override
    {
        server.Stop();
        Kernel::GetInstance()->SetHost(nullptr);
        XMLPackageTest::TearDown();
    }
    // Polls status (a Lua expression) frame by frame until it leaves [0, 1).
    float Poll(const std::string& status, std::vector<float>* seen = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        float value = 0.0f;
        while (std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            if (FileManager* files = Kernel::GetInstance()->GetFileManager())
                files->Update();
            value = std::strtof(Eval(status).c_str(), nullptr);
            if (seen)
                seen->push_back(value);
            if (value < 0.0f || value >= 1.0f)
                break;
            usleep(2000);
        }
        return value;
    }

    Halvane::ClientCore::NetworkManager network;
    Halvane::ClientCore::CacheManager cache;
    Halvane::ClientCore::ClientKernelHost shell;
    XMLServer server;
};

TEST_F(XMLTransferTest, ReceivedDocumentsReplaceTheVariablesContent)
{
    server.SetDocument("<?xml version=\"1.0\"?><scores><s n=\"ann\">12</s><s n=\"bob\">7</s></scores>");
    ASSERT_TRUE(Run("B = xml.receive ( X, '" + server.URL("/doc.xml") + "' )"));
    EXPECT_EQ(Eval("B, xml.getElementName ( xml.getRootElement ( X ) )"), "true,xml"); // unchanged until complete
    std::vector<float> seen;
    ASSERT_EQ(Poll("xml.getReceiveStatus ( X )", &seen), 1.0f);
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_LT(seen[i], 1.0f);
    EXPECT_EQ(Eval("xml.getElementName ( xml.getRootElement ( X ) ), "
                   "xml.getElementValue ( xml.getElementChildAt ( xml.getRootElement ( X ), 1 ) )"),
              "scores,7");
    // Each call that finds the download complete reads the file again.
    ASSERT_TRUE(Run("xml.empty ( X )"));
    EXPECT_EQ(Eval("xml.getReceiveStatus ( X ), xml.getElementName ( xml.getRootElement ( X ) )"), "1,scores");
    EXPECT_NE(server.Requests().find("GET /doc.xml "), std::string::npos);
}

TEST_F(XMLTransferTest, AHeaderMakesTheRequestAPostCarryingIt)
{
    ASSERT_TRUE(Run("B = xml.receive ( X, '" + server.URL("/echo") + "', '<reply ok=\"yes\"/>' )"));
    ASSERT_EQ(Poll("xml.getReceiveStatus ( X )"), 1.0f);
    EXPECT_EQ(Eval("xml.getElementName ( xml.getRootElement ( X ) ), "
                   "xml.getAttributeValue ( xml.getElementAttributeAt ( xml.getRootElement ( X ), 0 ) )"),
              "reply,yes");
    EXPECT_NE(server.Requests().find("POST /echo "), std::string::npos);
}

TEST_F(XMLTransferTest, TextThatDoesNotParseGivesMinusThreeAndAnEmptyDocument)
{
    server.SetDocument("<broken><a></broken>");
    ASSERT_TRUE(Run("xml.receive ( X, '" + server.URL("/doc.xml") + "' )"));
    QovTest::gWarnings.clear();
    ASSERT_EQ(Poll("xml.getReceiveStatus ( X )"), -3.0f);
    ASSERT_FALSE(QovTest::gWarnings.empty());
    EXPECT_EQ(QovTest::gWarnings.back().rfind("Parse XML failed : ", 0), 0u) << QovTest::gWarnings.back();
    EXPECT_EQ(Eval("xml.getRootElement ( X )"), "nil");
    // The next call reads the file again, with the same outcome.
    EXPECT_EQ(Eval("xml.getReceiveStatus ( X )"), "-3");
    // A missing document fails as a transfer.
    ASSERT_TRUE(Run("xml.receive ( Y, '" + server.URL("/nothing.xml") + "' )"));
    EXPECT_EQ(Poll("xml.getReceiveStatus ( Y )"), -2.0f);
}

TEST_F(XMLTransferTest, AReceiveThatParsesNothingKeepsTheDocumentsParseError)
{
    // The document's own cache file is empty (the address was refused): no
    // parse runs, and the error of the document's last parse is the one told.
    ASSERT_TRUE(Run("xml.createFromString ( Y, '<open>' ) xml.receive ( Y, 'ftp://127.0.0.1/y.xml' )"));
    QovTest::gWarnings.clear();
    EXPECT_EQ(Poll("xml.getReceiveStatus ( Y )"), -3.0f);
    ASSERT_FALSE(QovTest::gWarnings.empty());
    const std::string told = QovTest::gWarnings.back();
    EXPECT_EQ(told.rfind("Parse XML failed : ", 0), 0u) << told;
    EXPECT_EQ(told.find("unknown error"), std::string::npos) << told;
}

TEST_F(XMLTransferTest, ASendAfterALargeReceiveSendsOnlyTheNewText)
{
    // A document of more than 256 KiB arrives in several buffers; the text
    // sent afterwards must be the new one alone.
    server.SetDocument("<big>" + std::string(700000, 'b') + "</big>");
    ASSERT_TRUE(Run("xml.receive ( X, '" + server.URL("/doc.xml") + "' )"));
    ASSERT_EQ(Poll("xml.getReceiveStatus ( X )"), 1.0f);
    ASSERT_TRUE(Run("xml.createFromString ( X, '<small/>' ) B = xml.send ( X, '" + server.URL("/upload") + "' )"));
    EXPECT_EQ(Eval("B"), "true");
    ASSERT_EQ(Poll("xml.getSendStatus ( X )"), 1.0f);
    // The post's one value holds the document's text: the new element, and
    // nothing of the received one.
    const std::string body = server.Uploaded();
    ASSERT_NE(body.find("<small"), std::string::npos) << body.size();
    EXPECT_EQ(body.substr(body.find("<small")), "<small/>");
    EXPECT_LT(body.size(), 40u);
    EXPECT_EQ(body.find("<big"), std::string::npos);
}

TEST_F(XMLTransferTest, LargeDocumentsAreParsed)
{
    server.SetDocument("<r>" + std::string(8u * 1024u * 1024u + 100u, 'a') + "</r>");
    ASSERT_TRUE(Run("xml.receive ( X, '" + server.URL("/doc.xml") + "' )"));
    ASSERT_EQ(Poll("xml.getReceiveStatus ( X )"), 1.0f);
    EXPECT_EQ(Eval("xml.getElementName ( xml.getRootElement ( X ) ), "
                   "#xml.getElementValue ( xml.getRootElement ( X ) )"),
              "r,8388708");
}

TEST_F(XMLTransferTest, SentDocumentsReachTheServer)
{
    ASSERT_TRUE(Run("xml.createFromString ( X, '<order id=\"7\"><item>tea</item></order>' ) "
                    "B = xml.send ( X, '" + server.URL("/upload") + "' )"));
    EXPECT_EQ(Eval("B"), "true");
    ASSERT_EQ(Poll("xml.getSendStatus ( X )"), 1.0f);
    const std::string body = server.Uploaded();
    EXPECT_NE(body.find("<order id=\"7\" >\r\n\t<item>tea</item>\r\n</order>"), std::string::npos) << body;
    EXPECT_NE(server.Requests().find("POST /upload "), std::string::npos);
}

TEST_F(XMLTransferTest, ADocumentTooLargeToWriteIsNotSent)
{
    // 70,000 nested elements: the indentation before each start and end tag
    // alone passes what a text can hold (about 70,000 * 69,999 bytes).
    QovTest::gWarnings.clear();
    ASSERT_TRUE(Run("xml.empty ( X ) local e = xml.getRootElement ( X ) "
                    "for i = 1, 70000 do e = xml.appendElementChild ( e, 'e', '' ) end "
                    "B = xml.send ( X, '" +
                    server.URL("/upload") + "' )"));
    EXPECT_EQ(Eval("B"), "false");
    ASSERT_EQ(QovTest::gWarnings.size(), 1u);
    EXPECT_EQ(QovTest::gWarnings[0].rfind("Could not write XML document", 0), 0u) << QovTest::gWarnings[0];
    // Its text asked for: "", said the same way.
    ASSERT_TRUE(Run("S = xml.toString ( xml.getRootElement ( X ) )"));
    EXPECT_EQ(Eval("S"), "");
    ASSERT_EQ(QovTest::gWarnings.size(), 2u);
    EXPECT_EQ(QovTest::gWarnings[1].rfind("Could not write XML document", 0), 0u) << QovTest::gWarnings[1];
}

TEST_F(XMLTransferTest, BackslashesComeBackWholeThroughTheServer)
{
    // One element per text, the text also its attribute's value: sent, served
    // back as it arrived, and received into the other document.
    const std::vector<std::string> texts = XMLTexts::BackslashTexts();
    XMLTexts::SetTexts(L, "T", texts);
    ASSERT_TRUE(Run("xml.empty ( X ) for i, t in ipairs ( T ) do "
                    "local e = xml.appendElementChild ( xml.getRootElement ( X ), 'e', t ) "
                    "xml.appendElementAttribute ( e, 'k', t ) end "
                    "B = xml.send ( X, '" +
                    server.URL("/upload") + "' )"));
    ASSERT_EQ(Eval("B"), "true");
    ASSERT_EQ(Poll("xml.getSendStatus ( X )"), 1.0f);
    server.SetDocument(server.Uploaded());
    ASSERT_TRUE(Run("xml.receive ( Y, '" + server.URL("/doc.xml") + "' )"));
    ASSERT_EQ(Poll("xml.getReceiveStatus ( Y )"), 1.0f) << server.Uploaded();
    ASSERT_TRUE(Run("V = {} A = {} local r = xml.getRootElement ( Y ) "
                    "for i = 1, xml.getElementChildCount ( r ) do local e = xml.getElementChildAt ( r, i - 1 ) "
                    "V[i] = xml.getElementValue ( e ) "
                    "A[i] = xml.getAttributeValue ( xml.getElementAttributeAt ( e, 0 ) ) end"));
    EXPECT_EQ(XMLTexts::GetTexts(L, "V"), texts);
    EXPECT_EQ(XMLTexts::GetTexts(L, "A"), texts);
}

TEST_F(XMLTransferTest, TheCacheJudgesTheAddresses)
{
    // Each address reaches the cache as given: it sends only to web
    // addresses and fetches only those and files of the game's folders.
    QovTest::gWarnings.clear();
    const struct
    {
        const char* call;
        const char* expected;
        const char* warning;
    } rows[] = {
        {"xml.send ( X, 'file:///tmp/out.xml' )", "false", "file:///tmp/out.xml : not a cache or work folder file"},
        {"xml.send ( X, 'ftp://127.0.0.1/x.xml' )", "false", "ftp://127.0.0.1/x.xml : unsupported address"},
        {"xml.receive ( X, 'ftp://127.0.0.1/x.xml' )", "true", "ftp://127.0.0.1/x.xml : unsupported address"},
        {"xml.receive ( X, 'gopher://127.0.0.1/' )", "true", "gopher://127.0.0.1/ : unsupported address"},
        {"xml.receive ( X, 'file:///etc/hostname' )", "true", "file:///etc/hostname : unsupported address"},
    };
    for (const auto& row : rows)
    {
        QovTest::gWarnings.clear();
        EXPECT_EQ(Eval(row.call), row.expected) << row.call;
        EXPECT_TRUE(QovTest::HasWarning(row.warning)) << row.call;
    }
    // Refused: the document's own (empty) cache file is all there is to read.
    EXPECT_EQ(Poll("xml.getReceiveStatus ( X )"), -3.0f);
    EXPECT_EQ(Eval("xml.getRootElement ( X )"), "nil");
    EXPECT_TRUE(server.Requests().empty());

    // A file of the work folder is read.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("local.xml"), "<local n=\"1\"/>"));
    ASSERT_TRUE(Run("xml.receive ( Y, 'file://" + dir.File("local.xml") + "' )"));
    ASSERT_EQ(Poll("xml.getReceiveStatus ( Y )"), 1.0f);
    EXPECT_EQ(Eval("xml.getElementName ( xml.getRootElement ( Y ) )"), "local");
}

TEST_F(XMLPackageTest, WithoutACacheTransfersFail)
{
    ASSERT_TRUE(Run(kPrelude));
    QovTest::gWarnings.clear();
    EXPECT_EQ(Eval("xml.receive ( X, 'http://127.0.0.1:1/x.xml' ), xml.send ( X, 'http://127.0.0.1:1/x' ), "
                   "xml.getReceiveStatus ( X ), xml.getSendStatus ( X )"),
              "false,false,-1,-1");
    EXPECT_TRUE(QovTest::HasWarning("Cache system not available..."));
}

} // namespace
