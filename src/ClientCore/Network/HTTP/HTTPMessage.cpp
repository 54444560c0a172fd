#include "ClientCore/Network/HTTP/HTTPMessage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Halvane {
namespace ClientCore {

namespace {

const char* Text(const String& s)
{
    return s.GetBuffer() ? s.GetBuffer() : "";
}

void AddText(Buffer& out, const char* text)
{
    out.AddData((u32)strlen(text), text);
}

// Text that goes into a request line or a header value: a CR or LF would end
// the line early and let the text add lines of its own, so both are dropped.
// Every URL, host and cookie of a request passes here.
void AddLineText(Buffer& out, const char* text)
{
    while (*text)
    {
        const size_t n = strcspn(text, "\r\n");
        out.AddData((u32)n, text);
        text += n;
        while (*text == '\r' || *text == '\n')
            ++text;
    }
}

void AddLineText(String& out, const char* text)
{
    while (*text)
    {
        const size_t n = strcspn(text, "\r\n");
        out.AddData((u32)n, text);
        text += n;
        while (*text == '\r' || *text == '\n')
            ++text;
    }
}

void AddCookieLine(const String& cookie, bool lfOnly, String& headers)
{
    if (cookie.IsEmpty())
        return;
    headers += "Cookie: ";
    AddLineText(headers, Text(cookie));
    headers += lfOnly ? ";\n" : ";\r\n";
}

} // namespace

void HTTPMessage::PrepareHeaderGet(const String& cookie, bool lfOnly, String& headers)
{
    headers += lfOnly ? "Content-Type: application/x-www-form-urlencoded\nConnection: close\n"
                      : "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n";
    AddCookieLine(cookie, lfOnly, headers);
}

void HTTPMessage::PrepareHeaderPost(const String& cookie, const Buffer& body, bool lfOnly, String& headers,
                                    Buffer& bodyOut)
{
    const bool soap = body.GetSize() >= 5 && body.FindData(5, (const u8*)"<soap", 0) != EngineCore::kInvalidIndex;
    char length[32];
    snprintf(length, sizeof(length), "%u", body.GetSize());
    headers += "Content-Type: ";
    headers += soap ? "text/xml; charset=utf-8" : "application/x-www-form-urlencoded";
    headers += lfOnly ? "\nConnection: close\nContent-Length: " : "\r\nConnection: close\r\nContent-Length: ";
    headers += length;
    headers += lfOnly ? "\n" : "\r\n";
    AddCookieLine(cookie, lfOnly, headers);
    bodyOut.AddData(body.GetSize(), body.GetData());
}

void HTTPMessage::PrepareHeaderFilePost(const String& cookie, const Buffer& file, const String& fileName, bool lfOnly,
                                        String& headers, Buffer& bodyOut)
{
    const char* nl = lfOnly ? "\n" : "\r\n";
    const u32 start = bodyOut.GetSize();
    AddText(bodyOut, "--TarnFile");
    AddText(bodyOut, nl);
    AddText(bodyOut, "Content-Disposition: form-data; name=\"ZRFile\"; filename=\"");
    // The file name goes into a quoted header value: quotes and line breaks
    // would end it early.
    for (const char* p = Text(fileName); *p; ++p)
    {
        const char c = (*p == '"' || *p == '\r' || *p == '\n') ? '_' : *p;
        bodyOut.AddData(1, &c);
    }
    AddText(bodyOut, "\"");
    AddText(bodyOut, nl);
    AddText(bodyOut, "Content-Type: application/octet-stream");
    AddText(bodyOut, nl);
    AddText(bodyOut, "Content-Transfer-Encoding: binary");
    AddText(bodyOut, nl);
    AddText(bodyOut, nl);
    bodyOut.AddData(file.GetSize(), file.GetData());
    AddText(bodyOut, nl);
    AddText(bodyOut, "--TarnFile--");
    AddText(bodyOut, nl);

    char length[32];
    snprintf(length, sizeof(length), "%u", bodyOut.GetSize() - start);
    headers += "Content-Type: multipart/form-data; boundary=TarnFile";
    headers += nl;
    headers += "Connection: close";
    headers += nl;
    headers += "Content-Length: ";
    headers += length;
    headers += nl;
    AddCookieLine(cookie, lfOnly, headers);
}

String HTTPMessage::MaskSecrets(const char* text)
{
    static const char* const kSecret[] = {"pass", "pwd", "sess", "sid", "token", "key", "cookie", "auth"};
    String out;
    if (!text)
        return out;
    const char* p = text;
    while (*p)
    {
        // "scheme://user:password@host"
        if (p[0] == ':' && p[1] == '/' && p[2] == '/')
        {
            out.AddData(3, p);
            p += 3;
            const char* at = p;
            while (*at && *at != '@' && *at != '/' && *at != '?' && *at != '<' && *at != '"' && !isspace((unsigned char)*at))
                ++at;
            if (*at == '@')
            {
                out += "***";
                p = at;
            }
            continue;
        }
        // "?name=value" or "&name=value" with a secret-sounding name.
        if (*p == '?' || *p == '&' || *p == ';')
        {
            out += *p++;
            const char* name = p;
            while (*p && *p != '=' && *p != '&' && *p != '<' && *p != '"' && !isspace((unsigned char)*p))
                ++p;
            out.AddData((u32)(p - name), name);
            if (*p != '=')
                continue;
            bool secret = false;
            for (const char* word : kSecret)
                for (const char* q = name; q + strlen(word) <= p && !secret; ++q)
                    secret = strncasecmp(q, word, strlen(word)) == 0;
            out += *p++;
            const char* value = p;
            while (*p && *p != '&' && *p != '<' && *p != '"' && !isspace((unsigned char)*p))
                ++p;
            if (secret)
                out += "***";
            else
                out.AddData((u32)(p - value), value);
            continue;
        }
        out += *p++;
    }
    return out;
}

String HTTPMessage::GetRequestPath(const String& url)
{
    const char* text = Text(url);
    const size_t n = strlen(text);
    if (n > 8)
    {
        const char* slash = strchr(text + 8, '/');
        if (slash)
            return String(slash);
    }
    return url;
}

static bool BuildRequest(const char* method, const String& url, const String& host, const String& headers,
                         Buffer* out)
{
    if (!out)
        return false;
    const String path = HTTPMessage::GetRequestPath(url);
    AddText(*out, method);
    AddLineText(*out, Text(path));
    AddText(*out, " HTTP/1.0\r\nHost: ");
    AddLineText(*out, Text(host));
    AddText(*out, "\r\nUser-Agent: Kelbry WebPlayer\r\n");
    AddText(*out, Text(headers));
    AddText(*out, "\r\n");
    return true;
}

bool HTTPMessage::BuildGet(const String& url, const String& host, const String& headers, Buffer* out)
{
    return BuildRequest("GET ", url, host, headers, out);
}

bool HTTPMessage::BuildPost(const String& url, const String& host, const String& headers, const Buffer& body,
                            Buffer* out)
{
    if (!BuildRequest("POST ", url, host, headers, out))
        return false;
    out->AddData(body.GetSize(), body.GetData());
    return true;
}

bool HTTPMessage::Split(const Buffer& received, String& header, Buffer& body)
{
    u32 end = received.FindData(4, (const u8*)"\r\n\r\n", 0);
    if (end != EngineCore::kInvalidIndex)
        end += 4;
    else
    {
        end = received.FindData(2, (const u8*)"\n\n", 0);
        if (end == EngineCore::kInvalidIndex)
            return false;
        end += 2;
    }
    header.Empty();
    header.AddData(end, (const char*)received.GetData());
    body.Empty(false);
    body.AddData(received.GetSize() - end, received.GetData() + end);
    return true;
}

int HTTPMessage::GetStatusCode(const char* header)
{
    if (!header || strncmp(header, "HTTP/", 5) != 0)
        return 0;
    const char* space = strchr(header, ' ');
    const char* eol = strchr(header, '\n');
    if (!space || (eol && space > eol))
        return 0;
    while (*space == ' ')
        ++space;
    if (!isdigit((unsigned char)space[0]) || !isdigit((unsigned char)space[1]) || !isdigit((unsigned char)space[2]))
        return 0;
    return (space[0] - '0') * 100 + (space[1] - '0') * 10 + (space[2] - '0');
}

bool HTTPMessage::GetField(const char* header, const char* name, String& value)
{
    if (!header || !name || !*name)
        return false;
    const size_t n = strlen(name);
    for (const char* line = header; line && *line;)
    {
        // Field names are case-insensitive: a server's "Etag" is the ETag.
        if (strncasecmp(line, name, n) == 0 && line[n] == ':')
        {
            const char* v = line + n + 1;
            const char* e = strstr(v, "\r\n");
            if (!e)
                e = strchr(v, '\n');
            if (!e)
                return false;
            value.Empty();
            value.AddData((u32)(e - v), v);
            return true;
        }
        line = strchr(line, '\n');
        if (line)
            ++line;
    }
    return false;
}

namespace {

// A field value without its blanks around it.
String Trimmed(String value)
{
    value.TrimLeft(" \t");
    value.TrimRight(" \t");
    return value;
}

// Decimal digits at p (at least one, at most 19) as a number.
bool ReadNumber(const char*& p, u64& out)
{
    out = 0;
    int digits = 0;
    while (isdigit((unsigned char)*p))
    {
        if (++digits > 19)
            return false;
        out = out * 10 + (u64)(*p++ - '0');
    }
    return digits > 0;
}

} // namespace

bool HTTPMessage::GetContentRange(const char* header, u64& first, u64& whole)
{
    String value;
    if (!GetField(header, "Content-Range", value))
        return false;
    const String text = Trimmed(value);
    const char* p = Text(text);
    if (strncasecmp(p, "bytes", 5) != 0)
        return false;
    p += 5;
    while (*p == ' ')
        ++p;
    u64 last = 0;
    if (!ReadNumber(p, first) || *p++ != '-' || !ReadNumber(p, last) || last < first || *p++ != '/')
        return false;
    if (*p == '*' && p[1] == '\0')
    {
        whole = 0;
        return true;
    }
    return ReadNumber(p, whole) && *p == '\0' && last < whole;
}

bool HTTPMessage::GetVersionValidator(const char* header, String& validator)
{
    validator.Empty();
    String value;
    if (GetField(header, "ETag", value))
    {
        value = Trimmed(value);
        // A weak tag cannot be sent in an If-Range; nor can a date in its
        // place, since the tag is what names the version.
        if (value.IsEmpty() || value.BeginsBy(String("W/")))
            return false;
        validator = value;
        return true;
    }
    if (GetField(header, "Last-Modified", value))
        validator = Trimmed(value);
    return !validator.IsEmpty();
}

} // namespace ClientCore
} // namespace Halvane
