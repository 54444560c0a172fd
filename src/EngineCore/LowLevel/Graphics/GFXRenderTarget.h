// A render target: an area of a window or a texture that the device draws
// into. Not built yet: it has a size and a window and draws nothing.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXPixelBuffer;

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

    GFXRenderTarget() : m_iRefCount(1), m_iX(0), m_iY(0), m_iWidth(0), m_iHeight(0), m_pWindow(nullptr) {}

private:
    u32 m_iRefCount;
    u16 m_iX, m_iY, m_iWidth, m_iHeight;
    void* m_pWindow;
};

} // namespace EngineCore
} // namespace Halvane
