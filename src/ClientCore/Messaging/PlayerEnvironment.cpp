/*
 * Converts a player's named script values between an in-memory list, a binary or XML payload, and
 * a compressed file. Saving runs the list through WriteBinaryPayload, then EncodeFile, then the
 * disk; loading goes back through DecodeFile, whose version byte picks the XML or the binary
 * reader. The list readers fill a local list through Set and assign it to the caller's list as
 * their last step, so a failed read leaves the caller's list as it was. The functions keep no
 * state between calls.
 */
#include "ClientCore/Messaging/PlayerEnvironment.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace ClientCore {

using EngineCore::Compressor;
using EngineCore::FileUtils;
using EngineCore::Log;
using EngineCore::XMLNode;

// Linear scan that gives the first match. The pointer refers to an element inside the list, so
// don't hold it across additions or removals.
EnvironmentVariable* PlayerEnvironment::Find(EnvironmentList& list, const String& name)
{
    for (u32 i = 0; i < list.GetCount(); ++i)
        if (list[i].sName == name)
            return &list[i];
    return nullptr;
}

// Building a list through Set keeps its names unique: adding a=1, b=2, a=3 leaves a=3, b=2, with a
// still in first place.
void PlayerEnvironment::Set(EnvironmentList& list, const String& name, const EnvironmentValue& value)
{
    EnvironmentVariable* v = Find(list, name);
    if (!v)
    {
        const u32 index = list.AddEmpty(1, true);
        // When the list can't grow, the variable is dropped without any report to the caller.
        if (index == EngineCore::kInvalidIndex)
            return;
        v = &list[index];
        v->sName = name;
    }
    v->oValue = value;
}

// The star alone switches to wildcard matching; a pattern without one must equal the whole name.
bool PlayerEnvironment::NameMatches(const String& name, const String& pattern)
{
    if (strchr(pattern.CStr(), '*'))
        return name.Match(pattern.CStr(), 0, true);
    return name == pattern;
}

// ---- Binary payload -------------------------------------------------------------

bool PlayerEnvironment::WriteBinaryPayload(const EnvironmentList& list, Buffer& out)
{
    CommandBuffer cb;
    cb.Write_uint32(list.GetCount());
    for (u32 i = 0; i < list.GetCount(); ++i)
    {
        const EnvironmentVariable& v = list[i];
        cb.Write_string(v.sName.CStr());
        // The type byte tells the reader what follows: four bytes for a number, a length and text
        // for a string, one byte for a boolean, nothing for the rest.
        cb.Write_uint8(v.oValue.iType);
        switch (v.oValue.iType)
        {
        case EnvironmentValue::kNumber: cb.Write_float(v.oValue.fNumber); break;
        case EnvironmentValue::kString: cb.Write_string(v.oValue.sString.CStr()); break;
        case EnvironmentValue::kBoolean: cb.Write_uint8(v.oValue.bBoolean ? 1 : 0); break;
        default: break;
        }
    }
    // The payload is appended to out, so callers pass an empty buffer.
    return out.AddData(cb.GetSize(), cb.GetData());
}

namespace {

// The stored length counts a closing zero: "ab" has length 3, and at most 2 characters are taken.
// Lengths 0 and 1 both give an empty text. On failure p may already be past the length, so the
// caller has to give up the whole read.
bool ReadText(const u8* data, u64 size, u64& p, String& text)
{
    // Offsets are 64-bit so that adding a stored length near 4 GB can't wrap round and pass the
    // bounds test.
    if (p + 4 > size)
        return false;
    const u32 length = MessageBuilder::ReadU32(data + p);
    p += 4;
    if (p + length > size)
        return false;
    text.Empty();
    if (length > 1)
        text.AddData((u32)strnlen((const char*)data + p, length - 1), (const char*)data + p);
    // Advances by the stored length, not by the text found, so a zero byte inside the text doesn't
    // shift the fields after it.
    p += length;
    return true;
}

} // namespace

bool PlayerEnvironment::ReadBinaryPayload(const u8* data, u32 size, EnvironmentList& out)
{
    EnvironmentList list;
    if (!data || size < 4)
        return false;
    // The count is tested before the loop. With 14 bytes, 2 variables pass (10 of 10 bytes) and 3
    // are refused. The product is 64-bit because 858993460 times 5 would wrap to 4 in 32 bits and
    // pass.
    const u32 count = MessageBuilder::ReadU32(data);
    // Each variable takes at least a name length and a type byte.
    if ((u64)count * 5 > (u64)size - 4)
        return false;
    u64 p = 4;
    for (u32 i = 0; i < count; ++i)
    {
        EnvironmentVariable v;
        if (!ReadText(data, size, p, v.sName) || p + 1 > size)
            return false;
        v.oValue.iType = data[p++];
        switch (v.oValue.iType)
        {
        case EnvironmentValue::kNumber:
            if (p + 4 > size)
                return false;
            // Copied bytewise because the value can sit at any offset, aligned or not.
            memcpy(&v.oValue.fNumber, data + p, 4);
            p += 4;
            break;
        case EnvironmentValue::kString:
            if (!ReadText(data, size, p, v.oValue.sString))
                return false;
            break;
        case EnvironmentValue::kBoolean:
            if (p + 1 > size)
                return false;
            v.oValue.bBoolean = data[p++] != 0;
            break;
        default:
            // Written with its type only; it comes back as nil.
            v.oValue.iType = EnvironmentValue::kNil;
            break;
        }
        // A name that occurs twice keeps its last value.
        Set(list, v.sName, v.oValue);
    }
    out = list;
    return true;
}

bool PlayerEnvironment::ReadXMLPayload(const char* text, EnvironmentList& out)
{
    EngineCore::XMLObject doc;
    if (!doc.CreateFromString(text) || doc.HasError())
        return false;
    const XMLNode* root = doc.RootElement();
    if (!root)
        return false;
    // The variables may sit under a "VE" child, an "Environnement" child or the root itself, tried
    // in that order. Well-formed XML with none of these still succeeds, with an empty list.
    const XMLNode* holder = root->GetChild("VE");
    if (!holder)
        holder = root->GetChild("Environnement");
    if (!holder && (root->GetName() == "VE" || root->GetName() == "Environnement"))
        holder = root;
    EnvironmentList list;
    if (holder)
    {
        for (u32 i = 0; i < holder->GetChildCount(); ++i)
        {
            const XMLNode* child = holder->GetChild(i);
            if (child->GetKind() != XMLNode::kElement)
                continue;
            EnvironmentValue value;
            const String name = ReadVariableXML(child, value);
            // An element that isn't a variable comes back with an empty name, so this test skips
            // it together with unnamed variables. A named one of unknown type is kept as nil.
            if (!name.IsEmpty())
                Set(list, name, value);
        }
    }
    out = list;
    return true;
}

// ---- File ----------------------------------------------------------------------

bool PlayerEnvironment::EncodeFile(const Buffer& payload, Buffer& file)
{
    // The output buffer takes the larger of two worst-case sizes. For a payload of 1,000,000 bytes
    // the first is 1,001,032.
    const u64 bound = (u64)payload.GetSize() + payload.GetSize() / 1000 + 32;
    const u64 zbound = Compressor::GetCompressBound(payload.GetSize());
    const u64 capacity = bound > zbound ? bound : zbound;
    if (capacity > 0xFFFFFFF0u)
        return false;
    Buffer compressed;
    if (!compressed.Reserve((u32)capacity))
        return false;
    // Goes in as the room available and comes out as the compressed size.
    u32 length = (u32)capacity;
    if (!Compressor::CompressZLIB(payload.GetData(), payload.GetSize(), compressed.GetData(), &length))
        return false;
    // Emptied only once compression has succeeded, so a failure before this point leaves the
    // caller's buffer alone. The header is 5 bytes, the least DecodeFile accepts.
    file.Empty(false);
    MessageBuilder::Buffer_Write_uint8(file, kFileVersion);
    MessageBuilder::Buffer_Write_uint32(file, payload.GetSize());
    return file.AddData(length, compressed.GetData());
}

bool PlayerEnvironment::DecodeFile(const u8* data, u32 size, EnvironmentList& out)
{
    if (!data || size < 5)
        return false;
    const u8 version = data[0];
    // The stored size is bounded before memory is reserved for it. A 100-byte file has a 95-byte
    // body, so it may claim at most 95 * 1032 + 64 = 98,104 bytes.
    const u32 stored = MessageBuilder::ReadU32(data + 1);
    // zlib expands at most about 1032 to 1.
    if (stored > kMaxPayloadSize || (u64)stored > (u64)(size - 5) * 1032 + 64)
        return false;
    Buffer payload;
    // The extra byte has two uses: it holds the closing zero the XML reader needs, and it lets a
    // body longer than announced show up as length > stored.
    if (!payload.Reserve(stored + 1))
        return false;
    u32 length = stored + 1;
    if (!Compressor::DecompressZLIB(data + 5, size - 5, payload.GetData(), &length) || length > stored)
        return false;
    // The decompressor wrote straight into the reserved memory, so the buffer has to be told its
    // size. A body shorter than announced is accepted at its real length.
    payload.GetData()[length] = 0;
    payload.SetDataSize(length);
    if (version == 1)
        return ReadXMLPayload((const char*)payload.GetData(), out);
    return ReadBinaryPayload(payload.GetData(), length, out);
}

bool PlayerEnvironment::SaveToFile(const String& path, const EnvironmentList& list)
{
    Buffer payload, file;
    if (!WriteBinaryPayload(list, payload) || !EncodeFile(payload, file))
        return false;
    return file.DumpToFile(path.CStr());
}

bool PlayerEnvironment::LoadFromFile(const String& path, EnvironmentList& out)
{
    Buffer file;
    if (!file.LoadFromFile(path.CStr(), 0, 0))
        return false;
    return DecodeFile(file.GetData(), file.GetSize(), out);
}

bool PlayerEnvironment::BuildFilePath(const String& savesDirectory, const String& name, String& path)
{
    // A name that climbs out of the saves folder ("..", absolute) would write
    // any file of the user's.
    if (!FileUtils::IsConfinedRelativePath(name))
    {
        Log::WarningF(ClientLogCategory::kLoading, "Refused player environment name %s.", EngineCore::LogBytes(name.CStr()).CStr());
        return false;
    }
    // With the folder "Home/Saves", the name "a\b" gives "Home/Saves/a/b.zrs". A refused name
    // leaves path untouched.
    String relative(name);
    relative.Replace('\\', '/'); // a backslash separates folders
    path = savesDirectory;
    path += "/";
    path += relative;
    path += ".zrs";
    return true;
}

// ---- XML -----------------------------------------------------------------------

void PlayerEnvironment::AppendVariableXML(const EnvironmentValue& value, const String& name, String& out, u32 depth)
{
    // Sixteen bytes are enough for any 32-bit decimal, which has at most ten digits.
    char type[16];
    snprintf(type, sizeof(type), "%u", (unsigned)value.iType);
    out += "<V t=\"";
    out += type;
    out += "\" ";
    if (!name.IsEmpty())
    {
        out += "n=\"";
        MessageBuilder::AppendEscaped(out, name.CStr(), name.GetTextLength());
        out += "\" ";
    }
    out += ">";
    switch (value.iType)
    {
    case EnvironmentValue::kNumber:
    {
        // The largest float prints as 39 digits, a point and 6 decimals; with sign and closing
        // zero that is 48 bytes.
        char number[64];
        snprintf(number, sizeof(number), "%f", (double)value.fNumber);
        out += number;
        break;
    }
    case EnvironmentValue::kString:
        MessageBuilder::AppendEscaped(out, value.sString.CStr(), value.sString.GetTextLength());
        break;
    case EnvironmentValue::kBoolean: out += value.bBoolean ? "true" : "false"; break;
    case EnvironmentValue::kTable:
        // Items are written without names, since their order is their index. A table at depth 256
        // is written empty, which bounds the recursion.
        if (depth < kMaxTableDepth)
            for (u32 i = 0; i < value.aItems.GetCount(); ++i)
                AppendVariableXML(value.aItems[i], String(), out, depth + 1);
        break;
    default: break;
    }
    out += "</V>";
}

void PlayerEnvironment::AppendEnvironmentXML(u32 userID, const String& environmentName, const EnvironmentList& list,
                                             String& out)
{
    char id[16];
    snprintf(id, sizeof(id), "%u", userID);
    out += "<VE i=\"";
    out += id;
    out += "\" n=\"";
    MessageBuilder::AppendEscaped(out, environmentName.CStr(), environmentName.GetTextLength());
    out += "\">";
    for (u32 i = 0; i < list.GetCount(); ++i)
        AppendVariableXML(list[i].oValue, list[i].sName, out);
    out += "</VE>";
}

namespace {

// The short name wins when both are present; null means neither is.
const char* AttributeOf(const XMLNode* node, const char* shortName, const char* longName)
{
    const char* v = node->Attribute(shortName);
    return v ? v : node->Attribute(longName);
}

} // namespace

// The name is returned even when the type is missing or unknown, and value is then left as passed
// in. Callers therefore hand in a fresh value, which stays nil.
String PlayerEnvironment::ReadVariableXML(const XMLNode* node, EnvironmentValue& value, u32 depth)
{
    if (!node || (node->GetName() != "V" && node->GetName() != "Var"))
        return String();
    const char* type = AttributeOf(node, "t", "type");
    if (type && *type)
    {
        const String text = MessageBuilder::Unescape(node->GetValue());
        if (!strcmp(type, "1") || !strcmp(type, "NUMBER"))
        {
            // Text that doesn't start with a number reads as 0.
            value = EnvironmentValue::Number((f32)strtod(text.CStr(), nullptr));
        }
        else if (!strcmp(type, "2") || !strcmp(type, "STRING"))
        {
            value = EnvironmentValue::Text(text.CStr());
        }
        else if (!strcmp(type, "3") || !strcmp(type, "BOOLEAN"))
        {
            // The comparison is exact, so "True" or "yes" reads as false.
            value = EnvironmentValue::Boolean(text == "true" || text == "1");
        }
        else if (!strcmp(type, "4") && depth < kMaxTableDepth)
        {
            EnvironmentValue table;
            table.iType = EnvironmentValue::kTable;
            for (u32 i = 0; i < node->GetChildCount(); ++i)
            {
                const XMLNode* child = node->GetChild(i);
                if (child->GetKind() != XMLNode::kElement)
                    continue;
                EnvironmentValue item;
                // The item's name is ignored. An unreadable element is still added, as nil, so the
                // items after it keep their positions.
                ReadVariableXML(child, item, depth + 1);
                table.aItems.Add(item);
            }
            value = table;
        }
    }
    const char* name = AttributeOf(node, "n", "name");
    return name ? MessageBuilder::Unescape(String(name)) : String();
}

// Both failures, no node and no valid user number, come before the first output is written, so the
// outputs change together or not at all.
bool PlayerEnvironment::ReadEnvironmentXML(const XMLNode* node, u32& userID, String& environmentName,
                                           EnvironmentList& out)
{
    if (!node)
        return false;
    const char* id = AttributeOf(node, "i", "userId");
    u32 user = 0;
    if (!id || !*id || !String(id).IsUint(&user))
        return false;
    userID = user;
    const char* name = AttributeOf(node, "n", "name");
    environmentName = name ? MessageBuilder::Unescape(String(name)) : String();
    EnvironmentList list;
    u32 elements = 0;
    for (u32 i = 0; i < node->GetChildCount(); ++i)
    {
        const XMLNode* child = node->GetChild(i);
        if (child->GetKind() != XMLNode::kElement)
            continue;
        ++elements;
        EnvironmentValue value;
        const String varName = ReadVariableXML(child, value);
        // A variable saved without a name (its name is empty) comes back
        // under the empty name.
        if (value.iType != EnvironmentValue::kNil)
            Set(list, varName, value);
    }
    // Counts elements, not usable variables: children that all read as nil give an empty list,
    // without the placeholder.
    if (elements == 0)
        Set(list, String("__Dummy__"), EnvironmentValue());
    out = list;
    return true;
}

} // namespace ClientCore
} // namespace Halvane
