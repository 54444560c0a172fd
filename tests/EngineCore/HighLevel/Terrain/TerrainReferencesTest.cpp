// What a terrain references, alone and through its scene: the root nodes'
// textures, the other nodes' texture names, the geometry modifiers' height
// maps, the material layers' map names, the vegetation layers' grass
// textures and mesh models; and the object models of its mesh layers. Also
// the authoring host's refresh while the chunks are saved.
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/MemoryFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "TerrainFixture.h"

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace ObjectTests {

class TerrainReferencesTest : public TerrainFixture
{
protected:
    void TearDown() override
    {
        for (Resource* r : resources)
            r->Release();
        if (model)
            model->Release();
        TerrainFixture::TearDown();
    }
    Resource* Persistent(u32 type, const char* name)
    {
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(type, String(name));
        EXPECT_NE(r, nullptr) << name;
        if (r)
            resources.push_back(r);
        return r;
    }
    // A 2 x 2 grid whose tree has one root; the root's albedo texture
    // "Ground" loaded, two other nodes naming "Tile", the material layer's
    // maps "Rock" and "RockN", a geometry modifier's height map "Hill", a
    // grass layer with "Grass" and a mesh layer with the model "Bush", whose
    // default object plays the sound bank "Birds".
    void Furnish()
    {
        MakeGrid(2, 2);
        TerrainChunkTree& tree = terrain->GetChunkTree();
        ASSERT_EQ(tree.GetRoots().GetCount(), 1u);
        const u32 root = tree.GetRoots()[0];
        ASSERT_GE(tree.GetNodeCount(), 3u);
        Persistent(Resource::kTypeTexture, "Ground");
        tree.SetNodeAlbedoMapNameAt(root, String("Ground"));
        ASSERT_TRUE(tree.LoadNodeTextures(root));
        u32 named = 0;
        for (u32 n = 0; n < tree.GetNodeCount() && named < 2; ++n)
            if (n != root)
            {
                tree.SetNodeNormalMapNameAt(n, String("Tile"));
                ++named;
            }
        u32 layer;
        ASSERT_TRUE(terrain->AddMaterialLayer(layer));
        terrain->SetMaterialLayerAlbedoMapNameAt(layer, String("Rock"));
        terrain->SetMaterialLayerNormalMapNameAt(layer, String("RockN"));
        u32 modifier;
        ASSERT_TRUE(terrain->AddGeometryModifier(modifier));
        terrain->SetGeometryModifierResourceAt(modifier, 1, Persistent(Resource::kTypeHeightMap, "Hill"));
        ASSERT_TRUE(terrain->AddVegetationLayer(layer));
        terrain->SetVegetationLayerTypeAt(layer, TerrainVegetationLayer::kTypeGrass);
        terrain->SetVegetationLayerGrassTextureAt(layer, static_cast<GFXTexture*>(Persistent(Resource::kTypeTexture, "Grass")));
        ASSERT_TRUE(terrain->AddVegetationLayer(layer));
        terrain->SetVegetationLayerTypeAt(layer, TerrainVegetationLayer::kTypeMesh);
        model = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeDummy);
        ASSERT_NE(model, nullptr);
        model->SetName(String("Bush"));
        Object* bush = model->GetDefaultObject();
        ASSERT_NE(bush, nullptr);
        ASSERT_TRUE(bush->CreateSoundController());
        bush->GetSoundController()->SetSoundBank(static_cast<SoundBank*>(Persistent(Resource::kTypeSoundBank, "Birds")));
        terrain->SetVegetationLayerMeshModelAt(layer, model);
    }
    static std::vector<std::string> Listed(const Array<ResourceRef, 0>& list)
    {
        std::vector<std::string> out;
        for (u32 i = 0; i < list.GetCount(); ++i)
            out.push_back(std::to_string(list[i].eType) + " " + list[i].sName.CStr());
        return out;
    }

    std::vector<Resource*> resources;
    ObjectModel* model = nullptr;
};

TEST_F(TerrainReferencesTest, ResourcesByStepTypeAndFlag)
{
    ASSERT_NO_FATAL_FAILURE(Furnish());
    Array<ResourceRef, 0> list;
    EXPECT_TRUE(terrain->SearchReferencedResources(Resource::kTypeAll, list, false, false));
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"1 Ground", "1 Tile", "23 Hill", "1 Rock", "1 RockN", "1 Grass", "18 Birds"}));
    // A second search adds nothing.
    EXPECT_FALSE(terrain->SearchReferencedResources(Resource::kTypeAll, list, false, false));

    struct Row
    {
        const char* name;
        u32 type;
        bool onlyModified;
        bool skip;
        u32 flags;
        std::vector<std::string> listed;
    };
    const Row rows[] = {
        {"textures", Resource::kTypeTexture, false, false, 0, {"1 Ground", "1 Tile", "1 Rock", "1 RockN", "1 Grass"}},
        {"height maps", Resource::kTypeHeightMap, false, false, 0, {"23 Hill"}},
        {"meshes", Resource::kTypeMesh, false, false, 0, {}},
        {"second flag", Resource::kTypeAll, false, true, 0, {"1 Ground", "1 Tile", "1 Grass", "18 Birds"}},
        {"no node names", Resource::kTypeAll, false, false, Terrain::kFlagNoNodeTextureRefs,
         {"1 Ground", "23 Hill", "1 Rock", "1 RockN", "1 Grass", "18 Birds"}},
        {"sound banks", Resource::kTypeSoundBank, false, false, 0, {"18 Birds"}},
        // Nothing is modified, and names alone are never listed then.
        {"modified only", Resource::kTypeAll, true, false, 0, {}},
    };
    for (const Row& row : rows)
    {
        terrain->SetFlags(row.flags);
        list.RemoveAll();
        EXPECT_EQ(terrain->SearchReferencedResources(row.type, list, row.onlyModified, row.skip), !row.listed.empty())
            << row.name;
        EXPECT_EQ(Listed(list), row.listed) << row.name;
    }
    terrain->SetFlags(0);

    // A modified grass texture is listed when only modified ones are asked.
    resources[2]->AddFlags(Resource::kFlagModified);
    list.RemoveAll();
    EXPECT_TRUE(terrain->SearchReferencedResources(Resource::kTypeAll, list, true, false));
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"1 Grass"}));

    // The scene lists them unless told to skip its terrain.
    list.RemoveAll();
    EXPECT_TRUE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTypeAll, list, false, false, false));
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"1 Ground", "1 Tile", "23 Hill", "1 Rock", "1 RockN", "1 Grass", "18 Birds"}));
    list.RemoveAll();
    EXPECT_FALSE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTypeAll, list, false, false, true));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(scene->SearchReferencedResourcesWitchNameBeginsWith(Object::kTypeAll, Resource::kTypeAll,
                                                                    String("Ro"), list, true));
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"1 Rock", "1 RockN"}));
}

TEST_F(TerrainReferencesTest, ObjectModelsOfMeshLayers)
{
    ASSERT_NO_FATAL_FAILURE(Furnish());
    // A dummy object of the scene with a model of its own.
    ObjectModel* crate = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeDummy);
    ASSERT_NE(crate, nullptr);
    crate->SetName(String("Crate"));
    ASSERT_NE(scene->CreateObject(crate), nullptr);
    crate->Release();

    Array<ObjectModel*, 0> models;
    EXPECT_TRUE(terrain->SearchReferencedObjectModels(Object::kTypeAll, models));
    ASSERT_EQ(models.GetCount(), 1u);
    EXPECT_EQ(models[0], model);
    EXPECT_FALSE(terrain->SearchReferencedObjectModels(Object::kTypeAll, models));

    // The scene: its objects' models, then the terrain's; terrainOnly asks
    // the terrain alone.
    models.RemoveAll();
    EXPECT_TRUE(scene->SearchReferencedObjectModels(Object::kTypeAll, models, false));
    ASSERT_EQ(models.GetCount(), 2u);
    EXPECT_EQ(models[0]->GetName(), String("Crate"));
    EXPECT_EQ(models[1], model);
    models.RemoveAll();
    EXPECT_TRUE(scene->SearchReferencedObjectModels(Object::kTypeAll, models, true));
    ASSERT_EQ(models.GetCount(), 1u);
    EXPECT_EQ(models[0], model);
    models.RemoveAll();
    EXPECT_TRUE(scene->SearchReferencedObjectModelsWitchNameContains(Object::kTypeAll, String("us"), models, true));
    ASSERT_EQ(models.GetCount(), 1u);
    EXPECT_EQ(models[0], model);
}

namespace {

int gRefreshes = 0;
void CountRefresh()
{
    ++gRefreshes;
}

} // namespace

TEST_F(TerrainReferencesTest, SavingRefreshesTheAuthoringHostBeforeEachChunk)
{
    MakeGrid(3, 2);
    gRefreshes = 0;
    Kernel::GetInstance()->SetRefreshEditorUICallback(&CountRefresh);
    QovTest::MemoryFile f;
    EXPECT_TRUE(terrain->Save(f.file));
    EXPECT_EQ(gRefreshes, 6);
    Kernel::GetInstance()->SetRefreshEditorUICallback(nullptr);
}

} // namespace ObjectTests
