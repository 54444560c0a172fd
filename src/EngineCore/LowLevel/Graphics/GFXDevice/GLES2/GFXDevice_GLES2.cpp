// Start and end of the GLES2 back end: the window render target over the
// host's GL context, the capability record read from the driver, and the
// release of both render targets.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Brings the GLES2 device up on a GL context the host already owns, and takes it down again.
// Window creation pairs a new render target with a new device context and makes the GL context
// current, which the driver queries during start-up depend on. Start-up then shares the device's
// render target as the default one, fills the capability record from GL strings and limits, and
// builds the helper resources. Shutdown gives back the references held through both target
// pointers. Cached GL state is forgotten at either end, so nothing remembered from one context is
// applied to the next.
const char* const kSeparator = "--------------------------------------------";

// GL strings may be null (no context, or an error): read as "".
const char* GLString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Taking the array by reference fixes its size at 64, so sizeof gives the buffer's size and not a
// pointer's. strncpy writes no terminator when the text fills the space, hence the explicit one: a
// 70 character name keeps its first 63.
void CopyField(char (&field)[64], const char* text)
{
    std::strncpy(field, text, sizeof(field) - 1);
    field[sizeof(field) - 1] = '\0';
}

u32 ReadInteger(GLenum name)
{
    // A failed query leaves the variable untouched, so starting from 0 makes failure read as 0. A
    // negative answer also becomes 0 instead of wrapping to a huge unsigned limit.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value > 0 ? (u32)value : 0;
}

// The first match wins and case matters: "Imagination" does not contain the upper-case "ATI".
// Qualcomm shares the ATI class, and an empty vendor string falls through to kVendorOther.
u32 VendorClass(const char* vendor)
{
    if (std::strstr(vendor, "NVIDIA"))
        return GFXDevice::kVendorNVIDIA;
    if (std::strstr(vendor, "ATI") || std::strstr(vendor, "AMD") || std::strstr(vendor, "Qualcomm"))
        return GFXDevice::kVendorATI;
    if (std::strstr(vendor, "Imagination"))
        return GFXDevice::kVendorImagination;
    if (std::strstr(vendor, "Samsung"))
        return GFXDevice::kVendorSamsung;
    return GFXDevice::kVendorOther;
}

// Substring test, as drivers have always been matched.
bool HasExtension(const char* extensions, const char* name)
{
    return std::strstr(extensions, name) != nullptr;
}

void LogExtensions(const char* extensions)
{
    // Splits the list in place at single spaces without copying. For "A B" the first pass logs one
    // character and moves past the space, and the second finds no space and ends the loop.
    const char* p = extensions;
    while (*p)
    {
        const char* end = std::strchr(p, ' ');
        const size_t length = end ? (size_t)(end - p) : std::strlen(p);
        // Doubled or leading spaces give a length of 0 and are skipped, and names of 128
        // characters or more are left out whole. The precision in the format is needed because a
        // name inside the list has no terminator of its own.
        if (length > 0 && length < 128)
            Log::MessageF(LogCategory::kRendering, "    %.*s", (int)length, p);
        if (!end)
            break;
        p = end + 1;
    }
}

} // namespace

GFXRenderTarget* GFXDevice::CreateWindowRenderTarget_GLES2(u16 x, u16 y, u16 width, u16 height, bool fullScreen,
                                                           bool option, u8, void* window, bool)
{
    // The window is the host's GL context, which the host made current; the
    // handle is used as that context (made current, later presented), so any
    // other pointer would be called into as one: it is refused.
    if (!window || window != GLES2Context::GetCurrent())
        return nullptr;
    GFXRenderTarget* target = nullptr;
    if (!GFXRenderTarget::Create(target) || !target)
        return nullptr;
    GFXDeviceContext* context = nullptr;
    // From here on a target exists, so each failing path must release it before returning null.
    if (!QOV_ALLOC(GFXDeviceContext, context, 0) || !context)
    {
        target->Release();
        return nullptr;
    }
    target->SetDeviceContext(context);
    context->pDevice = this;
    // The driver kind is written through the class, not the object, so it holds for all contexts
    // at once.
    GFXDeviceContext::eDeviceDriver = kDriverOpenGLES2;
    target->SetWindow(window);
    target->SetPosition(x, y);
    target->Resize(width, height);
    target->SetFullScreen(fullScreen);
    target->SetWindowOption(option);

    // The cast is sound only because the handle was compared with the current GLES2Context on
    // entry.
    GLES2Context* gl = static_cast<GLES2Context*>(window);
    // The order matters: the device context becomes current only once the GL context has. Failure
    // of either step ends in the same warning.
    if (!gl->MakeCurrent() || !GFXDeviceContext::SetCurrent(context))
    {
        Log::Warning(LogCategory::kRendering, "eglMakeCurrent failed");
        target->Release();
        return nullptr;
    }
    Log::MessageF(LogCategory::kRendering, "Window created : %dx%d", width, height);
    return target;
}

// None of the parameters is used; size, window and options were already applied to the render
// target when it was created.
bool GFXDevice::Init_GLES2(u16, u16, u16, u16, bool, bool, u8, bool, void*, bool, bool)
{
    // The GL context may be a new one: nothing is known of its state.
    GFXDeviceContext::ForgetAll_GLES2();
    // The window target is the default one too, with a reference of its own
    // (added before the old default goes, so a second start keeps it).
    if (m_pRenderTarget)
        m_pRenderTarget->AddRef();
    if (m_pDefaultRenderTarget)
        m_pDefaultRenderTarget->Release();
    m_pDefaultRenderTarget = m_pRenderTarget;

    // Fields not assigned below therefore read as zero or false, also on a second start.
    std::memset(&oCaps, 0, sizeof(oCaps));
    Log::Message(LogCategory::kNone, kSeparator);

    const char* vendor = GLString(GL_VENDOR);
    Log::MessageF(LogCategory::kRendering, "GPU Vendor : %s", vendor);
    // Must come before the vendor-dependent flags further down, which compare this class.
    oCaps.iVendorClass = VendorClass(vendor);
    CopyField(oCaps.sDeviceName, GLString(GL_RENDERER));
    Log::MessageF(LogCategory::kRendering, "GPU Device : %s", oCaps.sDeviceName);
    CopyField(oCaps.sDriverVersion, GLString(GL_VERSION));
    Log::MessageF(LogCategory::kRendering, "GPU Driver : %s", oCaps.sDriverVersion);
    Log::MessageF(LogCategory::kRendering, "GPU Language : %s", GLString(GL_SHADING_LANGUAGE_VERSION));

    const char* extensions = GLString(GL_EXTENSIONS);
    oCaps.iUnreadWord20 = 20;
    oCaps.iUnreadWord1b = 1;
    oCaps.iUnreadWord16 = 16;
    oCaps.iPreferredFormat24 = 1;
    oCaps.iPreferredFormat32 = 3;
    oCaps.bHasFixedFunctionPath = false;
    oCaps.bMultitexture = true;
    oCaps.bBufferObjects = true;
    oCaps.bDynamicBufferObjects = oCaps.iVendorClass == kVendorNVIDIA;
    oCaps.bS3TC = HasExtension(extensions, "GL_EXT_texture_compression_s3tc");
    oCaps.bPVRTC = HasExtension(extensions, "GL_IMG_texture_compression_pvrtc");
    oCaps.bETC1 = HasExtension(extensions, "GL_OES_compressed_ETC1_RGB8_texture");
    oCaps.bBGRA8888 = HasExtension(extensions, "GL_EXT_texture_format_BGRA8888") ||
                      HasExtension(extensions, "GL_IMG_texture_format_BGRA8888");
    oCaps.bUnreadFlag0 = true;
    oCaps.bUnreadFlag1 = true;
    oCaps.bMipmaps = true;
    oCaps.bUnreadFlag2 = true;
    oCaps.bProjectors = true;
    oCaps.bAnisotropicFiltering = HasExtension(extensions, "GL_EXT_texture_filter_anisotropic");
    oCaps.bUnreadFlag3 = true;
    oCaps.bNonPowerOfTwoTextures = true;
    oCaps.bDepthTextures = false;
    oCaps.bDepth24 = HasExtension(extensions, "GL_OES_depth24");
    oCaps.bSupportsVertexPrograms = true;
    oCaps.bSupportsFragmentPrograms = true;
    oCaps.bFramebufferObjects = true;
    oCaps.bHardwareRendering = true;
    oCaps.bMaterialFirstSorting = oCaps.iVendorClass == kVendorImagination;
    oCaps.bGPUSkinningUnavailable = true;
    oCaps.bNoTransparentPrePass = oCaps.iVendorClass == kVendorImagination;
    oCaps.bLinkedPrograms = true;

    const u32 units = ReadInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    // Capped at 8: a driver reporting 16 units is recorded as 8, one reporting 4 stays at 4.
    oCaps.iTextureUnits = units > 8 ? 8 : units;
    oCaps.iTextureImageUnits = oCaps.iTextureUnits;
    oCaps.iMaxTextureSize = ReadInteger(GL_MAX_TEXTURE_SIZE);
    GLfloat range[2] = {0.0f, 0.0f};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    // The upper end of the range is cut to a whole number, so 63.75 becomes 63. The test keeps a
    // negative float from being converted to unsigned.
    oCaps.iMaxPointSize = range[1] > 0.0f ? (u32)range[1] : 0;
    // Cleared so that a failed line width query yields zeros and not the point sizes just read.
    range[0] = range[1] = 0.0f;
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    oCaps.fMinLineWidth = range[0];
    oCaps.fMaxLineWidth = range[1];
    oCaps.iMaxVertexUniformVectors = ReadInteger(GL_MAX_VERTEX_UNIFORM_VECTORS);
    oCaps.iMaxVertexUniformVectors2 = oCaps.iMaxVertexUniformVectors;
    oCaps.iMaxVertexAttributes = ReadInteger(GL_MAX_VERTEX_ATTRIBS);
    oCaps.iMaxFragmentUniformVectors = ReadInteger(GL_MAX_FRAGMENT_UNIFORM_VECTORS);
    oCaps.iMaxFragmentUniformVectors2 = oCaps.iMaxFragmentUniformVectors;
    const u32 varyings = ReadInteger(GL_MAX_VARYING_VECTORS);

    Log::Message(LogCategory::kRendering, kSeparator);
    Log::MessageF(LogCategory::kRendering, "GPU Max Texture Units............... : %d", (int)oCaps.iTextureUnits);
    Log::MessageF(LogCategory::kRendering, "GPU Max Texture Size................ : %d", (int)oCaps.iMaxTextureSize);
    Log::MessageF(LogCategory::kRendering, "GPU Max Point Size.................. : %d", (int)oCaps.iMaxPointSize);
    Log::MessageF(LogCategory::kRendering, "GPU Min Line Width.................. : %.2f", (double)oCaps.fMinLineWidth);
    Log::MessageF(LogCategory::kRendering, "GPU Max Line Width.................. : %.2f", (double)oCaps.fMaxLineWidth);
    Log::Message(LogCategory::kRendering, kSeparator);
    Log::MessageF(LogCategory::kRendering, "GPU Max Vertex Shader Uniforms...... : %d", (int)oCaps.iMaxVertexUniformVectors);
    Log::MessageF(LogCategory::kRendering, "GPU Max Vertex Shader Attributes.... : %d", (int)oCaps.iMaxVertexAttributes);
    Log::MessageF(LogCategory::kRendering, "GPU Max Fragment Shader Uniforms.... : %d", (int)oCaps.iMaxFragmentUniformVectors);
    Log::MessageF(LogCategory::kRendering, "GPU Max Shader Varying Vectors...... : %d", (int)varyings);
    Log::Message(LogCategory::kRendering, kSeparator);
    Log::Message(LogCategory::kRendering, "GLES2 Extensions :");
    LogExtensions(extensions);
    Log::Message(LogCategory::kRendering, kSeparator);

    bUseVertexPrograms = oCaps.bSupportsVertexPrograms;
    bUseFragmentPrograms = oCaps.bSupportsFragmentPrograms;
    // Set before the helper resources are built, so that after a false return Shutdown_GLES2 still
    // does its work instead of leaving early.
    m_bInitialized = true;
    return CreateDummyTexture() && CreateDummyMaterial() && Create2DQuadBuffer();
}

bool GFXDevice::Shutdown_GLES2()
{
    // Makes a repeated call, or one without a start, a successful no-op.
    if (!m_bInitialized)
        return true;
    GFXDeviceContext::SetCurrent(nullptr);
    Log::Message(LogCategory::kNone, "Releasing current render target...");
    // After start-up both pointers normally name the same target with one reference each, so both
    // releases are needed. Clearing each pointer prevents a second release later.
    if (m_pRenderTarget)
    {
        m_pRenderTarget->Release();
        m_pRenderTarget = nullptr;
    }
    Log::Message(LogCategory::kNone, "Releasing default render target...");
    if (m_pDefaultRenderTarget)
    {
        m_pDefaultRenderTarget->Release();
        m_pDefaultRenderTarget = nullptr;
    }
    m_bInitialized = false;
    GFXDeviceContext::ForgetAll_GLES2();
    Log::Message(LogCategory::kNone, "Graphic device shut down...");
    return true;
}

} // namespace EngineCore
} // namespace Halvane
