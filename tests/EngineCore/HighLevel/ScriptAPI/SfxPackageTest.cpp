// The sfx package driven by AI model scripts on an effects object of a
// running scene: counts, the factor clamps and read-backs in both forms,
// indices by the integer rule, spaces of points, start / pause / stop on
// emitters and trails, and the failure values on an object without effects.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

// Holds the two effect resources the test creates, so that they are released even when an
// assertion ends the test early.
class SfxPackageTest : public QovTest::ScriptedSceneGame
{
protected:
    void TearDown() override
    {
        // Both pointers stay null if the test stops before creating them. They are released before
        // the base TearDown because that shuts the kernel down.
        if (system)
            system->Release();
        if (trail)
            trail->Release();
        ScriptedSceneGame::TearDown();
    }
    GFXParticleSystem* system = nullptr;
    GFXPolygonTrail* trail = nullptr;
};

// Two handlers run in a single frame. Fx writes and reads back values on an object with two
// emitters and one trail, while Plain makes similar calls on an object without effects. Logged
// values show the state at the moment of each call; the checks on e0, e1 and t0 show what is left
// after the whole frame.
TEST_F(SfxPackageTest, ScriptsDriveEmittersAndTrails)
{
    // The order of the calls matters. Every read logs what the setter before it left, "past" is
    // read before anything is written at index 2, and the stop on all emitters comes before the
    // play on emitter 1. Some setters go through native.call so that both forms are used for
    // writing too.
    Author({{"Fx", "\tlocal h = this.getObject ( )\n"
                   "\tB ( \"count\", \"sfx\", \"getParticleEmitterCount\", h )\n"
                   "\tB ( \"trails\", \"sfx\", \"getTrailCount\", h )\n"
                   "\tB ( \"fresh.speed\", \"sfx\", \"getParticleEmitterInitialSpeedFactorAt\", h, 0 )\n"
                   "\tsfx.setParticleEmitterGenerationRateAt ( h, 0, 5 )\n"
                   "\tB ( \"rate5\", \"sfx\", \"getParticleEmitterGenerationRateAt\", h, 0 )\n"
                   "\tnative.call ( \"sfx\", \"setParticleEmitterGenerationRateAt\", h, 0, -1 )\n"
                   "\tB ( \"rate-1\", \"sfx\", \"getParticleEmitterGenerationRateAt\", h, 0 )\n"
                   "\tsfx.setParticleEmitterLifeTimeFactorAt ( h, 0, 0 )\n"
                   "\tB ( \"life0\", \"sfx\", \"getParticleEmitterLifeTimeFactorAt\", h, 0 )\n"
                   "\tsfx.setParticleEmitterUniformScaleAt ( h, 0, -2 )\n"
                   "\tB ( \"scale-2\", \"sfx\", \"getParticleEmitterUniformScaleAt\", h, 0 )\n"
                   "\tsfx.setParticleEmitterInitialSpeedFactorAt ( h, 1.9, 2.5 )\n"
                   "\tB ( \"speed1\", \"sfx\", \"getParticleEmitterInitialSpeedFactorAt\", h, 1 )\n"
                   "\tnative.call ( \"sfx\", \"setParticleEmitterInitialSpeedFactorAt\", h, -1, -1 )\n"
                   "\tB ( \"speed0\", \"sfx\", \"getParticleEmitterInitialSpeedFactorAt\", h, 0 )\n"
                   "\tB ( \"past\", \"sfx\", \"getParticleEmitterUniformScaleAt\", h, 2 )\n"
                   "\tB ( \"alive\", \"sfx\", \"getParticleEmitterAliveParticleCountAt\", h, 0 )\n"
                   "\tsfx.setParticleEmitterUniformScaleAt ( h, 2, 9 )\n"
                   "\tsfx.setParticleEmitterTranslationAt ( h, 0, 1, 2, 3, 2 )\n"
                   "\tsfx.setParticleEmitterPositionAt ( h, 1, 1, 2, 3 )\n"
                   "\tsfx.setTrailAnchor0At ( h, 0, 5, 0, 0, -1 )\n"
                   "\tnative.call ( \"sfx\", \"setTrailAnchor1At\", h, 0, 5, 1, 0, 1 )\n"
                   "\tsfx.setParticleEmitterRotationAt ( h, 0, 0, 90, 0, 2 )\n"
                   "\tsfx.setParticleEmitterOrientationAt ( h, 1, 0, 90, 0 )\n"
                   "\tsfx.stopAllParticleEmitters ( h )\n"
                   "\tsfx.playParticleEmitterAt ( h, 1 )\n"
                   "\tsfx.pauseTrailAt ( h, 0 )\n"
                   "\tT ( \"play.native\", native.call ( \"sfx\", \"playParticleEmitterAt\", h, 1 ) )\n"},
            {"Plain", "\tlocal h = this.getObject ( )\n"
                      "\tB ( \"none.count\", \"sfx\", \"getParticleEmitterCount\", h )\n"
                      "\tB ( \"none.trails\", \"sfx\", \"getTrailCount\", h )\n"
                      "\tB ( \"none.scale\", \"sfx\", \"getParticleEmitterUniformScaleAt\", h, 0 )\n"
                      "\tB ( \"none.alive\", \"sfx\", \"getParticleEmitterAliveParticleCountAt\", h, 0 )\n"
                      "\tsfx.stopAllTrails ( h )\n"
                      "\tB ( \"nil.rate\", \"sfx\", \"getParticleEmitterGenerationRateAt\", nil, 0 )\n"}});
    Play();
    // An assertion that fails inside Author or Play ends only that helper, so the test has to stop
    // here itself.
    ASSERT_FALSE(HasFatalFailure());
    // The emitters and the trail can be created after this call because the handler waits for the
    // first frame; by then it counts both emitters.
    Object* fx = Add(Object::kTypeSfx, "Fx");
    Add(Object::kTypeCamera, "Plain");
    ASSERT_FALSE(HasFatalFailure());
    // Moves the object off the origin so that global and local points differ; at the origin a
    // missing conversion would go unnoticed.
    fx->GetTransform().SetTranslation(Vector3(5.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    ASSERT_TRUE(GFXParticleSystem::Create(system));
    // All 16 particles are alive from the start, so a full burst counts exactly 16 and an emptied
    // emitter 0.
    system->SetParticleMaxCount(16).SetParticleInitialyAlive(1.0f).SetSystemUseSynchronousUpdate(true);
    ASSERT_TRUE(GFXPolygonTrail::Create(trail));
    // The trail would play by itself, so the paused state checked later has to come from the
    // script.
    trail->SetUseAutoStart(true);
    ObjectSfxAttributes* sfx = fx->GetSfxAttributes();
    ASSERT_NE(sfx, nullptr);
    GFXParticleSystemInstance* e0 = sfx->CreateParticleEmitter(system);
    GFXParticleSystemInstance* e1 = sfx->CreateParticleEmitter(system);
    GFXPolygonTrailInstance* t0 = sfx->CreatePolygonTrail(trail);
    ASSERT_TRUE(e0 && e1 && t0);
    Frame();

    EXPECT_EQ(Both("count"), "2");
    EXPECT_EQ(Both("trails"), "1");
    EXPECT_EQ(Both("fresh.speed"), "1");
    // The rate factor is held between 0 and 1: 5 reads back as 1, and -1, written through the
    // native form, reads back as 0.
    EXPECT_EQ(Both("rate5"), "1");
    EXPECT_EQ(Both("rate-1"), "0");
    // The life time factor has a small positive floor instead of 0. N gives the text of that
    // float, which differs from "0.0001".
    EXPECT_EQ(Both("life0"), N(0.0001f));
    EXPECT_EQ(Both("scale-2"), "0");
    // Index 1.9 is truncated to 1. The speed factor has no cap at 1, so 2.5 is kept.
    EXPECT_EQ(Both("speed1"), "2.5");
    // Index -1 acts on emitter 0, and the value -1 is raised to 0.
    EXPECT_EQ(Both("speed0"), "0");
    // Index 2 is one past the last emitter, and the scale read there is 1, the same as on an
    // object without effects.
    EXPECT_EQ(Both("past"), "1");
    EXPECT_EQ(Both("alive"), "0"); // the store is built by the emitter's first frame, after the script
    // Uses Seen because this label has no "#" partner. The empty string also shows that the
    // handler reached its last line, since a missing line would read "?".
    EXPECT_EQ(Seen("play.native"), "") << "playParticleEmitterAt has no native form: the call gives nothing";

    // Local space and the hidden row store the same point; -1 is global.
    EXPECT_EQ(e0->GetPosition().x, 1.0f);
    EXPECT_EQ(e0->GetPosition().z, 3.0f);
    EXPECT_EQ(e1->GetPosition().y, 2.0f);
    // The global point (5, 0, 0) is the object's own position, so it is stored as 0 in local
    // space. The tolerance allows for rounding in the conversion.
    EXPECT_NEAR(t0->GetAnchor0().x, 0.0f, 1e-6f);
    EXPECT_NEAR(t0->GetAnchor1().x, 0.0f, 1e-6f); // parent space of a root object is global
    EXPECT_EQ(t0->GetAnchor1().y, 1.0f);
    // A turn of 90 degrees about y has a quaternion y of sin 45, about 0.7071. The absolute value
    // is taken because a quaternion and its negation are the same rotation.
    EXPECT_NEAR(std::fabs(e0->GetRotation().y), std::sqrt(0.5f), 1e-5f);
    EXPECT_EQ(e0->GetRotation().w, e1->GetRotation().w);
    // The scale was clamped from -2 to 0, and the later write of 9 at index 2 did not land on this
    // emitter.
    EXPECT_EQ(e0->GetUniformScale(), 0.0f);

    // Stop on both, then play on emitter 1 in the same frame: it restarted
    // with its burst; emitter 0 restarted empty and stays paused.
    EXPECT_EQ(e0->GetParticleCount(), 0u);
    // The full burst of 16 is back although the stop came earlier in the same handler.
    EXPECT_EQ(e1->GetParticleCount(), 16u);
    EXPECT_TRUE(e0->GetState() & GFXParticleSystemInstance::kStatePaused);
    EXPECT_TRUE(t0->GetState() & GFXPolygonTrailInstance::kStatePaused);

    // From here on come the results of Plain, whose camera object has no effects: counts read 0
    // and factors read 1.
    EXPECT_EQ(Both("none.count"), "0");
    EXPECT_EQ(Both("none.trails"), "0");
    EXPECT_EQ(Both("none.scale"), "1");
    EXPECT_EQ(Both("none.alive"), "0");
    // A nil handle gives the same 1. This line is logged after stopAllTrails, so it also shows
    // that the call on an object without effects did not end the handler.
    EXPECT_EQ(Both("nil.rate"), "1");
}

} // namespace
