// Pixels and GL state produced through the device: the frame's clear, render
// states applied from the context cache, triangles from client memory and
// from buffer objects, and textures of the formats the device uploads.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

typedef GFXDeviceContext Ctx;

// x, y, z, u, v
struct Vertex
{
    float x, y, z, u, v;
};

const Vertex kQuad[4] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {-1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};
// The render-state words the GLES2 back end applies itself; the others stay
// dirty for the program set-up.
const u32 kAppliedStates = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) |
                           (1u << 16) | (1u << 20) | (1u << 22) | (1u << 23);

const Vertex kTriangle[3] = {{-0.8f, -0.9f, 0, 0, 0}, {0.9f, -0.3f, 0, 0, 0}, {-0.2f, 0.85f, 0, 0, 0}};

class GFXDeviceDraw : public QovTest::GLDeviceFixture
{
protected:
    void PointStreams(const void* pointer, u32 buffer)
    {
        Ctx* ctx = Context();
        ctx->aStreamPointers[Ctx::kStreamPosition] = buffer ? nullptr : pointer;
        ctx->aStreamBuffers[Ctx::kStreamPosition] = buffer;
        ctx->aStreamStrides[Ctx::kStreamPosition] = sizeof(Vertex);
        ctx->aStreamOffsets[Ctx::kStreamPosition] = 0;
        ctx->aStreamPointers[Ctx::kStreamTexCoord0] = buffer ? nullptr : pointer;
        ctx->aStreamBuffers[Ctx::kStreamTexCoord0] = buffer;
        ctx->aStreamStrides[Ctx::kStreamTexCoord0] = sizeof(Vertex);
        ctx->aStreamOffsets[Ctx::kStreamTexCoord0] = 3 * sizeof(float);
    }

    // Draws texture (w x h texels) over a w x h viewport, nearest filtered,
    // so that pixel (x, y) shows texel (x, y) of the first row in memory.
    void DrawTexture(u32 texture, u32 w, u32 h)
    {
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseTextureProgram());
        Ctx* ctx = Context();
        ctx->aStages[0].iTexture = texture;
        ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagPoint);
        ctx->SetStageState(0, Ctx::kSSMinFilter, Ctx::kMinPoint);
        ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
        ctx->SetStageState(0, Ctx::kSSWrapV, Ctx::kWrapClamp);
        ctx->SetViewport(0, 0, w, h);
        PointStreams(kQuad, 0);
        ctx->ApplyChanges();
        ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
        ASSERT_TRUE(device->EndScene());
    }

    void ExpectTexels(const std::vector<RGB>& expected, u32 w, u32 h, const char* name)
    {
        const std::vector<RGB> all = ReadRGB();
        ASSERT_FALSE(all.empty());
        bool same = true;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
            {
                const RGB got = all[(size_t)y * kWidth + x];
                if (got != expected[(size_t)y * w + x])
                {
                    same = false;
                    ADD_FAILURE() << name << " texel (" << x << ", " << y << "): " << got << " instead of "
                                  << expected[(size_t)y * w + x];
                }
            }
        if (!same)
            SavePicture(name);
    }

    u32 MakeTexture(u32 format, u32 w, u32 h, const void* data)
    {
        u32 id = 0, second = 0;
        EXPECT_TRUE(device->CreateHardwareTexture2D(id, format, w, h, 1, 0, data, format, second, 0));
        return id;
    }
};

TEST_F(GFXDeviceDraw, TheSceneClearsToTheClearColourOnce)
{
    device->iClearColor = 0x336699ffu;
    ASSERT_TRUE(device->BeginScene(true));
    EXPECT_TRUE(device->IsInScene());
    EXPECT_FALSE(device->BeginScene(true));
    EXPECT_TRUE(device->EndScene());
    EXPECT_FALSE(device->IsInScene());
    EXPECT_FALSE(device->EndScene());
    EXPECT_TRUE(device->Swap());
    EXPECT_GE(device->GetTime(), 0.0f);
    const std::vector<RGB> all = ReadRGB();
    ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
    for (const RGB& p : all)
        ASSERT_EQ(p, (RGB{0x33, 0x66, 0x99}));

    // A scene opened without clearing keeps the picture; an explicit colour
    // clears without the device's colour.
    device->iClearColor = 0x0000ffffu;
    ASSERT_TRUE(device->BeginScene(false));
    EXPECT_EQ(Pixel(5, 7), (RGB{0x33, 0x66, 0x99}));
    EXPECT_TRUE(device->Clear(true, true, false, 0xff000000u));
    EXPECT_EQ(Pixel(5, 7), (RGB{255, 0, 0}));
    EXPECT_TRUE(device->EndScene());

    // A clear with colour writes off leaves the colour alone.
    ASSERT_TRUE(device->BeginScene(false));
    EXPECT_TRUE(device->Clear(false, true, true, 0x00ff00ffu));
    EXPECT_EQ(Pixel(31, 31), (RGB{255, 0, 0}));
    EXPECT_TRUE(device->EndScene());
}

TEST_F(GFXDeviceDraw, RenderStatesReachGLOnlyAsTheCacheSays)
{
    Ctx* ctx = Context();
    GLboolean mask[4];
    ctx->SetRenderState(Ctx::kRSColorWrite, 0);
    ctx->ApplyChanges();
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
    ctx->SetRenderState(Ctx::kRSColorWrite, 1);
    ctx->ApplyChanges();
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2]);
    EXPECT_FALSE(mask[3]);

    // Only the destination factor changes: one call with both.
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendOne);
    EXPECT_EQ(ctx->iDirtyRenderStates & kAppliedStates, 1u << Ctx::kRSBlendDst);
    ctx->ApplyChanges();
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE);
    EXPECT_EQ(ctx->iDirtyRenderStates & kAppliedStates, 0u);

    // A cull-face code without a GL face issues nothing and is cleared.
    ctx->SetRenderState(Ctx::kRSCullFace, Ctx::kCullFront);
    ctx->ApplyChanges();
    ctx->SetRenderState(Ctx::kRSCullFace, 14);
    ctx->ApplyChanges();
    GLint face = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
    EXPECT_EQ(ctx->iDirtyRenderStates & kAppliedStates, 0u);
    // Words the back end leaves to the programs stay flagged.
    EXPECT_NE(ctx->iDirtyRenderStates & (1u << Ctx::kRSAlphaRef), 0u);

    ctx->SetRenderState(Ctx::kRSDepthFunc, Ctx::kCompareGreater);
    ctx->SetRenderState(Ctx::kRSDepthTest, 1);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 1);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 1);
    ctx->SetRenderStateF(Ctx::kRSPolygonOffset, 2.5f);
    ctx->ApplyChanges();
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_GREATER);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) && glIsEnabled(GL_BLEND) && glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_TRUE(depthMask);
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_EQ(factor, 2.5f);
    EXPECT_EQ(units, 2.5f);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GFXDeviceDraw, TextureStagesAreBoundWithTheirWrapAndFilter)
{
    const unsigned char texels[4 * 4 * 4] = {0};
    const u32 first = MakeTexture(3, 4, 4, texels);
    const u32 second = MakeTexture(3, 4, 4, texels);
    ASSERT_TRUE(UseTextureProgram()); // samples stage 0 only
    Ctx* ctx = Context();

    struct Row
    {
        u32 wrapU, wrapV, mag, min;
        GLint glWrapU, glWrapV, glMag, glMin;
    };
    const Row rows[] = {
        {19, 20, 29, 28, GL_REPEAT, GL_MIRRORED_REPEAT, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
        {21, 22, 30, 25, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        {20, 19, 29, 24, GL_MIRRORED_REPEAT, GL_REPEAT, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST},
        {19, 19, 30, 27, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
        {19, 19, 30, 23, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR},
        {21, 21, 29, 26, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST},
    };
    for (const Row& row : rows)
    {
        ctx->aStages[0].iTexture = first;
        ctx->SetStageState(0, Ctx::kSSWrapU, row.wrapU);
        ctx->SetStageState(0, Ctx::kSSWrapV, row.wrapV);
        ctx->SetStageState(0, Ctx::kSSMagFilter, row.mag);
        ctx->SetStageState(0, Ctx::kSSMinFilter, row.min);
        ctx->aStages[1].iTexture = second;
        ctx->SetStageState(1, Ctx::kSSWrapU, Ctx::kWrapRepeat);
        ctx->ApplyChanges();
        EXPECT_EQ(ctx->iTextureStageCount, 0u);
        GLint active = 0, bound = 0, value = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((u32)bound, first);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, row.glWrapU) << row.wrapU;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
        EXPECT_EQ(value, row.glWrapV) << row.wrapV;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, row.glMag) << row.mag;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, row.glMin) << row.mag << "/" << row.min;

        // Stage 1 has no sampler in the program: bound, but untouched.
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((u32)bound, second);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
        glActiveTexture(GL_TEXTURE0);
    }
    device->DestroyHardwareTexture2D(first, 0);
    device->DestroyHardwareTexture2D(second, 0);
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u); // the dummy texture
}

TEST_F(GFXDeviceDraw, ATriangleFromClientMemoryOrFromBuffersGivesTheSamePixels)
{
    const u16 indices[3] = {0, 1, 2};
    auto draw = [&](int how, u32 vertexBuffer, u32 indexBuffer) {
        EXPECT_TRUE(device->BeginScene(true));
        EXPECT_TRUE(UseColorProgram(1.0f, 0.5f, 0.0f));
        PointStreams(kTriangle, vertexBuffer);
        Context()->ApplyChanges();
        if (how == 0)
            Context()->DrawPrimitive(GL_TRIANGLES, 0, 3);
        else if (how == 1)
            Context()->DrawIndexedPrimitivePointer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, indices);
        else
            Context()->DrawIndexedPrimitiveBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, indexBuffer);
        EXPECT_TRUE(device->EndScene());
        return ReadRGB();
    };

    device->iClearColor = 0x000000ffu;
    const std::vector<RGB> fromMemory = draw(0, 0, 0);
    size_t covered = 0;
    for (const RGB& p : fromMemory)
        covered += p != RGB{0, 0, 0};
    EXPECT_GT(covered, 100u);
    EXPECT_LT(covered, (size_t)kWidth * kHeight - 100);

    // The device keeps buffers of its own (the 2D quad).
    const u32 ownVertexBuffers = device->GetHardwareVertexBuffers().GetCount();
    u32 vb = 0, ib = 0;
    ASSERT_TRUE(device->CreateHardwareVertexBuffer(vb, 0, sizeof(kTriangle), 0));
    ASSERT_TRUE(device->UpdateHardwareVertexBuffer(vb, 0, sizeof(kTriangle), kTriangle, 0));
    ASSERT_TRUE(device->CreateHardwareIndexBuffer(ib, 2, sizeof(indices), 0));
    ASSERT_TRUE(device->UpdateHardwareIndexBuffer(ib, 0, sizeof(indices), indices, 1)); // discard first
    EXPECT_EQ(device->GetHardwareVertexBuffers().GetCount(), ownVertexBuffers + 1);
    EXPECT_EQ(device->GetHardwareIndexBuffers().GetCount(), 1u);

    EXPECT_EQ(draw(0, vb, 0), fromMemory);
    EXPECT_EQ(draw(1, 0, 0), fromMemory);
    EXPECT_EQ(draw(2, vb, ib), fromMemory);

    // Without a linked program nothing is drawn.
    EXPECT_TRUE(device->BeginScene(true));
    PointStreams(kTriangle, 0);
    Context()->DrawPrimitive(GL_TRIANGLES, 0, 3);
    EXPECT_TRUE(device->EndScene());
    EXPECT_EQ(Pixel(10, 10), (RGB{0, 0, 0}));

    device->DestroyHardwareVertexBuffer(vb);
    device->DestroyHardwareIndexBuffer(ib);
    EXPECT_EQ(device->GetHardwareVertexBuffers().GetCount(), ownVertexBuffers);
    EXPECT_FALSE(device->GetHardwareVertexBuffers().Contains(vb));
    EXPECT_TRUE(device->GetHardwareIndexBuffers().IsEmpty());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A call is skipped only where GL holds its value as the device last set
// it. What the device cannot know is set again: after GL was changed behind
// its back and the device told to forget (or the context made current
// again), the next apply gives back the viewport, the texture binding and
// the texture's parameters. Arrays that read client memory are disabled
// after their draw, since that memory may be gone before the next one.
TEST_F(GFXDeviceDraw, WhatTheDeviceCannotKnowIsSetAgain)
{
    const unsigned char texels[4 * 4 * 4] = {0};
    const u32 texture = MakeTexture(3, 4, 4, texels);
    ASSERT_TRUE(UseTextureProgram());
    Ctx* ctx = Context();
    ctx->aStages[0].iTexture = texture;
    ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagLinear);
    ctx->SetViewport(0, 0, 16, 8);
    ctx->ApplyChanges();

    const struct
    {
        const char* name;
        void (*forget)();
    } rows[] = {
        {"forgotten", [] { Ctx::ForgetAll_GLES2(); }},
        {"made current again", [] { ASSERT_TRUE(GLES2Context::GetCurrent()->MakeCurrent()); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        glViewport(0, 0, 1, 1);
        glActiveTexture(GL_TEXTURE0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        row.forget();
        ctx->ApplyChanges();
        GLint viewport[4] = {}, value = 0;
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 16);
        EXPECT_EQ(viewport[3], 8);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ((u32)value, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, GL_LINEAR);
    }

    PointStreams(kQuad, 0);
    ctx->ApplyChanges();
    ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
    for (const GLuint location : {0u, 5u}) // "aPosition", "aTexCoord0"
    {
        GLint enabled = 1;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << location;
    }
    device->DestroyHardwareTexture2D(texture, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The viewport reaches GL only when it changes; a run of draws that moves
// it back and forth must still land each quad in its own viewport.
TEST_F(GFXDeviceDraw, EachDrawFillsTheViewportItWasGiven)
{
    const u32 half = kWidth / 2;
    const struct
    {
        u32 x, y, w, h;
    } rows[] = {{0, 0, half, half}, {half, 0, half, half}, {half, 0, half, half}, {0, half, half, half},
                {0, 0, half, half}, {0, 0, kWidth, kHeight}};
    device->iClearColor = 0x000000ffu;
    for (const auto& row : rows)
    {
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseColorProgram(1.0f, 1.0f, 1.0f));
        PointStreams(kQuad, 0);
        // Another viewport first within the scene, then the row's one.
        Context()->SetViewport(row.x == 0 ? half : 0, row.y, half, half);
        Context()->ApplyChanges();
        Context()->SetViewport(row.x, row.y, row.w, row.h);
        Context()->ApplyChanges();
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], (GLint)row.x);
        EXPECT_EQ(viewport[1], (GLint)row.y);
        EXPECT_EQ(viewport[2], (GLint)row.w);
        EXPECT_EQ(viewport[3], (GLint)row.h);
        Context()->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
        ASSERT_TRUE(device->EndScene());
        const std::vector<RGB> all = ReadRGB();
        ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
        size_t wrong = 0;
        for (u32 y = 0; y < kHeight; ++y)
            for (u32 x = 0; x < kWidth; ++x)
            {
                const bool inside = x >= row.x && x < row.x + row.w && y >= row.y && y < row.y + row.h;
                wrong += all[(size_t)y * kWidth + x] != (inside ? RGB{255, 255, 255} : RGB{0, 0, 0});
            }
        EXPECT_EQ(wrong, 0u) << "viewport " << row.x << ", " << row.y << ", " << row.w << " x " << row.h;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GFXDeviceDraw, BuffersAreRefusedAsTheDeviceSays)
{
    const u8 data[16] = {0};
    u32 id = 99;
    // llvmpipe is not NVIDIA: no dynamic buffer objects.
    EXPECT_FALSE(device->CreateHardwareVertexBuffer(id, 0, 64, 1));
    EXPECT_EQ(id, 0u);
    id = 99;
    EXPECT_FALSE(device->CreateHardwareIndexBuffer(id, 2, 64, 1));
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(device->UpdateHardwareVertexBuffer(0, 0, 16, data, 0));
    ASSERT_TRUE(device->CreateHardwareVertexBuffer(id, 0, 64, 0));
    EXPECT_FALSE(device->UpdateHardwareVertexBuffer(id, 0, 16, nullptr, 0));
    device->DestroyHardwareVertexBuffer(id);
    device->DestroyHardwareVertexBuffer(0);

    // Where dynamic buffer objects exist, GLES2 makes them for streaming and
    // the GLES back end for dynamic drawing; static ones are static on both.
    device->oCaps.bDynamicBufferObjects = true;
    const GFXDevice::Driver driver = device->eDriver;
    const struct
    {
        GFXDevice::Driver eDriver;
        u32 iUsage;
        GLint iHint;
    } rows[] = {{GFXDevice::kDriverOpenGLES2, 1, GL_STREAM_DRAW},
                {GFXDevice::kDriverOpenGLES, 1, GL_DYNAMIC_DRAW},
                {GFXDevice::kDriverOpenGLES, 0, GL_STATIC_DRAW},
                {GFXDevice::kDriverOpenGLES2, 0, GL_STATIC_DRAW}};
    for (const auto& r : rows)
    {
        device->eDriver = r.eDriver;
        id = 0;
        ASSERT_TRUE(device->CreateHardwareVertexBuffer(id, 0, 64, r.iUsage));
        glBindBuffer(GL_ARRAY_BUFFER, id);
        GLint hint = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &hint);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(hint, r.iHint) << r.eDriver << " " << r.iUsage;
        device->DestroyHardwareVertexBuffer(id);
    }
    device->eDriver = driver;
    device->oCaps.bDynamicBufferObjects = false;

    // Render buffers need frame-buffer objects only: one of no size is
    // made (GL gives it empty storage) and listed until it is deleted.
    u32 renderBuffer = 0;
    ASSERT_TRUE(device->CreateHardwareRenderBuffer(renderBuffer, 16, 0, 0));
    EXPECT_NE(renderBuffer, 0u);
    EXPECT_TRUE(glIsRenderbuffer(renderBuffer));
    device->DestroyHardwareRenderBuffer(renderBuffer);
    EXPECT_FALSE(glIsRenderbuffer(renderBuffer));

    // The GLES2 body refuses a device that has not started.
    GFXDevice closed;
    closed.eDriver = GFXDevice::kDriverOpenGLES2;
    id = 99;
    EXPECT_FALSE(closed.CreateHardwareVertexBuffer(id, 0, 64, 0));
    EXPECT_EQ(id, 0u);
}

TEST_F(GFXDeviceDraw, RGBLevelsOfOddWidthUploadTightlyPacked)
{
    // 3 x 2 texels, 9-byte rows: at GL's default alignment of 4 the second
    // row would start 3 bytes late.
    const unsigned char texels[3 * 2 * 3] = {255, 0, 0,   0, 255, 0,   0, 0, 255,
                                             255, 255, 0, 0, 255, 255, 255, 0, 255};
    const u32 id = MakeTexture(1, 3, 2, texels);
    ASSERT_NE(id, 0u);
    DrawTexture(id, 3, 2);
    const std::vector<RGB> expected = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                       {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    ExpectTexels(expected, 3, 2, "rgb-odd-width");

    // A rectangle replaced in place.
    const unsigned char grey[3] = {128, 128, 128};
    EXPECT_TRUE(device->UpdateHardwareTexture2D(id, 0xFFFFFFFFu, 1, 1, 1, 1, 3, grey, 1, 0));
    DrawTexture(id, 3, 2);
    EXPECT_EQ(Pixel(1, 1), (RGB{128, 128, 128}));
    EXPECT_EQ(Pixel(2, 1), (RGB{255, 0, 255}));
    EXPECT_FALSE(device->UpdateHardwareTexture2D(id, 0, 0, 0, 1, 1, 3, grey, 11, 0));
    EXPECT_TRUE(device->UpdateHardwareTexture2D(0, 0, 0, 0, 1, 1, 3, grey, 1, 0));
    device->DestroyHardwareTexture2D(id, 0);
}

TEST_F(GFXDeviceDraw, ADXT1BlockDrawsItsTexels)
{
    // Colour 0 pure red, colour 1 pure green (565); colour 0 above colour 1
    // selects the four-colour mode. Index (x + y) & 1: a checkerboard.
    u32 indices = 0;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            indices |= ((x + y) & 1u) << (2 * (4 * y + x));
    const unsigned char block[8] = {0x00, 0xF8, 0xE0, 0x07, (unsigned char)indices, (unsigned char)(indices >> 8),
                                    (unsigned char)(indices >> 16), (unsigned char)(indices >> 24)};
    std::vector<RGB> expected;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            expected.push_back(((x + y) & 1u) ? RGB{0, 255, 0} : RGB{255, 0, 0});
    // The device uploads what the driver takes, whatever its record of the
    // extension says (the texture resource decompresses when it is off).
    const bool s3tc = device->oCaps.bS3TC;
    for (bool record : {true, false})
    {
        device->oCaps.bS3TC = record;
        const u32 id = MakeTexture(11, 4, 4, block);
        ASSERT_NE(id, 0u) << record;
        DrawTexture(id, 4, 4);
        ExpectTexels(expected, 4, 4, "dxt1");
        device->DestroyHardwareTexture2D(id, 0);
    }
    device->oCaps.bS3TC = s3tc;
}

TEST_F(GFXDeviceDraw, AnETC1BlockDrawsItsTexels)
{
    // Individual mode, no flip: the left two columns take base colour 1,
    // the right two base colour 2 (4-bit values widened by repetition);
    // both use modifier table 0 {2, 8, -2, -8}, indexed per texel by
    // (msb, lsb): 00 +2, 01 +8, 10 -2, 11 -8. Texel (x, y) is bit x * 4 + y.
    const int base[2][3] = {{0x8 * 17, 0x4 * 17, 0xC * 17}, {0x3 * 17, 0xA * 17, 0x6 * 17}};
    const int modifiers[4] = {2, 8, -2, -8};
    u32 msb = 0, lsb = 0;
    for (u32 x = 0; x < 4; ++x)
        for (u32 y = 0; y < 4; ++y)
        {
            const u32 code = (x + 2 * y) & 3u;
            msb |= (code >> 1) << (x * 4 + y);
            lsb |= (code & 1u) << (x * 4 + y);
        }
    const unsigned char block[8] = {0x83, 0x4A, 0xC6, 0x00,
                                    (unsigned char)(msb >> 8), (unsigned char)msb,
                                    (unsigned char)(lsb >> 8), (unsigned char)lsb};
    const u32 id = MakeTexture(23, 4, 4, block);
    ASSERT_NE(id, 0u);
    DrawTexture(id, 4, 4);
    auto clamp = [](int v) { return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    std::vector<RGB> expected;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
        {
            const int* b = base[x < 2 ? 0 : 1];
            const int m = modifiers[(x + 2 * y) & 3u];
            expected.push_back({clamp(b[0] + m), clamp(b[1] + m), clamp(b[2] + m)});
        }
    ExpectTexels(expected, 4, 4, "etc1");
    device->DestroyHardwareTexture2D(id, 0);
}

TEST_F(GFXDeviceDraw, TexturesTheDeviceCannotTakeAreRefusedWithoutALeftover)
{
    std::vector<unsigned char> data(64 * 64 * 4, 0x7F);
    // Size and level refusals come before a texture is made and leave the
    // caller's id; later ones write 0 in it (never a deleted name).
    struct Row
    {
        u32 format, width, height, levels, dataFormat;
        u32 id;
        const char* what;
    };
    const Row rows[] = {
        {18, 16, 16, 1, 18, 0, "PVRTC, which the driver refuses"},
        {21, 16, 16, 1, 21, 0, "PVRTC RGBA 4 bpp, which the driver refuses"},
        {3, 4, 4, 1, 1, 0, "RGB data for an RGBA texture"},
        {11, 4, 4, 1, 3, 0, "RGBA data for a DXT1 texture"},
        {16, 4, 4, 1, 0, 0, "a depth texture (no depth textures)"},
        {2, 4, 4, 1, 2, 0, "a format the device has no upload for"},
        {3, 0, 4, 1, 3, 123, "no width"},
        {3, 4, 4, 0, 3, 123, "no level"},
        {3, 1u << 20, 4, 1, 3, 123, "wider than the largest texture"},
    };
    for (const Row& row : rows)
    {
        u32 id = 123, second = 0;
        EXPECT_FALSE(device->CreateHardwareTexture2D(id, row.format, row.width, row.height, row.levels, 0,
                                                     data.data(), row.dataFormat, second, 0))
            << row.what;
        EXPECT_EQ(id, row.id) << row.what;
    }
    // With depth textures, a 24-bit one still needs 24-bit depth.
    const GFXDevice::Capabilities caps = device->oCaps;
    device->oCaps.bDepthTextures = true;
    device->oCaps.bDepth24 = false;
    u32 depth = 123, depthSecond = 0;
    EXPECT_FALSE(device->CreateHardwareTexture2D(depth, 15, 4, 4, 1, 0, nullptr, 0, depthSecond, 0));
    EXPECT_EQ(depth, 0u);
    device->oCaps = caps;
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u); // the dummy texture

    // Exactly the bytes of three levels of 64 x 32 RGBA (8192, 2048, 512):
    // the upload reads no further (ASan watches the end of the block).
    std::vector<unsigned char> exact(8192 + 2048 + 512, 0x40);
    u32 id = 0, second = 0;
    EXPECT_TRUE(device->CreateHardwareTexture2D(id, 3, 64, 32, 3, 0, exact.data(), 3, second, 0));
    EXPECT_NE(id, 0u);
    // An update with pixel data other than RGB or RGBA binds the texture on
    // unit 0 and uploads nothing (the binding changed behind the device,
    // which is told so).
    glBindTexture(GL_TEXTURE_2D, 0);
    Ctx::ForgetBindings_GLES2();
    EXPECT_FALSE(device->UpdateHardwareTexture2D(id, 0, 0, 0, 4, 4, 64, exact.data(), 11, second));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((u32)bound, id);
    device->DestroyHardwareTexture2D(id, second);
    // A full chain of DXT5 down to 1 x 1 and a device-only surface.
    std::vector<unsigned char> dxt(16 * (4 * 2 + 2 + 1 + 1 + 1), 0);
    EXPECT_TRUE(device->CreateHardwareTexture2D(id, 13, 16, 8, 5, 0, dxt.data(), 13, second, 0));
    device->DestroyHardwareTexture2D(id, second);
    EXPECT_TRUE(device->CreateHardwareTexture2D(id, 3, 48, 20, 1, 2, nullptr, 3, second, 0));
    device->DestroyHardwareTexture2D(id, second);
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u); // the dummy texture
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace

namespace {

TEST_F(GFXDeviceDraw, RenderIntoATextureThenDrawThatTexture)
{
    // The textures reach the device through the fixture's resource host.
    GFXTexture* color = nullptr;
    GFXTexture* depth = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(color));
    ASSERT_TRUE(GFXTexture::CreateEmpty(depth));
    ASSERT_TRUE(color->CreateColor32(8, 8, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone, false));
    ASSERT_TRUE(depth->CreateDepth16(8, 8, GFXTexture::kUsageRenderBuffer, 0));
    EXPECT_EQ(device->GetHardwareRenderBuffers().GetCount(), 1u);
    const u32 colorId = color->GetDeviceHandle();
    ASSERT_NE(colorId, 0u);

    u32 fbo = 77;
    EXPECT_FALSE(device->CreateRenderToTextureObject(color, nullptr, fbo)); // colour without depth
    EXPECT_EQ(fbo, 0u);
    ASSERT_TRUE(device->CreateRenderToTextureObject(color, depth, fbo));
    ASSERT_NE(fbo, 0u);
    u32 rtf = 0;
    EXPECT_FALSE(device->CreateRenderToFramebufferObject(depth, color, rtf)); // kinds swapped
    ASSERT_TRUE(device->CreateRenderToFramebufferObject(color, depth, rtf));
    EXPECT_FALSE(device->EnableRenderToTexture(fbo + rtf + 1000)); // never created

    // Left half yellow over blue, drawn into the texture.
    const Vertex leftHalf[4] = {{-1, -1, 0, 0, 0}, {0, -1, 0, 0, 0}, {-1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}};
    ASSERT_TRUE(device->BeginScene(false));
    ASSERT_TRUE(device->EnableRenderToTexture(fbo));
    EXPECT_EQ(device->GetRenderToTextureColor(), color);
    EXPECT_EQ(device->GetRenderToTextureDepth(), depth);
    EXPECT_FALSE(device->EnableRenderToFramebuffer(rtf)); // not while rendering to a texture
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((u32)bound, fbo);
    ASSERT_TRUE(UseColorProgram(1.0f, 1.0f, 0.0f));
    Context()->SetViewport(0, 0, 8, 8);
    device->Clear(true, true, false, 0x0000ffffu);
    PointStreams(leftHalf, 0);
    Context()->ApplyChanges();
    Context()->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
    EXPECT_TRUE(device->DisableRenderToTexture());
    EXPECT_EQ(device->GetRenderToTextureColor(), nullptr);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((u32)bound, context->GetDefaultFramebuffer());
    ASSERT_TRUE(device->EndScene());

    DrawTexture(colorId, 8, 8);
    std::vector<RGB> expected;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
            expected.push_back(x < 4 ? RGB{255, 255, 0} : RGB{0, 0, 255});
    ExpectTexels(expected, 8, 8, "render-to-texture");

    // The framebuffer object of the post effects takes its turn.
    ASSERT_TRUE(device->EnableRenderToFramebuffer(rtf));
    EXPECT_EQ(device->GetRenderToFramebufferColor(), color);
    EXPECT_TRUE(device->DisableRenderToFramebuffer());

    EXPECT_TRUE(device->DestroyRenderToTextureObject(fbo));
    EXPECT_EQ(fbo, 0u);
    EXPECT_TRUE(device->DestroyRenderToFramebufferObject(rtf));
    EXPECT_FALSE(device->EnableRenderToFramebuffer(rtf));
    color->Release();
    depth->Release();
    EXPECT_TRUE(device->GetHardwareRenderBuffers().IsEmpty());
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u); // the dummy texture
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A clear inside a scene writes colour and depth whatever the masks, and the
// draws after it write only what the context says. A near white quad, then
// a far green one: the green one is hidden only where the white one wrote
// depth, and the white one shows only where colour writes are on.
TEST_F(GFXDeviceDraw, AClearWithinASceneLeavesTheWriteMasksTheContextHolds)
{
    // z 0 lands at depth 0.5, z 0.5 at 0.75; the clear leaves depth 1.
    const Vertex farQuad[4] = {{-1, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 0, 0}, {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}};
    const struct
    {
        u32 iColorWrite, iDepthWrite;
        RGB oWant;
    } rows[] = {
        {1, 1, {255, 255, 255}}, // white in front, green behind it
        {1, 0, {0, 255, 0}},     // no depth written: green passes
        {0, 1, {255, 0, 0}},     // the clear's red stays, green behind the depth written
        {0, 0, {0, 255, 0}},
    };
    for (const auto& row : rows)
    {
        device->iClearColor = 0x000000ffu;
        ASSERT_TRUE(device->BeginScene(true));
        Ctx* ctx = Context();
        ctx->SetRenderState(Ctx::kRSDepthTest, 1); // less or equal
        ctx->SetRenderState(Ctx::kRSColorWrite, row.iColorWrite);
        ctx->SetRenderState(Ctx::kRSDepthWrite, row.iDepthWrite);
        ctx->ApplyChanges();
        ASSERT_TRUE(device->Clear(true, true, false, 0xff0000ffu));

        ASSERT_TRUE(UseColorProgram(1.0f, 1.0f, 1.0f));
        PointStreams(kQuad, 0);
        ctx->ApplyChanges();
        ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);

        ctx->SetRenderState(Ctx::kRSColorWrite, 1);
        ASSERT_TRUE(UseColorProgram(0.0f, 1.0f, 0.0f));
        PointStreams(farQuad, 0);
        ctx->ApplyChanges();
        ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
        ASSERT_TRUE(device->EndScene());

        const std::vector<RGB> all = ReadRGB();
        ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
        size_t wrong = 0;
        for (const RGB& p : all)
            wrong += p != row.oWant;
        EXPECT_EQ(wrong, 0u) << "colour write " << row.iColorWrite << ", depth write " << row.iDepthWrite << ": "
                             << all[0];
    }
}

// Texture parameters are kept per texture and every apply sends those of
// its stage: each draw of a 2 x 1 texture (black, white) over u from 0 to 2
// samples with the wrap and filter of its own stage states, and a texture
// made where a deleted one was starts from its own parameters.
TEST_F(GFXDeviceDraw, ATextureSamplesWithTheParametersOfEachDraw)
{
    // Pixel x samples s = (x + 0.5) / 8 texels; the columns below sit in the
    // four eighths of u. Linear filtering at s = 0.5625 weighs texel 1 by
    // 0.0625 (255 x 0.0625 = 16), at 1.5625 texel 0 by 0.0625 (239).
    const Vertex wideQuad[4] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 2, 0}, {-1, 1, 0, 0, 1}, {1, 1, 0, 2, 1}};
    const u32 columns[4] = {4, 12, 20, 28};
    const unsigned char blackWhite[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    const unsigned char whiteBlack[8] = {255, 255, 255, 255, 0, 0, 0, 255};
    struct Row
    {
        const char* sName;
        bool bRemake; // the texture deleted and made again, white then black
        u32 iWrap, iMag, iMin;
        unsigned char aWant[4]; // grey level at the four columns
    };
    const Row rows[] = {
        {"repeat, nearest", false, Ctx::kWrapRepeat, Ctx::kMagPoint, Ctx::kMinPoint, {0, 255, 0, 255}},
        {"clamp, nearest", false, Ctx::kWrapClamp, Ctx::kMagPoint, Ctx::kMinPoint, {0, 255, 255, 255}},
        {"mirror, nearest", false, Ctx::kWrapMirror, Ctx::kMagPoint, Ctx::kMinPoint, {0, 255, 255, 0}},
        {"repeat, linear", false, Ctx::kWrapRepeat, Ctx::kMagLinear, Ctx::kMinLinear, {16, 239, 16, 239}},
        {"clamp, nearest again", false, Ctx::kWrapClamp, Ctx::kMagPoint, Ctx::kMinPoint, {0, 255, 255, 255}},
        {"made again, clamp, nearest", true, Ctx::kWrapClamp, Ctx::kMagPoint, Ctx::kMinPoint, {255, 0, 0, 0}},
        {"made again, repeat, nearest", false, Ctx::kWrapRepeat, Ctx::kMagPoint, Ctx::kMinPoint, {255, 0, 255, 0}},
    };
    u32 texture = MakeTexture(3, 2, 1, blackWhite);
    ASSERT_NE(texture, 0u);
    device->iClearColor = 0x000000ffu;
    for (const Row& row : rows)
    {
        if (row.bRemake)
        {
            device->DestroyHardwareTexture2D(texture, 0);
            texture = MakeTexture(3, 2, 1, whiteBlack);
            ASSERT_NE(texture, 0u);
        }
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseTextureProgram());
        Ctx* ctx = Context();
        ctx->aStages[0].iTexture = texture;
        ctx->SetStageState(0, Ctx::kSSWrapU, row.iWrap);
        ctx->SetStageState(0, Ctx::kSSWrapV, row.iWrap);
        ctx->SetStageState(0, Ctx::kSSMagFilter, row.iMag);
        ctx->SetStageState(0, Ctx::kSSMinFilter, row.iMin);
        PointStreams(wideQuad, 0);
        ctx->ApplyChanges();
        ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
        ASSERT_TRUE(device->EndScene());
        const std::vector<RGB> all = ReadRGB();
        ASSERT_EQ(all.size(), (size_t)kWidth * kHeight);
        for (u32 i = 0; i < 4; ++i)
        {
            const RGB got = all[(size_t)(kHeight / 2) * kWidth + columns[i]];
            const int want = row.aWant[i];
            EXPECT_NEAR(got.r, want, 1) << row.sName << " at column " << columns[i];
            EXPECT_TRUE(got.g == got.r && got.b == got.r) << row.sName << " at column " << columns[i] << ": " << got;
        }
    }
    device->DestroyHardwareTexture2D(texture, 0);
}

// Between frames the host may present a frame of its own (the launcher
// blanks the window when a movie starts), with its clear colour and a mask
// that writes alpha. The device's next frame still clears to the device's
// colour and leaves alpha alone.
TEST_F(GFXDeviceDraw, AFrameAfterTheHostsOwnPresentClearsToTheDevicesColour)
{
    device->iClearColor = 0x336699ffu;
    ASSERT_TRUE(device->BeginScene(true));
    ASSERT_TRUE(device->EndScene());
    ASSERT_TRUE(device->Swap());

    ASSERT_TRUE(Halvane::ClientCore::HostPlatform::ClearAndPresent(context, 0.0f));

    ASSERT_TRUE(device->BeginScene(true));
    ASSERT_TRUE(device->EndScene());
    std::vector<unsigned char> rgba((size_t)kWidth * kHeight * 4);
    ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
    size_t wrong = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
        wrong += rgba[i] != 0x33 || rgba[i + 1] != 0x66 || rgba[i + 2] != 0x99 || rgba[i + 3] != 0;
    EXPECT_EQ(wrong, 0u) << "first pixel " << (int)rgba[0] << ", " << (int)rgba[1] << ", " << (int)rgba[2] << ", "
                         << (int)rgba[3];
}

} // namespace
