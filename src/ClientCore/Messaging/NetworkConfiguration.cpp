/*
 * Turns the text of a configuration document into one flat list of entries. Parse resets the
 * object and the XML document, parses the text, then walks two child lists of the root, servers
 * first and users second, adding an entry for each element it recognises. Elements and attributes
 * go by a short or a long name, which the small helpers look up. On success the XML document stays
 * filled for the caller; after a parse error it is emptied.
 */
#include "ClientCore/Messaging/NetworkConfiguration.h"

#include "EngineCore/HighLevel/XML/XMLNode.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::XMLNode;

namespace {

// The first element child named a or b, in document order.
const XMLNode* FirstChild(const XMLNode* parent, const char* a, const char* b)
{
    for (u32 i = 0; i < parent->GetChildCount(); ++i)
    {
        const XMLNode* n = parent->GetChild(i);
        if (n->GetKind() == XMLNode::kElement && (n->GetName() == a || n->GetName() == b))
            return n;
    }
    return nullptr;
}

String FirstAttribute(const XMLNode* node, const char* a, const char* b, const char* c = nullptr)
{
    // Only a null result moves on to the next name: non-null text under a wins over b, even when
    // it is empty.
    const char* v = node->Attribute(a);
    if (!v)
        v = node->Attribute(b);
    if (!v && c)
        v = node->Attribute(c);
    return v ? String(v) : String();
}

bool Is(const XMLNode* n, const char* a, const char* b, const char* c = nullptr)
{
    const String& name = n->GetName();
    return name == a || name == b || (c && name == c);
}

// An element without an address still gives an entry, with sAddress empty, and Parse adds it as it
// is.
NetworkConfiguration::Entry ReadHTTPServer(const XMLNode* n, NetworkConfiguration::Kind kind)
{
    NetworkConfiguration::Entry out;
    out.eKind = kind;
    out.sAddress = FirstAttribute(n, "u", "url");
    out.sSession = FirstAttribute(n, "s", "session", "ids");
    out.bLocal = strcasecmp(out.sAddress.CStr(), "LOCAL") == 0;
    if (kind == NetworkConfiguration::kEnvironment)
        out.bPost = strcasecmp(FirstAttribute(n, "m", "method").CStr(), "POST") == 0;
    return out;
}

// Unsigned decimal as a 32-bit strtoul reads it: leading spaces, an optional
// sign, then the leading digits (none reads as 0); a value past 32 bits reads
// as all bits set rather than being cut to its low bits.
u32 ReadLeadingUnsigned(const String& text)
{
    const char* t = text.CStr();
    while (isspace((unsigned char)*t))
        ++t;
    const bool negative = *t == '-';
    if (*t == '-' || *t == '+')
        ++t;
    EngineCore::u64 v = 0;
    for (; *t >= '0' && *t <= '9'; ++t)
    {
        // v is at most 0xFFFFFFFF before this step, so the 64-bit product cannot overflow before
        // the test below stops it.
        v = v * 10 + (EngineCore::u64)(*t - '0');
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    // A minus sign wraps in 32 bits: "-1" gives 0xFFFFFFFF, which Parse takes as an invalid local
    // user.
    return negative ? (u32)(0u - (u32)v) : (u32)v;
}

} // namespace

bool NetworkConfiguration::Parse(const char* text, EngineCore::XMLObject& doc, String& error)
{
    *this = NetworkConfiguration();
    doc.Empty();
    doc.ClearError();
    if (!text || !*text || !doc.CreateFromString(text) || doc.HasError())
    {
        // The text is copied before doc is reset below. Null or empty input comes through here too
        // but returns true with bEmpty set, so callers must judge by the result, not by error.
        error = doc.GetParseInfo().sErrorText;
        doc.Empty();
        doc.ClearError();
        bEmpty = !text || !*text;
        return bEmpty;
    }
    const XMLNode* root = doc.RootElement();
    if (!root)
    {
        bEmpty = true;
        return true;
    }
    // Just the first matching list is read; a second one under the root is ignored.
    if (const XMLNode* list = FirstChild(root, "N", "Network"))
    {
        for (u32 i = 0; i < list->GetChildCount(); ++i)
        {
            const XMLNode* n = list->GetChild(i);
            if (n->GetKind() != XMLNode::kElement)
                continue;
            if (Is(n, "SS", "QovServer", "S"))
            {
                Entry e;
                e.eKind = kGameServer;
                e.sName = FirstAttribute(n, "n", "name");
                e.sAddress = FirstAttribute(n, "u", "url");
                e.sSession = FirstAttribute(n, "s", "session", "ids");
                // Unlike the other server kinds, a game server without an address is dropped.
                if (!e.sAddress.IsEmpty())
                    aEntries.Add(e);
            }
            else if (Is(n, "ES", "EnvServer", "I"))
                aEntries.Add(ReadHTTPServer(n, kEnvironment));
            else if (Is(n, "AS", "AuthServer"))
                aEntries.Add(ReadHTTPServer(n, kAuthenticate));
            else if (Is(n, "DS", "DataServer"))
                aEntries.Add(ReadHTTPServer(n, kData));
        }
    }
    if (const XMLNode* list = FirstChild(root, "U", "Users"))
    {
        for (u32 i = 0; i < list->GetChildCount(); ++i)
        {
            const XMLNode* n = list->GetChild(i);
            if (n->GetKind() != XMLNode::kElement)
                continue;
            const bool local = Is(n, "L", "Local");
            if (!local && !Is(n, "A", "Add"))
                continue;
            const String id = FirstAttribute(n, "idu", "userId");
            const bool invalid = strcasecmp(id.CStr(), "INVALID") == 0;
            Entry e;
            e.eKind = local ? kLocal : kUser;
            if (local)
            {
                // The word must be tested before the number is read: "INVALID" has no leading
                // digits and would pass as user 0.
                if (invalid)
                    e.eLocal = kLocalInvalid;
                else if (id.IsEmpty())
                    e.eLocal = kLocalMissing;
                else if ((e.iUser = ReadLeadingUnsigned(id)) == 0xFFFFFFFFu)
                    e.eLocal = kLocalInvalid;
                else
                    e.eLocal = kLocalGiven;
                aEntries.Add(e);
            }
            else if (!invalid)
            {
                // Read as the local user's identifier is.
                e.bMissing = id.IsEmpty();
                // A missing identifier leaves iUser at 0, so bMissing alone tells it from a real
                // "0".
                if (!e.bMissing)
                    e.iUser = ReadLeadingUnsigned(id);
                aEntries.Add(e);
            }
        }
    }
    return true;
}

} // namespace ClientCore
} // namespace Halvane
