// The mesh draw: one small indexed mesh (a 4 x 4 grid of quads, 25 vertices,
// 96 indices) drawn 10,000 times through GFXDevice::Draw, against the same
// 10,000 glDrawElements calls with the program and vertex buffer the device
// bound and a GL index buffer holding the same indices.
// The device side pays for the render states, texture stages, program keys
// and constants of every draw; the raw side is the limit of that work.
// Runs headless on Mesa (EGL surfaceless).
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HeadlessDevice.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kDraws = 10000;
const u32 kGrid = 4; // quads per side
const u32 kSide = 64; // target pixels per side
// The mesh covers the middle tenth of the target (a few pixels): the
// figures are the cost of issuing draws, not of filling pixels.
const f32 kExtent = 0.1f;

struct Setup
{
    QovBench::HeadlessHost oHost;
    GLES2Context* pContext = nullptr;
    ResourceFactory oFactory;
    GFXDevice* pDevice = nullptr;
    GFXMaterial* pMaterial = nullptr;
    GFXVertexBuffer* pVertices = nullptr;
    GFXIndexBuffer* pIndices = nullptr;
    GLint iProgram = 0;
    GLuint iRawIndices = 0;
    std::vector<u16> aIndices;
    bool bOk = false;
    const char* sError = "no headless GLES2 context";

    Setup()
    {
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(kSide, kSide))
            return;
        oFactory.SetCreateFunction(Resource::kTypeTexture, &QovBench::CreateTexture);
        oFactory.SetCreateFunction(Resource::kTypeMaterial, &QovBench::CreateMaterial);
        pDevice = new GFXDevice();
        pDevice->SetResourceFactory(&oFactory);
        oHost.pDevice = pDevice;
        GFXResourceHost::Install(&oHost);
        sError = "the device did not start";
        if (!pDevice->Init(0, 0, kSide, kSide, false, true, 0, false, pContext, false, false))
            return;
        sError = "the mesh could not be made";

        const u32 n = kGrid + 1;
        if (!GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, n * n,
                                     &pVertices) ||
            !pVertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
            return;
        for (u32 y = 0; y < n; ++y)
            for (u32 x = 0; x < n; ++x)
            {
                f32* p = pVertices->GetLockedFloats(y * n + x, GFXVertexBuffer::kComponentPosition);
                p[0] = kExtent * (-1.0f + 2.0f * x / kGrid);
                p[1] = kExtent * (-1.0f + 2.0f * y / kGrid);
                p[2] = 0.0f;
                pVertices->GetLockedFloats(y * n + x, GFXVertexBuffer::kComponentNormal)[2] = 1.0f;
            }
        pVertices->Unlock();

        const u32 count = kGrid * kGrid * 6;
        if (!GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, count, &pIndices) ||
            !pIndices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
            return;
        for (u32 y = 0; y < kGrid; ++y)
            for (u32 x = 0; x < kGrid; ++x)
            {
                const u16 a = (u16)(y * n + x), b = (u16)(a + 1), c = (u16)(a + n), d = (u16)(c + 1);
                aIndices.insert(aIndices.end(), {a, b, c, c, b, d});
            }
        std::memcpy(pIndices->GetLockedData(), aIndices.data(), aIndices.size() * sizeof(u16));
        pIndices->Unlock();

        if (!GFXMaterial::Create(pMaterial))
            return;
        pMaterial->SetEmissive(0x204060ffu);
        pDevice->ResetMaterialOverrides();
        pDevice->BeginScene(true);
        pDevice->SetVertexSource(pVertices);
        pDevice->SetIndexSource(pIndices);
        pDevice->SetMaterial(pMaterial);
        pDevice->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleList;

        sError = "the first draw failed";
        // One untimed draw: programs are built and buffers uploaded, and the
        // GL bindings it leaves are those the raw side reuses.
        if (!pDevice->Draw(false, false, 15, 1.0f, 0.0f, 1.0f))
            return;
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        glGenBuffers(1, &iRawIndices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, iRawIndices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(aIndices.size() * sizeof(u16)), aIndices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // GL bindings were changed behind the device's back.
        GFXDeviceContext::ForgetBindings_GLES2();
        glFinish();
        sError = "the draw left no program bound";
        bOk = iProgram != 0 && glGetError() == GL_NO_ERROR;
    }
    ~Setup()
    {
        if (pDevice)
        {
            pDevice->SetVertexSource(nullptr);
            pDevice->SetIndexSource(nullptr);
            pDevice->SetMaterial(nullptr);
            if (pDevice->IsInitialized())
                pDevice->EndScene();
        }
        if (pMaterial)
            pMaterial->Release();
        if (pIndices)
            pIndices->Release();
        if (pVertices)
            pVertices->Release();
        if (iRawIndices)
            glDeleteBuffers(1, &iRawIndices);
        delete pDevice;
        GFXResourceHost::Install(nullptr);
        if (pContext)
            GLES2Context::Close(pContext);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_MeshDraw_Device(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        for (u32 i = 0; i < kDraws; ++i)
            s.pDevice->Draw(false, false, 15, 1.0f, 0.0f, 1.0f);
        glFinish();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kDraws);
}
BENCHMARK(BM_MeshDraw_Device)->Unit(benchmark::kMillisecond);

void BM_MeshDraw_RawGL(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    // The device's last draw left its program and constants in place, and
    // closed its attribute arrays; the raw side points them into the
    // device's vertex buffer once (position, normal, texture coordinates at
    // the generated programs' locations), binds the index buffer and draws.
    s.pDevice->Draw(false, false, 15, 1.0f, 0.0f, 1.0f);
    glUseProgram((GLuint)s.iProgram);
    glBindBuffer(GL_ARRAY_BUFFER, s.pVertices->GetDeviceBuffer());
    const GLsizei stride = s.pVertices->GetVertexSize();
    const struct
    {
        GLuint iLocation;
        GLint iSize;
        u32 iComponent;
    } kAttributes[] = {{0, 3, GFXVertexBuffer::kComponentPosition},
                       {1, 3, GFXVertexBuffer::kComponentNormal},
                       {5, 2, GFXVertexBuffer::kComponentTexCoord0}};
    for (const auto& a : kAttributes)
    {
        glVertexAttribPointer(a.iLocation, a.iSize, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>((uintptr_t)s.pVertices->GetComponentOffset(a.iComponent)));
        glEnableVertexAttribArray(a.iLocation);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.iRawIndices);
    const GLsizei count = (GLsizei)s.aIndices.size();
    for (auto _ : state)
    {
        for (u32 i = 0; i < kDraws; ++i)
            glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
        glFinish();
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (const auto& a : kAttributes)
        glDisableVertexAttribArray(a.iLocation);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GFXDeviceContext::ForgetBindings_GLES2();
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("glDrawElements failed");
    state.SetItemsProcessed((int64_t)state.iterations() * kDraws);
}
BENCHMARK(BM_MeshDraw_RawGL)->Unit(benchmark::kMillisecond);

} // namespace
