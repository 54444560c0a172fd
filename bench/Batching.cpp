// Geometry batching in a whole frame: a scene of 1,000 small static cubes
// (8 vertices, 36 indices each) sharing 10 materials, drawn by the renderer
// with batching on and off. Each run reports the shape draw calls per frame
// ("draws") beside the frame time. Two layouts: "mixed", a 40 x 25 grid in
// which near-to-far sorting interleaves the materials, and "layered", each
// material's 100 cubes in a layer of its own depth, so that each material
// is one run (cut into batches by the 1,024-index capacity). Runs headless on Mesa (EGL surfaceless);
// the cubes cover a few pixels each, so the figures are the cost of the
// draws, not of filling pixels.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/ScratchFolder.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kShapes = 1000;
const u32 kMaterials = 10;
const u32 kSide = 128; // target pixels per side

struct Setup
{
    // The kernel's home; goes last, with what the kernel left in it.
    QovBench::ScratchFolder oHome{"qov-bench"};
    GLES2Context* pContext = nullptr;
    Renderer* pRenderer = nullptr;
    Scene* apScenes[2] = {nullptr, nullptr}; // mixed, layered
    GFXMesh* pMesh = nullptr;
    std::vector<GFXMaterial*> aMaterials;
    bool bOk = false;
    const char* sError = "no headless GLES2 context";

    Setup()
    {
        Kernel* k = Kernel::GetInstance();
        if (!oHome.IsValid() || !k->Init(Kernel::kModePlayer))
            return;
        k->SetHomeDirectory(String(oHome.Path().c_str()) + "/");
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(kSide, kSide))
            return;
        GFXDevice* device = k->GetGFXDevice();
        device->SetResourceFactory(k->GetResourceFactory());
        sError = "the device does not start";
        if (!device->Init(0, 0, kSide, kSide, false, true, 0, false, pContext, false, false))
            return;
        sError = "the scene cannot be made";
        pRenderer = new Renderer();
        pMesh = MakeCube();
        if (!pMesh)
            return;
        for (u32 i = 0; i < kMaterials; ++i)
        {
            GFXMaterial* m = static_cast<GFXMaterial*>(
                k->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
            if (!m)
                return;
            m->SetEmissive(0x100000FFu * (i + 1));
            m->SetAmbient(0x000000FFu);
            m->SetDiffuse(0x000000FFu);
            m->SetSpecular(0x000000FFu);
            aMaterials.push_back(m);
        }
        for (u32 layout = 0; layout < 2; ++layout)
        {
            Scene* scene = k->GetSceneFactory()->GetScene(String(layout ? "Layered" : "Mixed"));
            apScenes[layout] = scene;
            if (!scene || !Populate(scene, layout == 1))
                return;
        }
        bOk = true;
    }

    bool Populate(Scene* scene, bool layered)
    {
        scene->GetSettings().iBackgroundColor = 0x000000FFu;
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        if (!camera)
            return false;
        camera->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 160.0f), Transform::kParentSpace);
        scene->SetActiveCamera(camera);
        for (u32 i = 0; i < kShapes; ++i)
        {
            Object* o = scene->CreateObject(Object::kTypeShape);
            if (!o || !o->GetShapeAttributes()->CreateMeshInstance(pMesh))
                return false;
            Vector3 at;
            u32 material;
            if (layered)
            {
                // Layers 40 units apart: no cube of a layer is nearer than
                // any of the layer in front.
                material = i / 100;
                const u32 k = i % 100;
                at = Vector3(-9.0f + 2.0f * (float)(k % 10), -9.0f + 2.0f * (float)(k / 10), -40.0f * (float)material);
            }
            else
            {
                const u32 row = i / 40, column = i % 40;
                material = row * kMaterials / 25;
                at = Vector3(-39.0f + 2.0f * (float)column, -24.0f + 2.0f * (float)row, -(float)row);
            }
            o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, aMaterials[material]);
            o->GetTransform().SetTranslation(at, Transform::kParentSpace);
            o->AddFlags(Object::kFlagVisible);
        }
        return true;
    }

    GFXMesh* MakeCube()
    {
        static const float kCorner[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                            {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                                            {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
        static const u16 kIndices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                         3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
        GFXVertexBuffer* vb = nullptr;
        GFXIndexBuffer* ib = nullptr;
        if (!subset ||
            !GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 8, &vb) ||
            !GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 36, &ib))
        {
            if (vb)
                vb->Release();
            if (ib)
                ib->Release();
            return mesh;
        }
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

    ~Setup()
    {
        for (Scene* scene : apScenes)
            if (scene)
                scene->Release();
        for (GFXMaterial* m : aMaterials)
            m->Release();
        if (pMesh)
            pMesh->Release();
        delete pRenderer;
        Kernel::GetInstance()->Shutdown(); // the device goes before its context
        if (pContext)
            GLES2Context::Close(pContext);
    }
};

Setup& Shared()
{
    static std::unique_ptr<Setup> setup(new Setup());
    return *setup;
}

// range(0): batching on (1) or off (0); range(1): layered (1) or mixed (0).
void BM_Frame(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    Scene* scene = s.apScenes[state.range(1)];
    s.pRenderer->bBatchingEnabled = state.range(0) != 0;
    s.pRenderer->Draw(scene, true); // programs and buffers made outside the timing
    u32 draws = 0;
    for (auto _ : state)
    {
        s.pRenderer->iShapeDrawCount = 0;
        s.pRenderer->Draw(scene, true);
        // Wait for the GPU as a presented frame would.
        glFinish();
        draws = s.pRenderer->iShapeDrawCount;
    }
    state.counters["draws"] = (double)draws;
    state.SetLabel(std::string(state.range(0) ? "batched" : "unbatched") + (state.range(1) ? ", layered" : ", mixed"));
}
BENCHMARK(BM_Frame)->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
