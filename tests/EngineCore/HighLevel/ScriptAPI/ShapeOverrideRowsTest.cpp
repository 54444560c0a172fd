// The shape override rows for ambient and specular colours, opacity
// threshold and effect intensity, the whole-mesh colours, the effect map 1
// and specular map slots, the UV scales and rotations of both effect maps
// and the effect-map movie switches: each stored value read from the mesh
// instance's override records (bytes worked out as value x 255, truncated;
// angles in radians) and from the getter rows, with the slots and subsets
// the call did not name left as they were.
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

typedef GFXMeshInstance::OverriddenParams Record;

// The resource pointers belong to the fixture, so the objects of one test share a mesh, a material
// and a movie, while the overrides under test sit in each object's own mesh instance.
class ShapeOverrideRowsTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // Four subsets, each drawn with the material "Plain" whose base map is
    // the movie "Film"; the texture "Brick" and the pixel map "Sheet" are
    // there to be named.
    Object* Quad(const char* model)
    {
        // Made on the first call and reused after that, so a test can add several objects that
        // show the same film. Googletest builds a new fixture for each test, so the pointer starts
        // null again there.
        if (!mesh)
        {
            mesh = Keep<GFXMesh>(Resource::kTypeMesh, "Four");
            for (int i = 0; i < 4; ++i)
                AddSubset(mesh, 3, 0);
            plain = Keep<GFXMaterial>(Resource::kTypeMaterial, "Plain");
            film = Keep<MOVMovie>(Resource::kTypeMovie, "Film");
            plain->SetBaseMapMovie(film);
            brick = Keep<GFXTexture>(Resource::kTypeTexture, "Brick");
            sheet = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Sheet");
        }
        Object* o = Add(Object::kTypeShape, model);
        // The short circuit keeps a null object from being dereferenced. Null goes back to the
        // caller, whose own assertion then ends the test before any record is read.
        if (!o || !o->GetShapeAttributes()->CreateMeshInstance(mesh))
            return nullptr;
        // Each of the four subsets gets the same material, so a movie row finds the one film
        // whichever subset it names.
        for (u32 i = 0; i < 4; ++i)
            o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(i, plain);
        return o;
    }
    // The object must already have its mesh instance, and the result is used without a null check.
    // The tests therefore ask only for subsets that their scripts have overridden.
    static const Record* R(Object* o, u32 subset)
    {
        return o->GetShapeAttributes()->GetMeshInstance()->GetOverriddenParams(subset);
    }
    // Red, green, blue, alpha as decimal bytes, so that one string comparison covers the whole
    // colour and a failure prints its channels.
    static std::string Bytes(const GFXColor& c)
    {
        return std::to_string(c.GetR()) + " " + std::to_string(c.GetG()) + " " + std::to_string(c.GetB()) + " " +
               std::to_string(c.GetA());
    }
    // The value a getter row gives for a stored byte. The result is compared as text, so it has to
    // be the product with this constant and not a division by 255, which can differ in the last
    // digits. Byte 51 gives about 0.2.
    static std::string Unit(int byte) { return N(byte * 0.003921569f); }

    GFXMesh* mesh = nullptr;
    GFXMaterial* plain = nullptr;
    MOVMovie* film = nullptr;
    GFXTexture* brick = nullptr;
    GFXPixelMap* sheet = nullptr;
};

// A default-built record, used as the expected value of the fields that no call touched. Comparing
// with it avoids repeating the defaults in each test.
const Record kFresh;

// The calls are spread over subsets 1, 2 and 3 so that each record has both a field that was set
// and fields that were not. A row that wrote to the wrong subset or the wrong slot would fail one
// of the comparisons with the fresh record.
TEST_F(ShapeOverrideRowsTest, SubsetColourAndValueOverridesLandInTheirOwnSlot)
{
    // The colour inputs are multiples of 51/255, so they come out as whole bytes: 0.2, 0.4, 0.6,
    // 0.8 and 1 become 51, 102, 153, 204 and 255. The red, green and blue inputs run in opposite
    // orders in the two calls, which tells the ambient colour from the specular one.
    Author({{"Subsets", "\tlocal h = this.getObject ( )\n"
                        "\tshape.overrideMeshSubsetMaterialAmbient ( h, 1, 0.2, 0.4, 0.6, 0.8 )\n"
                        "\tshape.overrideMeshSubsetMaterialSpecular ( h, 2, 0.6, 0.4, 0.2, 1 )\n"
                        "\tshape.overrideMeshSubsetMaterialOpacityThreshold ( h, 1, 0.25, 0.75 )\n"
                        "\tshape.overrideMeshSubsetMaterialEffectIntensity ( h, 3, 0.3, 0.6 )\n"
                        "\tB ( \"ambient.1\", \"shape\", \"getMeshSubsetMaterialAmbientOverride\", h, 1 )\n"
                        "\tB ( \"ambient.2\", \"shape\", \"getMeshSubsetMaterialAmbientOverride\", h, 2 )\n"
                        "\tB ( \"specular.2\", \"shape\", \"getMeshSubsetMaterialSpecularOverride\", h, 2 )\n"
                        "\tB ( \"specular.1\", \"shape\", \"getMeshSubsetMaterialSpecularOverride\", h, 1 )\n"
                        "\tB ( \"threshold.1\", \"shape\", \"getMeshSubsetMaterialOpacityThresholdOverride\", h, 1 )\n"
                        "\tB ( \"threshold.3\", \"shape\", \"getMeshSubsetMaterialOpacityThresholdOverride\", h, 3 )\n"
                        "\tB ( \"intensity.3\", \"shape\", \"getMeshSubsetMaterialEffectIntensityOverride\", h, 3 )\n"
                        "\tB ( \"intensity.1\", \"shape\", \"getMeshSubsetMaterialEffectIntensityOverride\", h, 1 )\n"}});
    Play();
    // The object is added after the scripts are authored and the game is playing, and it has its
    // mesh instance before the frame runs the script. The rows need that instance to store
    // anything.
    Object* o = Quad("Subsets");
    ASSERT_NE(o, nullptr);
    Frame();

    // Records: ambient on 1 only, specular on 2 only.
    EXPECT_EQ(Bytes(R(o, 1)->oAmbient), "51 102 153 204");
    // Subset 1 was named by the ambient call and subset 2 by the specular call, so each record is
    // also checked for the other's colour, and for one slot that neither call names.
    EXPECT_EQ(Bytes(R(o, 1)->oSpecular), Bytes(kFresh.oSpecular));
    EXPECT_EQ(Bytes(R(o, 1)->oDiffuse), Bytes(kFresh.oDiffuse));
    EXPECT_EQ(Bytes(R(o, 2)->oSpecular), "153 102 51 255");
    EXPECT_EQ(Bytes(R(o, 2)->oAmbient), Bytes(kFresh.oAmbient));
    EXPECT_EQ(Bytes(R(o, 2)->oEmissive), Bytes(kFresh.oEmissive));
    // Threshold on 1 (value and factor apart), intensity on 3.
    EXPECT_FLOAT_EQ(R(o, 1)->fAlphaRef, 0.25f);
    // The value and its factor are different numbers, so storing them the wrong way round would
    // show. They are kept as floats, not as colour bytes.
    EXPECT_FLOAT_EQ(R(o, 1)->fAlphaRefFactor, 0.75f);
    EXPECT_FLOAT_EQ(R(o, 1)->fEffectIntensity, kFresh.fEffectIntensity);
    EXPECT_FLOAT_EQ(R(o, 1)->fOpacity, kFresh.fOpacity);
    EXPECT_FLOAT_EQ(R(o, 3)->fEffectIntensity, 0.3f);
    EXPECT_FLOAT_EQ(R(o, 3)->fEffectIntensityFactor, 0.6f);
    EXPECT_FLOAT_EQ(R(o, 3)->fAlphaRef, kFresh.fAlphaRef);

    EXPECT_EQ(Both("ambient.1"), Unit(51) + " " + Unit(102) + " " + Unit(153) + " " + Unit(204));
    // Subset 2 does have a record, made by the specular call. Its ambient part was never set, so
    // the getter reads zeros from it.
    EXPECT_EQ(Both("ambient.2"), "0 0 0 0");
    EXPECT_EQ(Both("specular.2"), Unit(153) + " " + Unit(102) + " " + Unit(51) + " 1");
    EXPECT_EQ(Both("specular.1"), "0 0 0 0");
    EXPECT_EQ(Both("threshold.1"), "0.25 0.75");
    EXPECT_EQ(Both("threshold.3"), "0 0");
    // Unlike 0.25 and 0.75 above, 0.3 and 0.6 have no exact float form, so the expected text is
    // built from the same floats and not typed in.
    EXPECT_EQ(Both("intensity.3"), N(0.3f) + " " + N(0.6f));
    // Subset 1's record was made by the ambient override: a fresh record
    // holds zeros (its factors 0 keep it from changing anything).
    EXPECT_EQ(Both("intensity.1"), "0 0");
}

// One object per whole-mesh row: every subset gets the colour in the named
// slot, the other slots stay fresh.
TEST_F(ShapeOverrideRowsTest, WholeMeshColourOverridesReachEverySubsetInTheirSlot)
{
    // The model name doubles as the end of the row's name, and the member pointer says which
    // colour of the record that row must change. The two have to agree for a case to mean
    // anything.
    struct Case
    {
        const char* pModel;
        GFXColor Record::*pField;
    };
    const Case cases[] = {{"Emissive", &Record::oEmissive},
                          {"Ambient", &Record::oAmbient},
                          {"Diffuse", &Record::oDiffuse},
                          {"Specular", &Record::oSpecular}};
    // Each case is checked against this whole list, so one comparison looks for the new colour and
    // three look for untouched slots.
    GFXColor Record::*const fields[] = {&Record::oEmissive, &Record::oAmbient, &Record::oDiffuse,
                                        &Record::oSpecular};
    Bodies bodies;
    // The script text is built from the case: "Ambient" yields a call to
    // overrideMeshMaterialAmbient. Each row runs on an object of its own, because several rows on
    // one object would leave no slot fresh to compare with.
    for (const Case& c : cases)
        bodies.push_back({c.pModel, std::string("\tshape.overrideMeshMaterial") + c.pModel +
                                        " ( this.getObject ( ), 0.2, 0.6, 1, 0.4 )\n"});
    Author(bodies);
    Play();
    std::vector<Object*> objects;
    for (const Case& c : cases)
    {
        objects.push_back(Quad(c.pModel));
        ASSERT_NE(objects.back(), nullptr);
    }
    Frame();
    for (size_t k = 0; k < objects.size(); ++k)
    {
        // Checked first, and fatally, because the loop below dereferences a record for each of the
        // four subsets. It also shows that a whole-mesh row makes a record for every subset.
        ASSERT_EQ(objects[k]->GetShapeAttributes()->GetMeshInstance()->GetOverrideCount(), 4u) << cases[k].pModel;
        // The inputs 0.2, 0.6, 1 and 0.4 are stored as 51, 153, 255 and 102. Comparing member
        // pointers picks the expected text: the new colour for the case's own field, the default
        // for the others.
        for (u32 i = 0; i < 4; ++i)
            for (GFXColor Record::*f : fields)
                EXPECT_EQ(Bytes(R(objects[k], i)->*f),
                          f == cases[k].pField ? "51 153 255 102" : Bytes(kFresh.*f))
                    << cases[k].pModel << " subset " << i;
    }
}

// The two scripts use the resources the opposite way round: the first puts the texture in the
// effect slot and the pixel map in the specular slot, the second swaps them. A row that ignored
// the kind or mixed up the slots would fail for one of them.
TEST_F(ShapeOverrideRowsTest, EffectMap1AndSpecularMapOverridesFillTheirSlots)
{
    // A call without a kind looks the name up as a texture, which suits "Brick". "Sheet" is a
    // pixel map, so its kind has to be passed.
    Author({{"Maps", "\tlocal h = this.getObject ( )\n"
                     "\tshape.overrideMeshSubsetMaterialEffectMap1 ( h, 2, \"Brick\" )\n"
                     "\tshape.overrideMeshSubsetMaterialSpecularMap ( h, 1, \"Sheet\", shape.kMapTypePixelMap )\n"
                     "\tT ( \"effect1.2\", shape.getMeshSubsetMaterialEffectMap1Override ( h, 2 ) )\n"
                     "\tT ( \"effect1.1\", shape.getMeshSubsetMaterialEffectMap1Override ( h, 1 ) )\n"
                     "\tT ( \"specular.1\", shape.getMeshSubsetMaterialSpecularMapOverride ( h, 1 ) )\n"
                     "\tT ( \"specular.2\", shape.getMeshSubsetMaterialSpecularMapOverride ( h, 2 ) )\n"},
            {"AllMaps", "\tlocal h = this.getObject ( )\n"
                        "\tshape.overrideMeshMaterialEffectMap1 ( h, \"Sheet\", shape.kMapTypePixelMap )\n"
                        "\tshape.overrideMeshMaterialSpecularMap ( h, \"Brick\" )\n"}});
    Play();
    Object* o = Quad("Maps");
    Object* all = Quad("AllMaps");
    ASSERT_TRUE(o && all);
    Frame();
    EXPECT_EQ(Seen("effect1.2"), "Brick");
    EXPECT_EQ(Seen("effect1.1"), "");
    EXPECT_EQ(Seen("specular.1"), "Sheet");
    EXPECT_EQ(Seen("specular.2"), "");

    // The slot number indexes two parallel arrays, one with the resource pointer and one with its
    // kind, so both entries are checked for each override.
    const u8 effect = GFXMeshInstance::kMapSlotEffect, specular = GFXMeshInstance::kMapSlotSpecular;
    EXPECT_EQ(R(o, 2)->aMapSources[effect], brick);
    EXPECT_EQ(R(o, 2)->aMapKinds[effect], GFXMeshInstance::kMapTexture);
    EXPECT_EQ(R(o, 2)->aMapSources[specular], nullptr);
    EXPECT_EQ(R(o, 1)->aMapSources[specular], sheet);
    EXPECT_EQ(R(o, 1)->aMapKinds[specular], GFXMeshInstance::kMapPixelMap);
    EXPECT_EQ(R(o, 1)->aMapSources[effect], nullptr);
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(R(all, i)->aMapSources[effect], sheet) << i;
        EXPECT_EQ(R(all, i)->aMapKinds[effect], GFXMeshInstance::kMapPixelMap) << i;
        EXPECT_EQ(R(all, i)->aMapSources[specular], brick) << i;
        EXPECT_EQ(R(all, i)->aMapKinds[specular], GFXMeshInstance::kMapTexture) << i;
        // The whole-mesh rows fill two slots in each record; the base and normal slots must stay
        // null.
        EXPECT_EQ(R(all, i)->aMapSources[GFXMeshInstance::kMapSlotBase], nullptr) << i;
        EXPECT_EQ(R(all, i)->aMapSources[GFXMeshInstance::kMapSlotNormal], nullptr) << i;
    }
}

// Effect map 0 is the material's base map, effect map 1 its effect map;
// scales keep u and v apart, rotations keep their centre and turn degrees
// into radians.
TEST_F(ShapeOverrideRowsTest, UVScaleAndRotationRowsKeepEachMapAndComponentApart)
{
    // The numbers differ between the two maps and between u and v, so a swap shows. Scales go to
    // subset 1 and rotations to subset 2, which leaves each record with a part that no call set.
    Author({{"Uv", "\tlocal h = this.getObject ( )\n"
                   "\tshape.setMeshSubsetMaterialEffectMap0AdditionalUVScale ( h, 1, 2, 3 )\n"
                   "\tshape.setMeshSubsetMaterialEffectMap1AdditionalUVScale ( h, 1, 4, 5 )\n"
                   "\tshape.setMeshSubsetMaterialEffectMap0AdditionalUVRotation ( h, 2, 0.25, 0.75, 180 )\n"
                   "\tshape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation ( h, 2, 0.1, 0.2, -90 )\n"
                   "\tB ( \"scale0\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVScale\", h, 1 )\n"
                   "\tB ( \"scale1\", \"shape\", \"getMeshSubsetMaterialEffectMap1AdditionalUVScale\", h, 1 )\n"
                   "\tB ( \"scale0.2\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVScale\", h, 2 )\n"
                   "\tB ( \"rotation0\", \"shape\", \"getMeshSubsetMaterialEffectMap0AdditionalUVRotation\", h, 2 )\n"
                   "\tB ( \"rotation1\", \"shape\", \"getMeshSubsetMaterialEffectMap1AdditionalUVRotation\", h, 2 )\n"
                   "\tB ( \"rotation1.1\", \"shape\", \"getMeshSubsetMaterialEffectMap1AdditionalUVRotation\", h, 1 "
                   ")\n"}});
    Play();
    Object* o = Quad("Uv");
    ASSERT_NE(o, nullptr);
    Frame();
    EXPECT_EQ(R(o, 1)->vBaseMapUVScale, Vector2(2, 3));
    EXPECT_EQ(R(o, 1)->vEffectMapUVScale, Vector2(4, 5));
    EXPECT_EQ(R(o, 1)->vBaseMapUVRotation, kFresh.vBaseMapUVRotation);
    // This record was made by a rotation call, and its scale is 1 on both axes, not 0, so making a
    // record leaves the coordinates unscaled.
    EXPECT_EQ(R(o, 2)->vBaseMapUVScale, Vector2(1, 1));
    EXPECT_NEAR(R(o, 2)->vBaseMapUVRotation.x, 0.25f, 1e-6f);
    EXPECT_NEAR(R(o, 2)->vBaseMapUVRotation.y, 0.75f, 1e-6f);
    // 180 degrees is stored as pi and -90 as minus half pi, so the sign survives. The angle gets a
    // wider tolerance than the centre because it comes from a rounded multiplication.
    EXPECT_NEAR(R(o, 2)->vBaseMapUVRotation.z, 3.1415927f, 1e-5f);
    EXPECT_NEAR(R(o, 2)->vEffectMapUVRotation.x, 0.1f, 1e-6f);
    EXPECT_NEAR(R(o, 2)->vEffectMapUVRotation.y, 0.2f, 1e-6f);
    EXPECT_NEAR(R(o, 2)->vEffectMapUVRotation.z, -1.5707964f, 1e-5f);

    EXPECT_EQ(Both("scale0"), "2 3");
    EXPECT_EQ(Both("scale1"), "4 5");
    EXPECT_EQ(Both("scale0.2"), "1 1");
    // The getter answers in radians although the setter took degrees, so feeding its result back
    // to the setter would not restore the angle.
    EXPECT_EQ(Both("rotation0"), "0.25 0.75 " + N(180 * 0.017453292f));
    EXPECT_EQ(Both("rotation1"), N(0.1f) + " " + N(0.2f) + " " + N(-90 * 0.017453292f));
    EXPECT_EQ(Both("rotation1.1"), "0 0 0");
}

// The movie shown as effect map 0 (here the material's base map movie):
// play clears the pause, pause sets it, stop pauses and asks for the stop;
// the progress rows answer the movie's (0 before any byte is decoded) and
// nil for a subset past the mesh.
TEST_F(ShapeOverrideRowsTest, EffectMapMovieRowsDriveTheSubsetsMovie)
{
    // Each row has its own model because the effects have to be seen one at a time: the test adds
    // one object, runs a frame and checks the film before it adds the next.
    Author({{"Pauser", "\tshape.pauseMeshSubsetMaterialEffectMap0Movie ( this.getObject ( ), 1 )\n"},
            {"Player", "\tshape.playMeshSubsetMaterialEffectMap0Movie ( this.getObject ( ), 2 )\n"},
            {"Stopper", "\tshape.stopMeshSubsetMaterialEffectMap0Movie ( this.getObject ( ), 3 )\n"},
            {"Reader", "\tlocal h = this.getObject ( )\n"
                       "\tB ( \"progress\", \"shape\", \"getMeshSubsetMaterialEffectMap0MoviePlaybackProgress\", h, 0 )\n"
                       "\tB ( \"progress.none\", \"shape\", \"getMeshSubsetMaterialEffectMap0MoviePlaybackProgress\", "
                       "h, 9 )\n"
                       "\tB ( \"buffering\", \"shape\", \"getMeshSubsetMaterialEffectMap0MovieBufferingProgress\", h, "
                       "0 )\n"}});
    Play();
    ASSERT_NE(Quad("Pauser"), nullptr);
    // This has to follow the first Quad call, which creates the film. Starting playback here means
    // that the pause seen after the frame comes from the script.
    film->Play();
    Frame();
    EXPECT_TRUE(film->IsPaused());
    EXPECT_FALSE(film->IsStopped());
    // This object names subset 2 while the pause went through subset 1 of another object. Both
    // reach the same film through the shared material, so playing here lifts that pause.
    ASSERT_NE(Quad("Player"), nullptr);
    Frame();
    EXPECT_FALSE(film->IsPaused());
    EXPECT_FALSE(film->IsStopped());
    ASSERT_NE(Quad("Stopper"), nullptr);
    Frame();
    EXPECT_TRUE(film->IsPaused());
    // Both flags are set after a stop, while a pause sets just the first, so this check is what
    // tells the two rows apart.
    EXPECT_TRUE(film->IsStopped());
    ASSERT_NE(Quad("Reader"), nullptr);
    Frame();
    EXPECT_EQ(Both("progress"), "0");
    // Subset 9 is past the four subsets. The answer -1 keeps a failed lookup distinct from a movie
    // whose progress is 0.
    EXPECT_EQ(Both("progress.none"), "-1"); // the row's failure result
    EXPECT_EQ(Both("buffering"), "0");
}

} // namespace
