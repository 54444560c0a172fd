// The "server" package: the current server's status, name, ping delays and
// sessions as the client shell reports them in the kernel's network state,
// the choice of the current session, and events sent to a server's users.
// Every function but sendEvent answers only for the current server: another
// server's handle gives the empty result.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptNetwork.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {
// The state when the handle holds the current server's key (a handle that
// designates nothing holds 0, which passes while no server is chosen).
Kernel::NetworkState* CurrentServerState(ScriptCall& call, ScriptHandle server)
{
    Kernel::NetworkState* state = ScriptNetworkState();
    if (!state || ScriptResolveNetworkKey(call, server, Handle::kServer) != state->iCurrentServer)
        return nullptr;
    return state;
}

const Kernel::ServerInfos* CurrentServerEntry(ScriptCall& call, ScriptHandle server)
{
    const Kernel::NetworkState* state = CurrentServerState(call, server);
    return state ? state->aServers.Get(state->iCurrentServer) : nullptr;
}
} // namespace

void ServerGetStatus(ScriptCall& call, ScriptHandle server, f32& rStatus)
{
    const Kernel::NetworkState* state = CurrentServerState(call, server);
    rStatus = state ? (f32)state->iCurrentServerStatus : 0.0f;
}

void ServerGetName(ScriptCall& call, ScriptHandle server, String& rName)
{
    rName.Empty();
    if (const Kernel::ServerInfos* entry = CurrentServerEntry(call, server))
        rName = entry->sName;
}

void ServerGetCurrentPingDelay(ScriptCall& call, ScriptHandle server, f32& rDelay)
{
    const Kernel::NetworkState* state = CurrentServerState(call, server);
    rDelay = state ? state->fCurrentPingDelay : 0.0f;
}

void ServerGetAveragePingDelay(ScriptCall& call, ScriptHandle server, f32& rDelay)
{
    const Kernel::NetworkState* state = CurrentServerState(call, server);
    rDelay = state ? state->fAveragePingDelay : 0.0f;
}

void ServerGetSessionCount(ScriptCall& call, ScriptHandle server, f32& rCount)
{
    const Kernel::ServerInfos* entry = CurrentServerEntry(call, server);
    rCount = entry ? (f32)entry->aSessions.GetCount() : 0.0f;
}

// Sessions in ascending order of their keys.
void ServerGetSessionNameAt(ScriptCall& call, ScriptHandle server, u32 index, String& rName)
{
    rName.Empty();
    const Kernel::ServerInfos* entry = CurrentServerEntry(call, server);
    if (entry && index < entry->aSessions.GetCount())
        rName = entry->aSessions.GetValueAt(index).sName;
}

void ServerGetSessionUserCountAt(ScriptCall& call, ScriptHandle server, u32 index, f32& rCount)
{
    const Kernel::ServerInfos* entry = CurrentServerEntry(call, server);
    rCount = entry && index < entry->aSessions.GetCount() ? (f32)entry->aSessions.GetValueAt(index).iUserCount : 0.0f;
}

void ServerSetCurrentSession(ScriptCall& call, ScriptHandle server, String name)
{
    Kernel::NetworkState* state = CurrentServerState(call, server);
    if (!state)
    {
        Log::Warning(LogCategory::kScripting, "You must connect to a server in order to create or connect to a session");
        return;
    }
    const u32 key = ScriptNetworkNameKey(name);
    state->iCurrentSession = key;
    state->iCurrentSessionStatus = 1;
    Kernel::ServerInfos* entry = state->aServers.Get(state->iCurrentServer);
    if (key != 0 && entry && !entry->aSessions.Contains(key))
    {
        Kernel::SessionInfos session;
        session.sName = name;
        entry->aSessions.Add(key, session);
    }
}

void ServerGetCurrentSession(ScriptCall& call, ScriptHandle server, ScriptHandle& rSession)
{
    const Kernel::NetworkState* state = CurrentServerState(call, server);
    rSession = ScriptMakeNetworkHandle(call, Handle::kSession, state ? state->iCurrentSession : 0);
}

// A handler call (message type 17) addressed to the server's key; the
// client shell's relay sends it on while a session is connected.
void ServerSendEvent(ScriptCall& call, ScriptHandle server, String model, String event, const ScriptArgs& extra)
{
    const u32 key = ScriptResolveNetworkKey(call, server, Handle::kServer);
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    if (key == 0 || !messages)
        return;
    const ScriptEventReport report = {"", true};
    ScriptPushEventArguments(call, *messages, event.CStr(), extra, &report);
    messages->SendAIMessageToUserID(key, model.CStr());
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE server
#define QOV_PACKAGE_CLASS AIScriptAPI_Server
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/ServerRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
