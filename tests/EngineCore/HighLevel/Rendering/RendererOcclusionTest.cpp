// Occlusion culling: inert on the Mesa device, and on the recording test
// device objects hidden in more than three results in a row leave the
// display lists until one sample shows.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Rendering/RendererReflectionManager.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "ShadowFixture.h"

#include <algorithm>
#include <set>

using namespace Halvane::EngineCore;

namespace {

class RendererOcclusionTest : public QovTest::ShadowFixture
{
protected:
    void SetUp() override
    {
        ShadowFixture::SetUp();
        if (HasFatalFailure())
            return;
        BuildCasterScene();
        floor->GetShapeAttributes()->GetMeshInstance()->SetFlags(GFXMeshInstance::kFlagOccluder);
        occlusion = renderer->GetOcclusionManager();
    }
    // On the recording device, each finished query answers 0 samples for
    // the hidden objects and 50 for the others (the object is known by the
    // box the query drew: its centre is the model matrix's translation).
    void AnswerQueries()
    {
        recorder.onCall = [this](GFXDevice&, const QovTest::DeviceCall& c) {
            if (c.call != "EndOcclusionQuery")
                return;
            const Vector3 centre(c.model.m[12], c.model.m[13], c.model.m[14]);
            bool hiddenBox = false;
            for (Object* o : hidden)
                hiddenBox = hiddenBox || (o->GetBoundingBox().GetCenter() - centre).Length() < 1e-4f;
            if (!notReady)
                recorder.samplesByQuery[c.value] = hiddenBox ? 0u : 50u;
        };
    }
    bool Listed(const Object* o) const
    {
        const Array<Object*>& list = renderer->GetShapeList();
        for (u32 i = 0; i < list.GetCount(); ++i)
            if (list[i] == o)
                return true;
        return false;
    }

    RendererOcclusionManager* occlusion = nullptr;
    std::set<Object*> hidden;
    bool notReady = false;
};

TEST_F(RendererOcclusionTest, MesaMakesNoQueryAndHidesNothing)
{
    ASSERT_FALSE(device->oCaps.bOcclusionQueries);
    RenderFrames(6);
    EXPECT_EQ(occlusion->GetRequestCount(), 0u);
    EXPECT_EQ(occlusion->GetIssuedQueryCount(), 0u);
    EXPECT_EQ(occlusion->GetQueryPool().GetCount(), 0u);
    EXPECT_FALSE(occlusion->AreResultsPending());
    EXPECT_TRUE(Listed(casterA) && Listed(casterB) && Listed(floor));
}

TEST_F(RendererOcclusionTest, FourEmptyResultsCullAndOneSampleRestores)
{
    UseRecordingDevice();
    AnswerQueries();
    hidden.insert(casterA);
    // Frame 1 submits; frames 2 to 5 collect results 1 to 4; the lists of
    // frame 5 are built after the fourth result.
    for (u32 frame = 1; frame <= 4; ++frame)
    {
        RenderFrames(1);
        EXPECT_EQ(occlusion->GetHiddenCount(casterA), frame - 1) << frame;
        EXPECT_TRUE(Listed(casterA)) << frame;
    }
    RenderFrames(1);
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 4u);
    EXPECT_FALSE(Listed(casterA));
    EXPECT_TRUE(Listed(casterB));
    EXPECT_EQ(occlusion->GetHiddenCount(casterB), 0u);
    // Still queried while culled: one sample (answering this frame's query,
    // read at the next) brings it back.
    hidden.clear();
    RenderFrames(1);
    EXPECT_FALSE(Listed(casterA));
    RenderFrames(1);
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 0u);
    EXPECT_TRUE(Listed(casterA));
    // Two candidates, one pooled query each, reused frame after frame.
    EXPECT_EQ(occlusion->GetQueryPool().GetCount(), 2u);
    EXPECT_EQ(recorder.Count("CreateOcclusionQuery"), 2u);
    // The occluder is never queried.
    for (const QovTest::DeviceCall& c : recorder.calls)
        if (c.call == "EndOcclusionQuery")
        {
            const Vector3 centre(c.model.m[12], c.model.m[13], c.model.m[14]);
            EXPECT_GT((floor->GetBoundingBox().GetCenter() - centre).Length(), 1e-3f);
        }
}

// Each box is drawn with the box subset's own flag word in the device, not
// the word of the subset drawn before it (the floor, an occluder, carries a
// mark of its own).
TEST_F(RendererOcclusionTest, BoxesAreDrawnWithTheirSubsetsFlagWord)
{
    UseRecordingDevice();
    AnswerQueries();
    GFXMeshSubset* floorSubset = floor->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
    const u32 boxFlags = floorSubset->GetFlags(); // a generated unit box's word
    floorSubset->SetFlags(boxFlags | 0x100);
    std::vector<u32> seen;
    bool inQuery = false;
    recorder.onCall = [&](GFXDevice&, const QovTest::DeviceCall& c) {
        if (c.call == "BeginOcclusionQuery")
            inQuery = true;
        else if (c.call == "EndOcclusionQuery")
            inQuery = false;
        else if (c.call == "Draw" && inQuery)
            seen.push_back(c.subsetFlags);
    };
    RenderFrames(1);
    ASSERT_EQ(seen.size(), 2u);
    for (u32 flags : seen)
        EXPECT_EQ(flags, boxFlags);
}

// The queries go in right after the occluders, which the opaque list draws
// first: before the first opaque record that is not an occluder, or after
// the opaque list when every opaque record is one.
TEST_F(RendererOcclusionTest, QueriesGoInWhenTheOccludersAreDrawn)
{
    UseRecordingDevice();
    AnswerQueries();
    struct Row
    {
        const char* what;
        bool secondOccluder;   // casterB an occluder too
        bool firstTransparent; // casterA drawn with the transparent list
        std::set<Object*> before, after; // shapes drawn before the first query, after the last
    };
    const Row rows[] = {{"the floor", false, false, {floor}, {casterA, casterB}},
                        {"every opaque record", true, true, {floor, casterB}, {casterA}}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        casterB->GetShapeAttributes()->GetMeshInstance()->SetFlags(row.secondOccluder ? GFXMeshInstance::kFlagOccluder
                                                                                       : 0);
        casterA->GetShapeAttributes()->GetMeshInstance()->SetOpacity(row.firstTransparent ? 128 : 255);
        recorder.calls.clear();
        RenderFrames(1);
        std::set<Object*> before, after;
        unsigned queries = 0;
        bool inQuery = false;
        for (const QovTest::DeviceCall& c : recorder.calls)
        {
            if (c.call == "BeginOcclusionQuery")
            {
                inQuery = true;
                ++queries;
            }
            else if (c.call == "EndOcclusionQuery")
                inQuery = false;
            else if (c.call == "Draw" && !inQuery)
            {
                // The shape is known by its place: its model matrix's translation.
                const Vector3 at(c.model.m[12], c.model.m[13], c.model.m[14]);
                for (Object* o : {floor, casterA, casterB})
                    if ((o->GetTransform().GetTranslation(Transform::kGlobalSpace) - at).Length() < 1e-4f)
                        (queries ? after : before).insert(o);
            }
        }
        EXPECT_GT(queries, 0u);
        EXPECT_TRUE(before == row.before);
        EXPECT_TRUE(after == row.after);
    }
}

// A mirror hidden in more than three results in a row renders no map: it
// leaves the reflector list with the shape list, and comes back with them.
TEST_F(RendererOcclusionTest, AMirrorCulledByTheQueriesRendersNoMap)
{
    UseRecordingDevice();
    AnswerQueries();
    ASSERT_TRUE(casterA->CreateAttributes(Object::kTypeReflector));
    GFXRenderMap* map = static_cast<GFXRenderMap*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeRenderMap));
    ASSERT_NE(map, nullptr);
    resources.push_back(map);
    map->SetDesiredWidth(32);
    map->SetDesiredHeight(32);
    casterA->GetReflectorAttributes()->SetReflectionRenderMap(map);
    // Its reflecting side, the one its -Z axis points to, faces the camera.
    Quaternion back;
    back.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), Math::kPi);
    casterA->GetTransform().SetRotation(back, Transform::kParentSpace);
    const RendererReflectionManager* reflections = renderer->GetReflectionManager();
    auto mirrored = [&] {
        const Array<Object*>& list = reflections->GetReflectors();
        return list.GetCount() == 1 && list[0] == casterA && reflections->GetLastPassCount() == 1;
    };
    hidden.insert(casterA);
    // The shape lists of frame 5 are built after the fourth empty result;
    // the reflectors, listed before that frame's results come in, follow at
    // frame 6.
    for (u32 frame = 1; frame <= 6; ++frame)
    {
        RenderFrames(1);
        EXPECT_EQ(Listed(casterA), frame <= 4) << frame;
        EXPECT_EQ(mirrored(), frame <= 5) << frame;
    }
    // One sample (read at the next frame) brings both back.
    hidden.clear();
    RenderFrames(3);
    EXPECT_TRUE(Listed(casterA));
    EXPECT_TRUE(mirrored());
}

TEST_F(RendererOcclusionTest, UnreadyResultsSkipTheFrameAndResumeNext)
{
    UseRecordingDevice();
    AnswerQueries();
    hidden.insert(casterA);
    RenderFrames(2);
    ASSERT_EQ(occlusion->GetHiddenCount(casterA), 1u);
    // Frame 2's queries get no answer: frames 3 and 4 wait for them and
    // issue none of their own.
    notReady = true;
    recorder.samplesByQuery.clear();
    const size_t before = recorder.calls.size();
    RenderFrames(2);
    EXPECT_TRUE(occlusion->AreResultsPending());
    auto begins = [this](size_t from) {
        return std::count_if(recorder.calls.begin() + (long)from, recorder.calls.end(),
                             [](const QovTest::DeviceCall& c) { return c.call == "BeginOcclusionQuery"; });
    };
    EXPECT_EQ(begins(before), 0);
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 1u);
    // The answers arrive: reading resumes, then queries are issued again.
    notReady = false;
    for (u32 id = 1; id <= recorder.lastQuery; ++id)
        recorder.samplesByQuery[id] = 0;
    const size_t resumed = recorder.calls.size();
    RenderFrames(1);
    EXPECT_FALSE(occlusion->AreResultsPending());
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 2u);
    EXPECT_EQ(begins(resumed), 2);
}

TEST_F(RendererOcclusionTest, NoOccluderOrDisabledResetsTheCounts)
{
    UseRecordingDevice();
    AnswerQueries();
    hidden.insert(casterA);
    RenderFrames(6);
    ASSERT_FALSE(Listed(casterA));
    struct Row
    {
        const char* what;
        std::function<void()> change, undo;
    } rows[] = {
        {"no occluder", [&] { floor->GetShapeAttributes()->GetMeshInstance()->SetFlags(0); },
         [&] { floor->GetShapeAttributes()->GetMeshInstance()->SetFlags(GFXMeshInstance::kFlagOccluder); }},
        {"disabled", [&] { occlusion->SetEnabled(false); }, [&] { occlusion->SetEnabled(true); }},
    };
    for (Row& row : rows)
    {
        RenderFrames(3);
        ASSERT_GT(occlusion->GetHiddenCount(casterA), 3u) << row.what;
        row.change();
        RenderFrames(2);
        EXPECT_EQ(occlusion->GetHiddenCount(casterA), 0u) << row.what;
        EXPECT_TRUE(Listed(casterA)) << row.what;
        row.undo();
        RenderFrames(3);
    }
}

TEST_F(RendererOcclusionTest, ACameraInsideTheBoxGetsNoQuery)
{
    UseRecordingDevice();
    AnswerQueries();
    hidden.insert(casterA);
    RenderFrames(6);
    ASSERT_FALSE(Listed(casterA));
    // The camera moves into casterA's box: no query, its count goes at the
    // next submission and it is drawn from the frame after.
    camera->GetTransform().SetTranslation(casterA->GetBoundingBox().GetCenter(), Transform::kParentSpace);
    scene->UpdateAllObjects();
    const size_t before = recorder.calls.size();
    RenderFrames(2);
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 0u);
    for (size_t i = before; i < recorder.calls.size(); ++i)
        if (recorder.calls[i].call == "EndOcclusionQuery")
        {
            const QovTest::DeviceCall& c = recorder.calls[i];
            const Vector3 centre(c.model.m[12], c.model.m[13], c.model.m[14]);
            EXPECT_GT((casterA->GetBoundingBox().GetCenter() - centre).Length(), 1e-3f);
        }
}

TEST_F(RendererOcclusionTest, ANewObjectAtAFreedAddressStartsVisible)
{
    UseRecordingDevice();
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* old = factory->CreateObject((u32)Object::kTypeShape, 0);
    ASSERT_NE(old, nullptr);
    recorder.onCall = [this](GFXDevice&, const QovTest::DeviceCall& c) {
        if (c.call == "EndOcclusionQuery")
            recorder.samplesByQuery[c.value] = 0;
    };
    for (u32 i = 0; i < 5; ++i)
    {
        occlusion->CollectResults();
        occlusion->AddOccluder(floor);
        occlusion->AddQuery(old);
        occlusion->SubmitQueries();
    }
    occlusion->CollectResults();
    ASSERT_EQ(occlusion->GetHiddenCount(old), 5u);
    ASSERT_TRUE(occlusion->IsHidden(old));
    const u64 serial = old->GetSerial();
    const void* address = old;
    old->Release();
    Object* fresh = factory->CreateObject((u32)Object::kTypeShape, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh->GetSerial(), serial);
    if (fresh == address)
        SUCCEED() << "the pool gave the freed slot back";
    EXPECT_EQ(occlusion->GetHiddenCount(fresh), 0u);
    EXPECT_FALSE(occlusion->IsHidden(fresh));
    // The freed object's count goes at the next submission.
    occlusion->AddOccluder(floor);
    occlusion->AddQuery(casterB);
    occlusion->SubmitQueries();
    occlusion->CollectResults();
    EXPECT_EQ(occlusion->GetHiddenCount(casterB), 1u);
    fresh->Release();
}

} // namespace
