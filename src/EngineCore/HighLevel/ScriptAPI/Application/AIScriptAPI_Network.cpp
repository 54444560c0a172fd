// The "network" package: scripts ask the client shell (through the kernel's
// network callbacks) to authenticate, host, search or disconnect, and choose
// the current server; the shell takes the choice up on its next frame and
// writes the statuses and tables back into the kernel's network state.
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptNetwork.h"

namespace Halvane {
namespace EngineCore {

namespace {
// Ports are cut to their low 16 bits (70000 gives 4464).
u16 PortOf(u32 port)
{
    return (u16)(port & 0xFFFF);
}
} // namespace

// The password goes to the shell only, never to the log.
void NetworkAuthenticate(ScriptCall&, String url, String login, String password)
{
    if (Kernel* kernel = Kernel::GetInstance())
        kernel->NetworkAuthenticate(url, login, password);
}

void NetworkDisconnect(ScriptCall&)
{
    if (Kernel* kernel = Kernel::GetInstance())
        kernel->NetworkDisconnect();
}

void NetworkGetStatus(ScriptCall&, f32& rStatus)
{
    const Kernel::NetworkState* state = ScriptNetworkState();
    rStatus = state ? (f32)state->iNetworkStatus : 0.0f;
}

void NetworkGetServerCount(ScriptCall&, f32& rCount)
{
    const Kernel::NetworkState* state = ScriptNetworkState();
    rCount = state ? (f32)state->aServers.GetCount() : 0.0f;
}

// Servers in ascending order of their keys.
void NetworkGetServerNameAt(ScriptCall&, u32 index, String& rName)
{
    const Kernel::NetworkState* state = ScriptNetworkState();
    rName.Empty();
    if (state && index < state->aServers.GetCount())
        rName = state->aServers.GetValueAt(index).sName;
}

void NetworkSetCurrentServer(ScriptCall&, String name)
{
    Kernel::NetworkState* state = ScriptNetworkState();
    if (!state)
        return;
    const u32 key = ScriptNetworkNameKey(name);
    state->iCurrentServer = key;
    if (key != 0 && !state->aServers.Contains(key))
    {
        Kernel::ServerInfos server;
        server.sName = name;
        state->aServers.Add(key, server);
    }
    // A request, also for no server: the shell answers with 2 or 0.
    state->iCurrentServerStatus = 1;
}

void NetworkGetCurrentServer(ScriptCall& call, ScriptHandle& rServer)
{
    const Kernel::NetworkState* state = ScriptNetworkState();
    rServer = ScriptMakeNetworkHandle(call, Handle::kServer, state ? state->iCurrentServer : 0);
}

void NetworkCreateServer(ScriptCall&, u32 port)
{
    if (Kernel::NetworkState* state = ScriptNetworkState())
        state->iCurrentServerStatus = 0;
    if (Kernel* kernel = Kernel::GetInstance())
        kernel->NetworkCreateHost(PortOf(port));
}

void NetworkSearchForServers(ScriptCall&, u32 port)
{
    if (Kernel* kernel = Kernel::GetInstance())
        kernel->NetworkSearchLANServer(PortOf(port));
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE network
#define QOV_PACKAGE_CLASS AIScriptAPI_Network
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/NetworkRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
