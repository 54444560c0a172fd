// The effects block: its box from emitters and trails, its section in
// record versions 24 and 25, the 255-entry limit of its counts, copies, and
// the lock that particle collisions hold.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/MemoryFile.h"

#include <algorithm>

using namespace Halvane::EngineCore;

namespace ObjectTests {

class ObjectSfxTest : public ObjectFixture
{
protected:
    void TearDown() override
    {
        for (Resource* r : held)
            r->Release();
        ObjectFixture::TearDown();
    }
    template <class T> T* Make(u32 type, const char* name)
    {
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(type, String(name));
        held.push_back(r);
        return static_cast<T*>(r);
    }
    std::vector<Resource*> held;
};

TEST_F(ObjectSfxTest, BoxFromEmitterPositionsParticlesAndAnchors)
{
    Object* o = New(Object::kTypeSfx);
    ObjectSfxAttributes* sfx = o->GetSfxAttributes();
    ASSERT_NE(sfx, nullptr);
    Box box(Vector3(9, 9, 9), Vector3(9, 9, 9));
    EXPECT_FALSE(sfx->ComputeBoundingBox(box));
    EXPECT_EQ(box.min.x, 9.0f);

    Place(o, 5.0f, 0.0f, 0.0f);
    GFXParticleSystem* s = Make<GFXParticleSystem>(Resource::kTypeParticle, "p");
    s->SetParticleMaxCount(8).SetParticleInitialyAlive(0.0f).SetParticleGenerationRate(0.0f);
    GFXParticleSystemInstance* e = sfx->CreateParticleEmitter(s);
    ASSERT_NE(e, nullptr);
    e->SetPosition(Vector3(0.0f, 1.0f, 0.0f));
    ASSERT_TRUE(sfx->ComputeBoundingBox(box));
    EXPECT_EQ(box.min, Vector3(5.0f, 1.0f, 0.0f));
    EXPECT_EQ(box.max, Vector3(5.0f, 1.0f, 0.0f));

    // Particles spread over a box: the block's box covers them after a frame.
    s->SetParticleInitialyAlive(1.0f).SetParticleInitialSpeed(1.0f).SetSystemUseSynchronousUpdate(true);
    sfx->OnObjectRunOneFrame(0.0f);
    sfx->OnObjectRunOneFrame(0.5f);
    ASSERT_GT(e->GetParticleCount(), 0u);
    EXPECT_TRUE(o->GetState() & Object::kStateBoundingVolumeStale);
    ASSERT_TRUE(sfx->ComputeBoundingBox(box));
    // The particles' directions are random: the box is checked against where
    // they went, whichever way that was (all of them may leave on one side).
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_LE(box.min[axis], std::min(e->GetBoundingBoxMin()[axis], Vector3(5.0f, 1.0f, 0.0f)[axis])) << axis;
        EXPECT_GE(box.max[axis], std::max(e->GetBoundingBoxMax()[axis], Vector3(5.0f, 1.0f, 0.0f)[axis])) << axis;
    }
    EXPECT_GT((box.max - box.min).SquaredLength(), 0.0f);

    // Trails add both anchors.
    GFXPolygonTrail* t = Make<GFXPolygonTrail>(Resource::kTypeTrail, "t");
    GFXPolygonTrailInstance* trail = sfx->CreatePolygonTrail(t);
    trail->SetAnchor1(Vector3(0.0f, 0.0f, -40.0f));
    ASSERT_TRUE(sfx->ComputeBoundingBox(box));
    EXPECT_EQ(box.min.z, -40.0f);
    o->Release();
}

// Particle updates that cast collider rays hold the lock under which the
// scene's physics world builds and removes its object geoms; without a
// scene there is none to hold.
TEST_F(ObjectSfxTest, ParticleCollisionsHoldTheScenesObjectGeomLock)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Sfx"));
    ASSERT_NE(scene, nullptr);
    DYNWorld* world = scene->GetDynamicsManager()->GetWorld();
    SfxParticleScene view;
    EXPECT_EQ(view.GetColliderMutex(), nullptr);
    view.SetScene(scene);
    EXPECT_TRUE(world && view.GetColliderMutex() == &world->GetObjectGeomMutex());
    view.SetScene(nullptr);
    scene->Release();
}

TEST_F(ObjectSfxTest, SectionByVersionAndCopy)
{
    GFXParticleSystem* s = Make<GFXParticleSystem>(Resource::kTypeParticle, "smoke");
    GFXPolygonTrail* t = Make<GFXPolygonTrail>(Resource::kTypeTrail, "ribbon");
    Object* o = New(Object::kTypeSfx);
    ObjectSfxAttributes* sfx = o->GetSfxAttributes();
    sfx->CreateParticleEmitter(s)->SetPosition(Vector3(1, 2, 3));
    sfx->CreateParticleEmitter(nullptr); // no definition: dropped when read back
    sfx->CreatePolygonTrail(t)->SetAnchor0(Vector3(4, 5, 6));
    QovTest::MemoryFile m;
    ASSERT_TRUE(sfx->Save(m.file));
    const std::string bytes = m.Bytes();

    Object* back = New(Object::kTypeSfx);
    m.Set(bytes);
    ASSERT_TRUE(back->GetSfxAttributes()->Load(m.file, 25));
    EXPECT_EQ(m.file.GetCursor(), bytes.size());
    ASSERT_EQ(back->GetSfxAttributes()->GetParticleEmitterCount(), 1u);
    EXPECT_EQ(back->GetSfxAttributes()->GetParticleEmitterAt(0)->GetPosition().z, 3.0f);
    EXPECT_EQ(back->GetSfxAttributes()->GetParticleEmitterAt(0)->GetTransform(), &back->GetTransform());
    ASSERT_EQ(back->GetSfxAttributes()->GetPolygonTrailCount(), 1u);
    EXPECT_EQ(back->GetSfxAttributes()->GetPolygonTrailAt(0)->GetAnchor0().y, 5.0f);

    // Version 24 has no trail count: no trail is read.
    Object* old = New(Object::kTypeSfx);
    m.Set(bytes);
    ASSERT_TRUE(old->GetSfxAttributes()->Load(m.file, 24));
    EXPECT_EQ(old->GetSfxAttributes()->GetParticleEmitterCount(), 1u);
    EXPECT_EQ(old->GetSfxAttributes()->GetPolygonTrailCount(), 0u);
    EXPECT_EQ(m.file.GetCursor(), bytes.size());

    // A copy replaces what the target had; an emitter takes the position
    // and the four values after it, but keeps its own initial speed factor.
    GFXParticleSystemInstance* first = sfx->GetParticleEmitterAt(0);
    first->SetGenerationRateFactor(0.5f);
    first->SetUniformScale(2.0f);
    first->SetLifeTimeFactor(3.0f);
    first->SetInitialSpeedFactor(4.0f);
    old->GetSfxAttributes()->CreatePolygonTrail(t);
    old->GetSfxAttributes()->CreatePolygonTrail(t);
    ASSERT_TRUE(old->GetSfxAttributes()->Copy(o));
    EXPECT_EQ(old->GetSfxAttributes()->GetParticleEmitterCount(), 2u);
    const GFXParticleSystemInstance* copied = old->GetSfxAttributes()->GetParticleEmitterAt(0);
    EXPECT_EQ(copied->GetPosition(), Vector3(1, 2, 3));
    EXPECT_EQ(copied->GetGenerationRateFactor(), 0.5f);
    EXPECT_EQ(copied->GetUniformScale(), 2.0f);
    EXPECT_EQ(copied->GetLifeTimeFactor(), 3.0f);
    EXPECT_EQ(copied->GetInitialSpeedFactor(), 8.0f);
    EXPECT_EQ(old->GetSfxAttributes()->GetPolygonTrailCount(), 1u);
    EXPECT_EQ(old->GetSfxAttributes()->GetPolygonTrailAt(0)->GetAnchor0().x, 4.0f);
    EXPECT_EQ(old->GetSfxAttributes()->GetParticleEmitterAt(0)->GetParticleSystem(), s);

    // More than 255 emitters: the first 255 are saved, with a warning.
    for (int i = 0; i < 300; ++i)
        sfx->CreateParticleEmitter(s);
    QovTest::MemoryFile big;
    ASSERT_TRUE(sfx->Save(big.file));
    bool warned = false;
    for (const std::string& w : Warnings())
        warned = warned || w.find("only the first 255 of each are saved") != std::string::npos;
    EXPECT_TRUE(warned);
    const std::string many = big.Bytes();
    EXPECT_EQ((u8)many[4], 255);
    Object* loaded = New(Object::kTypeSfx);
    big.Set(many);
    ASSERT_TRUE(loaded->GetSfxAttributes()->Load(big.file, 25));
    EXPECT_EQ(loaded->GetSfxAttributes()->GetParticleEmitterCount(), 254u); // one had no definition
    EXPECT_EQ(loaded->GetSfxAttributes()->GetPolygonTrailCount(), 1u);

    Array<ResourceRef> refs;
    EXPECT_TRUE(o->GetSfxAttributes()->SearchReferencedResources(Resource::kTypeAll, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 2u);
    for (Object* x : {o, back, old, loaded})
        x->Release();
}

} // namespace ObjectTests
