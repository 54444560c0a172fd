// Makes the sample content pack: a game file written by Game::Save and its
// scene written by Scene::Save, packed by PakFile's builder into the file
// named on the command line. The pack is refused unless its scene loads
// back from it.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "SampleAI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

void Print(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

const char* const kSceneName = "SampleScene";
const char* const kSceneEntry = "Scenes/SampleScene.scn";

// The sample scene: a camera looking at a floor lit by a sun, each tagged,
// referenced by the game. path receives the scene file written.
bool AddSampleScene(Game* game, String& path)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String(kSceneName));
    if (!scene)
        return false;
    Object* camera = scene->CreateObject(Object::kTypeCamera);
    Object* floor = scene->CreateObject(Object::kTypeShape);
    Object* sun = scene->CreateObject(Object::kTypeLight);
    bool ok = camera && floor && sun;
    if (ok)
    {
        camera->GetTransform().SetTranslation(Vector3(0.0f, 2.0f, 8.0f), Transform::kParentSpace);
        sun->GetTransform().SetTranslation(Vector3(5.0f, 10.0f, 5.0f), Transform::kParentSpace);
        scene->UpdateAllObjects();
        scene->SetActiveCamera(camera);
        scene->GetSettings().iBackgroundColor = 0x304060FFu;
        ok = scene->AddObjectTag(String("Camera"), camera->GetID()) &&
             scene->AddObjectTag(String("Floor"), floor->GetID()) && scene->AddObjectTag(String("Sun"), sun->GetID()) &&
             game->AddReferencedScene(String(kSceneName), 0) && scene->Save();
    }
    path = scene->GetFilePathForSave();
    scene->Release();
    return ok;
}

// Opens the built pack and loads its scene from it: the pack's own check.
bool CheckPackedScene(const String& packPath, const String& looseScene)
{
    FileUtils::DeleteFile(looseScene);
    PakFile* pak = PakFile::Create();
    if (!pak)
        return false;
    String gameName("Games/");
    if (!pak->LoadPakFile(packPath, &gameName, String("gam"), 0, nullptr))
    {
        PakFile::Destroy(pak);
        return false;
    }
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    files->AddPakFile(pak);
    pak->SetUsePakSystem(true);
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
    const bool loaded = scene && scene->SetPersistant(String(kSceneName)) && scene->Load() &&
                        scene->GetObjectCount() == 3 && scene->GetActiveCamera() &&
                        scene->GetTaggedObject(String("Sun"));
    if (scene)
        scene->Release();
    files->RemovePakFile(pak);
    pak->Close();
    PakFile::Destroy(pak);
    if (!loaded)
        Log::ErrorF(0, "The sample scene does not load back from %s", packPath.CStr());
    return loaded;
}

// The pack is built in a scratch folder next to the output and moved into
// place at the end, so that a failed build leaves no half-written pack.
bool MakePack(const String& out, const String& scratch)
{
    Kernel* kernel = Kernel::GetInstance();
    kernel->SetHomeDirectory(scratch + "/");
    if (!FileUtils::CreateDirectory(scratch + "/Games"))
        return false;

    Game* game = nullptr;
    if (!Memory::Alloc(game, true, __FILE__, __LINE__, 0))
        return false;
    game->SetName(String("Sample"));
    Array<String> aiFiles;
    if (!AddSampleAIModel(game, scratch, aiFiles))
    {
        game->Release();
        RemoveSampleAIFiles(scratch, aiFiles);
        Log::Error(0, "The sample AI model could not be written");
        return false;
    }
    String scenePath;
    if (!AddSampleScene(game, scenePath))
    {
        game->Release();
        RemoveSampleAIFiles(scratch, aiFiles);
        FileUtils::DeleteFile(scenePath);
        Log::Error(0, "The sample scene could not be saved");
        return false;
    }
    const bool saved = game->Save();
    const String gamePath = game->GetFilePath();
    game->Release();
    if (!saved)
    {
        FileUtils::DeleteFile(scenePath);
        Log::Error(0, "The sample game could not be saved");
        return false;
    }

    PakFile pak;
    bool added = pak.AddFile(String("Games/Sample.gam"), gamePath, false) &&
                 pak.AddFile(String(kSceneEntry), scenePath, false);
    for (u32 i = 0; added && i < aiFiles.GetCount(); ++i)
        added = pak.AddFile(aiFiles[i], scratch + "/" + aiFiles[i], false);
    pak.SetPath(String("QovMain"));
    const bool built = added && pak.BuildPakFile(String(), scratch, false, true);
    RemoveSampleAIFiles(scratch, aiFiles);
    FileUtils::DeleteFile(gamePath);
    if (!built || !CheckPackedScene(pak.GetBuiltPath(), scenePath))
    {
        FileUtils::DeleteFile(scenePath);
        if (built)
            FileUtils::DeleteFile(pak.GetBuiltPath());
        return false;
    }
    if (std::rename(pak.GetBuiltPath().CStr(), out.CStr()) != 0)
    {
        Log::ErrorF(0, "Cannot move the pack to %s", out.CStr());
        FileUtils::DeleteFile(pak.GetBuiltPath());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetMessageCallback(Print);
    Log::SetWarningCallback(Print);
    Log::SetErrorCallback(Print);
    if (argc != 2 || !*argv[1])
    {
        std::fprintf(stderr, "usage: QovSamplePack <out.qpk>\n");
        return 2;
    }
    String out(argv[1]);
    String folder = out.TrimAfterLastSlash(true, true);
    if (folder.IsEmpty())
        folder = ".";
    char scratchName[64];
    std::snprintf(scratchName, sizeof(scratchName), "/.QovSamplePack-%d", (int)getpid());
    const String scratch = folder + scratchName;
    const bool ok = MakePack(out, scratch);
    Kernel::GetInstance()->Shutdown();
    // Only the folders this program made are removed.
    rmdir((scratch + "/Games").CStr());
    rmdir((scratch + "/Scenes").CStr());
    rmdir(scratch.CStr());
    if (!ok)
    {
        std::fprintf(stderr, "QovSamplePack: failed to write %s\n", out.CStr());
        return 1;
    }
    return 0;
}
