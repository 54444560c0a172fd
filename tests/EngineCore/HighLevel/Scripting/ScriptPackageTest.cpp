// The script package machinery seen from scripts and plug-ins: both forms
// of a row give the same results, argument kinds, the ai accessors and the
// generated glue, temporary handles, error prefixes, the native API table,
// plug-in packages and the plug-in value type.
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Private/ScriptErrorPosition.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Captured log output, in the order it was logged. It sits at namespace scope because the log
// callbacks are plain functions with no context argument. The recorders put a letter for the
// severity before the text, so one comparison checks level, text and order together.
std::vector<std::string> gLines;
void RecordMessage(int, const char* text)
{
    gLines.push_back(std::string("M:") + text);
}
void RecordWarning(int, const char* text)
{
    gLines.push_back(std::string("W:") + text);
}
void RecordError(int, const char* text)
{
    gLines.push_back(std::string("E:") + text);
}

// Gives each test a kernel started in player mode, a game and that game's Lua stack, with "log"
// and "debug" registered beside the "ai" package. The model and the instance stay null unless the
// test calls RunInstance.
class ScriptPackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        gLines.clear();
        Log::SetMessageCallback(&RecordMessage);
        Log::SetWarningCallback(&RecordWarning);
        Log::SetErrorCallback(&RecordError);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        // The kernel has to know the current game before the tests run; TearDown clears this
        // pointer again before the game is released.
        k->SetCurrentGame(game);
        stack = game->GetAIStack();
        L = stack->GetLuaState();
        registry = k->GetAIScriptAPI();
        // These two packages have to be registered by hand, since a stack that has loaded the
        // script API holds only "ai" out of the registry's packages.
        for (const char* name : {"log", "debug"})
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(registry->FindPackage(name)));
        // Drops whatever the setup itself logged, so that a test can compare the whole vector or
        // its size with what its own calls produced.
        gLines.clear();
    }
    void TearDown() override
    {
        // The teardown runs against the order of creation: the instance leaves the running stack
        // before it is freed, and the model it points to is released after it. Both are skipped in
        // tests that never called RunInstance.
        if (instance)
        {
            AIInstance::PopRunningInstance();
            Memory::Free(instance, true);
        }
        if (model)
            model->Release();
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        game->Release();
        // The recorders are taken out before Shutdown, so nothing logged while the kernel closes
        // down reaches gLines.
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        Kernel::GetInstance()->Shutdown();
    }
    // A global's value after running text, as a string (or "nil").
    std::string Eval(const std::string& text)
    {
        // The text must be an expression, because it becomes the right side of an assignment. Lua
        // keeps only the first value there and stores nil if there is none, which is why tests
        // that need a later value or a count wrap the call in select. The expectation is not
        // fatal: after text that doesn't compile, R still holds the previous result.
        EXPECT_TRUE(stack->RunCommand(("R = " + text).c_str())) << text;
        lua_getglobal(L, "R");
        // nil and booleans are spelled out by hand because lua_tostring gives null for them.
        // Numbers come out in Lua's own text form, and "?" stands for a value with no text, such
        // as a table or a function.
        std::string out = lua_isnil(L, -1) ? "nil" : (lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                                                           : (lua_tostring(L, -1) ? lua_tostring(L, -1)
                                                                                                  : "?"));
        // The string was copied into out first, since Lua's pointer is only good while the value
        // is on the stack.
        lua_pop(L, 1);
        return out;
    }
    // Finds a script function's registry row by a linear search, so that a test can call its
    // native form directly. An unknown package or function gives null; the check of p in the loop
    // condition covers the missing package.
    const ScriptAPIFunction* Row(const char* package, const char* name)
    {
        const ScriptAPIPackage* p = registry->FindPackage(package);
        for (u32 i = 0; p && i < p->GetFunctionsCount(); ++i)
            if (std::string(p->GetFunctionAt(i)->pName) == name)
                return p->GetFunctionAt(i);
        return nullptr;
    }
    // A model Enemy with number speed, string label and boolean on, and a
    // running instance of it.
    void RunInstance()
    {
        // Call this at most once in a test: TearDown pops and frees a single instance. A failed
        // ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(AIModel::Create(model));
        model->SetName(String("Enemy"));
        for (const char* v : {"speed", "label", "on"})
            ASSERT_TRUE(model->AddVariable(String(v)));
        // Only label and on are given a type here. The variable speed keeps the type AddVariable
        // gave it, which the accessor test shows to behave as a number.
        u32 i;
        ASSERT_TRUE(model->GetVariableIndex(String("label"), i));
        model->SetVariableType(i, AIVariable::kTypeString);
        ASSERT_TRUE(model->GetVariableIndex(String("on"), i));
        model->SetVariableType(i, AIVariable::kTypeBoolean);
        ASSERT_TRUE(Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0));
        // No owners are set, so events sent from scripts have no target until a test calls
        // SetOwners.
        instance->SetModel(model);
        // Makes this the instance that the ai functions and the resource name lookup work on.
        ASSERT_TRUE(AIInstance::PushRunningInstance(instance));
    }

    // Of these pointers the fixture releases game, model and instance. The stack is obtained from
    // the game, the registry from the kernel, and L from the stack, so L must be fetched again
    // after the stack is reinitialised.
    Game* game = nullptr;
    AIStack* stack = nullptr;
    lua_State* L = nullptr;
    AIScriptAPI* registry = nullptr;
    AIModel* model = nullptr;
    AIInstance* instance = nullptr;
};

TEST_F(ScriptPackageTest, RegistryListsAiFirstAndRefusesAPackageTwice)
{
    const char* const order[] = {"ai",         "animation", "application", "camera",    "cache",   "debug",
                                 "dynamics",   "group",     "hashtable",   "hud",       "input",   "light",
                                 "log",        "math",      "mesh",        "microphone", "music",  "navigation",
                                 "network",    "object",    "pixelmap",    "projector", "scene",   "sensor",
                                 "server",     "session",   "sfx",         "shape",     "sound",   "string",
                                 "system",     "table",     "user",        "video",     "xml"};
    // A fatal check, because the loop below indexes order by the registry's count and would run
    // past the array if the registry were longer.
    ASSERT_EQ(registry->GetPackageCount(), (u32)(sizeof(order) / sizeof(order[0])));
    for (u32 i = 0; i < registry->GetPackageCount(); ++i)
        EXPECT_STREQ(registry->GetPackageAt(i)->GetName(), order[i]) << i;
    EXPECT_STREQ(registry->GetPackageAt(0)->GetName(), "ai");
    EXPECT_EQ(registry->GetPackageAt(0)->GetFunctionsCount(), 10u);
    // The ten ai functions have no native form, so a plug-in can't reach them through the native
    // table; they exist for scripts only.
    for (u32 i = 0; i < 10; ++i)
    {
        EXPECT_EQ(registry->GetPackageAt(0)->GetFunctionAt(i)->iFlags, 1u);
        EXPECT_EQ(registry->GetPackageAt(0)->GetFunctionAt(i)->pNative, nullptr);
    }
    EXPECT_EQ(registry->FindPackage("log")->GetFunctionsCount(), 3u);
    EXPECT_EQ(registry->FindPackage("debug")->GetFunctionsCount(), 2u);
    // The package passed in is the very one already registered, and the call reports the refusal
    // by returning false. The cast is needed because FindPackage hands out a pointer to const.
    EXPECT_FALSE(registry->RegisterPackage(const_cast<ScriptAPIPackage*>(registry->FindPackage("log"))));
    // A fresh stack holds "ai" whole and no other package.
    AIStack fresh;
    fresh.LoadScriptAPI(registry);
    // Registration belongs to a stack, not to the registry: the fixture's stack has "log" by now,
    // and this one, loaded from the same registry, still has no such global.
    lua_State* F = fresh.GetLuaState();
    lua_getglobal(F, "ai");
    ASSERT_TRUE(lua_istable(F, -1));
    lua_getfield(F, -1, "callNativePluginFunction");
    EXPECT_TRUE(lua_iscfunction(F, -1));
    lua_getglobal(F, "log");
    EXPECT_TRUE(lua_isnil(F, -1));
}

TEST_F(ScriptPackageTest, LogJoinsArgumentsAlikeInBothForms)
{
    const std::string long600(600, 'a');
    // One call in both forms: lua is the text between the parentheses of the script call, native
    // holds the same values as a plug-in would pass them, and expected is the line without its
    // level letter.
    struct Case
    {
        std::string lua;
        std::vector<QovX::AIVariable> native;
        std::string expected;
    };
    auto num = [](float f) {
        QovX::AIVariable v;
        v.SetNumberValue(f);
        return v;
    };
    auto str = [](const char* s) {
        QovX::AIVariable v;
        v.SetStringValue(s);
        return v;
    };
    auto boolean = [](bool b) {
        QovX::AIVariable v;
        v.SetBooleanValue(b);
        return v;
    };
    // Set explicitly to nil, which is logged as the word "nil" and isn't skipped, even between
    // other values.
    QovX::AIVariable nil;
    nil.SetNil();
    // The values are joined without a separator, so 'a' and 1 give "a1", and numbers take a short
    // form, 1000000 becoming "1e+06". The two long cases mark the length rule: 600 characters
    // followed by 'x' are cut to 512 plus "x", while the same 600 characters as the only argument
    // are kept whole. No arguments still log one empty line.
    const std::vector<Case> cases = {
        {"'a'", {str("a")}, "a"},
        {"'a', 1", {str("a"), num(1)}, "a1"},
        {"nil, true, 2.5", {nil, boolean(true), num(2.5f)}, "niltrue2.5"},
        {"7", {num(7)}, "7"},
        {"1000000, 0.1", {num(1000000), num(0.1f)}, "1e+06" "0.1"},
        {"", {}, ""},
        {"'" + long600 + "', 'x'", {str(long600.c_str()), str("x")}, std::string(512, 'a') + "x"},
        {"'" + long600 + "'", {str(long600.c_str())}, long600},
    };
    const char* levels[3][2] = {{"message", "M:"}, {"warning", "W:"}, {"error", "E:"}};
    for (const Case& c : cases)
        for (const auto& level : levels)
        {
            gLines.clear();
            ASSERT_TRUE(stack->RunCommand(("log." + std::string(level[0]) + "(" + c.lua + ")").c_str()));
            const ScriptAPIFunction* row = Row("log", level[0]);
            ASSERT_NE(row, nullptr);
            // Logging yields no results, so the native form has to return 0 and must not touch the
            // result array, which is null here.
            EXPECT_EQ(row->pNative((int)c.native.size(), c.native.data(), nullptr), 0);
            // Two lines, one from each form. The check is fatal because the next two lines index
            // the vector.
            ASSERT_EQ(gLines.size(), 2u) << c.lua;
            // The script's line is compared with the expected text and the native line with the
            // script's, so a failure shows which of the two forms went astray.
            EXPECT_EQ(gLines[0], level[1] + c.expected) << c.lua;
            EXPECT_EQ(gLines[1], gLines[0]) << c.lua;
        }
    // A Lua table among the values contributes nothing.
    gLines.clear();
    ASSERT_TRUE(stack->RunCommand("log.message ( 'a', { }, 'b' )"));
    EXPECT_EQ(gLines, std::vector<std::string>({"M:ab"}));
}

// An object handle logs as the object's name where it has edition data (the
// editor's objects) and as its identifier otherwise; another handle logs as
// its target's address.
TEST_F(ScriptPackageTest, LogWritesObjectsByEditionNameOrIdentifier)
{
    // The presence of edition data decides, not the length of the name: an empty edition name logs
    // as nothing and doesn't fall back to the identifier. Identifiers are written with eight
    // hexadecimal digits, 0x2A becoming "0x0000002a", but zero comes without the "0x".
    const struct
    {
        u32 id;
        const char* editionName; // null: no edition data, as in a player
        const char* expected;
    } kCases[] = {
        {0x1234ABCDu, nullptr, "0x1234abcd"},
        {0x2Au, nullptr, "0x0000002a"},
        {0u, nullptr, "00000000"},
        {0x2Au, "Hero", "Hero"},
        {0x2Au, "", ""},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.expected);
        Object* o = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->GetEditionData(), nullptr); // the kernel runs as a player
        o->SetID(c.id);
        if (c.editionName)
        {
            ASSERT_TRUE(o->CreateEditionData());
            o->GetEditionData()->SetName(String(c.editionName));
        }
        // A script sees an object as a light userdata that carries the number of a temporary
        // handle, not the object's address. The binding turns that number back into the object
        // through the stack.
        const u32 h = stack->CreateTemporaryHandle(Handle::kObject, o);
        lua_pushlightuserdata(L, (void*)(uintptr_t)h);
        lua_setglobal(L, "O");
        gLines.clear();
        ASSERT_TRUE(stack->RunCommand("log.warning ( '<', O, '>' )"));
        EXPECT_EQ(gLines, std::vector<std::string>({std::string("W:<") + c.expected + ">"}));
        // Empties the handle list before the object goes, so that no handle is left leading to a
        // released object. The next case then starts again from handle 1.
        stack->Reset();
        o->Release();
    }
    // A plain int can stand for a scene here because logging such a handle uses only the address
    // of its target.
    int target = 0;
    const u32 scene = stack->CreateTemporaryHandle(Handle::kScene, &target);
    lua_pushlightuserdata(L, (void*)(uintptr_t)scene);
    lua_setglobal(L, "S");
    char address[32];
    // The address differs from run to run, so the expected text is built here instead of being
    // written out.
    std::snprintf(address, sizeof(address), "%p", (void*)&target);
    gLines.clear();
    ASSERT_TRUE(stack->RunCommand("log.message ( S, 1 )"));
    EXPECT_EQ(gLines, std::vector<std::string>({std::string("M:") + address + "1"}));
}

TEST_F(ScriptPackageTest, DebugPackageInBothForms)
{
    // Counting with select tells "returned nothing" from "returned nil", which a plain Eval would
    // both show as "nil".
    EXPECT_EQ(Eval("select ( '#', debug.drawLine ( 1, 2, 3, 4, 5, 6, 1, 1, 1, 1 ) )"), "0");
    // Read before the script runs. The comparisons allow one percent, since running the command
    // may itself allocate and the script's figure also passes through text.
    const f32 before = (f32)Memory::GetAllocSize();
    const float lua = std::stof(Eval("debug.getTotalMemoryUsed ( )"));
    EXPECT_GT(lua, 0.0f);
    EXPECT_NEAR(lua, before, before * 0.01f);
    QovX::AIVariable out[1];
    // The native form returns how many results it wrote, here the single number in out.
    EXPECT_EQ(Row("debug", "getTotalMemoryUsed")->pNative(0, nullptr, out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNumber);
    EXPECT_NEAR(out[0].GetNumberValue(), before, before * 0.01f);
}

TEST_F(ScriptPackageTest, ArgumentKindsInBothForms)
{
    // An empty stack puts the six values pushed below at indices 1 to 6, the same positions as in
    // expected.
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_pushboolean(L, 1);
    lua_pushnumber(L, 12);
    lua_pushstring(L, "12");
    lua_pushlightuserdata(L, (void*)1);
    lua_newtable(L);
    // The kind follows the value's own type and not what it could be converted to: the string "12"
    // counts as a string although Lua would accept it as a number, and a table falls under the
    // last kind.
    const ScriptArgumentKind expected[6] = {kScriptArgumentNil,    kScriptArgumentBoolean, kScriptArgumentNumber,
                                            kScriptArgumentString, kScriptArgumentHandle,  kScriptArgumentOther};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(__AI_API_ARGUMENT_GET_TYPE(L, i + 1), expected[i]) << i;
    lua_settop(L, 0);
    QovX::AIVariable v[6];
    v[0].SetNil();
    v[1].SetBooleanValue(true);
    v[2].SetNumberValue(12);
    v[3].SetStringValue("12");
    v[4].SetHandleValue(1);
    // A type number that maps to none of the five named kinds, as the counterpart of the Lua table
    // above.
    v[5].SetType(7);
    // Positions are one-based in the native form too, so argument i + 1 is read from v[i].
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(__AI_API_ARGUMENT_GET_TYPE(v, i + 1), expected[i]) << i;
}

TEST_F(ScriptPackageTest, VariableAccessorTakesOnlyValuesThatSuitTheType)
{
    RunInstance();
    // The rows run in this order on one instance, and later rows depend on earlier ones. The
    // string '3' converts and is stored in speed; true doesn't suit a number and two values at
    // once are refused, so both calls return the old 3. A number is turned into text for label,
    // but on accepts nothing except a boolean. An unknown variable still returns one value, nil,
    // which the count of 1 shows.
    const struct
    {
        const char* call;
        const char* result;
    } rows[] = {{"ai.set ( 'speed' )", "0"},
                {"ai.set ( 'speed', '3' )", "3"},
                {"ai.set ( 'speed', true )", "3"},
                {"ai.set ( 'speed', 5, 6 )", "3"},
                {"ai.set ( 'label', 5 )", "5"},
                {"ai.set ( 'label' ) .. '!'", "5!"},
                {"ai.set ( 'on', 1 )", "false"},
                {"ai.set ( 'on', true )", "true"},
                {"ai.set ( 'missing', 1 )", "nil"},
                {"select ( '#', ai.set ( 'missing' ) )", "1"},
                {"ai.getLinkedObject ( )", "nil"}};
    for (const auto& r : rows)
        EXPECT_EQ(Eval(r.call), r.result) << r.call;
    // Looks at the variable from the engine's side: storing the number 5 left its type as string
    // and saved the text "5".
    u32 label;
    ASSERT_TRUE(model->GetVariableIndex(String("label"), label));
    EXPECT_EQ(instance->GetVariable(label)->GetType(), AIVariable::kTypeString);
    EXPECT_STREQ(instance->GetVariable(label)->GetStringValue().CStr(), "5");
}

TEST_F(ScriptPackageTest, EventsSkipUnsupportedArgumentsWithTheirMessages)
{
    RunInstance();
    // Without an owner nothing is queued and nothing is left pending.
    ASSERT_TRUE(stack->RunCommand("ai.sendEvent ( 'onHit', 1 )"));
    EXPECT_EQ(game->GetMessageManager()->GetPendingArgumentCount(), 0u);
    EXPECT_EQ(game->GetMessageManager()->GetImmediateQueueSize(), 0u);

    // The game has to run before it has a current player to name as the instance's owner.
    ASSERT_TRUE(game->Run());
    instance->SetOwners(nullptr, game->GetCurrentPlayer());
    // Taken after Run and SetOwners, so that whatever those calls queue isn't mistaken for the
    // event.
    const u32 queued = game->GetMessageManager()->GetImmediateQueueSize();
    int scene = 0;
    const u32 h = stack->CreateTemporaryHandle(Handle::kScene, &scene);
    lua_pushlightuserdata(L, (void*)(uintptr_t)h);
    lua_setglobal(L, "S");
    gLines.clear();
    // An unsuitable argument doesn't cancel the event. The table and the scene handle are dropped
    // with one error each, in argument order, and the event is queued all the same.
    ASSERT_TRUE(stack->RunCommand("ai.sendEvent ( 'onHit', { }, 1, S, 'x' )"));
    EXPECT_EQ(gLines, std::vector<std::string>({"E:Unsupported argument : please contact support (because it should be)",
                                                "E:Unsupported handle argument type : only use object handles"}));
    EXPECT_GT(game->GetMessageManager()->GetImmediateQueueSize(), queued);
    // Arguments wait in a pending list until their event is queued. If any stayed behind, the next
    // event would start with arguments that aren't its own.
    EXPECT_EQ(game->GetMessageManager()->GetPendingArgumentCount(), 0u);
}

TEST_F(ScriptPackageTest, DelayedEventsAndStateChangesGoToTheDelayedQueue)
{
    RunInstance();
    ASSERT_TRUE(game->Run());
    instance->SetOwners(nullptr, game->GetCurrentPlayer());
    MessageManager* messages = game->GetMessageManager();
    // Both sizes are taken before the posts, and the checks below look for growth instead of exact
    // sizes, so they don't depend on how much room a message takes.
    const u32 delayed = messages->GetDelayedQueueSize();
    const u32 immediate = messages->GetImmediateQueueSize();
    ASSERT_TRUE(stack->RunCommand("ai.postEvent ( 2, 'onLater', 1 ) ai.postStateChange ( 3, 'Idle' )"));
    EXPECT_GT(messages->GetDelayedQueueSize(), delayed);
    EXPECT_EQ(messages->GetImmediateQueueSize(), immediate);
    // The delays are 2 and 3, so the largest is that of the state change.
    EXPECT_FLOAT_EQ(messages->GetLargestDelay(), 3.0f);
    // The same state change without a delay goes to the immediate queue.
    ASSERT_TRUE(stack->RunCommand("ai.changeState ( 'Idle' )"));
    EXPECT_GT(messages->GetImmediateQueueSize(), immediate);
}

TEST_F(ScriptPackageTest, ResourceNamesAreLookedUpInTheRunningModelsFolder)
{
    // With no instance running there is no folder to add, and the name comes back unchanged. The
    // same happens below for the model "Enemy", whose name has no slash.
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("Hit")).CStr(), "Hit");
    RunInstance();
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("Hit")).CStr(), "Hit");
    // The folder is the part of the model's name up to and including its last slash:
    // "Folder/Player" turns "Hit" into "Folder/Hit", and "a/b/Player" gives "a/b/Hit". An empty
    // resource name yields the folder alone.
    model->SetName(String("Folder/Player"));
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("Hit")).CStr(), "Folder/Hit");
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("")).CStr(), "Folder/");
    model->SetName(String("a/b/Player"));
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("Hit")).CStr(), "a/b/Hit");
}

TEST_F(ScriptPackageTest, GlueKeepsTrailingNilsAndNamesTheModel)
{
    RunInstance();
    ASSERT_TRUE(stack->RegisterAIModel(model));
    EXPECT_NE(std::find(gLines.begin(), gLines.end(), "M:Registered AIModel 'Enemy'"), gLines.end());
    // Registering a model that is already registered returns false and logs a warning, leaving the
    // first registration in use, as the member checks below show.
    EXPECT_FALSE(stack->RegisterAIModel(model));
    EXPECT_EQ(gLines.back(), "W:Failed Registering AIModel 'Enemy'");
    // The three variable accessors and then the seven fixed functions that the glue adds to the
    // model's table.
    for (const char* member : {"speed", "label", "on", "getObject", "getUser", "sendEvent", "postEvent",
                               "postStateChange", "sendStateChange", "setBaseVariable"})
        EXPECT_EQ(Eval(std::string("type ( Enemy.") + member + " )"), "function") << member;
    EXPECT_EQ(Eval("Enemy.speed ( 4 )"), "4");
    // The accessor and setBaseVariable both write through to the instance's variable and return
    // its value afterwards.
    EXPECT_EQ(Eval("Enemy.setBaseVariable ( 'speed', 6 )"), "6");
    // Every argument reaches the engine, a trailing nil included.
    ASSERT_TRUE(stack->RunCommand("ai.set = function ( ... ) N = select ( '#', ... ) end Enemy.speed ( nil )"));
    // The two values are the variable's name, which the glue puts in front, and the nil. The
    // replacement of ai.set took effect after registration because the glue looks the function up
    // at the time of the call.
    EXPECT_EQ(Eval("N"), "2");
    stack->UnregisterAIModel(model);
    EXPECT_EQ(gLines.back(), "M:Unregistered AIModel 'Enemy'");
}

// The glue's order: variable accessors first, so a variable named getObject
// gives way to the fixed function; a state's function sends a change to that
// state; handler scripts run last and replace a member of the same name.
TEST_F(ScriptPackageTest, GlueIsWrittenInOrderAndHandlersRunLast)
{
    RunInstance();
    ASSERT_TRUE(model->AddVariable(String("getObject")));
    ASSERT_TRUE(model->AddState(String("Idle"), String(""), String(""), String(""), String("")));
    ASSERT_TRUE(model->AddState(String("Run"), String(""), String(""), String(""), String("")));
    ASSERT_TRUE(model->AddHandler(String("onHit"), String(""), true, String(""), String("")));
    // This text runs as part of the registration, after the glue has defined Run for the state of
    // that name, so its definition is the one left standing.
    model->GetHandler(String("onHit"))->GetScript()->SetText(String("function Enemy.Run ( ) return 'handler' end"));
    ASSERT_TRUE(stack->RegisterAIModel(model));
    // Stubs put in place after the registration. Their return values reveal which ai function each
    // glue function calls, and with which argument.
    ASSERT_TRUE(stack->RunCommand("ai.getLinkedObject = function ( ) return 'linked' end "
                                  "ai.sendStateChange = function ( s ) return 'to ' .. s end"));
    EXPECT_EQ(Eval("Enemy.getObject ( )"), "linked");
    EXPECT_EQ(Eval("Enemy.Idle ( )"), "to Idle");
    EXPECT_EQ(Eval("Enemy.Run ( )"), "handler");
}

// A model whose name or namespace is no Lua name is registered: its table
// is made under those names as keys, and each generated statement (three
// variables, seven fixed functions) fails to compile with Lua's warning.
TEST_F(ScriptPackageTest, AModelWhoseNamesAreNoLuaNamesIsRegisteredWithoutItsGlue)
{
    RunInstance();
    // The last slash of the name splits namespace from model, and the full name joins the two with
    // a dot. The rows put the unusable part in the namespace, in the model name behind a good
    // namespace, in a name without a namespace, and in a reserved word.
    const struct
    {
        const char* name;
        const char* full;
        const char* table; // Lua text of the model's table
    } rows[] = {{"a/b/Mover", "a/b.Mover", "_G [ 'a/b' ].Mover"},
                {"Folder/9Lives", "Folder.9Lives", "Folder [ '9Lives' ]"},
                {"Bad-Name", "Bad-Name", "_G [ 'Bad-Name' ]"},
                {"end", "end", "_G [ 'end' ]"}};
    for (const auto& row : rows)
    {
        model->SetName(String(row.name));
        gLines.clear();
        EXPECT_TRUE(stack->RegisterAIModel(model)) << row.name;
        // Three variables and seven fixed functions make ten warnings, and the closing message
        // makes eleven.
        ASSERT_EQ(gLines.size(), 11u) << row.name;
        for (u32 i = 0; i < 10; ++i)
            EXPECT_EQ(gLines[i].rfind("W:[string \"", 0), 0u) << row.name << ": " << gLines[i];
        EXPECT_EQ(gLines.back(), std::string("M:Registered AIModel '") + row.full + "'");
        EXPECT_TRUE(stack->IsAIModelRegistered(model)) << row.name;
        EXPECT_EQ(Eval(std::string("type ( ") + row.table + " )"), "table") << row.name;
        // The same model object is registered again under the next name, so it must be
        // unregistered first.
        stack->UnregisterAIModel(model);
    }
}

TEST_F(ScriptPackageTest, TemporaryHandlesAreOneBasedTypedAndEmptiedByReset)
{
    int a = 0, b = 0;
    // The same pointer gets a new handle on each request; handles aren't shared between equal
    // targets.
    EXPECT_EQ(stack->CreateTemporaryHandle(Handle::kObject, &a), 1u);
    EXPECT_EQ(stack->CreateTemporaryHandle(Handle::kObject, &a), 2u);
    EXPECT_EQ(stack->CreateTemporaryHandle(Handle::kScene, &b), 3u);
    EXPECT_EQ(stack->ResolveTemporaryHandle(1, Handle::kObject), &a);
    EXPECT_EQ(stack->ResolveTemporaryHandle(2, Handle::kObject), &a);
    // A handle resolves only when the type asked for is the one it was made with. The same null
    // answers 0, which is no handle, and 4, which lies past the last one.
    EXPECT_EQ(stack->ResolveTemporaryHandle(3, Handle::kObject), nullptr);
    EXPECT_EQ(stack->ResolveTemporaryHandle(3, Handle::kScene), &b);
    EXPECT_EQ(stack->ResolveTemporaryHandle(0, Handle::kObject), nullptr);
    EXPECT_EQ(stack->ResolveTemporaryHandle(4, Handle::kObject), nullptr);
    stack->Reset();
    EXPECT_EQ(stack->ResolveTemporaryHandle(1, Handle::kObject), nullptr);
    // Numbering starts over after a reset, so a handle number kept from before may now lead to
    // something else. This one takes number 1, and the loop below therefore starts at 2.
    EXPECT_EQ(stack->CreateTemporaryHandle(Handle::kScene, &b), 1u);
    // Past 1,024 entries the list still grows.
    for (u32 i = 2; i <= 3000; ++i)
        ASSERT_EQ(stack->CreateTemporaryHandle(Handle::kMesh, &a), i);
}

TEST_F(ScriptPackageTest, ErrorPrefixFormsFromChunkNames)
{
    // The marker in the chunk name gives the word in brackets, the text before it the model and
    // the text after it the function. In a state chunk the rest stays in one piece, "Idle_onLoop".
    // A name holding both markers is read as a function of "My_Handler_Model". Without a marker
    // the name stands alone, with a capital "Line", and a marker with nothing after it leaves the
    // part behind the dot empty.
    const struct
    {
        const char* chunk;
        int line;
        const char* expected;
    } rows[] = {{"Enemy_Handler_onInit", 12, "[Handler] Enemy.onInit (line 12): boom"},
                {"Enemy_State_Idle_onLoop", 3, "[State] Enemy.Idle_onLoop (line 3): boom"},
                {"My_Handler_Model_Function_update", 5, "[Function] My_Handler_Model.update (line 5): boom"},
                {"?", 1, "? (Line 1): boom"},
                {"Odd_Handler", 2, "[Handler] Odd. (line 2): boom"}};
    for (const auto& r : rows)
        EXPECT_STREQ(ScriptErrorPosition::Format(r.chunk, r.line, "boom").CStr(), r.expected) << r.chunk;
    // An error raised by a binding keeps its text.
    lua_settop(L, 0);
    // Level 0 tells Lua's error to add no position. The failed command leaves the message on top
    // of the stack, where the next line reads it.
    EXPECT_FALSE(stack->RunCommand("error ( 'plain', 0 )"));
    EXPECT_STREQ(lua_tostring(L, -1), "plain");

    // Through the engine's pcall, chunks of every kind of name: the chunk
    // text is the chunk identifier without its first nine characters (empty
    // when it is shorter), a long name is kept whole, and error keeps Lua's
    // own position.
    const std::string longName = "Enemy_Handler_" + std::string(60, 'h');
    const std::string index = "attempt to index local 't' (a nil value)";
    const struct
    {
        std::string name;
        std::string code;
        std::string expected;
    } chunks[] = {{"=Short", "local t = nil return t.x", " (Line 1): " + index},
                  {"@file.lua", "local t = nil return t.x", " (Line 1): " + index},
                  {"=AB_CDEFGHEnemy_Handler_onInit", "local t = nil return t.x",
                   "[Handler] Enemy.onInit (line 1): " + index},
                  {longName, "\\n\\nlocal t = nil return t.x",
                   "[Handler] Enemy." + std::string(60, 'h') + " (line 3): " + index},
                  {"Enemy_Handler_onInit", "error ( \"x\" )", "[string \"Enemy_Handler_onInit\"]:1: x"}};
    // pcall returns false and then the message; select with 2 passes on the message alone.
    for (const auto& c : chunks)
        EXPECT_EQ(Eval("select ( 2, pcall ( loadstring ( '" + c.code + "', '" + c.name + "' ) ) )"), c.expected)
            << c.name;
}

TEST_F(ScriptPackageTest, NativeTableFilledOnceWithTheRowsNativeForms)
{
    AINativeAPI* table = Kernel::GetInstance()->GetAINativeAPI();
    // Plug-ins reach the engine through this static pointer, so it has to be the same table that
    // the kernel holds.
    EXPECT_EQ(QovX::AIEngineAPI::pInstance, table);
    // One slot per native form of the packages built so far.
    u32 built = 0;
    for (u32 i = 0; i < ScriptNativeKeys::GetCount(); ++i)
        built += ScriptNativeKeys::GetAt(i).pFunction ? 1u : 0u;
    // The three log functions and the two debug functions are known to have native forms, which
    // sets the lower bound. The exact number is taken from the keys, so the test holds when
    // packages are added.
    EXPECT_GE(built, 5u);
    EXPECT_EQ(table->GetFilledSlotCount(), built);
    // These two keys lead to the first and the last slot, the places where a search over the slots
    // would go wrong by one.
    EXPECT_EQ(AINativeAPI::FindSlot(0x0C0B94C3), 0u);
    EXPECT_EQ(AINativeAPI::FindSlot(0xD748C5B1), AINativeAPI::kSlotCount - 1);
    u32 key = 0;
    ASSERT_TRUE(AINativeAPI::FindKey("log", "message", key));
    // Package and function name give the key, and the key gives the same function pointer that the
    // script row holds, so both ways lead to one implementation.
    EXPECT_EQ(table->GetFunction(key), Row("log", "message")->pNative);
    // A second game finds the table filled and keeps none.
    gLines.clear();
    AIStack second;
    // False here means that the table was already filled and was left as it is; nothing about the
    // native API is logged for it.
    EXPECT_FALSE(second.LoadNativeAPI(table));
    for (const std::string& line : gLines)
        EXPECT_EQ(line.find("native API"), std::string::npos) << line;
    // A key outside the table changes nothing.
    AINativeAPI other;
    other.RegisterCallback(0x12345678, Row("log", "message")->pNative);
    EXPECT_EQ(other.GetFilledSlotCount(), 0u);
    // Filling a separate, empty table directly does work on any stack and logs how many functions
    // it stored.
    EXPECT_TRUE(second.RegisterNativeAPICallbacks(&other));
    EXPECT_EQ(other.GetFilledSlotCount(), built);
    EXPECT_EQ(gLines.back(), "M:Registered " + std::to_string(built) + " native API functions");
}

// A plug-in with one package of two functions that report their position.
int Echo(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    for (int i = 0; i < argc && i < 40; ++i)
        results[i] = args[i];
    return argc + 10; // more than it wrote: the rest stay nil
}
// Reports three results, the second with a type number the engine doesn't know, to show that the
// results from there on are dropped, the valid third included.
int Odd(int, const QovX::AIVariable*, QovX::AIVariable* results)
{
    results[0].SetNumberValue(1);
    results[1].SetType(9);
    results[2].SetNumberValue(3);
    return 3;
}
// A package with fixed counts. GetFunctionAt doesn't check its index, so callers must stay below
// GetFunctionCount. The name isn't copied and must outlive the package, which the string literals
// used here do. The members are public so that a test can change them before registering.
class Package : public QovX::AIPackage
{
public:
    explicit Package(const char* name) : sName(name) {}
    const char* GetName() const override { return sName; }
    uint32_t GetFunctionCount() const override { return 2; }
    uint32_t GetConstantCount() const override { return 1; }
    const QovX::AIFunction* GetFunctionAt(uint32_t i) const override { return &aFunctions[i]; }
    const QovX::AIConstant* GetConstantAt(uint32_t) const override { return &oConstant; }
    const char* sName;
    // The order matters: the engine numbers a package's functions in this order, echo before odd,
    // and the tests call them by that number.
    QovX::AIFunction aFunctions[2] = {{"echo", &Echo}, {"odd", &Odd}};
    QovX::AIConstant oConstant = {"kAnswer", {}};
};
// A plug-in that offers just the one package. It holds the package by value, so the pointers it
// gives out are good only as long as the plug-in itself exists.
class Plugin : public QovX::Plugin
{
public:
    explicit Plugin(const char* name) : oPackage(name) { oPackage.oConstant.oValue.SetNumberValue(42); }
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return &oPackage; }
    Package oPackage;
};

TEST_F(ScriptPackageTest, PluginPackagesCallTheirFunctionsByPosition)
{
    Plugin tools("tools"), clash("log");
    ASSERT_TRUE(stack->RegisterNativePlugin(&tools));
    // Positions run on across plug-ins in order of registration. These two functions get 0 and 1,
    // and the next package accepted will start at 2.
    EXPECT_EQ(stack->GetNativePluginFunctionCount(), 2u);
    EXPECT_EQ(Eval("tools.kAnswer"), "42");
    // The count the plug-in reports, unset results as nil.
    EXPECT_EQ(Eval("select ( '#', tools.echo ( 1, nil, 'x' ) )"), "13");
    // The third value is still 'x', so the nil before it kept its place in both directions.
    EXPECT_EQ(Eval("select ( 3, tools.echo ( 1, nil, 'x' ) )"), "x");
    // At most 32 values each way.
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += (i ? ", " : "") + std::to_string(i);
    // Of the forty arguments 32 are passed on. Echo then reports ten more than it got, and that
    // count is limited to 32 as well.
    EXPECT_EQ(Eval("select ( '#', tools.echo ( " + forty + " ) )"), "32");
    // A result of an unknown type ends the list.
    EXPECT_EQ(Eval("select ( '#', tools.odd ( ) )"), "1");
    // Position 2 isn't taken yet, and calling it returns no values instead of raising an error.
    EXPECT_EQ(Eval("select ( '#', ai.callNativePluginFunction ( 2 ) )"), "0");
    // A package named like an engine package replaces its table; one named
    // "ai" is refused, the glue's package staying.
    gLines.clear();
    ASSERT_TRUE(stack->RegisterNativePlugin(&clash));
    // gLines[0] is evaluated only if the expectation fails, when the vector has at least one line.
    EXPECT_TRUE(gLines.empty()) << gLines[0];
    // The table is replaced as a whole and not merged, so the engine's own log functions are gone
    // from scripts on this stack.
    EXPECT_EQ(Eval("type ( log.message )"), "nil");
    EXPECT_EQ(Eval("log.kAnswer"), "42");
    EXPECT_EQ(Eval("select ( 2, log.echo ( 1, 'second' ) )"), "second");
    EXPECT_EQ(stack->GetNativePluginFunctionCount(), 4u);
    Plugin glue("ai");
    ASSERT_TRUE(stack->RegisterNativePlugin(&glue));
    // The plug-in itself is accepted and only its package is turned away, with a single warning.
    // The count of 4 checked below shows that a refused package uses up no positions.
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].rfind("W:Plug-in package 'ai'", 0), 0u);
    EXPECT_EQ(Eval("type ( ai.callNativePluginFunction )"), "function");
    EXPECT_EQ(stack->GetNativePluginFunctionCount(), 4u);
    // A package whose name is no Lua name gets its table, constants and
    // positions; its function statements fail to compile, each with Lua's
    // warning. So does a function whose name is no Lua name.
    Plugin dashed("my-tools"), named("named");
    // Changed before the registration, because the function's name goes into the statement
    // generated at that point.
    named.oPackage.aFunctions[0].pName = "bad name";
    gLines.clear();
    ASSERT_TRUE(stack->RegisterNativePlugin(&dashed));
    ASSERT_TRUE(stack->RegisterNativePlugin(&named));
    // Two warnings come from the functions of "my-tools" and one from "bad name"; the second
    // function of "named" compiles.
    ASSERT_EQ(gLines.size(), 3u);
    for (const std::string& line : gLines)
        EXPECT_EQ(line.rfind("W:[string \"", 0), 0u) << line;
    EXPECT_EQ(Eval("_G [ 'my-tools' ].kAnswer"), "42");
    EXPECT_EQ(Eval("type ( named.odd )"), "function");
    // Functions whose statement failed still take their positions: 4 and 5 for "my-tools", 6 and 7
    // for "named". Position 7 is therefore odd, which returns its one usable value.
    EXPECT_EQ(stack->GetNativePluginFunctionCount(), 8u);
    EXPECT_EQ(Eval("select ( '#', ai.callNativePluginFunction ( 7 ) )"), "1");
    // Across Reinit the plug-in tables come back with the same positions.
    ASSERT_TRUE(stack->Reinit());
    // The earlier pointer belongs to the state from before Reinit, and Eval reads its results
    // through L.
    L = stack->GetLuaState();
    EXPECT_EQ(Eval("select ( 2, tools.echo ( 1, 2 ) )"), "2");
    EXPECT_EQ(Eval("type ( ai )"), "table");
    // The plug-ins are locals of this test and are destroyed before TearDown runs, so the stack
    // has to let go of them here.
    stack->UnregisterAllNativePlugins();
}

// The frame's collection check: with 7,782 of the 8,192 blocks of the
// 16-byte pool in use it collects nothing, with 7,783 it runs a full
// collection.
TEST_F(ScriptPackageTest, TheFrameCollectsOnceAPoolIsMoreThanNinetyFivePercentUsed)
{
    // Leaves about four thousand small tables as garbage: t is local to the chunk, so nothing
    // refers to them once it has run.
    ASSERT_TRUE(stack->RunCommand("local t = { } for i = 1, 4000 do t [ i ] = { i } end"));
    const int before = stack->GetGCCount();
    std::vector<void*> taken;
    // If the pool were already this full, the loop below would take nothing and the check just
    // under the limit would prove nothing.
    ASSERT_LT(LUAMemoryWrapper_GetPoolUsedCount(0), 7782u);
    while (LUAMemoryWrapper_GetPoolUsedCount(0) < 7782)
        taken.push_back(LUAMemoryWrapper_realloc(nullptr, 0, 8));
    // Ninety-five percent of 8,192 is 7,782.4, so 7,782 blocks are still within the limit. The
    // blocks were taken straight from the allocator and not through Lua, so they fill the pool
    // without changing Lua's own count.
    stack->CallGC(false);
    EXPECT_EQ(stack->GetGCCount(), before);
    // One more block, 7,783, passes the limit.
    taken.push_back(LUAMemoryWrapper_realloc(nullptr, 0, 8));
    stack->CallGC(false);
    // The drop has to be a clear one, which the abandoned tables provide; a change of a few units
    // would not show that a full collection ran.
    EXPECT_LT(stack->GetGCCount(), before - 100);
    // Each block goes back with the size it was requested with, 8 bytes.
    for (void* p : taken)
        LUAMemoryWrapper_free(p, 8);
}

TEST_F(ScriptPackageTest, PluginValueViewsAndTheStringRing)
{
    // Spaces after the number are allowed, but any other text after it makes the whole value 0,
    // not just the part that could be read. An empty string is 0 too.
    const struct
    {
        const char* text;
        float number;
    } numbers[] = {{"12.5", 12.5f}, {"12.5  ", 12.5f}, {"12.5x", 0.0f}, {"", 0.0f}};
    for (const auto& n : numbers)
    {
        QovX::AIVariable v;
        v.SetStringValue(n.text);
        EXPECT_EQ(v.GetNumberValue(), n.number) << n.text;
    }
    QovX::AIVariable half, flag;
    half.SetNumberValue(0.5f);
    flag.SetBooleanValue(true);
    EXPECT_STREQ(half.GetStringValue(), "0.5");
    // A boolean has no text form, so callers must be ready for null here.
    EXPECT_EQ(flag.GetStringValue(), nullptr);
    // Puts the cursor 100 bytes before the end of the pool. A request for 200 doesn't fit there
    // and is served from the start, so strings handed out earlier from that part may be
    // overwritten once the ring comes round.
    QovX::AIVariable::iStringPoolCursor = QovX::AIVariable::iStringPoolSize - 100;
    EXPECT_EQ(QovX::AIVariable::GetStringPoolBuffer(200), QovX::AIVariable::pStringPool);
    // A request larger than the whole pool can't be met even from the start, so it returns null
    // and logs an error with both sizes.
    EXPECT_EQ(QovX::AIVariable::GetStringPoolBuffer(600000), nullptr);
    EXPECT_EQ(gLines.back(), "E:QovX::AIVariable::StringPool overflow: 600000 bytes requested, only 524288 available");
    // The refused request found too little room past the cursor: the cursor
    // went back to the start all the same.
    const char* abc = QovX::AIVariable::GetStringPoolBufferAndCopy("abc");
    EXPECT_EQ(abc, QovX::AIVariable::pStringPool);
    EXPECT_STREQ(abc, "abc");
    EXPECT_EQ(QovX::AIVariable::GetStringPoolBufferAndCopy(nullptr), nullptr);
}

} // namespace
