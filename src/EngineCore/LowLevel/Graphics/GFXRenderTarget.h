// A render target: an area of a window or a texture that the device draws
// into. A window target owns the GFXDeviceContext that caches its GPU state
// (made by the device's window set-up, freed with the target).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXPixelBuffer;
class GFXDeviceContext;

class GFXRenderTarget
{
public:
    static bool Create(GFXRenderTarget*& out);

    void AddRef() { ++m_iRefCount; }
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    u16 GetWidth() const { return m_iWidth; }
    u16 GetHeight() const { return m_iHeight; }
    void* GetWindow() const { return m_pWindow; }
    void SetWindow(void* window) { m_pWindow = window; }
    void Reposition(u16 x, u16 y);
    void Resize(u16 width, u16 height);
    bool CopyToPixelBuffer(GFXPixelBuffer* buffer, u16 x, u16 y, u16 width, u16 height) const { return false; }
    u16 GetX() const { return m_iX; }
    u16 GetY() const { return m_iY; }

    // The context of this target (null for a target without one); the
    // target owns it and frees it when the last reference goes.
    GFXDeviceContext* GetDeviceContext() const { return m_pContext; }
    void SetDeviceContext(GFXDeviceContext* context) { m_pContext = context; }
    bool GetFullScreen() const { return m_bFullScreen; }
    void SetFullScreen(bool fullScreen) { m_bFullScreen = fullScreen; }
    bool GetWindowOption() const { return m_bWindowOption; }
    void SetWindowOption(bool option) { m_bWindowOption = option; }

    GFXRenderTarget()
        : m_iRefCount(1), m_iX(0), m_iY(0), m_iWidth(0), m_iHeight(0), m_pWindow(nullptr), m_pContext(nullptr),
          m_bFullScreen(false), m_bWindowOption(false)
    {
    }
    ~GFXRenderTarget();

private:
    u32 m_iRefCount;
    u16 m_iX, m_iY, m_iWidth, m_iHeight;
    void* m_pWindow;
    GFXDeviceContext* m_pContext;
    bool m_bFullScreen;
    bool m_bWindowOption;
};

} // namespace EngineCore
} // namespace Halvane
