// The graphics device over OpenGL ES 2.0. Not built yet: Init opens
// nothing and reports success, and nothing is ever drawn.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderTarget;

class GFXDevice
{
public:
    enum Driver
    {
        kDriverNone = 0,
        kDriverOpenGL = 1,
        kDriverOpenGLES = 2,
        kDriverOpenGLES2 = 3,
        kDriverDirect3D = 4,
        kDriverGX = 5,
        kDriverGU = 6
    };

    struct DisplayMode
    {
        u16 iWidth;
        u16 iHeight;
    };

    GFXDevice();
    ~GFXDevice();

    bool Init(u16 x, u16 y, u16 width, u16 height, bool fullScreen, bool alwaysTrue, u8 antiAliasing,
              bool noPostRender, void* window, bool renderLevel1, bool renderLevel0);
    bool IsInitialized() const { return m_bInitialized; }
    bool Shutdown();
    void Reset();

    bool GetRenderTarget(GFXRenderTarget*& out) const;
    void SetRenderTarget(GFXRenderTarget* target);
    bool Swap();

    bool GetFullScreenState() const { return false; }
    void SwitchToFullScreen(u16 width, u16 height);
    void SwitchToWindowed();
    void SetSwapInterval(int interval);

    String DetectPrimaryDisplayAdapter() const { return String(); }
    bool DetectValidDisplayModes(Array<DisplayMode>& modes) const;
    bool DetectCurrentDisplayMode(DisplayMode& mode) const;

    // Members the engine reads and writes.
    Driver eDriver;
    u32 iClearColor;
    i16 iOrientationAngle;
    bool bHasFixedFunctionPath;
    bool bSupportsVertexPrograms;
    bool bSupportsFragmentPrograms;
    bool bUseVertexPrograms;
    bool bUseFragmentPrograms;
    u32 iTextureAnisotropy;
    u32 iMaxTextureAnisotropy;
    f32 fMipmapBias;
    f32 fMaxMipmapBias;

private:
    bool m_bInitialized;
    GFXRenderTarget* m_pRenderTarget;
};

} // namespace EngineCore
} // namespace Halvane
