// Batching in a frame: small shapes sharing a material are drawn by the
// shape pass with one draw call, and look the same as when each is drawn
// on its own.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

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
    // A mesh of one indexed 8-vertex cube of side 1 (format 1).
    GFXMesh* Cube()
    {
        static const float kCorner[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                            {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                                            {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
        static const u16 kIndices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                         3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        EXPECT_NE(mesh, nullptr);
        resources.push_back(mesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        GFXIndexBuffer* ib = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 8,
                                            &vb));
        EXPECT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 36, &ib));
        vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
        for (u32 i = 0; i < 8; ++i)
        {
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentPosition), kCorner[i], 12);
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentNormal), kCorner[i], 12);
        }
        vb->Unlock();
        ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone);
        for (u32 i = 0; i < 36; ++i)
            ib->SetLockedIndex(i, kIndices[i]);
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
    // A shape at (x, y, z) drawing mesh with material.
    void Shape(GFXMesh* mesh, GFXMaterial* material, float x, float y, float z)
    {
        Object* o = scene->CreateObject(Object::kTypeShape);
        ASSERT_NE(o, nullptr);
        ObjectShapeAttributes* shape = o->GetShapeAttributes();
        ASSERT_TRUE(shape->CreateMeshInstance(mesh));
        shape->GetMeshInstance()->SetMaterial(0, material);
        o->GetTransform().SetTranslation(Vector3(x, y, z), Transform::kParentSpace);
        o->AddFlags(Object::kFlagVisible);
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

} // namespace
