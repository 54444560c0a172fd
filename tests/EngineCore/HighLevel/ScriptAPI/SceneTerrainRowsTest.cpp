// The scene package's terrain rows, the terrain chunk ray cast and the pause
// row driven by AI model scripts, in the Lua form and through the native API
// table, on a scene with a small sloped terrain and on one without terrain.
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using SceneTerrainRowsTest = SceneScriptGame;

// 2 x 1 chunks of 32 units from the origin, height x / 4, with collisions
// and one vegetation layer.
Terrain* MakeTerrain(Scene* scene)
{
    if (!scene->CreateTerrain())
        return nullptr;
    Terrain* t = scene->GetTerrain();
    for (u32 ix = 0; ix < 2; ++ix)
    {
        u32 index;
        EXPECT_TRUE(t->AddChunk(index));
        TerrainGeometryMap& map = t->GetChunkAt(index).GetGeometryMap();
        EXPECT_TRUE(map.SetSize(33));
        map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
        for (u8 j = 0; j < 33; ++j)
            for (u8 i = 0; i < 33; ++i)
                map.SetHeight(i, j, 0.25f * (32.0f * ix + j));
        map.ComputeNormals(false);
        t->SetChunkBoundingBoxAt(index, Box(Vector3(32.0f * ix, 0, 0), Vector3(32.0f * (ix + 1), 0, 32)));
        t->SetChunkPositionAt(index, Vector3(32.0f * ix + 16.0f, 0, 16));
        t->UpdateChunkBoundingBoxAt(index);
    }
    t->RebuildChunkTree();
    u32 layer;
    EXPECT_TRUE(t->AddVegetationLayer(layer));
    t->SetFlags(Terrain::kFlagCollisions);
    scene->RebuildTerrainStaticGeoms();
    return t;
}

// Each call logged in the Lua form, then in the native form.
const char* const kCalls[] = {
    "getTerrainHeight, 64, 10",
    "getTerrainHeight, 64.01, 10",
    "getTerrainNormal, 20, 5",
    "getTerrainNormal, -1, 5",
    "getTerrainVegetationLayerCount",
    "getFirstHitTerrainChunk, 40, 50, 10, 0, -1, 0, 100",
    "getFirstHitTerrainChunk, 400, 50, 10, 0, -1, 0, 100",
    // Ground 15 units below: a direction of length 2 makes the segment 20
    // long, but a hit counts only within the length given; a negative
    // length casts the other way and never counts.
    "getFirstHitTerrainChunk, 40, 25, 10, 0, -2, 0, 10",
    "getFirstHitTerrainChunk, 40, 25, 10, 0, -2, 0, 15",
    "getFirstHitTerrainChunk, 40, 25, 10, 0, 1, 0, -20",
};

std::string CallScript(const char* handle)
{
    std::string body = std::string("\tlocal s = ") + handle + "\n";
    for (const char* c : kCalls)
    {
        const std::string call = c;
        const size_t comma = call.find(',');
        const std::string name = call.substr(0, comma);
        const std::string args = comma == std::string::npos ? "" : call.substr(comma);
        body += "\tlog.message ( \"T:\", probe.show ( scene." + name + " ( s" + args + " ) ) )\n";
        body += "\tlog.message ( \"T:\", probe.show ( probe.call ( \"scene\", \"" + name + "\", s" + args + " ) ) )\n";
    }
    body += "\tlog.message ( \"T:\", probe.show ( scene.getTerrainStatus ( s ) ) )\n";
    return body;
}

} // namespace

TEST_F(SceneTerrainRowsTest, QueriesSettingsAndPauseInBothForms)
{
    static std::string onScene, onObject;
    onScene = CallScript("probe.scene ( )");
    onObject = CallScript("probe.object ( \"a\" )");
    Author({{"Runner",
             {{"onScene", "", onScene.c_str()},
              {"onObject", "", onObject.c_str()},
              {"onLuaSet", "",
               "\tlocal s = probe.scene ( )\n"
               "\tscene.setTerrainTextureFilteringMode ( s, 258 )\n"
               "\tscene.setTerrainLODSwitchThreshold ( s, 0.75 )\n"
               "\tscene.setTerrainVegetationLayerVisible ( s, -1, false )\n"
               "\tscene.setTerrainVegetationLayerMaxVisibleInstances ( s, 0, 200 )\n"
               "\tscene.setTerrainVegetationLayerMaxVisibleInstances ( s, 1, 7 )\n"
               "\tscene.setTerrainVegetationLayerTextureFilteringMode ( s, 0, 2 )\n"
               "\tscene.setPaused ( s, true )\n"},
              {"onNativeSet", "",
               "\tlocal s = probe.scene ( )\n"
               "\tprobe.call ( \"scene\", \"setTerrainTextureFilteringMode\", s, 0 )\n"
               "\tprobe.call ( \"scene\", \"setTerrainLODSwitchThreshold\", s, 3 )\n"
               "\tprobe.call ( \"scene\", \"setTerrainVegetationLayerVisible\", s, 0, true )\n"
               "\tprobe.call ( \"scene\", \"setTerrainVegetationLayerMaxVisibleInstances\", s, 0, 9 )\n"
               "\tprobe.call ( \"scene\", \"setTerrainVegetationLayerTextureFilteringMode\", s, 0, 1 )\n"
               "\tprobe.call ( \"scene\", \"setPaused\", s, false )\n"}}}});
    Play("Runner");
    ASSERT_NE(AddObject("a", Object::kTypeDummy), nullptr);

    // Without a terrain: the failure results.
    Run("onScene");
    std::vector<std::string> none = {"nil", "nil", "nil", "nil", "0 1 0", "0 1 0", "0 1 0", "0 1 0", "0", "0"};
    none.insert(none.end(), 10, "nil 0 0");
    none.push_back("-1");
    EXPECT_EQ(gLines, none);

    Terrain* t = MakeTerrain(gScene);
    ASSERT_NE(t, nullptr);
    gLines.clear();
    Run("onScene");
    ASSERT_EQ(gLines.size(), 21u);
    EXPECT_EQ(gLines[0], "16");
    EXPECT_EQ(gLines[1], "16");
    EXPECT_EQ(gLines[2], "nil"); // just beyond the box
    EXPECT_EQ(gLines[3], "nil");
    EXPECT_EQ(gLines[6], "0 1 0"); // outside: up
    EXPECT_EQ(gLines[8], "1");
    EXPECT_EQ(gLines[10], "1 40 0"); // chunk 1, ground at height 10
    EXPECT_EQ(gLines[11], "1 40 0");
    EXPECT_EQ(gLines[12], "nil 0 0");
    const char* const within[] = {"nil 0 0", "nil 0 0", "1 15 0", "1 15 0", "nil 0 0", "nil 0 0"};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(gLines[14 + i], within[i]) << i;
    EXPECT_EQ(gLines[4], gLines[5]);
    EXPECT_NE(gLines[4], "0 1 0"); // the slope tilts the normal

    // A handle that is not a scene: the failure results again.
    gLines.clear();
    Run("onObject");
    EXPECT_EQ(gLines, none);

    Run("onLuaSet");
    EXPECT_EQ(t->GetTextureFilteringMode(), 2u);
    EXPECT_EQ(t->GetNodeScreenSizeThreshold(), 0.75f);
    EXPECT_EQ(t->GetChunkTree().GetNodeScreenSizeThreshold(), 0.75f);
    const TerrainVegetationLayer* l = t->GetVegetationLayerAt(0);
    EXPECT_TRUE(l->iFlags & TerrainVegetationLayer::kFlagHidden);
    EXPECT_EQ(l->iMaxVisibleInstances, 200u);
    EXPECT_EQ(l->iGrassTextureFilteringMode, 2u);
    EXPECT_TRUE(gScene->IsPaused());

    Run("onNativeSet");
    EXPECT_EQ(t->GetTextureFilteringMode(), 0u);
    EXPECT_EQ(t->GetNodeScreenSizeThreshold(), 3.0f);
    EXPECT_FALSE(l->iFlags & TerrainVegetationLayer::kFlagHidden);
    EXPECT_EQ(l->iMaxVisibleInstances, 9u);
    EXPECT_EQ(l->iGrassTextureFilteringMode, 1u);
    EXPECT_FALSE(gScene->IsPaused());
}
