// A small game for the scene and sensor package tests: AI models written and
// compiled in an editor session, then run by a player game whose user is in
// the scene "Level". Scripts write what they see with log.message lines
// starting "T:". A probe plug-in gives them the handles a script would get
// elsewhere (probe.scene ( ), the user's scene; probe.object ( sName ), an
// object the test named), probe.show ( ... ) turns results into one text,
// and probe.call ( sPackage, sFunction, ... ) reaches the native form of a
// function through the native API table, as plug-ins do.
#pragma once

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace SceneScriptTests {

using namespace Halvane::EngineCore;

// What the scripts wrote ("T:" lines, without the prefix), and the
// warnings and errors logged meanwhile ("W:" and "E:" in front).
inline std::vector<std::string> gLines;
inline Scene* gScene = nullptr;
inline std::map<std::string, Object*> gNamed;

inline void RecordMessage(int, const char* text)
{
    if (std::string(text).rfind("T:", 0) == 0)
        gLines.push_back(text + 2);
}
inline void RecordWarning(int, const char* text)
{
    gLines.push_back(std::string("W:") + text);
}
inline void RecordError(int, const char* text)
{
    gLines.push_back(std::string("E:") + text);
}

inline int ProbeScene(int, const QovX::AIVariable*, QovX::AIVariable* results)
{
    AIStack* stack = ScriptNativeCallScope::GetStack();
    results[0].SetHandleValue(stack && gScene ? stack->CreateTemporaryHandle(Handle::kScene, gScene) : 0);
    return 1;
}

inline int ProbeObject(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    AIStack* stack = ScriptNativeCallScope::GetStack();
    const auto found = argc > 0 && args[0].GetStringValue() ? gNamed.find(args[0].GetStringValue()) : gNamed.end();
    results[0].SetHandleValue(stack && found != gNamed.end() ? stack->CreateTemporaryHandle(Handle::kObject,
                                                                                             found->second)
                                                             : 0);
    return 1;
}

// The test's name of a handle: a named object, another object's ID in hex,
// "user<ID>", or "nil".
inline std::string HandleName(u32 h)
{
    AIStack* stack = ScriptNativeCallScope::GetStack();
    if (!stack || !h)
        return "nil";
    if (Object* o = static_cast<Object*>(stack->ResolveTemporaryHandle(h, Handle::kObject)))
    {
        for (const auto& n : gNamed)
            if (n.second == o)
                return n.first;
        char id[16];
        std::snprintf(id, sizeof(id), "%08X", o->GetID());
        return id;
    }
    if (GamePlayer* u = static_cast<GamePlayer*>(stack->ResolveTemporaryHandle(h, Handle::kUser)))
        return "user" + std::to_string(u->GetID());
    return "nil";
}

// The values joined by blanks: numbers with four significant digits.
inline int ProbeShow(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    std::string out;
    for (int i = 0; i < argc; ++i)
    {
        if (i)
            out += " ";
        switch (args[i].GetType())
        {
        case QovX::AIVariable::eTypeNumber:
        {
            char n[32];
            std::snprintf(n, sizeof(n), "%.4g", args[i].GetNumberValue() + 0.0f);
            out += n;
            break;
        }
        case QovX::AIVariable::eTypeString: out += std::string("'") + args[i].GetStringValue() + "'"; break;
        case QovX::AIVariable::eTypeBoolean: out += args[i].GetBooleanValue() ? "true" : "false"; break;
        case QovX::AIVariable::eTypeHandle: out += HandleName((u32)args[i].GetHandleValue()); break;
        default: out += "nil"; break;
        }
    }
    results[0].SetStringValue(QovX::AIVariable::GetStringPoolBufferAndCopy(out.c_str()));
    return 1;
}

// probe.call ( sPackage, sFunction, ... ): the engine's native form of that
// function, found through the native API table, called as a plug-in calls it.
inline int ProbeCall(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    u32 key = 0;
    if (argc < 2 || !AINativeAPI::FindKey(args[0].GetStringValue(), args[1].GetStringValue(), key))
        return 0;
    QovX::AINativeFunction f = Kernel::GetInstance()->GetAINativeAPI()->GetFunction(key);
    return f ? f(argc - 2, args + 2, results) : 0;
}

class ProbePackage : public QovX::AIPackage
{
public:
    const char* GetName() const override { return "probe"; }
    uint32_t GetFunctionCount() const override { return 4; }
    uint32_t GetConstantCount() const override { return 0; }
    const QovX::AIFunction* GetFunctionAt(uint32_t i) const override { return &aFunctions[i < 4 ? i : 0]; }
    const QovX::AIConstant* GetConstantAt(uint32_t) const override { return nullptr; }
    QovX::AIFunction aFunctions[4] = {
        {"scene", &ProbeScene}, {"object", &ProbeObject}, {"show", &ProbeShow}, {"call", &ProbeCall}};
};

class ProbePlugin : public QovX::Plugin
{
public:
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return &oPackage; }
    ProbePackage oPackage;
};

struct Handler
{
    const char* pName;
    const char* pParameters;
    const char* pBody;
};
struct ModelSource
{
    const char* pName;
    std::vector<Handler> aHandlers;
};

class SceneScriptGame : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (game)
        {
            game->GetAIStack()->UnregisterAllNativePlugins();
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        for (AIModel* m : models)
            m->Release();
        gScene = nullptr;
        gNamed.clear();
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // Writes and compiles the models into the home folder (editor session).
    void Author(const std::vector<ModelSource>& sources)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        const std::string home = dir.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts' '" + home + "Resources/AIModels'").c_str()), 0);
        for (const ModelSource& source : sources)
        {
            AIModel* m = static_cast<AIModel*>(
                k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String(source.pName)));
            ASSERT_NE(m, nullptr);
            for (const Handler& h : source.aHandlers)
                ASSERT_TRUE(m->AddHandler(String(h.pName), String(h.pParameters), false, String("T"), String(h.pBody)));
            m->Optimize();
            String error;
            ASSERT_GE(Halvane::Tools::CompileAIModelScripts(*m, error), 0) << error.CStr();
            ASSERT_TRUE(m->Save());
            m->Release();
        }
        // The scene file, empty: the player loads it.
        Scene* empty = k->GetSceneFactory()->GetScene(String("Level"));
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(empty->Save());
        empty->Release();
        k->Shutdown();
    }

    // A player game on the same home: the user runs model userModel and is
    // in the scene "Level"; the probe plug-in is registered.
    void Play(const char* userModel)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        Log::SetMessageCallback(&RecordMessage);
        Log::SetWarningCallback(&RecordWarning);
        Log::SetErrorCallback(&RecordError);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        game->AddPlayerMainAIModel(Model(userModel));
        // Starting the game unregisters every plug-in: the probe comes after.
        ASSERT_TRUE(game->Run());
        ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
        ASSERT_TRUE(game->AddReferencedScene(String("Level"), 0));
        gScene = game->GetReferencedScene(String("Level"));
        ASSERT_NE(gScene, nullptr);
        ASSERT_TRUE(gScene->IsLoaded() || gScene->Load());
        game->SetCurrentPlayerScene(gScene);
        gLines.clear();
    }

    // The model of that name, loaded once and kept until the end.
    AIModel* Model(const char* name)
    {
        AIModel* m = static_cast<AIModel*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(name)));
        EXPECT_NE(m, nullptr) << name;
        if (m)
            models.push_back(m);
        return m;
    }

    // A scene object of the given type bits that the probe knows by name,
    // running the named models in that order.
    Object* AddObject(const char* name, u32 type, const std::vector<const char*>& aiModels = {})
    {
        Object* o = gScene->CreateObject(type);
        EXPECT_NE(o, nullptr);
        if (!o)
            return nullptr;
        o->AddState(Object::kStateActive);
        if (!aiModels.empty())
        {
            EXPECT_TRUE(o->CreateAIController());
            for (const char* model : aiModels)
                EXPECT_NE(o->GetAIController()->AddAIInstance(Model(model)), nullptr);
            gScene->UpdateFastAccessCacheForObject(o);
        }
        gNamed[name] = o;
        return o;
    }

    // Calls a handler of the user's instance (a script's entry point).
    void Run(const char* handler, u8 argc = 0, const AIVariable* args = nullptr)
    {
        Kernel::GetInstance()->SetCurrentGame(game);
        ASSERT_TRUE(game->GetCurrentPlayer()->GetAIController()->GetAIInstanceAt(0)->CallHandler(handler, argc, args))
            << handler;
    }

    QovTest::TempDir dir;
    ProbePlugin plugin;
    Game* game = nullptr;
    std::vector<AIModel*> models;
};

} // namespace SceneScriptTests
