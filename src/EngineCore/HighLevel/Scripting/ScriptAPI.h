// Registration rows of the script packages and the registry that lists the
// packages in registration order. A package describes itself by a table of
// function rows and a table of constant rows; AIStack opens them in a Lua
// state. Rows are written once per package (see ScriptPackage.h): each row
// carries both forms of its function, the Lua binding and the native form
// handed to plug-ins, built from one body.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

struct lua_State;

namespace QovX {
class AIVariable;
}

namespace Halvane {
namespace EngineCore {

// A Lua binding: reads its arguments from the stack, pushes its results and
// returns their count.
typedef int (*ScriptAPILuaFunction)(lua_State*);
// The native form: (argument count, arguments, results) -> results written.
typedef int (*ScriptAPINativeFunction)(int, const QovX::AIVariable*, QovX::AIVariable*);

struct ScriptAPIFunction
{
    enum Flag
    {
        kFlagHidden = 0x01 // deprecated, internal or alias row (opened like any other)
    };

    const char* pName;          // Lua function name ("getParent")
    ScriptAPILuaFunction pFunc; // the Lua form
    const char* pResults;       // documentation only
    const char* pArguments;     // documentation only
    const char* pDescription;   // documentation only
    u32 iFlags;
    ScriptAPINativeFunction pNative; // the native form, or null (Lua only)
    const char* pFailure;            // results given on failure: "nil", "0", "false, 0" ...
    u32 iNativeKey;                  // the plug-in interface's key of the native form; 0: none
};

// One entry of the native engine API: a plug-in finds the native form of a
// script function by its fixed key. pFunction is null for a function whose
// package is not built yet (its key is reserved all the same).
struct ScriptNativeEntry
{
    const char* pPackage;
    const char* pName;
    u32 iKey;
    ScriptAPINativeFunction pFunction;
};

// The whole key table: every native entry of the built packages (from their
// rows) and every key of the packages not yet built, ordered by package name
// and then by position in its list. Built once, on first use.
namespace ScriptNativeKeys {
u32 GetCount();
// No range test: callers stay below the count.
const ScriptNativeEntry& GetAt(u32 index);
// The position of a key, or kInvalidIndex.
u32 Find(u32 key);
} // namespace ScriptNativeKeys

struct ScriptAPIConstant
{
    const char* pName; // "kPlaybackModeLoop"
    f32 fValue;        // every constant is a number
    u32 iFlags;        // bit 0: deprecated
};

// The kind of a script argument, the same in both forms.
enum ScriptArgumentKind : u32
{
    kScriptArgumentNil = 0,
    kScriptArgumentBoolean = 1,
    kScriptArgumentNumber = 2,
    kScriptArgumentString = 3,
    kScriptArgumentHandle = 4,
    kScriptArgumentOther = 0xFFFFFFFFu
};

// The argument kind of a Lua value by its own type (a numeric string is a
// string); index is a Lua stack index.
ScriptArgumentKind __AI_API_ARGUMENT_GET_TYPE(lua_State* L, int index);
// The argument kind of the one-based argument of a native call.
ScriptArgumentKind __AI_API_ARGUMENT_GET_TYPE(const QovX::AIVariable* args, u32 index);

// The running model's namespace folders, each with "/", then name; the name
// unchanged without a running instance or namespace.
String AIScriptAPIBuildFullResourceName(const String& name);
// The same for the application and HUD packages, which complete only a name
// that is not empty.
String AIScriptAPICompleteResourceName(const String& name);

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
    void BuildHTMLDocumentation() const {}
};

// The packages in registration order; the registry does not own them.
class ScriptAPI
{
public:
    ScriptAPI() {}
    virtual ~ScriptAPI() { m_aPackages.RemoveAll(true); }

    u32 GetPackageCount() const { return m_aPackages.GetCount(); }
    const ScriptAPIPackage* GetPackageAt(u32 index) const { return m_aPackages[index]; }
    // False for null or a package already listed.
    bool RegisterPackage(ScriptAPIPackage* package)
    {
        if (!package || m_aPackages.Contains(package))
            return false;
        return m_aPackages.Add(package) != kInvalidIndex;
    }
    bool AddPackage(ScriptAPIPackage* package) { return RegisterPackage(package); }
    // The package of that Lua name, or null.
    const ScriptAPIPackage* FindPackage(const char* name) const;
    bool BuildHTMLDocumentation() const { return true; }

protected:
    Array<ScriptAPIPackage*> m_aPackages;
};

// The engine's registry: every script package, "ai" first.
class AIScriptAPI : public ScriptAPI
{
public:
    AIScriptAPI();
    ~AIScriptAPI() override {}
};

} // namespace EngineCore
} // namespace Halvane
