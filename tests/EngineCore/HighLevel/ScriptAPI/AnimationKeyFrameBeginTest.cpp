// animation.setPlaybackKeyFrameBegin and its getter: the begin frame of the
// named layer only, and a cursor before the new begin pulled up to it (one
// after it left alone).
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

using AnimationKeyFrameBeginTest = QovTest::ScriptedSceneGame;

// Layers 1 and 2 both play clip 3, so a begin frame set on one can be checked against the other.
// Both cursors start at 5, the clip's first frame. Begin 12 on layer 1 pulls that cursor to 12;
// layer 2 is then put at 25 and given begin 20, which leaves 25 alone.
TEST_F(AnimationKeyFrameBeginTest, BeginFramePullsTheCursorOfItsLayerOnly)
{
    Author({{"Dancer", "\tlocal h = this.getObject ( )\n"
                       "\tfor layer = 1, 2 do animation.setCurrentClip ( h, layer, 3 ) end\n"
                       "\tanimation.setPlaybackKeyFrameBegin ( h, 1, 12 )\n"
                       "\tB ( \"begin1\", \"animation\", \"getPlaybackKeyFrameBegin\", h, 1 )\n"
                       "\tB ( \"begin2\", \"animation\", \"getPlaybackKeyFrameBegin\", h, 2 )\n"
                       "\tB ( \"end1\", \"animation\", \"getPlaybackKeyFrameEnd\", h, 1 )\n"
                       "\tB ( \"pulled\", \"animation\", \"getPlaybackCursor\", h, 1 )\n"
                       "\tB ( \"other\", \"animation\", \"getPlaybackCursor\", h, 2 )\n"
                       "\tanimation.setPlaybackCursor ( h, 2, 25 )\n"
                       "\tanimation.setPlaybackKeyFrameBegin ( h, 2, 20 )\n"
                       "\tB ( \"kept\", \"animation\", \"getPlaybackCursor\", h, 2 )\n"
                       "\tB ( \"begin2.after\", \"animation\", \"getPlaybackKeyFrameBegin\", h, 2 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* dancer = Add(Object::kTypeDummy, "Dancer");
    ASSERT_NE(dancer, nullptr);
    ASSERT_TRUE(dancer->CreateAnimController());
    // One clip spanning frames 5 to 30.
    AnimClip* clip = nullptr;
    ASSERT_TRUE(AnimClip::Create(clip));
    clip->SetName(String("Clips/span"));
    clip->AddChannel(String("Root"));
    // A channel is fetched by the ID computed from its name, not by the name itself.
    AnimChannel* channel = clip->GetChannel(AnimClip::ComputeChannelID(String("Root")));
    channel->AddTrack(AnimTrack::kTypeTranslation);
    AnimCurve& curve = channel->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
    curve.SetKeyType(AnimCurve::kKeyTypeVector3);
    curve.AddKey(5, Vector3(0, 0, 0));
    curve.AddKey(30, Vector3(0, 2, 0));
    // Has to follow the last AddKey: the range, here 5 to 30, comes from the keys and is what the
    // layers take as begin and end.
    clip->ComputeKeyFrameRange();
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    bank->SetClip(3, clip);
    // The script still reaches the clip through the bank, so only the test's own reference is
    // given up here.
    clip->Release();
    // The bank has to be in place before Frame, where the script runs and asks for clip 3.
    dancer->GetAnimController()->SetAnimBank(bank);
    bank->Release();
    for (u8 i = 0; i < 8; ++i)
        dancer->GetAnimController()->ChangePlaybackSpeed(i, 0.0f); // cursors stay put
    Frame();

    EXPECT_EQ(Both("begin1"), "12");
    // Still the clip's first frame: begin 12 went to layer 1 alone.
    EXPECT_EQ(Both("begin2"), "5");
    EXPECT_EQ(Both("end1"), "30");
    EXPECT_EQ(Both("pulled"), "12");
    EXPECT_EQ(Both("other"), "5");
    EXPECT_EQ(Both("kept"), "25");
    EXPECT_EQ(Both("begin2.after"), "20");
}

} // namespace
