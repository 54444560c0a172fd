// A shape drawn with frustum culling on, through the player's frames: the
// script turns culling on, the kernel draws the scene on the headless
// device, then a script reworks the mesh's subset (normals computed, which
// welds its vertices). The next draw hands the device a culled index buffer
// made from the current buffers: no index past the subset's vertices, and
// the triangles it names are the quad's.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef std::array<float, 3> Point;
typedef std::array<Point, 3> Triangle;

class ShapeCulledIndicesTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // Frames as the player runs them: the scripts' step, then the drawing.
    void DrawnFrame()
    {
        Frame();
        Kernel* k = Kernel::GetInstance();
        k->SetCurrentGame(game);
        k->Render(true);
    }
    QovTest::HeadlessWindow window;
};

// The triangles the first count indices of ib name in vb, each as its three
// positions sorted, the whole list sorted; empty when an index is past vb.
std::vector<Triangle> TrianglesOf(GFXIndexBuffer* ib, u32 count, GFXVertexBuffer* vb)
{
    std::vector<Triangle> out;
    EXPECT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone));
    EXPECT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    bool inside = true;
    for (u32 t = 0; t + 2 < count; t += 3)
    {
        Triangle tri;
        for (u32 c = 0; c < 3; ++c)
        {
            const u32 index = ib->GetLockedIndex(t + c);
            EXPECT_LT(index, vb->GetVertexCount()) << "index " << t + c;
            if (index >= vb->GetVertexCount())
            {
                inside = false;
                continue;
            }
            const float* p = vb->GetLockedFloats(index, GFXVertexBuffer::kComponentPosition);
            tri[c] = Point{p[0], p[1], p[2]};
        }
        std::sort(tri.begin(), tri.end());
        out.push_back(tri);
    }
    vb->Unlock();
    ib->Unlock();
    std::sort(out.begin(), out.end());
    return inside ? out : std::vector<Triangle>();
}

TEST_F(ShapeCulledIndicesTest, TheDrawAfterANormalsEditSendsTheCurrentTriangles)
{
    // The handler's first run (the object's second frame) turns culling on;
    // its second computes the subset's normals and logs its vertex count.
    handler = "onEnterFrame";
    Author({{"Smoother", "\tlocal h = this.getObject ( )\n"
                         "\tSTEP = ( STEP or 0 ) + 1\n"
                         "\tif STEP == 1 then shape.enableMeshFrustumCulling ( h, true ) end\n"
                         "\tif STEP == 2 then\n"
                         "\t\tlocal m = mesh.getResourceHandle ( \"Quad\" )\n"
                         "\t\tmesh.computeSubsetVertexNormals ( m, 0, 30 )\n"
                         "\t\tT ( \"vertices\", mesh.getSubsetVertexCount ( m, 0 ) )\n"
                         "\tend\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
    GFXRenderTarget* target = nullptr;
    k->GetGFXDevice()->GetRenderTarget(target);
    ASSERT_NE(target, nullptr);
    target->AddRef();
    k->SetMainRenderTarget(target);

    // A flat quad facing +z (A B C, C D A) stored over 8 vertices: C and A
    // twice, D at index 7, and one vertex (X) no triangle uses.
    const Point A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0}, X{5, 5, 5};
    const Point stored[8] = {A, B, C, C, D, A, X, D};
    const u32 indices[6] = {0, 1, 2, 3, 7, 5};
    GFXMesh* quad = Keep<GFXMesh>(Resource::kTypeMesh, "Quad");
    ASSERT_NE(quad, nullptr);
    GFXMeshSubset* s = quad->CreateSubset();
    ASSERT_NE(s, nullptr);
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 8, &vb));
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    for (u32 i = 0; i < 8; ++i)
    {
        float* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
        float* n = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal);
        for (u32 c = 0; c < 3; ++c)
            p[c] = stored[i][c];
        n[0] = 0.0f;
        n[1] = 0.0f;
        n[2] = 1.0f;
    }
    vb->Unlock();
    s->SetVB(vb);
    vb->Release();
    GFXIndexBuffer* ib = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 6, &ib));
    ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone));
    for (u32 i = 0; i < 6; ++i)
        ib->SetLockedIndex(i, indices[i]);
    ib->Unlock();
    s->SetIB(ib);
    ib->Release();
    s->ComputeBoundingBox();
    quad->ComputeBoundingVolumes();

    // The quad in front of a camera 10 units up +z, looking down -z.
    Object* camera = Add(Object::kTypeCamera, nullptr);
    ASSERT_NE(camera, nullptr);
    camera->GetTransform().SetTranslation(Vector3(0.5f, 0.5f, 10.0f), Transform::kParentSpace);
    ASSERT_NE(game->GetCurrentPlayer(), nullptr);
    game->GetCurrentPlayer()->SetActiveCamera(camera);
    Object* shape = Add(Object::kTypeShape, "Smoother");
    ASSERT_NE(shape, nullptr);
    shape->AddFlags(Object::kFlagVisible);
    ASSERT_TRUE(shape->GetShapeAttributes()->CreateMeshInstance(quad));
    GFXMeshInstance* instance = shape->GetShapeAttributes()->GetMeshInstance();

    // The quad's two triangles, in the form TrianglesOf gives.
    std::vector<Triangle> sortedQuad = {Triangle{A, B, C}, Triangle{A, C, D}};
    for (Triangle& t : sortedQuad)
        std::sort(t.begin(), t.end());
    std::sort(sortedQuad.begin(), sortedQuad.end());

    // Culling on and drawn: the culled buffer holds the whole quad.
    DrawnFrame(); // the instance starts
    DrawnFrame();
    GFXIndexBuffer* culled = instance->GetRuntimeDynamicIB(0);
    ASSERT_NE(culled, nullptr);
    ASSERT_EQ(culled->GetUsedIndexCount(), 6u);
    EXPECT_EQ(TrianglesOf(culled, 6, s->GetVB()), sortedQuad);

    // The edit welds the quad to its four corners and drops X.
    DrawnFrame();
    EXPECT_EQ(Seen("vertices"), "4");
    ASSERT_EQ(s->GetVB()->GetVertexCount(), 4u);
    // What that draw handed the device for the subset: the culled buffer,
    // within the four vertices, naming the same two triangles.
    culled = instance->GetRuntimeDynamicIB(0);
    ASSERT_NE(culled, nullptr);
    EXPECT_EQ(instance->ChooseIB(0, 1.0f), culled);
    ASSERT_EQ(culled->GetUsedIndexCount(), 6u);
    EXPECT_EQ(TrianglesOf(culled, 6, s->GetVB()), sortedQuad);
}

} // namespace
