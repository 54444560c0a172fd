// The device's start on a headless GLES2 context: capabilities from the
// driver, the start-up log, the window target, shut-down and the results of
// the back ends that are not live.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Vendor and extension strings a test has the driver report: while set,
// every glGetString of this program answers them for those two names (null
// as a driver may); everything else goes to the driver.
struct ReportedStrings
{
    bool active = false;
    const char* vendor = nullptr;
    const char* extensions = nullptr;
};
ReportedStrings reported;

} // namespace

extern "C" const GLubyte* GL_APIENTRY glGetString(GLenum name)
{
    typedef const GLubyte* (*GetString)(GLenum);
    static const GetString driver = reinterpret_cast<GetString>(dlsym(RTLD_NEXT, "glGetString"));
    if (reported.active && (name == GL_VENDOR || name == GL_EXTENSIONS))
        return reinterpret_cast<const GLubyte*>(name == GL_VENDOR ? reported.vendor : reported.extensions);
    return driver ? driver(name) : nullptr;
}

namespace {

class GFXDeviceStart : public QovTest::GLDeviceFixture
{
protected:
    size_t IndexOf(const std::string& line) const
    {
        return (size_t)(std::find(messages.begin(), messages.end(), line) - messages.begin());
    }
    bool Logged(const std::string& line) const { return IndexOf(line) < messages.size(); }
    // The current render target, checked to be the default one too, held
    // once by each of the two.
    GFXRenderTarget* WindowTargetHeldTwice() const
    {
        GFXRenderTarget* current = nullptr;
        GFXRenderTarget* defaultTarget = nullptr;
        device->GetRenderTarget(&current);
        device->GetDefaultRenderTarget(&defaultTarget);
        EXPECT_EQ(current, defaultTarget);
        EXPECT_EQ(current ? current->GetRefCount() : 0u, 2u);
        return current;
    }
};

TEST_F(GFXDeviceStart, FillsTheCapabilitiesFromTheDriver)
{
    EXPECT_TRUE(device->IsInitialized());
    EXPECT_EQ(device->eDriver, GFXDevice::kDriverOpenGLES2);
    EXPECT_EQ(GFXDeviceContext::eDeviceDriver, (u32)GFXDevice::kDriverOpenGLES2);
    const GFXDevice::Capabilities& caps = device->oCaps;

    // llvmpipe: no vendor class of its own, 32 units clamped to 8, S3TC and
    // ETC1 present, PVRTC absent, no dynamic buffer objects (not NVIDIA).
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    EXPECT_GE(units, 8);
    EXPECT_EQ(caps.iVendorClass, 0u);
    EXPECT_EQ(caps.iTextureUnits, 8u);
    EXPECT_EQ(caps.iTextureImageUnits, 8u);
    EXPECT_TRUE(caps.bS3TC);
    EXPECT_TRUE(caps.bETC1);
    EXPECT_FALSE(caps.bPVRTC);
    EXPECT_FALSE(caps.bDynamicBufferObjects);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_EQ(caps.iMaxTextureSize, (u32)maxSize);
    EXPECT_EQ(caps.iMaxVertexUniformVectors, caps.iMaxVertexUniformVectors2);
    EXPECT_GT(caps.iMaxVertexUniformVectors, 0u);
    EXPECT_EQ(caps.iPreferredFormat24, 1u);
    EXPECT_EQ(caps.iPreferredFormat32, 3u);
    EXPECT_EQ(caps.iUnreadWord20, 20u);
    EXPECT_TRUE(caps.bMultitexture && caps.bBufferObjects && caps.bMipmaps && caps.bNonPowerOfTwoTextures &&
                caps.bSupportsVertexPrograms && caps.bSupportsFragmentPrograms && caps.bFramebufferObjects &&
                caps.bHardwareRendering && caps.bGPUSkinningUnavailable && caps.bLinkedPrograms &&
                caps.bProjectors);
    EXPECT_FALSE(caps.bHasFixedFunctionPath || caps.bDepthTextures || caps.bRectangleTextures ||
                 caps.bOcclusionQueries || caps.bShadowMaps || caps.bFixedPointVertices ||
                 caps.bMaterialFirstSorting || caps.bNoTransparentPrePass);
    EXPECT_TRUE(device->bUseVertexPrograms);
    EXPECT_TRUE(device->bUseFragmentPrograms);
    EXPECT_STREQ(caps.sDeviceName, std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                                       .substr(0, 63)
                                       .c_str());
    EXPECT_LT(std::strlen(caps.sDriverVersion), 64u);

    // The window target is current and default, with a context that holds
    // the device and the target's size.
    GFXRenderTarget* current = WindowTargetHeldTwice();
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(GFXDeviceContext::GetCurrent(), current->GetDeviceContext());
    EXPECT_EQ(Context()->pDevice, device);
    EXPECT_EQ(Context()->iWidth, kWidth);
    EXPECT_EQ(Context()->iHeight, kHeight);
    GFXTexture* dummy = nullptr;
    EXPECT_TRUE(device->GetDummyTexture(&dummy));
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->GetWidth(), 8);
    EXPECT_NE(dummy->GetDeviceHandle(), 0u);
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u);
    EXPECT_NE(device->GetDummyMaterial(), nullptr);
}

// The start as drivers with other strings would see it: the vendor class
// is the first of NVIDIA, ATI / AMD / Qualcomm, Imagination, Samsung that
// the vendor string contains (0 for none and for no string), and decides
// the dynamic buffer objects (NVIDIA) and the sorting and pre-pass flags
// (Imagination); an extension counts when its name stands anywhere in the
// string, and the log lists every token split at single spaces, without
// the empty ones and those of 128 characters or more.
TEST_F(GFXDeviceStart, VendorClassAndExtensionsFollowTheDriversStrings)
{
    const std::string token127(127, 'x'), token128(128, 'y');
    const std::string longTokens = "GL_EXT_texture_format_BGRA8888 " + token128 + " GL_EXT_texture_filter_anisotropic " +
                                   token127;
    struct Row
    {
        const char* vendor;
        const char* extensions;
        u32 vendorClass;
        bool s3tc, pvrtc, etc1, bgra, anisotropic, depth24;
        std::vector<std::string> listed;
    };
    const Row rows[] = {
        {"ATI Technologies Inc.", "GL_EXT_texture_compression_s3tc_srgb", 2, true, false, false, false, false, false,
         {"    GL_EXT_texture_compression_s3tc_srgb"}},
        {"Qualcomm", "GL_OES_compressed_ETC1_RGB8_texture  GL_OES_depth24", 2, false, false, true, false, false, true,
         {"    GL_OES_compressed_ETC1_RGB8_texture", "    GL_OES_depth24"}},
        {"Advanced Micro Devices, Inc. (AMD)", "", 2, false, false, false, false, false, false, {}},
        {"NVIDIA Corporation, AMD inside", "GL_IMG_texture_compression_pvrtc GL_IMG_texture_format_BGRA8888", 7, false,
         true, false, true, false, false,
         {"    GL_IMG_texture_compression_pvrtc", "    GL_IMG_texture_format_BGRA8888"}},
        {"Imagination Technologies", longTokens.c_str(), 10, false, false, false, true, true, false,
         {"    GL_EXT_texture_format_BGRA8888", "    GL_EXT_texture_filter_anisotropic", "    " + token127}},
        {"Samsung Electronics", " GL_OES_depth24 ", 12, false, false, false, false, false, true,
         {"    GL_OES_depth24"}},
        {"Mesa", "GL_OES_depth24", 0, false, false, false, false, false, true, {"    GL_OES_depth24"}},
        {nullptr, nullptr, 0, false, false, false, false, false, false, {}},
    };
    const std::string separator = "--------------------------------------------";
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.vendor ? r.vendor : "no vendor string");
        reported.active = true;
        reported.vendor = r.vendor;
        reported.extensions = r.extensions;
        messages.clear();
        const bool started = device->Init_GLES2(0, 0, kWidth, kHeight, false, true, 0, false, context, false, false);
        reported.active = false;
        EXPECT_TRUE(started);
        const GFXDevice::Capabilities& caps = device->oCaps;
        EXPECT_EQ(caps.iVendorClass, r.vendorClass);
        EXPECT_EQ(caps.bDynamicBufferObjects, r.vendorClass == 7);
        EXPECT_EQ(caps.bMaterialFirstSorting, r.vendorClass == 10);
        EXPECT_EQ(caps.bNoTransparentPrePass, r.vendorClass == 10);
        EXPECT_EQ(caps.bS3TC, r.s3tc);
        EXPECT_EQ(caps.bPVRTC, r.pvrtc);
        EXPECT_EQ(caps.bETC1, r.etc1);
        EXPECT_EQ(caps.bBGRA8888, r.bgra);
        EXPECT_EQ(caps.bAnisotropicFiltering, r.anisotropic);
        EXPECT_EQ(caps.bDepth24, r.depth24);
        // The lines between the heading and the closing separator.
        const size_t heading = IndexOf("GLES2 Extensions :");
        ASSERT_LT(heading, messages.size());
        std::vector<std::string> listed;
        for (size_t i = heading + 1; i < messages.size() && messages[i] != separator; ++i)
            listed.push_back(messages[i]);
        EXPECT_EQ(listed, r.listed);
    }
    // Each start kept the window target as the default one, with one
    // reference of its own.
    EXPECT_NE(WindowTargetHeldTwice(), nullptr);
}

TEST_F(GFXDeviceStart, LogsItsStartAsWritten)
{
    const char* const head[] = {"--------------------------------------------",
                                "size of uint8   : 1",
                                "size of uint16  : 2",
                                "size of uint32  : 4",
                                "size of uint64  : 8",
                                "size of uintptr : 8",
                                "--------------------------------------------",
                                "Primary display adapter : Unknown"};
    // In a fresh process the context first reports the driver's GL thread.
    const size_t first = !messages.empty() && messages[0].rfind("GLES2: driver GL thread ", 0) == 0 ? 1 : 0;
    ASSERT_GE(messages.size(), first + sizeof(head) / sizeof(head[0]));
    for (size_t i = 0; i < sizeof(head) / sizeof(head[0]); ++i)
        EXPECT_EQ(messages[first + i], head[i]);

    const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const std::string ordered[] = {"Window created : 32x32",
                                   "GPU Vendor : " + vendor,
                                   "GPU Max Texture Units............... : 8",
                                   "GLES2 Extensions :",
                                   "    GL_EXT_texture_compression_s3tc",
                                   "Graphic device initialized !"};
    size_t last = 0;
    for (const std::string& line : ordered)
    {
        const size_t at = IndexOf(line);
        ASSERT_LT(at, messages.size()) << line;
        EXPECT_GE(at, last) << line;
        last = at;
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(GFXDeviceStart, ShutsDownInOrderAndOnlyOnce)
{
    GFXRenderTarget* target = nullptr;
    device->GetRenderTarget(&target);
    target->AddRef(); // kept to see the device give its two references back
    // What callers left: lights, skinning matrices and a held map override.
    GFXLight light;
    const Matrix44 joint;
    device->oInput.aDirLights.Add(&light);
    device->oInput.aPntLights.Add(&light);
    device->oInput.aPassDirLights.Add(&light);
    device->oInput.aPassPntLights.Add(&light);
    device->oInput.aSkinningMatrices.Add(&joint);
    GFXTexture* map = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(map));
    map->AddRef();
    device->oInput.aOverrideMaps[2] = map;
    messages.clear();
    EXPECT_TRUE(device->Shutdown());
    EXPECT_FALSE(device->IsInitialized());
    EXPECT_EQ(target->GetRefCount(), 1u);
    EXPECT_EQ(device->oInput.aDirLights.GetCount() + device->oInput.aPntLights.GetCount() +
                  device->oInput.aPassDirLights.GetCount() + device->oInput.aPassPntLights.GetCount() +
                  device->oInput.aSkinningMatrices.GetCount(),
              0u);
    EXPECT_EQ(device->oInput.aOverrideMaps[2], nullptr);
    EXPECT_EQ(map->GetRefCount(), 1u);
    map->Release();
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), nullptr);
    const size_t current = IndexOf("Releasing current render target...");
    const size_t byDefault = IndexOf("Releasing default render target...");
    const size_t done = IndexOf("Graphic device shut down...");
    EXPECT_LT(current, byDefault);
    EXPECT_LT(byDefault, done);
    EXPECT_LT(done, messages.size());
    EXPECT_EQ(messages.front(), "Graphic device shutting down...");

    // Stopped, the device and its back end answer true and do nothing.
    messages.clear();
    EXPECT_TRUE(device->Shutdown());
    EXPECT_TRUE(device->Shutdown_GLES2());
    EXPECT_TRUE(messages.empty());
    target->Release();

    // And it starts again on the same window.
    EXPECT_TRUE(device->Init(0, 0, kWidth, kHeight, false, true, 0, false, context, false, false));
    EXPECT_NE(GFXDeviceContext::GetCurrent(), nullptr);
}

TEST_F(GFXDeviceStart, WithoutAWindowTheStartFailsWithoutItsDefaultResourcesItGoesOn)
{
    GFXDevice noWindow;
    noWindow.SetResourceFactory(&factory);
    warnings.clear();
    EXPECT_FALSE(noWindow.Init(0, 0, 16, 16, false, true, 0, false, nullptr, false, false));
    EXPECT_FALSE(noWindow.IsInitialized());
    EXPECT_EQ(warnings, std::vector<std::string>({"Could not create 3D window"}));

    // No resource factory: no dummy texture (and nothing after it). The
    // device starts without them, and stops again.
    GFXDevice noResources;
    warnings.clear();
    EXPECT_TRUE(noResources.Init(0, 0, 16, 16, false, true, 0, false, context, false, false));
    EXPECT_TRUE(noResources.IsInitialized());
    GFXTexture* dummy = nullptr;
    EXPECT_FALSE(noResources.GetDummyTexture(&dummy));
    GFXRenderTarget* target = nullptr;
    noResources.GetRenderTarget(&target);
    EXPECT_NE(target, nullptr);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(noResources.Shutdown());
    EXPECT_FALSE(noResources.IsInitialized());
}

TEST_F(GFXDeviceStart, ContextTablesAndConstantsFollowTheirSemantics)
{
    EXPECT_EQ(GFXDeviceContext::GetVertexProgramConstantSemanticFromName("uVPLight5Pos"), 64u);
    EXPECT_EQ(GFXDeviceContext::GetVertexProgramConstantSemanticFromName("uVPCustom7"), 72u);
    EXPECT_EQ(GFXDeviceContext::GetVertexProgramConstantSemanticFromName("uVPNothing"), 0u);
    EXPECT_EQ(GFXDeviceContext::GetFragmentProgramConstantSemanticFromName("uFPCustom9"), 39u);
    EXPECT_EQ(GFXDeviceContext::GetFragmentProgramSamplerSemanticFromName("uFPTexture7"), 7u);
    EXPECT_EQ(GFXDeviceContext::GetFragmentProgramSamplerSemanticFromName("uFPTexture8"), 0u);

    GFXDeviceContext* ctx = Context();
    ctx->SetVertexProgramConstant(5, 65, 1, 2, 3, 4);
    ctx->SetVertexProgramConstant(2, 66, 5, 6, 7, 8);
    EXPECT_EQ(ctx->iVertexConstantDirtyFirst, 2u);
    EXPECT_EQ(ctx->iVertexConstantDirtyEnd, 6u);
    EXPECT_EQ(ctx->aVertexConstantDirtyMask[0], (1u << 2) | (1u << 5));
    EXPECT_EQ(ctx->aVertexConstantSemantics[5], 65);
    ctx->SetVertexProgramConstant(256, 65, 0, 0, 0, 0); // no such register
    EXPECT_EQ(ctx->iVertexConstantDirtyEnd, 6u);

    // Reset: defaults, everything dirty, the stage count from the device.
    ctx->SetRenderState(GFXDeviceContext::kRSConstantColor, 0x12345678u);
    ctx->SetRenderState(GFXDeviceContext::kRSBlendSrc, 1);
    ctx->Reset();
    EXPECT_EQ(ctx->aRenderStates[GFXDeviceContext::kRSBlendSrc], 4u);
    EXPECT_EQ(ctx->aRenderStates[GFXDeviceContext::kRSBlendDst], 5u);
    EXPECT_EQ(ctx->aRenderStates[GFXDeviceContext::kRSConstantColor], 0x12345678u);
    EXPECT_EQ(ctx->aRenderStates[GFXDeviceContext::kRSShininess], 64u);
    EXPECT_EQ(ctx->GetRenderStateF(GFXDeviceContext::kRSLineWidth), 1.0f);
    EXPECT_EQ(ctx->iDirtyRenderStates, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->iTextureStageCount, 8u);
    EXPECT_EQ(ctx->iVertexConstantDirtyFirst, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->aStages[3].aStates[GFXDeviceContext::kSSMinFilter], 23u);
    EXPECT_EQ(ctx->aStages[3].aStates[GFXDeviceContext::kSSWrapU], 19u);

    // Making the current context current again resets nothing.
    ctx->SetRenderState(GFXDeviceContext::kRSBlendSrc, 1);
    EXPECT_TRUE(GFXDeviceContext::SetCurrent(ctx));
    EXPECT_EQ(ctx->aRenderStates[GFXDeviceContext::kRSBlendSrc], 1u);

    // A scene opens once and closes once.
    ASSERT_EQ(ctx->iSceneFlags & 1u, 0u);
    EXPECT_TRUE(ctx->BeginScene());
    EXPECT_FALSE(ctx->BeginScene());
    EXPECT_EQ(ctx->iSceneFlags & 1u, 1u);
    EXPECT_TRUE(ctx->EndScene());
    EXPECT_FALSE(ctx->EndScene());
    EXPECT_EQ(ctx->iSceneFlags & 1u, 0u);
}

TEST_F(GFXDeviceStart, OnlyTheGLES2BackEndIsLive)
{
    u32 id = 77;
    EXPECT_FALSE(device->CreateOcclusionQuery(id));
    EXPECT_EQ(id, 77u);
    EXPECT_FALSE(device->EnableRenderToPBuffer(nullptr));
    EXPECT_FALSE(device->CreateHardwareTextureCUBE(id, 3, 16, 1, nullptr));

    // Swap interval: at most 4, accepted by GLES and GLES2 only.
    EXPECT_TRUE(device->SetSwapInterval(10));
    EXPECT_EQ(device->GetSwapInterval(), 4);

    struct Row
    {
        GFXDevice::Driver driver;
        bool swapAccepted;
        bool disableAccepted;
        bool textures; // the GLES texture and buffer bodies
    };
    const Row rows[] = {{GFXDevice::kDriverNone, false, false, false},
                        {GFXDevice::kDriverOpenGL, false, false, false},
                        {GFXDevice::kDriverOpenGLES, true, true, true},
                        {GFXDevice::kDriverDirect3D, false, false, false},
                        {GFXDevice::kDriverGX, false, false, false},
                        {GFXDevice::kDriverGU, false, false, false}};
    const unsigned char white[4 * 4 * 4] = {255};
    for (const Row& row : rows)
    {
        device->eDriver = row.driver;
        // No window target, so no start on these selectors.
        EXPECT_EQ(device->CreateWindowRenderTarget(0, 0, kWidth, kHeight, false, true, 0, context, false), nullptr)
            << row.driver;
        EXPECT_EQ(device->SetSwapInterval(1), row.swapAccepted) << row.driver;
        EXPECT_EQ(device->DisableRenderToTexture(), row.disableAccepted) << row.driver;
        EXPECT_FALSE(device->EnableRenderToTexture(1)) << row.driver;
        // Without a back end the caller's ids stay, except that the desktop
        // selector clears a framebuffer object's.
        u32 fbo = 5;
        EXPECT_FALSE(device->CreateRenderToTextureObject(nullptr, nullptr, fbo)) << row.driver;
        EXPECT_EQ(fbo, row.driver == GFXDevice::kDriverOpenGL ? 0u : 5u) << row.driver;
        u32 texture = 9, second = 0;
        EXPECT_EQ(device->CreateHardwareTexture2D(texture, 3, 4, 4, 1, 0, white, 3, second, 0), row.textures)
            << row.driver;
        EXPECT_EQ(texture != 9, row.textures) << row.driver;
        if (row.textures)
            device->DestroyHardwareTexture2D(texture, second);
        u32 renderBuffer = 9, buffer = 9;
        EXPECT_FALSE(device->CreateHardwareRenderBuffer(renderBuffer, 16, 4, 4)) << row.driver;
        EXPECT_EQ(renderBuffer, 9u) << row.driver;
        if (!row.textures)
        {
            EXPECT_FALSE(device->CreateHardwareVertexBuffer(buffer, 0, 64, 0)) << row.driver;
            EXPECT_FALSE(device->CreateHardwareIndexBuffer(buffer, 0, 64, 0)) << row.driver;
            EXPECT_EQ(buffer, 9u) << row.driver;
        }
    }
    device->eDriver = GFXDevice::kDriverOpenGLES2;
    EXPECT_EQ(device->GetHardwareTextures().GetCount(), 1u); // the dummy texture

    // A context selector without a back end makes nothing current and
    // presents nothing.
    GFXDeviceContext::eDeviceDriver = GFXDevice::kDriverOpenGL;
    EXPECT_FALSE(GFXDeviceContext::SetCurrent(nullptr));
    EXPECT_FALSE(Context()->BeginScene());
    EXPECT_FALSE(Context()->Swap()); // nothing presented
    GFXDeviceContext::eDeviceDriver = GFXDevice::kDriverOpenGLES2;
}

TEST_F(GFXDeviceStart, DisplayModesComeFromTheScreen)
{
    GFXDevice::DisplayMode mode = {1, 1};
    Array<GFXDevice::DisplayMode> modes;
    modes.Add(mode);
    modes.Add(mode);
    modes.Add(mode);
    if (!std::getenv("SDL_VIDEODRIVER"))
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(200, 100, 0, SDL_SWSURFACE), nullptr);
    EXPECT_TRUE(device->DetectCurrentDisplayMode(mode));
    EXPECT_EQ(mode.iWidth, 200);
    EXPECT_EQ(mode.iHeight, 100);
    EXPECT_TRUE(device->DetectValidDisplayModes(modes));
    ASSERT_EQ(modes.GetCount(), 1u);
    EXPECT_EQ(modes[0].iWidth, 200);
    SDL_Quit();
    EXPECT_FALSE(device->GetFullScreenState());
    EXPECT_FALSE(device->SwitchToWindowed());
}

} // namespace
