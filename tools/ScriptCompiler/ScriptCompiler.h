// Compiles the Lua sources of AI models into Lua 5.1 chunks (".lub"), each
// under the chunk name the authoring tool gives it: the script resource's
// name (Mover_Handler_onInit, Mover_Function_f, Mover_State_s_onEnter ...).
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class AIModel;
class Script;
} // namespace EngineCore

namespace Tools {

// Compiles source text with luaL_loadbuffer under chunkName and dumps the
// function with lua_dump into out. False, with Lua's message in error, when
// the text does not compile.
bool CompileLuaChunk(const EngineCore::String& source, const EngineCore::String& chunkName, EngineCore::Buffer& out,
                     EngineCore::String& error);

// Compiles a script's text into its byte code and writes it where the player
// looks for it (the script's load path with the extension "lub").
bool CompileScript(EngineCore::Script& script, EngineCore::String& error);

// Compiles every script of the model that has a text; the number of scripts
// written, or -1 at the first failure (error says which and why).
int CompileAIModelScripts(const EngineCore::AIModel& model, EngineCore::String& error);

} // namespace Tools
} // namespace Halvane
