// Native plug-ins in a game's Lua state: their packages become Lua tables
// whose functions call the plug-in through ai.callNativePluginFunction.
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <lua.hpp>

#include <cstring>

namespace Halvane {
namespace EngineCore {

bool AIStack::RegisterNativePlugin(QovX::Plugin* plugin)
{
    if (!plugin || m_aPlugins.Contains(plugin))
        return false;
    if (m_aPlugins.Add(plugin) == kInvalidIndex)
        return false;
    RegisterNativePluginAPIPackages(plugin);
    if (QovX::AIEngineAPI* api = plugin->GetAIEngineAPI())
        RegisterNativeAPICallbacks(api);
    return true;
}

bool AIStack::RegisterNativePluginAPIPackages(QovX::Plugin* plugin)
{
    lua_State* L = m_pLuaState;
    if (!plugin || !L)
        return true;
    for (u32 p = 0; p < plugin->GetAIPackageCount(); ++p)
    {
        const QovX::AIPackage* package = plugin->GetAIPackageAt(p);
        if (!package || !package->GetName() || !*package->GetName())
            continue;
        const char* name = package->GetName();
        // Every package of the glue calls ai.callNativePluginFunction and the
        // ai accessors: a plug-in table in place of "ai" would leave every
        // model and every other plug-in without them.
        if (std::strcmp(name, "ai") == 0)
        {
            Log::WarningF(LogCategory::kScripting, "Plug-in package '%s' would replace the AI glue package: ignored",
                          name);
            continue;
        }
        // A new table under the name, replacing any global of that name (an
        // engine package's table too). A name that is no Lua name still gets
        // its table; only the function statements below fail to compile.
        lua_newtable(L);
        lua_setglobal(L, name);
        for (u32 f = 0; f < package->GetFunctionCount(); ++f)
        {
            const QovX::AIFunction* function = package->GetFunctionAt(f);
            if (!function)
                continue;
            const u32 position = m_aPluginFunctions.GetCount();
            if (m_aPluginFunctions.Add(function) == kInvalidIndex)
                continue;
            // A null name cannot be formatted into the statement; the
            // function keeps its position.
            if (!function->pName)
                continue;
            String number;
            number.Format("%u", position);
            RunCommand(String(name) + "." + function->pName + "=function(...)return ai.callNativePluginFunction(" +
                       number + ",...)end\n");
        }
        lua_getglobal(L, name);
        for (u32 c = 0; c < package->GetConstantCount(); ++c)
        {
            const QovX::AIConstant* constant = package->GetConstantAt(c);
            if (!constant)
                continue;
            m_aPluginConstants.Add(constant);
            if (!constant->pName)
                continue;
            const QovX::AIVariable& v = constant->oValue;
            if (v.GetType() == QovX::AIVariable::eTypeNumber)
                lua_pushnumber(L, (lua_Number)v.GetNumberValue());
            else if (v.GetType() == QovX::AIVariable::eTypeString)
                lua_pushstring(L, v.GetStringValue() ? v.GetStringValue() : "");
            else
                lua_pushnil(L);
            lua_setfield(L, -2, constant->pName);
        }
        lua_pop(L, 1);
        CallGC(true);
    }
    return true;
}

bool AIStack::RegisterAllNativePluginsAPIPackages()
{
    for (u32 i = 0; i < m_aPlugins.GetCount(); ++i)
        RegisterNativePluginAPIPackages(m_aPlugins[i]);
    return true;
}

void AIStack::UnregisterAllNativePluginsAPIPackages()
{
    m_aPluginFunctions.RemoveAll(false);
    m_aPluginConstants.RemoveAll(false);
}

void AIStack::UnregisterAllNativePlugins()
{
    m_aPlugins.RemoveAll(false);
    UnregisterAllNativePluginsAPIPackages();
}

} // namespace EngineCore
} // namespace Halvane
