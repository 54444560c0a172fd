// Registration rows of the script packages and the registry that lists the
// packages in registration order. A package describes itself by a table of
// function rows and a table of constant rows; nothing here opens a package
// in a Lua state.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

struct lua_State;

namespace Halvane {
namespace EngineCore {

// A Lua binding: reads its arguments from the stack, pushes its results and
// returns their count.
typedef int (*ScriptAPILuaFunction)(lua_State*);

struct ScriptAPIFunction
{
    const char* pName;          // Lua function name ("getParent")
    ScriptAPILuaFunction pFunc; // the binding (may be null while a package is a stub)
    const char* pResults;       // documentation only
    const char* pArguments;     // documentation only
    const char* pDescription;   // documentation only
    u32 iFlags;                 // bit 0: hidden row
};

struct ScriptAPIConstant
{
    const char* pName; // "kPlaybackModeLoop"
    f32 fValue;        // every constant is a number
    u32 iFlags;        // bit 0: deprecated
};

class ScriptAPIPackage
{
public:
    virtual ~ScriptAPIPackage() {}
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const { return ""; }
    virtual u32 GetFunctionsCount() const = 0;
    virtual u32 GetConstantsCount() const = 0;
    // No range test: callers stay below the counts.
    virtual const ScriptAPIFunction* GetFunctionAt(u32 index) const = 0;
    virtual const ScriptAPIConstant* GetConstantAt(u32 index) const = 0;
};

// The packages in registration order; the registry does not own them.
class ScriptAPI
{
public:
    ScriptAPI() {}
    virtual ~ScriptAPI() { m_aPackages.RemoveAll(true); }

    u32 GetPackageCount() const { return m_aPackages.GetCount(); }
    const ScriptAPIPackage* GetPackageAt(u32 index) const { return m_aPackages[index]; }
    bool AddPackage(ScriptAPIPackage* package) { return package && m_aPackages.Add(package) != kInvalidIndex; }

protected:
    Array<ScriptAPIPackage*> m_aPackages;
};

} // namespace EngineCore
} // namespace Halvane
