// The animation package driven by AI model scripts on objects of a running
// scene, in both forms: layer numbers cut to 8 bits, clip queries cut to 8
// bits while setCurrentClip is not, clamped levels, cursors and flags, the
// object channel, and objects without a controller.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

// Adds a maker of small clips to the scripted scene, so that a test can fill a bank with clips
// told apart by name and frame range.
class AnimationPackageTest : public QovTest::ScriptedSceneGame
{
protected:
    // A clip named name spanning first to last on one channel.
    static AnimClip* Clip(const char* name, u32 first, u32 last)
    {
        // Two keys are enough, since the range runs from the first key to the last:
        // Clip("Clips/three", 5, 30) gives a minimum of 5 and a maximum of 30. The caller gets a
        // reference and has to release it.
        AnimClip* clip = nullptr;
        AnimClip::Create(clip);
        clip->SetName(String(name));
        clip->AddChannel(String("Body"));
        AnimChannel* c = clip->GetChannel(AnimClip::ComputeChannelID(String("Body")));
        c->AddTrack(AnimTrack::kTypeTranslation);
        AnimCurve& t = c->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
        t.SetKeyType(AnimCurve::kKeyTypeVector3);
        t.AddKey(first, Vector3(0, 0, 0));
        t.AddKey(last, Vector3(1, 0, 0));
        // Computed once both keys are in; the script's range queries and the cursors' start depend
        // on it.
        clip->ComputeKeyFrameRange();
        return clip;
    }
};

TEST_F(AnimationPackageTest, ScriptsDriveTheLayers)
{
    // The lines build on one another, so their order matters: layer 3 gets its clip before its
    // cursor is set to 99, layer 5 copies that cursor before the new end frame moves it, and each
    // B reads the state left by the calls above it. Still runs its own script on an object that is
    // given no controller.
    Author({{"Dancer", "\tlocal h = this.getObject ( )\n"
                       "\tB ( \"ignore0\", \"animation\", \"getPlaybackIgnoreNotAnimatedChannels\", h, 0 )\n"
                       "\tB ( \"level0\", \"animation\", \"getPlaybackLevel\", h, 256 )\n"
                       "\tB ( \"level8\", \"animation\", \"getPlaybackLevel\", h, 8 )\n"
                       "\tB ( \"scale8\", \"animation\", \"getSkeletonScale\", h, 8 )\n"
                       "\tanimation.setPlaybackLevel ( h, 1, 1.5 )\n"
                       "\tB ( \"high\", \"animation\", \"getPlaybackLevel\", h, 1 )\n"
                       "\tnative.call ( \"animation\", \"setPlaybackLevel\", h, 257, -0.2 )\n"
                       "\tB ( \"low\", \"animation\", \"getPlaybackLevel\", h, 1 )\n"
                       "\tanimation.setPlaybackSpeed ( h, -1, -7 )\n"
                       "\tB ( \"speed\", \"animation\", \"getPlaybackSpeed\", h, 0 )\n"
                       "\tanimation.setPlaybackLevel ( h, 8, 0.5 )\n"
                       "\tanimation.setCurrentClip ( h, 2, 259 )\n"
                       "\tB ( \"clip\", \"animation\", \"getCurrentClip\", h, 2 )\n"
                       "\tB ( \"range\", \"animation\", \"getPlaybackKeyFrameEnd\", h, 2 )\n"
                       "\tB ( \"name259\", \"animation\", \"getClipName\", h, 259 )\n"
                       "\tB ( \"min259\", \"animation\", \"getClipKeyFrameRangeMin\", h, 259 )\n"
                       "\tB ( \"max3\", \"animation\", \"getClipKeyFrameRangeMax\", h, 3 )\n"
                       "\tB ( \"name9\", \"animation\", \"getClipName\", h, 9 )\n"
                       "\tanimation.changeClip ( h, 3, 3 )\n"
                       "\tB ( \"changed\", \"animation\", \"getPlaybackCursor\", h, 3 )\n"
                       "\tnative.call ( \"animation\", \"setCurrentClip\", h, 4, 3 )\n"
                       "\tB ( \"native.clip\", \"animation\", \"getCurrentClip\", h, 4 )\n"
                       "\tanimation.setPlaybackCursor ( h, 3, 99 )\n"
                       "\tanimation.matchPlaybackCursor ( h, 5, 3 )\n"
                       "\tB ( \"matched\", \"animation\", \"getPlaybackCursor\", h, 5 )\n"
                       "\tanimation.matchPlaybackCursor ( h, 5, 8 )\n"
                       "\tB ( \"unmatched\", \"animation\", \"getPlaybackCursor\", h, 5 )\n"
                       "\tanimation.setPlaybackKeyFrameEnd ( h, 3, 20 )\n"
                       "\tB ( \"pulled\", \"animation\", \"getPlaybackCursor\", h, 3 )\n"
                       "\tanimation.setPlaybackMode ( h, 6, 260 )\n"
                       "\tB ( \"mode\", \"animation\", \"getPlaybackMode\", h, 6 )\n"
                       "\tanimation.setPlaybackIgnoreIfCursorOutOfRange ( h, 6, false )\n"
                       "\tB ( \"outOfRange\", \"animation\", \"getPlaybackIgnoreIfCursorOutOfRange\", h, 6 )\n"
                       "\tanimation.setSkeletonScale ( h, 7, -2 )\n"
                       "\tB ( \"skeleton\", \"animation\", \"getSkeletonScale\", h, 7 )\n"
                       "\tanimation.setObjectChannel ( h, \"Body\" )\n"
                       "\tT ( \"constants\", animation.kPlaybackModeOnce, animation.kPlaybackModeLoopMirrored )\n"},
            {"Still", "\tlocal h = this.getObject ( )\n"
                      "\tanimation.setPlaybackLevel ( h, 0, 0.5 )\n"
                      "\tB ( \"none.level\", \"animation\", \"getPlaybackLevel\", h, 0 )\n"
                      "\tB ( \"none.scale\", \"animation\", \"getSkeletonScale\", h, 0 )\n"
                      "\tB ( \"none.ignore\", \"animation\", \"getPlaybackIgnoreNotAnimatedChannels\", h, 0 )\n"
                      "\tB ( \"none.name\", \"animation\", \"getClipName\", h, 0 )\n"
                      "\tB ( \"nil.cursor\", \"animation\", \"getPlaybackCursor\", nil, 0 )\n"
                      "\tB ( \"bank\", \"object\", \"setAnimBank\", h, \"\" )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* dancer = Add(Object::kTypeDummy, "Dancer");
    Object* still = Add(Object::kTypeDummy, "Still");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(dancer->CreateAnimController());
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* three = Clip("Clips/three", 5, 30);
    // The two ranges share no end, so an answer shows which clip was read: 30 is clip 3 and 10 is
    // clip 259. The numbers differ by 256, which makes them the same slot once cut to 8 bits.
    AnimClip* big = Clip("Clips/big", 0, 10);
    bank->SetClip(3, three);
    bank->SetClip(259, big);
    // The bank keeps the clips in use for the script; the test gives up its own references.
    three->Release();
    big->Release();
    dancer->GetAnimController()->SetAnimBank(bank);
    bank->Release();
    // Done for all eight layers, as the script sets cursors on several of them and expects exact
    // frames back.
    for (u8 i = 0; i < 8; ++i)
        dancer->GetAnimController()->ChangePlaybackSpeed(i, 0.0f); // cursors stay put
    Frame();

    EXPECT_EQ(Both("ignore0"), "true");
    // Layer 256 cut to 8 bits is layer 0, whose level is 1.
    EXPECT_EQ(Both("level0"), "1");
    // 8 survives the cut but is past the last layer, 7: the level reads 0 and, below, the scale
    // reads 1.
    EXPECT_EQ(Both("level8"), "0");
    EXPECT_EQ(Both("scale8"), "1");
    EXPECT_EQ(Both("high"), "1");
    // Layer 257 is layer 1 after the cut, the one that held 1 just before; -0.2 is raised to 0.
    EXPECT_EQ(Both("low"), "0");
    // Set on layer -1 and read on layer 0: a negative number lands on 0, not on 255. The speed
    // keeps its sign and size.
    EXPECT_EQ(Both("speed"), "-7");
    EXPECT_EQ(Both("clip"), "259");
    // The end frame of clip 259 itself, so setCurrentClip took the whole number.
    EXPECT_EQ(Both("range"), "10");
    // The clip queries do cut: 259 - 256 = 3, so the name and the minimum are those of clip 3.
    EXPECT_EQ(Both("name259"), "Clips/three");
    EXPECT_EQ(Both("min259"), "5");
    EXPECT_EQ(Both("max3"), "30");
    EXPECT_EQ(Both("name9"), "");
    // changeClip puts the cursor on the clip's first frame.
    EXPECT_EQ(Both("changed"), "5");
    EXPECT_EQ(Both("native.clip"), "3");
    // A cursor may be set past the clip's last frame, 30; layer 5 then takes the 99 from layer 3.
    EXPECT_EQ(Both("matched"), "99");
    // Matching against layer 8, which does not exist, leaves layer 5 as it was.
    EXPECT_EQ(Both("unmatched"), "99");
    // The new end frame of 20 pulls the cursor back from 99.
    EXPECT_EQ(Both("pulled"), "20");
    // 260 - 256 = 4, the value of kPlaybackModeLoopMirrored.
    EXPECT_EQ(Both("mode"), "4");
    EXPECT_EQ(Both("outOfRange"), "false");
    EXPECT_EQ(Both("skeleton"), "-2");
    EXPECT_EQ(Seen("constants"), "0 4");
    const AnimController* c = dancer->GetAnimController();
    // 0.5 is a level the script gives to layer 8 alone on this object, so finding it on a real
    // layer would mean that the number had wrapped or been clamped.
    for (u8 i = 0; i < 8; ++i)
        EXPECT_NE(c->GetLayer(i)->fLevel, 0.5f) << (int)i; // layer 8 reached none
    // The controller keeps the channel as the CRC-32 of its name.
    EXPECT_EQ(c->GetObjectChannelID(), Crc32::Compute("Body"));

    // Without a controller the setter does nothing and the getters answer fixed values, which need
    // not be the defaults of a real layer: ignoring channels reads false here but true for the
    // dancer.
    EXPECT_EQ(Both("none.level"), "0");
    EXPECT_EQ(Both("none.scale"), "1");
    EXPECT_EQ(Both("none.ignore"), "false");
    EXPECT_EQ(Both("none.name"), "");
    EXPECT_EQ(Both("nil.cursor"), "0");
    EXPECT_EQ(Both("bank"), "true");
    // None of the calls above made a controller on demand.
    EXPECT_EQ(still->GetAnimController(), nullptr);
}

} // namespace
