// Geometry batching in a whole frame: scenes of 1,000 and 10,000 small
// static cubes (8 vertices, 36 indices each) sharing 10 materials, drawn by
// the renderer with batching on and off. Each run reports the shape draw
// calls per frame ("draws") beside the frame time. Two layouts: "mixed",
// sheets of 40 x 25 cubes (one sheet per 1,000, 30 units apart in depth) in
// which near-to-far sorting interleaves the materials, and "layered", each
// material's cubes in a layer of its own depth (10 x 10 cubes per sheet,
// sheets 2 units apart inside the layer), so that each material is one run
// (cut into batches by the 1,024-index capacity). Runs headless on Mesa
// (EGL surfaceless); the cubes cover a few pixels each, so the figures are
// the cost of the draws, not of filling pixels. Like the player, the program
// keeps freed memory for reuse (Support/BenchMain.cpp): Mesa takes and gives
// back per-draw memory every frame, which under the C library's defaults
// (GLIBC_TUNABLES=glibc.malloc.perturb=0 asks for them) is faulted in again
// frame after frame, the more so once an earlier scene has moved the
// library's thresholds.
//
// The raw side draws the same cubes straight through GL with a one-colour
// program: each frame it sorts the cubes near to far (by material first
// when the renderer's device does), and either draws each cube with its own
// translation (unbatched) or copies runs of same-material cubes, translated,
// into one dynamic buffer pair and draws each run cut at 1,024 indices
// (batched). It is the floor of the renderer's work: what the scene graph,
// the display lists, the device's state and the batch buffers add on top.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kCounts[2] = {1000, 10000};
const u32 kMaterials = 10;
const u32 kSide = 128; // target pixels per side
const u32 kBatchIndices = 1024;

const float kCorner[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                             {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                             {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
const u16 kIndices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                          3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
const Vector3 kEye(0.0f, 0.0f, 160.0f);

// Where cube i of count goes, and its material.
void Place(u32 i, bool layered, u32 count, Vector3& at, u32& material)
{
    if (layered)
    {
        // Layers 40 units apart: no cube of a layer is nearer than any of the
        // layer in front.
        const u32 perMaterial = count / kMaterials;
        material = i / perMaterial;
        const u32 k = i % perMaterial, sheet = k / 100, cell = k % 100;
        at = Vector3(-9.0f + 2.0f * (float)(cell % 10), -9.0f + 2.0f * (float)(cell / 10),
                     -40.0f * (float)material - 2.0f * (float)sheet);
    }
    else
    {
        const u32 sheet = i / 1000, row = (i % 1000) / 40, column = i % 40;
        material = row * kMaterials / 25;
        at = Vector3(-39.0f + 2.0f * (float)column, -24.0f + 2.0f * (float)row, -(float)row - 30.0f * (float)sheet);
    }
}

GLuint CompileShader(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The raw side's GL objects: a one-colour program, the cube's static buffers
// and the dynamic batch buffers.
struct RawGL
{
    GLuint iProgram = 0;
    GLint iViewProjection = -1, iTranslation = -1, iColor = -1;
    GLuint aBuffers[4] = {0, 0, 0, 0}; // cube vertices, cube indices, batch vertices, batch indices

    bool Init()
    {
        const GLuint vs = CompileShader(GL_VERTEX_SHADER, "attribute vec3 p; uniform mat4 vp; uniform vec3 t;\n"
                                                          "void main() { gl_Position = vp * vec4(p + t, 1.0); }\n");
        const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, "precision mediump float; uniform vec4 c;\n"
                                                            "void main() { gl_FragColor = c; }\n");
        if (!vs || !fs)
            return false;
        iProgram = glCreateProgram();
        glAttachShader(iProgram, vs);
        glAttachShader(iProgram, fs);
        glBindAttribLocation(iProgram, 0, "p");
        glLinkProgram(iProgram);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(iProgram, GL_LINK_STATUS, &ok);
        if (!ok)
            return false;
        iViewProjection = glGetUniformLocation(iProgram, "vp");
        iTranslation = glGetUniformLocation(iProgram, "t");
        iColor = glGetUniformLocation(iProgram, "c");
        glGenBuffers(4, aBuffers);
        glBindBuffer(GL_ARRAY_BUFFER, aBuffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(kCorner), kCorner, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, aBuffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
        return glGetError() == GL_NO_ERROR;
    }

    void Close()
    {
        if (aBuffers[0])
            glDeleteBuffers(4, aBuffers);
        if (iProgram)
            glDeleteProgram(iProgram);
    }
};

struct Layout
{
    Scene* pScene = nullptr;
    std::vector<Vector3> aAt;
    std::vector<u32> aMaterial;
};

struct Setup
{
    // The kernel's home; goes last, with what the kernel left in it.
    QovBench::ScratchFolder oHome{"qov-bench"};
    GLES2Context* pContext = nullptr;
    Renderer* pRenderer = nullptr;
    Layout aLayouts[2][2]; // [count][mixed, layered]
    GFXMesh* pMesh = nullptr;
    std::vector<GFXMaterial*> aMaterials;
    RawGL oRaw;
    bool bMaterialFirst = false;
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
        bMaterialFirst = device->oCaps.bMaterialFirstSorting;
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
        for (u32 c = 0; c < 2; ++c)
            for (u32 layout = 0; layout < 2; ++layout)
            {
                const std::string name = std::string(layout ? "Layered" : "Mixed") + std::to_string(kCounts[c]);
                Layout& l = aLayouts[c][layout];
                l.pScene = k->GetSceneFactory()->GetScene(String(name.c_str()));
                if (!l.pScene || !Populate(l, layout == 1, kCounts[c]))
                    return;
            }
        sError = "the raw GL side cannot be made";
        if (!oRaw.Init())
            return;
        bOk = true;
    }

    bool Populate(Layout& l, bool layered, u32 count)
    {
        Scene* scene = l.pScene;
        scene->GetSettings().iBackgroundColor = 0x000000FFu;
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        if (!camera)
            return false;
        camera->GetTransform().SetTranslation(kEye, Transform::kParentSpace);
        scene->SetActiveCamera(camera);
        for (u32 i = 0; i < count; ++i)
        {
            Object* o = scene->CreateObject(Object::kTypeShape);
            if (!o || !o->GetShapeAttributes()->CreateMeshInstance(pMesh))
                return false;
            Vector3 at;
            u32 material;
            Place(i, layered, count, at, material);
            o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, aMaterials[material]);
            o->GetTransform().SetTranslation(at, Transform::kParentSpace);
            o->AddFlags(Object::kFlagVisible);
            l.aAt.push_back(at);
            l.aMaterial.push_back(material);
        }
        return true;
    }

    GFXMesh* MakeCube()
    {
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
        oRaw.Close();
        for (auto& perCount : aLayouts)
            for (Layout& l : perCount)
                if (l.pScene)
                    l.pScene->Release();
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

std::string Label(const benchmark::State& state)
{
    return std::string(state.range(0) ? "batched" : "unbatched") + (state.range(1) ? ", layered" : ", mixed");
}

// range(0): batching on (1) or off (0); range(1): layered (1) or mixed (0);
// range(2): the number of cubes.
void BM_Frame(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    Scene* scene = s.aLayouts[state.range(2) == kCounts[1]][state.range(1)].pScene;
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
    state.SetLabel(Label(state));
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{1, 0}, {0, 1}, {kCounts[0], kCounts[1]}})
    ->ArgNames({"batched", "layered", "cubes"})
    ->Unit(benchmark::kMillisecond);

// The same cubes and ranges, straight through GL.
void BM_RawFrame(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    const Layout& l = s.aLayouts[state.range(2) == kCounts[1]][state.range(1)];
    const bool batched = state.range(0) != 0;
    // The camera the renderer sets up for this scene.
    s.pRenderer->Draw(l.pScene, true);
    Matrix44 view, projection;
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    device->GetViewMatrix(&view);
    device->GetProjMatrix(&projection);
    const Matrix44 viewProjection = view * projection;
    const RawGL& gl = s.oRaw;
    const u32 count = (u32)l.aAt.size();
    std::vector<u32> order(count);
    std::vector<float> sqrDistance(count);
    for (u32 i = 0; i < count; ++i)
        sqrDistance[i] = l.aAt[i].SqrDistTo(kEye);
    std::vector<float> vertices;
    std::vector<u16> indices;
    vertices.reserve(kBatchIndices * 3);
    indices.reserve(kBatchIndices);
    float colors[kMaterials][4];
    for (u32 m = 0; m < kMaterials; ++m)
    {
        const u32 c = s.aMaterials[m]->GetEmissive();
        for (u32 k = 0; k < 4; ++k)
            colors[m][k] = (float)((c >> (24 - 8 * k)) & 0xFF) / 255.0f;
    }
    u32 draws = 0;
    auto flush = [&]() {
        if (indices.empty())
            return;
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(indices.size() * sizeof(u16)), indices.data(),
                     GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, (GLsizei)indices.size(), GL_UNSIGNED_SHORT, nullptr);
        ++draws;
        vertices.clear();
        indices.clear();
    };
    for (auto _ : state)
    {
        draws = 0;
        glViewport(0, 0, kSide, kSide);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(gl.iProgram);
        glUniformMatrix4fv(gl.iViewProjection, 1, GL_FALSE, viewProjection.m);
        for (u32 i = 0; i < count; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
            if (s.bMaterialFirst && l.aMaterial[a] != l.aMaterial[b])
                return l.aMaterial[a] < l.aMaterial[b];
            return sqrDistance[a] != sqrDistance[b] ? sqrDistance[a] < sqrDistance[b] : a < b;
        });
        glEnableVertexAttribArray(0);
        if (!batched)
        {
            glBindBuffer(GL_ARRAY_BUFFER, gl.aBuffers[0]);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.aBuffers[1]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            for (u32 i : order)
            {
                glUniform4fv(gl.iColor, 1, colors[l.aMaterial[i]]);
                glUniform3f(gl.iTranslation, l.aAt[i].x, l.aAt[i].y, l.aAt[i].z);
                glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
                ++draws;
            }
        }
        else
        {
            glBindBuffer(GL_ARRAY_BUFFER, gl.aBuffers[2]);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.aBuffers[3]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glUniform3f(gl.iTranslation, 0.0f, 0.0f, 0.0f);
            u32 runMaterial = kMaterials;
            for (u32 i : order)
            {
                const u32 m = l.aMaterial[i];
                if (m != runMaterial || indices.size() + 36 > kBatchIndices)
                {
                    flush();
                    runMaterial = m;
                    glUniform4fv(gl.iColor, 1, colors[m]);
                }
                const u16 base = (u16)(vertices.size() / 3);
                for (u32 v = 0; v < 8; ++v)
                {
                    vertices.push_back(kCorner[v][0] + l.aAt[i].x);
                    vertices.push_back(kCorner[v][1] + l.aAt[i].y);
                    vertices.push_back(kCorner[v][2] + l.aAt[i].z);
                }
                for (u16 index : kIndices)
                    indices.push_back((u16)(index + base));
            }
            flush();
        }
        glDisableVertexAttribArray(0);
        glFinish();
    }
    // The device's record of the GL state no longer holds.
    GFXDeviceContext::ForgetBindings_GLES2();
    state.counters["draws"] = (double)draws;
    state.SetLabel(Label(state) + ", raw");
}
BENCHMARK(BM_RawFrame)
    ->ArgsProduct({{1, 0}, {0, 1}, {kCounts[0], kCounts[1]}})
    ->ArgNames({"batched", "layered", "cubes"})
    ->Unit(benchmark::kMillisecond);

} // namespace
