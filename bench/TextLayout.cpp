// 2D text: a paragraph of 2,000 glyphs (words of proportional glyphs and
// blanks, wrapped into about forty lines) laid out and drawn through
// GFXDevice::Draw2DText, against a plain loop that writes the same six
// vertices per glyph from the width table with no layout at all (no
// conversion, breaks, alignment or clipping), alone and followed by the
// same upload and one glDrawArrays with the program the device bound.
// Items are glyphs. Runs headless on Mesa (EGL surfaceless) on a 64 x 64
// target: the glyphs are a pixel or two, so the figures are the cost of
// the layout and its vertices, not of filling pixels.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HeadlessDevice.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kGlyphs = 2000;
const u32 kSide = 64;
const float kTextHeight = 0.02f; // 50 cells a line

struct Setup
{
    QovBench::HeadlessHost oHost;
    GLES2Context* pContext = nullptr;
    ResourceFactory oFactory;
    GFXDevice* pDevice = nullptr;
    GFXTexture* pTexture = nullptr;
    GFXFont* pFont = nullptr;
    std::string sParagraph;
    GLint iProgram = 0;
    GLuint iRawBuffer = 0;
    bool bOk = false;
    const char* sError = "no headless GLES2 context";

    Setup()
    {
        // Words of 2 to 9 letters between blanks, 2,000 glyphs in all.
        u32 seed = 12345;
        while (sParagraph.size() < kGlyphs)
        {
            seed = seed * 1103515245u + 12345u;
            const u32 letters = 2 + (seed >> 16) % 8;
            for (u32 i = 0; i < letters && sParagraph.size() < kGlyphs - 1; ++i)
                sParagraph += (char)('a' + (seed >> (i + 3)) % 26);
            sParagraph += ' ';
        }
        sParagraph.resize(kGlyphs);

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

        sError = "the font could not be made";
        std::vector<u8> texels(256 * 256 * 4, 255);
        if (!GFXTexture::CreateEmpty(pTexture) ||
            !pTexture->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 256, 256,
                                        texels.data(), 1, false, 0) ||
            !GFXFont::Create(GFXFont::kFontTypeTexture, pFont))
            return;
        pFont->StaticFontSetTexture(pTexture);
        for (u32 g = 0; g < 256; ++g)
            pFont->StaticFontSetGlyphWidth((u8)g, 0.4f + 0.5f * (float)((g * 37) % 64) / 64.0f);

        // Room for the whole paragraph in one batch.
        sError = "the 2D buffer could not be made";
        pDevice->BeginScene(true);
        if (!pDevice->Check2DRenderingBuffer(kGlyphs * 6 + 6) || !pDevice->Draw2DBegin(false))
            return;
        sError = "the first text draw failed";
        if (!Draw())
            return;
        const GFXDevice::DynamicBufferSlot& slot = pDevice->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DRendering);
        sError = "the paragraph did not draw whole";
        if (slot.iNextVertex - slot.iFirstVertex != kGlyphs * 6 - 6 * CountBreaks())
            return;
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        glGenBuffers(1, &iRawBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, iRawBuffer);
        glBufferData(GL_ARRAY_BUFFER, kGlyphs * 6 * 5 * sizeof(float), nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        GFXDeviceContext::ForgetBindings_GLES2();
        glFinish();
        sError = "the draw left no program bound";
        bOk = iProgram != 0 && glGetError() == GL_NO_ERROR;
    }
    ~Setup()
    {
        if (pDevice && pDevice->IsInitialized())
        {
            pDevice->Draw2DEnd();
            pDevice->EndScene();
        }
        if (pFont)
            pFont->Release();
        if (pTexture)
            pTexture->Release();
        if (iRawBuffer)
            glDeleteBuffers(1, &iRawBuffer);
        delete pDevice;
        GFXResourceHost::Install(nullptr);
        if (pContext)
            GLES2Context::Close(pContext);
    }

    bool Draw()
    {
        return pDevice->Draw2DText(Vector2(-1, -1), Vector2(1, 1), 0.0f, sParagraph.c_str(), false, false, pFont,
                                   0x808080FFu, 0, kTextHeight, 1, 1, false, 0.0f, 0.0f, GFXFont::kNoCursor, 0, 0,
                                   0, 0.0f, 0.0f, 0.0f, 0.0f, false, false, nullptr);
    }
    // The blanks the layout turns into line breaks (not drawn).
    u32 CountBreaks()
    {
        std::vector<u8> glyphs(sParagraph.begin(), sParagraph.end());
        bool overflow = false;
        return pFont->ComputeGlyphListBreaks(glyphs.data(), (u32)glyphs.size(), false, 0.0f, 0.0f, kTextHeight, 1.0f,
                                             overflow);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

// The plain loop: six vertices (x, y, z, u, v) a glyph from the widths,
// the pen going back to the left edge a line lower at the right edge (so
// that as many glyphs land on screen as the layout's), no other layout.
void WriteVertices(const Setup& s, float* out)
{
    const float cell = kTextHeight * 2.0f, x = 1.0f / 16.0f;
    float pen = -1.0f, y = 1.0f - cell;
    for (u32 i = 0; i < kGlyphs; ++i)
    {
        const u8 g = (u8)s.sParagraph[i];
        const float w = (float)s.pFont->GetGlyphWidth(g) / 255.0f;
        if (pen + w * cell > 1.0f)
        {
            pen = -1.0f;
            y -= cell;
        }
        const float u0 = (float)(g % 16) * x, u1 = u0 + w * x;
        const float v1 = 1.0f - (float)(g / 16) * x, v0 = v1 - x;
        const float xl = pen, xr = pen + w * cell, yb = y, yt = y + cell;
        const float quad[6][5] = {{xl, yb, 0, u0, v0}, {xl, yt, 0, u0, v1}, {xr, yt, 0, u1, v1},
                                  {xr, yb, 0, u1, v0}, {xl, yb, 0, u0, v0}, {xr, yt, 0, u1, v1}};
        for (u32 k = 0; k < 6; ++k)
            for (u32 c = 0; c < 5; ++c)
                *out++ = quad[k][c];
        pen += w * cell;
    }
}

void BM_TextLayout_Device(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        s.Draw();
        glFinish();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kGlyphs);
}
BENCHMARK(BM_TextLayout_Device)->Unit(benchmark::kMicrosecond);

void BM_TextLayout_PlainLoop(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    std::vector<float> vertices(kGlyphs * 6 * 5);
    for (auto _ : state)
    {
        WriteVertices(s, vertices.data());
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kGlyphs);
}
BENCHMARK(BM_TextLayout_PlainLoop)->Unit(benchmark::kMicrosecond);

void BM_TextLayout_PlainLoopAndDraw(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    std::vector<float> vertices(kGlyphs * 6 * 5);
    glUseProgram((GLuint)s.iProgram);
    for (auto _ : state)
    {
        WriteVertices(s, vertices.data());
        glBindBuffer(GL_ARRAY_BUFFER, s.iRawBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(vertices.size() * sizeof(float)), vertices.data());
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (const void*)(3 * sizeof(float)));
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(kGlyphs * 6));
        glFinish();
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GFXDeviceContext::ForgetBindings_GLES2();
    state.SetItemsProcessed((int64_t)state.iterations() * kGlyphs);
}
BENCHMARK(BM_TextLayout_PlainLoopAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace
