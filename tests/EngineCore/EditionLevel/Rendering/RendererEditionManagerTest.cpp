// The renderer edition manager on the Mesa device of an editor-mode kernel:
// a recorder lists the device's draws (with the vertex source, model
// matrix, material colours and opacity at the moment of the draw), clears,
// 2D calls, grid and points; the pinned orders and counts are checked on
// it. Pixel tests draw queries and the translation gizmo under a known
// camera and compare them with the same points projected by numpy.
#include "RendererEditionFixture.h"

using namespace Halvane::EngineCore;
using namespace RendererEditionTests;
using QovTest::RGB;

namespace {

// The editor-mode checks come first because the last part shuts the kernel down and starts it
// again in player mode. From there on the test uses just what it fetches from the restarted
// kernel.
TEST_F(RendererEdition, ExistsOnlyInEditorModeWithItsHelperResources)
{
    // Subsets, primitive types and vertex counts the generator gives for the
    // tabled arguments.
    const struct
    {
        // subsets is the expected count, while subset is the index of the one whose primitive type
        // is checked; for the three arrows that is the second. A vertices value of 0 means the
        // count is not pinned. The 33 vertices of the circle's strip make 32 segments, and the 48
        // of the corner mesh make 24 lines, three for each of a box's 8 corners.
        u32 mesh, subsets, subset, primitive, vertices;
    } meshes[] = {
        {REM::kMeshUnitLine, 1, 0, GFXDevice::kPrimitiveTypeLineList, 2},
        {REM::kMeshUnitCircle, 1, 0, GFXDevice::kPrimitiveTypeLineStrip, 33},
        {REM::kMeshBoxCorners, 1, 0, GFXDevice::kPrimitiveTypeLineList, 48},
        {REM::kMeshArrow, 2, 1, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshCubeArrow, 2, 1, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshBallArrow, 2, 1, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshUnitSphere, 1, 0, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshUnitBox, 1, 0, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshHelperBox, 1, 0, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshUnitCylinder, 1, 0, GFXDevice::kPrimitiveTypeTriangleList, 0},
        {REM::kMeshUnitCone, 1, 0, GFXDevice::kPrimitiveTypeTriangleList, 0},
    };
    for (const auto& m : meshes)
    {
        GFXMesh* mesh = manager->GetHelperMesh(m.mesh);
        // A fatal check, because the mesh is dereferenced on the next line. The streamed mesh
        // index tells which row of the table failed.
        ASSERT_NE(mesh, nullptr) << m.mesh;
        ASSERT_EQ(mesh->GetSubsetCount(), m.subsets) << m.mesh;
        GFXMeshSubset* s = mesh->GetSubset(m.subset);
        EXPECT_EQ((u32)s->GetPrimitiveType(), m.primitive) << m.mesh;
        if (m.vertices)
        {
            EXPECT_EQ(s->GetVB()->GetVertexCount(), m.vertices) << m.mesh;
        }
    }
    // The camera gizmo's layout is left open apart from having a first subset. ObjectKindHelpers
    // relies on that subset's vertex buffer to recognise gizmo draws.
    EXPECT_GE(manager->GetHelperMesh(REM::kMeshCameraGizmo)->GetSubsetCount(), 1u);

    const struct
    {
        // Colours are packed with red in the top byte and alpha in the lowest, so 0x800000FF is
        // half red and opaque. The lit materials carry their colour in diffuse with black
        // emissive, and the unlit ones the other way round. GizmoHandlesByAxisAndSwitch tells
        // handles apart by these same values.
        u32 material, emissive, diffuse;
    } materials[] = {
        {REM::kMaterialLitRed, 0x000000FF, 0x800000FF},     {REM::kMaterialLitGreen, 0x000000FF, 0x008000FF},
        {REM::kMaterialLitBlue, 0x000000FF, 0x000080FF},    {REM::kMaterialLitYellow, 0x000000FF, 0x808000FF},
        {REM::kMaterialLitDarkGrey, 0x000000FF, 0x404040FF}, {REM::kMaterialUnlitGreen, 0x008000FF, 0x000000FF},
        {REM::kMaterialUnlitBlue, 0x000080FF, 0x000000FF},  {REM::kMaterialUnlitYellow, 0x808000FF, 0x000000FF},
        {REM::kMaterialUnlitCyan, 0x008080FF, 0x000000FF},  {REM::kMaterialUnlitOrange, 0x804000FF, 0x000000FF},
        {REM::kMaterialUnlitPurple, 0x800080FF, 0x000000FF}, {REM::kMaterialUnlitDarkGrey, 0x404040FF, 0x000000FF},
        {REM::kMaterialUnlitBlack, 0x000000FF, 0x000000FF},
    };
    for (const auto& m : materials)
    {
        GFXMaterial* material = manager->GetHelperMaterial(m.material);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetEmissive(), m.emissive) << m.material;
        EXPECT_EQ(material->GetDiffuse(), m.diffuse) << m.material;
        EXPECT_EQ(material->GetSpecular(), 0x000000FFu) << m.material;
    }
    // The default light waits for the first scene.
    EXPECT_EQ(manager->GetDefaultLight().eType, 0u);
    EXPECT_EQ(manager->GetDefaultLight().iColor, 0u);

    // A player-mode kernel's renderer has none.
    Kernel* k = Kernel::GetInstance();
    // The scene is released while the kernel it was used with is still up, and the pointer is
    // cleared so that nothing can reach the released scene through it.
    scene->Release();
    scene = nullptr;
    k->Shutdown();
    // The same kernel object is started again, now as a player. The window has to be opened on the
    // restarted kernel's device, and the device pointer read again, before the main renderer is
    // asked for.
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kWidth, kHeight));
    device = k->GetGFXDevice();
    Renderer* player = k->GetMainRenderer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetEditionManager(), nullptr);
}

// Thirteen queries are posted and eleven draws expected, since the line with coinciding ends and
// the face draw nothing. Posting order is kept, so from the first circle on a draw's index is the
// query's index less two: the circle posted fifth, at index 4, is draws[2].
TEST_F(RendererEdition, QueriesDrawTheirMeshesWithTheirMatrices)
{
    Object* mover = Add(Object::kTypeDummy, Vector3(1, 2, 3));
    const GFXColor red = 0xFF0000FFu;
    // The difference of the ends goes on the matrix's diagonal: (3, 5, 2) - (1, 1, 1) = (2, 4, 1),
    // with the first end as origin. Mesh point (0, 0, 0) then lands on the first end and (1, 1, 1)
    // on the second.
    manager->QueryDraw3DLine(Vector3(1, 1, 1), Vector3(3, 5, 2), red);
    // This overload takes an object for the first end. The object is moved after posting, so the
    // second row of the table starts at (5, 6, 7) and its diagonal is (0, 0, 0) - (5, 6, 7).
    manager->QueryDraw3DLine(mover, Vector3(0, 0, 0), red);
    manager->QueryDraw3DLine(Vector3(4, 4, 4), Vector3(4, 4, 4), red); // ends coincide: nothing
    manager->QueryDraw3DFace(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), red);
    manager->QueryDraw3DCircle(Vector3(0, 0, 0), Vector3(0, 0.9999f, 0.005f), 2.0f, red);
    manager->QueryDraw3DCircle(Vector3(0, 0, 0), Vector3(0, -1, 0), 1.0000005f, red);
    manager->QueryDraw3DSphere(Vector3(1, 0, 0), 0.5f, 0x00FF0000u); // alpha 0
    manager->QueryDraw3DSphere(Vector3(0, 2, 0), 1.0000005f, red);
    // The cylinder's third row runs from one end to the other, here (0, 4, 0), and the first two
    // have the radius 0.5 as their length. The mesh's own axis is thus its Z axis.
    manager->QueryDraw3DCylinder(Vector3(0, 0, 0), Vector3(0, 4, 0), 0.5f, red);
    // The box queries take centre, rotation and full size, and the AA variants two opposite
    // corners. (-1, -2, -3) to (1, 2, 3) gives centre 0 and size (2, 4, 6), so both forms must end
    // with the same three axis rows and differ in origin alone.
    manager->QueryDraw3DBox(Vector3(1, 2, 3), Quaternion(), Vector3(2, 4, 6), red);
    manager->QueryDraw3DBoxCorners(Vector3(1, 2, 3), Quaternion(), Vector3(2, 4, 6), red);
    manager->QueryDraw3DAABox(Vector3(-1, -2, -3), Vector3(1, 2, 3), red);
    manager->QueryDraw3DAABoxCorners(Vector3(-1, -2, -3), Vector3(1, 2, 3), red);
    // The line with coinciding ends and the face are queued like the others; they drop out when
    // the queue is drawn, not when they are posted.
    ASSERT_EQ(manager->Get3DQueryCount(), 13u);
    // The object stands for its position when drawn, not when posted.
    mover->GetTransform().SetTranslation(Vector3(5, 6, 7), Transform::kParentSpace);

    ASSERT_TRUE(DrawHelpers());
    // Drawing empties the queue. A query lasts for one drawn frame and has to be posted again to
    // stay visible.
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);
    std::vector<Call> draws = recorder.Named("Draw");
    ASSERT_EQ(draws.size(), 11u);

    const struct
    {
        u32 mesh;
        // Matrices are compared row by row: rows 0 to 2 are the images of the mesh's X, Y and Z
        // axes, scale included, and row 3 is the translation. The table puts the translation
        // first, hence the reordering in got below.
        Vector3 origin, x, y, z; // the model matrix's rows
    } rows[] = {
        {REM::kMeshUnitLine, Vector3(1, 1, 1), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(0, 0, 1)},
        {REM::kMeshUnitLine, Vector3(5, 6, 7), Vector3(-5, 0, 0), Vector3(0, -6, 0), Vector3(0, 0, -7)},
        // A normal within 0.01 of +Y (once normalised) takes +Z as up; -Y
        // takes -Z: the circle lies flat, its plane's normal the third row.
        {REM::kMeshUnitCircle, Vector3(0, 0, 0), Vector3(-2, 0, 0), Vector3(0, -0.01f, 2.0f),
         Vector3(0, 2.0f, 0.01f)},
        {REM::kMeshUnitCircle, Vector3(0, 0, 0), Vector3(-1, 0, 0), Vector3(0, 0, -1), Vector3(0, -1, 0)},
        {REM::kMeshUnitSphere, Vector3(1, 0, 0), Vector3(0.5f, 0, 0), Vector3(0, 0.5f, 0), Vector3(0, 0, 0.5f)},
        // A radius within 1e-6 of 1 leaves the unit axes exactly as they are.
        {REM::kMeshUnitSphere, Vector3(0, 2, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)},
        {REM::kMeshUnitCylinder, Vector3(0, 0, 0), Vector3(-0.5f, 0, 0), Vector3(0, 0, 0.5f), Vector3(0, 4, 0)},
        {REM::kMeshUnitBox, Vector3(1, 2, 3), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(0, 0, 6)},
        {REM::kMeshBoxCorners, Vector3(1, 2, 3), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(0, 0, 6)},
        {REM::kMeshUnitBox, Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(0, 0, 6)},
        {REM::kMeshBoxCorners, Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(0, 0, 6)},
    };
    GFXMaterial* queryMaterial = manager->GetHelperMaterial(REM::kMaterialQuery);
    for (u32 i = 0; i < 11; ++i)
    {
        const Call& c = draws[i];
        EXPECT_EQ(c.vertices, MeshVB(rows[i].mesh)) << i;
        // One material serves the whole queue. Its emissive colour and opacity change from draw to
        // draw, which is why the recorder has to note them at the moment of the draw.
        EXPECT_EQ(c.material, queryMaterial) << i;
        EXPECT_EQ(c.lights, 0u) << i;
        const Vector3 got[4] = {Row(c.model, 3), Row(c.model, 0), Row(c.model, 1), Row(c.model, 2)};
        const Vector3 want[4] = {rows[i].origin, rows[i].x, rows[i].y, rows[i].z};
        for (u32 r = 0; r < 4; ++r)
            EXPECT_TRUE(got[r].IsEqualTo(want[r], 1e-4f))
                << "query " << i << " row " << r << ": " << got[r].x << " " << got[r].y << " " << got[r].z;
    }
    // Not merely close: the unit sphere's axes are left unscaled.
    EXPECT_EQ(Row(draws[5].model, 0), Vector3(1, 0, 0));
    EXPECT_EQ(Row(draws[5].model, 1), Vector3(0, 1, 0));
    EXPECT_EQ(Row(draws[5].model, 2), Vector3(0, 0, 1));
    // Lines ignore depth; the others test it; none writes it.
    EXPECT_FALSE(draws[0].depthTest);
    // draws[2] is the first circle. It stands for the queries that are hidden by nearer geometry,
    // as opposed to the line in draws[0], which shows through.
    EXPECT_TRUE(draws[2].depthTest);
    EXPECT_FALSE(draws[2].depthWrite);
    // Colour as emissive, its alpha as the opacity, which is 255 again after.
    EXPECT_EQ(draws[0].emissive, 0xFF0000FFu);
    EXPECT_EQ(draws[0].opacity, 255u);
    // draws[4] is the sphere posted with alpha 0. It is still issued as a draw with opacity 0
    // instead of being skipped, so the alpha of a colour never changes the draw count.
    EXPECT_EQ(draws[4].opacity, 0u);
    EXPECT_EQ(queryMaterial->GetOpacity(), 255u);
}

// The value queries are posted while the table is being built, and the table keeps the indices
// they return. Texts are read back through GetQueryText, so what is compared is the queue's own
// copy.
TEST_F(RendererEdition, ValueTextsAndTextCopies)
{
    const Vector2 at(0.1f, 0.2f);
    const struct
    {
        u32 index;
        const char* text;
    } rows[] = {
        {manager->QueryDraw2DValueFloat(3.14159f, at, 0.1f, 0xFFFFFFFFu), "3.14"},
        {manager->QueryDraw2DValueU32(4000000000u, at, 0.1f, 0xFFFFFFFFu), "-294967296"},
        {manager->QueryDraw2DValueS32(-42, at, 0.1f, 0xFFFFFFFFu), "-42"},
        {manager->QueryDraw2DValueVector2(Vector2(1.5f, -2.25f), at, 0.1f, 0xFFFFFFFFu), "[1.50,-2.25]"},
        {manager->QueryDraw2DValueVector3(Vector3(1, 2, 3), at, 0.1f, 0xFFFFFFFFu), "[1.00,2.00,3.00]"},
    };
    // The buffer has the size the manager promises for value texts. The widest case needs 134
    // bytes: FLT_MAX has 39 digits before the point, so a component takes 43 characters with its
    // sign and two decimals, three make 129, and brackets, commas and the terminator add 5.
    char text[REM::kValueTextSize];
    for (const auto& r : rows)
    {
        ASSERT_TRUE(manager->GetQueryText(manager->Get2DQueryAt(r.index), text, sizeof(text)));
        EXPECT_STREQ(text, r.text);
    }
    // The longest value text fits whole.
    const u32 widest = manager->QueryDraw2DValueVector3(Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX), at, 0.1f, 0xFFFFFFFFu);
    ASSERT_TRUE(manager->GetQueryText(manager->Get2DQueryAt(widest), text, sizeof(text)));
    char full[512];
    // The expected text is built in a much larger buffer with the same format, so a value text cut
    // short in the queue shows up as a difference.
    snprintf(full, sizeof(full), "[%.2f,%.2f,%.2f]", -FLT_MAX, -FLT_MAX, -FLT_MAX);
    EXPECT_STREQ(text, full);

    // A text query keeps its own copy: the caller's string may go first.
    u32 index = 0;
    {
        std::string caller = "posted then gone";
        index = manager->QueryDraw2DText(caller.c_str(), at, 0.1f, 0xFFFFFFFFu);
        // The caller's characters are overwritten before the string goes out of scope. A query
        // holding just the pointer would then read x's or freed memory instead of the posted text.
        caller.assign(caller.size(), 'x');
    }
    ASSERT_TRUE(manager->GetQueryText(manager->Get2DQueryAt(index), text, sizeof(text)));
    EXPECT_STREQ(text, "posted then gone");
    // A null text is accepted and queued with length 0. It still counts as a query and still leads
    // to a Draw2DText call, which the total below includes.
    EXPECT_EQ(manager->Get2DQueryAt(manager->QueryDraw2DText(nullptr, at, 0.1f, 0xFFFFFFFFu)).iTextLength, 0u);
    const u32 sphere = manager->QueryDraw3DSphere(Vector3(), 1.0f, 0xFFFFFFFFu);
    // GetQueryText reports failure for a query that carries no text. The sphere also serves the
    // order check: it is posted last and must be drawn first.
    EXPECT_FALSE(manager->GetQueryText(manager->Get3DQueryAt(sphere), text, sizeof(text)));

    // Every 2D query is drawn after the 3D ones, each text in its box.
    ASSERT_TRUE(DrawHelpers());
    std::vector<std::string> order;
    for (const Call& c : recorder.calls)
        if (c.name == "Draw" || c.name == "Draw2DText")
            order.push_back(c.name);
    // Eight 2D queries were posted: five values, the widest one, the copied string and the null
    // text. With the sphere's draw that makes nine calls.
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[0], "Draw");
    for (u32 i = 1; i < order.size(); ++i)
        EXPECT_EQ(order[i], "Draw2DText");
}

// With helpers on, the camera's view matrix must be back on the device after the post effects, or
// the helpers would be drawn under the full-screen view. Without helpers the reload is not made.
// The test tells the two apart by the view matrix the device holds once the pass is over.
TEST_F(RendererEdition, OnlyPassesWithHelpersLoadTheCameraAgainAfterThePostEffects)
{
    // A post effect draws full-screen in 2D, leaving its own view matrix.
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(&target) && target);
    // Both steps are needed to get a post effect at all: support for it on the render target, and
    // a scene setting away from neutral, for which the contrast is used.
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    scene->GetSettings().fContrast = -0.5f;
    camera->Update(true);
    const Matrix44 view = camera->GetCameraAttributes()->GetViewMatrix();
    // A view equal to a default-constructed matrix could not be told from one the 2D pass might
    // leave, and the comparison in the loop would prove nothing.
    ASSERT_FALSE(view == Matrix44());
    const struct
    {
        Renderer::DisplayMode mode;
        bool cameraView;
    } rows[] = {{Renderer::kDisplayModeNormal, true}, {Renderer::kDisplayModeNoHelpers, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        renderer->SetDisplayMode(row.mode);
        ASSERT_TRUE(renderer->Draw(scene, true));
        EXPECT_EQ(device->oInput.mView == view, row.cameraView);
    }
    // The display mode, contrast and render target support are put back in the end, so the post
    // effect does not outlast this test.
    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
    scene->GetSettings().fContrast = 0.0f;
    target->EnableFSFXSupport(false);
}

// In the mode without helpers the queues are neither drawn nor emptied, so code that posts in
// every frame would make them grow without end. The cap stops that: further queries are refused
// with kQueryDropped, while those already queued keep their place.
TEST_F(RendererEdition, DisplayModeThreeKeepsTheQueuesWhichAreCapped)
{
    renderer->SetDisplayMode(Renderer::kDisplayModeNoHelpers);
    // Faces draw nothing: a full queue of them and one line at its end.
    for (u32 i = 0; i + 1 < REM::kMaxQueriesPerQueue; ++i)
        manager->QueryDraw3DFace(Vector3(), Vector3(), Vector3(), 0xFFFFFFFFu);
    // The loop has posted one query fewer than the maximum, so this line takes the last free slot
    // and gets index maximum - 1.
    EXPECT_EQ(manager->QueryDraw3DLine(Vector3(0, 0, 0), Vector3(1, 0, 0), 0xFFFFFFFFu),
              REM::kMaxQueriesPerQueue - 1);
    // The refused lines point along Y and the accepted one along X. The model matrix checked
    // further down thus shows which of them survived.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(manager->QueryDraw3DLine(Vector3(0, 0, 0), Vector3(0, 1, 0), 0xFFFFFFFFu), REM::kQueryDropped);
    // The 2D queue has its own count and cap: with the 3D queue full, the first text still gets
    // index 0. The three refused lines together give one warning, not three.
    EXPECT_EQ(manager->QueryDraw2DText("kept", Vector2(), 0.1f, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Warnings().size(), 1u);

    // DrawHelpers reports false here because nothing was drawn. The counts that follow show that
    // the skipped frame left both queues as they were.
    EXPECT_FALSE(DrawHelpers());
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(manager->Get3DQueryCount(), REM::kMaxQueriesPerQueue);
    EXPECT_EQ(manager->Get2DQueryCount(), 1u);

    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
    ASSERT_TRUE(DrawHelpers());
    const std::vector<Call> draws = recorder.Named("Draw");
    // Out of the full queue just the line at its end draws, since the faces draw nothing. Its X
    // row of (1, 0, 0) is that of the accepted line.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(Row(draws[0].model, 0).IsEqualTo(Vector3(1, 0, 0), 1e-6f));
    EXPECT_EQ(recorder.Named("Draw2DText").size(), 1u);
    EXPECT_EQ(manager->Get3DQueryCount(), 0u);
    // Posting works again after the drawing, with a new warning when full.
    EXPECT_EQ(manager->QueryDraw3DLine(Vector3(), Vector3(1, 1, 1), 0xFFFFFFFFu), 0u);
}

// Callbacks are plain functions and share no state with the test but their data pointer, so they
// report through this global. It has to be cleared before each frame that is checked.
std::vector<int> gCallbackOrder;
// The data pointer carries a small integer, never an address, and is not dereferenced.
void CallbackA(RendererEditionManager*, void* data)
{
    gCallbackOrder.push_back((int)(intptr_t)data);
}
// The added 100 tells the two functions apart when they are registered with the same data: 101 is
// this one with data 1.
void CallbackB(RendererEditionManager*, void* data)
{
    gCallbackOrder.push_back(100 + (int)(intptr_t)data);
}

TEST_F(RendererEdition, PrepareDrawCallbacksRunByDescendingPriority)
{
    manager->RegisterPrepareDrawCallback(CallbackA, (void*)1, 5);
    manager->RegisterPrepareDrawCallback(CallbackA, (void*)2, 9);
    manager->RegisterPrepareDrawCallback(CallbackA, (void*)3, 5);
    manager->RegisterPrepareDrawCallback(CallbackA, (void*)4, 9);
    // The same pair again keeps its first registration; another function
    // with the same data is an entry of its own.
    manager->RegisterPrepareDrawCallback(CallbackA, (void*)1, 200);
    // An entry is identified by function and data together, so this one stands beside CallbackA
    // with data 1. Its priority 0 is the lowest here and puts it last.
    manager->RegisterPrepareDrawCallback(CallbackB, (void*)1, 0);
    manager->RegisterPrepareDrawCallback(nullptr, nullptr, 7);
    EXPECT_EQ(manager->GetPrepareDrawCallbackCount(), 6u);
    gCallbackOrder.clear();
    ASSERT_TRUE(DrawHelpers());
    // Priority 9 gives 2 and 4, priority 5 gives 1 and 3, priority 0 gives 101; equal priorities
    // run in the order of registration. Had the second registration of data 1 replaced the first,
    // its priority 200 would have put 1 at the front.
    EXPECT_EQ(gCallbackOrder, (std::vector<int>{2, 4, 1, 3, 101}));

    // Removal matches the pair as well: data 4 goes and the rest keep their order. The next call
    // names a pair that was never registered and must change nothing.
    manager->UnregisterPrepareDrawCallback(CallbackA, (void*)4);
    manager->UnregisterPrepareDrawCallback(CallbackA, (void*)99);
    gCallbackOrder.clear();
    ASSERT_TRUE(DrawHelpers());
    EXPECT_EQ(gCallbackOrder, (std::vector<int>{2, 1, 3, 101}));
}

// Handles are drawn in the order X, Y, Z, each as a shaft followed by its head. Axis 1, 2 or 3
// turns the matching head yellow, 0 none and 4 every enabled one. A handle that is switched off is
// drawn in grey, not left out, so the draw count does not depend on the switches.
TEST_F(RendererEdition, GizmoHandlesByAxisAndSwitch)
{
    const u32 kRed = 0x800000FFu, kGreen = 0x008000FFu, kBlue = 0x000080FFu, kYellow = 0x808000FFu,
              kGrey = 0x404040FFu;
    const struct
    {
        const char* tool;
        u8 axis;
        bool x, y, z;
        // The draw counts follow from the heads: three handles of two draws make 6, the scale
        // tool's centre box makes 7, and the gravity tool's two handles make 4.
        std::vector<u32> heads; // head diffuse colours in drawing order
        u32 draws;
    } rows[] = {
        {"translation", 0, true, true, true, {kRed, kGreen, kBlue}, 6},
        {"translation", 2, true, true, true, {kRed, kYellow, kBlue}, 6},
        // Axis 4 lights every enabled handle; a disabled one stays grey.
        {"translation", 4, true, false, true, {kYellow, kGrey, kYellow}, 6},
        {"rotation", 1, true, true, false, {kYellow, kGreen, kGrey}, 6},
        {"scale", 3, true, true, true, {kRed, kGreen, kYellow}, 7},
        // The gravity tool has no Y handle whatever its switch.
        {"gravity", 0, true, true, true, {kRed, kBlue}, 4},
    };
    scene->UpdateAllObjects();
    ASSERT_TRUE(renderer->SetupCamera(camera, nullptr));
    ASSERT_TRUE(DrawHelpers()); // the manager knows the scene (and its camera) from now on
    for (const auto& r : rows)
    {
        recorder.calls.clear();
        // The tools are called directly, outside DrawHelpers, so the recorder is attached by hand
        // around the one call. It is detached before the checks because a failing ASSERT leaves
        // the function at once.
        device->pRecorder = &recorder;
        const std::string tool = r.tool;
        const Vector3 at(1, 2, 3);
        const Quaternion q;
        if (tool == "translation")
            manager->DrawTranslationTool(at, q, 2.0f, r.axis, r.x, r.y, r.z);
        else if (tool == "rotation")
            manager->DrawRotationTool(at, q, 2.0f, r.axis, r.x, r.y, r.z);
        else if (tool == "scale")
            manager->DrawScaleTool(at, q, 2.0f, r.axis, r.x, r.y, r.z);
        else
            manager->DrawGravityTool(at, q, 2.0f, r.axis, r.x, r.y, r.z);
        device->pRecorder = nullptr;
        const std::vector<Call> draws = recorder.Named("Draw");
        ASSERT_EQ(draws.size(), r.draws) << tool;
        for (u32 h = 0; h < r.heads.size(); ++h)
        {
            // Shafts are at the even indices and heads at the odd ones. The shaft stays dark grey
            // and shows it through emissive, even when its head is highlighted; the head is lit by
            // one light and shows its colour through diffuse.
            EXPECT_EQ(draws[2 * h].emissive, 0x404040FFu) << tool << " shaft " << h;
            EXPECT_EQ(draws[2 * h + 1].diffuse, r.heads[h]) << tool << " head " << h;
            EXPECT_EQ(draws[2 * h + 1].lights, 1u) << tool;
        }
        // The X handle turns the mesh's +Z onto +X; Z keeps it.
        const float length = 2.0f; // the scale along the handle in every tool
        // Row 2 is the image of the mesh's +Z axis, along which a handle points. For the first
        // handle it has to lie on X with the tool's scale as its length.
        EXPECT_TRUE(Row(draws[0].model, 2).IsEqualTo(Vector3(length, 0, 0), 1e-5f)) << tool;
        EXPECT_TRUE(Row(draws[0].model, 3).IsEqualTo(at, 1e-5f)) << tool;
        // This picks the shaft of the Z handle, the second last draw: index 4 of 6, or 2 of 4 for
        // the gravity tool. The scale tool has one more draw after it, so its index is 4 as well.
        EXPECT_TRUE(Row(draws[r.draws == 7 ? 4 : r.draws - 2].model, 2).IsEqualTo(Vector3(0, 0, length), 1e-5f))
            << tool;
        if (tool == "scale")
        {
            // The scale tool's seventh draw is the box at its centre, with a side of 0.3 at the
            // scale of 2 used here.
            EXPECT_EQ(draws[6].vertices, MeshVB(REM::kMeshUnitBox));
            EXPECT_NEAR(Row(draws[6].model, 0).x, 0.3f, 1e-5f);
        }
    }
}

// Eight rings are drawn for a speaker, each as three circles. The opacity is 255 times the gain
// reference / (reference + rolloff * (distance - reference)), cut to an integer. With reference
// and rolloff 1 this is 255 / distance: 113 at 2.25, 72 at 3.5 and 26 at 9.75.
TEST_F(RendererEdition, SoundRingsFadeAlongTheInverseDistanceLaw)
{
    const struct
    {
        // The first row's radii start at the reference distance and grow by 1.25. With a rolloff
        // of 0 the sound does not fade, so in the second row the eight rings fall together at the
        // reference distance and stay fully opaque.
        float reference, rolloff;
        float radii[8];
        u8 opacities[8];
    } rows[] = {
        {1, 1, {1, 2.25f, 3.5f, 4.75f, 6, 7.25f, 8.5f, 9.75f}, {255, 113, 72, 53, 42, 35, 30, 26}},
        {2, 0, {2, 2, 2, 2, 2, 2, 2, 2}, {255, 255, 255, 255, 255, 255, 255, 255}},
    };
    Object* speaker = Add(Object::kTypeDummy, Vector3(1, 0, 0));
    ASSERT_TRUE(speaker->CreateSoundController());
    SoundController* sound = speaker->GetSoundController();
    ASSERT_NE(sound, nullptr);
    sound->EnableDistanceAttenuation(true);
    ASSERT_TRUE(DrawHelpers());
    for (const auto& r : rows)
    {
        sound->SetAttenuationReferenceDistance(r.reference);
        sound->SetAttenuationRolloffFactor(r.rolloff);
        recorder.calls.clear();
        device->pRecorder = &recorder;
        manager->DrawObject3DSoundAttenuation(speaker);
        device->pRecorder = nullptr;
        const std::vector<Call> draws = recorder.Named("Draw");
        ASSERT_EQ(draws.size(), 24u);
        for (u32 i = 0; i < 24; ++i)
        {
            EXPECT_EQ(draws[i].vertices, MeshVB(REM::kMeshUnitCircle));
            // Three successive draws belong to one ring, so i / 3 is the ring's index. The radius
            // can be read as the length of a matrix row because the mesh is a unit circle.
            EXPECT_EQ(draws[i].opacity, r.opacities[i / 3]) << i;
            EXPECT_NEAR(Row(draws[i].model, 0).Length(), r.radii[i / 3], 1e-4f) << i;
            EXPECT_TRUE(Row(draws[i].model, 3).IsEqualTo(Vector3(1, 0, 0), 1e-6f));
        }
        // The rings fade by changing the opacity of a shared helper material. If it were not set
        // back, whatever is drawn with that material next would be faded too.
        EXPECT_EQ(manager->GetHelperMaterial(REM::kMaterialUnlitCyan)->GetOpacity(), 255u);
    }
    // Without distance attenuation: no rings.
    sound->EnableDistanceAttenuation(false);
    recorder.calls.clear();
    device->pRecorder = &recorder;
    manager->DrawObject3DSoundAttenuation(speaker);
    device->pRecorder = nullptr;
    EXPECT_TRUE(recorder.calls.empty());
}

// Points go out in calls of at most 64, with nodes of different state in separate calls. The 130
// selected nodes make 64 + 64 + 2, and the three unselected ones, each with a different flag, make
// a call of one point apiece.
TEST_F(RendererEdition, NavigationNodesInBatchesOfSixtyFour)
{
    SceneNavigationManager* nav = scene->GetNavigationManager();
    ASSERT_NE(nav, nullptr);
    for (u32 i = 0; i < 130; ++i)
        ASSERT_TRUE(nav->AddNode(Vector3((float)i, 0, 0)));
    for (u32 i = 0; i < 130; ++i)
        nav->GetNode(i).iSelection |= 1;
    // Three more, not selected: occupied, disabled, border.
    for (u32 i = 0; i < 3; ++i)
        ASSERT_TRUE(nav->AddNode(Vector3(0, 1, (float)i)));
    // Indices follow the order of adding, so 130 to 132 are the three nodes just added after the
    // selected ones.
    nav->GetNode(130).iFlags = SceneNavigationManager::kNodeFlagOccupied;
    nav->GetNode(131).iFlags = SceneNavigationManager::kNodeFlagDisabled;
    nav->GetNode(132).iFlags = SceneNavigationManager::kNodeFlagBorder;
    edition->SetDisplayFilter(0x1000);
    ASSERT_TRUE(DrawHelpers());
    const std::vector<Call> points = recorder.Named("DrawPoints");
    std::vector<u32> counts;
    // Calls with no points are left out, so the test pins the batches that draw something and not
    // whether an empty one is issued.
    for (const Call& c : points)
        if (c.value)
            counts.push_back(c.value);
    EXPECT_EQ(counts, (std::vector<u32>{64, 64, 2, 1, 1, 1}));
    // Hidden without the filter bit.
    edition->SetDisplayFilter(0);
    ASSERT_TRUE(DrawHelpers());
    EXPECT_TRUE(recorder.Named("DrawPoints").empty());
}

TEST_F(RendererEdition, ObjectKindHelpers)
{
    // A near plane close enough to see the dummy just in front of the camera.
    camera->GetCameraAttributes()->SetMinViewDistance(0.001f);
    // A second camera is needed because the active one is never given a gizmo. Its position also
    // proves which camera the one recorded gizmo belongs to.
    Object* other = Add(Object::kTypeCamera, Vector3(2, 0, 0));
    // A dummy 0.01 from the camera still gets a box of side 0.001.
    Object* nearDummy = Add(Object::kTypeDummy, Vector3(0, 0, 9.99f));
    Object* farDummy = Add(Object::kTypeDummy, Vector3(0, 0, -10));
    // An emitter whose cone angle has a tangent above 100.
    Object* sfx = Add(Object::kTypeSfx, Vector3(0, 0, 0));
    GFXParticleSystem* system = nullptr;
    ASSERT_TRUE(GFXParticleSystem::Create(system));
    resources.push_back(system);
    system->SetEmitterType(GFXParticleSystem::kEmitterTypeCone);
    // The tangent of 1.5699 is about 1116, as the angle is less than 0.001 short of a right angle.
    // The cone's radius has to stop at 100 instead.
    system->SetEmitterParam(0, 1.5699f);
    ASSERT_NE(sfx->GetSfxAttributes()->CreateParticleEmitter(system), nullptr);
    edition->SetDisplayFilter(0x1 | 0x2 | 0x10);
    ASSERT_TRUE(DrawHelpers());

    // The active camera gets no gizmo; the other camera does.
    GFXMesh* gizmo = manager->GetHelperMesh(REM::kMeshCameraGizmo);
    u32 gizmoDraws = 0;
    // Comparing with the first subset's vertex buffer counts a gizmo once, however many subsets
    // its mesh has.
    for (const Call& c : recorder.Named("Draw"))
        if (c.vertices == gizmo->GetSubset(0)->GetVB())
        {
            ++gizmoDraws;
            EXPECT_TRUE(Row(c.model, 3).IsEqualTo(other->GetGlobalTranslation(), 1e-5f));
            EXPECT_EQ(c.opacity, 127u); // not selected
        }
    EXPECT_EQ(gizmoDraws, 1u);

    std::vector<float> sides;
    for (const Call& c : recorder.Named("Draw"))
        if (c.vertices == MeshVB(REM::kMeshHelperBox))
            sides.push_back(Row(c.model, 0).Length());
    ASSERT_EQ(sides.size(), 2u);
    // A dummy's box side is distance * 0.015 * 2 tan(fov), which keeps its size on screen about
    // constant. The far dummy is 20 away from the camera. At 0.01 the product is 0.00015 times the
    // factor, less than the lower limit of 0.001, so the limit applies.
    const float factor = 2.0f * tanf(camera->GetCameraAttributes()->GetFov());
    EXPECT_NEAR(sides[0], 0.001f, 1e-6f);
    EXPECT_NEAR(sides[1], 20.0f * 0.015f * factor, 1e-4f);
    (void)nearDummy;
    (void)farDummy;

    const std::vector<Call> draws = recorder.Named("Draw");
    u32 cones = 0;
    for (const Call& c : draws)
        if (c.vertices == MeshVB(REM::kMeshUnitCone))
        {
            ++cones;
            // The cone's opacity is a quarter of the 127 given to unselected objects, in integer
            // division: 127 / 4 = 31.
            EXPECT_NEAR(Row(c.model, 0).Length(), 100.0f, 1e-3f);
            EXPECT_EQ(c.opacity, 127u / 4u);
        }
    EXPECT_EQ(cones, 1u);
    // These materials are shared between helpers, and an opacity left behind by one would carry
    // over to the next user. The frame must end with all three opaque again.
    EXPECT_EQ(manager->GetHelperMaterial(REM::kMaterialUnlitBlue)->GetOpacity(), 255u);
    EXPECT_EQ(manager->GetHelperMaterial(REM::kMaterialUnlitYellow)->GetOpacity(), 255u);
    EXPECT_EQ(manager->GetHelperMaterial(REM::kMaterialUnlitBlack)->GetOpacity(), 255u);
}

// Each helper is called directly on an object of its kind, and its immediate draws are counted
// apart from the line queries it posts. The queue must be empty when a helper starts, or the line
// counts would include the previous row's. The second half checks helpers whose output is more
// easily read from the queue itself.
TEST_F(RendererEdition, HelpersOfEachKind)
{
    typedef std::map<u32, u32> Draws; // helper mesh -> draws
    // make is called in the loop, not while the table is built, so the objects are created one row
    // at a time. draws must match exactly: a helper mesh drawn but missing from the map fails the
    // row.
    struct KindRow
    {
        const char* name;
        std::function<Object*()> make;
        std::function<bool(REM*, Object*)> helper;
        Draws draws;
        u32 lines; // 3D line queries posted
        bool result;
    };
    auto light = [this](ObjectLightAttributes::LightType type) {
        Object* o = Add(Object::kTypeLight, Vector3(1, 0, 0));
        o->GetLightAttributes()->SetType(type);
        o->GetLightAttributes()->SetRange(3.0f);
        return o;
    };
    // One sensor is made for each entry of shapes, in the given order. Shapes are plain bytes so
    // that a value the helper does not know, such as 7, can be set too. With sphere, 7, sphere the
    // helper draws the first, stops at the second and returns false, which leaves three circles
    // instead of six.
    auto sensor = [this](std::vector<u8> shapes, bool active) {
        Object* o = Add(Object::kTypeSensor, Vector3(0, 0, 0));
        for (u8 shape : shapes)
        {
            u32 slot = 0;
            EXPECT_TRUE(o->GetSensorAttributes()->CreateSensor(slot));
            o->GetSensorAttributes()->SetSensorShapeTypeAt(slot, (ObjectSensorShapeType)shape);
            o->GetSensorAttributes()->SetSensorActiveAt(slot, active);
        }
        return o;
    };
    const KindRow rows[] = {
        {"point light", [=] { return light(ObjectLightAttributes::kTypePoint); }, std::mem_fn(&REM::DrawLightObject),
         {{REM::kMeshUnitCircle, 3}, {REM::kMeshUnitSphere, 1}}, 0, true},
        {"directional light", [=] { return light(ObjectLightAttributes::kTypeDirectional); }, std::mem_fn(&REM::DrawLightObject),
         {{REM::kMeshUnitCylinder, 1}, {REM::kMeshUnitCone, 1}}, 0, true},
        {"light of no type", [=] { return light(ObjectLightAttributes::kTypeNone); }, std::mem_fn(&REM::DrawLightObject), {}, 0,
         true},
        {"group", [this] { return Add(Object::kTypeGroup, Vector3()); }, std::mem_fn(&REM::DrawGroupObject),
         {{REM::kMeshUnitCircle, 3}, {REM::kMeshUnitSphere, 1}}, 0, true},
        // An inactive sphere: circles only; an active one adds its sphere; a
        // shape other than 1, 2 and 3 ends the helper.
        {"inactive sphere sensor", [=] { return sensor({kShapeTypeSphere}, false); }, std::mem_fn(&REM::DrawSensorObject),
         {{REM::kMeshUnitCircle, 3}}, 0, true},
        {"active sphere sensor, then shape 7", [=] { return sensor({kShapeTypeSphere, 7, kShapeTypeSphere}, true); },
         std::mem_fn(&REM::DrawSensorObject), {{REM::kMeshUnitCircle, 3}, {REM::kMeshUnitSphere, 1}}, 0, false},
        {"active box sensor", [=] { return sensor({kShapeTypeBox}, true); }, std::mem_fn(&REM::DrawSensorObject),
         {{REM::kMeshUnitBox, 1}}, 12, true},
        {"occluder of two triangles",
         [this] {
             // Every triangle posts its three edges, shared ones included: two triangles with a
             // common edge give 6 lines, not 5.
             Object* o = Add(Object::kTypeOccluder, Vector3());
             o->GetOccluderAttributes()->AddTriangle(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0));
             o->GetOccluderAttributes()->AddTriangle(Vector3(0, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1));
             return o;
         },
         std::mem_fn(&REM::DrawOccluderObject), {}, 6, true},
        // Four lines towards the near corners, the near and far outlines and
        // the four side edges.
        {"projector", [this] { return Add(Object::kTypeProjector, Vector3(0, 2, 0)); },
         std::mem_fn(&REM::DrawProjectorObject), {}, 16, true},
    };
    ASSERT_TRUE(DrawHelpers()); // the manager's scene
    for (const KindRow& r : rows)
    {
        Object* o = r.make();
        // The helper is called outside a frame, so the object is brought up to date here before
        // its global placement is used.
        o->Update(true);
        recorder.calls.clear();
        device->pRecorder = &recorder;
        const bool result = r.helper(manager, o);
        device->pRecorder = nullptr;
        EXPECT_EQ(result, r.result) << r.name;
        Draws got;
        // A draw is traced back to its mesh through the vertex buffer, by trying every helper
        // mesh. A draw from any other buffer is not counted.
        for (const Call& c : recorder.Named("Draw"))
            for (u32 mesh = 0; mesh < REM::kHelperMeshCount; ++mesh)
                if (c.vertices == MeshVB(mesh))
                    ++got[mesh];
        EXPECT_EQ(got, r.draws) << r.name;
        EXPECT_EQ(manager->Get3DQueryCount(), r.lines) << r.name;
        for (u32 i = 0; i < manager->Get3DQueryCount(); ++i)
            EXPECT_EQ(manager->Get3DQueryAt(i).iKind, (u32)REM::kQuery3DLine) << r.name;
        // This loop needs the unlit materials to have consecutive numbers from kMaterialUnlitGreen
        // to kMaterialUnlitBlack. It checks that no helper leaves one of them faded.
        for (u32 m = REM::kMaterialUnlitGreen; m <= REM::kMaterialUnlitBlack; ++m)
            EXPECT_EQ(manager->GetHelperMaterial(m)->GetOpacity(), 255u) << r.name;
        ASSERT_TRUE(DrawHelpers()); // empties the queue
        // The object is taken out so that later frames do not draw its helper again beside those
        // of the next rows.
        scene->RemoveObject(o, true);
    }

    // A reflector of scale (2, 3, 1): a rectangle of half sizes 2 and 3,
    // which the global matrix scales again.
    Object* mirror = Add(Object::kTypeReflector, Vector3(1, 1, 1));
    mirror->GetTransform().SetScale(Vector3(2, 3, 1));
    mirror->Update(true);
    manager->DrawReflectorObject(camera, mirror);
    ASSERT_EQ(manager->Get3DQueryCount(), 4u);
    // The corner (-2, -3) is scaled by (2, 3) to (-4, -9), and the position (1, 1, 1) moves it to
    // (-3, -8, 1). The next edge starts at (-2, 3), which becomes (-4, 9) and then (-3, 10, 1).
    // The four queries are the rectangle's edges.
    EXPECT_TRUE(manager->Get3DQueryAt(0).vA.IsEqualTo(Vector3(-3, -8, 1), 1e-5f));
    EXPECT_TRUE(manager->Get3DQueryAt(1).vA.IsEqualTo(Vector3(-3, 10, 1), 1e-5f));
    EXPECT_EQ(manager->Get3DQueryAt(0).iColor, 0x2020FF80u);

    // Measure and brush post their queries; an object's bounding sphere is
    // three circles of its radius, its box twelve edges.
    ASSERT_TRUE(DrawHelpers());
    // From (0, 0, 0) to (3, 4, 0) the distance is 5, shown as a 2D text with two decimals next to
    // one 3D line. Nothing is drawn until the next frame, so the queues can be counted here.
    edition->SetMeasureMode(1);
    edition->SetMeasureDistanceStart(Vector3(0, 0, 0));
    edition->SetMeasureDistanceEnd(Vector3(3, 4, 0));
    manager->DrawMeasureDistance(scene);
    ASSERT_EQ(manager->Get2DQueryCount(), 1u);
    char text[REM::kValueTextSize];
    ASSERT_TRUE(manager->GetQueryText(manager->Get2DQueryAt(0), text, sizeof(text)));
    EXPECT_STREQ(text, "5.00");
    EXPECT_EQ(manager->Get3DQueryCount(), 1u);
    edition->SetPaintMode(2);
    // Three outer vertices give three lines because the outline is closed: the last vertex is
    // joined to the first again.
    for (int i = 0; i < 3; ++i)
        edition->AddPaintBrushOuterCircleVertex(Vector3((float)i, 0, 0));
    edition->AddPaintBrushInnerCircleVertex(Vector3(0, 0, 0));
    edition->AddPaintBrushInnerCircleVertex(Vector3(1, 0, 0));
    manager->DrawPaintTool(scene);
    EXPECT_EQ(manager->Get3DQueryCount(), 1u + 3u); // the inner outline needs more than two vertices
    Object* dot = Add(Object::kTypeCamera, Vector3(1, 2, 3));
    const Sphere sphere = dot->GetBoundingSphere();
    // With a radius of 0 the circles would shrink to a point and the comparisons below would hold
    // for nearly any matrix.
    ASSERT_GT(sphere.radius, 0.0f);
    recorder.calls.clear();
    device->pRecorder = &recorder;
    // The sphere helper draws at once and reaches the recorder, while the box helper posts line
    // queries. One recording therefore holds just the three circles, and the box's edges are
    // counted in the queue.
    manager->DrawObjectBoundingSphere(dot);
    manager->DrawObjectBoundingBoxes(dot);
    device->pRecorder = nullptr;
    const std::vector<Call> circles = recorder.Named("Draw");
    ASSERT_EQ(circles.size(), 3u);
    for (const Call& c : circles)
    {
        EXPECT_EQ(c.vertices, MeshVB(REM::kMeshUnitCircle));
        EXPECT_NEAR(Row(c.model, 0).Length(), sphere.radius, 1e-5f);
        EXPECT_TRUE(Row(c.model, 3).IsEqualTo(sphere.centre, 1e-5f));
    }
    // One circle in each axis plane: their normals (third rows) are X, Y, Z.
    EXPECT_NEAR(std::fabs(Row(circles[0].model, 2).x), sphere.radius, 1e-5f);
    // The absolute value leaves open which way a circle's normal points, as a flipped circle looks
    // the same.
    EXPECT_NEAR(std::fabs(Row(circles[1].model, 2).y), sphere.radius, 1e-5f);
    EXPECT_NEAR(std::fabs(Row(circles[2].model, 2).z), sphere.radius, 1e-5f);
    EXPECT_EQ(manager->Get3DQueryCount(), 4u + 12u);
    // Index 4 is the first edge of the box, after the one measuring line and the three brush
    // lines.
    EXPECT_EQ(manager->Get3DQueryAt(4).iColor, 0x008080FFu);
}

// In paint mode a selected layer's weights are shown on the selected chunk through a separate
// buffer of vertex colours. The test fills a mask, draws one frame and reads that buffer back.
TEST_F(RendererEdition, LayerWeightsAsVertexColours)
{
    ASSERT_TRUE(scene->CreateTerrain());
    Terrain* terrain = scene->GetTerrain();
    terrain->SetChunkSize(16);
    u32 chunk = 0;
    ASSERT_TRUE(terrain->AddChunk(chunk));
    GFXMesh* mesh = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    resources.push_back(mesh);
    // Any mesh of 17 x 17 vertices or more will do: a plane of 16 x 16 cells.
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GeneratePlane(mesh->CreateSubset(), Vector3(), Vector3(1, 0, 0),
                                                               Vector3(0, 0, 1), 16.0f, 16.0f, 1.0f));
    // A chunk of size 16 has 17 x 17 = 289 vertices. A smaller mesh would have no vertex for some
    // of the entries read below.
    ASSERT_GE(mesh->GetSubset(0)->GetVB()->GetVertexCount(), 289u);
    terrain->SetChunkMeshAt(chunk, mesh);
    u32 layer = 0;
    ASSERT_TRUE(terrain->AddMaterialLayer(layer));
    // A 32 x 32 mask of 255 but for a 2 x 2 block of 1 at the first
    // vertex; four samples share each vertex of a chunk of size 16.
    TerrainMaskMap mask;
    ASSERT_TRUE(mask.SetSize(32));
    for (u8 r = 0; r < 32; ++r)
        for (u8 c = 0; c < 32; ++c)
            mask.SetWeight(c, r, c < 2 && r < 2 ? 1 : 255);
    ASSERT_TRUE(terrain->GetMaterialLayerAt(layer)->aMasks.Add(chunk, mask));
    // The chunk, the layer and the paint mode are set together before the frame, so that there is
    // a chunk to colour and a layer to take the weights from.
    edition->SetTerrainChunkSelected(chunk, true, false);
    edition->SetTerrainMaterialLayerSelected(layer, true);
    edition->SetPaintMode(4);
    ASSERT_TRUE(DrawHelpers());
    EXPECT_EQ(manager->GetColorBufferPoolSize(), 1u);
    GFXVertexBuffer* colors = nullptr;
    // Among the recorded draws, the one for the weights is recognised by having a colour buffer
    // attached.
    for (const Call& c : recorder.Named("Draw"))
        if (c.colors)
            colors = c.colors;
    ASSERT_NE(colors, nullptr);
    ASSERT_TRUE(colors->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    // The four bytes are joined in memory order, the first in the top byte, which makes the result
    // independent of the machine's byte order. A buffer without a colour component gives 0xDEAD, a
    // value that no row expects.
    auto color = [colors](u32 v) {
        const u8* c = colors->GetLockedComponent(v, GFXVertexBuffer::kComponentColor);
        return c ? (u32)c[0] << 24 | (u32)c[1] << 16 | (u32)c[2] << 8 | c[3] : 0xDEADu;
    };
    const struct
    {
        // A vertex's index is column + 17 * row: 17 + 15 is column 15 of row 1, 16 + 17 * 15 is
        // column 16 of row 15, and 17 * 16 starts row 16. The 0 in the last row and column means
        // untouched, unlike that of vertex 0, which comes from its weight.
        u32 vertex, color;
    } rows[] = {
        {0, 0x00000000u},         // weight 1 gives 0
        {1, 0x7F7F7F7Fu},         // weight 255 gives 0x7F in every byte
        {15, 0x7F7F7F7Fu},        {17 + 15, 0x7F7F7F7Fu},
        {16, 0x00000000u},        // vertex column 16 is never written
        {16 + 17 * 15, 0x00000000u},
        {17 * 16, 0x00000000u},   // nor vertex row 16
        {17 * 16 + 5, 0x00000000u},
    };
    for (const auto& r : rows)
        EXPECT_EQ(color(r.vertex), r.color) << r.vertex;
    // The lock is held until the last colour has been read, as the lambda reads from the locked
    // buffer.
    colors->Unlock();
}

// One frame is given a gizmo, a query of each sort and an info box, so that their order can be
// read from one recording. The queries are posted before the frame and still have to come after
// the gizmo.
TEST_F(RendererEdition, FrameOrderAroundTheGizmo)
{
    Object* dummy = Add(Object::kTypeDummy, Vector3(0, 0, 0));
    edition->ToggleObjectSelection(dummy);
    edition->SetToolMode(SceneEditionManager::kToolModeTranslation);
    edition->SetInfoBoxText(String("info"));
    manager->QueryDraw3DLine(Vector3(), Vector3(1, 1, 1), 0xFFFFFFFFu);
    manager->QueryDraw2DText("late", Vector2(), 0.1f, 0xFFFFFFFFu);
    ASSERT_TRUE(DrawHelpers());
    std::vector<std::string> names;
    // Repeated calls of the same name are folded into one. The six gizmo draws and the query's
    // line appear as a single Draw, and the checks on draws below separate them again.
    for (const Call& c : recorder.calls)
        if (names.empty() || names.back() != c.name)
            names.push_back(c.name);
    // The gizmo follows a depth and stencil clear; the queries posted
    // before the frame wait for its end: the 3D ones, then the 2D ones;
    // then the info box.
    const std::vector<std::string> want = {"Clear", "Draw", "Draw2DText", "Draw2DRoundRectangle filled",
                                           "Draw2DRoundRectangle", "Draw2DText"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(recorder.Named("Clear")[0].value, 6u);
    const std::vector<Call> draws = recorder.Named("Draw");
    // Three handles of shaft and head make six draws, and the posted line is the seventh and last.
    // The arrow's first subset is the shaft and its second the head.
    ASSERT_EQ(draws.size(), 6u + 1u);
    EXPECT_EQ(draws[0].vertices, MeshVB(REM::kMeshArrow, 0));
    EXPECT_EQ(draws[1].vertices, MeshVB(REM::kMeshArrow, 1));
    EXPECT_EQ(draws[6].vertices, MeshVB(REM::kMeshUnitLine));

    // The active camera as the last selection gets no gizmo.
    edition->ClearObjectSelection(true);
    // The clear belongs to the gizmo, so its absence shows that none was drawn, although the
    // translation tool is still switched on.
    edition->ToggleObjectSelection(camera);
    ASSERT_TRUE(DrawHelpers());
    EXPECT_TRUE(recorder.Named("Clear").empty());
}

// Here the renderer's whole pass is run through RenderFrame, to show that it is the pass that
// calls the grid and the helpers and that the display mode holds both back.
TEST_F(RendererEdition, RendererPassCallsGridAndHelpers)
{
    edition->SetDisplayFilter(0x20000);
    edition->SetGridCellCount(10);
    edition->SetGridCellSize(1.0f);
    device->pRecorder = &recorder;
    RenderFrame();
    device->pRecorder = nullptr;
    ASSERT_EQ(recorder.Named("DrawGrid").size(), 1u);
    EXPECT_EQ(recorder.Named("DrawGrid")[0].value, 10u);

    recorder.calls.clear();
    renderer->SetDisplayMode(Renderer::kDisplayModeNoHelpers);
    device->pRecorder = &recorder;
    // The query serves as a probe: it is still queued after the frame, so the helpers were skipped
    // and not merely drawn without a grid.
    manager->QueryDraw3DLine(Vector3(), Vector3(1, 1, 1), 0xFFFFFFFFu);
    RenderFrame();
    device->pRecorder = nullptr;
    EXPECT_TRUE(recorder.Named("DrawGrid").empty());
    EXPECT_EQ(manager->Get3DQueryCount(), 1u);
    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
}

// The pixels lit by a query are compared with end points projected independently of the engine. A
// mistake in the engine's own matrices can therefore not cancel out between the drawing and the
// expected value.
TEST_F(RendererEdition, LineAndBoxLandWhereProjected)
{
    const Vector3 a(-3, -1, 0), b(2, 1.5f, -2);
    const std::vector<Vector2> ends = ProjectWithNumpy({a, b});
    ASSERT_EQ(ends.size(), 2u);
    manager->QueryDraw3DLine(a, b, 0xFFFFFFFFu);
    int x0, y0, x1, y1;
    ASSERT_TRUE(LitBounds(RenderFrame(), x0, y0, x1, y1));
    EXPECT_NEAR(x0, std::min(ends[0].x, ends[1].x), 1.0f);
    // The upper bounds are compared less one: a line ending at a projected x of 60 has column 59
    // as its last lit one. The tolerance of a pixel allows for rounding in the rasteriser.
    EXPECT_NEAR(x1, std::max(ends[0].x, ends[1].x) - 1.0f, 1.0f);
    EXPECT_NEAR(y0, std::min(ends[0].y, ends[1].y), 1.0f);
    EXPECT_NEAR(y1, std::max(ends[0].y, ends[1].y) - 1.0f, 1.0f);

    const Vector3 lo(-1, -1, -1), hi(2, 1, 0.5f);
    // The three low bits of i choose between lo and hi for x, y and z. For i = 5 the corner is
    // (hi.x, lo.y, hi.z) = (2, -1, 0.5).
    std::vector<Vector3> corners;
    for (u32 i = 0; i < 8; ++i)
        corners.push_back(Vector3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    const std::vector<Vector2> projected = ProjectWithNumpy(corners);
    ASSERT_EQ(projected.size(), 8u);
    // The bounds start out inverted, so the first projected corner replaces all four of them.
    float px0 = 1e9f, py0 = 1e9f, px1 = -1e9f, py1 = -1e9f;
    for (const Vector2& p : projected)
    {
        px0 = std::min(px0, p.x);
        py0 = std::min(py0, p.y);
        px1 = std::max(px1, p.x);
        py1 = std::max(py1, p.y);
    }
    // The first frame has used up the line query, so the box is the one query in this frame and
    // the lit area is its alone.
    manager->QueryDraw3DAABox(lo, hi, 0x00FF00FFu);
    const std::vector<RGB> frame = RenderFrame();
    ASSERT_TRUE(LitBounds(frame, x0, y0, x1, y1));
    EXPECT_NEAR(x0, px0, 1.0f);
    EXPECT_NEAR(x1, px1 - 1.0f, 1.0f);
    EXPECT_NEAR(y0, py0, 1.0f);
    EXPECT_NEAR(y1, py1 - 1.0f, 1.0f);
    // Drawn in its emissive colour.
    const RGB centre = frame[(size_t)((py0 + py1) / 2) * kWidth + (size_t)((px0 + px1) / 2)];
    EXPECT_EQ(centre.r, 0);
    EXPECT_GT(centre.g, 200);
    EXPECT_EQ(centre.b, 0);
}

TEST_F(RendererEdition, TextQueryShowsInsideItsBox)
{
    UseFixtureFont();
    // A failed ASSERT inside a helper function returns from the helper and not from the test, so
    // the test has to ask for it here before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    // The box from (x - 1, y - size) to (x + 1, y + size): rows 38.4 to 57.6.
    manager->QueryDraw2DText("HELLO", Vector2(0.0f, 0.0f), 0.2f, 0xFFFFFFFFu);
    int x0, y0, x1, y1;
    ASSERT_TRUE(LitBounds(RenderFrame(), x0, y0, x1, y1));
    // With a size of 0.2 the box covers 0.4 to 0.6 of the height, which for 96 rows is 38.4 to
    // 57.6. The limits are these rounded outwards. The width check asks for more than a stray mark
    // or two.
    EXPECT_GE(y0, 38);
    EXPECT_LE(y1, 58);
    EXPECT_GT(x1 - x0, 10);
}

// The gizmo is found on screen by projecting points that lie inside its heads. This ties the
// handle's colour to its direction, which the draw recorder in the other tests cannot show in
// pixels.
TEST_F(RendererEdition, TranslationGizmoXHandleIsRedWhereProjected)
{
    Object* dummy = Add(Object::kTypeDummy, Vector3(0, 0, 0));
    edition->ToggleObjectSelection(dummy);
    // The tool's size follows the distance from the mouse ray's origin (20
    // here); the ray points away, so no handle is under it (none yellow).
    edition->SetMouseRay(Ray3::FromPoints(Vector3(0, 0, -20), Vector3(0, 0, -40)));
    edition->SetToolMode(SceneEditionManager::kToolModeTranslation);
    ASSERT_EQ(edition->GetToolSelectedAxis(), 0u);
    const std::vector<RGB> frame = RenderFrame();
    // The scale is read after the frame, so that it is the one the gizmo was drawn with; the
    // points to look at are derived from it.
    const float s = edition->GetToolScale();
    ASSERT_GT(s, 0.0f);
    // The middle of the X head: 0.7 s to 1.0 s along X; the Y head for the
    // contrast (green).
    const std::vector<Vector2> heads = ProjectWithNumpy({Vector3(0.8f * s, 0, 0), Vector3(0, 0.8f * s, 0)});
    ASSERT_EQ(heads.size(), 2u);
    // Despite its name the lambda looks for green when red is false. In the 5 x 5 pixels around p
    // it returns the strongest main channel among those more than twice as strong as both others,
    // or -1 if there is none. (100, 40, 30) counts, (100, 60, 0) does not, and neither do grey or
    // yellow, so a disabled or highlighted handle fails.
    auto reddest = [&](const Vector2& p, bool red) {
        int best = -1;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
            {
                const int x = (int)p.x + dx, y = (int)p.y + dy;
                // The window may reach over the frame's border, where the index would run into a
                // neighbouring row or out of the vector.
                if (x < 0 || y < 0 || x >= (int)kWidth || y >= (int)kHeight)
                    continue;
                const RGB c = frame[(size_t)y * kWidth + (size_t)x];
                const int main = red ? c.r : c.g;
                const int others = red ? std::max(c.g, c.b) : std::max(c.r, c.b);
                if (others * 2 < main)
                    best = std::max(best, main);
            }
        return best;
    };
    // The limit is low because the heads are lit: how bright the colour comes out depends on the
    // surface's angle to the light, but the ratio between the channels already identifies the hue.
    EXPECT_GT(reddest(heads[0], true), 20) << heads[0].x << " " << heads[0].y;
    EXPECT_GT(reddest(heads[1], false), 20);
}

} // namespace
