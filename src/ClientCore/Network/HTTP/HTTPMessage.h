// Text of the HTTP/1.0 requests the client sends and the few fields it reads
// back from responses. Every request closes its connection.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

class HTTPMessage
{
public:
    // Extra header lines of a GET: content type, connection close and, with a
    // cookie, the cookie line.
    static void PrepareHeaderGet(const String& cookie, bool lfOnly, String& headers);
    // Header lines of a form POST of body (appended to bodyOut).
    static void PrepareHeaderPost(const String& cookie, const Buffer& body, bool lfOnly, String& headers,
                                  Buffer& bodyOut);
    // A multipart POST of one file part named "ZRFile".
    static void PrepareHeaderFilePost(const String& cookie, const Buffer& file, const String& fileName, bool lfOnly,
                                      String& headers, Buffer& bodyOut);

    // The request line, Host, User-Agent, headers, an empty line (and the body).
    static bool BuildGet(const String& url, const String& host, const String& headers, Buffer* out);
    static bool BuildPost(const String& url, const String& host, const String& headers, const Buffer& body,
                          Buffer* out);

    // Splits received bytes at the end of the header ("\r\n\r\n", else "\n\n").
    // False while the header is not complete.
    static bool Split(const Buffer& received, String& header, Buffer& body);

    // The status code of the header's status line, 0 when there is none.
    static int GetStatusCode(const char* header);
    // The value of a header field as a cached copy's validators keep it:
    // from just after the name and its colon (a leading blank stays) to the
    // next "\r\n", or the next "\n" when there is none. The name is matched
    // at the start of a line, in any case; false when the field or its line
    // end is missing.
    static bool GetField(const char* header, const char* name, String& value);
    // "Content-Range: bytes first-last/whole": the offset of the first byte
    // and the whole file's size (0 when the server gives it as "*"). False
    // when the field is missing or not of that form.
    static bool GetContentRange(const char* header, u64& first, u64& whole);
    // What ties a resumed request to the version of the bytes already held
    // ("If-Range"): the answer's entity tag, or its Last-Modified date when
    // it has no tag. False (empty) when it has neither, or only a weak tag,
    // which may not stand for one version.
    static bool GetVersionValidator(const char* header, String& validator);
    // The text with secrets masked, for the log: "user:password@" after a
    // "://", and the values of query fields whose names speak of a password,
    // session, token, key, cookie or authentication.
    static String MaskSecrets(const char* text);

    // The path sent in the request line: from the first "/" at position 8 or
    // later, or the whole URL when there is none.
    static String GetRequestPath(const String& url);
};

} // namespace ClientCore
} // namespace Halvane
