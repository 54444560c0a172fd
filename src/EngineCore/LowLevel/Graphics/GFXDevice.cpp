/*
 * Opens and closes the 3D device, keeps its current render target and small shared resources, and
 * passes GPU object work to the OpenGL ES bodies. Init picks the driver, makes the window target
 * and starts the back end; Shutdown undoes this in an order that keeps the GL context alive until
 * the last step. Between them a frame runs BeginScene, draws, EndScene, Swap on whichever context
 * SetRenderTarget made current. The object operations only compare eDriver and forward, so a
 * selector without a body gets a fixed result. Pointer slots such as the targets, the font and the
 * dummy resources each own one reference.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <GLES2/gl2.h>
#include <SDL.h>

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const char* const kSeparator = "--------------------------------------------";

// Gives up the reference a slot owns and nulls the slot, so releasing twice, or releasing
// something never made, does nothing. The release paths below lean on this instead of testing
// first.
template <typename T> void ReleaseSlot(T*& slot)
{
    if (slot)
    {
        slot->Release();
        slot = nullptr;
    }
}

// Null without a factory or when the factory makes nothing. The caller owns the reference that
// comes back, and must release it or store it in a slot.
GFXTexture* NewTextureResource(ResourceFactory* factory)
{
    Resource* resource = factory ? factory->CreateTemporaryResource(Resource::kTypeTexture) : nullptr;
    return static_cast<GFXTexture*>(resource);
}

// Fills texture with side x side static texels of RGBA (opaque white
// without texels); releases it and answers null when that fails.
GFXTexture* FillSquareTexture(GFXTexture* texture, u32 side, const u8* texels, GFXTexture::Format format)
{
    // Null is let through so that the result of NewTextureResource can be passed in directly.
    if (!texture)
        return nullptr;
    if (!texture->CreateColor32(side, side, GFXTexture::kUsageStatic, 0, texels, format, false))
    {
        // The caller's reference is consumed here on failure; the caller must not touch the
        // texture again.
        texture->Release();
        return nullptr;
    }
    return texture;
}

} // namespace

// Sets plain state only and makes no GL call, since no context exists yet. With eDriver at
// kDriverNone the dispatchers reach no back end until Init chooses one.
GFXDevice::GFXDevice()
    : eDriver(kDriverNone), m_bInitialized(false), iClearColor(0x000000ffu), bProjectorsAccepted(false),
      iPrimitiveType(0), iSubsetFlags(0), fDrawOpacity(1.0f), fPolygonOffset(0.0f), fLineWidth(1.0f), iTextureAnisotropy(1),
      fMipmapBias(0.0f), bWireframe(false), bInvertedCulling(false), bAdditionalPass(false), bColorWrite(false),
      bDepthTest(false), bDepthWrite(false), bStencilTest(false), bStencilWrite(false), iOrientationAngle(0),
      bDepthEffectsDisabled(false), bUseVertexPrograms(false), bUseFragmentPrograms(false),
      bRenderingIntoRenderMap(false), bPerPixelLightingAllowed(false), bPointSampledLightMap(false),
      fAspect(1.0f), m_iSwapInterval(1), m_pRenderTarget(nullptr), m_pRTTColor(nullptr), m_pRTTDepth(nullptr),
      m_pRTFColor(nullptr), m_pRTFDepth(nullptr), m_bInScene(false), m_pDefaultRenderTarget(nullptr),
      m_pDefaultFont(nullptr), m_pDummyMaterial(nullptr), m_pDummyTexture(nullptr), m_p2DQuadBuffer(nullptr),
      m_iRTFSavedBinding(0), m_iRTFActive(0), m_iRTTSavedBinding(0), m_iRTTActive(0), m_pResourceFactory(nullptr),
      m_fTime(0.0f)
{
    // All zero reads as a device with no capabilities, which holds until the back end fills the
    // record.
    std::memset(&oCaps, 0, sizeof(oCaps));
    std::memset(aViewport, 0, sizeof(aViewport));
    // Indexed by LightLimit: 3 directional, 3 point, 6 in all. As 3 + 3 = 6, the total does not
    // bind before the separate limits do; Draw may lower them later.
    m_aLightLimits[0] = 3;
    m_aLightLimits[1] = 3;
    m_aLightLimits[2] = 6;
    iFragmentProgramInstructionLimit = 0;
    iFragmentProgramTemporariesLimit = 0;
    iFragmentProgramLevel = 0;
    m_oTimer.Reset();
}

// Covers an owner that never called Shutdown. After a failed Init the flag is clear and the
// targets were already released there.
GFXDevice::~GFXDevice()
{
    if (m_bInitialized)
        Shutdown();
}

// The order matters: the driver comes first because the window target is created through it, and
// the window target comes before the back end, which needs its context. Nothing here sets
// m_bInitialized; the flag is only read after the back end's start to learn whether it came up.
bool GFXDevice::Init(u16 x, u16 y, u16 width, u16 height, bool fullScreen, bool windowOption, u8 antialiasingSamples,
                     bool postEffects, void* window, bool renderLevelOne, bool renderLevelZero)
{
    // Opened once: a second start would make a second window target.
    if (m_bInitialized)
        return true;
    Log::Message(LogCategory::kRendering, kSeparator);
    // The casts match %d, which takes an int, while sizeof gives a size_t that may be wider.
    Log::MessageF(LogCategory::kRendering, "size of uint8   : %d", (int)sizeof(u8));
    Log::MessageF(LogCategory::kRendering, "size of uint16  : %d", (int)sizeof(u16));
    Log::MessageF(LogCategory::kRendering, "size of uint32  : %d", (int)sizeof(u32));
    Log::MessageF(LogCategory::kRendering, "size of uint64  : %d", (int)sizeof(u64));
    Log::MessageF(LogCategory::kRendering, "size of uintptr : %d", (int)sizeof(uintptr_t));
    Log::Message(LogCategory::kRendering, kSeparator);
    Log::MessageF(LogCategory::kRendering, "Primary display adapter : %s", DetectPrimaryDisplayAdapter().CStr());

    DisplayMode current = {0, 0};
    if (DetectCurrentDisplayMode(current))
        Log::MessageF(LogCategory::kRendering, "Current display mode : %d x %d", current.iWidth, current.iHeight);
    // Holds at most one entry, the current mode, because DetectValidDisplayModes adds nothing
    // else.
    if (DetectValidDisplayModes(m_aDisplayModes))
    {
        Log::Message(LogCategory::kRendering, kSeparator);
        Log::Message(LogCategory::kRendering, "Valid display modes :");
        for (u32 i = 0; i < m_aDisplayModes.GetCount(); ++i)
            Log::MessageF(LogCategory::kRendering, "%.2d) %d x %d", (int)i, m_aDisplayModes[i].iWidth,
                          m_aDisplayModes[i].iHeight);
    }

    eDriver = (Driver)DetectBestDriver(renderLevelOne, renderLevelZero);
    if (eDriver == kDriverNone)
    {
        Log::Warning(LogCategory::kRendering, "Could not find a suitable 3D driver");
        return false;
    }

    // renderLevelOne turns antialiasing off for the window: a request for 4 samples is passed on
    // as 0. The back end start below still receives the count as it was asked for.
    GFXRenderTarget* target = CreateWindowRenderTarget(x, y, width, height, fullScreen, windowOption,
                                                       renderLevelOne ? 0 : antialiasingSamples, window,
                                                       renderLevelZero);
    // eDriver is already set on this path, so a chosen driver does not mean an open device;
    // m_bInitialized is the flag to test.
    if (!target)
    {
        Log::Warning(LogCategory::kRendering, "Could not create 3D window");
        return false;
    }
    // The new target arrives with its creation reference, which the current
    // render target slot keeps.
    ReleaseSlot(m_pRenderTarget);
    m_pRenderTarget = target;

    // The back end's result is not looked at: a dummy texture, dummy
    // material or 2D quad buffer it could not make leaves a device that
    // draws without them. Only a back end that did not start fails.
    if (eDriver == kDriverOpenGLES2)
        Init_GLES2(x, y, width, height, fullScreen, windowOption, antialiasingSamples, postEffects, window,
                   renderLevelOne, renderLevelZero);
    if (!m_bInitialized)
    {
        // The window target is not left behind: a device that is not
        // initialised never shuts down, so nothing else would release it.
        GFXDeviceContext::SetCurrent(nullptr);
        // Current and default target are separate slots with a reference each, so both are
        // released even when they name the same target.
        ReleaseSlot(m_pRenderTarget);
        ReleaseSlot(m_pDefaultRenderTarget);
        return false;
    }
    if (m_bInitialized)
    {
        // The window target's full-screen effect resources, built once with
        // the client's post-effect switch.
        if (m_pDefaultRenderTarget)
            m_pDefaultRenderTarget->EnableFSFXSupport(postEffects);
        Log::Message(LogCategory::kRendering, "Graphic device initialized !");
    }
    return m_bInitialized;
}

// Releases in dependency order: held maps and font, the device's own textures and materials, then
// buffers and programs, and last the back end with its context. The result is the back end's own.
// A device that is not initialised answers true at once.
bool GFXDevice::Shutdown()
{
    if (!m_bInitialized)
        return true;
    Log::Message(LogCategory::kRendering, "Graphic device shutting down...");
    if (m_pDefaultRenderTarget && m_pDefaultRenderTarget->GetFullScreen())
        SwitchToWindowed();
    for (u32 i = 0; i < 4; ++i)
    {
        // The kind byte describes the map in the same slot, so the two are cleared together.
        ReleaseSlot(oInput.aOverrideMaps[i]);
        oInput.aOverrideMapKinds[i] = 0;
    }
    ReleaseSlot(m_pDefaultFont);
    // The device holds no references on lights, so emptying these lists releases none.
    oInput.aDirLights.RemoveAll(false);
    oInput.aPntLights.RemoveAll(false);
    oInput.aPassDirLights.RemoveAll(false);
    oInput.aPassPntLights.RemoveAll(false);
    oInput.aSkinningMatrices.RemoveAll(false);
    ReleaseDummyTexture();
    ReleaseDummyMaterial();
    ReleaseProjectorMaterial();
    ReleaseNoiseTexture();
    // The effect textures and framebuffers go while the GL context lives.
    if (m_pDefaultRenderTarget)
        m_pDefaultRenderTarget->EnableFSFXSupport(false);
    DestroyDynamicBuffers();
    // Shaders may go before the linked programs that use them: GL only marks a shader for deletion
    // while it is still attached to a program, and frees it afterwards.
    DestroyVertexPrograms();
    DestroyFragmentPrograms();
    DestroyLinkedPrograms();
    // Reset does nothing once m_bInitialized is false, so it has to run before the back end is
    // shut down.
    Reset();
    // Leaves any off-screen target, so that the back end closes with the window target as the
    // current one.
    SetDefaultRenderTarget();
    if (eDriver == kDriverOpenGLES2)
        return Shutdown_GLES2();
    return false;
}

// Clamps to 0-4 before narrowing to a byte: -3 gives 0, 2 stays 2, 7 gives 4. The clamped value is
// stored even when no back end takes it, so GetSwapInterval reports it either way.
bool GFXDevice::SetSwapInterval(int interval)
{
    // A negative interval is taken as 0: as a byte it would ask the
    // presentation to wait 255 frames.
    m_iSwapInterval = (u8)(interval < 0 ? 0 : (interval > 4 ? 4 : interval));
    if (eDriver == kDriverOpenGLES)
        return SetSwapInterval_GLES(m_iSwapInterval);
    if (eDriver == kDriverOpenGLES2)
        return SetSwapInterval_GLES2(m_iSwapInterval);
    return false;
}

// Lends the pointer without adding a reference; a caller that keeps it must add its own. out is
// written as null when there is no texture, and may itself be null to ask only whether one exists.
bool GFXDevice::GetDummyTexture(GFXTexture** out) const
{
    if (out)
        *out = m_pDummyTexture;
    return m_pDummyTexture != nullptr;
}

bool GFXDevice::GetDefaultFont(GFXFont** out) const
{
    if (out)
        *out = m_pDefaultFont;
    return m_pDefaultFont != nullptr;
}

// Null empties the slot. The slot takes its own reference, so the caller keeps and later releases
// the one it has.
bool GFXDevice::SetDefaultFont(GFXFont* font)
{
    // Needed for correctness, not only speed: releasing first could free the very font about to be
    // stored, if the slot held its last reference.
    if (font == m_pDefaultFont)
        return true;
    ReleaseSlot(m_pDefaultFont);
    m_pDefaultFont = font;
    if (font)
        font->AddRef();
    return true;
}

// An opaque white 8 x 8 texture, bound where a material has no map.
bool GFXDevice::CreateDummyTexture()
{
    if (m_pDummyTexture)
        return true;
    // No pixels: the texture fills itself with opaque white.
    m_pDummyTexture = FillSquareTexture(NewTextureResource(m_pResourceFactory), 8, nullptr, GFXTexture::kFormatNone);
    return m_pDummyTexture != nullptr;
}

// Makes the material once and sets nothing on it, so it keeps whatever state the factory gave it.
// Later calls keep the existing one and answer true.
bool GFXDevice::CreateDummyMaterial()
{
    if (m_pDummyMaterial)
        return true;
    if (!m_pResourceFactory)
        return false;
    Resource* resource = m_pResourceFactory->CreateTemporaryResource(Resource::kTypeMaterial);
    if (!resource)
        return false;
    m_pDummyMaterial = static_cast<GFXMaterial*>(resource);
    return true;
}

bool GFXDevice::ReleaseDummyTexture()
{
    ReleaseSlot(m_pDummyTexture);
    return true;
}

bool GFXDevice::ReleaseDummyMaterial()
{
    ReleaseSlot(m_pDummyMaterial);
    return true;
}

// Builds the complete new texture before touching the slot, so a failure leaves an earlier noise
// texture in use.
bool GFXDevice::CreateNoiseTexture()
{
    const u32 kSide = 64;
    // The resource first: without one no number is drawn.
    GFXTexture* resource = NewTextureResource(m_pResourceFactory);
    if (!resource)
        return false;
    // 64 x 64 x 4 = 16,384 bytes, taken from the stack for the length of the call.
    u8 texels[kSide * kSide * 4];
    for (u32 i = 0; i < kSide * kSide; ++i)
    {
        // The pattern follows the shared generator's state.
        const f32 a = Math::Rand() * 6.2831855f;
        // Maps -1..1 to 0..254 around 127, which always fits a byte. For an angle of 0 the cosine
        // 1 gives 254 and the sine 0 gives 127; a cosine of -1 gives 0.
        const u8 c = (u8)(127.0f + 127.0f * cosf(a));
        const u8 s = (u8)(127.0f + 127.0f * sinf(a));
        u8* t = texels + 4 * i;
        // The pair is written twice, so red-green and blue-alpha hold the same direction.
        t[0] = c;
        t[1] = s;
        t[2] = c;
        t[3] = s;
    }
    GFXTexture* texture = FillSquareTexture(resource, kSide, texels, GFXTexture::kFormatR8G8B8A8);
    if (!texture)
        return false;
    ReleaseSlot(m_pNoiseTexture);
    m_pNoiseTexture = texture;
    return true;
}

// Tries again on each call while the texture is missing, and answers from the slot rather than
// from the attempt.
bool GFXDevice::CheckNoiseTexture()
{
    if (!m_pNoiseTexture)
        CreateNoiseTexture();
    return m_pNoiseTexture != nullptr;
}

bool GFXDevice::ReleaseNoiseTexture()
{
    ReleaseSlot(m_pNoiseTexture);
    return true;
}

String GFXDevice::DetectPrimaryDisplayAdapter() const
{
    return String("Unknown");
}

// On failure mode is left as the caller set it, so callers must look at the result before reading
// it.
bool GFXDevice::DetectCurrentDisplayMode(DisplayMode& mode) const
{
    // Before SDL's video starts there is no information to read (SDL hands
    // back null): no mode then.
    const SDL_VideoInfo* info = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetVideoInfo() : nullptr;
    if (!info)
        return false;
    // SDL 1.2 reports the desktop size here until a video mode is set, and the size of that mode
    // afterwards, so the answer depends on when this is called.
    mode.iWidth = (u16)info->current_w;
    mode.iHeight = (u16)info->current_h;
    return true;
}

// Replaces the list's contents with the current mode alone; without one the list ends empty and
// the answer is false.
bool GFXDevice::DetectValidDisplayModes(Array<DisplayMode>& modes) const
{
    modes.RemoveAll(false);
    DisplayMode mode = {0, 0};
    if (DetectCurrentDisplayMode(mode))
        modes.Add(mode);
    return !modes.IsEmpty();
}

// Asks the window's target, not the current one, so the answer does not change while an off-screen
// target is set.
bool GFXDevice::GetFullScreenState() const
{
    return m_pDefaultRenderTarget && m_pDefaultRenderTarget->GetFullScreen();
}

// The target comes back with its creation reference, which the caller must store or release. Null
// for a selector without a window body.
GFXRenderTarget* GFXDevice::CreateWindowRenderTarget(u16 x, u16 y, u16 width, u16 height, bool fullScreen,
                                                     bool option, u8 samples, void* window, bool lastFlag)
{
    if (eDriver == kDriverOpenGLES2)
        return CreateWindowRenderTarget_GLES2(x, y, width, height, fullScreen, option, samples, window, lastFlag);
    return nullptr;
}

// Render targets and the frame.

bool GFXDevice::GetRenderTarget(GFXRenderTarget** out) const
{
    // Lent without a reference. Unlike the dummy texture and font getters this answers true even
    // when the slot is null, so callers must test the pointer.
    if (out)
        *out = m_pRenderTarget;
    return true;
}

bool GFXDevice::GetDefaultRenderTarget(GFXRenderTarget** out) const
{
    if (out)
        *out = m_pDefaultRenderTarget;
    return true;
}

// Switches target and GL context together. Sources and skinning matrices belong to draws on the
// old target and are dropped first.
bool GFXDevice::SetRenderTarget(GFXRenderTarget* target)
{
    // Setting the same target again also skips SetCurrent, so it keeps the sources but does not
    // restore a context that something else made non-current.
    if (target == m_pRenderTarget)
        return true;
    ClearSources();
    oInput.aSkinningMatrices.RemoveAll(false);
    // The new target is held before the old one is let go, so it survives even if the old one was
    // all that kept it alive.
    if (target)
        target->AddRef();
    ReleaseSlot(m_pRenderTarget);
    m_pRenderTarget = target;
    // A null target leaves no current context; BeginScene then fails and Clear draws nothing.
    return GFXDeviceContext::SetCurrent(target ? target->GetDeviceContext() : nullptr);
}

// Ignores whether the context could be made current and always answers true.
bool GFXDevice::SetDefaultRenderTarget()
{
    SetRenderTarget(m_pDefaultRenderTarget);
    return true;
}

// m_bInScene is set only after the context accepts the scene, so a refused start changes nothing
// here.
bool GFXDevice::BeginScene(bool clear)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx || !ctx->BeginScene())
        return false;
    m_bInScene = true;
    // Clear sets up the viewport itself, so only the other branch has to do it. Either way the
    // ApplyChanges below carries it to GL.
    if (clear)
        Clear(true, true, true);
    else
        SetupViewport();
    ctx->Reset();
    ctx->ApplyChanges();
    return true;
}

// Sources, overrides and the scene flag are cleared even without a context, so a lost context
// cannot leave the device marked as in a scene; only the result turns false.
bool GFXDevice::EndScene()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    ClearSources();
    DropSceneOverrides();
    if (ctx)
    {
        // Cleared ahead of Reset and ApplyChanges, so that the last apply of the scene no longer
        // sees a draw's shaders.
        ctx->iVertexShader = 0;
        ctx->iFragmentShader = 0;
    }
    m_bInScene = false;
    if (!ctx)
        return false;
    ctx->Reset();
    ctx->ApplyChanges();
    return ctx->EndScene();
}

bool GFXDevice::Clear(bool color, bool depth, bool stencil)
{
    // The value packs the arguments as bits: 1 colour, 2 depth, 4 stencil, so colour with stencil
    // is recorded as 5. It is recorded even when no context is there to clear.
    if (pRecorder)
        pRecorder->Record(*this, "Clear", (color ? 1u : 0u) | (depth ? 2u : 0u) | (stencil ? 4u : 0u));
    SetupViewport();
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
    {
        // The viewport reaches GL with the next apply; a clear covers the
        // whole surface anyway.
        ctx->Clear(color, depth, stencil, iClearColor);
    }
    return true;
}

// Takes its colour from the argument instead of iClearColor, and neither sets up the viewport nor
// reports to the recorder.
bool GFXDevice::Clear(bool color, bool depth, bool stencil, u32 color32)
{
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
        ctx->Clear(color, depth, stencil, color32);
    return true;
}

void GFXDevice::Flush()
{
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
        ctx->Flush(false);
}

bool GFXDevice::Swap()
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    // A frame the platform could not present is not reported as shown: the
    // kernel counts such frames to lower the render level.
    const bool presented = !ctx || ctx->Swap();
    // Updated after the swap, so time spent presenting counts towards this frame, and also after a
    // failed swap, so device time keeps moving.
    m_oTimer.Update();
    m_fTime = m_oTimer.GetElapsed();
    return presented;
}

// Drops what the next draw would read, namely sources, shadow slots and the skinning palette.
// Render target, programs and buffers stay.
bool GFXDevice::Reset()
{
    if (!m_bInitialized)
        return true;
    ClearSources();
    DropShadowSlots();
    oInput.aSkinningMatrices.RemoveAll(false);
    bSkinnedSource = false;
    return true;
}

// Back-end object operations: the GLES bodies serve selectors 2 and 3, the
// GLES2 ones selector 3; other selectors get the result of no back end,
// false with the caller's id left as it was.

bool GFXDevice::CreateHardwareTexture2D(u32& id, u32 format, u32 width, u32 height, u32 mipCount, u32 usage,
                                        const void* pixels, u32 dataFormat, u32& secondId, u32 color)
{
    u32 made = 0;
    // Where depth textures are reported, the recorder gets the first try at formats 14 to 16. It
    // writes to a local, so a refusal or a name of 0 leaves id alone and falls through to the back
    // end.
    if (pRecorder && oCaps.bDepthTextures && format >= 14 && format <= 16 &&
        pRecorder->CreateDepthTexture(made, format, width, height) && made != 0)
    {
        // Listed like any other texture name, so the device's texture list also covers those the
        // recorder made.
        m_aTextures.AddIfNotPresent(made);
        id = made;
        return true;
    }
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return CreateHardwareTexture2D_GLES(id, format, width, height, mipCount, pixels, dataFormat);
    return false;
}

bool GFXDevice::UpdateHardwareTexture2D(u32 id, u32 level, u32 x, u32 y, u32 width, u32 height, u32 rowLength,
                                        const void* pixels, u32 format, u32 secondId)
{
    // rowLength and secondId are not passed on, so the back end never learns of padding between
    // source rows.
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return UpdateHardwareTexture2D_GLES(id, level, x, y, width, height, pixels, format);
    return false;
}

void GFXDevice::DestroyHardwareTexture2D(u32 id, u32 secondId)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        DestroyHardwareTexture2D_GLES(id);
}

// No selector has cube maps: create and update fail without touching their arguments, and destroy
// has nothing to free.
bool GFXDevice::CreateHardwareTextureCUBE(u32& id, u32, u32, u32, const void* const*)
{
    return false;
}

bool GFXDevice::UpdateHardwareTextureCUBE(u32, u32, const void*)
{
    return false;
}

void GFXDevice::DestroyHardwareTextureCUBE(u32) {}

// The format is not forwarded, so asking for a different one changes nothing in the buffer made.
bool GFXDevice::CreateHardwareRenderBuffer(u32& id, u32 format, u32 width, u32 height)
{
    if (eDriver == kDriverOpenGLES2)
        return CreateHardwareRenderBuffer_GLES2(id, width, height);
    return false;
}

void GFXDevice::DestroyHardwareRenderBuffer(u32 id)
{
    if (eDriver == kDriverOpenGLES2)
        DestroyHardwareRenderBuffer_GLES2(id);
}

// Vertex and index buffers share one back-end body and differ only in the GL target. The vertex
// format is ignored, since storage is sized by bytes alone.
bool GFXDevice::CreateHardwareVertexBuffer(u32& id, u32, u32 byteSize, u32 usage)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return CreateHardwareBuffer_GLES2(GL_ARRAY_BUFFER, id, byteSize, usage);
    return false;
}

bool GFXDevice::CreateHardwareIndexBuffer(u32& id, u32, u32 byteSize, u32 usage)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return CreateHardwareBuffer_GLES2(GL_ELEMENT_ARRAY_BUFFER, id, byteSize, usage);
    return false;
}

bool GFXDevice::UpdateHardwareVertexBuffer(u32 id, u32 byteOffset, u32 byteSize, const void* data, u32 option)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return UpdateHardwareBuffer_GLES(GL_ARRAY_BUFFER, id, byteOffset, byteSize, data, option);
    return false;
}

bool GFXDevice::UpdateHardwareIndexBuffer(u32 id, u32 byteOffset, u32 byteSize, const void* data, u32 option)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return UpdateHardwareBuffer_GLES(GL_ELEMENT_ARRAY_BUFFER, id, byteOffset, byteSize, data, option);
    return false;
}

// The destroy body is shared too, so it is handed the list of names this kind is kept in.
void GFXDevice::DestroyHardwareVertexBuffer(u32 id)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        DestroyHardwareBuffer_GLES(id, m_aVertexBuffers);
}

void GFXDevice::DestroyHardwareIndexBuffer(u32 id)
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        DestroyHardwareBuffer_GLES(id, m_aIndexBuffers);
}

// The desktop GL selector also fails but sets id to 0; the remaining selectors leave id as it was.
bool GFXDevice::CreateRenderToTextureObject(GFXTexture* color, GFXTexture* depth, u32& id)
{
    if (eDriver == kDriverOpenGLES2)
        return CreateRenderToTextureObject_GLES2(color, depth, id);
    if (eDriver == kDriverOpenGL)
        id = 0;
    return false;
}

// Always true, whether or not there was anything to destroy. The table argument separates these
// objects from the render-to-framebuffer ones.
bool GFXDevice::DestroyRenderToTextureObject(u32& id)
{
    if (eDriver == kDriverOpenGLES2)
        DestroyFramebufferObject_GLES2(id, m_oRTTTable);
    else if (eDriver == kDriverOpenGL)
        id = 0;
    return true;
}

bool GFXDevice::EnableRenderToTexture(u32 id)
{
    // The back end is called only for its own selector; true chooses the render-to-texture side,
    // false the framebuffer side used further down.
    const bool ok = eDriver == kDriverOpenGLES2 && EnableFramebufferObject_GLES2(id, true);
    // Recorded after the attempt, because the recorded name tells success from failure.
    if (pRecorder)
        pRecorder->Record(*this, ok ? "EnableRenderToTexture" : "EnableRenderToTexture failed", id);
    return ok;
}

bool GFXDevice::DisableRenderToTexture()
{
    if (pRecorder)
        pRecorder->Record(*this, "DisableRenderToTexture", 0);
    if (eDriver == kDriverOpenGLES2)
        return DisableFramebufferObject_GLES2(true);
    // The GLES selector has nothing to switch off but still answers true, although enabling fails
    // there.
    return eDriver == kDriverOpenGLES;
}

bool GFXDevice::CreateRenderToFramebufferObject(GFXTexture* color, GFXTexture* depth, u32& id)
{
    if (eDriver == kDriverOpenGLES2)
        return CreateRenderToFramebufferObject_GLES2(color, depth, id);
    if (eDriver == kDriverOpenGL)
        id = 0;
    return false;
}

bool GFXDevice::DestroyRenderToFramebufferObject(u32& id)
{
    if (eDriver == kDriverOpenGLES2)
        DestroyFramebufferObject_GLES2(id, m_oRTFTable);
    else if (eDriver == kDriverOpenGL)
        id = 0;
    return true;
}

// Twin of EnableRenderToTexture with its own active object and saved binding; it is not reported
// to the recorder.
bool GFXDevice::EnableRenderToFramebuffer(u32 id)
{
    return eDriver == kDriverOpenGLES2 && EnableFramebufferObject_GLES2(id, false);
}

bool GFXDevice::DisableRenderToFramebuffer()
{
    if (eDriver == kDriverOpenGLES2)
        return DisableFramebufferObject_GLES2(false);
    return eDriver == kDriverOpenGLES;
}

} // namespace EngineCore
} // namespace Halvane
