// Shared by the network, server and session packages: the kernel's network
// state, and server and session handles, whose target is the 32-bit key
// (the CRC-32 of the name) rather than a pointer.
#pragma once

#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

#include <cstdint>

namespace Halvane {
namespace EngineCore {

// Null when no kernel keeps one.
inline Kernel::NetworkState* ScriptNetworkState()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetNetworkInfos() : nullptr;
}

// The key a handle of that kind holds; 0 when it designates nothing.
inline u32 ScriptResolveNetworkKey(ScriptCall& call, ScriptHandle h, u32 kind)
{
    return (u32)(uintptr_t)call.Resolve(h, kind);
}

// A new handle on the key (nil for 0).
inline ScriptHandle ScriptMakeNetworkHandle(ScriptCall& call, u32 kind, u32 key)
{
    return call.MakeHandle(kind, (void*)(uintptr_t)key);
}

// Servers and sessions are known by the CRC-32 of their names; 0 is none.
inline u32 ScriptNetworkNameKey(const String& name)
{
    return name.IsEmpty() ? 0 : Crc32::Compute(name.GetTextLength(), name.CStr());
}

} // namespace EngineCore
} // namespace Halvane
