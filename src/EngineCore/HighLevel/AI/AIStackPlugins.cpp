// Native plug-ins in a game's Lua state: their packages become Lua tables
// whose functions call the plug-in through ai.callNativePluginFunction.
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <lua.hpp>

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
    const ScriptAPI* registry = m_pScriptAPI ? m_pScriptAPI : Kernel::GetInstance()->GetAIScriptAPI();
    for (u32 p = 0; p < plugin->GetAIPackageCount(); ++p)
    {
        const QovX::AIPackage* package = plugin->GetAIPackageAt(p);
        if (!package || !package->GetName() || !*package->GetName())
            continue;
        const char* name = package->GetName();
        // An engine package keeps its table: a plug-in cannot replace "ai" or "object".
        if (registry && registry->FindPackage(name))
        {
            Log::WarningF(LogCategory::kScripting, "Plug-in package '%s' has the name of an engine package: ignored",
                          name);
            continue;
        }
        if (!IsLuaName(name))
        {
            Log::WarningF(LogCategory::kScripting, "Plug-in package name '%s' is not a Lua name: ignored", name);
            continue;
        }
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
            if (!IsLuaName(function->pName))
            {
                Log::WarningF(LogCategory::kScripting, "Plug-in function name in '%s' is not a Lua name: ignored",
                              name);
                continue;
            }
            String command;
            command.Format("%s.%s=function(...)return ai.callNativePluginFunction(%u,...)end\n", name, function->pName,
                           position);
            RunCommand(command);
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
                lua_pushstring(L, v.GetStringValue());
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
