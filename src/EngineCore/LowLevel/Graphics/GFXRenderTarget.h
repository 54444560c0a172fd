// A render target: an area of a window or a texture that the device draws
// into. A window target owns the GFXDeviceContext that caches its GPU state
// (made by the device's window set-up, freed with the target).
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXPixelBuffer;
class GFXDeviceContext;

class GFXRenderTarget
{
public:
    // Full-screen effects, in the order of the switch arrays.
    enum FSFXType
    {
        kFSFXBloom = 0,
        kFSFXLevels = 1,
        kFSFXSaturation = 2,
        kFSFXMotionBlur = 3,
        kFSFXMonochrome = 4,
        kFSFXDepthBlur = 5,
        kFSFXSSAO = 6,
        kFSFXDistortion = 7,
        kFSFXDepthOutline = 8,
        kFSFXContrast = 9,
        kFSFXVelocityBlur = 10,
        kFSFXTypeCount = 11
    };
    // Indices of the effect parameter table (42 and 43 are never written).
    enum FSFXParameter
    {
        kFSFXBloomExposure = 0,
        kFSFXBloomThreshold = 1,
        kFSFXBloomKernelSize = 2,
        kFSFXBloomColoring = 3,
        kFSFXBloomMotionBlur = 4,
        kFSFXLevelsMaster = 5,
        kFSFXLevelsRed = 6,
        kFSFXLevelsGreen = 7,
        kFSFXLevelsBlue = 8,
        kFSFXSaturationMaster = 9,
        kFSFXSaturationRed = 10,
        kFSFXSaturationGreen = 11,
        kFSFXSaturationBlue = 12,
        kFSFXMotionBlurFactor = 13,
        kFSFXMonochromeMaster = 14,
        kFSFXMonochromeRed = 15,
        kFSFXMonochromeGreen = 16,
        kFSFXMonochromeBlue = 17,
        kFSFXDepthBlurFactor = 18,
        kFSFXDepthBlurFocusStart = 19,
        kFSFXDepthBlurFocusEnd = 20,
        kFSFXDepthBlurNear = 21,
        kFSFXDepthBlurFar = 22,
        kFSFXSSAOMaster = 23,
        kFSFXSSAODistance = 24,
        kFSFXSSAORed = 25,
        kFSFXSSAOGreen = 26,
        kFSFXSSAOBlue = 27,
        kFSFXSSAONear = 28,
        kFSFXSSAOFar = 29,
        kFSFXDistortionFactor = 30,
        kFSFXDistortionAmplitude = 31,
        kFSFXDistortionFrequency = 32,
        kFSFXDistortionTiling = 33,
        kFSFXDepthOutlineMaster = 34,
        kFSFXDepthOutlineDistance = 35,
        kFSFXDepthOutlineRed = 36,
        kFSFXDepthOutlineGreen = 37,
        kFSFXDepthOutlineBlue = 38,
        kFSFXDepthOutlineNear = 39,
        kFSFXDepthOutlineFar = 40,
        kFSFXContrastMaster = 41,
        kFSFXVelocityBlurFactor = 44,
        kFSFXParameterCount = 45
    };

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

    // Effect switches and parameters, set by the renderer every main pass.
    // The effects themselves are not drawn yet: PrepareFSFX and PerformFSFX
    // keep the switches and draw nothing.
    bool EnableFSFX(FSFXType type, bool enable)
    {
        if ((u32)type >= kFSFXTypeCount)
            return false;
        m_aFSFXEnabled[type] = enable ? 1 : 0;
        return true;
    }
    bool IsFSFXEnabled(FSFXType type) const { return (u32)type < kFSFXTypeCount && m_aFSFXEnabled[type] != 0; }
    bool SetFSFXParameter(FSFXParameter index, f32 value)
    {
        if ((u32)index >= kFSFXParameterCount)
            return false;
        m_aFSFXParameters[index] = value;
        return true;
    }
    f32 GetFSFXParameter(FSFXParameter index) const
    {
        return (u32)index < kFSFXParameterCount ? m_aFSFXParameters[index] : 0.0f;
    }
    // The view-projection matrix of the velocity blur for this frame.
    void SetFSFXCurrentViewProjMatrix(const Matrix44& m) { m_oFSFXCurrentViewProj = m; }
    const Matrix44& GetFSFXCurrentViewProjMatrix() const { return m_oFSFXCurrentViewProj; }
    bool PrepareFSFX() { return true; }
    bool PerformFSFX() { return true; }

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
    Matrix44 m_oFSFXCurrentViewProj;
    u8 m_aFSFXEnabled[kFSFXTypeCount] = {};
    f32 m_aFSFXParameters[kFSFXParameterCount] = {};
};

} // namespace EngineCore
} // namespace Halvane
