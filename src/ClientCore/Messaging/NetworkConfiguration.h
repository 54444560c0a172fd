// The network configuration document an authentication server or an
// environment configuration request answers with: game servers, the
// environment, authentication and data servers, and the users.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

struct NetworkConfiguration
{
    enum LocalUser
    {
        kLocalNone,
        kLocalInvalid, // "INVALID" or all bits set
        kLocalMissing, // the element without an identifier
        kLocalGiven,
    };
    enum Kind
    {
        kGameServer,   // sName, sAddress (never empty), sSession
        kEnvironment,  // sAddress (empty: missing), sSession (the cookie), bLocal, bPost
        kAuthenticate, // sAddress, sSession
        kData,         // sAddress, sSession, bLocal
        kLocal,        // eLocal, iUser
        kUser,         // iUser; bMissing for an element without an identifier
    };
    // One element read, in document order: the server list's, then the
    // user list's.
    struct Entry
    {
        Kind eKind = kGameServer;
        String sName;
        String sAddress;
        String sSession;
        bool bLocal = false; // address "LOCAL" (any case)
        bool bPost = false;  // method "POST" (any case)
        LocalUser eLocal = kLocalNone;
        u32 iUser = 0;
        bool bMissing = false;
    };

    Array<Entry> aEntries;
    bool bEmpty = false;

    // Parses text into doc (kept for the environment it may hold) and reads
    // the lists. False on a parse error (doc emptied, error text in error).
    bool Parse(const char* text, EngineCore::XMLObject& doc, String& error);
};

} // namespace ClientCore
} // namespace Halvane
