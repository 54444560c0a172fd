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
    struct GameServer
    {
        String sName;
        String sAddress;
        String sSession;
    };
    struct HTTPServer
    {
        bool bPresent = false;
        bool bAddressMissing = false;
        bool bLocal = false; // address "LOCAL" (any case)
        bool bPost = false;  // method "POST" (any case)
        String sAddress;
        String sCookie;
    };
    enum LocalUser
    {
        kLocalNone,
        kLocalInvalid, // "INVALID" or all bits set
        kLocalMissing, // the element without an identifier
        kLocalGiven,
    };

    Array<GameServer> aServers;
    HTTPServer oEnvironment, oAuthenticate, oData;
    LocalUser eLocal = kLocalNone;
    u32 iLocalUser = 0;
    Array<u32> aUsers;
    u32 iMissingUsers = 0;
    bool bEmpty = false;

    // Parses text into doc (kept for the environment it may hold) and reads
    // the lists. False on a parse error (doc emptied, error text in error).
    bool Parse(const char* text, EngineCore::XMLObject& doc, String& error);
};

} // namespace ClientCore
} // namespace Halvane
