#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::ClientCore;

namespace {
std::string Text(const Buffer& b)
{
    return std::string((const char*)b.GetData(), b.GetSize());
}

std::string gLogged;
void CaptureLine(int category, const char* text)
{
    gLogged += std::to_string(category) + ":" + text + "\n";
}
} // namespace

TEST(HTTPText, GetRequestByteForByte)
{
    String headers;
    MessageBuilder::PrepareHTTPHeader_Get(String("http://h:81/a/b?c=d"), String("id=42"), false, headers);
    Buffer out;
    ASSERT_TRUE(MessageBuilder::BuildHTTPMessage_Get(String("http://h:81/a/b?c=d"), String("h"), headers, &out));
    EXPECT_EQ(Text(out), "GET /a/b?c=d HTTP/1.0\r\nHost: h\r\nUser-Agent: Kelbry WebPlayer\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
                         "Cookie: id=42;\r\n\r\n");
    // No "/" from position 8 on: the URL is the path.
    out.Empty(false);
    MessageBuilder::BuildHTTPMessage_Get(String("http://h"), String("h"), String(), &out);
    EXPECT_EQ(Text(out), "GET http://h HTTP/1.0\r\nHost: h\r\nUser-Agent: Kelbry WebPlayer\r\n\r\n");
    EXPECT_FALSE(MessageBuilder::BuildHTTPMessage_Get(String("x"), String("h"), String(), nullptr));
}

TEST(HTTPText, PostBodyTypeAndFormValues)
{
    Buffer soap, body, out;
    soap.AddData(11, "<soap:Env/>");
    String headers;
    MessageBuilder::PrepareHTTPHeader_Post(String("u"), String(), soap, false, headers, body);
    EXPECT_STREQ(headers.CStr(), "Content-Type: text/xml; charset=utf-8\r\nConnection: close\r\nContent-Length: 11\r\n");
    String form;
    MessageBuilder::AppendFormValue(form, "LOGIN", String("a&b=c"));
    MessageBuilder::AppendFormValue(form, "PWD", String("p w\r\n"));
    EXPECT_STREQ(form.CStr(), "LOGIN=a%26b%3Dc&PWD=p+w%0D%0A");
}

TEST(HTTPText, ResponseFields)
{
    const String header("HTTP/1.0 200 OK\r\nContent-Length: 120\r\nSet-Cookie: id=42; path=/\r\n\r\n");
    Halvane::EngineCore::u8 ok = 0;
    ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldStatus, &ok));
    EXPECT_EQ(ok, 1);
    String cookie;
    ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldCookie, &cookie));
    EXPECT_STREQ(cookie.CStr(), "id=42");
    Halvane::EngineCore::i32 length = 0;
    ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldContentLength, &length));
    EXPECT_EQ(length, 120);
    String etag("kept");
    EXPECT_FALSE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldETag, &etag));
    EXPECT_STREQ(etag.CStr(), "kept");
    EXPECT_FALSE(MessageBuilder::ParseHTTPMessage(String("Set-Cookie: x"), MessageBuilder::kFieldCookie, &cookie));

    Buffer received, bodyOut;
    received.AddData(14, "H: 1\n\nbodybody");
    String head;
    ASSERT_TRUE(MessageBuilder::SplitHTTPMessage(received, head, bodyOut));
    EXPECT_STREQ(head.CStr(), "H: 1\n\n");
    EXPECT_EQ(bodyOut.GetSize(), 8u);
    received.Empty(false);
    received.AddData(5, "H: 1\n");
    EXPECT_FALSE(MessageBuilder::SplitHTTPMessage(received, head, bodyOut));
}

TEST(HTTPText, ResponseFieldRules)
{
    // Status by its code; names found anywhere, in any case; values cut at
    // CR, LF or ";" and trimmed of blanks, quotes and semicolons; lengths as
    // atoi reads them.
    struct StatusRow
    {
        const char* header;
        int ok;
    } statuses[] = {
        {"HTTP/1.1 200 Success\r\n\r\n", 1},
        {"HTTP/1.1 206 Partial Content\r\n\r\n", 1},
        {"HTTP/1.1 404 Not Found\r\nX-Note: 200 OK\r\n\r\n", 0},
        {"200 OK\r\n\r\n", 0},
    };
    for (const StatusRow& r : statuses)
    {
        Halvane::EngineCore::u8 ok = 7;
        ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(String(r.header), MessageBuilder::kFieldStatus, &ok));
        EXPECT_EQ(ok, r.ok) << r.header;
    }
    struct LengthRow
    {
        const char* header;
        bool found;
        int length;
    } lengths[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 7\r\n\r\n", true, 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", true, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: \"-5\"\r\n\r\n", true, -5},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", true, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9", false, 99},
        {"HTTP/1.1 200 OK\r\n\r\n", false, 99},
    };
    for (const LengthRow& r : lengths)
    {
        Halvane::EngineCore::i32 length = 99;
        EXPECT_EQ(MessageBuilder::ParseHTTPMessage(String(r.header), MessageBuilder::kFieldContentLength, &length),
                  r.found)
            << r.header;
        EXPECT_EQ(length, r.length) << r.header;
    }
    const String header("HTTP/1.1 200 OK\r\nEtag:  \"abc\" \r\nlast-modified: Mon, 01 Jan 2024\r\n\r\n");
    String etag, modified;
    ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldETag, &etag));
    EXPECT_STREQ(etag.CStr(), "abc");
    ASSERT_TRUE(MessageBuilder::ParseHTTPMessage(header, MessageBuilder::kFieldLastModified, &modified));
    EXPECT_STREQ(modified.CStr(), "Mon, 01 Jan 2024");
}

TEST(HTTPText, ConfigurationIsRedactedForTheLog)
{
    const String text("<R><N><ES u=\"http://e/\" s=\"SECRET1\" m=\"POST\"/><AS url='a' session='SECRET2'/>"
                      "<DS u=\"d\" ids=\"SECRET3\"/></N></R>");
    const String redacted = MessageBuilder::RedactConfiguration(text);
    EXPECT_EQ(std::string(redacted.CStr()).find("SECRET"), std::string::npos) << redacted.CStr();
    EXPECT_NE(std::string(redacted.CStr()).find("u=\"http://e/\" s=\"***\" m=\"POST\""), std::string::npos);
}

// Every spelling the document parser reads as a cookie attribute is masked in
// the logged configuration, and so is a password in an address; the rest of
// the line stays byte for byte, and the document is still read as sent.
TEST(HTTPText, ConfigurationLogMasksEveryCookieSpelling)
{
    const struct
    {
        const char* server; // the environment server element as received
        const char* logged; // that element in the logged line
        const char* cookie; // as stored
        const char* address;
    } rows[] = {
        {"<ES u=\"http://h/e\"\tsession=\"K1\"/>", "<ES u=\"http://h/e\"\tsession=\"***\"/>", "K1", "http://h/e"},
        {"<ES u=\"http://h/e\"\tids=\"K1\"/>", "<ES u=\"http://h/e\"\tids=\"***\"/>", "K1", "http://h/e"},
        {"<ES u=\"http://h/e\" sx=\"keep\" s = \"K1\"/>", "<ES u=\"http://h/e\" sx=\"keep\" s = \"***\"/>", "K1",
         "http://h/e"},
        {"<ES u='http://h/e' session= 'K1'/>", "<ES u='http://h/e' session= '***'/>", "K1", "http://h/e"},
        {"<ES u=\"http://h/e\"\rs=\"K1\"/>", "<ES u=\"http://h/e\"\rs=\"***\"/>", "K1", "http://h/e"},
        {"<ES u=\"http://h/e\"%09ids=\"K1\"/>", "<ES u=\"http://h/e\"\tids=\"***\"/>", "K1", "http://h/e"},
        {"<ES u=http://h/e s=K1 />", "<ES u=http://h/e s=*** />", "K1", "http://h/e"},
        {"<ES u=\"http://h/e\" s=\"a\\\"K1\"/>", "<ES u=\"http://h/e\" s=\"***\"/>", "a\\\"K1", "http://h/e"},
        {"<ES u=\"http://bob:K1@h/e\" s=\"K2\"/>", "<ES u=\"http://***@h/e\" s=\"***\"/>", "K2",
         "http://bob:K1@h/e"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.server);
        gLogged.clear();
        Halvane::EngineCore::Log::SetMessageCallback(CaptureLine);
        NetworkManager n;
        const std::string text = std::string("<R><N>") + row.server + "</N></R>";
        const bool read = n.ProcessNetworkConfiguration(text.c_str(), (Halvane::EngineCore::u32)text.size());
        Halvane::EngineCore::Log::SetMessageCallback(nullptr);
        ASSERT_TRUE(read);
        EXPECT_NE(gLogged.find(std::string(":<R><N>") + row.logged + "</N></R>\n"), std::string::npos) << gLogged;
        EXPECT_EQ(gLogged.find("K1"), std::string::npos) << gLogged;
        EXPECT_EQ(gLogged.find("K2"), std::string::npos) << gLogged;
        ASSERT_NE(n.GetEnvironmentServer(), nullptr);
        EXPECT_STREQ(n.GetEnvironmentServer()->sCookie.CStr(), row.cookie);
        EXPECT_STREQ(n.GetEnvironmentServer()->sAddress.CStr(), row.address);
    }

    // Text the parse stops before or never reaches: the cookie forms are
    // still masked there, the rest is logged as it came.
    const struct
    {
        const char* text;
        const char* logged;
    } unread[] = {
        {"<R><N></R><ES s = \"K1\" ids='K2'/>", "<R><N></R><ES s = \"***\" ids='***'/>"},
        {"<R><N><ES u=\"http://h/e\" s=\"K1", "<R><N><ES u=\"http://h/e\" s=\"***"},
        {"<R/><X\tsession=K1 u=\"http://a:K2@h\"/>", "<R/><X\tsession=*** u=\"http://***@h\"/>"},
    };
    for (const auto& row : unread)
    {
        SCOPED_TRACE(row.text);
        gLogged.clear();
        Halvane::EngineCore::Log::SetMessageCallback(CaptureLine);
        NetworkManager n;
        n.ProcessNetworkConfiguration(row.text, (Halvane::EngineCore::u32)strlen(row.text));
        Halvane::EngineCore::Log::SetMessageCallback(nullptr);
        EXPECT_NE(gLogged.find(std::string(":") + row.logged + "\n"), std::string::npos) << gLogged;
        EXPECT_EQ(gLogged.find("K1"), std::string::npos) << gLogged;
        EXPECT_EQ(gLogged.find("K2"), std::string::npos) << gLogged;
    }
}
