// HUD drawing: RendererHUDManager::Draw of 1,000 visible textured picture
// elements (a 40 x 25 grid over an 800 x 480 headless target) per frame,
// against the same textured quads drawn raw with the same program (the one
// left bound by the manager's last draw) and the same texture: 1,000
// glDrawArrays calls of one quad each, and one glDrawArrays call of all of
// them (the manager sends elements that share their state as one draw).
// Every side ends with glFinish. Items are elements (quads).
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "HeadlessDevice.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Times a frame of grid quads drawn through the HUD manager and through plain GL calls. The three
// benchmarks use the one Setup that Shared builds on first use, and skip with its sError if it
// failed. BM_HUDDraw_Manager repeats DrawFrame; RawQuads runs one manager frame to get its
// program, then draws its own copy of the grid inside the same open scene. The grid arithmetic
// stands in both Setup and RawQuads, so a change to one must be made in the other.
const int kColumns = 40, kRows = 25, kElements = kColumns * kRows;

struct Setup
{
    QovBench::HeadlessDevice oDevice;
    GFXTexture* pTexture = nullptr;
    HUDTree* pTree = nullptr;
    RendererHUDManager oManager;
    // Null when the whole setup succeeded; otherwise pTree is null and DrawFrame must not be
    // called.
    const char* sError = nullptr;

    Setup()
    {
        sError = oDevice.Open(800, 480);
        if (sError)
            return;
        std::vector<u8> texels;
        // 768 bytes, three per texel; the casts wrap modulo 256, so the last texel, i = 255, is
        // (249, 253, 0).
        for (int i = 0; i < 16 * 16; ++i)
            texels.insert(texels.end(), {(u8)(i * 7), (u8)(i * 3), (u8)(255 - i)});
        if (!GFXTexture::CreateEmpty(pTexture) ||
            !pTexture->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 16, 16, texels.data(), 1,
                                        false, 0))
        {
            sError = "no texture";
            return;
        }
        pTree = new HUDTree();
        // Cell size in coordinates that run from -1 to 1: 2 / 40 = 0.05 wide and 2 / 25 = 0.08
        // high.
        const f32 w = 2.0f / kColumns, h = 2.0f / kRows;
        for (int i = 0; i < kElements; ++i)
        {
            HUDElement* e = pTree->CreateElement(HUDElement::kTypePicture, nullptr);
            // The centre of the cell: element 41 is column 1, row 1, at (-0.925, -0.88).
            e->SetPosition(Vector2(-1.0f + w * ((f32)(i % kColumns) + 0.5f), -1.0f + h * ((f32)(i / kColumns) + 0.5f)));
            // 80% of a cell leaves gaps between neighbours, so the quads do not overlap.
            e->SetSize(Vector2(w * 0.8f, h * 0.8f));
            e->SetBackgroundColor(GFXColor(0x808080FFu));
            e->SetBorderColor(GFXColor(0u));
            e->SetBackgroundImage(pTexture);
        }
        oManager.SetDevice(oDevice.pDevice);
    }
    ~Setup()
    {
        oManager.Reset();
        if (pTree)
            pTree->Release();
        if (pTexture)
            pTexture->Release();
    }

    void DrawFrame()
    {
        GFXDevice* d = oDevice.pDevice;
        d->BeginScene(true);
        oManager.DrawTree(pTree);
        oManager.Draw();
        d->EndScene();
    }
};

// Kept until the process ends, so GL objects and any setup error carry over from one benchmark to
// the next.
Setup& Shared()
{
    static Setup* s = new Setup();
    return *s;
}

void BM_HUDDraw_Manager(benchmark::State& state)
{
    Setup& s = Shared();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        s.DrawFrame();
        // Waits for the GL to finish, so the time covers the drawing and not just the issuing of
        // commands.
        glFinish();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kElements);
}
BENCHMARK(BM_HUDDraw_Manager)->Unit(benchmark::kMillisecond);

// Once BeginScene has run, each way out must call EndScene, the early return included.
void RawQuads(benchmark::State& state, bool oneDraw)
{
    Setup& s = Shared();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    // One manager frame leaves the program of its quads bound, with its
    // constants set.
    s.oDevice.pDevice->BeginScene(true);
    s.oManager.DrawTree(s.pTree);
    s.oManager.Draw();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (!program)
    {
        s.oDevice.pDevice->EndScene();
        state.SkipWithError("the 2D program is not bound after the manager's frame");
        return;
    }
    // The same quads, two triangles each: position (x, y, 0), texture
    // coordinates (u, v) and the elements' colour (bytes r, g, b, a).
    struct Vertex
    {
        // 24 bytes: position at offset 0, u and v at 12, colour at 20.
        f32 x, y, z, u, v;
        u8 rgba[4];
    };
    std::vector<Vertex> vertices;
    const f32 w = 2.0f / kColumns, h = 2.0f / kRows;
    for (int i = 0; i < kElements; ++i)
    {
        const f32 cx = -1.0f + w * ((f32)(i % kColumns) + 0.5f), cy = -1.0f + h * ((f32)(i / kColumns) + 0.5f);
        // Half of the 80% size on each side of the centre: for i = 0, x runs from -0.995 to
        // -0.955.
        const f32 x0 = cx - w * 0.4f, x1 = cx + w * 0.4f, y0 = cy - h * 0.4f, y1 = cy + h * 0.4f;
        const Vertex quad[6] = {{x0, y0, 0, 0, 0, {128, 128, 128, 255}}, {x1, y0, 0, 1, 0, {128, 128, 128, 255}},
                                {x1, y1, 0, 1, 1, {128, 128, 128, 255}}, {x0, y0, 0, 0, 0, {128, 128, 128, 255}},
                                {x1, y1, 0, 1, 1, {128, 128, 128, 255}}, {x0, y1, 0, 0, 1, {128, 128, 128, 255}}};
        vertices.insert(vertices.end(), quad, quad + 6);
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
    glUseProgram((GLuint)program);
    // With a buffer bound, the pointer argument is an offset into it, so the bind must come first.
    // Locations 0, 2 and 5 have to be those the program uses for position, colour and texture
    // coordinates.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glEnableVertexAttribArray(0);
    // GL_TRUE scales the bytes to 0..1, so 128 reaches the shader as about 0.502.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          reinterpret_cast<const void*>(offsetof(Vertex, rgba)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(offsetof(Vertex, u)));
    glEnableVertexAttribArray(5);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.pTexture->GetDeviceHandle());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        // Both branches send the same 6,000 vertices; quad 2, for example, is vertices 12 to 17.
        if (oneDraw)
            glDrawArrays(GL_TRIANGLES, 0, kElements * 6);
        else
            for (int i = 0; i < kElements; ++i)
                glDrawArrays(GL_TRIANGLES, i * 6, 6);
        glFinish();
    }
    // GL keeps an error flag until it is read, so one check outside the timed loop catches a
    // failure in any iteration.
    const bool ok = glGetError() == GL_NO_ERROR;
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(2);
    glDisableVertexAttribArray(5);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    // The calls above changed bindings without the device context knowing; it has to drop what it
    // remembers before the device is used again.
    GFXDeviceContext::ForgetBindings_GLES2();
    s.oDevice.pDevice->EndScene();
    if (!ok)
        state.SkipWithError("glDrawArrays failed");
    state.SetItemsProcessed((int64_t)state.iterations() * kElements);
}
void BM_HUDDraw_RawGL(benchmark::State& state) { RawQuads(state, false); }
BENCHMARK(BM_HUDDraw_RawGL)->Unit(benchmark::kMillisecond);

void BM_HUDDraw_RawGLOneDraw(benchmark::State& state) { RawQuads(state, true); }
BENCHMARK(BM_HUDDraw_RawGLOneDraw)->Unit(benchmark::kMillisecond);

} // namespace
