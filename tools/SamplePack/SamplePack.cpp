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
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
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

// The six faces of the sample sky, in the scene's face order: 8 x 8 TGA
// textures made here, a gradient from a pale horizon to a deep blue zenith
// on the sides, the zenith colour above and a dark ground below. Their
// pack entries go to files (relative to scratch).
// Removes the sky's texture files and their folder.
void RemoveSampleSkyFiles(const String& scratch, const Array<String>& files)
{
    for (u32 i = 0; i < files.GetCount(); ++i)
        FileUtils::DeleteFile(scratch + "/" + files[i]);
    rmdir((scratch + "/Resources/Textures").CStr());
    rmdir((scratch + "/Resources").CStr());
}

bool AddSampleSky(Scene* scene, const String& scratch, Array<String>& files)
{
    static const char* const kNames[SceneSettings::kFaceCount] = {"SampleSkyPX", "SampleSkyNX", "SampleSkyPY",
                                                                  "SampleSkyNY", "SampleSkyPZ", "SampleSkyNZ"};
    const u8 zenith[3] = {40, 90, 200}, horizon[3] = {200, 220, 240}, ground[3] = {60, 50, 40};
    if (!FileUtils::CreateDirectory(scratch + "/Resources") || !FileUtils::CreateDirectory(scratch + "/Resources/Textures"))
        return false;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    for (u32 face = 0; face < SceneSettings::kFaceCount; ++face)
    {
        // Rows bottom first, as the TGA writer takes them.
        u8 texels[8 * 8 * 3];
        for (u32 y = 0; y < 8; ++y)
            for (u32 x = 0; x < 8; ++x)
                for (u32 c = 0; c < 3; ++c)
                {
                    u8 v = face == SceneSettings::kFacePositiveY   ? zenith[c]
                           : face == SceneSettings::kFaceNegativeY ? ground[c]
                                                                   : (u8)(horizon[c] + (zenith[c] - horizon[c]) * (int)y / 7);
                    texels[(y * 8 + x) * 3 + c] = v;
                }
        const String entry = String("Resources/Textures/") + kNames[face] + ".tga";
        if (!ImageUtils::WriteTGA(scratch + "/" + entry, 8, 8, 3, texels, false, true))
            return false;
        files.Add(entry);
        // The scene keeps the name; the player loads the texture from the pack.
        Resource* texture = factory->CreatePersistantResource(Resource::kTypeTexture, String(kNames[face]), false);
        if (!texture)
            return false;
        scene->SetSkyBoxTexture(face, static_cast<GFXTexture*>(texture));
        texture->Release();
    }
    return true;
}

// The sample scene: a camera looking at a floor lit by a sun, each tagged,
// under a sky box and a light fog,
// referenced by the game. path receives the scene file written.
bool AddSampleScene(Game* game, const String& scratch, String& path, Array<String>& skyFiles)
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
        // A light haze of the horizon's colour over the sky box.
        scene->GetSettings().fFogDensity = 0.01f;
        scene->GetSettings().iFogColor = 0xC8DCF0FFu;
        scene->SetSkyBoxColor(0x808080FFu);
        ok = AddSampleSky(scene, scratch, skyFiles);
        ok = ok && scene->AddObjectTag(String("Camera"), camera->GetID()) &&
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
    Array<String> skyFiles;
    if (!AddSampleScene(game, scratch, scenePath, skyFiles))
    {
        game->Release();
        RemoveSampleSkyFiles(scratch, skyFiles);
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
        RemoveSampleSkyFiles(scratch, skyFiles);
        FileUtils::DeleteFile(scenePath);
        Log::Error(0, "The sample game could not be saved");
        return false;
    }

    PakFile pak;
    bool added = pak.AddFile(String("Games/Sample.gam"), gamePath, false) &&
                 pak.AddFile(String(kSceneEntry), scenePath, false);
    for (u32 i = 0; added && i < aiFiles.GetCount(); ++i)
        added = pak.AddFile(aiFiles[i], scratch + "/" + aiFiles[i], false);
    for (u32 i = 0; added && i < skyFiles.GetCount(); ++i)
        added = pak.AddFile(skyFiles[i], scratch + "/" + skyFiles[i], false);
    pak.SetPath(String("QovMain"));
    const bool built = added && pak.BuildPakFile(String(), scratch, false, true);
    RemoveSampleSkyFiles(scratch, skyFiles);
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
