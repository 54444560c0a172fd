// The sfx rows that act on one emitter or one trail by index: stopping or
// pausing one emitter leaves the other as it was, starting or pausing one
// trail leaves the other; the states and particle counts are read from the
// instances after a frame.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class SfxOneAtATimeTest : public QovTest::ScriptedSceneGame
{
protected:
    void TearDown() override
    {
        for (Resource* r : held)
            r->Release();
        ScriptedSceneGame::TearDown();
    }
    // An effects object running model with two emitters of a 16-particle
    // burst and two trails that start paused (or playing with autoStart).
    Object* Effects(const char* model, bool autoStart)
    {
        Object* o = Add(Object::kTypeSfx, model);
        GFXParticleSystem* system = nullptr;
        GFXPolygonTrail* trail = nullptr;
        if (!o || !GFXParticleSystem::Create(system) || !GFXPolygonTrail::Create(trail))
            return nullptr;
        held.push_back(system);
        held.push_back(trail);
        system->SetParticleMaxCount(16).SetParticleInitialyAlive(1.0f).SetSystemUseSynchronousUpdate(true);
        trail->SetUseAutoStart(autoStart);
        ObjectSfxAttributes* sfx = o->GetSfxAttributes();
        for (int i = 0; i < 2; ++i)
            if (!sfx->CreateParticleEmitter(system) || !sfx->CreatePolygonTrail(trail))
                return nullptr;
        return o;
    }
    static bool EmitterPaused(Object* o, u32 i)
    {
        return (o->GetSfxAttributes()->GetParticleEmitterAt(i)->GetState() & GFXParticleSystemInstance::kStatePaused) !=
               0;
    }
    static bool TrailPaused(Object* o, u32 i)
    {
        return (o->GetSfxAttributes()->GetPolygonTrailAt(i)->GetState() & GFXPolygonTrailInstance::kStatePaused) != 0;
    }
    static u32 Particles(Object* o, u32 i) { return o->GetSfxAttributes()->GetParticleEmitterAt(i)->GetParticleCount(); }

    std::vector<Resource*> held;
};

TEST_F(SfxOneAtATimeTest, OneEmitterOrTrailChangesAndItsNeighbourDoesNot)
{
    Author({{"Stopper", "\tsfx.stopParticleEmitterAt ( this.getObject ( ), 1 )\n"
                        "\tsfx.startTrailAt ( this.getObject ( ), 1 )\n"},
            {"Pauser", "\tsfx.pauseParticleEmitterAt ( this.getObject ( ), 0 )\n"
                       "\tsfx.pauseTrailAt ( this.getObject ( ), 0 )\n"}});
    Play();
    Object* stopper = Effects("Stopper", false);
    Object* pauser = Effects("Pauser", true);
    ASSERT_TRUE(stopper && pauser);
    Frame();
    // Stopped: emptied and paused; its neighbour keeps its burst and plays.
    EXPECT_TRUE(EmitterPaused(stopper, 1));
    EXPECT_EQ(Particles(stopper, 1), 0u);
    EXPECT_FALSE(EmitterPaused(stopper, 0));
    EXPECT_EQ(Particles(stopper, 0), 16u);
    // Paused before its first frame: it never made its burst; its
    // neighbour did and plays.
    EXPECT_TRUE(EmitterPaused(pauser, 0));
    EXPECT_EQ(Particles(pauser, 0), 0u);
    EXPECT_FALSE(EmitterPaused(pauser, 1));
    EXPECT_EQ(Particles(pauser, 1), 16u);
    // Trails: the started one plays, the other stays paused; the paused
    // one stops playing, the other plays on.
    EXPECT_FALSE(TrailPaused(stopper, 1));
    EXPECT_TRUE(TrailPaused(stopper, 0));
    EXPECT_TRUE(TrailPaused(pauser, 0));
    EXPECT_FALSE(TrailPaused(pauser, 1));
}

} // namespace
