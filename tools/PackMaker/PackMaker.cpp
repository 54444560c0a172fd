// The pack-making tools' command line, scratch folder, pack assembly and
// user AI model writer (PackMaker.h).
#include "PackMaker/PackMaker.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"

#include <cstdio>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace Halvane {
namespace Tools {

namespace {

// The first argument is ignored, so messages, warnings and errors look alike on stderr.
void Print(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

// Removes the listed files, and the Lua source beside each compiled script.
void RemoveFiles(const String& scratch, const Array<String>& files)
{
    for (u32 i = 0; i < files.GetCount(); ++i)
    {
        const String path = scratch + "/" + files[i];
        FileUtils::DeleteFile(path);
        // Cutting three characters keeps the dot: "Main.lub" becomes "Main." and then "Main.lua".
        // The sources are not in the list themselves, so they have to be derived here.
        if (path.EndsBy(String(".lub")))
            FileUtils::DeleteFile(path.Left(path.GetTextLength() - 3) + "lua");
    }
}

// Removes folder and the folders below it that are, or become, empty; a
// folder still holding a file stays.
void RemoveEmptyFolders(const String& folder)
{
    Array<String> names;
    FileUtils::FindDirectories(folder, names);
    for (u32 i = 0; i < names.GetCount(); ++i)
        RemoveEmptyFolders(folder + "/" + names[i]);
    // Runs after the subfolders so that a folder emptied by their removal goes too. rmdir refuses
    // a folder that still has entries, and that refusal is deliberately ignored.
    rmdir(folder.CStr());
}

// Returns with the kernel still running, on success and on failure; RunPackTool shuts it down.
bool MakePack(const String& out, const String& scratch, const String& name, PackContent& content)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->IsInitialized() && !kernel->Init(Kernel::kModeEditor))
        return false;
    // Must come before anything is saved, since the content writes its files under scratch as the
    // kernel's home folder.
    kernel->SetHomeDirectory(scratch + "/");
    if (!FileUtils::CreateDirectory(scratch + "/Games"))
        return false;
    Game* game = nullptr;
    if (!Memory::Alloc(game, true, __FILE__, __LINE__, 0))
        return false;
    game->SetName(name);
    Array<String> files;
    // Listed before the content adds its own files, which puts the game file first in the pack and
    // gets it removed even if a later step fails.
    files.Add(String("Games/") + name + ".gam");
    // The content joins the game before the save, so that the saved game file includes what was
    // added.
    bool ok = content.Add(*game, scratch, files);
    if (ok && !game->Save())
    {
        Log::ErrorF(0, "The game %s could not be saved", name.CStr());
        ok = false;
    }
    game->Release();

    PakFile pak;
    for (u32 i = 0; ok && i < files.GetCount(); ++i)
        ok = pak.AddFile(files[i], scratch + "/" + files[i], false);
    pak.SetPath(String("QovMain"));
    const bool built = ok && pak.BuildPakFile(String(), scratch, false, true);
    // Runs after a failed build as well, and before the check, which must see the pack without the
    // loose files beside it.
    RemoveFiles(scratch, files);
    if (!built)
        return false;
    if (!content.Check(pak.GetBuiltPath()))
    {
        FileUtils::DeleteFile(pak.GetBuiltPath());
        return false;
    }
    // Scratch lies in the folder of out, so this is a rename within one folder tree and not a
    // copy; an existing pack is replaced only at this point.
    if (std::rename(pak.GetBuiltPath().CStr(), out.CStr()) != 0)
    {
        Log::ErrorF(0, "Cannot move the pack to %s", out.CStr());
        FileUtils::DeleteFile(pak.GetBuiltPath());
        return false;
    }
    return true;
}

} // namespace

bool StartPackTool(int argc, char** argv, int count, const char* usage)
{
    Log::SetMessageCallback(Print);
    Log::SetWarningCallback(Print);
    Log::SetErrorCallback(Print);
    // argc also counts the program name, so a tool with 3 arguments needs argc to be 4.
    bool ok = argc == count + 1;
    for (int i = 1; ok && i < argc; ++i)
        ok = *argv[i] != '\0';
    if (!ok)
        std::fprintf(stderr, "usage: %s\n", usage);
    return ok;
}

int RunPackTool(const char* tool, const String& out, const String& name, PackContent& content)
{
    String folder = out.TrimAfterLastSlash(true, true);
    // With an empty folder, scratch would start with a slash and land in the root directory.
    if (folder.IsEmpty())
        folder = ".";
    char scratchName[128];
    // The process id keeps two runs of one tool in the same folder apart, for example
    // "/.tool-4321".
    std::snprintf(scratchName, sizeof(scratchName), "/.%s-%d", tool, (int)getpid());
    const String scratch = folder + scratchName;
    const bool ok = MakePack(out, scratch, name, content);
    Kernel::GetInstance()->Shutdown();
    // Every file made there is gone by now, the pack moved out.
    RemoveEmptyFolders(scratch);
    if (!ok)
    {
        std::fprintf(stderr, "%s: failed to write %s\n", tool, out.CStr());
        return kPackFailed;
    }
    return kPackMade;
}

String LuaText(const char* text)
{
    // Drops one line break at most: "\n\nx" keeps its second one, and an empty text stays empty.
    return String(*text == '\n' ? text + 1 : text);
}

bool AddUserAIModel(Game& game, const String& scratch, const AIModelText& text, Array<String>& files)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!FileUtils::CreateDirectory(scratch + "/Resources/AIModels") ||
        !FileUtils::CreateDirectory(scratch + "/Resources/Scripts"))
        return false;
    AIModel* model = static_cast<AIModel*>(
        kernel->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String(text.name)));
    if (!model)
        return false;
    const String author(text.author);
    bool ok = true;
    // Once ok is false, the && skips the remaining calls here and in the loops below, so the first
    // failure ends the adding.
    for (const char* variable : text.variables)
        ok = ok && model->AddVariable(String(variable));
    for (const AIModelText::Handler& h : text.handlers)
        ok = ok && model->AddHandler(String(h.name), String(h.parameters), h.custom, author, h.body);
    for (const AIModelText::Function& f : text.functions)
        ok = ok && model->AddFunction(String(f.name), author, f.body);
    ok = ok && model->AddState(String(text.state), author, text.onEnter, text.onLoop, text.onLeave);
    if (ok)
    {
        // Index 0 is the state just added, the only one.
        model->SetStateAsInitial(0);
        model->Optimize();
        String error;
        // A count of zero compiled scripts is a failure too, and the model is saved only after its
        // scripts compile.
        ok = CompileAIModelScripts(*model, error) > 0 && model->Save();
        if (!ok)
            Log::ErrorF(0, "The AI model %s could not be compiled: %s", text.name, error.CStr());
    }
    // Listed whatever came of it: each script's source is written as its
    // member is added.
    files.Add(String("Resources/AIModels/") + text.name + ".aim");
    Array<Script*> scripts;
    // The search stands left of && so that it runs even after a failure; otherwise the scripts
    // already written would not be listed for removal.
    ok = model->SearchReferencedScripts(scripts) && ok;
    // Adds the three scripts of each state (enter, loop and leave) unless the search already found
    // them. A slot may be null, which the next loop skips.
    for (u32 s = 0; s < model->GetStateCount(); ++s)
        for (u32 p = 0; p < 3; ++p)
            scripts.AddIfNotPresent(model->GetStateAt(s).GetScript(p));
    for (u32 i = 0; i < scripts.GetCount(); ++i)
        if (scripts[i])
            files.Add(String("Resources/Scripts/") + scripts[i]->GetName() + ".lub");
    // A model that failed never reaches the game, though its files are listed by now.
    if (ok)
        game.AddPlayerMainAIModel(model);
    model->Release();
    return ok;
}

} // namespace Tools
} // namespace Halvane
