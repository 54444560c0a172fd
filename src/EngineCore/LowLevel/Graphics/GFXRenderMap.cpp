#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXDevice* Device()
{
    return GFXResourceHost::Get()->GetGraphicsDevice();
}

// Temporary textures come from the device's factory (the one its own
// textures live in), else from the running engine's.
GFXTexture* NewTemporaryTexture()
{
    GFXDevice* device = Device();
    ResourceFactory* factory = device && device->GetResourceFactory() ? device->GetResourceFactory()
                                                                      : Resource::GetFactory();
    if (!factory)
        return nullptr;
    return static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture));
}

template <class T> void ReleaseSlot(T*& slot)
{
    if (slot)
        slot->Release();
    slot = nullptr;
}

// The largest power of two not above v (0 and 1 give 1).
u32 FloorPowerOfTwo(u32 v)
{
    u32 p = 1;
    while (p <= v / 2)
        p <<= 1;
    return p;
}

} // namespace

bool GFXRenderMap::Create(GFXRenderMap*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate render map.");
        return false;
    }
    return true;
}

GFXRenderMap::GFXRenderMap()
    : Resource(kTypeRenderMap), m_iStoredWord(0), m_iDesiredWidth(256), m_iDesiredHeight(256),
      m_pColorTexture(nullptr), m_pDepthTexture(nullptr), m_iRenderToTexture(0)
{
    AddFlags(kFlagSaveable);
    m_pColorTexture = NewTemporaryTexture();
}

GFXRenderMap::~GFXRenderMap()
{
    DestroyDeviceObjects();
}

void GFXRenderMap::DestroyDeviceObjects()
{
    if (m_iRenderToTexture)
    {
        if (GFXDevice* device = Device())
            device->DestroyRenderToTextureObject(m_iRenderToTexture);
        m_iRenderToTexture = 0;
    }
    ReleaseSlot(m_pColorTexture);
    ReleaseSlot(m_pDepthTexture);
}

bool GFXRenderMap::AdjustSizeToFrameBuffer(u16 frameWidth, u16 frameHeight)
{
    // The desired size, within the frame's size rounded down to a power of
    // two.
    const u32 frameW = FloorPowerOfTwo(frameWidth), frameH = FloorPowerOfTwo(frameHeight);
    const u32 w = frameW < m_iDesiredWidth ? frameW : m_iDesiredWidth;
    const u32 h = frameH < m_iDesiredHeight ? frameH : m_iDesiredHeight;
    const u16 side = (u16)(w < h ? w : h);
    // A missing texture counts as 0 x 0.
    const u32 haveW = m_pColorTexture ? m_pColorTexture->GetWidth() : 0;
    const u32 haveH = m_pColorTexture ? m_pColorTexture->GetHeight() : 0;
    if (haveW == side && haveH == side)
        return true;

    GFXDevice* device = Device();
    if (m_iRenderToTexture && device)
        device->DestroyRenderToTextureObject(m_iRenderToTexture);
    m_iRenderToTexture = 0;
    ReleaseSlot(m_pColorTexture);
    m_pColorTexture = NewTemporaryTexture();
    if (!m_pColorTexture)
        return false;
    // The map's texture carries no alpha: its passes write colour only, so
    // a 32-bit texture would keep the alpha 0 it was made with, and the
    // HUD's render-map component and a projector given the map, which
    // blend (and test) by the texel's alpha, would show none of the camera's
    // picture. Read without alpha, every texel counts as opaque there, as
    // the materials already count it.
    if (!m_pColorTexture->CreateColor24(side, side, GFXTexture::kUsageRenderTarget, 0, nullptr,
                                        GFXTexture::kFormatNone, false))
        return false;
    Log::MessageF(LogCategory::kRendering, "Resized RenderMap : %dx%d (desired : %dx%d)", (int)side, (int)side,
                  (int)m_iDesiredWidth, (int)m_iDesiredHeight);

    // Without framebuffer objects the map is filled by copying the frame.
    if (!device || !device->oCaps.bFramebufferObjects)
        return true;
    ReleaseSlot(m_pDepthTexture);
    m_pDepthTexture = NewTemporaryTexture();
    if (!m_pDepthTexture || !m_pDepthTexture->CreateDepth24(side, side, GFXTexture::kUsageRenderBuffer, 0))
    {
        ReleaseSlot(m_pDepthTexture);
        return true;
    }
    if (!device->CreateRenderToTextureObject(m_pColorTexture, m_pDepthTexture, m_iRenderToTexture))
    {
        m_iRenderToTexture = 0;
        ReleaseSlot(m_pDepthTexture);
    }
    return true;
}

bool GFXRenderMap::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // The body is one u32 and two u16. A file that ends before them is
    // refused and the map keeps what it held: a map of a size the file does
    // not hold would be a wrong one.
    if (file.GetRemaining() < 8)
    {
        file.Close();
        return false;
    }
    file >> m_iStoredWord;
    file >> m_iDesiredWidth;
    file >> m_iDesiredHeight;
    file.Close();
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXRenderMap::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    file << m_iStoredWord;
    file << m_iDesiredWidth;
    file << m_iDesiredHeight;
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

bool GFXRenderMap::Reload()
{
    DestroyDeviceObjects();
    return Load();
}

} // namespace EngineCore
} // namespace Halvane
