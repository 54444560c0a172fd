#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

GFXDevice::GFXDevice()
    : eDriver(kDriverOpenGLES2), iClearColor(0), iOrientationAngle(0), bHasFixedFunctionPath(false),
      bSupportsVertexPrograms(true), bSupportsFragmentPrograms(true), bUseVertexPrograms(true),
      bUseFragmentPrograms(true), iTextureAnisotropy(1), iMaxTextureAnisotropy(1), fMipmapBias(0.0f),
      fMaxMipmapBias(0.0f), m_bInitialized(false), m_pRenderTarget(nullptr)
{
}

GFXDevice::~GFXDevice() {}

bool GFXDevice::Init(u16, u16, u16, u16, bool, bool, u8, bool, void*, bool, bool)
{
    // Nothing to open yet: the device reports itself ready so that the
    // kernel's frame runs its drawing steps, which draw nothing.
    CallTrace::Record("GFXDevice::Init");
    m_bInitialized = true;
    return true;
}

bool GFXDevice::Shutdown()
{
    CallTrace::Record("GFXDevice::Shutdown");
    m_bInitialized = false;
    return true;
}

void GFXDevice::Reset() {}

bool GFXDevice::GetRenderTarget(GFXRenderTarget*& out) const
{
    out = m_pRenderTarget;
    return true;
}

void GFXDevice::SetRenderTarget(GFXRenderTarget* target)
{
    m_pRenderTarget = target;
}

bool GFXDevice::Swap()
{
    CallTrace::Record("GFXDevice::Swap");
    return true;
}

void GFXDevice::SwitchToFullScreen(u16, u16) { CallTrace::Record("GFXDevice::SwitchToFullScreen"); }
void GFXDevice::SwitchToWindowed() { CallTrace::Record("GFXDevice::SwitchToWindowed"); }
void GFXDevice::SetSwapInterval(int) { CallTrace::Record("GFXDevice::SetSwapInterval"); }

bool GFXDevice::DetectValidDisplayModes(Array<DisplayMode>& modes) const
{
    modes.RemoveAll(false);
    return false;
}

bool GFXDevice::DetectCurrentDisplayMode(DisplayMode& mode) const
{
    mode.iWidth = 0;
    mode.iHeight = 0;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
