// The render targets' read-backs on the GLES2 device: the picture copied
// into a texture, or read into a pixel buffer.
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <GLES2/gl2.h>

namespace Halvane {
namespace EngineCore {

namespace {

// Makes target current for the life of the object, then the one before.
class CurrentTargetScope
{
public:
    CurrentTargetScope(GFXDevice& device, GFXRenderTarget* target) : m_rDevice(device), m_pPrevious(nullptr)
    {
        device.GetRenderTarget(&m_pPrevious);
        if (m_pPrevious)
            m_pPrevious->AddRef();
        device.SetRenderTarget(target);
    }
    ~CurrentTargetScope()
    {
        m_rDevice.SetRenderTarget(m_pPrevious);
        if (m_pPrevious)
            m_pPrevious->Release();
    }

private:
    GFXDevice& m_rDevice;
    GFXRenderTarget* m_pPrevious;
};

bool IsDepthOrNone(u32 format)
{
    return format == GFXTexture::kFormatNone || format == GFXTexture::kFormatDepth32 ||
           format == GFXTexture::kFormatDepth24 || format == GFXTexture::kFormatDepth16 ||
           format == GFXTexture::kFormatOther32;
}

} // namespace

bool GFXDevice::CopyRenderTargetToTexture_GLES2(GFXRenderTarget* target, GFXTexture* texture)
{
    // No texture: nothing to copy into.
    if (!target || !texture)
        return false;
    CurrentTargetScope scope(*this, target);
    if (!texture->IsPowerOfTwo() && !oCaps.bNonPowerOfTwoTextures)
        return true;
    // A texture without a GL name would bind name 0, and the copy would give
    // the default texture the picture: every stage drawn without a texture
    // would then sample it.
    if (!texture->GetDeviceHandle())
        return true;
    const GFXDeviceContext* ctx = target->GetDeviceContext();
    const u32 tw = ctx ? ctx->iWidth : target->GetWidth(), th = ctx ? ctx->iHeight : target->GetHeight();
    GFXDeviceContext::BindTexture_GLES2(0, texture->GetDeviceHandle());
    if (texture->GetWidth() == tw && texture->GetHeight() == th)
    {
        // A depth texture (or one of no format) takes no whole-image copy.
        if (IsDepthOrNone(texture->GetFormat()))
            return true;
        const GLenum format = GFXTexture::IsAlphaFormat(texture->GetFormat()) ? GL_RGBA : GL_RGB;
        glCopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, (GLsizei)tw, (GLsizei)th, 0);
    }
    else
    {
        const u32 w = texture->GetWidth() < tw ? texture->GetWidth() : tw;
        const u32 h = texture->GetHeight() < th ? texture->GetHeight() : th;
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, (GLsizei)w, (GLsizei)h);
    }
    return true;
}

bool GFXDevice::CopyRenderTargetToPixelBuffer_GLES2(GFXRenderTarget* target, GFXPixelBuffer* buffer, u16 x, u16 y,
                                                    u16 width, u16 height)
{
    // No buffer: nothing to read into.
    if (!target || !buffer)
        return false;
    CurrentTargetScope scope(*this, target);
    // Formats without a read format read nothing, which is no failure.
    const u32 format = buffer->GetPixelFormat();
    if (format != GFXPixelBuffer::kPixelFormatRGB && format != GFXPixelBuffer::kPixelFormatRGBA)
        return true;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const GFXDeviceContext* ctx = target->GetDeviceContext();
    const i32 tw = ctx ? ctx->iWidth : target->GetWidth(), th = ctx ? ctx->iHeight : target->GetHeight();
    // Clipped to the target in signed arithmetic: a rectangle starting past
    // an edge reads nothing.
    const i32 w = width < tw - (i32)x ? (i32)width : tw - (i32)x;
    const i32 h = height < th - (i32)y ? (i32)height : th - (i32)y;
    if (w <= 0 || h <= 0)
        return true;
    // The read would run past a buffer smaller than the rectangle (or into
    // no pixels at all): refused.
    const u64 pixels = (u64)w * (u64)h;
    if (pixels > buffer->GetPixelCount() || !buffer->GetPixelData())
        return false;

    u8* out = buffer->GetPixelData();
    if (format == GFXPixelBuffer::kPixelFormatRGBA)
    {
        glReadPixels((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, out);
        return true;
    }
    // RGB: read as RGBA, one row at a time, and drop the alpha bytes. An RGB
    // read is refused by GLES2 framebuffers whose own read format is not RGB
    // (GL_INVALID_OPERATION), which would leave the buffer unread; RGBA is
    // the read every GLES2 framebuffer allows.
    u8* row = nullptr;
    if (!Memory::AllocArray(row, (u32)w * 4, false, __FILE__, __LINE__, 0))
        return false;
    for (i32 r = 0; r < h; ++r)
    {
        glReadPixels((GLint)x, (GLint)(y + r), (GLsizei)w, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
        u8* dst = out + (u64)r * (u64)w * 3;
        for (i32 i = 0; i < w; ++i)
        {
            dst[3 * i] = row[4 * i];
            dst[3 * i + 1] = row[4 * i + 1];
            dst[3 * i + 2] = row[4 * i + 2];
        }
    }
    Memory::FreeArray(row, false);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
