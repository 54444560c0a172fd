/*
 * Keeps a render target's size and device context, along with the off-screen textures and
 * framebuffer objects its full-screen effects need. EnableFSFXSupport does the main work: it frees
 * the old resources, builds new ones at the context's size and records in m_aFSFXSupported which
 * effects can run. Resize repeats that for a new size, and SetFSFXDepthCopy swaps in another depth
 * texture and updates the effects that depend on it. The device is reached through m_pContext, so
 * without a context no effect resources are made and the copy calls return false.
 */
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Taking the pointer by reference lets the slot be nulled, so releasing it twice does no harm.
template <class T> void ReleaseSlot(T*& slot)
{
    if (slot)
        slot->Release();
    slot = nullptr;
}

// A temporary texture of the device's factory (null when there is none).
GFXTexture* NewTemporaryTexture(GFXDevice* device)
{
    ResourceFactory* factory = device ? device->GetResourceFactory() : nullptr;
    if (!factory)
        return nullptr;
    return static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture));
}

// A texture made by make, or null (released) when it fails.
template <class Make> GFXTexture* MakeTexture(GFXDevice* device, Make make)
{
    GFXTexture* t = NewTemporaryTexture(device);
    if (t && !make(t))
        ReleaseSlot(t);
    return t;
}

} // namespace

bool GFXRenderTarget::Create(GFXRenderTarget*& out)
{
    return QOV_ALLOC(GFXRenderTarget, out, 0);
}

// The creator owns the first reference. Both histories start as invalid, since nothing has been
// drawn yet.
GFXRenderTarget::GFXRenderTarget()
    : m_iRefCount(1), m_aViewport{0.0f, 0.0f, 1.0f, 1.0f}, m_iX(0), m_iY(0), m_iWidth(0), m_iHeight(0),
      m_pWindow(nullptr), m_pContext(nullptr), m_bFullScreen(false), m_bWindowOption(false),
      m_iFSFXState(kFSFXStateMotionHistoryInvalid | kFSFXStateBloomHistoryInvalid), m_pColorCopy(nullptr),
      m_pDepthCopy(nullptr), m_pOffscreenDepth(nullptr), m_iOffscreenFBO(0), m_apSlots{}, m_aRTT{},
      m_aFSFXSupported{}, m_aFSFXEnabled{}, m_aFSFXParameters{}
{
    // These two need none of the effect textures, and EnableFSFXSupport leaves them out when it
    // clears the table.
    m_aFSFXSupported[kFSFXLevels] = 1;
    m_aFSFXSupported[kFSFXSaturation] = 1;
}

GFXRenderTarget::~GFXRenderTarget()
{
    // This must come before the context is freed, because the device is found through it.
    FreeFSFXResources();
    if (m_pContext)
    {
        GFXDeviceContext::ForgetCurrent(m_pContext);
        QOV_FREE(GFXDeviceContext, m_pContext);
    }
}

void GFXRenderTarget::Release()
{
    // The object may be gone after this call, so a caller must not use it without another
    // reference.
    if (--m_iRefCount == 0)
    {
        GFXRenderTarget* self = this;
        QOV_FREE(GFXRenderTarget, self);
    }
}

GFXDevice* GFXRenderTarget::GetDevice() const
{
    return m_pContext ? m_pContext->pDevice : nullptr;
}

bool GFXRenderTarget::Reposition(u16, u16)
{
    return true;
}

bool GFXRenderTarget::Resize(u16 width, u16 height)
{
    // False here means the size was already right, not that something failed.
    if (width == m_iWidth && height == m_iHeight)
        return false;
    m_iWidth = width;
    m_iHeight = height;
    if (!m_pContext)
        return true;
    // EnableFSFXSupport takes its size from the context, so the context must be updated first.
    m_pContext->iWidth = width;
    m_pContext->iHeight = height;
    // The effect resources follow the size, with effects on whatever the
    // target was built with.
    if (m_pContext->pDevice && m_pContext->pDevice->IsInitialized())
    {
        EnableFSFXSupport(false);
        EnableFSFXSupport(true);
    }
    return true;
}

void GFXRenderTarget::FreeFSFXResources()
{
    GFXDevice* device = GetDevice();
    if (device)
    {
        // The framebuffer objects go before the textures they were built from.
        device->DestroyRenderToFramebufferObject(m_iOffscreenFBO);
        for (u32& rtt : m_aRTT)
            if (rtt)
                device->DestroyRenderToTextureObject(rtt);
    }
    // The ids are cleared even when there is no device, so none can be used or destroyed later.
    m_iOffscreenFBO = 0;
    for (u32& rtt : m_aRTT)
        rtt = 0;
    ReleaseSlot(m_pColorCopy);
    ReleaseSlot(m_pDepthCopy);
    ReleaseSlot(m_pOffscreenDepth);
    for (GFXTexture*& slot : m_apSlots)
        ReleaseSlot(slot);
}

// True doesn't promise that each effect works; that is what m_aFSFXSupported tells. False means no
// device, a missing capability or a zero size. With enable false the resources are only freed.
bool GFXRenderTarget::EnableFSFXSupport(bool enable)
{
    // Copies, histories and support entries are reset before the first early return, so on each
    // failing path the effects that need textures are already marked unsupported.
    m_iFSFXState &= ~(u32)(kFSFXStateColorCopyCurrent | kFSFXStateDepthCopyCurrent);
    m_iFSFXState |= kFSFXStateMotionHistoryInvalid | kFSFXStateBloomHistoryInvalid;
    for (u32 i = 0; i < kFSFXTypeCount; ++i)
        if (i != kFSFXLevels && i != kFSFXSaturation)
            m_aFSFXSupported[i] = 0;

    GFXDevice* device = GetDevice();
    if (!device)
        return false;
    const GFXDevice::Capabilities& caps = device->oCaps;
    if (!caps.bMultitexture || !(caps.bRectangleTextures || caps.bNonPowerOfTwoTextures) || !caps.bFramebufferObjects)
        return false;

    FreeFSFXResources();
    const u16 w = m_pContext->iWidth, h = m_pContext->iHeight;
    if (w == 0 || h == 0)
        return false;
    if (!enable)
        return true;

    m_pColorCopy = MakeTexture(device, [&](GFXTexture* t) {
        return t->CreateColor32(w, h, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone, false);
    });
    // The depth copy is optional: without it only the effects that read depth are lost.
    if (m_pColorCopy && caps.bDepthTextures && !device->bDepthEffectsDisabled)
        m_pDepthCopy = MakeTexture(device, [&](GFXTexture* t) {
            return t->CreateDepth24(w, h, GFXTexture::kUsageRenderTarget, 0);
        });
    if (m_pColorCopy && !device->bDepthEffectsDisabled)
    {
        m_pOffscreenDepth = MakeTexture(device, [&](GFXTexture* t) {
            return t->CreateDepth24(w, h, GFXTexture::kUsageRenderBuffer, 0);
        });
        // A failure here costs just the off-screen framebuffer; the colour copy stays and the
        // effects built on it remain available.
        if (!m_pOffscreenDepth ||
            !device->CreateRenderToFramebufferObject(m_pColorCopy, m_pOffscreenDepth, m_iOffscreenFBO))
        {
            m_iOffscreenFBO = 0;
            ReleaseSlot(m_pOffscreenDepth);
        }
    }

    bool chain = false;
    if (m_pColorCopy)
    {
        // The shifts give a half, a quarter and a sixteenth of each side: 1280 x 720 becomes 640 x
        // 360, 320 x 180 and 80 x 45.
        const u16 hw = w >> 1, hh = h >> 1;
        const u16 qw = hw >> 1, qh = hh >> 1;
        const u16 sw = hw >> 3, sh = hh >> 3;
        // The rows are indexed by slot number, so their order must match the slot constants. Slots
        // below kSlotHalfDepth hold colour, and those from it on hold depth.
        const u16 sizes[kSlotCount][2] = {{hw, hh}, {0, 0}, {qw, qh}, {qw, qh}, {sw, sh},
                                          {sw, sh}, {hw, hh}, {qw, qh}, {sw, sh}};
        for (u32 i = 0; i < kSlotCount; ++i)
        {
            if (i == kSlotUnused)
                continue;
            m_apSlots[i] = NewTemporaryTexture(device);
            if (!m_apSlots[i])
                continue;
            if (i < kSlotHalfDepth)
                m_apSlots[i]->CreateColor32(sizes[i][0], sizes[i][1], GFXTexture::kUsageRenderTarget, 0, nullptr,
                                            GFXTexture::kFormatNone, false);
            else
                m_apSlots[i]->CreateDepth24(sizes[i][0], sizes[i][1], GFXTexture::kUsageRenderBuffer, 0);
        }
        // Each entry pairs a colour slot with the depth slot of the same size, and the A and B
        // textures of one size share a depth texture. Entry i uses colour slot i, which is why
        // m_aRTT can be indexed by slot constants and the unused slot is skipped here too.
        const u32 pairs[kRTTCount][2] = {{kSlotHalf, kSlotHalfDepth},         {kSlotUnused, kSlotUnused},
                                         {kSlotQuarterA, kSlotQuarterDepth},   {kSlotQuarterB, kSlotQuarterDepth},
                                         {kSlotSixteenthA, kSlotSixteenthDepth}, {kSlotSixteenthB, kSlotSixteenthDepth}};
        for (u32 i = 0; i < kRTTCount; ++i)
        {
            if (i == kSlotUnused)
                continue;
            // One working level is enough to count as a chain.
            if (device->CreateRenderToTextureObject(m_apSlots[pairs[i][0]], m_apSlots[pairs[i][1]], m_aRTT[i]))
                chain = true;
            else
                m_aRTT[i] = 0;
        }
        if (!chain)
        {
            for (u32& rtt : m_aRTT)
                if (rtt)
                    device->DestroyRenderToTextureObject(rtt);
            for (GFXTexture*& slot : m_apSlots)
                ReleaseSlot(slot);
        }
    }

    // Four effects need only the colour copy, and bloom also needs the chain. Depth blur and
    // velocity blur need colour, depth and chain, while SSAO and the outline need depth alone. On
    // a device without depth textures, bloom can thus be supported while SSAO is not.
    const u8 color = m_pColorCopy ? 1 : 0, depth = m_pDepthCopy ? 1 : 0;
    m_aFSFXSupported[kFSFXMotionBlur] = color;
    m_aFSFXSupported[kFSFXMonochrome] = color;
    m_aFSFXSupported[kFSFXDistortion] = color;
    m_aFSFXSupported[kFSFXContrast] = color;
    m_aFSFXSupported[kFSFXBloom] = color && chain;
    m_aFSFXSupported[kFSFXDepthBlur] = color && depth && chain;
    m_aFSFXSupported[kFSFXVelocityBlur] = color && depth && chain;
    m_aFSFXSupported[kFSFXSSAO] = depth;
    m_aFSFXSupported[kFSFXDepthOutline] = depth;
    return true;
}

void GFXRenderTarget::SetFSFXDepthCopy(GFXTexture* depth)
{
    // The new reference is taken before the old one is dropped, so passing in the texture already
    // held doesn't destroy it. Null is allowed and turns the depth effects off.
    if (depth)
        depth->AddRef();
    ReleaseSlot(m_pDepthCopy);
    m_pDepthCopy = depth;
    // The new texture doesn't hold this frame's depth yet, so it must be filled before use.
    m_iFSFXState &= ~(u32)kFSFXStateDepthCopyCurrent;
    // The chain result isn't stored, so it is worked out again from the render-to-texture ids,
    // where 0 means not made.
    const bool chain = m_aRTT[kSlotHalf] || m_aRTT[kSlotQuarterA] || m_aRTT[kSlotQuarterB] ||
                       m_aRTT[kSlotSixteenthA] || m_aRTT[kSlotSixteenthB];
    const u8 color = m_pColorCopy ? 1 : 0, withDepth = depth ? 1 : 0;
    // These conditions repeat those at the end of EnableFSFXSupport and must change with them. A
    // later call there that gets as far as freeing resources also drops the texture set here.
    m_aFSFXSupported[kFSFXDepthBlur] = color && withDepth && chain;
    m_aFSFXSupported[kFSFXVelocityBlur] = color && withDepth && chain;
    m_aFSFXSupported[kFSFXSSAO] = withDepth;
    m_aFSFXSupported[kFSFXDepthOutline] = withDepth;
}

bool GFXRenderTarget::CopyToTexture(GFXTexture* texture)
{
    GFXDevice* device = GetDevice();
    // The GLES and GLES2 drivers share the read-backs.
    if (!device || (device->eDriver != GFXDevice::kDriverOpenGLES && device->eDriver != GFXDevice::kDriverOpenGLES2))
        return false;
    // With another driver, or no device, the texture is left untouched and the caller gets false.
    return device->CopyRenderTargetToTexture_GLES2(this, texture);
}

bool GFXRenderTarget::CopyToPixelBuffer(GFXPixelBuffer* buffer, u16 x, u16 y, u16 width, u16 height)
{
    GFXDevice* device = GetDevice();
    // The GLES and GLES2 drivers share the read-backs.
    if (!device || (device->eDriver != GFXDevice::kDriverOpenGLES && device->eDriver != GFXDevice::kDriverOpenGLES2))
        return false;
    return device->CopyRenderTargetToPixelBuffer_GLES2(this, buffer, x, y, width, height);
}

} // namespace EngineCore
} // namespace Halvane
