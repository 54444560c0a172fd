// The script-call contract: a body's stack comes from the calling Lua state
// (or, for a native form, from the plug-in call that reached it), never from
// the kernel's current game; handle parameters arrive resolved, and nil, a
// wrong kind or a stale handle fail the call the same declared way in both
// forms.
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Halvane {
namespace EngineCore {

// What the probe bodies were given, in call order.
std::vector<const void*> gProbeTargets;
std::vector<AIStack*> gProbeStacks;

bool ProbeObject(ScriptCall& call, Object* object, f32& found)
{
    gProbeTargets.push_back(object);
    gProbeStacks.push_back(call.GetStack());
    found = 1.0f;
    return true;
}

void ProbeMaybe(ScriptCall&, ScriptMaybe<Object> object, bool& nil)
{
    nil = object.IsNil();
}

bool ProbeEcho(ScriptCall&, Object* object, Object*& same)
{
    same = object;
    return true;
}

bool ProbeRefuse(ScriptCall&, f32& value)
{
    value = 1.0f;
    return false;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE probe
#define QOV_PACKAGE_CLASS ScriptCallTest_Probe
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/Scripting/ProbeRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gLines;
void Record(int, const char* text)
{
    gLines.push_back(text);
}

// A plug-in whose package "bridge" hands its arguments to the probe's native
// forms, as a plug-in calls the engine's natives: the path a native form
// takes in the product.
int BridgeObject(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return AIScriptAPI_probe_object(argc, args, results);
}
int BridgeMaybe(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return AIScriptAPI_probe_maybe(argc, args, results);
}
int BridgeEcho(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return AIScriptAPI_probe_echo(argc, args, results);
}
int BridgeRefuse(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return AIScriptAPI_probe_refuse(argc, args, results);
}
class BridgePackage : public QovX::AIPackage
{
public:
    const char* GetName() const override { return "bridge"; }
    uint32_t GetFunctionCount() const override { return 4; }
    uint32_t GetConstantCount() const override { return 0; }
    const QovX::AIFunction* GetFunctionAt(uint32_t i) const override { return &aFunctions[i]; }
    const QovX::AIConstant* GetConstantAt(uint32_t) const override { return nullptr; }
    QovX::AIFunction aFunctions[4] = {
        {"object", &BridgeObject}, {"maybe", &BridgeMaybe}, {"echo", &BridgeEcho}, {"refuse", &BridgeRefuse}};
};
class BridgePlugin : public QovX::Plugin
{
public:
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return &oPackage; }
    BridgePackage oPackage;
};

class ScriptCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        for (Game*& game : games)
        {
            ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
            AIStack* stack = game->GetAIStack();
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(AIScriptAPI_GetPackage_probe()));
            ASSERT_TRUE(stack->RegisterNativePlugin(&plugin));
            // Every value the calls return, joined: "a;b;" ("" for none).
            ASSERT_TRUE(stack->RunCommand("function J ( ... ) local s = '' for i = 1, select ( '#', ... ) do "
                                          "s = s .. tostring ( select ( i, ... ) ) .. ';' end return s end"));
        }
        gProbeTargets.clear();
        gProbeStacks.clear();
        gLines.clear();
        Log::SetMessageCallback(&Record);
        Log::SetWarningCallback(&Record);
        Log::SetErrorCallback(&Record);
    }
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        for (Game* game : games)
        {
            game->GetAIStack()->UnregisterAllNativePlugins();
            game->Release();
        }
        Kernel::GetInstance()->Shutdown();
    }
    // The joined values of expression, run in game's Lua state.
    std::string Eval(Game* game, const std::string& expression)
    {
        AIStack* stack = game->GetAIStack();
        EXPECT_TRUE(stack->RunCommand(("R = J ( " + expression + " )").c_str())) << expression;
        lua_State* L = stack->GetLuaState();
        lua_getglobal(L, "R");
        const std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }
    void SetHandleGlobal(Game* game, const char* name, u32 h)
    {
        lua_State* L = game->GetAIStack()->GetLuaState();
        lua_pushlightuserdata(L, (void*)(uintptr_t)h);
        lua_setglobal(L, name);
    }

    Game* games[2] = {nullptr, nullptr};
    BridgePlugin plugin;
};

TEST_F(ScriptCallTest, BadHandlesFailAlikeInBothForms)
{
    Game* game = games[0];
    AIStack* stack = game->GetAIStack();
    Kernel::GetInstance()->SetCurrentGame(game);
    Object* object = game->CreateRuntimeObject(nullptr, 0x80000001u);
    ASSERT_NE(object, nullptr);
    int scene = 0;
    // A handle of an earlier call: the list was emptied since.
    for (int i = 0; i < 3; ++i)
        stack->CreateTemporaryHandle(Handle::kObject, object);
    SetHandleGlobal(game, "STALE", 3);
    stack->Reset();
    SetHandleGlobal(game, "O", stack->CreateTemporaryHandle(Handle::kObject, object));
    SetHandleGlobal(game, "S", stack->CreateTemporaryHandle(Handle::kScene, &scene));
    SetHandleGlobal(game, "ZERO", 0);

    const struct
    {
        const char* argument;
        const char* object; // probe.object: nil on failure
        const char* maybe;  // probe.maybe: "false, 7" on failure
    } rows[] = {
        {"O", "1;", "false;"},        {"nil", "nil;", "true;"},          {"", "nil;", "true;"},
        {"S", "nil;", "false;7;"},    {"STALE", "nil;", "false;7;"},     {"ZERO", "nil;", "false;7;"},
        {"5", "nil;", "false;7;"},    {"'O'", "nil;", "false;7;"},
    };
    for (const auto& r : rows)
    {
        for (const char* form : {"probe", "bridge"})
        {
            const std::string arguments = std::string("( ") + r.argument + " )";
            EXPECT_EQ(Eval(game, std::string(form) + ".object " + arguments), r.object) << form << r.argument;
            EXPECT_EQ(Eval(game, std::string(form) + ".maybe " + arguments), r.maybe) << form << r.argument;
        }
    }
    // The body ran only for the object handle (once per form), and saw the object.
    EXPECT_EQ(gProbeTargets, std::vector<const void*>({object, object}));
    // A body refusing gives the row's failure results in both forms.
    EXPECT_EQ(Eval(game, "probe.refuse ( )"), "0;no;");
    EXPECT_EQ(Eval(game, "bridge.refuse ( )"), "0;no;");
    // A handed-out target comes back as a new handle of its kind.
    EXPECT_EQ(Eval(game, "type ( probe.echo ( O ) )"), "userdata;");
    EXPECT_EQ(Eval(game, "probe.object ( bridge.echo ( O ) )"), "1;");
    // Failures are declared by the row, not logged.
    EXPECT_TRUE(gLines.empty()) << gLines.front();
}

TEST_F(ScriptCallTest, EachGamesLuaStateReachesItsOwnStack)
{
    Object* objects[2];
    for (int i = 0; i < 2; ++i)
    {
        objects[i] = games[i]->CreateRuntimeObject(nullptr, 0x80000001u + (u32)i);
        ASSERT_NE(objects[i], nullptr);
        SetHandleGlobal(games[i], "O", games[i]->GetAIStack()->CreateTemporaryHandle(Handle::kObject, objects[i]));
    }
    EXPECT_EQ(AIStack::FromLuaState(games[0]->GetAIStack()->GetLuaState()), games[0]->GetAIStack());
    lua_State* foreign = luaL_newstate();
    EXPECT_EQ(AIStack::FromLuaState(foreign), nullptr);
    lua_close(foreign);

    // Whichever game the kernel calls current (the other one, or none), a
    // call resolves its handle in the stack of the state it runs in.
    for (Game* current : {games[1], (Game*)nullptr, games[0]})
    {
        Kernel::GetInstance()->SetCurrentGame(current);
        for (int i = 0; i < 2; ++i)
            for (const char* form : {"probe", "bridge"})
            {
                gProbeTargets.clear();
                gProbeStacks.clear();
                EXPECT_EQ(Eval(games[i], std::string(form) + ".object ( O )"), "1;") << form << i;
                ASSERT_EQ(gProbeTargets.size(), 1u);
                EXPECT_EQ(gProbeTargets[0], objects[i]);
                EXPECT_EQ(gProbeStacks[0], games[i]->GetAIStack());
            }
    }
    // A handle made by one game's call means nothing in the other's list.
    games[1]->GetAIStack()->Reset();
    EXPECT_EQ(Eval(games[1], "probe.object ( O )"), "nil;");
    // Outside any plug-in call a native form has no stack: nothing resolves.
    QovX::AIVariable arg, out[1];
    arg.SetHandleValue(1);
    EXPECT_EQ(AIScriptAPI_probe_object(1, &arg, out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNil);
}

TEST_F(ScriptCallTest, EventsGoToTheMessagesOfTheCallingGame)
{
    Game* game = games[0];
    Kernel::GetInstance()->SetCurrentGame(game);
    ASSERT_TRUE(game->Run());
    AIModel* model = nullptr;
    ASSERT_TRUE(AIModel::Create(model));
    model->SetName(String("Enemy"));
    AIInstance* instance = nullptr;
    ASSERT_TRUE(Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0));
    instance->SetModel(model);
    instance->SetOwners(nullptr, game->GetCurrentPlayer());
    ASSERT_TRUE(AIInstance::PushRunningInstance(instance));
    Kernel::GetInstance()->SetCurrentGame(games[1]);
    const u32 mine = game->GetMessageManager()->GetImmediateQueueSize();
    const u32 other = games[1]->GetMessageManager()->GetImmediateQueueSize();
    ASSERT_TRUE(game->GetAIStack()->RunCommand("ai.sendEvent ( 'onHit', 1 ) ai.changeState ( 'Idle' )"));
    EXPECT_GT(game->GetMessageManager()->GetImmediateQueueSize(), mine);
    EXPECT_EQ(games[1]->GetMessageManager()->GetImmediateQueueSize(), other);
    AIInstance::PopRunningInstance();
    Memory::Free(instance, true);
    model->Release();
}

} // namespace
