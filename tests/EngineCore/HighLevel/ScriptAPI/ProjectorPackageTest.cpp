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

// Checks projector calls from two sides: the values the scripts log while they run, and the
// attribute block and resources read from C++ after a frame. Both tests keep the same order:
// author the model scripts, start the game, keep the named resources, add the objects, run frames,
// then compare. The resources must be in place before the scripts run, because setMap finds them
// by name. The first test does all its work in one frame, while the second spreads the calls over
// several frames to watch the image and the movie change state. A camera in each test shows what
// an object that is not a projector answers.
class ProjectorPackageTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
};

// One object per model keeps the cases apart: each projector has its own block, so the image Blank
// removes or the movie Cinema pauses cannot disturb what is checked on Lantern.
TEST_F(ProjectorPackageTest, ScriptsTintAimAndChooseTheProjectedImage)
{
    // Order matters inside Lantern. The opacity is set before the colour, so reading it back
    // afterwards shows that setColor leaves alpha alone. The valid setMap comes before the one
    // with an unknown name and the one with kind 7, so a failed call has an earlier image to keep.
    // The four angles are a plain value, zero, a negative one and one above a full turn.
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
    // A fatal assertion inside a helper returns only from that helper, so the test has to ask for
    // the failure itself before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    GFXTexture* slide = Keep<GFXTexture>(Resource::kTypeTexture, "Slide");
    MOVMovie* reel = Keep<MOVMovie>(Resource::kTypeMovie, "Reel");
    GFXPixelMap* canvas = Keep<GFXPixelMap>(Resource::kTypePixelMap, "Canvas");
    // The pointers are compared with the blocks' maps below; a null one would make those checks
    // meaningless, so the test ends here instead.
    ASSERT_TRUE(slide && reel && canvas);
    Object* lantern = Add(Object::kTypeProjector, "Lantern");
    Object* cinema = Add(Object::kTypeProjector, "Cinema");
    Object* painter = Add(Object::kTypeProjector, "Painter");
    Object* blank = Add(Object::kTypeProjector, "Blank");
    // The camera's script calls projector functions on its own handle, including a setter, and
    // must get through them without a projector block.
    ASSERT_NE(Add(Object::kTypeCamera, "Stranger"), nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    // A new block: every byte of its colour 127 (the block's own default),
    // 30 degrees.
    EXPECT_EQ(Both("color"), N(127 * 0.003921569f) + " " + N(127 * 0.003921569f) + " " + N(127 * 0.003921569f));
    // Expected values repeat the float arithmetic of the conversion, here a byte times 1/255, so
    // that their text matches what the script logs; a rounded literal such as 0.498 would not.
    EXPECT_EQ(Both("opacity"), N(127 * 0.003921569f));
    // The angle is held in radians and read in degrees: 0.5235988 times 57.29578 is about 30.
    EXPECT_EQ(Both("fov"), N(0.5235988f * 57.29578f));
    // Channels saturate and then truncate to bytes: 1 gives 255, 0.5 gives 127.5 and so 127, and 2
    // is held at 255, which reads back as 1.
    EXPECT_EQ(Both("tinted"), "1 " + N(127 * 0.003921569f) + " 1");
    EXPECT_EQ(Both("half"), N(127 * 0.003921569f));
    // 90 degrees goes to radians and back, so both factors appear here; the product may differ
    // from 90 in its last digits.
    EXPECT_EQ(Both("fov1"), N(90 * 0.017453292f * 57.29578f));
    // Zero is raised to the lower bound of 0.001 radians, about 0.057 degrees, and the next case
    // shows the same for -10.
    EXPECT_EQ(Both("fov2"), N(0.001f * 57.29578f));
    EXPECT_EQ(Both("fov3"), N(0.001f * 57.29578f));
    // 400 degrees is cut to 6.2831855 radians, a full turn of 360 degrees.
    EXPECT_EQ(Both("fov4"), N(6.2831855f * 57.29578f));
    // The near distance has a floor of 0.001, so the 0 passed in is not kept, whereas the far
    // distance accepts even -3, which lies below the near one.
    EXPECT_EQ(Both("near"), N(0.001f));
    EXPECT_EQ(Both("far"), "-3");
    // The packed colour runs red, green, blue, alpha from the high byte down: FF, 7F, FF from
    // setColor and 7F from the earlier opacity of 0.5.
    EXPECT_EQ(lantern->GetProjectorAttributes()->GetColor().GetValue(), 0xFF7FFF7Fu);

    // A name that finds nothing, or an unknown kind, keeps the image.
    const ObjectProjectorAttributes* p = lantern->GetProjectorAttributes();
    EXPECT_EQ(p->GetMapKind(), ObjectProjectorAttributes::kMapTexture);
    EXPECT_EQ(p->GetMap(), slide);
    EXPECT_EQ(cinema->GetProjectorAttributes()->GetMap(), reel);
    EXPECT_TRUE(reel->IsPaused());
    // Paused and stopped are separate states: pausing must not report the movie as stopped.
    EXPECT_FALSE(reel->IsStopped());
    // 261 keeps its low byte: 5, the pixel map.
    EXPECT_EQ(painter->GetProjectorAttributes()->GetMapKind(), ObjectProjectorAttributes::kMapPixelMap);
    EXPECT_EQ(painter->GetProjectorAttributes()->GetMap(), canvas);
    // An empty name removes the image.
    EXPECT_EQ(blank->GetProjectorAttributes()->GetMap(), nullptr);
    // The kind is reset together with the pointer, although the call that passed the empty name
    // also passed the texture kind.
    EXPECT_EQ(blank->GetProjectorAttributes()->GetMapKind(), ObjectProjectorAttributes::kMapNone);

    EXPECT_EQ(Both("none.color"), "0 0 0");
    EXPECT_EQ(Both("none.fov"), "0");
}

// The listed cases of the package, step by step: each projector's model
// runs one step per frame (the step its own counter names), and after each
// frame the block and the shared movie are compared with the case.
TEST_F(ProjectorPackageTest, StepsOnTintImagesAndTheMapMovie)
{
    // Set before Author so that the bodies become per-frame handlers; the step counters rely on
    // one call per frame.
    handler = "onEnterFrame";
    // Counts the calls of each model; step ( n ) is true on its n-th call.
    const auto counter = [](const char* model) {
        // The count goes up once at the top of the body, and step only compares it, so an
        // if/elseif chain can test several numbers in one call. The table C is created only when
        // absent, which lets the counts survive between frames. The model name is pasted in as a
        // field name, so it has to be a valid Lua identifier.
        return std::string("\tlocal h = this.getObject ( )\n"
                           "\tC = C or { }\n"
                           "\tC.") +
               model +
               " = ( C." + model + " or 0 ) + 1\n"
                                   "\tlocal function step ( n ) return C." +
               model + " == n end\n";
    };
    // The models advance side by side: in frame 2, for example, Slides changes its texture while
    // Cinema resumes its movie, so one table row can describe both. Tinted and Stranger act only
    // in step 1, and a model past its last step does nothing.
    Author({{"Tinted", counter("Tinted") + "\tif step ( 1 ) then\n"
                                 "\t\tprojector.setOpacity ( h, 0.25 )\n"
                                 "\t\tprojector.setColor ( h, 1, 0, 0 )\n"
                                 "\t\tB ( \"red\", \"projector\", \"getColor\", h )\n"
                                 "\t\tB ( \"redOpacity\", \"projector\", \"getOpacity\", h )\n"
                                 "\t\tprojector.setColor ( h, 2, -1, 0.5 )\n"
                                 "\t\tB ( \"mixed\", \"projector\", \"getColor\", h )\n"
                                 "\t\tB ( \"mixedOpacity\", \"projector\", \"getOpacity\", h )\n"
                                 "\tend\n"},
            {"Slides", counter("Slides") + "\tif step ( 1 ) then\n"
                                 "\t\tprojector.setMap ( h, \"Slide\", projector.kMapTypeTexture )\n"
                                 "\t\tprojector.setMap ( h, \"Other\", 6 )\n"
                                 "\telseif step ( 2 ) then\n"
                                 "\t\tnative.call ( \"projector\", \"setMap\", h, \"Other\", 257 )\n"
                                 "\t\tprojector.playMapMovie ( h )\n"
                                 "\t\tprojector.pauseMapMovie ( h )\n"
                                 "\t\tprojector.stopMapMovie ( h )\n"
                                 "\telseif step ( 3 ) then\n"
                                 "\t\tprojector.setMap ( h, \"\", 9 )\n"
                                 "\tend\n"},
            {"Cinema", counter("Cinema") + "\tif step ( 1 ) then\n"
                                 "\t\tprojector.setMap ( h, \"Reel\", projector.kMapTypeMovie )\n"
                                 "\t\tprojector.pauseMapMovie ( h )\n"
                                 "\telseif step ( 2 ) then\n"
                                 "\t\tnative.call ( \"projector\", \"playMapMovie\", h )\n"
                                 "\telseif step ( 3 ) then\n"
                                 "\t\tprojector.stopMapMovie ( h )\n"
                                 "\tend\n"},
            {"Stranger", counter("Stranger") + "\tif step ( 1 ) then\n"
                                   "\t\tprojector.setMap ( h, \"Slide\", projector.kMapTypeTexture )\n"
                                   "\t\tprojector.setOpacity ( h, 1 )\n"
                                   "\t\tfor _, f in ipairs ( { \"getColor\", \"getOpacity\", \"getFieldOfView\","
                                   " \"getMinClipDistance\", \"getMaxClipDistance\" } ) do\n"
                                   "\t\t\tB ( \"none.\" .. f, \"projector\", f, h )\n"
                                   "\t\tend\n"
                                   "\tend\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    GFXTexture* slide = Keep<GFXTexture>(Resource::kTypeTexture, "Slide");
    GFXTexture* other = Keep<GFXTexture>(Resource::kTypeTexture, "Other");
    MOVMovie* reel = Keep<MOVMovie>(Resource::kTypeMovie, "Reel");
    ASSERT_TRUE(slide && other && reel);
    Object* tinted = Add(Object::kTypeProjector, "Tinted");
    Object* slides = Add(Object::kTypeProjector, "Slides");
    Object* cinema = Add(Object::kTypeProjector, "Cinema");
    Object* stranger = Add(Object::kTypeCamera, "Stranger");
    ASSERT_TRUE(tinted && slides && cinema && stranger);
    ASSERT_FALSE(HasFatalFailure());
    // Opacity 0.25 is 63.75 of 255 and 0.5 is 127.5; both lose their fraction, giving 63 and 127.
    const std::string byte63 = N(63 * 0.003921569f), byte127 = N(127 * 0.003921569f);
    // One row is the state expected after one frame. Rows are cumulative, since neither the
    // objects nor the movie are reset between them.
    struct Step
    {
        // What the scripts logged in the frame, each label's line in both forms.
        std::vector<std::pair<const char*, std::string>> aSeen;
        Resource* pSlidesMap;
        u8 iSlidesKind;
        bool bPaused;
        bool bStopped;
    };
    // The movie flags follow Cinema: paused in the first row, playing in the second, stopped in
    // the third, where a stopped movie also reports itself paused.
    const Step steps[] = {
        // Opacity 0.25 is the byte 63; colours keep it and saturate.
        {{{"red", "1 0 0"},
          {"redOpacity", byte63},
          {"mixed", "1 0 " + byte127},
          {"mixedOpacity", byte63},
          {"none.getColor", "0 0 0"},
          {"none.getOpacity", "0"},
          {"none.getFieldOfView", "0"},
          {"none.getMinClipDistance", "0"},
          {"none.getMaxClipDistance", "0"}},
         // Kind 6 keeps the texture.
         slide,
         ObjectProjectorAttributes::kMapTexture,
         true,
         false},
        // 257 is a texture; the movie rows leave a texture map alone.
        {{}, other, ObjectProjectorAttributes::kMapTexture, false, false},
        // An empty name removes the map whatever the kind.
        {{}, nullptr, ObjectProjectorAttributes::kMapNone, true, true},
    };
    Frame(); // the objects' first frame: onInit, which the models lack
    // Row i is compared after call i + 1 of each model, so a row added or removed here needs the
    // matching step in the scripts.
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        Frame();
        for (const auto& seen : steps[i].aSeen)
            EXPECT_EQ(Both(seen.first), seen.second) << seen.first;
        const ObjectProjectorAttributes* p = slides->GetProjectorAttributes();
        EXPECT_EQ(p->GetMap(), steps[i].pSlidesMap);
        EXPECT_EQ((u8)p->GetMapKind(), steps[i].iSlidesKind);
        EXPECT_EQ(cinema->GetProjectorAttributes()->GetMap(), reel);
        EXPECT_EQ(reel->IsPaused(), steps[i].bPaused);
        EXPECT_EQ(reel->IsStopped(), steps[i].bStopped);
    }
    // The last setColor ( 2, -1, 0.5 ) leaves FF, 00 and 7F, and the low byte is still the 3F (63)
    // of the opacity set before it.
    EXPECT_EQ(tinted->GetProjectorAttributes()->GetColor().GetValue(), 0xFF007F3Fu);
    // Confirms the premise of the zero readings: the camera's type mask has no projector bit.
    EXPECT_EQ(stranger->GetTypeMask() & Object::kTypeProjector, 0u);
}

} // namespace
