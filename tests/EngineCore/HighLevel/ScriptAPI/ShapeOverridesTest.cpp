// The shape rows that change one object's subsets without touching their
// materials, driven by AI model scripts in both forms: colour and value
// overrides with their records made on demand, the older additional
// colours, map overrides by name and kind (and the argument count that
// decides the kind), the materials' own maps, UV transforms, and the
// effect-map movie found through the override or the material.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

// Unlike a mesh with a material for each subset, the shapes here have a material on subset 0
// alone. The tests use the other subsets to see what the rows do where there is no material to
// read.
class ShapeOverridesTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // A shape of a four-subset mesh whose first material ("Tinted") has a
    // diffuse of (200, 100, 50) and a movie ("Reel") as its base map; the
    // material list holds that one material only.
    Object* Shape(const char* model)
    {
        // The resources are built once per test and shared by its shapes, so a change to the
        // material or the movie is seen by all of them.
        if (!mesh)
        {
            mesh = Keep<GFXMesh>(Resource::kTypeMesh, "Quad");
            for (int i = 0; i < 4; ++i)
                AddSubset(mesh, 3, 0);
            tinted = Keep<GFXMaterial>(Resource::kTypeMaterial, "Tinted");
            reel = Keep<MOVMovie>(Resource::kTypeMovie, "Reel");
            tinted->SetDiffuse(GFXColor::FromBytes(200, 100, 50, 255));
            tinted->SetBaseMapMovie(reel);
            // No pointers are kept for these two, because the scripts reach them by name alone.
            Keep<GFXTexture>(Resource::kTypeTexture, "Stone");
            Keep<GFXPixelMap>(Resource::kTypePixelMap, "Canvas");
        }
        Object* o = Add(Object::kTypeShape, model);
        // Googletest's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a pointer. The check is non-fatal and the null is returned by hand.
        EXPECT_NE(o, nullptr);
        if (!o)
            return nullptr;
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        // Just entry 0 is set. Subsets 1 to 3 stay without a material, which later gives a black
        // base colour, no base map and no movie.
        o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, tinted);
        return o;
    }
    static const GFXMeshInstance* Instance(Object* o) { return o->GetShapeAttributes()->GetMeshInstance(); }

    GFXMesh* mesh = nullptr;
    GFXMaterial* tinted = nullptr;
    MOVMovie* reel = nullptr;
};

// The order of the script's lines matters, since the same getter is asked before and after records
// exist. A call on one subset can change what the getters answer for a lower one.
TEST_F(ShapeOverridesTest, ColourAndValueOverridesMakeTheirRecordsOnDemand)
{
    // Overriding subset 2 first makes the records for 0, 1 and 2 together. Subset 0 then has a
    // record although no call has named it yet, and "opacity.fresh" reads that one.
    Author({{"Painter", "\tlocal h = this.getObject ( )\n"
                        "\tB ( \"opacity.none\", \"shape\", \"getMeshSubsetMaterialOpacityOverride\", h, 0 )\n"
                        "\tB ( \"intensity.none\", \"shape\", \"getMeshSubsetMaterialEffectIntensityOverride\", h, 0 )\n"
                        "\tshape.overrideMeshSubsetMaterialDiffuse ( h, 2, 1, 0, 0, 0.5 )\n"
                        "\tB ( \"diffuse.2\", \"shape\", \"getMeshSubsetMaterialDiffuseOverride\", h, 2 )\n"
                        "\tB ( \"diffuse.0\", \"shape\", \"getMeshSubsetMaterialDiffuseOverride\", h, 0 )\n"
                        "\tB ( \"opacity.fresh\", \"shape\", \"getMeshSubsetMaterialOpacityOverride\", h, 0 )\n"
                        "\tnative.call ( \"shape\", \"overrideMeshSubsetMaterialEmissive\", h, 1, 1.5, -2, 0.2, 2 )\n"
                        "\tB ( \"emissive.1\", \"shape\", \"getMeshSubsetMaterialEmissiveOverride\", h, 1 )\n"
                        "\tshape.overrideMeshSubsetMaterialOpacity ( h, 1, 3, -1 )\n"
                        "\tB ( \"opacity.1\", \"shape\", \"getMeshSubsetMaterialOpacityOverride\", h, 1 )\n"
                        "\tshape.overrideMeshSubsetMaterialDiffuse ( h, 4, 1, 1, 1, 1 )\n"
                        "\tshape.setMeshSubsetAdditionalDiffuse ( h, 0, 0.5, 0.5, 0.5 )\n"
                        "\tB ( \"additional.0\", \"shape\", \"getMeshSubsetMaterialDiffuseOverride\", h, 0 )\n"},
            {"Glazier", "\tlocal h = this.getObject ( )\n"
                        "\tshape.overrideMeshMaterialSpecular ( h, 0.2, 0.4, 0.6, 0.8 )\n"
                        "\tshape.setMeshAdditionalEmissive ( h, 0, 1, 0 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* painter = Shape("Painter");
    Object* glazier = Shape("Glazier");
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    const std::string k127 = N(127 * 0.003921569f);
    // Without a record the getters answer value 1 with factor 0. Once the record exists, the same
    // opacity query gives 0 and 0, as expected further down; the factor is 0 in both cases.
    EXPECT_EQ(Both("opacity.none"), "1 0");
    EXPECT_EQ(Both("intensity.none"), "1 0");
    // Opacity 0.5 becomes 127.5, is cut to byte 127 and reads back as about 0.498, not 0.5.
    EXPECT_EQ(Both("diffuse.2"), "1 0 0 " + k127);
    EXPECT_EQ(Both("diffuse.0"), "0 0 0 0");
    EXPECT_EQ(Both("opacity.fresh"), "0 0");
    // Inputs outside 0 to 1 are clamped before they become bytes: 1.5 and 2 give 1, -2 gives 0,
    // and 0.2 is stored as 51.
    EXPECT_EQ(Both("emissive.1"), "1 0 " + N(51 * 0.003921569f) + " 1");
    // The value and the factor are clamped as well: 3 becomes 1 and -1 becomes 0.
    EXPECT_EQ(Both("opacity.1"), "1 0");
    // The material's (200, 100, 50) plus half of each channel, saturating.
    EXPECT_EQ(Both("additional.0"), N(255 * 0.003921569f) + " " + N(227 * 0.003921569f) + " " +
                                        N(177 * 0.003921569f) + " 1");
    // Subset 4 is past the mesh: no record for it.
    EXPECT_EQ(Instance(painter)->GetOverrideCount(), 3u);

    // Every subset: the same specular; the emissive added to each subset's
    // material (black where the material list ends).
    ASSERT_EQ(Instance(glazier)->GetOverrideCount(), 4u);
    // The loop takes in the subsets without a material, where the whole-mesh rows must still leave
    // a record.
    for (u32 i = 0; i < 4; ++i)
    {
        const GFXMeshInstance::OverriddenParams* r = Instance(glazier)->GetOverriddenParams(i);
        // Both sides are compared as packed values, and the expected one is built from the same
        // floats as in the script, so the rounding to bytes is the same.
        EXPECT_EQ(r->oSpecular.GetValue(), GFXColor(0.2f, 0.4f, 0.6f, 0.8f).GetValue()) << i;
        // The sum starts from the material's emissive on subset 0 and from opaque black on the
        // others. The script passes three channels, and the expected colour adds them with alpha
        // 1.
        const GFXColor base = i == 0 ? GFXColor(tinted->GetEmissive()) : GFXColor::FromBytes(0, 0, 0, 255);
        EXPECT_EQ(r->oEmissive.GetValue(), (base + GFXColor(0.0f, 1.0f, 0.0f, 1.0f)).GetValue()) << i;
    }
}

TEST_F(ShapeOverridesTest, MapOverridesTakeTheirKindOnlyFromTheExactArgumentCount)
{
    // The object handle counts as an argument. With four arguments the subset row reads the kind;
    // with three or five it looks for a texture. The whole-mesh row has no subset, so there it
    // takes three to pass a kind.
    Author({{"Mapper", "\tlocal h = this.getObject ( )\n"
                       "\tshape.overrideMeshSubsetMaterialEffectMap0 ( h, 0, \"Stone\" )\n"
                       "\tB ( \"three\", \"shape\", \"getMeshSubsetMaterialEffectMap0Override\", h, 0 )\n"
                       "\tshape.overrideMeshSubsetMaterialEffectMap0 ( h, 1, \"Canvas\", shape.kMapTypePixelMap, 0 )\n"
                       "\tB ( \"five\", \"shape\", \"getMeshSubsetMaterialEffectMap0Override\", h, 1 )\n"
                       "\tnative.call ( \"shape\", \"overrideMeshSubsetMaterialEffectMap0\", h, 2, \"Canvas\", 261 )\n"
                       "\tB ( \"pixelmap\", \"shape\", \"getMeshSubsetMaterialEffectMap0Override\", h, 2 )\n"
                       "\tshape.overrideMeshSubsetMaterialEffectMap0 ( h, 2, \"Stone\", 0 )\n"
                       "\tB ( \"kind0\", \"shape\", \"getMeshSubsetMaterialEffectMap0Override\", h, 2 )\n"
                       "\tshape.overrideMeshMaterialEffectMap1 ( h, \"Canvas\", shape.kMapTypePixelMap )\n"
                       "\tshape.overrideMeshMaterialEffectMap1 ( h, \"Nowhere\" )\n"
                       "\tT ( \"effect1\", shape.getMeshSubsetMaterialEffectMap1Override ( h, 3 ) )\n"
                       "\tT ( \"effect1.count\", select ( \"#\", shape.getMeshSubsetMaterialEffectMap1Override ( h, 3 ) ) )\n"
                       "\tshape.overrideMeshSubsetMaterialNormalMap ( h, 0, \"Stone\" )\n"
                       "\tshape.overrideMeshSubsetMaterialNormalMap ( h, 0, \"\", shape.kMapTypeMovie )\n"
                       "\tT ( \"normal\", shape.getMeshSubsetMaterialNormalMapOverride ( h, 0 ) )\n"
                       "\tB ( \"material.0\", \"shape\", \"getMeshSubsetMaterialEffectMap0\", h, 0 )\n"
                       "\tB ( \"material.1\", \"shape\", \"getMeshSubsetMaterialEffectMap0\", h, 1 )\n"
                       "\tB ( \"material.normal\", \"shape\", \"getMeshSubsetMaterialNormalMap\", h, 0 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* mapper = Shape("Mapper");
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    EXPECT_EQ(Both("three"), "Stone 1");
    // Five arguments: the kind is not read, and no texture bears the name.
    EXPECT_EQ(Both("five"), " 0");
    // The kind is taken as a byte: 261 is 256 + 5, and 5 is what the getter reports for a pixel
    // map.
    EXPECT_EQ(Both("pixelmap"), "Canvas 5");
    // Kind 0 leaves the subset's earlier override in place, even though a texture named "Stone"
    // exists.
    EXPECT_EQ(Both("kind0"), "Canvas 5");
    // The second whole-mesh call names a resource that does not exist, and the pixel map set by
    // the first call stays.
    EXPECT_EQ(Seen("effect1"), "Canvas");
    // This getter returns the name alone, while the effect map 0 getter returns a name and a kind.
    EXPECT_EQ(Seen("effect1.count"), "1");
    EXPECT_EQ(Seen("normal"), "");
    // The material's own base map is the movie, whatever the override.
    EXPECT_EQ(Both("material.0"), "Reel 4");
    // Subset 1 is past the end of the material list, so no map is found and the kind is 0.
    EXPECT_EQ(Both("material.1"), " 0");
    EXPECT_EQ(Both("material.normal"), " 0");
    // The script's getter gives no kind for effect map 1, so the test reads it from the record.
    // Subset 3 also shows that the whole-mesh row reached the last subset.
    EXPECT_EQ(Instance(mapper)->GetOverriddenParams(3)->aMapKinds[GFXMeshInstance::kMapSlotEffect],
              GFXMeshInstance::kMapPixelMap);
}

TEST_F(ShapeOverridesTest, UVTransformsAndTheEffectMapMovie)
{
    // The scale is asked for before and after the rotation call makes subset 0's record. The
    // offset goes to subset 2 and the movie calls to subset 0, the one subset with a material.
    Author({{"Projectionist",
             "\tlocal h = this.getObject ( )\n"
             "\tB ( \"scale.none\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVScale\", h, 0 )\n"
             "\tshape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation ( h, 0, 0.5, 0.5, 90 )\n"
             "\tB ( \"rotation\", \"shape\", \"getMeshSubsetMaterialEffectMap1AdditionalUVRotation\", h, 0 )\n"
             "\tB ( \"scale.fresh\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVScale\", h, 0 )\n"
             "\tnative.call ( \"shape\", \"setMeshSubsetMaterialEffectMap0AdditionalUVOffset\", h, 2, -3, 0 )\n"
             "\tB ( \"offset.2\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVOffset\", h, 2 )\n"
             // The material's movie, though effect map 0 is overridden by a texture.
             "\tshape.overrideMeshSubsetMaterialEffectMap0 ( h, 0, \"Stone\" )\n"
             "\tshape.pauseMeshSubsetMaterialEffectMap0Movie ( h, 0 )\n"
             "\tB ( \"cursor\", \"shape\", \"getMeshSubsetMaterialEffectMap0MoviePlaybackCursor\", h, 0 )\n"
             "\tB ( \"cursor.none\", \"shape\", \"getMeshSubsetMaterialEffectMap0MoviePlaybackCursor\", h, 1 )\n"
             "\tshape.setMeshSubsetMaterialEffectMap0MovieTransparentColor ( h, 0, 1, 0, 1, 0 )\n"
             "\tT ( \"keyed\", 1 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* o = Shape("Projectionist");
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    EXPECT_EQ(Both("scale.none"), "1 1");
    EXPECT_EQ(Both("rotation"), "0.5 0.5 " + N(90 * 0.017453292f));
    // A new record answers the same scale as no record at all, unlike opacity, whose answer drops
    // from 1 to 0.
    EXPECT_EQ(Both("scale.fresh"), "1 1");
    EXPECT_EQ(Both("offset.2"), "-3 0");
    // The rotation on subset 0 and the offset on subset 2 leave records for 0, 1 and 2. Subset 3
    // was not named and gets none.
    EXPECT_EQ(Instance(o)->GetOverrideCount(), 3u);
    EXPECT_EQ(Both("cursor"), "0");
    // Subset 1 has a record but no material, so there is no movie to ask and the answer is -1, not
    // a cursor of 0.
    EXPECT_EQ(Both("cursor.none"), "-1");
    // The pause reached the material's movie although subset 0's effect map 0 had just been
    // overridden with a texture.
    EXPECT_TRUE(reel->IsPaused());
    EXPECT_TRUE(reel->IsTransparentColorKeyEnabled());
    // The first colour number goes in the highest byte, so 1, 0, 1, 0 is packed as FF, 00, FF, 00.
    EXPECT_EQ(reel->GetTransparentColorKey(), 0xFF00FF00u);
}

} // namespace
