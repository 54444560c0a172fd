// The projector package driven by AI model scripts on projector objects of
// a running scene: tint and opacity bytes, the field of view in degrees and
// its bounds, clip distances, the projected image chosen by name and kind,
// and the map movie's playback states, in both forms.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class ProjectorPackageTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
};

TEST_F(ProjectorPackageTest, ScriptsTintAimAndChooseTheProjectedImage)
{
    Author({{"Lantern",
             "\tlocal h = this.getObject ( )\n"
             "\tB ( \"color\", \"projector\", \"getColor\", h )\n"
             "\tB ( \"opacity\", \"projector\", \"getOpacity\", h )\n"
             "\tB ( \"fov\", \"projector\", \"getFieldOfView\", h )\n"
             "\tprojector.setOpacity ( h, 0.5 )\n"
             "\tprojector.setColor ( h, 1, 0.5, 2 )\n"
             "\tB ( \"tinted\", \"projector\", \"getColor\", h )\n"
             "\tB ( \"half\", \"projector\", \"getOpacity\", h )\n"
             "\tfor i, a in ipairs ( { 90, 0, -10, 400 } ) do\n"
             "\t\tprojector.setFieldOfView ( h, a )\n"
             "\t\tB ( \"fov\" .. i, \"projector\", \"getFieldOfView\", h )\n"
             "\tend\n"
             "\tnative.call ( \"projector\", \"setMinClipDistance\", h, 0 )\n"
             "\tprojector.setMaxClipDistance ( h, -3 )\n"
             "\tB ( \"near\", \"projector\", \"getMinClipDistance\", h )\n"
             "\tB ( \"far\", \"projector\", \"getMaxClipDistance\", h )\n"
             "\tprojector.setMap ( h, \"Slide\", projector.kMapTypeTexture )\n"
             "\tprojector.setMap ( h, \"Nowhere\", projector.kMapTypeTexture )\n"
             "\tprojector.setMap ( h, \"Slide\", 7 )\n"},
            {"Cinema", "\tlocal h = this.getObject ( )\n"
                       "\tnative.call ( \"projector\", \"setMap\", h, \"Reel\", projector.kMapTypeMovie )\n"
                       "\tprojector.pauseMapMovie ( h )\n"},
            {"Painter", "\tlocal h = this.getObject ( )\n"
                        "\tprojector.setMap ( h, \"Canvas\", 261 )\n"},
            {"Blank", "\tlocal h = this.getObject ( )\n"
                      "\tprojector.setMap ( h, \"Slide\", projector.kMapTypeTexture )\n"
                      "\tprojector.setMap ( h, \"\", projector.kMapTypeTexture )\n"
                      "\tprojector.stopMapMovie ( h )\n"},
            {"Stranger", "\tlocal h = this.getObject ( )\n"
                         "\tprojector.setOpacity ( h, 0.1 )\n"
                         "\tB ( \"none.color\", \"projector\", \"getColor\", h )\n"
                         "\tB ( \"none.fov\", \"projector\", \"getFieldOfView\", h )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    GFXTexture* slide = Keep<GFXTexture>(Resource::kTypeTexture, "Slide");
    MOVMovie* reel = Keep<MOVMovie>(Resource::kTypeMovie, "Reel");
    GFXPixelMap* canvas = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Canvas");
    ASSERT_TRUE(slide && reel && canvas);
    Object* lantern = Add(Object::kTypeProjector, "Lantern");
    Object* cinema = Add(Object::kTypeProjector, "Cinema");
    Object* painter = Add(Object::kTypeProjector, "Painter");
    Object* blank = Add(Object::kTypeProjector, "Blank");
    ASSERT_NE(Add(Object::kTypeCamera, "Stranger"), nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    // A new block: every byte of its colour 127 (the block's own default),
    // 30 degrees.
    EXPECT_EQ(Both("color"), N(127 * 0.003921569f) + " " + N(127 * 0.003921569f) + " " + N(127 * 0.003921569f));
    EXPECT_EQ(Both("opacity"), N(127 * 0.003921569f));
    EXPECT_EQ(Both("fov"), N(0.5235988f * 57.29578f));
    EXPECT_EQ(Both("tinted"), "1 " + N(127 * 0.003921569f) + " 1");
    EXPECT_EQ(Both("half"), N(127 * 0.003921569f));
    EXPECT_EQ(Both("fov1"), N(90 * 0.017453292f * 57.29578f));
    EXPECT_EQ(Both("fov2"), N(0.001f * 57.29578f));
    EXPECT_EQ(Both("fov3"), N(0.001f * 57.29578f));
    EXPECT_EQ(Both("fov4"), N(6.2831855f * 57.29578f));
    EXPECT_EQ(Both("near"), N(0.001f));
    EXPECT_EQ(Both("far"), "-3");
    EXPECT_EQ(lantern->GetProjectorAttributes()->GetColor().GetValue(), 0xFF7FFF7Fu);

    // A name that finds nothing, or an unknown kind, keeps the image.
    const ObjectProjectorAttributes* p = lantern->GetProjectorAttributes();
    EXPECT_EQ(p->GetMapKind(), ObjectProjectorAttributes::kMapTexture);
    EXPECT_EQ(p->GetMap(), slide);
    EXPECT_EQ(cinema->GetProjectorAttributes()->GetMap(), reel);
    EXPECT_TRUE(reel->IsPaused());
    EXPECT_FALSE(reel->IsStopped());
    // 261 keeps its low byte: 5, the pixel map.
    EXPECT_EQ(painter->GetProjectorAttributes()->GetMapKind(), ObjectProjectorAttributes::kMapPixelMap);
    EXPECT_EQ(painter->GetProjectorAttributes()->GetMap(), canvas);
    // An empty name removes the image.
    EXPECT_EQ(blank->GetProjectorAttributes()->GetMap(), nullptr);
    EXPECT_EQ(blank->GetProjectorAttributes()->GetMapKind(), ObjectProjectorAttributes::kMapNone);

    EXPECT_EQ(Both("none.color"), "0 0 0");
    EXPECT_EQ(Both("none.fov"), "0");
}

} // namespace
