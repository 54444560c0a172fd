// The Lua state of one game, with the script API and native plug-in
// registries. Not built yet: no Lua state is made.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace QovX {
class Plugin;
}

namespace Halvane {
namespace EngineCore {

class AIModel;
class AINativeAPI;
class AIScriptAPI;

class AIStack
{
public:
    AIStack() {}
    ~AIStack() {}

    bool LoadScriptAPI(AIScriptAPI*) { return true; }
    bool LoadNativeAPI(AINativeAPI*) { return true; }
    // Rebuilds the Lua state; false when it cannot.
    bool Reinit();
    // Full collection with true; with false only when the pools are nearly full.
    void CallGC(bool full);
    bool RegisterNativePlugin(QovX::Plugin*) { return false; }
    void UnregisterAllNativePlugins() {}
    // Drops a model's table from the Lua state (before the model reloads).
    void UnregisterAIModel(AIModel*) {}
};

// The built-in script API registry.
class AIScriptAPI : public ScriptAPI
{
public:
    AIScriptAPI() {}
    virtual ~AIScriptAPI() {}
};

// The table of engine callbacks handed to native plug-ins.
class AINativeAPI
{
public:
    AINativeAPI() {}
    virtual ~AINativeAPI() {}
};

} // namespace EngineCore
} // namespace Halvane
