// One frame of post effects on an 800 x 480 target: the scene (a picture
// laid over the whole target) drawn off-screen, then bloom (bright pass into
// half size, 7-tap blurs into quarter and sixteenth size, both added back
// into half size, the final add onto the frame), levels and contrast, as
// the render target performs them through the device; against raw GL
// drawing the same passes with the device's own programs into textures and
// framebuffers of its own. The set-up checks that both end on the same
// picture. Runs headless on Mesa (EGL surfaceless).
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "HeadlessDevice.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXRenderTarget RT;

const u32 kWidth = 800, kHeight = 480;

// The effect settings both sides use.
const f32 kExposure = 1.5f, kThreshold = 0.6f, kColoring = 0.5f, kMotion = 0.5f;
const f32 kLevels[4] = {0.5f, 1.2f, 1.0f, 0.8f}; // master, red, green, blue
const f32 kContrast = 0.8f;

// The device's post-effect program numbers (vertex, fragment).
const u32 kVPBlurU = 1, kVPBlurV = 2, kVPQuad = 5;
const u32 kFPContrast = 4, kFPBlur = 6, kFPByPass = 12, kFPHiPass = 14, kFPSaturation = 16, kFPColor = 51;

// Locations stay -1 for uniforms a program does not have. GL ignores glUniform calls on location
// -1, so the passes can set the constants without testing each one.
struct Program
{
    GLuint iId = 0;
    GLint iCustomV0 = -1, iCustomV1 = -1, iCustomF0 = -1, iCustomF1 = -1, iEmissive = -1;
    GLint iTexture0 = -1, iTexture1 = -1, iPosition = -1, iTexCoord = -1;

    // The device's linked program of that pair (built by it if needed).
    bool Take(GFXDevice* device, u32 vertex, u32 fragment)
    {
        // The device makes the pair current, and its program name is then read from the context.
        // The raw side therefore runs the same shaders, and only the way they are driven differs.
        if (!device->SetupSpecialLinkedProgram(vertex, fragment))
            return false;
        iId = GFXDeviceContext::GetCurrent()->iLinkedProgram;
        iCustomV0 = glGetUniformLocation(iId, "uVPCustom0");
        iCustomV1 = glGetUniformLocation(iId, "uVPCustom1");
        iCustomF0 = glGetUniformLocation(iId, "uFPCustom0");
        iCustomF1 = glGetUniformLocation(iId, "uFPCustom1");
        iEmissive = glGetUniformLocation(iId, "uVPEmissive");
        iTexture0 = glGetUniformLocation(iId, "uFPTexture0");
        iTexture1 = glGetUniformLocation(iId, "uFPTexture1");
        iPosition = glGetAttribLocation(iId, "aPosition");
        iTexCoord = glGetAttribLocation(iId, "aTexCoord0");
        // Only the position is required; a program without texture coordinates is accepted, and
        // RawPass::Use skips that attribute.
        return iId != 0 && iPosition >= 0;
    }
};

struct Surface
{
    GLuint iTexture = 0, iFramebuffer = 0;
    u32 iWidth = 0, iHeight = 0;
};

struct PostEffectsSetup
{
    // Members are destroyed after the destructor's body, so the device still exists while the body
    // deletes GL objects and releases the picture.
    QovBench::HeadlessDevice oDevice;
    GFXRenderTarget* pTarget = nullptr;
    GFXTexture* pPicture = nullptr;
    const char* sError = nullptr;

    // Raw GL's own resources.
    Program aPrograms[7]; // by-pass, bright pass, blur U, blur V, final add, colour, contrast
    Surface oScene, oHalf, oQuarter, oSixteenth;
    GLuint iSceneDepth = 0, iQuad = 0, iFrame = 0;

    // sError is set to the coming step's message before that step runs, so any early return leaves
    // the right reason behind. It becomes null only when everything has succeeded, and the
    // benchmarks test it before drawing.
    PostEffectsSetup()
    {
        sError = oDevice.Open(kWidth, kHeight);
        if (sError)
            return;
        GFXDevice* device = oDevice.pDevice;
        sError = "the target's effects could not be set up";
        // The scene begun here stays open across the frames of both benchmarks and is ended in the
        // destructor.
        if (!device->GetRenderTarget(&pTarget) || !pTarget || !device->BeginScene(false) ||
            !pTarget->EnableFSFXSupport(true))
            return;
        for (RT::FSFXType t : {RT::kFSFXBloom, RT::kFSFXLevels, RT::kFSFXContrast})
            pTarget->EnableFSFX(t, true);
        const std::pair<RT::FSFXParameter, f32> parameters[] = {
            {RT::kFSFXBloomExposure, kExposure}, {RT::kFSFXBloomThreshold, kThreshold},
            {RT::kFSFXBloomColoring, kColoring}, {RT::kFSFXBloomMotionBlur, kMotion},
            {RT::kFSFXLevelsMaster, kLevels[0]}, {RT::kFSFXLevelsRed, kLevels[1]},
            {RT::kFSFXLevelsGreen, kLevels[2]},  {RT::kFSFXLevelsBlue, kLevels[3]},
            {RT::kFSFXContrastMaster, kContrast}};
        for (const auto& p : parameters)
            pTarget->SetFSFXParameter(p.first, p.second);

        // The picture: gradients with bright bars that pass the threshold.
        std::vector<u8> bytes(kWidth * kHeight * 3);
        for (u32 y = 0; y < kHeight; ++y)
            for (u32 x = 0; x < kWidth; ++x)
            {
                u8* b = &bytes[(y * kWidth + x) * 3];
                // Bars are 40 x 30 blocks, the first at x 0 to 39, y 30 to 59, repeating every 160
                // pixels across and 90 down. Weighted by the bright pass's 0.299, 0.587, 0.114,
                // their colour comes to about 0.94, above the 0.6 threshold.
                const bool bar = (x / 40) % 4 == 0 && (y / 30) % 3 == 1;
                b[0] = bar ? 250 : (u8)(x * 255 / kWidth);
                b[1] = bar ? 240 : (u8)(y * 255 / kHeight);
                b[2] = bar ? 220 : (u8)((x + y) % 256);
            }
        sError = "the picture could not be made";
        if (!GFXTexture::CreateEmpty(pPicture) ||
            !pPicture->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, kWidth, kHeight,
                                        bytes.data(), 1, false, 0))
            return;
        sError = "the device's programs could not be taken";
        // The order is fixed: RawFrame and Blur pick programs by index, with 2 for the blur along
        // U and 3 for the blur along V.
        const u32 pairs[7][2] = {{kVPQuad, kFPByPass}, {kVPQuad, kFPHiPass},      {kVPBlurU, kFPBlur},
                                 {kVPBlurV, kFPBlur},  {kVPQuad, kFPSaturation}, {kVPQuad, kFPColor},
                                 {kVPQuad, kFPContrast}};
        for (u32 i = 0; i < 7; ++i)
            if (!aPrograms[i].Take(device, pairs[i][0], pairs[i][1]))
                return;
        // The frame's framebuffer is asked for, not assumed to be 0, and must be read before
        // MakeRawResources binds others. The last raw passes draw into it.
        GLint frame = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frame);
        iFrame = (GLuint)frame;
        MakeRawResources();
        GFXDeviceContext::ForgetBindings_GLES2();
        // GL holds an error until it is read, so one check here covers the raw calls above.
        sError = glGetError() == GL_NO_ERROR ? nullptr : "raw GL resources failed";
    }
    ~PostEffectsSetup()
    {
        for (Surface* s : {&oScene, &oHalf, &oQuarter, &oSixteenth})
        {
            glDeleteFramebuffers(1, &s->iFramebuffer);
            glDeleteTextures(1, &s->iTexture);
        }
        glDeleteRenderbuffers(1, &iSceneDepth);
        glDeleteBuffers(1, &iQuad);
        if (pPicture)
            pPicture->Release();
        if (pTarget)
            oDevice.pDevice->EndScene();
    }

    // Leaves the new texture and framebuffer bound, which MakeRawResources relies on when it
    // attaches the depth buffer.
    void MakeSurface(Surface& s, u32 w, u32 h)
    {
        s.iWidth = w;
        s.iHeight = h;
        glGenTextures(1, &s.iTexture);
        glBindTexture(GL_TEXTURE_2D, s.iTexture);
        // Null data reserves storage with undefined contents, so a surface has to be written
        // before a pass may read or blend with it.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter needs mipmaps, which these textures lack. Clamping is
        // needed because GLES2 does not repeat textures whose sides are not powers of two, and it
        // keeps blur taps past the border on the edge pixels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &s.iFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, s.iFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.iTexture, 0);
    }

    void MakeRawResources()
    {
        // The target's own sizes: half, quarter, and half / 8.
        const u32 hw = kWidth >> 1, hh = kHeight >> 1;
        MakeSurface(oScene, kWidth, kHeight);
        // This must directly follow MakeSurface(oScene): the depth buffer attaches to whichever
        // framebuffer is bound. Its size equals the colour texture's, as GLES2 requires of
        // attachments.
        glGenRenderbuffers(1, &iSceneDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, iSceneDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, (GLsizei)kWidth, (GLsizei)kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, iSceneDepth);
        // With an 800 x 480 target these are 400 x 240, 200 x 120 and 50 x 30.
        MakeSurface(oHalf, hw, hh);
        MakeSurface(oQuarter, hw >> 1, hh >> 1);
        MakeSurface(oSixteenth, hw >> 3, hh >> 3);
        glBindFramebuffer(GL_FRAMEBUFFER, iFrame);
        // The unit quad as a fan: position then texture coordinates.
        const f32 quad[4][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}};
        glGenBuffers(1, &iQuad);
        glBindBuffer(GL_ARRAY_BUFFER, iQuad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
};

PostEffectsSetup& Shared()
{
    // Built on first use and shared by both benchmarks, so a failed set-up makes both skip with
    // the same message.
    static PostEffectsSetup setup;
    return setup;
}

// The picture has to be drawn between PrepareFSFX and PerformFSFX, because the effects work on
// what was drawn off-screen in between.
void DeviceFrame(PostEffectsSetup& s)
{
    GFXDevice* device = s.oDevice.pDevice;
    s.pTarget->PrepareFSFX();
    device->DrawSfxBegin();
    device->DrawSfxByPass(s.pPicture, GFXDevice::kSfxBlendReplace, 1.0f);
    device->DrawSfxEnd();
    s.pTarget->PerformFSFX();
}

// One raw pass: program, target surface (null: the frame), textures,
// constants, blending; a fan of four.
struct RawPass
{
    const Program& p;
    void Into(GLuint framebuffer, u32 w, u32 h) const
    {
        // Binding a framebuffer does not change the viewport, so both are set together. Passes
        // that omit this call keep drawing into the previous pass's target.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, (GLsizei)w, (GLsizei)h);
    }
    void Use(GLuint first, GLuint second) const
    {
        // Must come before a pass's glUniform calls, which act on the current program. The
        // attribute pointers refer to the buffer bound at this moment, so RawFrame binds the quad
        // first; a vertex is 20 bytes with its texture coordinates at byte 12.
        glUseProgram(p.iId);
        glVertexAttribPointer((GLuint)p.iPosition, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(f32), nullptr);
        glEnableVertexAttribArray((GLuint)p.iPosition);
        if (p.iTexCoord >= 0)
        {
            glVertexAttribPointer((GLuint)p.iTexCoord, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(f32),
                                  reinterpret_cast<const void*>(3 * sizeof(f32)));
            glEnableVertexAttribArray((GLuint)p.iTexCoord);
        }
        if (second)
        {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, second);
            glUniform1i(p.iTexture1, 1);
            // Unit 0 is made active again because the bind below, and the passes after this one,
            // expect it.
            glActiveTexture(GL_TEXTURE0);
        }
        glBindTexture(GL_TEXTURE_2D, first);
        if (p.iTexture0 >= 0)
            glUniform1i(p.iTexture0, 0);
    }
    static void Blend(bool on, GLenum src, GLenum dst)
    {
        if (!on)
        {
            glDisable(GL_BLEND);
            return;
        }
        glEnable(GL_BLEND);
        glBlendFunc(src, dst);
    }
    static void Draw() { glDrawArrays(GL_TRIANGLE_FAN, 0, 4); }
};

void Blur(const PostEffectsSetup& s, bool alongU, GLuint texture, u32 size, f32 opacity)
{
    const Program& p = s.aPrograms[alongU ? 2 : 3];
    RawPass{p}.Use(texture, 0);
    // size is the source's extent along the blur, so offsets are in source texels: for a width of
    // 400 the first is 0.75 / 400 = 0.001875.
    const f32 t = 1.0f / (f32)size;
    glUniform4f(p.iCustomV0, 0.75f * t, 1.75f * t, 2.75f * t, 0.0f);
    glUniform4f(p.iCustomV1, 1.0f, 1.0f, 1.0f, 1.0f);
    // A centre tap and three mirrored pairs: 0.3 + 2 * (0.2 + 0.1 + 0.05) = 1, so the blur itself
    // keeps the overall brightness.
    glUniform4f(p.iCustomF0, 0.3f, 0.2f, 0.1f, 0.05f);
    glUniform4f(p.iCustomF1, opacity, opacity, opacity, opacity);
}

void RawFrame(PostEffectsSetup& s, bool firstFrame)
{
    glBindBuffer(GL_ARRAY_BUFFER, s.iQuad);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // The scene, off-screen into the colour copy.
    RawPass scene{s.aPrograms[0]};
    scene.Into(s.oScene.iFramebuffer, kWidth, kHeight);
    // glClear obeys the depth mask, so writing is turned on for the clear and off again for the
    // flat passes.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    scene.Use(s.pPicture->GetDeviceHandle(), 0);
    glUniform4f(scene.p.iCustomV0, 0, 0, 0, 0);
    glUniform4f(scene.p.iCustomV1, 1, 1, 1, 1);
    glUniform4f(scene.p.iCustomF0, 0, 0, 0, 1);
    RawPass::Blend(false, 0, 0);
    RawPass::Draw();

    // Bloom: the bright pass over the previous frame's bloom.
    const f32 bright = firstFrame ? 1.0f : 1.0f - kMotion;
    // bright is the new image's share of the blend: with kMotion at 0.5, half comes from this
    // frame and half from the bloom left in oHalf. The first frame uses 1 and no blending, since
    // oHalf holds nothing defined yet.
    RawPass hi{s.aPrograms[1]};
    hi.Into(s.oHalf.iFramebuffer, s.oHalf.iWidth, s.oHalf.iHeight);
    hi.Use(s.oScene.iTexture, 0);
    glUniform4f(hi.p.iCustomV0, 0, 0, 0, 0);
    glUniform4f(hi.p.iCustomV1, 1, 1, 1, 1);
    glUniform4f(hi.p.iCustomF0, kThreshold, kThreshold, kThreshold, bright);
    glUniform4f(hi.p.iCustomF1, 0.299f, 0.587f, 0.114f, kColoring);
    RawPass::Blend(bright < 1.0f, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RawPass::Draw();
    // The bloom goes from half to quarter size along U, then from quarter to sixteenth along V.
    // Each blur is given the size of the surface it reads, not of the one it draws into.
    RawPass{s.aPrograms[2]}.Into(s.oQuarter.iFramebuffer, s.oQuarter.iWidth, s.oQuarter.iHeight);
    Blur(s, true, s.oHalf.iTexture, s.oHalf.iWidth, 1.0f);
    RawPass::Blend(false, 0, 0);
    RawPass::Draw();
    RawPass{s.aPrograms[3]}.Into(s.oSixteenth.iFramebuffer, s.oSixteenth.iWidth, s.oSixteenth.iHeight);
    Blur(s, false, s.oQuarter.iTexture, s.oQuarter.iHeight, 1.0f);
    RawPass::Draw();
    // oHalf can be overwritten now that its bright pass has been blurred into oQuarter. What these
    // two draws leave in it feeds the final add and the next frame's history.
    RawPass{s.aPrograms[3]}.Into(s.oHalf.iFramebuffer, s.oHalf.iWidth, s.oHalf.iHeight);
    Blur(s, false, s.oQuarter.iTexture, s.oQuarter.iHeight, kExposure / 3.0f);
    // The zero destination factor replaces the old contents with the source scaled by its alpha.
    // The opacity is 1.5 / 3 = 0.5 here; from 1 upwards blending would be off.
    RawPass::Blend(kExposure / 3.0f < 1.0f, GL_SRC_ALPHA, GL_ZERO);
    RawPass::Draw();
    Blur(s, true, s.oSixteenth.iTexture, s.oSixteenth.iWidth, kExposure * 0.5f);
    // Still drawing into oHalf, this adds the wide blur on top of the narrow one, with an opacity
    // of 1.5 * 0.5 = 0.75.
    RawPass::Blend(true, GL_SRC_ALPHA, GL_ONE);
    RawPass::Draw();
    // The final add onto the frame.
    RawPass add{s.aPrograms[4]};
    add.Into(s.iFrame, kWidth, kHeight);
    add.Use(s.oScene.iTexture, s.oHalf.iTexture);
    glUniform4f(add.p.iCustomV0, 0, 0, 0, 0);
    glUniform4f(add.p.iCustomV1, 1, 1, 1, 1);
    glUniform4f(add.p.iCustomF0, 1, 1, 1, 1);
    glUniform4f(add.p.iCustomF1, (f32)kWidth, (f32)kHeight, (f32)s.oHalf.iWidth, (f32)s.oHalf.iHeight);
    RawPass::Blend(false, 0, 0);
    RawPass::Draw();

    // Levels: the frame times twice a colour (in bytes, as the device has it).
    RawPass levels{s.aPrograms[5]};
    levels.Use(0, 0);
    f32 c[3];
    for (u32 i = 0; i < 3; ++i)
    {
        const f32 v = ((1.0f - kLevels[0]) + kLevels[0] * kLevels[1 + i]) * 0.5f;
        // The cut to a byte rounds down, so it has to be repeated for the pictures to agree. Red
        // gives (0.5 + 0.5 * 1.2) * 0.5 = 0.55, then 140.25, stored as 140 / 255.
        c[i] = (f32)(u8)(i32)(v * 255.0f) / 255.0f;
    }
    glUniform4f(levels.p.iCustomV0, 0, 0, 0, 0);
    glUniform4f(levels.p.iCustomV1, 1, 1, 1, 1);
    glUniform4f(levels.p.iEmissive, c[0], c[1], c[2], 1.0f);
    // These factors give source * frame + frame * source, twice the product. A colour of 0.5
    // therefore leaves the frame nearly as it was, and red's 140 / 255 multiplies it by about 1.1.
    RawPass::Blend(true, GL_DST_COLOR, GL_SRC_COLOR);
    RawPass::Draw();

    // Contrast: from a copy of the frame.
    glBindTexture(GL_TEXTURE_2D, s.oScene.iTexture);
    // A pass cannot sample the framebuffer it draws into, so the frame is copied first. Reusing
    // the scene's texture is fine, as the final add has already read it and the next frame redraws
    // it.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, (GLsizei)kWidth, (GLsizei)kHeight, 0);
    RawPass contrast{s.aPrograms[6]};
    contrast.Use(s.oScene.iTexture, 0);
    glUniform4f(contrast.p.iCustomV0, 0, 0, 0, 0);
    glUniform4f(contrast.p.iCustomV1, 1, 1, 1, 1);
    glUniform4f(contrast.p.iCustomF0, 0.5f, 0.5f, 0.5f, 0.5f);
    glUniform4f(contrast.p.iCustomF1, kContrast, kContrast, kContrast, kContrast);
    RawPass::Blend(kContrast < 1.0f, GL_SRC_ALPHA, GL_ZERO);
    RawPass::Draw();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Leaves the device's view of GL valid again after raw calls.
void AfterRaw()
{
    // RawPass::Use enables attribute arrays and never disables them; one left on would be fetched
    // by later device draws. GLES2 guarantees at least 8 attributes, so these indices are valid.
    for (GLuint a = 0; a < 8; ++a)
        glDisableVertexAttribArray(a);
    GFXDeviceContext::ForgetBindings_GLES2();
}

std::vector<u8> ReadFrame()
{
    // Reads the bound framebuffer, so the frame must still be bound, as it is after RawFrame. Rows
    // of four-byte pixels meet GL's default pack alignment, so there is no padding.
    std::vector<u8> pixels(kWidth * kHeight * 4);
    glReadPixels(0, 0, (GLsizei)kWidth, (GLsizei)kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Both sides settle on the same picture (the bloom history converges):
// after a run of frames of each, the share of channels more than 3 apart
// (the bright pass's step turns small differences into edges) and the
// largest difference.
void Compare(PostEffectsSetup& s, f64& share, int& worst)
{
    for (int i = 0; i < 12; ++i)
        DeviceFrame(s);
    const std::vector<u8> device = ReadFrame();
    // Only the first raw frame ignores the history; the others build it up as the device's side
    // does.
    for (int i = 0; i < 12; ++i)
        RawFrame(s, i == 0);
    const std::vector<u8> raw = ReadFrame();
    AfterRaw();
    u32 over = 0;
    worst = 0;
    // Every fourth byte is alpha and is left out, so the share is taken over 800 * 480 * 3 =
    // 1,152,000 channels.
    for (size_t i = 0; i < device.size(); ++i)
        if (i % 4 != 3)
        {
            const int d = std::abs((int)device[i] - (int)raw[i]);
            worst = std::max(worst, d);
            over += d > 3 ? 1 : 0;
        }
    share = (f64)over / (f64)(device.size() / 4 * 3);
}

void PostEffectsDevice(benchmark::State& state)
{
    PostEffectsSetup& s = Shared();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        DeviceFrame(s);
        // Waits for the rendering to end, so the time covers the drawing and not just the issuing
        // of calls.
        glFinish();
    }
}

void PostEffectsRawGL(benchmark::State& state)
{
    PostEffectsSetup& s = Shared();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    f64 share = 0.0;
    int worst = 0;
    // Runs before the timed loop and also leaves a bloom history in oHalf, which is why the loop
    // can pass false for firstFrame.
    Compare(s, share, worst);
    state.counters["apart_share"] = share;
    state.counters["max_apart"] = worst;
    // At most 1% of the channels, 11,520 of them, may be more than 3 apart, and none more than 16.
    // The counters are set first, so the figures are recorded before a mismatch ends the run.
    if (share > 0.01 || worst > 16)
    {
        state.SkipWithError("raw GL does not draw the device's picture");
        return;
    }
    for (auto _ : state)
    {
        RawFrame(s, false);
        glFinish();
    }
    AfterRaw();
}

} // namespace

// Neither benchmark needs the other to have run: each gets the set-up through Shared, and the raw
// one draws its own device frames to compare with.
BENCHMARK(PostEffectsDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(PostEffectsRawGL)->Unit(benchmark::kMicrosecond);
