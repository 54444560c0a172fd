/*
 * Runs Lua handler bodies as AI models in two kernel sessions that share one home directory. An
 * editor session compiles and saves the models with an empty scene, and a player session loads
 * them from there. A test calls Author, Play, Add and Frame in that order, because each step uses
 * what the one before left behind. While a frame runs, the log callback gathers marked lines in
 * gLines; Frame then splits them into the seen map, which Seen and Both read.
 */
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"

#include <cstdio>
#include <cstdlib>

using namespace Halvane::EngineCore;

namespace QovTest {

namespace {

const char* const kSceneName = "Stage";

// J puts a space before each value and counts with select, so a nil result is still shown. A row
// that returns 2 under the label count gives "T:count 2" and "T:count# 2"; a call without results
// gives the bare label.
const char* const kPrelude =
    "\tlocal function J ( ... ) local s = \"\" for i = 1, select ( \"#\", ... ) do "
    "s = s .. \" \" .. tostring ( select ( i, ... ) ) end return s end\n"
    "\tlocal function T ( label, ... ) log.message ( \"T:\" .. label .. J ( ... ) ) end\n"
    "\tlocal function B ( label, pkg, fn, ... ) T ( label, _G[pkg][fn] ( ... ) ) "
    "T ( label .. \"#\", native.call ( pkg, fn, ... ) ) end\n";

// Kept outside the fixture because the log callback is a plain function with no fixture to reach.
std::vector<std::string> gLines;
void RecordMessage(int, const char* text)
{
    // rfind from position 0 can match only at the start, so a "T:" further along a message does
    // not count.
    if (std::string(text).rfind("T:", 0) == 0)
        gLines.push_back(text + 2);
}

// native.call ( sPackage, sFunction, ... ): the native form of that row,
// found by its key in the engine's native API table as a plug-in finds it,
// called with the remaining arguments.
int NativeCall(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    u32 key = 0;
    // The count is tested first, so a short call never reads past its arguments. Each failure here
    // returns no results, which the prelude logs as a label without values.
    if (argc < 2 || !args[0].GetStringValue() || !args[1].GetStringValue() ||
        !AINativeAPI::FindKey(args[0].GetStringValue(), args[1].GetStringValue(), key))
        return 0;
    const QovX::AINativeFunction function = Kernel::GetInstance()->GetAINativeAPI()->GetFunction(key);
    // Skips the two names: native.call with "sfx", a function name, h and 0 arrives with argc 4,
    // and the row sees 2 arguments starting at h.
    return function ? function(argc - 2, args + 2, results) : 0;
}

class NativePackage : public QovX::AIPackage
{
public:
    const char* GetName() const override { return "native"; }
    uint32_t GetFunctionCount() const override { return 1; }
    uint32_t GetConstantCount() const override { return 0; }
    const QovX::AIFunction* GetFunctionAt(uint32_t) const override { return &oCall; }
    const QovX::AIConstant* GetConstantAt(uint32_t) const override { return nullptr; }
    QovX::AIFunction oCall = {"call", &NativeCall};
};

class NativePlugin : public QovX::Plugin
{
public:
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return &oPackage; }
    NativePackage oPackage;
};
// Static, so it outlives every game it is registered with; the package and function entry it hands
// out by pointer are its own members.
NativePlugin gNativePlugin;

} // namespace

void ScriptedSceneGame::TearDown()
{
    // Still null when a test stops before Play has made the game.
    if (game)
    {
        game->GetAIStack()->UnregisterAllNativePlugins();
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        game->Release();
    }
    // These are the references Add took, given back while the kernel is still up.
    for (AIModel* m : models)
        m->Release();
    Log::SetMessageCallback(nullptr);
    // Also ends an editor session that a failed assertion in Author left open.
    if (Kernel::GetInstance()->IsInitialized())
        Kernel::GetInstance()->Shutdown();
}

// A failed assertion returns from this function only, so the calling test has to check
// HasFatalFailure itself.
void ScriptedSceneGame::Author(const Bodies& bodies)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModeEditor));
    k->SetHomeDirectory(String(home().c_str()));
    for (const auto& body : bodies)
    {
        // A model in a folder: its scripts go below the folder's own
        // resource root, the model into the folder of the models.
        const size_t slash = body.first.rfind('/');
        // For "pack/Fx" this is "pack/", giving pack/Resources/Scripts and
        // Resources/AIModels/pack/ below home; for "Fx" it is empty.
        const std::string folder = slash == std::string::npos ? "" : body.first.substr(0, slash + 1);
        ASSERT_EQ(std::system(("mkdir -p '" + home() + folder + "Resources/Scripts' '" + home() + "Resources/AIModels/" +
                               folder + "'")
                                  .c_str()),
                  0);
        AIModel* m = static_cast<AIModel*>(
            k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String(body.first.c_str())));
        ASSERT_NE(m, nullptr);
        const std::string text = std::string(kPrelude) + body.second;
        // The outcome is gathered in ok and asserted only after Release, so a failing step does
        // not leave the model referenced. A negative compile result means failure, and -1 also
        // stands in when the handler could not be added.
        bool ok = m->AddHandler(String(handler.c_str()), String(""), false, String("T"), String(text.c_str()));
        m->Optimize();
        String error;
        const int compiled = ok ? Halvane::Tools::CompileAIModelScripts(*m, error) : -1;
        ok = ok && compiled >= 0 && m->Save();
        m->Release();
        ASSERT_TRUE(ok) << body.first << ": " << error.CStr();
    }
    Scene* empty = k->GetSceneFactory()->GetScene(String(kSceneName));
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(empty->Save());
    empty->Release();
    // Closes the editor session so that Play can start the kernel again in player mode.
    k->Shutdown();
}

void ScriptedSceneGame::Play()
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    k->SetHomeDirectory(String(home().c_str()));
    Log::SetMessageCallback(&RecordMessage);
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    k->SetCurrentGame(game);
    ASSERT_TRUE(game->AddReferencedScene(String(kSceneName), 0));
    ASSERT_TRUE(game->Run());
    // Has to come before the first Frame, since the prelude's B calls the native package.
    ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&gNativePlugin));
    scene = game->GetReferencedScene(String(kSceneName));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->IsLoaded() || scene->Load());
    game->SetCurrentPlayerScene(scene);
}

// Problems are reported as non-fatal failures, and the object is returned even if its model could
// not be attached. Handlers do not run here, so a test can still set the object up before the
// first Frame.
Object* ScriptedSceneGame::Add(unsigned typeMask, const char* model)
{
    Object* o = scene->CreateObject(typeMask);
    EXPECT_NE(o, nullptr);
    if (!o || !model)
        return o;
    AIModel* m = static_cast<AIModel*>(
        Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(model)));
    EXPECT_NE(m, nullptr) << model;
    if (!m)
        return o;
    models.push_back(m);
    EXPECT_TRUE(o->CreateAIController());
    EXPECT_NE(o->GetAIController()->AddAIInstance(m), nullptr);
    return o;
}

std::vector<std::string> ScriptedSceneGame::Frame()
{
    gLines.clear();
    seen.clear();
    EXPECT_TRUE(game->RunOneFrame());
    for (const std::string& line : gLines)
    {
        const size_t space = line.find(' ');
        // Splits at the first space: "count# 2" stores "2" under "count#", and a line without a
        // space stores an empty string. Labels therefore cannot contain spaces, and a label logged
        // twice in a frame keeps its last values.
        seen[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return gLines;
}

std::string ScriptedSceneGame::Seen(const std::string& label) const
{
    const auto found = seen.find(label);
    // "?" means no line was logged, while an empty string means a line without values.
    return found == seen.end() ? "?" : found->second;
}

std::string ScriptedSceneGame::Both(const std::string& label) const
{
    const std::string lua = Seen(label);
    // Two absent lines compare equal as "?", so the caller still has to check the returned value.
    EXPECT_EQ(Seen(label + "#"), lua) << label << ": the native form differs";
    return lua;
}

std::string ScriptedSceneGame::N(float value)
{
    char text[64];
    // Lua 5.1 prints numbers with this format. Widening the float first keeps its rounding
    // visible: 0.0001f gives 9.9999997473788e-05, not 0.0001.
    std::snprintf(text, sizeof(text), "%.14g", (double)value);
    return text;
}

} // namespace QovTest
