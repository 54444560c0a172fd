// The Lua runtime of a game end to end: AI models written, compiled to Lua
// 5.1 chunks and packed, then run headless by a game for frames. The
// scripts record what runs through the log package; a test plug-in nests
// handler calls. Also the AIStack's own rules: handles, base library, error
// positions, glue and the packages opened per model.
#include "EngineCore/External/LUA/LUAChunkCheck.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gMessages;
std::vector<std::string> gWarnings;
void RecordMessage(int, const char* text)
{
    // Only what the scripts wrote: their lines start with "T:".
    if (std::string(text).rfind("T:", 0) == 0)
        gMessages.push_back(text + 2);
}
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// A plug-in whose nest.call(depth) calls the running instance's onDeep
// handler again from native code: calls into AI code nest.
// With gTarget set, calls gTarget's onPong with a text argument instead
// (gRepeat times when set).
AIInstance* gTarget = nullptr;
int gRepeat = 0;
int NestCall(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    AIVariable depth;
    if (gTarget)
    {
        depth.SetStringValue(argc > 0 ? args[0].GetStringValue() : "");
        bool ok = true;
        for (int i = 0; i < (gRepeat > 0 ? gRepeat : 1); ++i)
            ok = gTarget->CallHandler("onPong", 1, &depth) && ok;
        // The outer call's string argument is still alive.
        results[0].SetBooleanValue(ok && argc > 0 && std::string(args[0].GetStringValue()) == "ping");
        return 1;
    }
    depth.SetNumberValue(argc > 0 ? args[0].GetNumberValue() : 0.0f);
    const bool ok = instance && instance->CallHandler("onDeep", 1, &depth);
    results[0].SetBooleanValue(ok);
    return 1;
}

// A native plug-in of one script package: the functions and constants given.
class TestPackage : public QovX::AIPackage
{
public:
    TestPackage(const char* name, std::vector<QovX::AIFunction> functions, std::vector<QovX::AIConstant> constants)
        : sName(name), aFunctions(std::move(functions)), aConstants(std::move(constants))
    {
    }
    const char* GetName() const override { return sName; }
    uint32_t GetFunctionCount() const override { return (uint32_t)aFunctions.size(); }
    uint32_t GetConstantCount() const override { return (uint32_t)aConstants.size(); }
    const QovX::AIFunction* GetFunctionAt(uint32_t i) const override { return &aFunctions.at(i); }
    const QovX::AIConstant* GetConstantAt(uint32_t i) const override { return &aConstants.at(i); }
    const char* sName;
    std::vector<QovX::AIFunction> aFunctions;
    std::vector<QovX::AIConstant> aConstants;
};

class TestPlugin : public QovX::Plugin
{
public:
    explicit TestPlugin(TestPackage package) : oPackage(std::move(package)) {}
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return &oPackage; }
    TestPackage oPackage;
};

struct NestPlugin : TestPlugin
{
    NestPlugin() : TestPlugin(TestPackage("nest", {{"call", &NestCall}}, {{"kLimit", {}}})) {}
};

struct Member
{
    enum Kind
    {
        kHandler,
        kState,
        kFunction
    } eKind;
    const char* pName;
    const char* pParameters;
    const char* pBody; // for a state: onEnter|onLoop|onLeave bodies joined by '|'
};

class AIRuntimeTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        for (AIModel* m : models)
            m->Release();
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // Authoring: each model with its members, compiled and saved, in a pack.
    void Author(const std::vector<std::pair<std::string, std::vector<Member>>>& list, const char* initialState,
                const std::vector<std::string>& numberVariables)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        const std::string home = authoring.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts' '" + home + "Resources/AIModels'").c_str()), 0);
        ResourceFactory* factory = k->GetResourceFactory();
        // Pack entries: the name the player opens (relative to its home), and
        // the authored file.
        std::vector<std::pair<std::string, std::string>> entries;
        const auto entry = [&](const String& loadPath, const String& file) {
            entries.emplace_back(loadPath.CStr() + home.size(), file.CStr());
        };
        for (const auto& model : list)
        {
            // A model kept in a folder is saved in that folder and its
            // compiled scripts go where the player looks for them.
            const std::string folder = model.first.substr(0, model.first.rfind('/') + 1);
            ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts/" + folder + "' '" + home +
                                   "Resources/AIModels/" + folder + "' '" + home + folder + "Resources/Scripts'")
                                      .c_str()),
                      0);
            AIModel* m = static_cast<AIModel*>(
                factory->CreatePersistantResource(Resource::kTypeAIModel, String(model.first.c_str())));
            ASSERT_NE(m, nullptr);
            for (const std::string& v : numberVariables)
                ASSERT_TRUE(m->AddVariable(String(v.c_str())));
            for (const Member& member : model.second)
            {
                if (member.eKind == Member::kHandler)
                    ASSERT_TRUE(m->AddHandler(String(member.pName), String(member.pParameters), false, String("T"),
                                              String(member.pBody)));
                else if (member.eKind == Member::kFunction)
                    ASSERT_TRUE(m->AddFunction(String(member.pName), String("T"), String(member.pBody)));
                else
                {
                    std::string b = member.pBody;
                    const size_t a = b.find('|'), c = b.find('|', a + 1);
                    ASSERT_TRUE(m->AddState(String(member.pName), String("T"), String(b.substr(0, a).c_str()),
                                            String(b.substr(a + 1, c - a - 1).c_str()),
                                            String(b.substr(c + 1).c_str())));
                }
            }
            for (u32 i = 0; i < m->GetStateCount(); ++i)
                if (initialState && m->GetStateNameAt(i) == initialState)
                    m->SetStateAsInitial(i);
            m->Optimize();
            String error;
            ASSERT_GE(Halvane::Tools::CompileAIModelScripts(*m, error), 0) << error.CStr();
            ASSERT_TRUE(m->Save());
            entry(m->GetLoadPath(nullptr), m->GetSavePath());
            Array<Script*> scripts;
            m->SearchReferencedScripts(scripts);
            for (u32 i = 0; i < scripts.GetCount(); ++i)
                entry(scripts[i]->GetLoadPath("lub"), scripts[i]->GetLoadPath("lub"));
            m->Release();
        }
        PakFile builder;
        builder.SetPath(String("Content"));
        for (const auto& e : entries)
            ASSERT_TRUE(builder.AddFile(String(e.first.c_str()), String(e.second.c_str()), false)) << e.first;
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(authoring.Path().c_str()), false, true));
        pack = builder.GetBuiltPath().CStr();
        k->Shutdown();
    }

    // The player: an empty home, the pack, a running game with one user
    // whose main AI models are the given ones.
    void Play(const std::vector<std::string>& names)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String((player.Path() + "/").c_str()));
        // The file manager owns its packs and deletes them.
        PakFile* pak = new PakFile;
        ASSERT_TRUE(pak->LoadPakFile(String(pack.c_str()), nullptr, String(""), 0, nullptr));
        k->GetFileManager()->AddPakFile(pak);
        pak->SetUsePakSystem(true);
        Log::SetMessageCallback(&RecordMessage);
        Log::SetWarningCallback(&RecordWarning);
        gMessages.clear();
        gWarnings.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        for (const std::string& name : names)
        {
            AIModel* m = static_cast<AIModel*>(
                k->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(name.c_str())));
            ASSERT_NE(m, nullptr) << name;
            models.push_back(m);
            game->AddPlayerMainAIModel(m);
        }
        ASSERT_TRUE(game->Run());
    }

    // Editor mode without a pack: an empty home (scriptsFolder made under
    // its scripts), the log recorded and a game that is not running yet,
    // with "log" opened (package names are found in compiled code only).
    void StartEditorGame(const char* scriptsFolder = "")
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        const std::string home = authoring.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts/" + scriptsFolder + "' '" + home +
                               "Resources/AIModels'")
                                  .c_str()),
                  0);
        Log::SetMessageCallback(&RecordMessage);
        Log::SetWarningCallback(&RecordWarning);
        gMessages.clear();
        gWarnings.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        game->GetAIStack()->RegisterScriptAPIPackage(k->GetAIScriptAPI()->FindPackage("log"));
    }

    // A model of the game's user (with forUser) whose one handler's script is
    // chunk, run as source as it is.
    void AddSourceModel(const char* name, const char* handler, const char* chunk, bool forUser = true)
    {
        AIModel* m = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
            Resource::kTypeAIModel, String(name)));
        ASSERT_NE(m, nullptr);
        models.push_back(m);
        ASSERT_TRUE(m->AddHandler(String(handler), String(""), false, String("T"), String("")));
        m->GetHandler(String(handler))->GetScript()->SetText(String(chunk));
        m->GetHandler(String(handler))->SetFlags(0);
        if (forUser)
            game->AddPlayerMainAIModel(m);
    }

    AIInstance* UserInstance(u32 i = 0)
    {
        return game->GetCurrentPlayer()->GetAIController()->GetAIInstanceAt(i);
    }

    QovTest::TempDir authoring;
    QovTest::TempDir player;
    std::string pack;
    Game* game = nullptr;
    std::vector<AIModel*> models;
};

TEST_F(AIRuntimeTest, FramesCallInitThenStateEnterThenFrameAndLoop)
{
    Author({{"Hero",
             {{Member::kHandler, "onInit", "", "\tlog.message ( \"T:onInit \", this.count ( ) )\n"},
              {Member::kHandler, "onActivate", "", "\tlog.message ( \"T:onActivate\" )\n"},
              {Member::kHandler, "onEnterFrame", "", "\tlog.message ( \"T:onEnterFrame\" )\n"},
              {Member::kState, "Idle", "",
               "\tlog.message ( \"T:Idle_onEnter\" )\n|"
               "\tthis.count ( this.count ( ) + 1 )\n\tlog.message ( \"T:Idle_onLoop \", this.count ( ) )\n|"}}}},
           "Idle", {"count"});
    Play({"Hero"});

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    // A user's instance gets no onActivate.
    const std::vector<std::string> expected = {"onInit 0",     "Idle_onEnter", "onEnterFrame",
                                               "Idle_onLoop 1", "onEnterFrame", "Idle_onLoop 2"};
    EXPECT_EQ(gMessages, expected);
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    // The variable lives in the instance.
    ASSERT_NE(UserInstance()->GetVariable(0), nullptr);
    EXPECT_EQ(UserInstance()->GetVariable(0)->GetNumberValue(), 2.0f);
    EXPECT_EQ(AIInstance::GetRunningInstanceCount(), 0u);

    // Only what the model's code names is opened besides "ai".
    lua_State* L = game->GetAIStack()->GetLuaState();
    lua_getglobal(L, "log");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "message");
    EXPECT_TRUE(lua_iscfunction(L, -1));
    lua_getfield(L, -2, "warning");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
    lua_getglobal(L, "debug");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

TEST_F(AIRuntimeTest, ALongStateNameCallsItsWholeProcedureNames)
{
    // 121 characters: "<name>_onLoop" no longer fits a 128-byte buffer.
    const std::string name(121, 's');
    Author({{"Long", {{Member::kState, name.c_str(), "", "\tlog.message ( \"T:enter\" )\n|\tlog.message ( \"T:loop\" )\n|"}}}},
           name.c_str(), {});
    Play({"Long"});
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    const std::vector<std::string> expected = {"enter", "loop"};
    EXPECT_EQ(gMessages, expected);
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

TEST_F(AIRuntimeTest, StatesThatHandOverInTurnEachLoopTheirOwnProcedure)
{
    Author({{"Walker",
             {{Member::kHandler, "onEnterFrame", "", "\tlog.message ( \"T:frame\" )\n"},
              {Member::kState, "Walk", "", "|\tlog.message ( \"T:walk\" )\n\tthis.Trot ( )\n|"},
              {Member::kState, "Trot", "", "|\tlog.message ( \"T:trot\" )\n\tthis.Walk ( )\n|"}}}},
           "Walk", {});
    Play({"Walker"});
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"frame", "walk", "frame", "trot", "frame", "walk"}));
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

TEST_F(AIRuntimeTest, StateChangesAndEventsTravelThroughTheMessageQueue)
{
    Author({{"Door",
             {{Member::kHandler, "onInit", "", "\tthis.sendEvent ( \"onKnock\", 3, \"x\", nil, true )\n"},
              {Member::kHandler, "onKnock", "n, s, o, b",
               "\tlog.message ( \"T:onKnock \", n, s, o, b )\n\tthis.Open ( )\n"},
              {Member::kState, "Closed", "", "\tlog.message ( \"T:Closed_onEnter\" )\n||"
                                               "\tlog.message ( \"T:Closed_onLeave\" )\n"},
              {Member::kState, "Open", "", "\tlog.message ( \"T:Open_onEnter\" )\n||"}}}},
           "Closed", {});
    Play({"Door"});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    const std::vector<std::string> expected = {"Closed_onEnter", "onKnock 3xniltrue", "Closed_onLeave",
                                               "Open_onEnter"};
    EXPECT_EQ(gMessages, expected);
}

TEST_F(AIRuntimeTest, TheSeventeenthNestedCallIsRefusedSilently)
{
    Author({{"Deep",
             {{Member::kHandler, "onDeep", "n",
               "\tlog.message ( \"T:depth \", n )\n"
               "\tif not nest.call ( n + 1 ) then log.message ( \"T:refused at \", n + 1 ) end\n"}}}},
           nullptr, {});
    Play({"Deep"});
    NestPlugin plugin;
    ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
    EXPECT_FALSE(game->GetAIStack()->RegisterNativePlugin(&plugin));
    ASSERT_TRUE(game->RunOneFrame());
    gMessages.clear();
    gWarnings.clear();

    AIVariable one;
    one.SetNumberValue(1.0f);
    // Outside a frame only the current game's scripts can run.
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    EXPECT_FALSE(UserInstance()->CallHandler("onDeep", 1, &one));
    Kernel::GetInstance()->SetCurrentGame(game);
    EXPECT_TRUE(UserInstance()->CallHandler("onDeep", 1, &one));
    ASSERT_EQ(gMessages.size(), 17u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gMessages[i], "depth " + std::to_string(i + 1));
    EXPECT_EQ(gMessages[16], "refused at 17");
    EXPECT_TRUE(gWarnings.empty());
    EXPECT_EQ(AIInstance::GetRunningInstance(), nullptr);
    game->GetAIStack()->UnregisterAllNativePlugins();
}

TEST_F(AIRuntimeTest, AfterANestedCallTheOuterScriptSeesItsOwnModel)
{
    Author({{"Outer",
             {{Member::kHandler, "onPing", "",
               "\tlocal ok = nest.call ( \"ping\" )\n"
               "\tlog.message ( \"T:outer \", ok, \" \", this == Outer, \" \", this.count ( ) )\n"},
              {Member::kHandler, "onEnterFrame", "",
               "\tlog.message ( \"T:frame \", nest.call ( \"ping\" ), \" \", this == Outer )\n"}}},
            {"Inner", {{Member::kHandler, "onPong", "s", "\tlog.message ( \"T:inner \", s, \" \", this == Inner )\n"}}}},
           nullptr, {"count"});
    Play({"Outer", "Inner"});
    NestPlugin plugin;
    ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
    ASSERT_TRUE(game->RunOneFrame());
    Kernel::GetInstance()->SetCurrentGame(game);
    gTarget = UserInstance(1);
    EXPECT_TRUE(UserInstance(0)->CallHandler("onPing", 0, nullptr));
    gTarget = nullptr;
    EXPECT_EQ(gMessages, std::vector<std::string>({"inner ping true", "outer true true 0"}));
    // The same from the frame step's own call, frame after frame.
    gMessages.clear();
    gTarget = UserInstance(1);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    gTarget = nullptr;
    EXPECT_EQ(gMessages, std::vector<std::string>({"inner ping true", "frame true true", "inner ping true",
                                                   "frame true true"}));
    EXPECT_EQ(AIInstance::GetRunningInstanceCount(), 0u);
    game->GetAIStack()->UnregisterAllNativePlugins();
}

TEST_F(AIRuntimeTest, ManyCallsFromOneBindingAndManyArgumentsFitTheLuaStack)
{
    Author({{"Outer", {{Member::kHandler, "onPing", "", "\tlog.message ( \"T:outer \", nest.call ( \"ping\" ) )\n"}}},
            {"Inner", {{Member::kHandler, "onPong", "...", "\tlog.message ( \"T:\", select ( \"#\", ... ) )\n"}}}},
           nullptr, {});
    Play({"Outer", "Inner"});
    NestPlugin plugin;
    ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
    ASSERT_TRUE(game->RunOneFrame());
    Kernel::GetInstance()->SetCurrentGame(game);
    // A call with more arguments than a fresh Lua frame holds.
    std::vector<AIVariable> args(200);
    for (size_t i = 0; i < args.size(); ++i)
        args[i].SetNumberValue((f32)i);
    EXPECT_TRUE(UserInstance(1)->CallHandler("onPong", (u8)args.size(), args.data()));
    EXPECT_EQ(gMessages, std::vector<std::string>({"200"}));
    // One binding call makes 300 calls into another instance.
    gMessages.clear();
    gTarget = UserInstance(1);
    gRepeat = 300;
    EXPECT_TRUE(UserInstance(0)->CallHandler("onPing", 0, nullptr));
    gTarget = nullptr;
    gRepeat = 0;
    ASSERT_EQ(gMessages.size(), 301u);
    EXPECT_EQ(gMessages[299], "1");
    EXPECT_EQ(gMessages[300], "outer true");
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    game->GetAIStack()->UnregisterAllNativePlugins();
}

TEST_F(AIRuntimeTest, ModelsInAFolderShareTheirNamespaceTable)
{
    // Source scripts run as they are (editor mode): a chunk of a model in a
    // folder defines its members on the bare model name.
    ASSERT_NO_FATAL_FAILURE(StartEditorGame("Folder"));
    ASSERT_NO_FATAL_FAILURE(AddSourceModel("Folder/Player", "onInit",
                                           "function Player.onInit ( ) log.message ( \"T:player \", this == "
                                           "Folder.Player, \" \", type ( Player ) ) end"));
    ASSERT_NO_FATAL_FAILURE(AddSourceModel("Folder/Boss", "onInit",
                                           "function Boss.onInit ( ) log.message ( \"T:boss \", type ( "
                                           "Folder.Player ), \" \", this == Folder.Boss ) end"));
    ASSERT_TRUE(game->Run());
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"player true nil", "boss table true"}));
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

// A model in a folder of two levels runs: its chunk defines its members on
// the bare model name, its handlers see it as "this" and its calls find it
// under the folder's name.
TEST_F(AIRuntimeTest, AModelInAFolderOfTwoLevelsRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartEditorGame("a/b"));
    ASSERT_NO_FATAL_FAILURE(AddSourceModel("a/b/Walker", "onInit",
                                           "function Walker.onInit ( ) log.message ( \"T:init \", this == "
                                           "_G [ 'a/b' ].Walker ) end"));
    ASSERT_TRUE(models[0]->AddHandler(String("onEnterFrame"), String(""), false, String("T"), String("")));
    models[0]->GetHandler(String("onEnterFrame"))
        ->GetScript()
        ->SetText(String("function Walker.onEnterFrame ( ) log.message ( \"T:frame \", this == _G [ 'a/b' ].Walker ) "
                         "end"));
    models[0]->GetHandler(String("onEnterFrame"))->SetFlags(0);
    ASSERT_TRUE(game->Run());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"init true", "frame true", "frame true"}));
    EXPECT_TRUE(game->GetAIStack()->IsAIModelRegistered(models[0]));
}

// A "." in a model's name is read as Lua reads it, by the glue, the scripts
// and the calls alike: "Enemy.v2" is the member v2 of the global Enemy and
// its state procedures are found there too; a model named after a package
// ("log.Tracer", a plug-in's "nest.Probe") gets its table inside the
// package's, which keeps its functions; "Folder/Old.Boss" lives in
// Folder.Old and leaves the table of "Folder/Boss" alone.
TEST_F(AIRuntimeTest, ADotInAModelsNameIsReadAsLuaReadsIt)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> models; // name, onEnterFrame chunk
        bool withPlugin;
        std::vector<std::string> expected; // after three frames
    };
    const Case cases[] = {
        {{{"Enemy.v2", "function Enemy.v2.onEnterFrame ( ) log.message ( \"T:frame \", this == Enemy.v2, \" \", "
                       "type ( Enemy.v2.getObject ) ) end"}},
         false,
         {"frame true function", "idle true", "frame true function", "idle true"}},
        {{{"log.Tracer", "function log.Tracer.onEnterFrame ( ) log.message ( \"T:tracer \", this == log.Tracer ) end"}},
         false,
         {"tracer true", "tracer true"}},
        {{{"nest.Probe", "function nest.Probe.onEnterFrame ( ) log.message ( \"T:probe \", this == nest.Probe, \" \", "
                         "type ( nest.call ) ) end"}},
         true,
         {"probe true function", "probe true function"}},
        {{{"Folder/Boss", "function Boss.onEnterFrame ( ) log.message ( \"T:boss \", this == Folder.Boss ) end"},
          {"Folder/Old.Boss", "function Old.Boss.onEnterFrame ( ) log.message ( \"T:old \", this == "
                              "Folder.Old.Boss ) end"}},
         false,
         {"boss true", "old true", "boss true", "old true"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.models[0].first);
        ASSERT_NO_FATAL_FAILURE(StartEditorGame("Folder"));
        for (const auto& model : c.models)
            ASSERT_NO_FATAL_FAILURE(AddSourceModel(model.first, "onEnterFrame", model.second));
        if (models[0]->GetLuaName() == "Enemy.v2")
        {
            ASSERT_TRUE(models[0]->AddState(String("Idle"), String("T"), String(""),
                                            String("\tlog.message ( \"T:idle \", this == Enemy.v2 )\n"), String("")));
            models[0]->SetStateAsInitial(0);
        }
        ASSERT_TRUE(game->Run());
        NestPlugin plugin;
        if (c.withPlugin)
            ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(game->RunOneFrame());
        EXPECT_EQ(gMessages, c.expected);
        EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
        for (AIModel* m : models)
            EXPECT_TRUE(game->GetAIStack()->IsAIModelRegistered(m));
        game->GetAIStack()->UnregisterAllNativePlugins();
        TearDown();
        game = nullptr;
        models.clear();
    }
}

// What a frame's call finds is read at the call: a handler a script
// replaces runs in its new form from the next call on, a second model of
// the same Lua name, once registered, is what the first model's instances
// call too, and models called one after the other or after a handler that
// assigned "this" each see their own table.
TEST_F(AIRuntimeTest, ReplacedHandlersAndASecondModelOfTheSameNameTakeEffectAtOnce)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> models; // name, onEnterFrame chunk
        std::vector<std::string> expected;                       // after four frames
    };
    const Case cases[] = {
        {{{"Swap", "function Swap.onEnterFrame ( ) log.message ( \"T:first\" ) "
                   "Swap.onEnterFrame = function ( ) log.message ( \"T:second\" ) end end"}},
         {"first", "second", "second"}},
        {{{"Ticker", "function Ticker.onEnterFrame ( ) log.message ( \"T:a\" ) end"},
          {"Ticker", "function Ticker.onEnterFrame ( ) log.message ( \"T:b\" ) end"}},
         {"a", "b", "b", "b", "b", "b"}},
        {{{"Left", "function Left.onEnterFrame ( ) log.message ( \"T:left \", this == Left ) end"},
          {"Right", "function Right.onEnterFrame ( ) log.message ( \"T:right \", this == Right ) end"}},
         {"left true", "right true", "left true", "right true", "left true", "right true"}},
        // A handler that assigns "this" leaves the next call its own model.
        {{{"Self", "function Self.onEnterFrame ( ) log.message ( \"T:\", this == Self ) this = false end"}},
         {"true", "true", "true"}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NO_FATAL_FAILURE(StartEditorGame());
        for (const auto& model : c.models)
            ASSERT_NO_FATAL_FAILURE(AddSourceModel(model.first, "onEnterFrame", model.second));
        ASSERT_TRUE(game->Run());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(game->RunOneFrame());
        EXPECT_EQ(gMessages, c.expected);
        EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
        TearDown();
        game = nullptr;
        models.clear();
    }
}

// Frame after frame the same model's handler is called with the stack the
// previous call left: a call that failed (its error value left above the
// model's table) and a handler that puts a new table under the model's
// name are followed by calls that see the model's current table as "this".
TEST_F(AIRuntimeTest, FrameCallsOfOneModelSeeItsTableAfterFailuresAndReplacements)
{
    ASSERT_NO_FATAL_FAILURE(StartEditorGame());
    ASSERT_NO_FATAL_FAILURE(AddSourceModel(
        "Tick", "onEnterFrame",
        "function Tick.onEnterFrame ( ) "
        "Tick.n = ( Tick.n or 0 ) + 1 "
        "log.message ( \"T:\", Tick.n, \" \", this == Tick, \" \", Tick.tag or \"-\" ) "
        "if Tick.n == 2 then error ( \"boom\" ) end "
        "if Tick.n == 4 then Tick = { onEnterFrame = Tick.onEnterFrame, n = Tick.n, tag = \"new\" } end "
        "end"));
    ASSERT_TRUE(game->Run());
    // The first frame initialises: six calls in seven frames.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"1 true -", "2 true -", "3 true -", "4 true -", "5 true new",
                                                   "6 true new"}));
    // A run-time error is not logged.
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

// Frame after frame the calls of one model, its handler failing at every
// other call and its looping state's procedure after it, leave the Lua
// stack as high after every frame as after the first, and code that
// empties the stack or pushes on it between frames without the AI stack
// knowing changes nothing of the next frame's calls.
TEST_F(AIRuntimeTest, FrameCallsKeepTheStackHeightThroughFailuresAndOutsideChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(lua_State*)> between; // run on the game's Lua state between frames
    };
    const Case cases[] = {
        {"nothing between", [](lua_State*) {}},
        {"the stack emptied", [](lua_State* L) { lua_settop(L, 0); }},
        {"values pushed",
         [](lua_State* L) {
             lua_pushnumber(L, 1);
             lua_pushliteral(L, "Tick");
             lua_newtable(L);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartEditorGame());
        ASSERT_NO_FATAL_FAILURE(AddSourceModel("Tick", "onEnterFrame",
                                               "function Tick.onEnterFrame ( ) Tick.n = ( Tick.n or 0 ) + 1 "
                                               "log.message ( \"T:tick \", Tick.n, \" \", this == Tick ) "
                                               "if Tick.n % 2 == 0 then error ( \"boom\" ) end end"));
        ASSERT_TRUE(models[0]->AddState(String("Idle"), String("T"), String(""),
                                        String("\tlog.message ( \"T:idle \", this == Tick )\n"), String("")));
        models[0]->SetStateAsInitial(0);
        ASSERT_TRUE(game->Run());
        lua_State* L = game->GetAIStack()->GetLuaState();
        // The first frame initialises.
        ASSERT_TRUE(game->RunOneFrame());
        ASSERT_TRUE(game->RunOneFrame());
        const int height = lua_gettop(L);
        for (int frame = 0; frame < 4; ++frame)
        {
            c.between(L);
            ASSERT_TRUE(game->RunOneFrame());
            EXPECT_EQ(lua_gettop(L), height) << "frame " << frame;
        }
        EXPECT_EQ(gMessages, std::vector<std::string>({"tick 1 true", "idle true", "tick 2 true", "idle true",
                                                       "tick 3 true", "idle true", "tick 4 true", "idle true",
                                                       "tick 5 true", "idle true"}));
        // The failures are not logged; no call is left running.
        EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
        EXPECT_EQ(AIInstance::GetRunningInstanceCount(), 0u);
        TearDown();
        game = nullptr;
        models.clear();
    }
}

namespace {

// A plug-in whose functions change the user's AI controller from a script:
// ctl.remove ( "B" ), ctl.add ( "D" ), ctl.enable ( "B", false ) and
// ctl.state ( "B", "Run" ), as the script packages do for an object.
Game* gControlled = nullptr;
std::vector<AIModel*>* gModels = nullptr;

AIController* ControlledController()
{
    return gControlled->GetCurrentPlayer()->GetAIController();
}

int ControlRemove(int argc, const QovX::AIVariable* args, QovX::AIVariable*)
{
    if (AIInstance* instance = argc > 0 ? ControlledController()->GetAIInstance(String(args[0].GetStringValue()))
                                        : nullptr)
        ControlledController()->RemoveAIInstance(instance->GetModel());
    return 0;
}

int ControlAdd(int argc, const QovX::AIVariable* args, QovX::AIVariable*)
{
    for (AIModel* m : *gModels)
        if (argc > 0 && m->GetLuaName() == args[0].GetStringValue())
            ControlledController()->AddAIInstance(m);
    return 0;
}

int ControlEnable(int argc, const QovX::AIVariable* args, QovX::AIVariable*)
{
    if (AIInstance* instance = argc > 1 ? ControlledController()->GetAIInstance(String(args[0].GetStringValue()))
                                        : nullptr)
        instance->Enable(args[1].GetBooleanValue());
    return 0;
}

int ControlState(int argc, const QovX::AIVariable* args, QovX::AIVariable*)
{
    if (AIInstance* instance = argc > 1 ? ControlledController()->GetAIInstance(String(args[0].GetStringValue()))
                                        : nullptr)
        instance->CallState(args[1].GetStringValue());
    return 0;
}

struct ControlPlugin : TestPlugin
{
    ControlPlugin()
        : TestPlugin(TestPackage("ctl",
                                 {{"remove", &ControlRemove},
                                  {"add", &ControlAdd},
                                  {"enable", &ControlEnable},
                                  {"state", &ControlState}},
                                 {}))
    {
    }
};

} // namespace

// The frame step walks the user's instances in their order, reading the
// list again at every step: what an earlier handler of the same frame did
// to a later instance (removed, added, disabled, enabled, put in another
// state) is what that instance does in that very frame, and removing an
// earlier instance shifts the next one past the step. Models A, B and C
// (and D, added by a script) log their onEnterFrame; A acts on its second
// and third calls, B on its second; B's states log their onLoop.
TEST_F(AIRuntimeTest, TheFrameStepFollowsWhatEarlierHandlersOfTheFrameDid)
{
    struct Case
    {
        const char* name;
        const char* aActs; // Lua run by A's onEnterFrame, with n its call count
        const char* bActs; // the same for B
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a later instance removed", "if n == 2 then ctl.remove ( 'C' ) end", "",
         {"A1", "B1", "B idle", "C1", "A2", "B2", "B idle", "A3", "B3", "B idle"}},
        {"an earlier instance removed", "", "if n == 2 then ctl.remove ( 'A' ) end",
         // C moves into B's place while B runs: the step after B is past it.
         {"A1", "B1", "B idle", "C1", "A2", "B2", "B idle", "B3", "B idle", "C2"}},
        {"an instance added", "if n == 2 then ctl.add ( 'D' ) end", "",
         // D is stepped in the frame it was added: its first step initialises it.
         {"A1", "B1", "B idle", "C1", "A2", "B2", "B idle", "C2", "A3", "B3", "B idle", "C3", "D1"}},
        {"an instance disabled then enabled", "if n == 2 then ctl.enable ( 'B', false ) end "
                                              "if n == 3 then ctl.enable ( 'B', true ) end",
         "", {"A1", "B1", "B idle", "C1", "A2", "C2", "A3", "B2", "B idle", "C3"}},
        {"a state changed", "if n == 2 then ctl.state ( 'B', 'Run' ) end", "",
         {"A1", "B1", "B idle", "C1", "A2", "B leaves idle", "B enters run", "B2", "B run", "C2", "A3", "B3", "B run",
          "C3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartEditorGame());
        const auto frameChunk = [](const std::string& model, const std::string& acts) {
            return "function " + model + ".onEnterFrame ( ) " + model + "_n = ( " + model + "_n or 0 ) + 1 " +
                   "local n = " + model + "_n log.message ( \"T:" + model + "\", n ) " + acts + " end";
        };
        ASSERT_NO_FATAL_FAILURE(AddSourceModel("A", "onEnterFrame", frameChunk("A", c.aActs).c_str()));
        ASSERT_NO_FATAL_FAILURE(AddSourceModel("B", "onEnterFrame", frameChunk("B", c.bActs).c_str()));
        ASSERT_NO_FATAL_FAILURE(AddSourceModel("C", "onEnterFrame", frameChunk("C", "").c_str()));
        ASSERT_NO_FATAL_FAILURE(AddSourceModel("D", "onEnterFrame", frameChunk("D", "").c_str(), false));
        AIModel* b = models[1];
        ASSERT_TRUE(b->AddState(String("Idle"), String("T"), String(""), String("\tlog.message ( \"T:B idle\" )\n"),
                                String("\tlog.message ( \"T:B leaves idle\" )\n")));
        ASSERT_TRUE(b->AddState(String("Run"), String("T"), String("\tlog.message ( \"T:B enters run\" )\n"),
                                String("\tlog.message ( \"T:B run\" )\n"), String("")));
        for (u32 i = 0; i < b->GetStateCount(); ++i)
            if (b->GetStateNameAt(i) == "Idle")
                b->SetStateAsInitial(i);
        ASSERT_TRUE(game->Run());
        ControlPlugin plugin;
        ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
        gControlled = game;
        gModels = &models;
        // The first frame initialises (B enters Idle, which logs nothing);
        // then three frames.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(game->RunOneFrame());
        EXPECT_EQ(gMessages, c.expected);
        EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
        EXPECT_EQ(AIInstance::GetRunningInstanceCount(), 0u);
        game->GetAIStack()->UnregisterAllNativePlugins();
        gControlled = nullptr;
        gModels = nullptr;
        TearDown();
        game = nullptr;
        models.clear();
    }
}

TEST_F(AIRuntimeTest, AModelInAFolderGetsSkeletonsThatCompile)
{
    // The skeletons' function lines name the model by its Lua name, so the
    // project's compiler accepts them and the player runs them.
    Author({{"Folder/Mover",
             {{Member::kHandler, "onInit", "", "\tlog.message ( \"T:init \", this == Folder.Mover, \" \", this.f ( ) )\n"},
              {Member::kFunction, "f", "", "\treturn \"f\"\n"},
              {Member::kState, "Run", "", "\tlog.message ( \"T:enter\" )\n||"}}}},
           "Run", {});
    Play({"Folder/Mover"});
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"init true f", "enter"}));
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

// A variable or state whose name is no Lua name ("end", "my-speed") still
// gets its glue statement, which fails to compile with Lua's own warning;
// the rest of the model works, that state included.
TEST_F(AIRuntimeTest, GlueOfNamesThatAreNoLuaNamesFailsToCompileWithLuasWarning)
{
    Author({{"Odd",
             {{Member::kHandler, "onInit", "", "\tlog.message ( \"T:init \", this.speed ( 4 ) )\n"},
              {Member::kState, "end", "", "\tlog.message ( \"T:enter \", this.speed ( ) )\n||"}}}},
           "end", {"speed", "my-speed", "end"});
    Play({"Odd"});
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"init 4", "enter 4"}));
    // Variables in their table's order ("end", "speed", "my-speed"), then
    // the state: Lua's messages for "Odd.end=..." and "Odd.my-speed=...".
    EXPECT_EQ(gWarnings, std::vector<std::string>({"[string \"?\"]:1: '<name>' expected near 'end'",
                                                   "[string \"?\"]:1: '=' expected near '-'",
                                                   "[string \"?\"]:1: '<name>' expected near 'end'"}));
    EXPECT_TRUE(game->GetAIStack()->IsAIModelRegistered(models[0]));
}

TEST_F(AIRuntimeTest, HandlesAreEmptiedBetweenCalls)
{
    Author({{"Keeper",
             {{Member::kHandler, "onInit", "",
               "\tH = this.getUser ( )\n\tlog.message ( \"T:fresh \", H == nil, \" \", this.getUser ( ) == H )\n"},
              {Member::kHandler, "onEnterFrame", "",
               "\tlog.message ( \"T:stale \", H )\n\tlog.message ( \"T:again \", this.getUser ( ) == H )\n"}}}},
           nullptr, {});
    Play({"Keeper"});
    ASSERT_TRUE(game->RunOneFrame());
    ASSERT_TRUE(game->RunOneFrame());
    // Two handles to the same user differ; the kept number names nothing in
    // the next call until a handle is made again, which gets number 1.
    ASSERT_EQ(gMessages.size(), 3u);
    EXPECT_EQ(gMessages[0], "fresh false false");
    EXPECT_EQ(gMessages[1], "stale (nil)");
    EXPECT_EQ(gMessages[2], "again true");
}

TEST_F(AIRuntimeTest, ARunTimeErrorNamesTheModelHandlerAndLine)
{
    Author({{"Bad",
             {{Member::kHandler, "onInit", "", "\tlocal a = 1\n\tmissing ( a )\n"},
              {Member::kState, "Run", "", "|\tlocal t = nil\n\tlog.message ( \"T:loop\" )\n\treturn t.x\n|"},
              {Member::kFunction, "f", "", "\treturn nil + 1\n"},
              {Member::kHandler, "onCatch", "",
               "\tlocal ok, e = pcall ( function ( ) error ( \"inner\" ) end )\n"
               "\tlog.message ( \"T:\", ok, \" \", e )\n"
               "\tok, e = pcall ( function ( ) return nil + 1 end )\n"
               "\tlog.message ( \"T:\", ok, \" \", e )\n"
               "\tlog.message ( \"T:\", pcall ( function ( a, b ) return a + b end, 2, 3 ) )\n"}}}},
           "Run", {});
    Play({"Bad"});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(game->RunOneFrame());
    // The failing handler and loop log nothing; the loop runs every frame.
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    EXPECT_EQ(gMessages, std::vector<std::string>({"loop", "loop"}));
    // A failed call leaves its error value on the Lua stack until the next
    // call resets it. The lines are those of the script's text: the
    // skeleton puts the body's first line at line 11.
    lua_State* L = game->GetAIStack()->GetLuaState();
    Kernel::GetInstance()->SetCurrentGame(game);
    const struct
    {
        const char* member;
        const char* error;
    } rows[] = {{"onInit", "[Handler] Bad.onInit (line 12): attempt to call global 'missing' (a nil value)"},
                {"Run_onLoop", "[State] Bad.Run_onLoop (line 13): attempt to index local 't' (a nil value)"},
                {"f", "[Function] Bad.f (line 11): attempt to perform arithmetic on a nil value"}};
    for (const auto& row : rows)
    {
        EXPECT_FALSE(UserInstance()->CallHandler(row.member, 0, nullptr)) << row.member;
        ASSERT_TRUE(lua_isstring(L, -1)) << row.member;
        EXPECT_STREQ(lua_tostring(L, -1), row.error);
    }
    // A run-time error a script catches with pcall carries the prefix too,
    // while one raised by a C function (error) keeps Lua's own position; a
    // call that succeeds gives true and its results.
    gMessages.clear();
    EXPECT_TRUE(UserInstance()->CallHandler("onCatch", 0, nullptr));
    EXPECT_EQ(gMessages, std::vector<std::string>(
                             {"false [string \"Bad_Handler_onCatch\"]:11: inner",
                              "false [Handler] Bad.onCatch (line 13): attempt to perform arithmetic on a nil value",
                              "true5"}));
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

// Source text (the authoring host's scripts) is loaded without a chunk
// name; text that does not compile is one warning, and the model is still
// registered with its other scripts.
TEST_F(AIRuntimeTest, SourceScriptsLoadWithoutAChunkName)
{
    ASSERT_NO_FATAL_FAILURE(StartEditorGame());
    ASSERT_NO_FATAL_FAILURE(AddSourceModel(
        "Src", "onInit",
        "function Src.onInit ( ) local ok, e = pcall ( function ( ) return nil + 1 end ) "
        "log.message ( \"T:\", e ) ok, e = pcall ( function ( ) error ( \"where\" ) end ) "
        "log.message ( \"T:\", e ) end"));
    ASSERT_TRUE(models[0]->AddHandler(String("onEnterFrame"), String(""), false, String("T"), String("")));
    models[0]->GetHandler(String("onEnterFrame"))->GetScript()->SetText(String("this is not lua"));
    models[0]->GetHandler(String("onEnterFrame"))->SetFlags(0);
    ASSERT_TRUE(game->Run());
    ASSERT_TRUE(game->RunOneFrame());
    // A script's own pcall gives the same position prefix as an AI call
    // (error keeps Lua's own).
    EXPECT_EQ(gMessages, std::vector<std::string>(
                             {"? (Line 1): attempt to perform arithmetic on a nil value", "[string \"?\"]:1: where"}));
    EXPECT_EQ(gWarnings, std::vector<std::string>({"LUA Error ! Unable to load buffer"}));
    EXPECT_TRUE(game->GetAIStack()->IsAIModelRegistered(models[0]));
    EXPECT_EQ(Kernel::GetInstance()->GetLastAIErrorScript(), models[0]->GetHandler(String("onEnterFrame"))->GetScript());
}

// dofile and loadfile read text chunks inside the work folder (plain or
// "file://" names) and nothing else; loadstring and load refuse binary
// chunks.
TEST_F(AIRuntimeTest, BaseLibraryFileLoadersAreConfinedAndRefuseBinaryChunks)
{
    Author({{"Empty", {}}}, nullptr, {});
    Play({"Empty"});
    AIStack* stack = game->GetAIStack();
    lua_State* L = stack->GetLuaState();
    const std::string home = player.Path() + "/";
    const auto write = [](const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    ASSERT_NO_FATAL_FAILURE(write(home + "six.lua", "#!first line\nlocal a = ... return 6 * 7, a"));
    ASSERT_NO_FATAL_FAILURE(write(home + "bin.lua", "\x1bLuaQ"));
    ASSERT_NO_FATAL_FAILURE(write(home + "bad.lua", "\n\nlocal t = nil ; t.x = 1"));
    ASSERT_NO_FATAL_FAILURE(write(home + "deep.lua", "\n\nerror ( 'deep' )"));
    ASSERT_NO_FATAL_FAILURE(write(authoring.Path() + "/out.lua", "return 1"));
    const std::string outside = authoring.Path() + "/out.lua";
    const std::string up = "../" + authoring.Path().substr(authoring.Path().rfind('/') + 1) + "/out.lua";
    const struct
    {
        std::string text; // R = ...
        std::string expected;
    } rows[] = {
        {"dofile ( 'six.lua' )", "42"},
        {"select ( 2, loadfile ( 'six.lua' ) ( 'x' ) )", "x"},
        {"loadfile ( 'file://" + home + "six.lua' ) ( )", "42"},
        {"select ( 2, loadfile ( 'bin.lua' ) )", "binary chunks are not accepted"},
        {"select ( 2, loadfile ( '" + outside + "' ) )", "cannot open " + outside},
        {"select ( 2, loadfile ( '" + up + "' ) )", "cannot open " + up},
        {"select ( 2, loadfile ( 'file://" + outside + "' ) )", "cannot open file://" + outside},
        {"select ( 2, loadfile ( 'http://127.0.0.1/six.lua' ) )", "cannot open http://127.0.0.1/six.lua"},
        {"select ( 2, loadfile ( ) )", "cannot open stdin"},
        {"select ( 2, pcall ( dofile, 'missing.lua' ) )", "cannot read missing.lua"},
        {"select ( 2, pcall ( dofile, 'bad.lua' ) )", "bad.lua (Line 3): attempt to index local 't' (a nil value)"},
        {"select ( 2, pcall ( dofile, 'deep.lua' ) )", "[string \"deep.lua\"]:3: deep"},
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE(stack->RunCommand(("R = " + row.text).c_str())) << row.text;
        lua_getglobal(L, "R");
        EXPECT_EQ(std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "nil"), row.expected) << row.text;
        lua_settop(L, 0);
    }
    ASSERT_TRUE(stack->RunCommand("local f, e = loadstring ( '\\27LuaQ' ) ; R2 = f == nil and e\n"
                                  "R3 = loadstring ( 'return 7' ) ( )\n"
                                  "local n = 0 ; R4 = load ( function ( ) n = n + 1 ; if n == 1 then return '\\27Lua' end end )\n"));
    lua_getglobal(L, "R2");
    EXPECT_STREQ(lua_tostring(L, -1), "binary chunks are not accepted");
    lua_getglobal(L, "R3");
    EXPECT_EQ(lua_tonumber(L, -1), 7.0);
    lua_getglobal(L, "R4");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
    // A compile error of a command is a warning; an empty command runs nothing.
    EXPECT_TRUE(stack->RunCommand(""));
    EXPECT_FALSE(stack->RunCommand("x = = 1"));
    EXPECT_EQ(gWarnings.size(), 1u);
    // A run-time error of a command gets the command form of the prefix;
    // error keeps Lua's own position.
    lua_settop(L, 0);
    EXPECT_FALSE(stack->RunCommand("local t = nil ; t.x = 1"));
    EXPECT_STREQ(lua_tostring(L, -1), "? (Line 1): attempt to index local 't' (a nil value)");
    lua_settop(L, 0);
    EXPECT_FALSE(stack->RunCommand("error ( 'boom' )"));
    EXPECT_STREQ(lua_tostring(L, -1), "[string \"?\"]:1: boom");
}

} // namespace

namespace {

// Lua 5.1 binary chunks of this platform made by hand: the header, then one
// function prototype whose counts the rows below make hostile.
struct Proto
{
    u64 source = 0;
    int32_t code = 1;
    std::string constants; // after the count: type bytes and values
    int32_t constantCount = 0;
    std::vector<std::string> nested;
    int32_t nestedCount = -100; // -100: nested.size()
    int32_t lines = 0, locals = 0, upvalues = 0;
};

template <typename T> std::string Raw(T v)
{
    return std::string((const char*)&v, sizeof(v));
}

std::string ChunkHeader()
{
    return std::string("\x1bLua\x51\x00\x01", 7) + (char)sizeof(int) + (char)sizeof(size_t) + (char)4 +
           (char)sizeof(lua_Number) + (char)0;
}

std::string Function(const Proto& p)
{
    std::string f = Raw<size_t>((size_t)p.source) + Raw<int32_t>(0) + Raw<int32_t>(0) + std::string("\0\0\2\2", 4);
    f += Raw<int32_t>(p.code) + (p.code == 1 ? Raw<uint32_t>(0x0080001Eu) : std::string()); // RETURN 0 1
    f += Raw<int32_t>(p.constantCount) + p.constants;
    f += Raw<int32_t>(p.nestedCount == -100 ? (int32_t)p.nested.size() : p.nestedCount);
    for (const std::string& n : p.nested)
        f += n;
    return f + Raw<int32_t>(p.lines) + Raw<int32_t>(p.locals) + Raw<int32_t>(p.upvalues);
}

} // namespace

// Compiled scripts are checked against their length before Lua loads them: a
// hostile chunk is refused before Lua allocates what it declares, while the
// chunks of the project's compiler load and run.
TEST_F(AIRuntimeTest, CompiledChunksAreCheckedBeforeLuaLoadsThem)
{
    Author({{"Chunky",
             {{Member::kHandler, "onInit", "",
               "\tlocal t = { 1, true, \"s\", n = nil }\n"
               "\tlocal function f ( a ) return function ( ) return a + t [ 1 ] end end\n"
               "\tlog.message ( \"T:ok \", f ( 2 ) ( ) )\n"}}}},
           nullptr, {});
    Play({"Chunky"});
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gMessages, std::vector<std::string>({"ok 3"}));
    AIModel* model = models[0];
    Script* script = model->GetHandler(String("onInit"))->GetScript();
    AIStack* stack = game->GetAIStack();
    ASSERT_TRUE(script->HasByteCode());
    const std::string valid((const char*)script->GetByteCode().GetData(), script->GetByteCode().GetSize());
    const char* why = "unset";
    EXPECT_TRUE(LUAChunk_Check(valid.data(), (u32)valid.size(), &why));
    EXPECT_EQ(why, nullptr);
    // Cut anywhere, it is refused; bytes after it are left unread, as Lua's
    // loader leaves them, and it runs.
    for (u32 n = 0; n < valid.size(); ++n)
        EXPECT_FALSE(LUAChunk_Check(valid.data(), n, nullptr)) << n;
    const std::string followed = valid + std::string("\0junk", 5);
    EXPECT_TRUE(LUAChunk_Check(followed.data(), (u32)followed.size(), &why));
    EXPECT_EQ(why, nullptr);
    script->GetByteCode().Empty(false);
    script->GetByteCode().AddData((u32)followed.size(), followed.data());
    gMessages.clear();
    EXPECT_TRUE(stack->RunScript(script, model));
    // Source text that starts as byte code loads as byte code, after the
    // same checks: whole, it runs; cut short, it is refused.
    script->GetByteCode().Empty(false);
    String asText;
    asText.AddData((u32)valid.size(), valid.data());
    ASSERT_EQ(asText.GetTextLength(), (u32)valid.size());
    script->SetText(asText);
    EXPECT_TRUE(stack->RunScript(script, model));
    String half;
    half.AddData((u32)valid.size() / 2, valid.data());
    script->SetText(half);
    gWarnings.clear();
    EXPECT_FALSE(stack->RunScript(script, model));
    EXPECT_EQ(gWarnings, std::vector<std::string>({"LUA Error ! Unable to load buffer"}));
    script->SetText(String());
    const std::string plain = ChunkHeader() + Function(Proto());
    EXPECT_TRUE(LUAChunk_Check(plain.data(), (u32)plain.size(), nullptr));

    // 300-byte chunks whose counts ask for gigabytes.
    auto with = [](std::function<void(Proto&)> change) {
        Proto p;
        change(p);
        std::string c = ChunkHeader() + Function(p);
        return c + std::string(c.size() < 300 ? 300 - c.size() : 0, '\0');
    };
    std::string deep = Function(Proto());
    for (int i = 0; i < 200; ++i)
    {
        Proto outer;
        outer.nested.push_back(deep);
        deep = Function(outer);
    }
    const struct
    {
        std::string bytes;
        const char* reason;
    } rows[] = {
        {with([](Proto& p) { p.code = 0x18000000; }), "code size past the end"},
        {with([](Proto& p) { p.source = 0x60000000; }), "source size past the end"},
        {with([](Proto& p) { p.constantCount = 0x7FFFFFFF; }), "constant count past the end"},
        {with([](Proto& p) { p.constantCount = 1, p.constants = std::string("\4", 1) + Raw<size_t>(0x70000000); }),
         "constant size past the end"},
        {with([](Proto& p) { p.constantCount = 1, p.constants = "\7"; }), "bad constant type"},
        {with([](Proto& p) { p.nestedCount = 0x01000000; }), "function count past the end"},
        {with([](Proto& p) { p.lines = 0x10000000; }), "line info past the end"},
        {with([](Proto& p) { p.locals = 0x10000000; }), "local count past the end"},
        {with([](Proto& p) { p.upvalues = 0x10000000; }), "upvalue count past the end"},
        {with([](Proto& p) { p.code = -1; }), "negative count"},
        {ChunkHeader() + deep, "functions nested too deep"},
        {"\x1bLua\x52" + plain.substr(5), "header of another Lua version or platform"},
        {"return 1", "not a binary chunk"},
    };
    for (const auto& row : rows)
    {
        gWarnings.clear();
        script->GetByteCode().Empty(false);
        script->GetByteCode().AddData((u32)row.bytes.size(), row.bytes.data());
        const char* why = nullptr;
        EXPECT_FALSE(LUAChunk_Check(row.bytes.data(), (u32)row.bytes.size(), &why));
        EXPECT_STREQ(why, row.reason);
        EXPECT_FALSE(stack->RunScript(script, model)) << row.reason;
        EXPECT_EQ(gWarnings, std::vector<std::string>({"LUA Error ! Unable to load buffer"})) << row.reason;
    }
    script->SetText(String());
    // None of them reached Lua's loader, which would have taken what they ask.
    EXPECT_LT(stack->GetLuaMemory().iUsed, (size_t)(8u << 20));

    // The compiler's chunk still loads.
    script->GetByteCode().Empty(false);
    script->GetByteCode().AddData((u32)valid.size(), valid.data());
    EXPECT_TRUE(stack->RunScript(script, model));
}
