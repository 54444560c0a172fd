// A render target: an area of a window or a texture that the device draws
// into. A window target owns the GFXDeviceContext that caches its GPU state
// (made by the device's window set-up, freed with the target), and the
// chain of full-screen effects run after the scene: their switches and
// parameters, and the copies and intermediate textures they draw through.
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;
class GFXDeviceContext;
class GFXPixelBuffer;
class GFXTexture;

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

    // Effect state bits.
    enum FSFXState
    {
        kFSFXStateMotionHistoryInvalid = 0x01,
        kFSFXStateBloomHistoryInvalid = 0x02,
        kFSFXStateColorCopyCurrent = 0x04,
        kFSFXStateDepthCopyCurrent = 0x08,
        kFSFXStateDrawingOffscreen = 0x10
    };
    // Intermediate texture slots (slot 1 is never filled) and the
    // render-to-texture objects drawn through them (object 1 never made).
    enum FSFXSlot
    {
        kSlotHalf = 0,
        kSlotUnused = 1,
        kSlotQuarterA = 2,
        kSlotQuarterB = 3,
        kSlotSixteenthA = 4,
        kSlotSixteenthB = 5,
        kSlotHalfDepth = 6,
        kSlotQuarterDepth = 7,
        kSlotSixteenthDepth = 8,
        kSlotCount = 9,
        kRTTCount = 6
    };

    // The device's window set-up makes the live target; this makes an empty
    // one (count 1), which tests and stand-ins use.
    static bool Create(GFXRenderTarget*& out);

    void AddRef() { ++m_iRefCount; }
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    u16 GetWidth() const { return m_iWidth; }
    u16 GetHeight() const { return m_iHeight; }
    void* GetWindow() const { return m_pWindow; }
    void SetWindow(void* window) { m_pWindow = window; }
    // The window origin given at creation.
    void SetPosition(u16 x, u16 y)
    {
        m_iX = x;
        m_iY = y;
    }
    // Moves only targets of back ends that place their own windows, which
    // this one does not: true, position unchanged.
    bool Reposition(u16 x, u16 y);
    // False when the size is unchanged; otherwise stores it (into the
    // context too) and, with a context, rebuilds the effect resources at the
    // new size with effects on.
    bool Resize(u16 width, u16 height);
    u16 GetX() const { return m_iX; }
    u16 GetY() const { return m_iY; }

    // The viewport as fractions of the target (0, 0, 1, 1 by default); the
    // device's viewport set-up multiplies them by the pixel size.
    void SetViewport(f32 x, f32 y, f32 width, f32 height)
    {
        m_aViewport[0] = x;
        m_aViewport[1] = y;
        m_aViewport[2] = width;
        m_aViewport[3] = height;
    }
    const f32* GetViewport() const { return m_aViewport; }

    // Copies the target's picture into texture (level 0 from the lower-left
    // corner; a texture of the target's size is specified anew, a smaller or
    // larger one gets the overlap). Depth textures get nothing. True on the
    // GLES2 device also when nothing was copied; false on any other.
    bool CopyToTexture(GFXTexture* texture);
    // Reads the rectangle (lower-left origin) into buffer as RGB (format 1)
    // or RGBA (format 2) bytes, clipped to the target. False on another
    // device, for a buffer of another format, or one too small for the
    // clipped rectangle.
    bool CopyToPixelBuffer(GFXPixelBuffer* buffer, u16 x, u16 y, u16 width, u16 height);

    // The context of this target (null for a target without one); the
    // target owns it and frees it when the last reference goes.
    GFXDeviceContext* GetDeviceContext() const { return m_pContext; }
    void SetDeviceContext(GFXDeviceContext* context) { m_pContext = context; }
    bool GetFullScreen() const { return m_bFullScreen; }
    void SetFullScreen(bool fullScreen) { m_bFullScreen = fullScreen; }
    bool GetWindowOption() const { return m_bWindowOption; }
    void SetWindowOption(bool option) { m_bWindowOption = option; }

    // --- Full-screen effects --------------------------------------------------------
    // Each effect has a supported switch, decided from the device when the
    // effect resources are built (Levels and Saturation are always
    // supported), and an enabled switch the renderer sets every main pass;
    // an unsupported effect cannot be enabled.
    bool EnableFSAASupport(bool) { return false; }
    void PerformFSAA() {}
    bool EnableFSFX(FSFXType type, bool enable)
    {
        if ((u32)type >= kFSFXTypeCount)
            return false;
        m_aFSFXEnabled[type] = enable && m_aFSFXSupported[type] ? 1 : 0;
        return true;
    }
    bool IsFSFXEnabled(FSFXType type) const { return (u32)type < kFSFXTypeCount && m_aFSFXEnabled[type] != 0; }
    bool IsFSFXSupported(FSFXType type) const { return (u32)type < kFSFXTypeCount && m_aFSFXSupported[type] != 0; }
    // Marks an effect supported or not whatever was built (a device
    // stand-in that reports what this one lacks).
    void OverrideFSFXSupport(FSFXType type, bool supported)
    {
        if ((u32)type < kFSFXTypeCount)
            m_aFSFXSupported[type] = supported ? 1 : 0;
    }
    // A device stand-in whose GL makes no depth textures hands in its own
    // depth copy (a reference is held); the depth effects are then
    // supported as the built resources allow. Null drops it.
    void SetFSFXDepthCopy(GFXTexture* depth);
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
    // The view-projection matrices of the velocity blur: this frame's (the
    // renderer's) and the last blurred frame's.
    void SetFSFXCurrentViewProjMatrix(const Matrix44& m) { m_oFSFXCurrentViewProj = m; }
    const Matrix44& GetFSFXCurrentViewProjMatrix() const { return m_oFSFXCurrentViewProj; }
    const Matrix44& GetFSFXPreviousViewProjMatrix() const { return m_oFSFXPreviousViewProj; }

    // Builds (enable) or frees the effect resources: the full-size colour
    // copy, the depth copy (devices with depth textures), the off-screen
    // framebuffer and the half, quarter and sixteenth chain; then decides
    // the supported switches. False without the device capabilities, a
    // context or a size, and for enable false.
    bool EnableFSFXSupport(bool enable);
    // Before the scene: draws it straight into the off-screen framebuffer
    // when bloom is the only effect that needs the colour copy. True.
    bool PrepareFSFX();
    // After the scene: runs the enabled effects in their fixed order. True.
    bool PerformFSFX();
    u32 GetFSFXState() const { return m_iFSFXState; }
    GFXTexture* GetFSFXColorCopy() const { return m_pColorCopy; }
    GFXTexture* GetFSFXDepthCopy() const { return m_pDepthCopy; }
    GFXTexture* GetFSFXSlot(u32 slot) const { return slot < kSlotCount ? m_apSlots[slot] : nullptr; }
    u32 GetFSFXOffscreenFramebuffer() const { return m_iOffscreenFBO; }

    GFXRenderTarget();
    ~GFXRenderTarget();

private:
    GFXDevice* GetDevice() const;
    void FreeFSFXResources();
    // Effect steps (GFXRenderTarget_FSFX.cpp).
    bool MakeColorCopyCurrent();
    bool MakeDepthCopyCurrent();
    // One pass: DrawSfxBegin, draw (when Begin succeeds), DrawSfxEnd; Into
    // first enables render-to-texture object rtt (skipped when it cannot).
    template <class Draw> bool DrawPass(Draw draw);
    template <class Draw> bool DrawInto(u32 rtt, Draw draw);
    bool PerformMotionBlur();
    bool PerformDepthBlur();
    bool PerformVelocityBlur();
    bool PerformDistortion();
    bool PerformBloom();
    bool PerformLevels();
    bool PerformSaturation();
    bool PerformContrast();
    bool PerformMonochrome();
    bool PerformSSAO();
    bool PerformDepthOutline();

    u32 m_iRefCount;
    f32 m_aViewport[4];
    u16 m_iX, m_iY, m_iWidth, m_iHeight;
    void* m_pWindow;
    GFXDeviceContext* m_pContext;
    bool m_bFullScreen;
    bool m_bWindowOption;
    u32 m_iFSFXState;
    GFXTexture* m_pColorCopy;
    GFXTexture* m_pDepthCopy;
    GFXTexture* m_pOffscreenDepth;
    u32 m_iOffscreenFBO;
    GFXTexture* m_apSlots[kSlotCount];
    u32 m_aRTT[kRTTCount];
    Matrix44 m_oFSFXPreviousViewProj;
    Matrix44 m_oFSFXCurrentViewProj;
    u8 m_aFSFXSupported[kFSFXTypeCount];
    u8 m_aFSFXEnabled[kFSFXTypeCount];
    f32 m_aFSFXParameters[kFSFXParameterCount];
};

} // namespace EngineCore
} // namespace Halvane
