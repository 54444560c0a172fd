// Batching in a frame: small shapes sharing a material are drawn by the
// shape pass with one draw call, and look the same as when each is drawn
// on its own.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const unsigned kSide = 48;

class RendererBatchingDrawTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kSide, kSide));
        renderer = new Renderer();
        scene = k->GetSceneFactory()->GetScene(String("Batches"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x000000FFu;
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        camera->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 20.0f), Transform::kParentSpace);
        scene->SetActiveCamera(camera);
    }
    void TearDown() override
    {
        scene->Release();
        for (Resource* r : resources)
            r->Release();
        delete renderer;
        KernelFixture::TearDown();
    }

    // An unlit material of one emissive colour.
    GFXMaterial* Material(u32 emissive)
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
        EXPECT_NE(m, nullptr);
        m->SetEmissive(emissive);
        m->SetAmbient(0x000000FFu);
        m->SetDiffuse(0x000000FFu);
        m->SetSpecular(0x000000FFu);
        resources.push_back(m);
        return m;
    }
    // A mesh of one indexed subset (format 1, normals along the corners).
    GFXMesh* Mesh(const float (*corners)[3], u32 vertexCount, const u16* indices, u32 indexCount)
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        EXPECT_NE(mesh, nullptr);
        resources.push_back(mesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        GFXIndexBuffer* ib = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic,
                                            vertexCount, &vb));
        EXPECT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, indexCount, &ib));
        vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
        for (u32 i = 0; i < vertexCount; ++i)
        {
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentPosition), corners[i], 12);
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentNormal), corners[i], 12);
        }
        vb->Unlock();
        ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone);
        for (u32 i = 0; i < indexCount; ++i)
            ib->SetLockedIndex(i, indices[i]);
        ib->Unlock();
        subset->SetVB(vb);
        subset->SetIB(ib);
        subset->SetPrimitiveType(GFXMeshSubset::kPrimitiveTypeTriangleList);
        subset->ComputeBoundingBox();
        mesh->ComputeBoundingVolumes();
        vb->Release();
        ib->Release();
        return mesh;
    }
    // An indexed 8-vertex cube of side 1 centred on the origin.
    GFXMesh* Cube()
    {
        static const float kCorner[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                            {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                                            {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
        static const u16 kIndices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                         3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
        return Mesh(kCorner, 8, kIndices, 36);
    }
    // A square of side 1 in the z = 0 plane, centred on the origin.
    GFXMesh* Square()
    {
        static const float kCorner[4][3] = {
            {-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
        static const u16 kIndices[6] = {0, 1, 2, 0, 2, 3};
        return Mesh(kCorner, 4, kIndices, 6);
    }
    // A shape at (x, y, z) drawing mesh with material.
    Object* Shape(GFXMesh* mesh, GFXMaterial* material, float x, float y, float z)
    {
        Object* o = scene->CreateObject(Object::kTypeShape);
        EXPECT_NE(o, nullptr);
        ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
        if (!shape || !shape->CreateMeshInstance(mesh))
        {
            ADD_FAILURE() << "no shape";
            return o;
        }
        shape->GetMeshInstance()->SetMaterial(0, material);
        o->GetTransform().SetTranslation(Vector3(x, y, z), Transform::kParentSpace);
        o->AddFlags(Object::kFlagVisible);
        return o;
    }
    std::vector<RGB> Frame(u32& draws)
    {
        renderer->iShapeDrawCount = 0;
        EXPECT_TRUE(renderer->Draw(scene, true));
        draws = renderer->iShapeDrawCount;
        std::vector<unsigned char> rgba((size_t)kSide * kSide * 4);
        std::vector<RGB> out;
        if (!window.Get()->ReadPixels(rgba.data(), rgba.size()))
            return out;
        for (size_t i = 0; i < rgba.size(); i += 4)
            out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        return out;
    }

    QovTest::HeadlessWindow window;
    Renderer* renderer = nullptr;
    Scene* scene = nullptr;
    std::vector<Resource*> resources;
};

TEST_F(RendererBatchingDrawTest, ShapesSharingAMaterialAreDrawnTogether)
{
    // Three cubes in red above two in green, the green ones further away:
    // sorted near to far, each colour is one run.
    GFXMesh* cube = Cube();
    GFXMaterial* red = Material(0x800000FFu);
    GFXMaterial* green = Material(0x008000FFu);
    for (int i = 0; i < 3; ++i)
        Shape(cube, red, -3.0f + 1.5f * (float)i, 1.5f, 0.0f);
    for (int i = 0; i < 2; ++i)
        Shape(cube, green, -1.5f + 3.0f * (float)i, -1.5f, -4.0f);

    u32 separate = 0, batched = 0;
    renderer->bBatchingEnabled = false;
    Frame(separate); // the first frame sets the programs up
    const std::vector<RGB> one = Frame(separate);
    renderer->bBatchingEnabled = true;
    const std::vector<RGB> together = Frame(batched);
    EXPECT_EQ(separate, 5u);
    EXPECT_EQ(batched, 2u); // one draw per material
    ASSERT_EQ(one.size(), (size_t)kSide * kSide);
    ASSERT_EQ(together, one);
    // Both colours show.
    bool sawRed = false, sawGreen = false;
    for (const RGB& p : together)
    {
        sawRed = sawRed || (p.r > 0 && p.g == 0);
        sawGreen = sawGreen || (p.g > 0 && p.r == 0);
    }
    EXPECT_TRUE(sawRed);
    EXPECT_TRUE(sawGreen);
    EXPECT_FALSE(renderer->IsBatchInProgress());
}

// Where a point of the z = 0 plane lands on the 48-pixel target: the camera
// stands 20 units away with the default field of view (22 degrees from the
// axis to each edge), so one unit is 24 / (20 tan 22°) pixels from the
// centre.
float ToPixel(float world)
{
    return 24.0f + world * 24.0f / (20.0f * std::tan(0.38397244f));
}

bool IsLit(const std::vector<RGB>& frame, int x, int y)
{
    const RGB& p = frame[(size_t)y * kSide + (size_t)x];
    return p.r > 0 && p.g == 0 && p.b == 0;
}

bool IsBlack(const std::vector<RGB>& frame, int x, int y)
{
    const RGB& p = frame[(size_t)y * kSide + (size_t)x];
    return p.r == 0 && p.g == 0 && p.b == 0;
}

TEST_F(RendererBatchingDrawTest, EachShapeOfABatchIsDrawnWhereItsOwnMatrixPutsIt)
{
    // Three squares of side 1 in one material, one batch: one only moved,
    // one turned by 45 degrees about Z and scaled by 3, one stretched 6
    // times along X. Pixels are counted from the bottom row; a pixel is lit
    // when its centre lies inside the shape.
    GFXMesh* square = Square();
    GFXMaterial* red = Material(0x800000FFu);
    red->SetDoubleSided(true);
    Object* moved = Shape(square, red, -4.0f, 4.0f, 0.0f);
    moved->GetTransform().SetScale(Vector3(2.0f, 2.0f, 2.0f));
    Object* turned = Shape(square, red, 4.0f, 4.0f, 0.0f);
    turned->GetTransform().SetRotation(Quaternion(0.0f, 0.0f, 0.38268343f, 0.92387953f), Transform::kParentSpace);
    turned->GetTransform().SetScale(Vector3(3.0f, 3.0f, 3.0f));
    Object* stretched = Shape(square, red, 0.0f, -5.0f, 0.0f);
    stretched->GetTransform().SetScale(Vector3(6.0f, 1.0f, 1.0f));

    u32 draws = 0;
    Frame(draws);
    const std::vector<RGB> frame = Frame(draws);
    EXPECT_EQ(draws, 1u);
    ASSERT_EQ(frame.size(), (size_t)kSide * kSide);

    // The moved square spans x in [ToPixel(-5), ToPixel(-3)] = [9.15, 15.09]
    // and y in [ToPixel(3), ToPixel(5)] = [32.91, 38.85].
    EXPECT_TRUE(IsLit(frame, 9, 33));
    EXPECT_TRUE(IsLit(frame, 14, 38));
    EXPECT_TRUE(IsBlack(frame, 8, 35));
    EXPECT_TRUE(IsBlack(frame, 15, 35));
    EXPECT_TRUE(IsBlack(frame, 12, 32));
    EXPECT_TRUE(IsBlack(frame, 12, 39));

    // The turned square is a diamond around (35.88, 35.88) reaching
    // 1.5 * sqrt(2) units = 6.30 pixels along each axis: a pixel is lit when
    // |dx| + |dy| of its centre is below that. Unturned, it would be a
    // square of half side 4.46 pixels.
    EXPECT_TRUE(IsLit(frame, 35, 35));
    EXPECT_TRUE(IsLit(frame, 40, 35)); // |dx| + |dy| = 4.62 + 0.38, outside the unturned square
    EXPECT_TRUE(IsLit(frame, 35, 40));
    EXPECT_TRUE(IsLit(frame, 30, 35)); // 5.38 + 0.38
    EXPECT_TRUE(IsBlack(frame, 39, 39)); // 3.62 + 3.62, inside the unturned square
    EXPECT_TRUE(IsBlack(frame, 32, 32)); // 3.38 + 3.38
    EXPECT_TRUE(IsBlack(frame, 42, 35)); // 6.62 + 0.38

    // The stretched square spans x in [ToPixel(-3), ToPixel(3)] = [15.09,
    // 32.91] and y in [ToPixel(-5.5), ToPixel(-4.5)] = [7.66, 10.63].
    EXPECT_TRUE(IsLit(frame, 15, 8));
    EXPECT_TRUE(IsLit(frame, 32, 9));
    EXPECT_TRUE(IsBlack(frame, 14, 9));
    EXPECT_TRUE(IsBlack(frame, 33, 9));
    EXPECT_TRUE(IsBlack(frame, 24, 7));
    EXPECT_TRUE(IsBlack(frame, 24, 11));

    // Drawn one by one, the frame is the same.
    renderer->bBatchingEnabled = false;
    const std::vector<RGB> alone = Frame(draws);
    EXPECT_EQ(draws, 3u);
    EXPECT_EQ(alone, frame);
}

TEST_F(RendererBatchingDrawTest, ARunLongerThanTheIndexCapacityDrawsEveryShape)
{
    // Thirty cubes of 36 indices in one material: after 22 the batch holds
    // 792 indices and has no room left for the reserve of 256 of 1,024, so
    // it is drawn and the other 8 make a second batch.
    GFXMesh* cube = Cube();
    GFXMaterial* red = Material(0x800000FFu);
    const float xs[6] = {-6.25f, -3.75f, -1.25f, 1.25f, 3.75f, 6.25f};
    const float ys[5] = {-5.0f, -2.5f, 0.0f, 2.5f, 5.0f};
    for (float y : ys)
        for (float x : xs)
            Shape(cube, red, x, y, 0.0f);

    u32 draws = 0;
    Frame(draws);
    const std::vector<RGB> frame = Frame(draws);
    EXPECT_EQ(draws, 2u);
    ASSERT_EQ(frame.size(), (size_t)kSide * kSide);
    // Each cube's middle section (side 1 at z = 0) covers its centre's
    // pixel; halfway between two columns or rows nothing is drawn.
    for (float y : ys)
        for (float x : xs)
        {
            EXPECT_TRUE(IsLit(frame, (int)ToPixel(x), (int)ToPixel(y))) << x << ", " << y;
            EXPECT_TRUE(IsBlack(frame, (int)ToPixel(x + 1.25f), (int)ToPixel(y))) << x << ", " << y;
            EXPECT_TRUE(IsBlack(frame, (int)ToPixel(x), (int)ToPixel(y + 1.25f))) << x << ", " << y;
        }

    renderer->bBatchingEnabled = false;
    const std::vector<RGB> alone = Frame(draws);
    EXPECT_EQ(draws, 30u);
    EXPECT_EQ(alone, frame);
}

TEST_F(RendererBatchingDrawTest, RecordsAreSortedByPriorityThenDistance)
{
    // Sixty cubes at scattered depths: twenty in a material of priority 200,
    // twenty of priority 100, twenty half transparent. The opaque records go
    // by priority (high first), then near to far; the transparent ones far
    // to near. Distances are the squared distances from the camera at
    // (0, 0, 20) to each cube's centre, worked out from the placement.
    GFXMesh* cube = Cube();
    GFXMaterial* high = Material(0x800000FFu);
    high->SetSortPriority(200);
    GFXMaterial* low = Material(0x008000FFu);
    low->SetSortPriority(100);
    GFXMaterial* glass = Material(0x000080FFu);
    glass->SetOpacity(128);
    GFXMaterial* materials[3] = {high, low, glass};
    struct Placed
    {
        Object* object;
        float sqrDistance;
        u32 kind;
    };
    std::vector<Placed> placed;
    for (u32 i = 0; i < 60; ++i)
    {
        const float x = -6.0f + 2.0f * (float)(i % 7), y = -6.0f + 1.5f * (float)(i / 7);
        const float z = -0.25f * (float)((i * 17) % 60);
        const u32 kind = i % 3;
        placed.push_back({Shape(cube, materials[kind], x, y, z), x * x + y * y + (20.0f - z) * (20.0f - z), kind});
    }
    u32 draws = 0;
    Frame(draws);

    auto expected = [&](bool transparent) {
        std::vector<Placed> out;
        for (const Placed& p : placed)
            if ((p.kind == 2) == transparent)
                out.push_back(p);
        std::stable_sort(out.begin(), out.end(), [&](const Placed& a, const Placed& b) {
            if (a.kind != b.kind)
                return a.kind < b.kind; // priority 200 before 100
            return transparent ? a.sqrDistance > b.sqrDistance : a.sqrDistance < b.sqrDistance;
        });
        return out;
    };
    const std::vector<Placed> opaque = expected(false), transparent = expected(true);
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), (u32)opaque.size());
    ASSERT_EQ(renderer->GetTransparentList().GetCount(), (u32)transparent.size());
    for (u32 i = 0; i < opaque.size(); ++i)
        EXPECT_EQ(renderer->GetOpaqueList()[i].pObject, opaque[i].object) << i;
    for (u32 i = 0; i < transparent.size(); ++i)
        EXPECT_EQ(renderer->GetTransparentList()[i].pObject, transparent[i].object) << i;
}

// Three cubes of one material, near to far; a narrow projector above the
// middle one. The first cube waits in the batch, the middle one (lit by the
// projector) is not merged with the next: the batch is drawn with it as
// its last subset, and the far cube alone. Without the projector the three
// are one draw.
TEST_F(RendererBatchingDrawTest, ARecordWithAProjectorEndsItsBatch)
{
    GFXMesh* cube = Cube();
    GFXMaterial* red = Material(0x800000FFu);
    Shape(cube, red, -3.0f, 0.0f, 0.0f);
    Shape(cube, red, 0.0f, 0.0f, -2.0f);
    Shape(cube, red, 3.0f, 0.0f, -4.0f);
    Object* projector = scene->CreateObject(Object::kTypeProjector);
    ASSERT_NE(projector, nullptr);
    projector->GetTransform().SetTranslation(Vector3(0.0f, 5.0f, -2.0f), Transform::kParentSpace);
    Quaternion down;
    down.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 1.5707964f);
    projector->GetTransform().SetRotation(down, Transform::kParentSpace);
    ObjectProjectorAttributes* attributes = projector->GetProjectorAttributes();
    attributes->SetPerspFov(0.3f);
    attributes->SetClipMax(20.0f);
    const u8 white[4 * 4 * 3] = {255, 255, 255};
    GFXTexture* picture = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(picture));
    resources.push_back(picture);
    ASSERT_TRUE(picture->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 4, 4, white, 1, false,
                                          0));
    attributes->SetMapAsTexture(picture);

    const struct
    {
        const char* name;
        bool projector;
        u32 draws;
    } rows[] = {{"without the projector", false, 1}, {"with it over the middle cube", true, 2}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.projector)
            projector->AddFlags(Object::kFlagVisible);
        else
            projector->RemoveFlags(Object::kFlagVisible);
        u32 draws = 0;
        Frame(draws);
        EXPECT_EQ(renderer->GetProjectorList().GetCount(), row.projector ? 1u : 0u);
        EXPECT_EQ(draws, row.draws);
        EXPECT_FALSE(renderer->IsBatchInProgress());
    }
}

} // namespace
