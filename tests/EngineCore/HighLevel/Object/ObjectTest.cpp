// Objects: blocks and controllers by bit, bounding volumes, hierarchy and
// visibility, distance clipping, copies and the model link.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ObjectFixture.h"

#include <cmath>

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

// Compares the six components one by one, so a failure names the coordinate that is off.
// EXPECT_FLOAT_EQ allows a few units in the last place, which absorbs the rounding of moved boxes.
void ExpectBox(const Box& b, const Vector3& lo, const Vector3& hi)
{
    EXPECT_FLOAT_EQ(b.min.x, lo.x);
    EXPECT_FLOAT_EQ(b.min.y, lo.y);
    EXPECT_FLOAT_EQ(b.min.z, lo.z);
    EXPECT_FLOAT_EQ(b.max.x, hi.x);
    EXPECT_FLOAT_EQ(b.max.y, hi.y);
    EXPECT_FLOAT_EQ(b.max.z, hi.z);
}

} // namespace

class ObjectTest : public ObjectFixture
{
};

// The other tests start from these values: the clipping test relies on the distances 100 and 125,
// on the fade time of 0.5 and on a fade factor that begins at 0.
TEST_F(ObjectTest, ConstructionDefaults)
{
    Object* o = New(Object::kTypeDummy);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetTypeMask(), 0u);
    EXPECT_EQ(o->GetFlags(), 0u);
    EXPECT_EQ(o->GetState(), (u32)Object::kStateActive);
    EXPECT_EQ(o->GetRefCount(), 1u);
    EXPECT_EQ(o->GetSectorIndex(), -1);
    EXPECT_FLOAT_EQ(o->GetActivationDistance(), 100.0f);
    EXPECT_FLOAT_EQ(o->GetClippingInDistance(), 100.0f);
    EXPECT_FLOAT_EQ(o->GetClippingOutDistance(), 125.0f);
    EXPECT_FLOAT_EQ(o->GetClippingFadeTime(), 0.5f);
    EXPECT_FLOAT_EQ(o->GetClippingFadeFactor(), 0.0f);
    // The changed bit is masked out, so the check holds whether or not the transform has been
    // brought up to date; the remaining bits must match exactly.
    EXPECT_EQ(o->GetTransform().GetFlags() & ~(u32)Transform::kFlagChanged, 0x1F0000u);
    o->Release();
}

TEST_F(ObjectTest, EmptyObjectHasTheHalfUnitCubeAroundItsPosition)
{
    Object* o = New(Object::kTypeDummy);
    ExpectBox(o->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    // Half the diagonal of a cube of side 1: sqrt(0.5² + 0.5² + 0.5²) = sqrt(3) / 2, about 0.866.
    EXPECT_NEAR(o->GetBoundingSphere().radius, std::sqrt(3.0f) / 2.0f, 1e-5f);
    Place(o, 1.0f, 2.0f, 3.0f);
    // The cube keeps its size and moves with the object: on x, 1 - 0.5 = 0.5 and 1 + 0.5 = 1.5.
    ExpectBox(o->GetBoundingBox(), Vector3(0.5f, 1.5f, 2.5f), Vector3(1.5f, 2.5f, 3.5f));
    EXPECT_FLOAT_EQ(o->GetBoundingSphere().centre.y, 2.0f);
    o->Release();
}

TEST_F(ObjectTest, BlocksExistExactlyWhileTheirBitIsSet)
{
    Object* o = New(Object::kTypeCamera);
    ObjectAttributes* camera = o->GetCameraAttributes();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetObject(), o);
    // Only the missing block is made.
    EXPECT_TRUE(o->CreateAttributes(Object::kTypeCamera | Object::kTypeGroup));
    EXPECT_EQ(o->GetTypeMask(), 0x3u);
    // The same pointer as before: asking for a block that exists must neither rebuild nor move it,
    // or pointers taken earlier would dangle.
    EXPECT_EQ(o->GetCameraAttributes(), camera);
    EXPECT_NE(o->GetGroupAttributes(), nullptr);
    // 0x3FF sets the ten lowest bits. The loop below turns index i into the bit 1 << i, so the
    // test also fails if kAttributeCount grows past the bits set here.
    o->CreateAttributes(0x3FF);
    for (u32 i = 0; i < Object::kAttributeCount; ++i)
        EXPECT_NE(o->GetAttributes(1u << i), nullptr) << i;
    // Mask and blocks must go together: the mask returns to 0 and the getter gives null for every
    // index, including the camera block kept so far.
    o->DestroyAttributes(Object::kTypeAll);
    EXPECT_EQ(o->GetTypeMask(), 0u);
    for (u32 i = 0; i < Object::kAttributeCount; ++i)
        EXPECT_EQ(o->GetAttributes(1u << i), nullptr) << i;
    o->Release();
}

TEST_F(ObjectTest, GroupBoxCoversTheChildrenAndCameraAddsNothing)
{
    Object* group = New(Object::kTypeGroup);
    // A group without children gives no box: the default cube.
    ExpectBox(group->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    Object* a = New(Object::kTypeDummy);
    Object* b = New(Object::kTypeDummy);
    // With b at x = 3 its cube spans 2.5 to 3.5, and a, left at the origin, spans -0.5 to 0.5.
    // Their union is the -0.5 to 3.5 expected on x below.
    Place(b, 3.0f, 0.0f, 0.0f);
    ASSERT_TRUE(group->AddSubObject(a));
    ASSERT_TRUE(group->AddSubObject(b));
    // The group holds its own reference to each child, so the test can give up its references here
    // and the children live on until the group goes.
    a->Release();
    b->Release();
    group->Update(true);
    ExpectBox(group->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(3.5f, 0.5f, 0.5f));
    // A camera block is never asked.
    group->CreateAttributes(Object::kTypeCamera);
    // The box is the same as before the camera block was added, so the block neither widens it nor
    // brings back the default cube.
    ExpectBox(group->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(3.5f, 0.5f, 0.5f));
    // The group follows its moved root.
    Place(group, 0.0f, 10.0f, 0.0f);
    // The children were placed while the group stood at the origin and move along with it: on y,
    // -0.5 + 10 = 9.5 and 0.5 + 10 = 10.5.
    ExpectBox(group->GetBoundingBox(), Vector3(-0.5f, 9.5f, -0.5f), Vector3(3.5f, 10.5f, 0.5f));
    group->Release();
}

TEST_F(ObjectTest, HierarchyReferencesAndLoops)
{
    Object* group = New(Object::kTypeGroup);
    // The child is a group as well, so when it is asked to take its own parent below, the refusal
    // cannot come from a missing group block.
    Object* child = New(Object::kTypeGroup);
    ASSERT_TRUE(group->AddSubObject(child));
    // One reference belongs to the test, from New, and one to the parent link.
    EXPECT_EQ(child->GetRefCount(), 2u);
    EXPECT_TRUE(child->GetFlags() & Object::kFlagHasParent);
    EXPECT_TRUE(group->IsAncestorOf(child));
    EXPECT_FALSE(child->IsAncestorOf(group));
    // Again: nothing changes.
    EXPECT_TRUE(group->AddSubObject(child));
    // Adding a child twice succeeds without a second reference or entry. A second reference would
    // outlive the single removal below and leak the child.
    EXPECT_EQ(child->GetRefCount(), 2u);
    EXPECT_EQ(group->GetSubObjectCount(), 1u);
    // Loops are refused.
    EXPECT_FALSE(child->AddSubObject(group));
    EXPECT_FALSE(group->AddSubObject(group));
    // The parent link is dropped with its reference.
    ASSERT_TRUE(group->GetGroupAttributes()->RemoveSubObject(child, true));
    // Removal gives back the link's reference and leaves the test's own, so the child is still
    // valid for the checks that follow and can be added again.
    EXPECT_EQ(child->GetRefCount(), 1u);
    EXPECT_FALSE(child->GetFlags() & Object::kFlagHasParent);
    EXPECT_EQ(child->GetParent(), nullptr);
    // A child held only by its parent link goes with the group.
    ASSERT_TRUE(group->AddSubObject(child));
    child->Release();
    // Read after the test has dropped its reference: the child is still counted here, because the
    // group's link keeps it alive.
    const u32 used = factory->GetPoolUsedCount();
    group->Release();
    // Two slots come free, the group's and the child's. A difference of one would mean that the
    // child had leaked.
    EXPECT_EQ(factory->GetPoolUsedCount(), used - 2);
}

TEST_F(ObjectTest, ChildrenFollowTheirParentTransform)
{
    Object* group = New(Object::kTypeGroup);
    Object* child = New(Object::kTypeDummy);
    Place(child, 1.0f, 0.0f, 0.0f);
    // With false, the placement the child already has is read as relative to the group, as the
    // sums below show.
    ASSERT_TRUE(group->AddSubObject(child, false));
    Place(group, 0.0f, 5.0f, 0.0f);
    // The child's own x of 1 is kept and the group's y of 5 is added, giving (1, 5, 0). The
    // bounding sphere has to follow too, not just the transform.
    EXPECT_FLOAT_EQ(child->GetGlobalTranslation().x, 1.0f);
    EXPECT_FLOAT_EQ(child->GetGlobalTranslation().y, 5.0f);
    EXPECT_FLOAT_EQ(child->GetBoundingSphere().centre.y, 5.0f);
    EXPECT_TRUE(group->IsUpToDate(true));
    child->Release();
    group->Release();
}

TEST_F(ObjectTest, VisibilityWalksUpTheParents)
{
    Object* group = New(Object::kTypeGroup);
    Object* child = New(Object::kTypeDummy);
    group->AddSubObject(child);
    // In these rows bit 0x1 has to be set on both parent and child for the child to be visible,
    // while 0x1000 stops reflection and 0x2000 refraction. Clearing 0x1 leaves the last two
    // answers true, so they don't depend on visibility. 0x1000 is tried on the parent and 0x2000
    // on the child.
    struct Row
    {
        u32 parentFlags, childFlags;
        bool visible, reflectable, refractable;
    } rows[] = {
        {0x1, 0x1, true, true, true},
        {0x0, 0x1, false, true, true},
        {0x1, 0x0, false, true, true},
        {0x1 | 0x1000, 0x1, true, false, true},
        {0x1, 0x1 | 0x2000, true, true, false},
    };
    for (const Row& r : rows)
    {
        // The two objects serve all the rows, so the low 16 bits are cleared before each one. The
        // parent bit is spared because the link still exists and the flag has to agree with it.
        group->RemoveFlags(0xFFFF & ~(u32)Object::kFlagHasParent);
        child->RemoveFlags(0xFFFF & ~(u32)Object::kFlagHasParent);
        group->AddFlags(r.parentFlags);
        child->AddFlags(r.childFlags);
        EXPECT_EQ(child->IsVisible(), r.visible) << r.parentFlags << " " << r.childFlags;
        EXPECT_EQ(child->IsReflectable(), r.reflectable);
        EXPECT_EQ(child->IsRefractable(), r.refractable);
    }
    child->Release();
    group->Release();
}

TEST_F(ObjectTest, DistanceClippingFadesInAndOut)
{
    Object* o = New(Object::kTypeShape);
    o->AddFlags(Object::kFlagDistanceClipping);
    // Each step adds elapsed time over fade time, 0.1 / 0.5 = 0.2, so five steps at distance 50,
    // inside the fade-in distance of 100, go from 0 to 1.
    const float in[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (float f : in)
    {
        o->UpdateDistanceClipping(50.0f, 0.1f);
        EXPECT_NEAR(o->GetClippingFadeFactor(), f, 1e-5f);
    }
    // Fully visible between the two distances: unchanged.
    o->UpdateDistanceClipping(110.0f, 0.1f);
    EXPECT_NEAR(o->GetClippingFadeFactor(), 1.0f, 1e-5f);
    // At 200, beyond the fade-out distance of 125, the same 0.2 is taken off in each step until
    // the factor reaches 0.
    const float out[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    for (float f : out)
    {
        o->UpdateDistanceClipping(200.0f, 0.1f);
        EXPECT_NEAR(o->GetClippingFadeFactor(), f, 1e-5f);
    }
    // A fade-out in progress continues between the distances; a fade-in
    // then restarts from 0.
    o->UpdateDistanceClipping(50.0f, 1.0f);
    // The long step before this one, 1.0 / 0.5 = 2, is held at 1. This step then starts a fade-out
    // and leaves 0.8, and the next, at 110, carries it on to 0.6.
    o->UpdateDistanceClipping(200.0f, 0.1f);
    o->UpdateDistanceClipping(110.0f, 0.1f);
    EXPECT_NEAR(o->GetClippingFadeFactor(), 0.6f, 1e-5f);
    o->UpdateDistanceClipping(50.0f, 0.1f);
    // 0.2 is one step up from 0. Fading in from the current 0.6 would have given 0.8.
    EXPECT_NEAR(o->GetClippingFadeFactor(), 0.2f, 1e-5f);
    // Without a fade time the factor switches at the distances.
    o->SetClippingFadeTime(0.0f);
    o->UpdateDistanceClipping(200.0f, 0.1f);
    EXPECT_EQ(o->GetClippingFadeFactor(), 0.0f);
    o->UpdateDistanceClipping(110.0f, 0.1f);
    // At 110 the factor stays as it was, here 0. The gap between 100 and 125 keeps an object near
    // one limit from switching back and forth.
    EXPECT_EQ(o->GetClippingFadeFactor(), 0.0f);
    // Exactly 100 counts as inside the fade-in distance, so the limit itself switches the object
    // on.
    o->UpdateDistanceClipping(100.0f, 0.1f);
    EXPECT_EQ(o->GetClippingFadeFactor(), 1.0f);
    // Without flag 0x8 nothing moves.
    o->RemoveFlags(Object::kFlagDistanceClipping);
    o->UpdateDistanceClipping(200.0f, 0.1f);
    // With the flag set, 200 would have switched the factor to 0. It stays at 1, so clearing the
    // flag freezes the factor and does not reset it.
    EXPECT_EQ(o->GetClippingFadeFactor(), 1.0f);
    o->Release();
}

TEST_F(ObjectTest, CopyAttributesMatchesTheSource)
{
    Object* shape = New(Object::kTypeShape);
    Object* other = New(Object::kTypeCamera | Object::kTypeLight);
    other->CopyAttributes(*shape);
    // The mask equals the source's and is not a union: the camera and light blocks the target had
    // are destroyed, and a shape block is made.
    EXPECT_EQ(other->GetTypeMask(), (u32)Object::kTypeShape);
    EXPECT_EQ(other->GetCameraAttributes(), nullptr);
    EXPECT_NE(other->GetShapeAttributes(), nullptr);
    shape->Release();
    other->Release();
}

TEST_F(ObjectTest, ACopyDoesNotKeepTheOriginalsParentTransform)
{
    Object* group = New(Object::kTypeGroup);
    Object* child = New(Object::kTypeDummy);
    Place(child, 1.0f, 2.0f, 3.0f);
    // The child keeps (1, 2, 3) as its placement relative to the group. Once the group moves to x
    // = 10 the child stands at 11 globally, which tells the two possible results for the copy
    // apart.
    group->AddSubObject(child, false);
    Place(group, 10.0f, 0.0f, 0.0f);
    child->AddFlags(Object::kFlagVisible | Object::kFlagDistanceClipping);
    child->SetActivationDistance(42.0f);

    Object* copy = factory->CreateObject(child, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(copy->GetTransform().GetParent(), nullptr);
    // The object and its transform each keep a parent pointer and a parent flag, so all four are
    // checked; a stale one in the transform would still pull the copy along with the old group.
    EXPECT_FALSE(copy->GetTransform().GetFlags() & Transform::kFlagHasParent);
    EXPECT_FALSE(copy->GetFlags() & Object::kFlagHasParent);
    // Full equality: the two flags set above are copied, and the original's parent bit is not.
    EXPECT_EQ(copy->GetFlags(), (u32)(Object::kFlagVisible | Object::kFlagDistanceClipping));
    EXPECT_FLOAT_EQ(copy->GetActivationDistance(), 42.0f);
    // The stored placement came along; the original's parent can go.
    child->Release();
    group->Release();
    // The group and the original child are gone by now. If the copy's transform still pointed at
    // the group's, this update would read freed memory.
    copy->Update(false);
    // The copy stands at its stored x of 1, not at the original's former global x of 11.
    EXPECT_FLOAT_EQ(copy->GetGlobalTranslation().x, 1.0f);
    EXPECT_FLOAT_EQ(copy->GetBoundingSphere().centre.z, 3.0f);
    copy->Release();
}

TEST_F(ObjectTest, CopyingAGroupCopiesItsChildren)
{
    Object* group = New(Object::kTypeGroup);
    Object* a = New(Object::kTypeShape);
    Object* b = New(Object::kTypeSensor);
    group->AddSubObject(a);
    group->AddSubObject(b);
    a->Release();
    b->Release();
    Object* copy = factory->CreateObject(group, 0);
    ASSERT_EQ(copy->GetSubObjectCount(), 2u);
    // The children are duplicated rather than shared, in the same order and with their own blocks.
    EXPECT_NE(copy->GetSubObjectAt(0), a);
    EXPECT_EQ(copy->GetSubObjectAt(0)->GetTypeMask(), (u32)Object::kTypeShape);
    EXPECT_EQ(copy->GetSubObjectAt(1)->GetTypeMask(), (u32)Object::kTypeSensor);
    EXPECT_EQ(copy->GetSubObjectAt(0)->GetParent(), copy);
    // The new child is held by the copy's link alone, so releasing the copy frees it. An extra
    // reference left by the copying would leak it.
    EXPECT_EQ(copy->GetSubObjectAt(0)->GetRefCount(), 1u);
    // The child's transform must hang on the copy's. Left on the original group's, it would dangle
    // once that group is released below.
    EXPECT_EQ(copy->GetSubObjectAt(0)->GetTransform().GetParent(), &copy->GetTransform());
    group->Release();
    copy->Release();
}

TEST_F(ObjectTest, ControllersFollowTheirFlagsAndCopy)
{
    Object* a = New(Object::kTypeDummy);
    ASSERT_TRUE(a->CreateNAVController());
    ASSERT_TRUE(a->CreateSoundController());
    ASSERT_TRUE(a->CreateAIController());
    EXPECT_EQ(a->GetFlags(), (u32)(Object::kFlagNavController | Object::kFlagSoundController | Object::kFlagAIController));
    a->GetNAVController()->SetSpeedLimit(7.0f);
    a->GetNAVController()->SetAcceleration(3.0f);
    a->GetSoundController()->EnableDistanceAttenuation(false);
    a->GetSoundController()->SetAttenuationRolloffFactor(3.0f);

    Object* b = New(Object::kTypeDummy);
    // b gets a controller that a lacks, so the copy has to remove one as well as add three.
    ASSERT_TRUE(b->CreateAnimController());
    b->CopyControllers(*a);
    // Equal flags mean that the animation bit has gone and that the three bits of a have been set.
    // The controllers are checked separately, since a flag without its controller would pass here.
    EXPECT_EQ(b->GetFlags(), a->GetFlags());
    EXPECT_EQ(b->GetAnimController(), nullptr);
    ASSERT_NE(b->GetNAVController(), nullptr);
    EXPECT_FLOAT_EQ(b->GetNAVController()->GetSpeedLimit(), 7.0f);
    EXPECT_FLOAT_EQ(b->GetNAVController()->GetAcceleration(), 3.0f);
    EXPECT_FALSE(b->GetSoundController()->IsDistanceAttenuationEnabled());
    EXPECT_FLOAT_EQ(b->GetSoundController()->GetAttenuationRolloffFactor(), 3.0f);

    a->DestroyAIController();
    EXPECT_EQ(a->GetAIController(), nullptr);
    // Pointer and flag have to go together, because code that tests the flag expects a controller
    // behind it.
    EXPECT_FALSE(a->GetFlags() & Object::kFlagAIController);
    a->Release();
    b->Release();
}

// The resource search asks the AI, animation and sound controllers: their
// model, bank and bank, in that order, each filtered by type.
TEST_F(ObjectTest, ResourceSearchAsksTheControllers)
{
    AIModel* guard = nullptr;
    ASSERT_TRUE(AIModel::Create(guard));
    guard->SetName(String("Guard"));
    AnimBank* walk = static_cast<AnimBank*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeAnimBank));
    ASSERT_NE(walk, nullptr);
    walk->SetName(String("Walk"));
    SoundBank* steps = nullptr;
    ASSERT_TRUE(SoundBank::Create(steps));
    steps->SetName(String("Steps"));

    Object* o = New(Object::kTypeDummy);
    ASSERT_TRUE(o->CreateAIController() && o->CreateAnimController() && o->CreateSoundController());
    ASSERT_NE(o->GetAIController()->AddAIInstance(guard), nullptr);
    o->GetAnimController()->SetAnimBank(walk);
    o->GetSoundController()->SetSoundBank(steps);
    // Runs one search into a fresh array and turns each entry into its type number and name, such
    // as "8 Guard", so that type, name and order are compared at once. It also checks that the
    // search returns true exactly when it added something.
    const auto listed = [&](u32 type) {
        Array<ResourceRef> refs;
        const bool added = o->SearchReferencedResources(type, refs, false, false);
        std::vector<std::string> out;
        for (u32 i = 0; i < refs.GetCount(); ++i)
            out.push_back(std::to_string(refs[i].eType) + " " + refs[i].sName.CStr());
        EXPECT_EQ(added, !out.empty()) << type;
        return out;
    };
    EXPECT_EQ(listed(Resource::kTypeAll), (std::vector<std::string>{"8 Guard", "10 Walk", "18 Steps"}));
    EXPECT_EQ(listed(Resource::kTypeAIModel), (std::vector<std::string>{"8 Guard"}));
    EXPECT_EQ(listed(Resource::kTypeAnimBank), (std::vector<std::string>{"10 Walk"}));
    EXPECT_EQ(listed(Resource::kTypeSoundBank), (std::vector<std::string>{"18 Steps"}));
    EXPECT_EQ(listed(Resource::kTypeTexture), (std::vector<std::string>{}));
    o->Release();
    // These are the references the test got on creation. They are given back after the object,
    // which used the resources, has been released.
    for (Resource* r : {(Resource*)guard, (Resource*)walk, (Resource*)steps})
        r->Release();
}

TEST_F(ObjectTest, FrameStepRunsControllersThenEffects)
{
    Object* o = New(Object::kTypeSfx | Object::kTypeLight);
    o->CreateAIController();
    o->CreateAnimController();
    o->CreateSoundController();
    o->CreateNAVController();
    o->CreateDYNController();
    // Recording starts once the controllers exist, so nothing logged while they were made can end
    // up in the lists.
    RecordCalls();
    o->RunOneFrame(0.1f, nullptr);
    // The whole list is compared, so an extra call or a changed order fails as well. The dynamics
    // controller exists but has no entry here, though it does appear in the restart list below.
    const std::vector<std::string> expected = {"NAVController::RunOneFrame", "SoundController::RunOneFrame",
                                               "AnimController::RunOneFrame", "AIController::RunOneFrame",
                                               "ObjectSfxAttributes::OnObjectRunOneFrame"};
    EXPECT_EQ(Calls(), expected);
    // Restart: navigation, dynamics, sound, animation, then AI.
    Calls().clear();
    o->Reinit();
    const std::vector<std::string> reinit = {"NAVController::Reinit", "DYNController::Reinit",
                                             "SoundController::Reinit", "AnimController::Reinit",
                                             "AIController::Reinit"};
    EXPECT_EQ(Calls(), reinit);
    o->Release();
}

TEST_F(ObjectTest, ModelLinkAndInstances)
{
    ObjectModelFactory* models = Kernel::GetInstance()->GetObjectModelFactory();
    ObjectModel* model = models->CreateObjectModel(Object::kTypeShape);
    ASSERT_NE(model, nullptr);
    Object* source = model->GetDefaultObject();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetModel(), model);
    // The default object points back at its model without counting. A counted link would make a
    // cycle in which each keeps the other alive.
    EXPECT_EQ(model->GetRefCount(), 1u); // the default object holds none
    source->AddFlags(Object::kFlagVisible);

    Object* o = factory->CreateObject(model, 7);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetID(), 7u);
    EXPECT_EQ(o->GetTypeMask(), (u32)Object::kTypeShape);
    EXPECT_EQ(o->GetModel(), model);
    EXPECT_EQ(o->GetFlags(), (u32)Object::kFlagVisible);
    // One reference is the test's and one is the new instance's; unlike the default object, an
    // instance does count.
    EXPECT_EQ(model->GetRefCount(), 2u);

    // Changes to the default object reach an existing instance through UpdateFromModel, which both
    // adds the missing light block and copies the new distance.
    source->CreateAttributes(Object::kTypeLight);
    source->SetActivationDistance(12.0f);
    EXPECT_TRUE(o->UpdateFromModel());
    EXPECT_EQ(o->GetTypeMask(), (u32)(Object::kTypeShape | Object::kTypeLight));
    EXPECT_FLOAT_EQ(o->GetActivationDistance(), 12.0f);

    // An object that has a model only warns when asked to make one.
    EXPECT_TRUE(o->CreateModel());
    EXPECT_TRUE(HasWarning("Trying to create a model for object '' that have already a model"));
    o->Release();
    // The instance gave its reference back when it was released, which leaves the test's own.
    EXPECT_EQ(model->GetRefCount(), 1u);
    model->Release();

    // A model without a default object gives a dummy object with the ID.
    ObjectModel* empty = nullptr;
    ASSERT_TRUE(QOV_ALLOC(ObjectModel, empty, 0));
    Object* dummy = factory->CreateObject(empty, 9);
    EXPECT_EQ(dummy->GetTypeMask(), 0u);
    EXPECT_EQ(dummy->GetID(), 9u);
    // The dummy has no link to the model it was made from, so the two can be released
    // independently.
    EXPECT_EQ(dummy->GetModel(), nullptr);
    dummy->Release();
    empty->Release();

    // A placed object becomes the model of itself.
    Object* placed = New(Object::kTypeSensor);
    Place(placed, 5.0f, 0.0f, 0.0f);
    ASSERT_TRUE(placed->CreateModel());
    // The pointer is borrowed: the test takes no reference of its own, so it may be used only
    // while placed is alive.
    ObjectModel* made = placed->GetModel();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetDefaultObject()->GetTypeMask(), (u32)Object::kTypeSensor);
    // The object stands at x = 5 but the default object in its model is at 0: the type is carried
    // over and the placement is not.
    EXPECT_FLOAT_EQ(made->GetDefaultObject()->GetTransform().GetTranslation(Transform::kParentSpace).x, 0.0f);
    placed->Release(); // drops the model's last reference too
}

} // namespace ObjectTests
