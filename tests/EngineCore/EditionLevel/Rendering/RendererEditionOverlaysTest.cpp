// The renderer edition manager's rigid-body helper and navigation paths,
// checked where a swapped coordinate or axis would show: the queries they
// post, with points worked out by hand from the object's transform and the
// path's curve.
#include "RendererEditionFixture.h"

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include <algorithm>
#include <set>

using namespace Halvane::EngineCore;
using namespace RendererEditionTests;

namespace {

void ExpectPoint(const Vector3& seen, const Vector3& expected, const std::string& what)
{
    EXPECT_TRUE(seen.IsEqualTo(expected, 1e-4f))
        << what << ": " << seen.x << " " << seen.y << " " << seen.z << " instead of " << expected.x << " "
        << expected.y << " " << expected.z;
}

class RendererEditionOverlays : public RendererEdition
{
protected:
    // A dummy at (1, 2, 3) turned by the quaternion of a quarter turn about
    // +Y, scaled 2, with a dynamics controller. The transform turns vectors
    // by the rotation's matrix (the opposite way to
    // Quaternion::TransformVector): local X lies along global +Z, local Z
    // along global -X.
    Object* Body()
    {
        Object* o = Add(Object::kTypeDummy, Vector3(1, 2, 3));
        Quaternion q;
        q.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
        o->GetTransform().SetRotation(q, Transform::kParentSpace);
        o->GetTransform().SetScale(Vector3(2, 2, 2));
        o->Update(true);
        EXPECT_TRUE(o->CreateDYNController());
        return o;
    }
    std::vector<REM::DrawQuery> Queries() const
    {
        std::vector<REM::DrawQuery> out;
        for (u32 i = 0; i < manager->Get3DQueryCount(); ++i)
            out.push_back(manager->Get3DQueryAt(i));
        return out;
    }
};

// Offsets go to the world by rotation and translation, never scale: the
// offset (1, 0, 0) of the turned body lies at (1, 2, 3) + (0, 0, 1).
TEST_F(RendererEditionOverlays, RigidBodyShapesSitAtTheirOffsetsAlongTheirAxes)
{
    struct Case
    {
        const char* pName;
        std::function<void(DYNController*)> make;
        std::vector<u32> kinds;
        std::vector<Vector3> points; // vA of each query
        std::vector<Vector3> others; // vB of each query (cylinder end, box size)
        f32 fRadius;
        u32 iColor;
    };
    const Case cases[] = {
        {"sphere", [](DYNController* d) { d->CreateSphereBody(0.7f); }, {REM::kQuery3DSphere}, {{1, 2, 4}}, {{}},
         0.7f, 0x40FF4088u},
        {"idle sphere",
         [](DYNController* d) {
             d->CreateSphereBody(0.7f);
             d->EnableSetting(DYNController::kSettingIdle, true);
         },
         {REM::kQuery3DSphere}, {{1, 2, 4}}, {{}}, 0.7f, 0xFF404088u},
        {"box", [](DYNController* d) { d->CreateBoxBody(Vector3(1, 2, 3)); },
         {REM::kQuery3DBox, REM::kQuery3DBoxCorners}, {{1, 2, 4}, {1, 2, 4}}, {{1, 2, 3}, {1, 2, 3}}, 0.0f,
         0x40FF4088u},
        // Length 2 along local Y: ends at the offset +- (0, 1, 0).
        {"capsule along Y", [](DYNController* d) { d->CreateCapsuleBody(0.5f, 2.0f, 1); },
         {REM::kQuery3DCylinder, REM::kQuery3DSphere, REM::kQuery3DSphere},
         {{1, 3, 4}, {1, 3, 4}, {1, 1, 4}}, {{1, 1, 4}, {}, {}}, 0.5f, 0x40FF4088u},
        // Along local X, which the turn lays along global +Z.
        {"capsule along X", [](DYNController* d) { d->CreateCapsuleBody(0.5f, 2.0f, 0); },
         {REM::kQuery3DCylinder, REM::kQuery3DSphere, REM::kQuery3DSphere},
         {{1, 2, 5}, {1, 2, 5}, {1, 2, 3}}, {{1, 2, 3}, {}, {}}, 0.5f, 0x40FF4088u},
        {"composite",
         [](DYNController* d) {
             d->CreateCompositeBody();
             d->AddCompositeBodySphereGeom(Vector3(0, 0, 1), 0.25f);
         },
         // Geom offset (0, 0, 1) plus body offset (1, 0, 0): local (1, 0, 1).
         {REM::kQuery3DSphere}, {{0, 2, 4}}, {{}}, 0.25f, 0x40FF4088u},
    };
    ASSERT_TRUE(DrawHelpers());
    for (const Case& c : cases)
    {
        Object* o = Body();
        DYNController* d = o->GetDYNController();
        c.make(d);
        d->SetBodyOffset(Vector3(1, 0, 0));
        ASSERT_TRUE(manager->DrawObjectRigidBody(o)) << c.pName;
        const std::vector<REM::DrawQuery> q = Queries();
        ASSERT_EQ(q.size(), c.kinds.size()) << c.pName;
        for (size_t i = 0; i < q.size(); ++i)
        {
            const std::string what = std::string(c.pName) + " query " + std::to_string(i);
            EXPECT_EQ(q[i].iKind, c.kinds[i]) << what;
            EXPECT_EQ(q[i].iColor, c.iColor) << what;
            ExpectPoint(q[i].vA, c.points[i], what);
            if (c.kinds[i] == REM::kQuery3DCylinder || c.kinds[i] == REM::kQuery3DBox ||
                c.kinds[i] == REM::kQuery3DBoxCorners)
                ExpectPoint(q[i].vB, c.others[i], what + " B");
            if (c.kinds[i] == REM::kQuery3DSphere || c.kinds[i] == REM::kQuery3DCylinder)
            {
                EXPECT_NEAR(q[i].fValue, c.fRadius, 1e-6f) << what;
            }
            if (c.kinds[i] == REM::kQuery3DBox)
            {
                const Quaternion r = o->GetTransform().GetRotation(Transform::kParentSpace);
                EXPECT_NEAR(q[i].qRotation.y, r.y, 1e-6f) << what;
                EXPECT_NEAR(q[i].qRotation.w, r.w, 1e-6f) << what;
                EXPECT_NEAR(std::fabs(r.y), 0.70710677f, 1e-5f) << what;
            }
        }
        ASSERT_TRUE(DrawHelpers()); // empties the queue
        scene->RemoveObject(o, true);
    }
}

// A ball joint's anchor is a point of the object (scaled, turned, moved):
// local (1, 0, 0) at (1, 2, 5); a hinge-2 joint shows its two axes, each
// turned into the world and d / 3 long.
TEST_F(RendererEditionOverlays, JointHelpersFollowTheAnchorAndBothAxes)
{
    Object* other = Add(Object::kTypeDummy, Vector3(5, 6, 7));
    ASSERT_TRUE(other->CreateDYNController());
    Object* o = Body();
    DYNController* d = o->GetDYNController();
    d->CreateSphereBody(0.5f);
    ASSERT_TRUE(d->CreateBallJoint(1, other->GetID(), &other->GetTransform(), true));
    d->SetJointVector(1, DYNController::kJointBall, true, Vector3(1, 0, 0));
    ASSERT_TRUE(d->CreateHinge2Joint(2, other->GetID(), &other->GetTransform(), true));
    d->SetJointVector(2, DYNController::kJointHinge2, true, Vector3(0, 1, 0));
    d->SetJointVector(2, DYNController::kJointHinge2, false, Vector3(1, 0, 0));
    d->SetJointAxis2(2, DYNController::kJointHinge2, Vector3(0, 0, 1));
    ASSERT_TRUE(DrawHelpers());
    ASSERT_TRUE(manager->DrawObjectRigidBody(o));
    const std::vector<REM::DrawQuery> q = Queries();
    ASSERT_EQ(q.size(), 1u + 2u + 3u);
    for (size_t i = 1; i < q.size(); ++i)
        EXPECT_EQ(q[i].iColor, 0x40FF40FFu) << i;
    // Ball: object to anchor, anchor to the other object.
    EXPECT_EQ(q[1].iKind, (u32)REM::kQuery3DLine);
    ExpectPoint(q[1].vA, Vector3(1, 2, 3), "ball from");
    ExpectPoint(q[1].vB, Vector3(1, 2, 5), "ball anchor");
    ExpectPoint(q[2].vA, Vector3(1, 2, 5), "ball anchor again");
    ExpectPoint(q[2].vB, Vector3(5, 6, 7), "ball to the other");
    // Hinge-2: local anchor (0, 1, 0) at (1, 4, 3); axis 1 local X along
    // +Z, axis 2 local Z along -X.
    const f32 half = 0.5f * o->GetBoundingBox().GetDiagonal();
    EXPECT_EQ(q[3].iKind, (u32)REM::kQuery3DSphere);
    ExpectPoint(q[3].vA, Vector3(1, 4, 3), "hinge-2 anchor");
    EXPECT_NEAR(q[3].fValue, half / 20.0f, 1e-5f);
    ExpectPoint(q[4].vA, Vector3(1, 4, 3), "axis 1 from");
    ExpectPoint(q[4].vB, Vector3(1, 4, 3 + half / 3.0f), "axis 1 to");
    ExpectPoint(q[5].vA, Vector3(1, 4, 3), "axis 2 from");
    ExpectPoint(q[5].vB, Vector3(1 - half / 3.0f, 4, 3), "axis 2 to");
}

// A walker on node 0 of a corridor of four nodes one unit apart along x,
// sent to node 3: its path runs through nodes 1, 2 and 3, and each pair of
// consecutive nodes gets five lines through the Catmull-Rom points at
// t = 0, 0.2 ... 1, the tangent at either end taken from the end node
// itself. With P0 = P1 = 1, P2 = 2, P3 = 3 the first pair's x is
// (2 + t + 2 t^2 - t^3) / 2; with P0 = 1, P1 = 2, P2 = P3 = 3 the second
// pair's is (4 + 2 t + t^2 - t^3) / 2; y and z stay 0.
TEST_F(RendererEditionOverlays, NavigationPathsFollowTheirCurveThroughTheNodes)
{
    SceneNavigationManager* nav = scene->GetNavigationManager();
    ASSERT_NE(nav, nullptr);
    for (int x = 0; x < 4; ++x)
        nav->AddNode(Vector3((float)x, 0, 0));
    nav->Remesh();
    Object* walker = Add(Object::kTypeDummy, Vector3(0, 0, 0));
    ASSERT_TRUE(walker->CreateNAVController());
    NAVController* c = walker->GetNAVController();
    c->SetCurrentNode(0);
    ASSERT_TRUE(c->SetTargetNode(3));
    c->RunOneFrame(0.01f); // finds the path, moves a hair towards node 1
    ASSERT_EQ(c->GetPath().GetCount(), 3u);
    ASSERT_TRUE(DrawHelpers());
    ASSERT_TRUE(manager->DrawObjectNavPath(walker, scene)); // display filter 0x1000 off: nothing
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);
    edition->SetDisplayFilter(0x1000);
    ASSERT_TRUE(manager->DrawObjectNavPath(walker, scene));
    const std::vector<REM::DrawQuery> q = Queries();
    ASSERT_EQ(q.size(), 10u);
    auto first = [](float t) { return 0.5f * (2 + t + 2 * t * t - t * t * t); };
    auto second = [](float t) { return 0.5f * (4 + 2 * t + t * t - t * t * t); };
    for (int k = 0; k < 5; ++k)
    {
        const float t0 = 0.2f * (float)k, t1 = 0.2f * (float)(k + 1);
        ExpectPoint(q[k].vA, Vector3(first(t0), 0, 0), "first pair from " + std::to_string(k));
        ExpectPoint(q[k].vB, Vector3(first(t1), 0, 0), "first pair to " + std::to_string(k));
        ExpectPoint(q[5 + k].vA, Vector3(second(t0), 0, 0), "second pair from " + std::to_string(k));
        ExpectPoint(q[5 + k].vB, Vector3(second(t1), 0, 0), "second pair to " + std::to_string(k));
        EXPECT_EQ(q[k].iColor, 0xFF00FFFFu);
    }
}

// Tags are posted in the tag table's order (its keys sorted), each at its
// object's box centre projected with the camera (numpy's projection turned
// back from pixels to the -1..1 space); an object behind the camera posts
// nothing.
TEST_F(RendererEditionOverlays, TagTextsSitOnTheirProjectedObjects)
{
    const Vector3 right(2.5f, 1.0f, 0.0f), left(-3.0f, -1.5f, 2.0f), behind(0.0f, 0.0f, 20.0f);
    Object* r = Add(Object::kTypeDummy, right);
    Object* l = Add(Object::kTypeDummy, left);
    Object* b = Add(Object::kTypeDummy, behind);
    ASSERT_TRUE(scene->AddObjectTag(String("Zed"), r->GetID()));
    ASSERT_TRUE(scene->AddObjectTag(String("Ada"), l->GetID()));
    ASSERT_TRUE(scene->AddObjectTag(String("Bob"), b->GetID()));
    scene->UpdateAllObjects();
    ASSERT_TRUE(r->GetBoundingBox().GetCenter().IsEqualTo(right, 1e-5f));
    ASSERT_TRUE(l->GetBoundingBox().GetCenter().IsEqualTo(left, 1e-5f));
    const std::vector<Vector2> pixels = ProjectWithNumpy({left, right});
    ASSERT_EQ(pixels.size(), 2u);

    // Dummies are shown under display filter 0x1 only.
    EXPECT_FALSE(manager->DrawObjectTags(scene));
    EXPECT_EQ(manager->Get2DQueryCount(), 0u);
    edition->SetDisplayFilter(0x1);
    EXPECT_FALSE(manager->DrawObjectTags(scene));
    ASSERT_EQ(manager->Get2DQueryCount(), 2u);
    const char* texts[2] = {"Ada", "Zed"};
    for (u32 i = 0; i < 2; ++i)
    {
        const REM::DrawQuery& q = manager->Get2DQueryAt(i);
        char text[64];
        ASSERT_TRUE(manager->GetQueryText(q, text, sizeof(text)));
        EXPECT_STREQ(text, texts[i]);
        const Vector2 expected(pixels[i].x / kWidth * 2.0f - 1.0f, 1.0f - pixels[i].y / kHeight * 2.0f);
        EXPECT_NEAR(q.v2A.x, expected.x, 1e-4f) << texts[i];
        EXPECT_NEAR(q.v2A.y, expected.y, 1e-4f) << texts[i];
        EXPECT_FLOAT_EQ(q.fValue, 0.025f);
        EXPECT_EQ(q.iColor, 0xFFFFFFFFu);
    }
    // The two lie on opposite sides of the screen centre on both axes.
    EXPECT_LT(manager->Get2DQueryAt(0).v2A.x, 0.0f);
    EXPECT_GT(manager->Get2DQueryAt(1).v2A.y, 0.0f);
}

// The rubber band is a dark filled rectangle then a light outline between
// the selection's start and end (given end first, below and left, so that
// neither corner is the minimum on both axes), in the -1..1 space: pixels
// x from 40 to 100 and rows from 24 to 60 of the 160 x 96 target.
TEST_F(RendererEditionOverlays, SelectionRectangleSpansStartToEnd)
{
    edition->SetRectangleSelectionStart(Vector2(0.25f, -0.25f));
    edition->SetRectangleSelectionEnd(Vector2(-0.5f, 0.5f));
    ASSERT_TRUE(DrawHelpers());
    EXPECT_TRUE(recorder.Named("Draw2DRectangle filled").empty()); // selection mode 0
    edition->SetSelectionMode(SceneEditionManager::kSelectionModeRectangle);
    ASSERT_TRUE(DrawHelpers());
    std::vector<std::pair<std::string, u32>> seen;
    for (const Call& c : recorder.calls)
        if (c.name.compare(0, 15, "Draw2DRectangle") == 0)
            seen.push_back({c.name, c.value});
    const std::vector<std::pair<std::string, u32>> expected = {{"Draw2DRectangle filled", 0x22222244u},
                                                               {"Draw2DRectangle", 0xCCCCCCFFu}};
    EXPECT_EQ(seen, expected);

    const std::vector<RGB> frame = RenderFrame();
    int x0, y0, x1, y1;
    ASSERT_TRUE(LitBounds(frame, x0, y0, x1, y1));
    EXPECT_NEAR(x0, 40, 1);
    EXPECT_NEAR(x1, 99, 1);
    EXPECT_NEAR(y0, 24, 1);
    EXPECT_NEAR(y1, 59, 1);
    // Light grey on the border, the dark veil inside.
    const RGB edge = frame[(size_t)42 * kWidth + (size_t)x0];
    EXPECT_GT(edge.r, 150);
    const RGB inside = frame[(size_t)42 * kWidth + 70];
    EXPECT_GT(inside.r, 0);
    EXPECT_LT(inside.r, 30);
}

// The small axis in the corner (its lines 4 pixels long on this target):
// facing -Z, the red X runs sideways and the
// blue Z points at the viewer (a dot); with the camera turned a quarter
// about +Y (facing -X) the blue Z runs sideways and the red X is the dot.
TEST_F(RendererEditionOverlays, CornerAxisTellsXFromZ)
{
    edition->SetDisplayFilter(0x200000);
    auto spans = [](const std::vector<RGB>& frame, bool (*pick)(const RGB&), int& w, int& h) {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                if (pick(frame[y * kWidth + x]))
                {
                    x0 = std::min(x0, (int)x);
                    y0 = std::min(y0, (int)y);
                    x1 = std::max(x1, (int)x);
                    y1 = std::max(y1, (int)y);
                }
        w = x1 < 0 ? 0 : x1 - x0 + 1;
        h = x1 < 0 ? 0 : y1 - y0 + 1;
    };
    auto red = [](const RGB& c) { return c.r > 100 && c.g < 60 && c.b < 60; };
    auto blue = [](const RGB& c) { return c.b > 100 && c.r < 60 && c.g < 60; };
    auto green = [](const RGB& c) { return c.g > 100 && c.r < 60 && c.b < 60; };
    // Width and height of the red, green and blue pixels of a frame.
    auto measure = [&](int (&size)[3][2]) {
        const std::vector<RGB> frame = RenderFrame();
        spans(frame, red, size[0][0], size[0][1]);
        spans(frame, green, size[1][0], size[1][1]);
        spans(frame, blue, size[2][0], size[2][1]);
    };
    int facing[3][2], turned[3][2];
    measure(facing);
    Quaternion q;
    q.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
    camera->GetTransform().SetRotation(q, Transform::kParentSpace);
    camera->Update(true);
    measure(turned);
    // {width, height} at least 4 for a line, at most 2 for a dot or a line's
    // thickness; -1 not checked.
    const int wantFacing[3][2] = {{4, -2}, {-2, 4}, {-2, -2}};
    const int wantTurned[3][2] = {{-2, -2}, {-1, 4}, {4, -2}};
    const char* const names[3] = {"red X", "green Y", "blue Z"};
    for (int a = 0; a < 3; ++a)
        for (int d = 0; d < 2; ++d)
        {
            const int seen[2] = {facing[a][d], turned[a][d]};
            const int want[2] = {wantFacing[a][d], wantTurned[a][d]};
            for (int f = 0; f < 2; ++f)
            {
                if (want[f] > 0)
                    EXPECT_GE(seen[f], want[f]) << names[a] << (f ? " turned" : " facing") << (d ? " height" : " width");
                else if (want[f] == -2)
                {
                    EXPECT_LE(seen[f], 2) << names[a] << (f ? " turned" : " facing") << (d ? " height" : " width");
                }
            }
        }
}

// Sectors made by the scene's sectorizer from two shapes: at depth 0 the
// one sector is the union of the shapes' boxes, drawn as the unit box
// scaled by its extent (different on each axis) and moved to its centre;
// at depth 1 only the two leaves are drawn, halves of that box.
TEST_F(RendererEditionOverlays, SectorsAreTheirBoxesAndOnlyTheLeaves)
{
    GFXMesh* mesh = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    resources.push_back(mesh);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GeneratePlane(mesh->CreateSubset(), Vector3(), Vector3(1, 0, 0),
                                                               Vector3(0, 0, 1), 2.0f, 2.0f, 1.0f));
    mesh->ComputeBoundingVolumes();
    Object* a = Add(Object::kTypeShape, Vector3(-4, 0, 1));
    Object* b = Add(Object::kTypeShape, Vector3(5, 3, -2));
    for (Object* o : {a, b})
    {
        ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->Update(true);
    }
    scene->UpdateAllObjects();
    Box want = a->GetBoundingBox();
    want.Extend(b->GetBoundingBox());
    // The plane is 2 x 2 in XZ: the union spans x -5..6, y 0..3, z -3..2.
    ASSERT_TRUE(want.min.IsEqualTo(Vector3(-5, 0, -3), 1e-4f));
    ASSERT_TRUE(want.max.IsEqualTo(Vector3(6, 3, 2), 1e-4f));

    SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_NE(sectors, nullptr);
    sectors->SetMinLeafSize(Vector3(0, 0, 0));
    sectors->SetMaxDepth(0);
    ASSERT_TRUE(sectors->Sectorize());
    auto boxes = [&]() {
        recorder.calls.clear();
        device->pRecorder = &recorder;
        EXPECT_TRUE(renderer->SetupCamera(camera, nullptr));
        EXPECT_TRUE(manager->DrawSectors(scene));
        device->pRecorder = nullptr;
        std::vector<Matrix44> out;
        for (const Call& c : recorder.calls)
            if (c.name == "Draw" && c.vertices == MeshVB(REM::kMeshUnitBox))
                out.push_back(c.model);
        return out;
    };
    EXPECT_TRUE(boxes().empty()); // display filter 0x80000 off
    edition->SetDisplayFilter(0x80000);
    std::vector<Matrix44> drawn = boxes();
    ASSERT_EQ(drawn.size(), 1u);
    ExpectPoint(Row(drawn[0], 0), Vector3(11, 0, 0), "x row");
    ExpectPoint(Row(drawn[0], 1), Vector3(0, 3, 0), "y row");
    ExpectPoint(Row(drawn[0], 2), Vector3(0, 0, 5), "z row");
    ExpectPoint(Row(drawn[0], 3), Vector3(0.5f, 1.5f, -0.5f), "centre");

    sectors->SetMaxDepth(1);
    ASSERT_TRUE(sectors->Sectorize());
    ASSERT_EQ(sectors->GetSectorCount(), 3u);
    drawn = boxes();
    ASSERT_EQ(drawn.size(), 2u);
    // Two halves of the box: together its volume, each inside it, neither
    // the whole.
    float volume = 0;
    for (const Matrix44& m : drawn)
    {
        const Vector3 size(m[0], m[5], m[10]), centre = Row(m, 3);
        volume += size.x * size.y * size.z;
        EXPECT_NEAR(size.x * size.y * size.z, 11.0f * 3.0f * 5.0f / 2.0f, 1e-3f);
        for (u32 k = 0; k < 3; ++k)
        {
            EXPECT_GE(centre[k] - size[k] / 2, want.min[k] - 1e-4f);
            EXPECT_LE(centre[k] + size[k] / 2, want.max[k] + 1e-4f);
        }
    }
    EXPECT_NEAR(volume, 165.0f, 1e-3f);
}

} // namespace

namespace {

// The 3D queries posted since the last frame, by colour.
std::vector<REM::DrawQuery> QueriesOfColor(const REM* manager, u32 color)
{
    std::vector<REM::DrawQuery> out;
    for (u32 i = 0; i < manager->Get3DQueryCount(); ++i)
        if (manager->Get3DQueryAt(i).iColor == color)
            out.push_back(manager->Get3DQueryAt(i));
    return out;
}

} // namespace

// A shape at (1, -1, 3) turned a quarter about +Y (local X along global +Z,
// local Z along -X) whose mesh has a skeleton of three joints in a chain,
// each placed relative to its parent with no rotation: hip (0, 1, 0), knee
// hip + (2, 0, 0), foot knee + (0, 0, 1). In object space the joints sit at
// (0, 1, 0), (2, 1, 0) and (2, 1, 1), in the world at (1, 0, 3), (1, 0, 5)
// and (0, 0, 5), all in the camera's view. Bones run from each child to its parent; names and the
// joints' axes come under their own display filter.
TEST_F(RendererEditionOverlays, SkeletonBonesJoinEachJointToItsParent)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->CreateTemporaryResource(Resource::kTypeSkeleton));
    ASSERT_NE(skeleton, nullptr);
    resources.push_back(skeleton);
    const struct
    {
        const char* name;
        const char* parent;
        Vector3 offset, world;
    } joints[] = {{"hip", nullptr, {0, 1, 0}, {1, 0, 3}},
                  {"knee", "hip", {2, 0, 0}, {1, 0, 5}},
                  {"foot", "knee", {0, 0, 1}, {0, 0, 5}}};
    for (const auto& j : joints)
        ASSERT_TRUE(skeleton->AddEmptyJoint(String(j.name)));
    for (const auto& j : joints)
    {
        u8 index = 0;
        ASSERT_TRUE(skeleton->GetJointIndex(String(j.name), index));
        GFXSkeleton::Joint& joint = skeleton->GetJointAt(index);
        joint.vTranslation = j.offset;
        joint.iParentKey = j.parent ? GFXSkeleton::ComputeJointKey(String(j.parent)) : GFXSkeleton::kNoParent;
    }
    skeleton->ComputeAbsoluteValues();
    GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    resources.push_back(mesh);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1, 1, 1), Vector3()));
    mesh->SetSkeleton(skeleton);

    Object* o = Add(Object::kTypeShape, Vector3(1, -1, 3));
    Quaternion q;
    q.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
    o->Update(true);
    ASSERT_TRUE(DrawHelpers()); // empties the queues

    // Without the shapes' display filter the object is not shown; without
    // the bones' filter no bone is drawn.
    edition->SetDisplayFilter(0x2000);
    EXPECT_TRUE(manager->DrawObjectSkeleton(o));
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);
    edition->SetDisplayFilter(0x20);
    EXPECT_TRUE(manager->DrawObjectSkeleton(o));
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);
    EXPECT_EQ(manager->Get2DQueryCount(), 0u);

    edition->SetDisplayFilter(0x20 | 0x2000);
    EXPECT_TRUE(manager->DrawObjectSkeleton(o));
    EXPECT_EQ(manager->Get2DQueryCount(), 0u);
    ASSERT_EQ(manager->Get3DQueryCount(), 2u);
    std::vector<std::pair<std::string, std::string>> bones;
    for (u32 i = 0; i < 2; ++i)
    {
        const REM::DrawQuery& b = manager->Get3DQueryAt(i);
        EXPECT_EQ(b.iKind, (u32)REM::kQuery3DLine);
        EXPECT_EQ(b.iColor, 0xFF00FFFFu);
        std::string from = "?", to = "?";
        for (const auto& j : joints)
        {
            if (b.vA.IsEqualTo(j.world, 1e-4f))
                from = j.name;
            if (b.vB.IsEqualTo(j.world, 1e-4f))
                to = j.name;
        }
        bones.push_back({from, to});
    }
    std::sort(bones.begin(), bones.end());
    const std::vector<std::pair<std::string, std::string>> wantBones = {{"foot", "knee"}, {"knee", "hip"}};
    EXPECT_EQ(bones, wantBones);

    // Names and axes: each joint's name at its projected position, then its
    // three axes from it, the object's turned axes (+Z, +Y, -X), each
    // 0.1 x the camera's view-size factor x the distance to the camera.
    ASSERT_TRUE(DrawHelpers());
    edition->SetDisplayFilter(0x20 | 0x4000);
    EXPECT_TRUE(manager->DrawObjectSkeleton(o));
    ASSERT_EQ(manager->Get2DQueryCount(), 3u);
    ASSERT_EQ(manager->Get3DQueryCount(), 9u);
    std::vector<Vector3> worlds;
    for (const auto& j : joints)
        worlds.push_back(j.world);
    const std::vector<Vector2> pixels = ProjectWithNumpy(worlds);
    ASSERT_EQ(pixels.size(), 3u);
    const Vector3 axes[3] = {Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0)};
    const u32 colors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    const f32 factor = REM::GetViewSizeFactor(camera);
    std::set<std::string> named;
    for (u32 i = 0; i < 3; ++i)
    {
        const REM::DrawQuery& t = manager->Get2DQueryAt(i);
        char text[32];
        ASSERT_TRUE(manager->GetQueryText(t, text, sizeof(text)));
        named.insert(text);
        size_t k = 0;
        while (k < 3 && std::string(joints[k].name) != text)
            ++k;
        ASSERT_LT(k, 3u) << text;
        const Vector2 expected(pixels[k].x / kWidth * 2.0f - 1.0f, 1.0f - pixels[k].y / kHeight * 2.0f);
        EXPECT_NEAR(t.v2A.x, expected.x, 1e-4f) << text;
        EXPECT_NEAR(t.v2A.y, expected.y, 1e-4f) << text;
        EXPECT_FLOAT_EQ(t.fValue, 0.025f);
        EXPECT_EQ(t.iColor, 0xFFFFFFFFu);
        const f32 d = 0.1f * factor * (joints[k].world - Vector3(0, 0, 10)).Length();
        for (u32 a = 0; a < 3; ++a)
        {
            const REM::DrawQuery& l = manager->Get3DQueryAt(3 * i + a);
            const std::string what = std::string(text) + " axis " + std::to_string(a);
            EXPECT_EQ(l.iColor, colors[a]) << what;
            ExpectPoint(l.vA, joints[k].world, what + " from");
            ExpectPoint(l.vB, joints[k].world + axes[a] * d, what + " to");
        }
    }
    EXPECT_EQ(named.size(), 3u);

    // Moved behind the camera the joints keep their bones but lose their
    // names and axes.
    ASSERT_TRUE(DrawHelpers());
    o->GetTransform().SetTranslation(Vector3(1, -1, 30), Transform::kParentSpace);
    o->Update(true);
    edition->SetDisplayFilter(0x20 | 0x2000 | 0x4000);
    EXPECT_TRUE(manager->DrawObjectSkeleton(o));
    EXPECT_EQ(manager->Get2DQueryCount(), 0u);
    EXPECT_EQ(QueriesOfColor(manager, 0xFF00FFFFu).size(), 2u);
    EXPECT_EQ(manager->Get3DQueryCount(), 2u);

    // A shape whose mesh has no skeleton has nothing to show.
    GFXMesh* plain = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(plain, nullptr);
    resources.push_back(plain);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(plain->CreateSubset(), Vector3(1, 1, 1), Vector3()));
    Object* rigid = Add(Object::kTypeShape, Vector3(0, 0, 0));
    ASSERT_TRUE(rigid->GetShapeAttributes()->CreateMeshInstance(plain));
    EXPECT_FALSE(manager->DrawObjectSkeleton(rigid));
}

// A terrain road layer of inner and outer width 0.5 with a road of two
// control points, A (1, 1, 1) and B (5, 3, 4), and a road of one point
// C (-2, 0, 2). The first road is a straight line: S = 8 segments between
// A + (B - A) g / 8, each with the side vector (D.z, 0, -D.x) of the
// direction D = (4, 2, 3) / sqrt(29), i.e. (3, 0, -4) / sqrt(29), so that
// the road edges run at -+ 0.5 side from the curve. The second road has its
// control-point sphere only; a selected road point gets a larger sphere.
TEST_F(RendererEditionOverlays, RoadsShowTheirEdgesCurveAndControlPoints)
{
    ASSERT_TRUE(scene->CreateTerrain());
    Terrain* terrain = scene->GetTerrain();
    u32 layer = 0, road = 0, single = 0;
    ASSERT_TRUE(terrain->AddRoadLayer(layer));
    terrain->SetRoadLayerInnerWidthAt(layer, 0.5f);
    terrain->SetRoadLayerOuterWidthAt(layer, 0.5f);
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(layer, road));
    const Vector3 a(1, 1, 1), b(5, 3, 4), c(-2, 0, 2);
    terrain->AddRoadLayerCurvePointAt(layer, road, a);
    terrain->AddRoadLayerCurvePointAt(layer, road, b);
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(layer, single));
    terrain->AddRoadLayerCurvePointAt(layer, single, c);
    edition->SetTerrainRoadPointSelected(SceneEditionManager::EncodeTerrainRoadPoint(layer, road, 1), true);

    // No road layer selected: neither roads nor the selected point.
    ASSERT_TRUE(DrawHelpers());
    EXPECT_FALSE(manager->DrawTerrainGizmos(scene));
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);

    edition->SetTerrainRoadLayerSelected(layer, true);
    EXPECT_FALSE(manager->DrawTerrainGizmos(scene));
    const std::vector<REM::DrawQuery> q = Queries();
    ASSERT_EQ(q.size(), 8u * 3u + 1u + 8u + 2u + 1u + 1u);
    const f32 root = std::sqrt(29.0f);
    const Vector3 side = Vector3(3, 0, -4) * (0.5f / root);
    auto at = [&](u32 g) { return a + (b - a) * ((f32)g / 8.0f); };
    for (u32 g = 1; g <= 8; ++g)
    {
        const std::string what = "segment " + std::to_string(g);
        const REM::DrawQuery* s = &q[3 * (g - 1)];
        for (u32 k = 0; k < 3; ++k)
            EXPECT_EQ(s[k].iKind, (u32)REM::kQuery3DLine) << what;
        EXPECT_EQ(s[0].iColor, 0x8080807Fu) << what;
        ExpectPoint(s[0].vA, at(g - 1) - side, what + " across, left");
        ExpectPoint(s[0].vB, at(g - 1) + side, what + " across, right");
        EXPECT_EQ(s[1].iColor, 0x808022FFu) << what;
        ExpectPoint(s[1].vA, at(g - 1) - side, what + " left edge from");
        ExpectPoint(s[1].vB, at(g) - side, what + " left edge to");
        EXPECT_EQ(s[2].iColor, 0x808022FFu) << what;
        ExpectPoint(s[2].vA, at(g - 1) + side, what + " right edge from");
        ExpectPoint(s[2].vB, at(g) + side, what + " right edge to");
    }
    // The control polygon, then the curve.
    EXPECT_EQ(q[24].iColor, 0x802280FFu);
    ExpectPoint(q[24].vA, a, "control polygon from");
    ExpectPoint(q[24].vB, b, "control polygon to");
    for (u32 g = 1; g <= 8; ++g)
    {
        const REM::DrawQuery& s = q[24 + g];
        EXPECT_EQ(s.iColor, 0x228080FFu) << g;
        ExpectPoint(s.vA, at(g - 1), "curve from " + std::to_string(g));
        ExpectPoint(s.vB, at(g), "curve to " + std::to_string(g));
    }
    // Control-point spheres of both roads, then the selected point.
    const struct
    {
        Vector3 centre;
        f32 radius;
        u32 color;
    } spheres[] = {{a, 0.05f, 0x8022807Fu}, {b, 0.05f, 0x8022807Fu}, {c, 0.05f, 0x8022807Fu}, {b, 0.2f, 0x800000FFu}};
    for (u32 i = 0; i < 4; ++i)
    {
        const REM::DrawQuery& s = q[33 + i];
        EXPECT_EQ(s.iKind, (u32)REM::kQuery3DSphere) << i;
        EXPECT_EQ(s.iColor, spheres[i].color) << i;
        ExpectPoint(s.vA, spheres[i].centre, "sphere " + std::to_string(i));
        EXPECT_NEAR(s.fValue, spheres[i].radius, 1e-6f) << i;
    }
}
