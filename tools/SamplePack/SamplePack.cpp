// Makes the sample content pack: a game file written by Game::Save and its
// scene written by Scene::Save, packed by PakFile's builder into the file
// named on the command line. The pack is refused unless its scene loads
// back from it.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "SampleAI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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
    rmdir((scratch + "/Resources/Materials").CStr());
    rmdir((scratch + "/Resources/Meshes").CStr());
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
        if (!ImageUtils::WriteTGA(scratch + "/" + entry, 8, 8, 3, texels, false, false))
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

// A texture file (TGA) of w x h texels from texel(x, y) = 0xRRGGBB under
// scratch, its pack entry added to files, and a texture object of its name
// (without texels: materials store only the name; the player loads the
// file from the pack).
GFXTexture* WriteSampleTexture(const String& scratch, const char* name, u32 w, u32 h, u32 (*texel)(u32, u32),
                               Array<String>& files)
{
    Array<u8> texels;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
        {
            const u32 c = texel(x, y);
            texels.Add((u8)(c >> 16));
            texels.Add((u8)(c >> 8));
            texels.Add((u8)c);
        }
    const String entry = String("Resources/Textures/") + name + ".tga";
    GFXTexture* texture = nullptr;
    if (!ImageUtils::WriteTGA(scratch + "/" + entry, w, h, 3, texels.GetData(), false, false) ||
        !GFXTexture::CreateEmpty(texture))
        return nullptr;
    files.Add(entry);
    texture->SetName(String(name));
    return texture;
}

// Saves a resource made here under its name; its pack entry goes to files.
bool SaveSampleResource(Resource* resource, const char* folder, const char* extension, Array<String>& files)
{
    if (!resource->Save())
        return false;
    files.Add(String(folder) + resource->GetName() + extension);
    return true;
}

// The shapes of the sample scene: the floor (a 12 x 0.2 x 12 box) and two
// boxes on it, each with its lit textured material, under the sun. The
// textures, materials and meshes are written under scratch and their pack
// entries added to files.
bool AddSampleShapes(Scene* scene, Object* floor, Object* sun, const String& scratch, Array<String>& files)
{
    for (const char* folder : {"/Resources/Materials", "/Resources/Meshes"})
        if (!FileUtils::CreateDirectory(scratch + folder))
            return false;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    struct Shape
    {
        const char* material;
        GFXTexture* texture;
        const char* mesh;
        Vector3 size, position;
        float yaw;
        Object* object;
    } shapes[3] = {
        {"SampleChecker",
         WriteSampleTexture(scratch, "SampleChecker", 8, 8,
                            [](u32 x, u32 y) -> u32 { return ((x ^ y) & 1) ? 0xE0E0E0u : 0x506070u; }, files),
         "SampleFloor", Vector3(12.0f, 0.2f, 12.0f), Vector3(0.0f, -0.1f, 0.0f), 0.0f, floor},
        {"SampleBricks",
         WriteSampleTexture(scratch, "SampleBricks", 4, 4,
                            [](u32 x, u32 y) -> u32 { return (y == 0 || x == (y & 2)) ? 0xF0F0F0u : 0xC03020u; },
                            files),
         "SampleCube", Vector3(1.0f, 1.0f, 1.0f), Vector3(-2.0f, 0.5f, 0.0f), 0.4f,
         scene->CreateObject(Object::kTypeShape)},
        {"SampleStripes",
         WriteSampleTexture(scratch, "SampleStripes", 4, 4,
                            [](u32 x, u32) -> u32 { return (x & 2) ? 0x2040D0u : 0xF0D040u; }, files),
         "SampleBigCube", Vector3(1.5f, 1.5f, 1.5f), Vector3(1.5f, 0.75f, -1.5f), -0.3f,
         scene->CreateObject(Object::kTypeShape)},
    };
    bool ok = true;
    for (Shape& s : shapes)
    {
        GFXMaterial* material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial));
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        ok = ok && s.texture && s.object && material && mesh;
        if (ok)
        {
            material->SetName(String(s.material));
            material->SetBaseMap(s.texture);
            material->SetDynLightingReceiver(true);
            material->SetAmbient(0x404040FFu);
            material->SetDiffuse(0xFFFFFFFFu);
            mesh->SetName(String(s.mesh));
            ok = GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), s.size, Vector3()) &&
                 SaveSampleResource(material, "Resources/Materials/", ".mat", files) &&
                 SaveSampleResource(mesh, "Resources/Meshes/", ".msh", files) &&
                 s.object->GetShapeAttributes()->CreateMeshInstance(mesh);
        }
        if (ok)
        {
            s.object->AddFlags(Object::kFlagVisible);
            s.object->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
            s.object->GetTransform().SetTranslation(s.position, Transform::kParentSpace);
            Quaternion q;
            q.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), s.yaw);
            s.object->GetTransform().SetRotation(q, Transform::kParentSpace);
        }
        for (Resource* r : {(Resource*)s.texture, (Resource*)material, (Resource*)mesh})
            if (r)
                r->Release();
    }
    // The sun shines down and to the side, onto the floor and the boxes'
    // faces towards the camera.
    Quaternion shining;
    shining.SetAngles(1.0f, 0.5f, 0.0f);
    sun->GetTransform().SetRotation(shining, Transform::kParentSpace);
    sun->AddFlags(Object::kFlagVisible);
    ObjectLightAttributes* light = sun->GetLightAttributes();
    light->SetType(ObjectLightAttributes::kTypeDirectional);
    light->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
    light->SetColor(0x908878FFu);
    scene->GetSettings().iAmbientColor = 0x404040FFu;
    return ok;
}

// The sample scene: a camera looking at a floor lit by a sun, each tagged,
// with two textured boxes on the floor,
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
        ok = AddSampleSky(scene, scratch, skyFiles) && AddSampleShapes(scene, floor, sun, scratch, skyFiles);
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
                        scene->GetObjectCount() == 5 && scene->GetActiveCamera() &&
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
