// The sample game's user AI model "SampleMain": onInit greets and makes
// "SampleScene" the user's scene, the initial state "Running" writes its
// first frames to the log with log.message, and every key pressed is logged
// with its key code. Its scripts are compiled to Lua 5.1 chunks and packed.
#include "SampleAI.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"

#include <cstdio>
#include <unistd.h>

using namespace Halvane::EngineCore;

bool AddSampleAIModel(Game* game, const String& scratch, Array<String>& files)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->IsInitialized() && !kernel->Init(Kernel::kModeEditor))
        return false;
    kernel->SetHomeDirectory(scratch + "/");
    if (!FileUtils::CreateDirectory(scratch + "/Resources/AIModels") ||
        !FileUtils::CreateDirectory(scratch + "/Resources/Scripts"))
        return false;
    AIModel* model = static_cast<AIModel*>(
        kernel->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String("SampleMain")));
    if (!model)
        return false;
    bool ok = model->AddVariable(String("frames")) &&
              model->AddHandler(String("onInit"), String(""), false, String("Sample"),
                                String("\tlog.message ( \"SampleMain.onInit: the sample game starts\" )\n"
                                       "\tif application.setCurrentUserScene ( \"SampleScene\" ) then\n"
                                       "\t\tlog.message ( \"SampleMain.onInit: scene \", "
                                       "application.getCurrentUserSceneName ( ) )\n"
                                       "\t\tlocal hCamera = scene.getTaggedObject ( "
                                       "application.getCurrentUserScene ( ), \"Camera\" )\n"
                                       "\t\tif hCamera then\n"
                                       "\t\t\tapplication.setCurrentUserActiveCamera ( hCamera )\n"
                                       "\t\tend\n"
                                       "\tend\n")) &&
              model->AddHandler(String("onKeyboardKeyDown"), String("nKey"), false, String("Sample"),
                                String("\tlog.message ( \"SampleMain.onKeyboardKeyDown: key \", nKey )\n")) &&
              model->AddState(String("Running"), String("Sample"),
                              String("\tlog.message ( \"SampleMain.Running_onEnter\" )\n"),
                              String("\tlocal n = this.frames ( ) + 1\n"
                                     "\tthis.frames ( n )\n"
                                     "\tif n <= 3 then\n"
                                     "\t\tlog.message ( \"SampleMain.Running_onLoop: frame \", n )\n"
                                     "\tend\n"),
                              String(""));
    if (ok)
    {
        model->SetStateAsInitial(0);
        model->Optimize();
        String error;
        ok = Halvane::Tools::CompileAIModelScripts(*model, error) > 0 && model->Save();
        if (!ok)
            Log::ErrorF(0, "The sample AI model could not be compiled: %s", error.CStr());
    }
    if (ok)
    {
        files.Add(String("Resources/AIModels/SampleMain.aim"));
        // Every compiled script, the empty onLeave included: the folder is
        // left clean.
        Array<Script*> scripts;
        for (u32 p = 0; p < 3; ++p)
            scripts.Add(model->GetStateAt(0).GetScript(p));
        for (u32 h = 0; h < model->GetHandlerCount(); ++h)
            scripts.Add(model->GetHandlerAt(h).GetScript());
        for (u32 i = 0; i < scripts.GetCount(); ++i)
            if (scripts[i])
                files.Add(String("Resources/Scripts/") + scripts[i]->GetName() + ".lub");
        game->AddPlayerMainAIModel(model);
    }
    model->Release();
    return ok;
}

void RemoveSampleAIFiles(const String& scratch, const Array<String>& files)
{
    for (u32 i = 0; i < files.GetCount(); ++i)
    {
        FileUtils::DeleteFile(scratch + "/" + files[i]);
        String source = scratch + "/" + files[i];
        if (source.EndsBy(String(".lub")))
        {
            source = source.Left(source.GetTextLength() - 3) + "lua";
            FileUtils::DeleteFile(source);
        }
    }
    rmdir((scratch + "/Resources/Scripts").CStr());
    rmdir((scratch + "/Resources/AIModels").CStr());
    rmdir((scratch + "/Resources").CStr());
}
