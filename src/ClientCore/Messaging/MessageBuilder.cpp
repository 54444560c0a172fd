#include "ClientCore/Messaging/MessageBuilder.h"

#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cctype>
#include <cstring>

namespace Halvane {
namespace ClientCore {

using EngineCore::MessageManager;

namespace {
const char kPlayerMagic[] = "ZMN3";
const char kEditorMagic[] = "ZMS3";
} // namespace

const char* MessageBuilder::sMagicNumber = kPlayerMagic;
Buffer MessageBuilder::oProcessBuffer;

void MessageBuilder::SetEditorMagic(bool editor)
{
    sMagicNumber = editor ? kEditorMagic : kPlayerMagic;
}

void MessageBuilder::Buffer_Write_uint8(Buffer& out, u32 value)
{
    const u8 b = (u8)value;
    out.AddData(1, &b);
}

void MessageBuilder::Buffer_Write_uint32(Buffer& out, u32 value)
{
    u8 b[4];
    WriteU32(b, value);
    out.AddData(4, b);
}

bool MessageBuilder::WriteFrameHeader(Buffer& out, u8 kind, u32 payloadLength, u32 user, u32 target)
{
    u8 header[kHeaderSize];
    memcpy(header, sMagicNumber, 4);
    header[4] = kind;
    WriteU32(header + 5, payloadLength);
    WriteU32(header + 9, user);
    WriteU32(header + 13, target);
    return out.AddData(kHeaderSize, header);
}

namespace {

// First occurrence of the 4-byte magic at or after pos; size when none.
u32 FindMagic(const u8* data, u32 size, u32 pos, const char* magic)
{
    if (size < 4)
        return size;
    for (u32 i = pos; i + 4 <= size; ++i)
    {
        const void* hit = memchr(data + i, magic[0], size - 3 - i);
        if (!hit)
            return size;
        i = (u32)((const u8*)hit - data);
        if (memcmp(data + i, magic, 4) == 0)
            return i;
    }
    return size;
}

} // namespace

MessageBuilder::FrameSearch MessageBuilder::FindFrame(const u8* data, u32 size, u32 pos, FrameInfo& frame)
{
    FrameScan fresh;
    return FindFrame(data, size, pos, frame, fresh);
}

MessageBuilder::FrameSearch MessageBuilder::FindFrame(const u8* data, u32 size, u32 pos, FrameInfo& frame,
                                                      FrameScan& scan)
{
    if (!data || pos >= size)
        return kFrameNone;
    const char* const magics[2] = {sMagicNumber, sMagicNumber == kEditorMagic ? kPlayerMagic : kEditorMagic};
    u32 at = size;
    for (const char* magic : magics)
    {
        u32& from = scan.aFrom[magic == kEditorMagic ? 1 : 0];
        if (from < pos)
            from = pos;
        at = FindMagic(data, size, from, magic);
        // Nothing found: only the last 3 bytes may begin a magic that the
        // next bytes complete.
        from = at < size ? at : size > 3 && size - 3 > from ? size - 3 : from;
        if (at < size)
            break;
    }
    if (at == size)
        return kFrameNone;
    frame.iStart = at;
    if ((u64)at + kHeaderSize > size)
        return kFrameIncomplete;
    frame.iKind = data[at + 4];
    frame.iPayloadLength = ReadU32(data + at + 5);
    frame.iUser = ReadU32(data + at + 9);
    frame.iTarget = ReadU32(data + at + 13);
    if ((u64)frame.iPayloadLength + kHeaderSize > kMaxFrameSize)
        return kFrameOversize;
    if ((u64)at + kHeaderSize + frame.iPayloadLength > size)
        return kFrameIncomplete;
    return kFrameFound;
}

bool MessageBuilder::BuildAIMessage_BIN(CommandBuffer* queue, u32 sender, u32 target, Buffer* out)
{
    if (!queue)
        return true;
    const u32 at = queue->GetReadOffset();
    if ((u64)at + 3 > queue->GetSize())
        return true;
    const u8* record = queue->GetData() + at;
    const u32 length = ReadU16(record);
    if ((u64)at + 2 + length > queue->GetSize())
    {
        queue->SetReadOffset(queue->GetSize());
        return true;
    }
    const u8 type = record[2];
    if (out)
    {
        const u8 kind = type == 17 ? kKindMessage : type == 34 ? kKindSceneMessage : 0;
        const u32 frameAt = out->GetSize();
        // An object argument holds an address of this process: every peer
        // would learn it, and it names nothing there. The frame carries zero
        // in its place (the nil object). Only a record with a byte that may
        // be an object's tag is walked.
        if (WriteFrameHeader(*out, kind, length + 2, sender, target) && out->AddData(length + 2, record) &&
            length > 1 && memchr(record + 3, MessageManager::kTagObject, length - 1))
        {
            u8* copy = out->GetData() + frameAt + kHeaderSize;
            MessageManager::RecordInfo info;
            if (MessageManager::CheckRecord(copy, length + 2, true, info) == MessageManager::kRecordValid)
                MessageManager::ClearObjectArguments(copy, info);
            else
            {
                // Where its arguments lie is unknown, so an address may be
                // anywhere in it: not sent (a peer would drop it anyway).
                out->SetDataSize(frameAt);
                EngineCore::Log::Warning(EngineCore::LogCategory::kNetwork, "Dropped a malformed AI message");
            }
        }
    }
    if (out && type == 34)
        return false;
    queue->SetReadOffset(at + 2 + length);
    return true;
}

bool MessageBuilder::BuildServerMessage_BIN(const SystemFrameSource* source, u32 user, u32 code, Buffer* out)
{
    if (!source || !out)
        return false;
    const bool hosting = source->IsHosting();
    switch (code)
    {
    case kCodeJoin:
    {
        String session;
        if (!source->GetCurrentSessionName(session) || session.IsEmpty())
            return true;
        const u32 nameLength = session.GetTextLength() + 1;
        WriteFrameHeader(*out, kKindSystem, nameLength + 8, user, code);
        Buffer_Write_uint32(*out, source->GetGameID());
        Buffer_Write_uint32(*out, nameLength);
        out->AddData(nameLength, session.CStr());
        if (!hosting)
            BuildServerMessage_BIN(source, user, kCodeHello, out);
        return true;
    }
    case kCodeLeave:
        WriteFrameHeader(*out, kKindSystem, 0, user, code);
        if (!hosting)
            BuildServerMessage_BIN(source, user, kCodeHello, out);
        return true;
    case kCodeHello:
        if (hosting)
        {
            static const char kDefault[] = "Default";
            WriteFrameHeader(*out, kKindSystem, 4 + 4 + sizeof(kDefault) + 4 + 1 + 4, user, code);
            Buffer_Write_uint32(*out, 1);
            Buffer_Write_uint32(*out, sizeof(kDefault));
            out->AddData(sizeof(kDefault), kDefault);
            Buffer_Write_uint32(*out, source->GetRemoteUserCount());
            Buffer_Write_uint8(*out, 'U');
            Buffer_Write_uint32(*out, user);
        }
        else
        {
            WriteFrameHeader(*out, kKindSystem, 4, user, code);
            Buffer_Write_uint32(*out, source->GetGameID());
        }
        return true;
    case kCodeScene:
        WriteFrameHeader(*out, kKindSystem, 4, user, code);
        Buffer_Write_uint32(*out, source->GetUserScene(user));
        return true;
    case kCodeSceneReset:
    case kCodePong:
        WriteFrameHeader(*out, kKindSystem, 0, user, code);
        return true;
    case kCodePing:
        WriteFrameHeader(*out, kKindSystem, 0, user, code);
        if (user == source->GetLocalUserID())
            source->OnPingRequestWritten();
        return true;
    case kCodeVoiceList:
    {
        Array<u32> users;
        if (!source->GetSoundDiffusionList(users))
            return true;
        WriteFrameHeader(*out, kKindSystem, (users.GetCount() + 2) * 4, user, code);
        Buffer_Write_uint32(*out, 0);
        Buffer_Write_uint32(*out, users.GetCount());
        for (u32 i = 0; i < users.GetCount(); ++i)
            Buffer_Write_uint32(*out, users[i]);
        return true;
    }
    default:
        return true;
    }
}

bool MessageBuilder::BuildAudioStream_BIN(const Buffer* samples, u32 sender, u32 target, u32 format, Buffer& out)
{
    if (!samples)
        return true;
    oProcessBuffer.Empty(false);
    oProcessBuffer.AddData(samples->GetSize(), samples->GetData());
    out.Empty(false);
    const u32 n = oProcessBuffer.GetSize();
    WriteFrameHeader(out, kKindStream, n + 8, sender, target);
    Buffer_Write_uint32(out, n);
    Buffer_Write_uint32(out, format);
    out.AddData(n, oProcessBuffer.GetData());
    return true;
}

bool MessageBuilder::IsDistantAIMetaMessage(const CommandBuffer& queue, u32& user)
{
    // The type and the 32-bit target must both be there: a shorter record's
    // target would be read past the end of the queue.
    const u32 at = queue.GetReadOffset();
    if ((u64)at + 7 > queue.GetSize())
        return false;
    const u8* record = queue.GetData() + at;
    const u32 target = ReadU32(record + 3);
    if (record[2] == 17)
    {
        if (target == user)
            return false;
        user = target;
        return true;
    }
    if (record[2] == 34)
    {
        user = target;
        return true;
    }
    return false;
}

u32 MessageBuilder::GetEventName(const CommandBuffer& queue, String& name, u8& argumentCount)
{
    const u64 size = queue.GetSize();
    const u32 at = queue.GetReadOffset();
    const u8* d = queue.GetData();
    if ((u64)at + 11 > size || d[at + 2] != 17)
        return 0;
    const u64 end = (u64)at + 2 + ReadU16(d + at);
    if (end > size)
        return 0;
    const u32 modelLength = ReadU32(d + at + 7);
    u64 p = (u64)at + 11 + modelLength;
    if (p + 1 + 1 + 4 > end)
        return 0;
    const u8 count = d[p];
    const u8 tag = d[p + 1];
    const u32 textLength = ReadU32(d + p + 2);
    // Only a text argument has a length and text to name the handler by
    // (another's value would be read as a length); none reads past the
    // record.
    if (tag != 9 || p + 6 + textLength > end)
        return 0;
    name.Empty();
    if (modelLength > 1)
        name.AddData(modelLength - 1, (const char*)d + at + 11);
    if (textLength > 1)
        name.AddData(textLength - 1, (const char*)d + p + 6);
    argumentCount = count;
    return (u32)(p + 6 + textLength);
}

void MessageBuilder::GetBINCommand(const CommandBuffer& from, CommandBuffer& to)
{
    const u32 at = from.GetReadOffset();
    if (at < from.GetSize())
        to.AddData(from.GetSize() - at, from.GetData() + at);
}

// ---- HTTP -------------------------------------------------------------------

String MessageBuilder::StripLineBreaks(const String& text)
{
    String out;
    const char* t = text.CStr();
    u32 start = 0;
    const u32 n = text.GetTextLength();
    for (u32 i = 0; i <= n; ++i)
    {
        if (i == n || t[i] == '\r' || t[i] == '\n')
        {
            if (i > start)
                out.AddData(i - start, t + start);
            start = i + 1;
        }
    }
    return out;
}

void MessageBuilder::AppendFormValue(String& body, const char* name, const String& value)
{
    String encoded = value;
    encoded.URLEncode();
    if (!body.IsEmpty())
        body += "&";
    body += name;
    body += "=";
    body += encoded;
}

// Line breaks in URLs, hosts, cookies and file names are dropped by
// HTTPMessage, which every request of the transport goes through.
void MessageBuilder::PrepareHTTPHeader_Get(const String&, const String& cookie, bool lfOnly, String& headers)
{
    HTTPMessage::PrepareHeaderGet(cookie, lfOnly, headers);
}

void MessageBuilder::PrepareHTTPHeader_Post(const String&, const String& cookie, const Buffer& body, bool lfOnly,
                                            String& headers, Buffer& bodyOut)
{
    HTTPMessage::PrepareHeaderPost(cookie, body, lfOnly, headers, bodyOut);
}

void MessageBuilder::PrepareHTTPHeader_FilePost(const String&, const String& cookie, const Buffer& file,
                                                const String& fileName, bool lfOnly, String& headers,
                                                Buffer& bodyOut)
{
    HTTPMessage::PrepareHeaderFilePost(cookie, file, fileName, lfOnly, headers, bodyOut);
}

bool MessageBuilder::BuildHTTPMessage_Get(const String& url, const String& host, const String& headers, Buffer* out)
{
    return HTTPMessage::BuildGet(url, host, headers, out);
}

bool MessageBuilder::BuildHTTPMessage_Post(const String& url, const String& host, const String& headers,
                                           const Buffer& body, Buffer* out)
{
    return HTTPMessage::BuildPost(url, host, headers, body, out);
}

// ---- Escapes ------------------------------------------------------------------

void MessageBuilder::AppendEscaped(String& out, const char* text, u32 length)
{
    bool blank = true;
    for (u32 i = 0; i < length && blank; ++i)
        blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
    u32 start = 0;
    for (u32 i = 0; i < length; ++i)
    {
        const char* ref = nullptr;
        switch (text[i])
        {
        case '&': ref = "&amp;"; break;
        case '<': ref = "&lt;"; break;
        case '>': ref = "&gt;"; break;
        case '"': ref = "&quot;"; break;
        // The engine's XML reader escapes with "\": a raw one before "<"
        // would hide the end tag.
        case '\\': ref = "&#92;"; break;
        // The reader drops tabs, CR and LF at either end of a text and
        // empties one of blanks (space, tab, CR, LF) only: those at the ends,
        // and a space at either end of a text of blanks only, go as
        // references, so what it sees neither begins nor ends with them and
        // is never blank. Any other blank reads back as written: raw.
        case '\t':
        case '\n':
        case '\r':
            if (i == 0 || i + 1 == length)
                ref = text[i] == '\t' ? "&#9;" : text[i] == '\n' ? "&#10;" : "&#13;";
            break;
        case ' ':
            if ((i == 0 || i + 1 == length) && blank)
                ref = "&#32;";
            break;
        default: break;
        }
        if (!ref)
            continue;
        if (i > start)
            out.AddData(i - start, text + start);
        out += ref;
        start = i + 1;
    }
    if (length > start)
        out.AddData(length - start, text + start);
}

String MessageBuilder::Unescape(const String& text)
{
    static const struct
    {
        const char* ref;
        u32 length;
        char c;
    } kRefs[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'},   {"&gt;", 4, '>'},   {"&quot;", 6, '"'}, {"&#92;", 5, '\\'},
                 {"&#9;", 4, '\t'}, {"&#10;", 5, '\n'}, {"&#13;", 5, '\r'}, {"&#32;", 5, ' '}};
    const char* t = text.CStr();
    if (!strchr(t, '&'))
        return text;
    String out;
    const u32 n = text.GetTextLength();
    u32 start = 0;
    for (u32 i = 0; i < n; ++i)
    {
        if (t[i] != '&')
            continue;
        for (const auto& r : kRefs)
        {
            if (i + r.length <= n && memcmp(t + i, r.ref, r.length) == 0)
            {
                if (i > start)
                    out.AddData(i - start, t + start);
                out += r.c;
                start = i + r.length;
                i = start - 1;
                break;
            }
        }
    }
    if (n > start)
        out.AddData(n - start, t + start);
    return out;
}

namespace {

const char* const kCookieNames[] = {"s", "session", "ids"};

bool IsCookieName(const char* name, u32 length)
{
    for (const char* cookie : kCookieNames)
        if (length == (u32)strlen(cookie) && memcmp(name, cookie, length) == 0)
            return true;
    return false;
}

// Every "name = value" of a cookie name that stands after a blank or a
// quote has its value masked, as the document parser would read it as an
// attribute (any blanks around the name and "=", either quote, no quote, a
// quote escaped inside), then passwords in addresses.
void AppendCookieFormsMasked(String& out, const char* text, u32 begin, u32 end)
{
    String segment;
    u32 start = begin;
    for (u32 i = begin; i < end; ++i)
    {
        if (i == 0 || !(isspace((unsigned char)text[i - 1]) || text[i - 1] == '"' || text[i - 1] == '\''))
            continue;
        u32 nameEnd = i;
        while (nameEnd < end && isalpha((unsigned char)text[nameEnd]))
            ++nameEnd;
        if (!IsCookieName(text + i, nameEnd - i))
            continue;
        u32 p = nameEnd;
        while (p < end && isspace((unsigned char)text[p]))
            ++p;
        if (p == end || text[p] != '=')
            continue;
        ++p;
        while (p < end && isspace((unsigned char)text[p]))
            ++p;
        u32 valueBegin = p, valueEnd = p;
        if (p < end && (text[p] == '"' || text[p] == '\''))
        {
            valueBegin = valueEnd = p + 1;
            while (valueEnd < end && text[valueEnd] != text[p])
                valueEnd += text[valueEnd] == '\\' && valueEnd + 1 < end ? 2 : 1;
        }
        else
            while (valueEnd < end && !isspace((unsigned char)text[valueEnd]) && text[valueEnd] != '>')
                ++valueEnd;
        segment.AddData(valueBegin - start, text + start);
        segment += "***";
        start = valueEnd;
        i = valueEnd - 1;
    }
    segment.AddData(end - start, text + start);
    out += HTTPMessage::MaskSecrets(segment.CStr());
}

} // namespace

String MessageBuilder::RedactConfiguration(const String& text)
{
    // Attribute values of the cookie names (s, session, ids) become "***":
    // they are the session identifiers that the servers of the
    // configuration take as this user's login, which a log must not hand to
    // whoever reads it. Every spelling the parser reads as such an
    // attribute is masked (and the same forms in text, which does no harm);
    // passwords in addresses too. Everything else stays as it was.
    String out;
    AppendCookieFormsMasked(out, text.CStr(), 0, text.GetTextLength());
    return out;
}

} // namespace ClientCore
} // namespace Halvane
