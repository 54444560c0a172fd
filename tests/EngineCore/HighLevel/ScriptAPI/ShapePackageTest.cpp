// The shape package's mesh-instance rows driven by AI model scripts on
// shape objects of a running scene: opacity bytes, subset counts, vertex
// and triangle counts, material names set, cleared and compared (in a
// model folder too), and the frustum culling buffers, in both forms.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Runs AI model scripts against the shape package's mesh rows and compares what they record with
// the meshes and materials built here. A test writes its scripts with Author, starts the game with
// Play, then makes resources and objects, and at last calls Frame, during which the handlers run
// and record values under labels. Both and Seen read those labels back, while some checks look
// straight at the mesh instance. Crate and Shape supply the meshes and the scripted objects.
// Labels carry no object of their own, so scripts running in the same test need distinct ones.
class ShapePackageTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // TearDown runs before the fixture's destructors, so the objects using the meshes and
    // materials go while the SceneResources base still exists.
    void TearDown() override
    {
        // The scene's objects go with the game first; then the resources.
        ScriptedSceneGame::TearDown();
    }
    // "Crate": two unindexed subsets of 5 vertices (one triangle each), one
    // of 4 vertices with 8 indices (two), and one without buffers.
    GFXMesh* Crate(const char* name = "Crate")
    {
        // The name is what getMeshName reports to a script, so two crates must be named apart
        // wherever a script tells them apart by it.
        GFXMesh* mesh = Keep<GFXMesh>(Resource::kTypeMesh, name);
        if (!mesh)
            return nullptr;
        // The order matters because the tests address subsets by index: 2 is the indexed one and 3
        // the one without buffers. The totals are 5 + 5 + 4 + 0 = 14 vertices and 1 + 1 + 2 + 0 =
        // 4 triangles, as leftover vertices or indices make no triangle.
        AddSubset(mesh, 5, 0);
        AddSubset(mesh, 5, 0);
        AddSubset(mesh, 4, 8);
        AddSubset(mesh, 0, 0);
        return mesh;
    }
    // Two kinds of missing mesh can be made here: instance = false leaves the shape without a mesh
    // instance, while a null mesh with instance = true gives it an instance that has no mesh.
    Object* Shape(const char* model, GFXMesh* mesh, bool instance = true)
    {
        Object* o = Add(Object::kTypeShape, model);
        if (o && instance)
        {
            // ASSERT macros need a function returning void, so this helper uses EXPECT and still
            // returns the object after recording a failure.
            EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        }
        return o;
    }
};

// Opacity in, the byte stored (clamped to [0, 1], x 255, truncated).
const struct
{
    // Lua source text, not a number: it is pasted into the script as written. So 0/0 is worked out
    // by Lua as not-a-number, and '0.25' with its inner quotes reaches the setter as a string that
    // has to be converted.
    const char* value;
    // Truncation shows in 0.5 x 255 = 127.5, stored as 127, and in 0.999 x 255 = 254.745, stored
    // as 254.
    u8 stored;
} kOpacities[] = {{"0.5", 127}, {"2", 255}, {"-1", 0}, {"0/0", 0}, {"1", 255}, {"0.999", 254}, {"'0.25'", 63}};

// Two shapes share one mesh but run different scripts, one from a plain model and one from a model
// in a folder. Opacity and materials belong to the instance, so neither script disturbs the
// other's results.
TEST_F(ShapePackageTest, ScriptsReadTheMeshAndSetItsOpacityAndMaterials)
{
    // Becomes the inside of a Lua table, "0.5, 2, -1, ..."; Lua accepts the trailing comma, and
    // ipairs runs through the whole list because no entry is nil.
    std::string opacities;
    for (const auto& o : kOpacities)
        opacities += std::string(o.value) + ", ";
    // The steps build on each other, so their order is part of the test: each write to the
    // materials starts from what the earlier ones left. The second script prefixes its labels with
    // "ns." to keep them apart from the first one's.
    Author({{"Painter",
             "\tlocal h = this.getObject ( )\n"
             "\tB ( \"count\", \"shape\", \"getMeshSubsetCount\", h )\n"
             "\tB ( \"name\", \"shape\", \"getMeshName\", h )\n"
             "\tB ( \"vertices\", \"shape\", \"getMeshVertexCount\", h )\n"
             "\tB ( \"triangles\", \"shape\", \"getMeshTriangleCount\", h )\n"
             "\tB ( \"opacity\", \"shape\", \"getMeshOpacity\", h )\n"
             "\tfor i, v in ipairs ( { " +
                 opacities +
                 "} ) do\n"
                 "\t\tshape.setMeshOpacity ( h, v )\n"
                 "\t\tB ( \"lua\" .. i, \"shape\", \"getMeshOpacity\", h )\n"
                 "\t\tnative.call ( \"shape\", \"setMeshOpacity\", h, v )\n"
                 "\t\tB ( \"native\" .. i, \"shape\", \"getMeshOpacity\", h )\n"
                 "\tend\n"
                 "\tB ( \"none\", \"shape\", \"getMeshSubsetMaterialName\", h, 0 )\n"
                 "\tshape.setMeshMaterial ( h, \"Red\" )\n"
                 "\tB ( \"all0\", \"shape\", \"getMeshSubsetMaterialName\", h, 0 )\n"
                 "\tB ( \"all3\", \"shape\", \"getMeshSubsetMaterialName\", h, 3 )\n"
                 "\tshape.setMeshSubsetMaterial ( h, -1, \"Blue\" )\n"
                 "\tB ( \"minus\", \"shape\", \"getMeshSubsetMaterialName\", h, 0 )\n"
                 "\tshape.setMeshSubsetMaterial ( h, 1.9, \"Blue\" )\n"
                 "\tB ( \"fraction\", \"shape\", \"getMeshSubsetMaterialName\", h, 1 )\n"
                 "\tshape.setMeshSubsetMaterial ( h, 4, \"Blue\" )\n"
                 "\tB ( \"past\", \"shape\", \"getMeshSubsetMaterialName\", h, 4 )\n"
                 "\tshape.setMeshMaterial ( h, \"Nothing\" )\n"
                 "\tshape.setMeshSubsetMaterial ( h, 2, \"Nothing\" )\n"
                 "\tB ( \"kept\", \"shape\", \"getMeshSubsetMaterialName\", h, 2 )\n"
                 "\tB ( \"same\", \"shape\", \"compareMeshSubsetMaterial\", h, 0, \"Blue\" )\n"
                 "\tB ( \"case\", \"shape\", \"compareMeshSubsetMaterial\", h, 0, \"blue\" )\n"
                 "\tB ( \"prefix\", \"shape\", \"compareMeshSubsetMaterial\", h, 0, \"Blu\" )\n"
                 "\tB ( \"beyond\", \"shape\", \"compareMeshSubsetMaterial\", h, 9, \"Blue\" )\n"
                 "\tnative.call ( \"shape\", \"setMeshSubsetMaterial\", h, 2, \"Blue\" )\n"
                 "\tB ( \"native\", \"shape\", \"getMeshSubsetMaterialName\", h, 2 )\n"
                 "\tshape.setMeshSubsetMaterial ( h, 3, \"\" )\n"
                 "\tB ( \"cleared3\", \"shape\", \"getMeshSubsetMaterialName\", h, 3 )\n"
                 "\tB ( \"still2\", \"shape\", \"getMeshSubsetMaterialName\", h, 2 )\n"
                 "\tT ( \"results\", select ( \"#\", shape.setMeshMaterial ( h, \"Blue\" ) ) )\n"
                 "\tshape.setMeshMaterial ( h, nil )\n"
                 "\tB ( \"cleared0\", \"shape\", \"getMeshSubsetMaterialName\", h, 0 )\n"
                 "\tshape.setMeshSubsetMaterial ( h, 1, \"Red\" )\n"},
            {"Folder/Painter", "\tlocal h = this.getObject ( )\n"
                               "\tshape.setMeshSubsetMaterial ( h, 0, \"Red\" )\n"
                               "\tB ( \"ns.name\", \"shape\", \"getMeshSubsetMaterialName\", h, 0 )\n"
                               "\tB ( \"ns.plain\", \"shape\", \"compareMeshSubsetMaterial\", h, 0, \"Red\" )\n"
                               "\tB ( \"ns.full\", \"shape\", \"compareMeshSubsetMaterial\", h, 0, \"Folder/Red\" )\n"
                               "\tnative.call ( \"shape\", \"setMeshMaterial\", h, \"Blue\" )\n"
                               "\tB ( \"ns.native\", \"shape\", \"getMeshSubsetMaterialName\", h, 3 )\n"}});
    Play();
    // A fatal failure inside a helper ends just that helper, so the test has to ask for it here
    // before going on.
    ASSERT_FALSE(HasFatalFailure());
    GFXMesh* crate = Crate();
    GFXMaterial* red = Keep<GFXMaterial>(Resource::kTypeMaterial, "Red");
    GFXMaterial* blue = Keep<GFXMaterial>(Resource::kTypeMaterial, "Blue");
    // The folder has its own Red and Blue beside the plain ones, so the name read back shows which
    // of the two the lookup took.
    Keep<GFXMaterial>(Resource::kTypeMaterial, "Folder/Red");
    Keep<GFXMaterial>(Resource::kTypeMaterial, "Folder/Blue");
    ASSERT_FALSE(HasFatalFailure());
    Object* painted = Shape("Painter", crate);
    Object* foldered = Shape("Folder/Painter", crate);
    ASSERT_FALSE(HasFatalFailure());
    // The handlers run inside this call, so the materials they look up by name have to exist
    // before it.
    Frame();

    EXPECT_EQ(Both("count"), "4");
    EXPECT_EQ(Both("name"), "Crate");
    EXPECT_EQ(Both("vertices"), "14");
    EXPECT_EQ(Both("triangles"), "4");
    EXPECT_EQ(Both("opacity"), "1");
    // The script's ipairs counts from 1 and this loop from 0, hence the i + 1 in the labels.
    for (size_t i = 0; i < sizeof(kOpacities) / sizeof(kOpacities[0]); ++i)
    {
        // The getter scales the stored byte back, so the value returned is not quite the value
        // set: 0.5 is stored as 127 and reads as 127 x 0.003921569, about 0.498.
        const std::string expected = N(kOpacities[i].stored * 0.003921569f);
        EXPECT_EQ(Both("lua" + std::to_string(i + 1)), expected) << kOpacities[i].value;
        EXPECT_EQ(Both("native" + std::to_string(i + 1)), expected) << kOpacities[i].value;
    }
    // Nothing has been set on the instance yet, so the subset has no material name to give.
    EXPECT_EQ(Both("none"), "");
    EXPECT_EQ(Both("all0"), "Red");
    EXPECT_EQ(Both("all3"), "Red");
    // An index of -1 lands on subset 0, which held Red until then.
    EXPECT_EQ(Both("minus"), "Blue");
    // The index 1.9 is cut to 1, not rounded to 2.
    EXPECT_EQ(Both("fraction"), "Blue");
    // Index 4 is one past the last subset, so the write is dropped and the read gives an empty
    // name.
    EXPECT_EQ(Both("past"), "");
    // Setting a name that matches no material leaves the current one alone; subset 2 still has Red
    // from the earlier whole-mesh call.
    EXPECT_EQ(Both("kept"), "Red");
    EXPECT_EQ(Both("same"), "true");
    // The comparison is case-sensitive and takes the whole name, so neither "blue" nor "Blu"
    // matches "Blue", and an index without a subset compares as false.
    EXPECT_EQ(Both("case"), "false");
    EXPECT_EQ(Both("prefix"), "false");
    EXPECT_EQ(Both("beyond"), "false");
    EXPECT_EQ(Both("native"), "Blue");
    // An empty name clears the one subset it is aimed at; subset 2 next to it keeps Blue.
    EXPECT_EQ(Both("cleared3"), "");
    EXPECT_EQ(Both("still2"), "Blue");
    // select("#") counts the values returned, which tells a call returning nothing from one
    // returning nil. The same call also turns the whole mesh Blue.
    EXPECT_EQ(Seen("results"), "0");
    // A nil name clears the whole mesh, taking away the Blue of the call before.
    EXPECT_EQ(Both("cleared0"), "");
    // The list never grew past the subsets; the last write holds a reference.
    const GFXMeshInstance* instance = painted->GetShapeAttributes()->GetMeshInstance();
    EXPECT_EQ(instance->GetMaterialCount(), 4u);
    // The script's last line sets Red on subset 1 after the whole mesh was cleared, so subset 0
    // has to be null while this one is not.
    EXPECT_EQ(instance->GetMaterial(1), red);
    EXPECT_EQ(instance->GetMaterial(0), nullptr);
    // The last opacity in the list is the string '0.25': 0.25 x 255 = 63.75, stored as 63.
    EXPECT_EQ(instance->GetOpacity(), 63);
    (void)blue;

    // In a model folder the name is looked up in the folder and comes back
    // whole; only the whole name compares equal.
    EXPECT_EQ(Both("ns.name"), "Folder/Red");
    EXPECT_EQ(Both("ns.plain"), "false");
    EXPECT_EQ(Both("ns.full"), "true");
    EXPECT_EQ(Both("ns.native"), "Folder/Blue");
    // Naming one subset first and the whole mesh afterwards still leaves one entry per subset.
    EXPECT_EQ(foldered->GetShapeAttributes()->GetMeshInstance()->GetMaterialCount(), 4u);
}

// Four objects run the same calls, and each getter must give its fixed failure result instead of
// an error. The setters come first in the script, so the reads also show that they had no effect
// where there was nothing to set.
TEST_F(ShapePackageTest, ObjectsWithoutAMeshGiveTheFailureResults)
{
    // The same rows on a shape without an instance, an instance without a
    // mesh, a light, and a nil handle.
    const char* const who[] = {"Bare", "Empty", "Lamp", "Nil"};
    Bodies bodies;
    for (const char* w : who)
    {
        // Opens a Lua string that the script text closes later: the quote and "Bare." here join
        // with count and its closing quote to make the label "Bare.count".
        const std::string p = std::string("\"") + w + ".";
        // The Nil script passes the word nil in place of its own handle; the other three pass the
        // object they run on.
        const std::string h = std::string(w) == "Nil" ? "nil" : "h";
        bodies.push_back({w, "\tlocal h = this.getObject ( )\n"
                             "\tshape.setMeshMaterial ( " + h + ", \"Red\" )\n"
                             "\tshape.setMeshSubsetMaterial ( " + h + ", 0, \"Red\" )\n"
                             "\tshape.setMeshOpacity ( " + h + ", 0.5 )\n"
                             "\tshape.enableMeshFrustumCulling ( " + h + ", true )\n"
                             "\tB ( " + p + "count\", \"shape\", \"getMeshSubsetCount\", " + h + " )\n"
                             "\tB ( " + p + "name\", \"shape\", \"getMeshName\", " + h + " )\n"
                             "\tB ( " + p + "vertices\", \"shape\", \"getMeshVertexCount\", " + h + " )\n"
                             "\tB ( " + p + "triangles\", \"shape\", \"getMeshTriangleCount\", " + h + " )\n"
                             "\tB ( " + p + "opacity\", \"shape\", \"getMeshOpacity\", " + h + " )\n"
                             "\tB ( " + p + "material\", \"shape\", \"getMeshSubsetMaterialName\", " + h + ", 0 )\n"
                             "\tB ( " + p + "compare\", \"shape\", \"compareMeshSubsetMaterial\", " + h + ", 0, \"Red\" )\n"});
    }
    Author(bodies);
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Keep<GFXMaterial>(Resource::kTypeMaterial, "Red");
    // No instance here, against an instance with a null mesh on the next line: the two differ in
    // what getMeshOpacity returns.
    Object* bare = Shape("Bare", nullptr, false);
    Object* empty = Shape("Empty", nullptr);
    Add(Object::kTypeLight, "Lamp");
    // The camera just hosts the script, whose calls get nil and not the camera.
    Add(Object::kTypeCamera, "Nil");
    ASSERT_FALSE(HasFatalFailure());
    Frame();
    // failure results: 0, "", 0, 0, 0, "", false
    const char* const failed[] = {"0", "", "0", "0", "0", "", "false"};
    // The names are the label endings and stand in the same order as the results above; the two
    // arrays are read with one index and must stay in step.
    const char* const rows[] = {"count", "name", "vertices", "triangles", "opacity", "material", "compare"};
    for (const char* w : who)
        for (size_t i = 0; i < 7; ++i)
        {
            // An instance without a mesh answers: no subsets, opacity as set.
            std::string expected = failed[i];
            // Opacity is kept by the instance and needs no mesh, so the 0.5 set by the script
            // comes back as 127 x 0.003921569.
            if (std::string(w) == "Empty" && std::string(rows[i]) == "opacity")
                expected = N(127 * 0.003921569f);
            EXPECT_EQ(Both(std::string(w) + "." + rows[i]), expected) << w << " " << rows[i];
        }
    // Calling the setters did not create an instance on the bare shape.
    EXPECT_FALSE(bare->GetShapeAttributes()->HasMeshInstance());
    // With no mesh there are no subsets, so setting a material added no entry.
    EXPECT_EQ(empty->GetShapeAttributes()->GetMeshInstance()->GetMaterialCount(), 0u);
}

// Follows the index buffers through four frames: start, culling on, on again, off. Two more
// instances act as controls, one without a script and one skinned.
TEST_F(ShapePackageTest, FrustumCullingMakesOneBufferPerSubsetItCanCull)
{
    // Frame by frame, on each object (counted by its mesh's name): culling
    // on, on again, then off.
    handler = "onEnterFrame";
    // Both culled objects run this one model, so the step counter is kept per mesh name. Steps 1
    // and 2 switch culling on through the package table, and step 3 switches it off through
    // native.call.
    Author({{"Culler", "\tlocal h = this.getObject ( )\n"
                       "\tlocal mesh = shape.getMeshName ( h )\n"
                       "\tSTEPS = STEPS or { }\n"
                       "\tSTEPS[mesh] = ( STEPS[mesh] or 0 ) + 1\n"
                       "\tif STEPS[mesh] <= 2 then\n"
                       "\t\tshape.enableMeshFrustumCulling ( h, true )\n"
                       "\telse\n"
                       "\t\tnative.call ( \"shape\", \"enableMeshFrustumCulling\", h, false )\n"
                       "\tend\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    GFXMesh* crate = Crate();
    // The second name keeps its counter separate; with two meshes called Crate both objects would
    // advance the same count in a single frame.
    GFXMesh* skinned = Crate("Skinned");
    ASSERT_FALSE(HasFatalFailure());
    // The flag goes on before Shape makes the instance, whose own skinned state is checked below.
    skinned->SetMeshFlags(skinned->GetMeshFlags() | GFXMesh::kFlagSkinned);
    // Shares the crate mesh with the culled object but runs no script, which shows later that the
    // buffers belong to an instance and not to the mesh.
    GFXMeshInstance* plain = Shape(nullptr, crate)->GetShapeAttributes()->GetMeshInstance();
    Object* culled = Shape("Culler", crate);
    Object* skin = Shape("Culler", skinned);
    ASSERT_FALSE(HasFatalFailure());
    GFXMeshInstance* instance = culled->GetShapeAttributes()->GetMeshInstance();
    GFXMeshInstance* skinnedInstance = skin->GetShapeAttributes()->GetMeshInstance();
    // Without this state the null buffers found later would prove nothing about skinning.
    ASSERT_NE(skinnedInstance->GetState() & GFXMeshInstance::kStateSkinned, 0);
    Frame(); // the instance starts
    Frame();
    // The addresses are kept to tell reused buffers from new ones in the next frame.
    GFXIndexBuffer* first[4];
    for (u32 i = 0; i < 4; ++i)
        first[i] = instance->GetRuntimeDynamicIB(i);
    // Subsets with vertices get a 16-bit buffer as long as their indices
    // (their vertices when unindexed); the one without buffers gets none.
    const u32 capacity[3] = {5, 5, 8};
    for (u32 i = 0; i < 3; ++i)
    {
        // Fatal, because the next line goes through the pointer.
        ASSERT_NE(first[i], nullptr) << i;
        EXPECT_EQ(first[i]->GetIndexCount(), capacity[i]) << i;
    }
    EXPECT_EQ(first[3], nullptr);
    EXPECT_NE(instance->GetState() & GFXMeshInstance::kStateDynamicIBs, 0);
    EXPECT_EQ(plain->GetRuntimeDynamicIB(0), nullptr);
    // A skinned instance gets none.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(skinnedInstance->GetRuntimeDynamicIB(i), nullptr) << i;
    EXPECT_EQ(skinnedInstance->GetState() & GFXMeshInstance::kStateDynamicIBs, 0);
    Frame();
    // Switching culling on a second time keeps the same buffers, and subset 3 stays null.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(instance->GetRuntimeDynamicIB(i), first[i]) << i;
    Frame();
    // Switching culling off drops the buffers and, below, the state bit with them.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(instance->GetRuntimeDynamicIB(i), nullptr) << i;
    EXPECT_EQ(instance->GetState() & GFXMeshInstance::kStateDynamicIBs, 0);
}

} // namespace
