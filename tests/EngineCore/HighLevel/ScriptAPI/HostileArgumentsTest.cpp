// Every function of every script package called from a game's Lua with
// hostile arguments: nil, wrong types, NaN, infinities, +-1e30, huge and
// negative counts and positions, empty and 1 MB texts, texts with zero
// bytes, live, stale and forged handles of every kind. The engine's own
// functions never raise a Lua error; what must not happen at all (an
// invalid read or write, a leak, a crash) is what a memory checker sees.
// Deep XML trees are built, copied, written, emptied and freed the same way.
//
// Too long for the regular runs (some three million calls: about 7 minutes
// in the sanitizer build). To run it, build the test program without
// sanitizers and run it under memcheck:
//   valgrind --error-exitcode=1 --leak-check=full
//   Test_EngineCore_HighLevel_ScriptAPI --gtest_also_run_disabled_tests
//   --gtest_filter='HostileArgumentsTest.*'
// (or, quicker, in the sanitizer build without valgrind).
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "ValuePackagesFixture.h"

#include <cstdio>
#include <set>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Functions that reach outside the process (addresses, other programs,
// plug-in libraries) or end the game: not driven.
const std::set<std::string> kNotDriven = {
    "application.quit", "application.restart", "application.registerNativePlugin",
    "application.setCurrentUserEnvironmentURL", "application.playOverlayExternalMovie", "system.openURL",
    "system.install", "system.launch", "system.openPersistentStorageManager", "xml.send", "xml.receive",
    // Lua's own repeat: a count of 2^31 is a 2 GB text by design.
    "string.rep"};
const std::set<std::string> kPackagesNotDriven = {"cache", "network", "server", "session"};

// Lua's own string functions under the package's name raise Lua errors on
// bad arguments, as they do in any interpreter.
const std::set<std::string> kRaising = {"string.len",  "string.sub",  "string.char",  "string.byte",
                                        "string.dump", "string.find", "string.gfind", "string.gsub",
                                        "string.format"};

void Drop(int, const char*) {}

// The driver. Reset makes the values every function is called with (the
// handles afresh: a call before may have emptied or destroyed their
// targets); Drive calls fn with no value, with each value alone, twice and
// five times, with every pair, with each value between two others, with the
// 1 MB text beside each value, and with random draws of four, and answers
// the calls made, the Lua errors and the first error's text.
const char* const kDriver = R"(
local inf, nan = 1 / 0, 0 / 0
LONG = string.rep ( 'a', 1048576 )
LONGZERO = string.rep ( 'b', 300 ) .. '\0' .. string.rep ( 'c', 300 )
function Reset ( )
    table.empty ( ai.set ( 't' ) ) hashtable.empty ( ai.set ( 'h' ) ) xml.empty ( ai.set ( 'y' ) )
    X = ai.set ( 'x' )
    xml.createFromString ( X, '<r a="1" b=""><c/><c>t<d e="f"/></c></r>' )
    ROOT = xml.getRootElement ( X )
    CHILD = xml.getElementFirstChild ( ROOT )
    ATTR = xml.getElementAttributeAt ( ROOT, 0 )
    local gone = xml.appendElementChild ( ROOT, 'gone', 'v' )
    GONEATTR = xml.appendElementAttribute ( CHILD, 'g', 'h' )
    xml.removeElementAttribute ( CHILD, GONEATTR )
    xml.removeElementChild ( ROOT, gone )
    GONE = gone
    T = ai.set ( 't' ) table.add ( T, 1 ) table.add ( T, 'two' )
    H = ai.set ( 'h' ) hashtable.add ( H, 'k', 1 ) hashtable.add ( H, 2, 'v' )
    USER = application.getCurrentUser ( )
    SCENE = application.getCurrentUserScene ( )
    COMPONENT = hud.newComponent ( USER, hud.kComponentTypeList )
    ACTION = hud.newAction ( USER )
    TIMER = hud.newTimer ( USER )
    local function pack ( ... ) return { n = select ( '#', ... ), ... } end
    POOL = pack ( nil, true, false, 0, -1, 1, 2, 0.5, -0.5, 1e30, -1e30, inf, -inf, nan, 2147483648, -2147483649,
                  4294967296, 1e9, '', 'a', '0x10', '%s%d%n%%', LONGZERO, { }, function ( ) end,
                  X, ROOT, CHILD, ATTR, GONE, GONEATTR, T, H, USER, SCENE, OBJECT, COMPONENT, ACTION, TIMER,
                  FORGED1, FORGED2, FORGED3, FORGED4 )
end
function Drive ( package, name )
    Reset ( )
    local f = _G [ package ] [ name ]
    local P, n = POOL, POOL.n
    local calls, errors, first = 0, 0, nil
    local function call ( ... )
        calls = calls + 1
        local ok, e = pcall ( f, ... )
        if not ok then
            errors = errors + 1
            first = first or tostring ( e )
        end
    end
    call ( ) call ( LONG ) call ( LONG, LONG )
    for i = 1, n do
        local a = P [ i ]
        call ( a ) call ( a, a ) call ( a, a, a, a, a )
        for j = 1, n do call ( a, P [ j ] ) end
        for t = 1, 4 do call ( P [ ( i * t ) % n + 1 ], a, P [ ( i + 5 * t ) % n + 1 ] ) end
        call ( a, LONG ) call ( LONG, a ) call ( a, LONG, LONG )
    end
    local seed = 12345
    local function pick ( )
        seed = ( seed * 1103515245 + 12345 ) % 2147483648
        return P [ seed % n + 1 ]
    end
    for k = 1, 200 do call ( pick ( ), pick ( ), pick ( ), pick ( ) ) end
    return calls, errors, first or ''
end
)";

// The value packages' game, running, with a scene, an object and every
// package opened.
class HostileArgumentsTest : public ValuePackages::ValuePackagesTest
{
protected:
    void SetUp() override
    {
        ValuePackagesTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(game->Run());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Hostile"));
        ASSERT_NE(scene, nullptr);
        game->SetCurrentPlayerScene(scene);
        object = scene->CreateObject(Object::kTypeDummy);
        ASSERT_NE(object, nullptr);
        for (u32 p = 0; p < registry->GetPackageCount(); ++p)
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(registry->GetPackageAt(p)));
        // Thousands of lines, some with a 1 MB text in them: dropped.
        Log::SetMessageCallback(&Drop);
        Log::SetWarningCallback(&Drop);
        Log::SetErrorCallback(&Drop);
        ASSERT_TRUE(stack->RunCommand(kDriver));
    }
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        if (scene)
        {
            game->SetCurrentPlayerScene(nullptr);
            scene->Release();
        }
        ValuePackagesTest::TearDown();
    }

    // Handles the driver cannot make from Lua: the object, and numbers that
    // were never handed out (one past 32 bits).
    void SetHandles()
    {
        const struct
        {
            const char* name;
            uintptr_t value;
        } handles[] = {{"OBJECT", stack->CreateTemporaryHandle(Handle::kObject, object)},
                       {"FORGED1", 0x7FFFFFFF},
                       {"FORGED2", 0xFFFFFFFF},
                       {"FORGED3", 3},
                       {"FORGED4", (uintptr_t)0x1DEADBEEFull}};
        for (const auto& h : handles)
        {
            lua_pushlightuserdata(L, (void*)h.value);
            lua_setglobal(L, h.name);
        }
    }

    Scene* scene = nullptr;
    Object* object = nullptr; // held by the scene
};

TEST_F(HostileArgumentsTest, DISABLED_EveryFunctionTakesHostileArguments)
{
    u64 calls = 0;
    u32 functions = 0;
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        if (kPackagesNotDriven.count(package->GetName()))
            continue;
        std::printf("%s\n", package->GetName());
        std::fflush(stdout);
        for (u32 i = 0; i < package->GetFunctionsCount(); ++i)
        {
            const std::string name = std::string(package->GetName()) + "." + package->GetFunctionAt(i)->pName;
            if (kNotDriven.count(name))
                continue;
            // Each function from a clean stack, as at the start of a call
            // into an instance: handles of earlier calls are gone.
            stack->Reset();
            SetHandles();
            lua_getglobal(L, "Drive");
            lua_pushstring(L, package->GetName());
            lua_pushstring(L, package->GetFunctionAt(i)->pName);
            ASSERT_EQ(lua_pcall(L, 2, 3, 0), 0) << name << ": " << lua_tostring(L, -1);
            const u64 made = (u64)lua_tonumber(L, -3);
            const u64 errors = (u64)lua_tonumber(L, -2);
            const std::string first = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_settop(L, 0);
            if (!kRaising.count(name))
            {
                EXPECT_EQ(errors, 0u) << name << ": " << first;
            }
            calls += made;
            ++functions;
        }
    }
    std::printf("%u functions, %llu calls\n", functions, (unsigned long long)calls);
    EXPECT_GT(functions, 0u);
}

// A chain of elements that appends a copy of itself under its deepest
// element (a game bug that nests records instead of appending them) until
// it is 131,072 levels deep; copied whole into another variable, counted,
// written, saved, emptied, and freed with the instance that holds it.
TEST_F(HostileArgumentsTest, DISABLED_DeepTreesBuiltByAScript)
{
    ASSERT_TRUE(stack->RunCommand(
        "X = ai.set ( 'x' ) xml.empty ( X ) xml.createFromString ( X, '<r/>' ) "
        "local deepest = xml.getRootElement ( X ) "
        "for k = 1, 17 do "
        "  local e = xml.appendElementChildElement ( deepest, xml.getRootElement ( X ) ) "
        "  while xml.getElementFirstChild ( e ) do e = xml.getElementFirstChild ( e ) end "
        "  deepest = e "
        "end "
        "Y = ai.set ( 'y', X ) Y = ai.set ( 'y' ) "
        "DEPTH = 0 local e = xml.getRootElement ( Y ) "
        "while e do DEPTH = DEPTH + 1 e = xml.getElementFirstChild ( e ) end "
        "WHOLE = xml.toString ( xml.getRootElement ( X ) ) "
        "local inner = xml.getRootElement ( Y ) for k = 1, 131072 - 2048 do inner = xml.getElementFirstChild ( inner ) end "
        "PART = xml.toString ( inner )"));
    lua_getglobal(L, "DEPTH");
    EXPECT_EQ(lua_tonumber(L, -1), 131072.0);
    // Indented with a tab per level, the whole chain's text would pass 4 GB:
    // it is refused (""), the last 2,048 levels are written (at least their
    // 2 * (0 + 1 + ... + 2046) + 2047 tabs).
    lua_getglobal(L, "WHOLE");
    EXPECT_EQ(lua_objlen(L, -1), 0u);
    lua_getglobal(L, "PART");
    EXPECT_GE(lua_objlen(L, -1), 2047u * 2047u);
    EXPECT_LT(lua_objlen(L, -1), 2048u * 2047u + 2048u * 32u);
    lua_settop(L, 0);
    File file;
    ASSERT_TRUE(file.OpenForSave((home + "deep.bin").c_str()));
    const bool saved = Variable("y")->Save(file);
    file.Close();
    std::printf("saving the copy: %s\n", saved ? "true" : "false");
    {
        AIVariable back;
        File in;
        ASSERT_TRUE(in.OpenForLoad((home + "deep.bin").c_str()));
        std::printf("saved %u bytes\n", in.GetStream().GetSize());
        const bool loaded = back.Load(in);
        in.Close();
        std::printf("loading it back: %s\n", loaded ? "true" : "false");
        if (loaded && back.GetType() == AIVariable::kTypeXML && back.GetXMLObjectValue())
        {
            const XMLNode* e = back.GetXMLObjectValue()->RootElement();
            u32 depth = 0;
            for (; e; e = e->GetChildCount() ? e->GetChild(0) : nullptr)
                ++depth;
            std::printf("depth read back: %u\n", depth);
        }
    }
    // Emptied, a document keeps one empty root "xml".
    ASSERT_TRUE(stack->RunCommand("Y = ai.set ( 'y' ) xml.empty ( Y ) local r = xml.getRootElement ( Y ) "
                                  "E = xml.getElementName ( r ) .. xml.getElementChildCount ( r )"));
    lua_getglobal(L, "E");
    EXPECT_STREQ(lua_tostring(L, -1), "xml0");
    lua_settop(L, 0);
}

} // namespace
