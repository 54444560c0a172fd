// A 16 x 16-chunk terrain (rolling hills, 33 x 33 samples a chunk) flown
// over by a camera 60 units up looking ahead and down, one step of a
// 64-position path per frame. The engine side is the renderer's frame: the
// terrain's update (level of detail, node meshes) and the drawing of the
// shown nodes. The raw side draws the same node meshes for the same
// positions, captured from the device at each of the engine's draws (its own
// GL copies of the vertices and indices drawn, since the engine rewrites or
// frees a node's buffers once the node leaves the view), with the same
// program: per node the model-view-projection rows, the vertex and index
// buffers and one glDrawElements. The engine should keep at least 0.8x the
// raw side's speed.
// Runs headless on Mesa (EGL surfaceless).
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kChunks = 16;  // per side
const u32 kSamples = 33; // per chunk side
const f32 kChunkSize = 32.0f;
const u32 kPath = 64; // camera positions
const u16 kSide = 64; // target pixels per side: draw cost, not fill

f32 Hills(f32 x, f32 z)
{
    return 8.0f * sinf(x / 40.0f) * cosf(z / 50.0f) + 3.0f * sinf((x + z) / 13.0f);
}

struct NodeDraw
{
    GLuint iVertices;
    GLuint iIndices;
    GLsizei iCount;
    GLsizei iStride;
    Vector3 vTranslation;
};

// The device's draws of one engine frame, with copies of the buffers drawn
// (taken at the draw: the engine may write over them later in the path).
struct DrawCapture : GFXDeviceRecorder
{
    struct Drawn
    {
        std::string vertices, indices;
        GLsizei iCount;
        GLsizei iStride;
        Vector3 vTranslation;
    };
    std::vector<Drawn> aDrawn;

    // A vertex or index buffer's bytes.
    template <class Buffer>
    static std::string Bytes(Buffer* buffer)
    {
        std::string out;
        if (buffer->Lock(Buffer::kLockModeRead, 0, 0, Buffer::kLockOptionNone))
        {
            out.assign(reinterpret_cast<const char*>(buffer->GetLockedData()), buffer->GetLockedSize());
            buffer->Unlock();
        }
        return out;
    }
    void Record(GFXDevice& d, const char* call, u32) override
    {
        GFXVertexBuffer* vb = d.oInput.pVertexSource;
        GFXIndexBuffer* ib = d.oInput.pIndexSource;
        if (strcmp(call, "Draw") != 0 || !vb || !ib)
            return;
        const f32* m = d.oInput.mModel.m;
        aDrawn.push_back({Bytes(vb), Bytes(ib), (GLsizei)ib->GetIndexCount(), (GLsizei)vb->GetVertexSize(),
                          Vector3(m[12], m[13], m[14])});
    }
};

struct Setup
{
    GLES2Context* pContext = nullptr;
    Scene* pScene = nullptr;
    Object* pCamera = nullptr;
    Renderer* pRenderer = nullptr;
    GLint iProgram = 0;
    GLint aRowLocations[4] = {-1, -1, -1, -1};
    i8 aOffsets[3] = {0, 0, 0}; // position, normal, first texture coordinates
    Matrix44 aViewProj[kPath];
    std::vector<NodeDraw> aDraws[kPath];
    bool bOk = false;
    const char* sError = "kernel did not start";
    std::map<std::string, GLuint> oBuffers; // the raw side's copies by content

    void PlaceCamera(u32 k)
    {
        const f32 t = (f32)k / kPath;
        const Vector3 p(96.0f + 320.0f * t, 60.0f, 40.0f + 300.0f * t);
        pCamera->GetTransform().SetTranslation(p, Transform::kParentSpace);
        Quaternion yaw, pitch;
        yaw.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 3.926991f); // toward +x +z
        pitch.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 0.5f);
        pCamera->GetTransform().SetRotation(yaw * pitch, Transform::kParentSpace);
        pCamera->Update(true);
    }

    Setup()
    {
        Kernel* kernel = Kernel::GetInstance();
        if (!kernel->Init(Kernel::kModePlayer))
            return;
        sError = "no headless GLES2 context";
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(kSide, kSide))
            return;
        sError = "the device did not start";
        GFXDevice* device = kernel->GetGFXDevice();
        device->SetResourceFactory(kernel->GetResourceFactory());
        if (!device->Init(0, 0, kSide, kSide, false, true, 0, false, pContext, false, false))
            return;
        sError = "the terrain was not made";
        pScene = kernel->GetSceneFactory()->GetScene(String("BenchTerrain"));
        if (!pScene || !pScene->CreateTerrain())
            return;
        Terrain* terrain = pScene->GetTerrain();
        for (u32 iz = 0; iz < kChunks; ++iz)
            for (u32 ix = 0; ix < kChunks; ++ix)
            {
                u32 index;
                if (!terrain->AddChunk(index))
                    return;
                TerrainGeometryMap& map = terrain->GetChunkAt(index).GetGeometryMap();
                if (!map.SetSize(kSamples))
                    return;
                const f32 x0 = kChunkSize * ix, z0 = kChunkSize * iz;
                // The first index runs along z.
                for (u32 j = 0; j < kSamples; ++j)
                    for (u32 i = 0; i < kSamples; ++i)
                        map.SetHeight((u8)i, (u8)j, Hills(x0 + j, z0 + i));
                map.ComputeNormals(false);
                terrain->SetChunkBoundingBoxAt(index, Box(Vector3(x0, -12.0f, z0),
                                                          Vector3(x0 + kChunkSize, 12.0f, z0 + kChunkSize)));
                terrain->SetChunkPositionAt(index, Vector3(x0 + kChunkSize * 0.5f, 0.0f, z0 + kChunkSize * 0.5f));
                terrain->UpdateChunkBoundingBoxAt(index);
            }
        terrain->RebuildChunkTree();
        terrain->SetMaterialEmissive(GFXColor(0x406030FFu));
        pCamera = pScene->CreateObject((u32)Object::kTypeCamera);
        if (!pCamera)
            return;
        pScene->SetActiveCamera(pCamera);
        pRenderer = new Renderer();

        // One engine frame per position (meshes built, programs linked) with
        // what it drew: the node meshes as the device had them, and the
        // view-projection.
        sError = "no node was drawn";
        DrawCapture capture;
        for (u32 k = 0; k < kPath; ++k)
        {
            PlaceCamera(k);
            capture.aDrawn.clear();
            device->pRecorder = &capture;
            const bool drawn = pRenderer->Draw(pScene, true);
            device->pRecorder = nullptr;
            if (!drawn)
                return;
            Matrix44 view, proj;
            device->GetViewMatrix(&view);
            device->GetProjMatrix(&proj);
            aViewProj[k] = proj * view;
            for (const DrawCapture::Drawn& d : capture.aDrawn)
                aDraws[k].push_back({Copy(GL_ARRAY_BUFFER, d.vertices), Copy(GL_ELEMENT_ARRAY_BUFFER, d.indices),
                                     d.iCount, d.iStride, d.vTranslation});
            GFXDeviceContext::ForgetBindings_GLES2();
            if (aDraws[k].empty())
                return;
        }
        // Every node mesh has the same layout.
        GFXVertexBuffer* vb = nullptr;
        if (!GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 1, &vb))
            return;
        aOffsets[0] = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        aOffsets[1] = vb->GetComponentOffset(GFXVertexBuffer::kComponentNormal);
        aOffsets[2] = vb->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
        vb->Release();
        // The program the terrain draws with: draw it once more alone.
        sError = "the terrain left no program with its matrix rows";
        pRenderer->DrawTerrainBase(pCamera, false);
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        const char* rows[4] = {"uVPModelViewProjRow0", "uVPModelViewProjRow1", "uVPModelViewProjRow2",
                               "uVPModelViewProjRow3"};
        for (u32 i = 0; i < 4; ++i)
            aRowLocations[i] = iProgram ? glGetUniformLocation((GLuint)iProgram, rows[i]) : -1;
        glFinish();
        bOk = iProgram != 0 && aRowLocations[0] >= 0 && glGetError() == GL_NO_ERROR;
    }
    // A GL buffer of the raw side holding bytes (one per distinct content).
    GLuint Copy(GLenum target, const std::string& bytes)
    {
        auto found = oBuffers.find(bytes);
        if (found != oBuffers.end())
            return found->second;
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(target, name);
        glBufferData(target, (GLsizeiptr)bytes.size(), bytes.data(), GL_STATIC_DRAW);
        glBindBuffer(target, 0);
        oBuffers[bytes] = name;
        return name;
    }
    ~Setup()
    {
        for (const auto& b : oBuffers)
            glDeleteBuffers(1, &b.second);
        if (pScene)
            pScene->Release();
        delete pRenderer;
        Kernel::GetInstance()->Shutdown();
        if (pContext)
            GLES2Context::Close(pContext);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_TerrainFlyOver_Engine(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    u32 k = 0, draws = 0;
    for (auto _ : state)
    {
        s.PlaceCamera(k);
        s.pRenderer->Draw(s.pScene, true);
        glFinish();
        draws += (u32)s.aDraws[k].size();
        k = (k + 1) % kPath;
    }
    state.counters["nodes/frame"] = benchmark::Counter((double)draws / (double)state.iterations());
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_TerrainFlyOver_Engine)->Unit(benchmark::kMicrosecond);

void BM_TerrainFlyOver_RawGL(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    // The engine's last draw left the terrain's program, its constants and
    // render states in place.
    s.pRenderer->Draw(s.pScene, true);
    s.pRenderer->DrawTerrainBase(s.pCamera, false);
    glUseProgram((GLuint)s.iProgram);
    const GLuint locations[3] = {0, 1, 5};
    const GLint sizes[3] = {3, 3, 2};
    for (GLuint l : locations)
        glEnableVertexAttribArray(l);
    u32 k = 0, draws = 0;
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const Matrix44& vp = s.aViewProj[k];
        for (const NodeDraw& d : s.aDraws[k])
        {
            Matrix44 model;
            model[12] = d.vTranslation.x, model[13] = d.vTranslation.y, model[14] = d.vTranslation.z;
            const Matrix44 mvp = vp * model;
            for (u32 i = 0; i < 4; ++i)
                glUniform4f(s.aRowLocations[i], mvp[i], mvp[4 + i], mvp[8 + i], mvp[12 + i]);
            glBindBuffer(GL_ARRAY_BUFFER, d.iVertices);
            for (u32 a = 0; a < 3; ++a)
                glVertexAttribPointer(locations[a], sizes[a], GL_FLOAT, GL_FALSE, d.iStride,
                                      reinterpret_cast<const void*>((uintptr_t)s.aOffsets[a]));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.iIndices);
            glDrawElements(GL_TRIANGLES, d.iCount, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
        draws += (u32)s.aDraws[k].size();
        k = (k + 1) % kPath;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLuint l : locations)
        glDisableVertexAttribArray(l);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GFXDeviceContext::ForgetBindings_GLES2();
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("glDrawElements failed");
    state.counters["nodes/frame"] = benchmark::Counter((double)draws / (double)state.iterations());
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_TerrainFlyOver_RawGL)->Unit(benchmark::kMicrosecond);

} // namespace
