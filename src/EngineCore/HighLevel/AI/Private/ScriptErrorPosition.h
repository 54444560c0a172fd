// The engine's position prefix of Lua run-time errors, naming the AI model
// and its function, handler or state from the chunk name that the script
// compiler gives each compiled script (Model_Handler_onInit ...):
//   "[Handler] Model.onInit (line 12): attempt to call a nil value"
// Lua 5.1 writes its own prefix ([string "name"]:12:) on errors raised in
// Lua code; MessageHandler, given to lua_pcall, rewrites it. Errors raised
// by C functions (bindings, error, the library's functions) are left as
// they are, with whatever position Lua gave them.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"

struct lua_State;

namespace Halvane {
namespace EngineCore {

class ScriptErrorPosition
{
public:
    // The prefixed text for a chunk name (cut at its first double quote).
    static String Format(const char* chunkName, int line, const char* error);
    // The lua_pcall message handler: returns the rewritten message.
    static int MessageHandler(lua_State* L);
};

} // namespace EngineCore
} // namespace Halvane
