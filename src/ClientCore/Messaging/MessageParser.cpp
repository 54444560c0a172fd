// Reading what comes from outside: HTTP response headers and the payloads of
// received frames. Every length is checked against the bytes present, in
// 64-bit arithmetic, before it is used.
#include "ClientCore/Messaging/MessageBuilder.h"

#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Halvane {
namespace ClientCore {

namespace {

// The first place of name in text, its letters compared in any case.
const char* FindField(const char* text, const char* name)
{
    const size_t n = strlen(name);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, name, n) == 0)
            return p;
    return nullptr;
}

} // namespace

bool MessageBuilder::ParseHTTPMessage(const String& header, HTTPField field, void* out)
{
    if (header.IsEmpty() || !out)
        return false;
    const char* text = header.CStr();
    if (field == kFieldStatus)
    {
        // Judged by the status code: a reason phrase is free text, and a
        // valid "HTTP/1.1 200 Success" holds no "200 OK".
        const int code = HTTPMessage::GetStatusCode(text);
        *(u8*)out = (code == 200 || code == 206) ? 1 : 0;
        return true;
    }
    const char* name = field == kFieldCookie          ? "Set-Cookie"
                       : field == kFieldContentLength ? "Content-Length"
                       : field == kFieldLastModified  ? "Last-Modified"
                       : field == kFieldETag          ? "ETag"
                                                      : nullptr;
    if (!name)
        return false;
    // HTTP field names are case-insensitive: a server's "content-length" is
    // the same field.
    const char* at = FindField(text, name);
    if (!at)
        return false;
    const char* colon = strchr(at + strlen(name), ':');
    if (!colon)
        return false;
    const char* start = colon + 1;
    const char* end = strpbrk(start, "\r\n;");
    if (!end)
        return false;
    static const char kTrim[] = " \";";
    while (start < end && strchr(kTrim, *start))
        ++start;
    while (end > start && strchr(kTrim, end[-1]))
        --end;
    String value;
    if (end > start)
        value.AddData((u32)(end - start), start);
    if (field == kFieldContentLength)
        *(i32*)out = atoi(value.CStr());
    else
        *(String*)out = value;
    return true;
}

bool MessageBuilder::SplitHTTPMessage(const Buffer& received, String& header, Buffer& body)
{
    return HTTPMessage::Split(received, header, body);
}

bool MessageBuilder::ParseHelloRequest(const u8* payload, u32 size, u32& gameID)
{
    if (!payload || size < 4)
        return false;
    gameID = ReadU32(payload);
    return true;
}

namespace {

// A length-prefixed name (length counts the terminating zero) at p.
bool ReadName(const u8* payload, u64 size, u64& p, String& name)
{
    if (p + 4 > size)
        return false;
    const u32 length = MessageBuilder::ReadU32(payload + p);
    p += 4;
    if (length == 0 || p + length > size || payload[p + length - 1] != 0)
        return false;
    name.Empty();
    name.AddData(length - 1, (const char*)payload + p);
    if (name.GetTextLength() != length - 1) // a zero inside the name
        return false;
    p += length;
    return true;
}

} // namespace

bool MessageBuilder::ParseHelloAnswer(const u8* payload, u32 size, Array<SessionEntry>& sessions, bool& hasUser,
                                      u32& user)
{
    sessions.RemoveAll(true);
    hasUser = false;
    // Fewer than five bytes hold no session: the list is empty.
    if (size < 5)
        return true;
    if (!payload)
        return false;
    // The sessions read whole before a fault are kept (the count is capped
    // by the bytes; a name the host could not have written drops its
    // session alone); nothing is read past a session whose bytes run past
    // the payload.
    const u32 count = ReadU32(payload);
    bool whole = true;
    u64 p = 4;
    for (u32 i = 0; i < count; ++i)
    {
        if (p + 4 > size)
            return false;
        const u64 end = p + 4 + ReadU32(payload + p) + 4;
        SessionEntry entry;
        u64 at = p;
        const bool named = ReadName(payload, size, at, entry.sName);
        if (end > size)
            return false;
        p = end;
        if (!named)
        {
            whole = false;
            continue;
        }
        entry.iUserCount = ReadU32(payload + end - 4);
        sessions.Add(entry);
    }
    if (p < size && payload[p] == 'U')
    {
        // An identifier cut short is not read past the payload; the
        // sessions still count.
        if (p + 5 > size)
            return true;
        user = ReadU32(payload + p + 1);
        hasUser = true;
    }
    return whole;
}

bool MessageBuilder::ParseJoin(const u8* payload, u32 size, u32& gameID, String& sessionName)
{
    if (!payload || size < 4)
        return false;
    gameID = ReadU32(payload);
    u64 p = 4;
    return ReadName(payload, size, p, sessionName);
}

bool MessageBuilder::ParseScene(const u8* payload, u32 size, u32& scene)
{
    if (!payload || size < 4)
        return false;
    scene = ReadU32(payload);
    return true;
}

bool MessageBuilder::ParseVoiceList(const u8* payload, u32 size, Array<u32>& users)
{
    users.RemoveAll(true);
    if (!payload || size < 8)
        return false;
    // A count larger than the payload holds is cut to the identifiers it
    // holds: each is whole on its own.
    const u32 count = (u32)std::min<u64>(ReadU32(payload + 4), (size - 8) / 4);
    for (u32 i = 0; i < count; ++i)
        users.Add(ReadU32(payload + 8 + (u64)i * 4));
    return true;
}

bool MessageBuilder::ParseStream(const u8* payload, u32 size, const u8*& samples, u32& sampleSize, u32& frequency,
                                 u32& channels)
{
    if (!payload || size < 8)
        return false;
    sampleSize = ReadU32(payload);
    const u32 format = ReadU32(payload + 4);
    if (8 + (u64)sampleSize > size)
        return false;
    samples = payload + 8;
    frequency = format & 0xFFFF;
    channels = (format >> 16) & 0xFF;
    return true;
}

bool MessageBuilder::IsFramedAIRecord(const u8* record, u32 size)
{
    return record && size >= 7 && 2u + ReadU16(record) == size;
}

bool MessageBuilder::CheckAIRecord(const u8* record, u32 size, u8& type)
{
    if (!record)
        return false;
    // The queue's own check, object addresses included: a peer's address
    // means nothing here, and the queue takes it as the nil object.
    EngineCore::MessageManager::RecordInfo info;
    if (EngineCore::MessageManager::CheckRecord(record, size, true, info) != EngineCore::MessageManager::kRecordValid ||
        info.iSize != size)
        return false;
    type = info.iType;
    return true;
}

bool MessageBuilder::CheckAIRecords(const u8* records, u32 size)
{
    u64 p = 0;
    while (p < size)
    {
        if (p + 2 > size)
            return false;
        const u64 next = p + 2 + ReadU16(records + p);
        u8 type;
        if (next > size || !CheckAIRecord(records + p, (u32)(next - p), type))
            return false;
        p = next;
    }
    return true;
}

} // namespace ClientCore
} // namespace Halvane
