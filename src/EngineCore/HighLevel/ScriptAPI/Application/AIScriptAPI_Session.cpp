// The "session" package: the current session's status and name, answered
// only for the current session of a chosen server.
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptNetwork.h"

namespace Halvane {
namespace EngineCore {

namespace {
// The state when the handle holds the current session of a chosen server.
const Kernel::NetworkState* CurrentSessionState(ScriptCall& call, ScriptHandle session)
{
    const Kernel::NetworkState* state = ScriptNetworkState();
    if (!state || state->iCurrentServer == 0)
        return nullptr;
    // A handle that does not resolve gives key 0, as does the current
    // session chosen by an empty name; no handle is ever made on key 0, so
    // comparing 0 would let any value (nil, a server handle) answer for it.
    const u32 key = ScriptResolveNetworkKey(call, session, Handle::kSession);
    return key != 0 && key == state->iCurrentSession ? state : nullptr;
}
} // namespace

void SessionGetStatus(ScriptCall& call, ScriptHandle session, f32& rStatus)
{
    const Kernel::NetworkState* state = CurrentSessionState(call, session);
    rStatus = state ? (f32)state->iCurrentSessionStatus : 0.0f;
}

void SessionGetName(ScriptCall& call, ScriptHandle session, String& rName)
{
    rName.Empty();
    const Kernel::NetworkState* state = CurrentSessionState(call, session);
    const Kernel::ServerInfos* server = state ? state->aServers.Get(state->iCurrentServer) : nullptr;
    const Kernel::SessionInfos* entry = server ? server->aSessions.Get(state->iCurrentSession) : nullptr;
    if (entry)
        rName = entry->sName;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE session
#define QOV_PACKAGE_CLASS AIScriptAPI_Session
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/SessionRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
