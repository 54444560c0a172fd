// GPU objects of the GLES2 back end: 2D textures of every format it takes,
// vertex and index buffer objects, depth render buffers and framebuffer
// objects for rendering into textures.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

namespace Halvane {
namespace EngineCore {

namespace {

// GFXTexture format and usage codes the device receives.
enum
{
    kFormatRGB = 1,
    kFormatRGBA = 3,
    kFormatDXT1 = 11,
    kFormatDXT3 = 12,
    kFormatDXT5 = 13,
    kFormatDepth32 = 14,
    kFormatDepth24 = 15,
    kFormatDepth16 = 16,
    kFormatPVRTC_RGB_2BPP = 18,
    kFormatPVRTC_RGB_4BPP = 19,
    kFormatPVRTC_RGBA_2BPP = 20,
    kFormatPVRTC_RGBA_4BPP = 21,
    kFormatETC1 = 23,
    kUsageDynamic = 1,
    kUsageRenderTarget = 2,
    kUsageRenderBuffer = 3
};

enum UploadKind
{
    kUploadNone,
    kUploadPlain,
    kUploadCompressed,
    kUploadDepth
};

struct LevelFormat
{
    UploadKind eKind;
    GLenum eInternal;
    GLenum eFormat;
    GLenum eType;
};

// What a format code uploads as; kUploadNone for codes the device refuses.
LevelFormat FormatOf(u32 format)
{
    switch (format)
    {
    case kFormatRGB: return {kUploadPlain, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
    case kFormatRGBA: return {kUploadPlain, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
    case kFormatDXT1: return {kUploadCompressed, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0};
    case kFormatDXT3: return {kUploadCompressed, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0};
    case kFormatDXT5: return {kUploadCompressed, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0};
    // Depth textures (OES_depth_texture): the internal format is the format
    // itself, and the type gives the precision (bytes are refused).
    case kFormatDepth32: return {kUploadDepth, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
    case kFormatDepth24: return {kUploadDepth, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
    case kFormatDepth16: return {kUploadDepth, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
    case kFormatPVRTC_RGB_2BPP: return {kUploadCompressed, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0, 0};
    case kFormatPVRTC_RGB_4BPP: return {kUploadCompressed, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0, 0};
    case kFormatPVRTC_RGBA_2BPP: return {kUploadCompressed, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0, 0};
    case kFormatPVRTC_RGBA_4BPP: return {kUploadCompressed, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0, 0};
    case kFormatETC1: return {kUploadCompressed, GL_ETC1_RGB8_OES, 0, 0};
    default: return {kUploadNone, 0, 0, 0};
    }
}

// Bytes of one level of w x h texels (64-bit: a level never wraps).
u64 LevelSize(u32 format, u64 w, u64 h)
{
    const u64 blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (format)
    {
    case kFormatRGB: return 3 * w * h;
    case kFormatRGBA: return 4 * w * h;
    case kFormatDXT1:
    case kFormatETC1: return 8 * blocks;
    case kFormatDXT3:
    case kFormatDXT5: return 16 * blocks;
    case kFormatDepth32: return 4 * w * h;
    case kFormatDepth24: return 3 * w * h;
    case kFormatDepth16: return 2 * w * h;
    case kFormatPVRTC_RGB_2BPP:
    case kFormatPVRTC_RGBA_2BPP: return w * h > 131 ? w * h / 4 : 32;
    case kFormatPVRTC_RGB_4BPP:
    case kFormatPVRTC_RGBA_4BPP: return w * h > 65 ? w * h / 2 : 32;
    default: return 0;
    }
}

// Whether the device takes the format code with that pixel data code. A
// compressed format is not checked against the extensions: a driver without
// it refuses the upload, which the creation sees as a GL error.
bool Accepts(const GFXDevice::Capabilities& caps, u32 format, u32 dataFormat)
{
    const LevelFormat f = FormatOf(format);
    switch (f.eKind)
    {
    case kUploadPlain:
    case kUploadCompressed: return dataFormat == format;
    case kUploadDepth: return caps.bDepthTextures && (format != kFormatDepth24 || caps.bDepth24);
    default: return false;
    }
}

bool IsPowerOfTwo(u32 n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

GLuint CurrentFramebuffer()
{
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return (GLuint)bound;
}

// The bound framebuffer is complete; otherwise one warning and false.
bool CheckFramebufferStatus()
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    switch (status)
    {
    case GL_FRAMEBUFFER_COMPLETE: return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        Log::Warning(LogCategory::kRendering, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
        return false;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        Log::Warning(LogCategory::kRendering, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
        return false;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS:
        Log::Warning(LogCategory::kRendering, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS");
        return false;
    case GL_FRAMEBUFFER_UNSUPPORTED:
        Log::Warning(LogCategory::kRendering, "GL_FRAMEBUFFER_UNSUPPORTED");
        return false;
    default:
        Log::Warning(LogCategory::kRendering, "GL FBO PROGRAMMING ERROR");
        return false;
    }
}

// Ends the making of framebuffer object name (bound, with its attachments
// made): checks it when attached, binds saved back, and records data under
// it in table. On any failure the object is deleted and id stays 0.
template <typename Table, typename Data>
bool FinishFramebufferObject(GLuint name, GLuint saved, bool attached, Table& table, const Data& data, u32& id)
{
    const bool complete = attached && CheckFramebufferStatus();
    glBindFramebuffer(GL_FRAMEBUFFER, saved);
    if (!complete || !table.Add(reinterpret_cast<const void*>((uintptr_t)name), data))
    {
        glDeleteFramebuffers(1, &name);
        return false;
    }
    id = name;
    return true;
}

} // namespace

bool GFXDevice::CreateHardwareTexture2D_GLES(u32& id, u32 format, u32 width, u32 height, u32 mipCount,
                                             const void* pixels, u32 dataFormat)
{
    // Refusals of the size and level count leave the caller's id alone.
    if (!width || !height || !mipCount || (mipCount > 1 && !oCaps.bMipmaps))
        return false;
    if ((!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) && !oCaps.bNonPowerOfTwoTextures)
        return false;
    if (width > oCaps.iMaxTextureSize || height > oCaps.iMaxTextureSize)
        return false;
    // From here on the caller's id is written, but it is a texture's name
    // only for a texture that exists (0 on failure): a name deleted after a
    // refused level may come back for another texture, which the caller's
    // later destroy of that id would then delete. The format is checked once
    // for every level before anything is made.
    id = 0;
    if (!Accepts(oCaps, format, dataFormat))
        return false;
    const LevelFormat f = FormatOf(format);

    // Errors left by earlier calls must not count against this texture.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name)
        return false;
    m_aTextures.AddIfNotPresent(name);
    // The name may be one a deleted texture had: nothing is known of it.
    GFXDeviceContext::ForgetTexture_GLES2(name);
    GFXDeviceContext::BindTexture_GLES2(0, name);
    // Levels are packed tightly: with GL's default alignment of 4 every row
    // of 3-byte texels whose length is not a multiple of 4 would be read
    // padded, skewing the picture and reading past the end of the data.
    GFXDeviceContext::SetUnpackAlignment_GLES2(1);

    const u8* data = static_cast<const u8*>(pixels);
    u64 offset = 0;
    u32 w = width, h = height;
    for (u32 level = 0; level < mipCount; ++level)
    {
        const u64 size = LevelSize(format, w, h);
        const void* levelData = (data && f.eKind != kUploadDepth) ? data + offset : nullptr;
        if (f.eKind == kUploadCompressed)
        {
            // A level size past GL's signed size would reach the driver
            // wrapped.
            if (size > 0x7FFFFFFFull)
            {
                DestroyHardwareTexture2D_GLES(name);
                return false;
            }
            glCompressedTexImage2D(GL_TEXTURE_2D, (GLint)level, f.eInternal, (GLsizei)w, (GLsizei)h, 0,
                                   (GLsizei)size, levelData);
        }
        else
            glTexImage2D(GL_TEXTURE_2D, (GLint)level, (GLint)f.eInternal, (GLsizei)w, (GLsizei)h, 0, f.eFormat,
                         f.eType, levelData);
        offset += size;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    GFXDeviceContext::SetTextureParameters_GLES2(0, name, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR,
                                                 mipCount > 1 ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR);
    if (glGetError() != GL_NO_ERROR)
    {
        // The driver refused a level (size or data): nothing half-made stays.
        DestroyHardwareTexture2D_GLES(name);
        return false;
    }
    id = name;
    return true;
}

bool GFXDevice::UpdateHardwareTexture2D_GLES(u32 id, u32 level, u32 x, u32 y, u32 width, u32 height,
                                             const void* pixels, u32 format)
{
    if (!id)
        return true;
    GFXDeviceContext::BindTexture_GLES2(0, id);
    if (format != kFormatRGB && format != kFormatRGBA)
        return false;
    // Rows tightly packed, as at creation.
    GFXDeviceContext::SetUnpackAlignment_GLES2(1);
    const GLenum glFormat = format == kFormatRGB ? GL_RGB : GL_RGBA;
    glTexSubImage2D(GL_TEXTURE_2D, level == 0xFFFFFFFFu ? 0 : (GLint)level, (GLint)x, (GLint)y, (GLsizei)width,
                    (GLsizei)height, glFormat, GL_UNSIGNED_BYTE, pixels);
    return true;
}

void GFXDevice::DestroyHardwareTexture2D_GLES(u32 id)
{
    if (!id)
        return;
    GLuint name = id;
    glDeleteTextures(1, &name);
    GFXDeviceContext::ForgetTexture_GLES2(id);
    m_aTextures.Remove(id);
}

bool GFXDevice::CreateHardwareRenderBuffer_GLES2(u32& id, u32 width, u32 height)
{
    id = 0;
    if (!oCaps.bFramebufferObjects)
        return false;
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    if (!name)
        return false;
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, (GLsizei)width, (GLsizei)height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    m_aRenderBuffers.AddIfNotPresent(name);
    id = name;
    return true;
}

void GFXDevice::DestroyHardwareRenderBuffer_GLES2(u32 id)
{
    if (!oCaps.bFramebufferObjects || !id)
        return;
    GLuint name = id;
    glDeleteRenderbuffers(1, &name);
    m_aRenderBuffers.Remove(id);
}

bool GFXDevice::CreateHardwareBuffer_GLES2(u32 target, u32& id, u32 byteSize, u32 usage)
{
    id = 0;
    if (!m_bInitialized || !oCaps.bBufferObjects)
        return false;
    if (usage == kUsageDynamic && !oCaps.bDynamicBufferObjects)
        return false;
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (!name)
        return false;
    // Dynamic buffers are made for streaming here and for dynamic drawing by
    // the GLES back end, which shares this body.
    const GLenum dynamic = eDriver == kDriverOpenGLES ? GL_DYNAMIC_DRAW : GL_STREAM_DRAW;
    GFXDeviceContext::BindBuffer_GLES2(target, name);
    glBufferData(target, (GLsizeiptr)byteSize, nullptr, usage == kUsageDynamic ? dynamic : GL_STATIC_DRAW);
    (target == GL_ARRAY_BUFFER ? m_aVertexBuffers : m_aIndexBuffers).AddIfNotPresent(name);
    id = name;
    return true;
}

bool GFXDevice::UpdateHardwareBuffer_GLES(u32 target, u32 id, u32 byteOffset, u32 byteSize, const void* data,
                                          u32 option)
{
    if (!id || !data)
        return false;
    GFXDeviceContext::BindBuffer_GLES2(target, id);
    if (option == 1)
    {
        // Orphan the storage: the GPU may still read the old contents.
        GLint size = 0, bufferUsage = GL_STATIC_DRAW;
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(target, GL_BUFFER_USAGE, &bufferUsage);
        glBufferData(target, size, nullptr, (GLenum)bufferUsage);
    }
    glBufferSubData(target, (GLintptr)byteOffset, (GLsizeiptr)byteSize, data);
    return true;
}

void GFXDevice::DestroyHardwareBuffer_GLES(u32 id, Array<u32, 0>& list)
{
    if (!id)
        return;
    GLuint name = id;
    glDeleteBuffers(1, &name);
    GFXDeviceContext::ForgetBuffer_GLES2(id);
    list.Remove(id);
}

bool GFXDevice::CreateRenderToFramebufferObject_GLES2(GFXTexture* color, GFXTexture* depth, u32& id)
{
    id = 0;
    if (!color || !depth || color->GetUsage() != kUsageRenderTarget || depth->GetUsage() != kUsageRenderBuffer ||
        !oCaps.bFramebufferObjects)
        return false;
    const GLuint saved = CurrentFramebuffer();
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    if (!name)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->GetDeviceHandle(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->GetDeviceHandle());
    return FinishFramebufferObject(name, saved, true, m_oRTFTable, FBOData{color, depth}, id);
}

bool GFXDevice::CreateRenderToTextureObject_GLES2(GFXTexture* color, GFXTexture* depth, u32& id)
{
    id = 0;
    if ((!color && !depth) || !oCaps.bFramebufferObjects)
        return false;
    const GLuint saved = CurrentFramebuffer();
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    if (!name)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    bool attached = false;
    if (!color)
    {
        if (depth->GetUsage() == kUsageRenderTarget)
        {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth->GetDeviceHandle(), 0);
            attached = true;
        }
    }
    else if (depth && (color->GetUsage() == kUsageRenderTarget || depth->GetUsage() == kUsageRenderBuffer))
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->GetDeviceHandle(), 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->GetDeviceHandle());
        attached = true;
    }
    return FinishFramebufferObject(name, saved, attached, m_oRTTTable, FBOData{color, depth}, id);
}

void GFXDevice::DestroyFramebufferObject_GLES2(u32& id, PointerHashTable<FBOData, 0>& table)
{
    if (!id)
        return;
    GLuint name = id;
    glDeleteFramebuffers(1, &name);
    table.Remove(reinterpret_cast<const void*>((uintptr_t)id));
    id = 0;
}

bool GFXDevice::EnableFramebufferObject_GLES2(u32 id, bool toTexture)
{
    if (!id)
        return false;
    if (!toTexture && (m_pRTTColor || m_pRTTDepth))
        return false;
    PointerHashTable<FBOData, 0>& table = toTexture ? m_oRTTTable : m_oRTFTable;
    const FBOData* data = table.Get(reinterpret_cast<const void*>((uintptr_t)id));
    if (!data)
        return false;
    u32& saved = toTexture ? m_iRTTSavedBinding : m_iRTFSavedBinding;
    saved = CurrentFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    if (!CheckFramebufferStatus())
    {
        glBindFramebuffer(GL_FRAMEBUFFER, saved);
        saved = 0;
        return false;
    }
    if (toTexture)
    {
        m_iRTTActive = id;
        m_pRTTColor = data->pColorTexture;
        m_pRTTDepth = data->pDepthTexture;
    }
    else
    {
        m_iRTFActive = id;
        m_pRTFColor = data->pColorTexture;
        m_pRTFDepth = data->pDepthTexture;
    }
    return true;
}

bool GFXDevice::DisableFramebufferObject_GLES2(bool toTexture)
{
    u32& active = toTexture ? m_iRTTActive : m_iRTFActive;
    u32& saved = toTexture ? m_iRTTSavedBinding : m_iRTFSavedBinding;
    if (oCaps.bFramebufferObjects && active)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, saved);
        saved = 0;
    }
    active = 0;
    if (toTexture)
        m_pRTTColor = m_pRTTDepth = nullptr;
    else
        m_pRTFColor = m_pRTFDepth = nullptr;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
