// Fuzzes the terrain readers: ground sample grids, mask maps, chunk records,
// the chunk quadtree's node table, layer records, the scene's sectoring
// section, the whole terrain section, height map files and the scene's
// lightmap section. The first byte picks the reader, the second the section
// version. What loads must save and load again; a node table always ends as
// a tree whose links agree (a broken one is rebuilt from the chunks); a
// loaded terrain section saves, loads and saves again to the same size.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Halvane::EngineCore;

namespace {

// A scene with a 4 x 4 terrain, made once with the kernel (player mode, log
// silenced).
Scene* TheScene()
{
    static Scene* scene = nullptr;
    if (scene)
        return scene;
    Log::SetWarningCallback([](int, const char*) {});
    Log::SetMessageCallback([](int, const char*) {});
    Log::SetErrorCallback([](int, const char*) {});
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->Init(Kernel::kModePlayer))
        __builtin_trap();
    scene = kernel->GetSceneFactory()->GetScene(String("Fuzz"));
    if (!scene || !scene->CreateTerrain())
        __builtin_trap();
    Terrain* terrain = scene->GetTerrain();
    for (u32 i = 0; i < 16; ++i)
    {
        u32 index;
        if (!terrain->AddChunk(index))
            __builtin_trap();
        const f32 x = 32.0f * (i % 4), z = 32.0f * (i / 4);
        terrain->SetChunkBoundingBoxAt(index, Box(Vector3(x, 0.0f, z), Vector3(x + 32.0f, 1.0f, z + 32.0f)));
        terrain->SetChunkPositionAt(index, Vector3(x + 16.0f, 0.0f, z + 16.0f));
        terrain->GetChunkAt(index).GetGeometryMap().SetSize(3);
        terrain->GetChunkAt(index).GetGeometryMap().Clear(0.5f, Vector3(0.0f, 1.0f, 0.0f));
    }
    terrain->RebuildChunkTree();
    // Shut down in order at exit: objects keep meshes, which must go while
    // the resource factory still exists.
    atexit([] {
        scene->Release();
        Kernel::GetInstance()->Shutdown();
    });
    return scene;
}

// A second scene whose terrain each terrain section input replaces.
Scene* TheSectionScene()
{
    static Scene* scene = nullptr;
    if (scene)
        return scene;
    TheScene();
    scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("FuzzSection"));
    if (!scene)
        __builtin_trap();
    atexit([] { scene->Release(); });
    return scene;
}

// The terrain section read into a fresh terrain, saved, read and saved again.
void LoadTerrainSection(File& file)
{
    Scene* scene = TheSectionScene();
    if (!scene->CreateTerrain())
        __builtin_trap();
    Terrain* terrain = scene->GetTerrain();
    terrain->Load(file);
    terrain->GetChunkTree().Update(Vector3(10.0f, 5.0f, 10.0f), Frustum(), 2.0f);
    f32 h;
    terrain->GetHeight(3.0f, 4.0f, h);
    File first, second;
    first.OpenForSave("/dev/null", true, 0);
    terrain->Save(first);
    first.SetCursor(0);
    if (!scene->CreateTerrain())
        __builtin_trap();
    scene->GetTerrain()->Load(first);
    second.OpenForSave("/dev/null", true, 0);
    scene->GetTerrain()->Save(second);
    File third;
    second.SetCursor(0);
    if (!scene->CreateTerrain())
        __builtin_trap();
    scene->GetTerrain()->Load(second);
    third.OpenForSave("/dev/null", true, 0);
    scene->GetTerrain()->Save(third);
    const Buffer& a = second.GetStream();
    const Buffer& b = third.GetStream();
    // Corner samples shared by four chunks may move again when the borders
    // are unified once more: the layout, not every byte, must be stable.
    if (a.GetSize() != b.GetSize())
        __builtin_trap();
    scene->DestroyTerrain();
}

void LoadHeightMap(File& file)
{
    TerrainHeightMap* map = nullptr;
    if (!TerrainHeightMap::Create(map))
        __builtin_trap();
    if (map->LoadBody(file))
    {
        f32 lo, hi;
        map->FindValueRange(lo, hi);
        map->GetInterpolatedValue(0.37f, 1.0f);
        map->GetInterpolatedValue(-2.0f, 7.0f);
        File saved;
        saved.OpenForSave("/dev/null", true, 0);
        map->SaveBody(saved);
        saved.SetCursor(0);
        if (!map->LoadBody(saved))
            __builtin_trap();
    }
    map->Release();
}

void LoadLightmaps(File& file)
{
    SceneLightmapManager* lightmaps = TheScene()->GetLightmapManager();
    lightmaps->Load(file);
    File saved;
    saved.OpenForSave("/dev/null", true, 0);
    lightmaps->Save(saved);
    lightmaps->Clear();
}

void Fill(File& file, const uint8_t* data, size_t size)
{
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
}

template <class T> void SaveAndReload(T& value)
{
    File saved;
    saved.OpenForSave("/dev/null", true, 0);
    value.Save(saved);
    saved.SetCursor(0);
    T again;
    if (!again.Load(saved))
        __builtin_trap();
}

void CheckTree(const TerrainChunkTree& tree, u32 chunks)
{
    for (u32 i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TerrainChunkTree::Node& n = tree.GetNodeAt(i);
        if (n.iParent != TerrainChunkTree::kNone && n.iParent >= i)
            __builtin_trap();
        if (n.iChunk != TerrainChunkTree::kNone)
        {
            if (n.iChunk >= chunks)
                __builtin_trap();
            continue;
        }
        // Any child may be missing (a cell without a chunk, a node not
        // stored).
        for (u32 c : n.aChildren)
            if (c != TerrainChunkTree::kNone &&
                (c <= i || c >= tree.GetNodeCount() || tree.GetNodeAt(c).iParent != i))
                __builtin_trap();
    }
    for (u32 r : tree.GetRoots())
        if (r >= tree.GetNodeCount())
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 0x40000)
        return 0;
    Scene* scene = TheScene();
    Terrain* terrain = scene->GetTerrain();
    const u8 reader = data[0] % 10;
    const u8 version = data[1] % 40;
    File file;
    Fill(file, data + 2, size - 2);
    switch (reader)
    {
    case 0:
    {
        TerrainGeometryMap map;
        if (map.Load(file))
        {
            map.GetInterpolatedHeight(0.3f, 0.7f);
            map.GetInterpolatedNormal(1.0f, 0.0f);
            SaveAndReload(map);
        }
        break;
    }
    case 1:
    {
        TerrainMaskMap mask;
        if (mask.Load(file))
        {
            mask.GetInterpolatedValue(0.9f, 0.1f);
            SaveAndReload(mask);
        }
        break;
    }
    case 2:
    {
        u32 index;
        if (!terrain->AddChunk(index))
            __builtin_trap();
        TerrainChunk& chunk = terrain->GetChunkAt(index);
        if (chunk.Load(file, version))
        {
            for (u32 e = 0; e < chunk.GetVegetationTable().GetCount(); ++e)
                chunk.UpdateVegetationLayer(Vector3(1.0f, 2.0f, 3.0f), e);
            File saved;
            saved.OpenForSave("/dev/null", true, 0);
            chunk.Save(saved);
            saved.SetCursor(0);
            if (!chunk.Load(saved, 36))
                __builtin_trap();
        }
        terrain->RemoveChunkAt(index);
        break;
    }
    case 3:
    {
        TerrainChunkTree tree;
        tree.Load(file, version, terrain);
        CheckTree(tree, terrain->GetChunkCount());
        tree.Update(Vector3(10.0f, 5.0f, 10.0f), Frustum(), 2.0f);
        break;
    }
    case 4:
    {
        TerrainMaterialLayer layer;
        layer.Load(file, version);
        break;
    }
    case 5:
    {
        TerrainVegetationLayer layer;
        if (version & 1)
            layer.Load(file, version, String());
        else
        {
            TerrainRoadLayer road;
            road.Load(file, version);
        }
        break;
    }
    case 7:
        LoadTerrainSection(file);
        break;
    case 8:
        LoadHeightMap(file);
        break;
    case 9:
        LoadLightmaps(file);
        break;
    default:
    {
        SceneSectorManager sectors;
        sectors.SetScene(scene);
        if (sectors.Load(file, (u8)(22 + version % 13)))
        {
            sectors.FindSector(Vector3(1.0f, 2.0f, 3.0f));
            for (u32 i = 0; i < sectors.GetSectorCount(); ++i)
                sectors.AreSectorsOverlapping(i, sectors.GetSectorCount() - 1 - i);
        }
        break;
    }
    }
    return 0;
}
