// The full-screen effect chain of a render target: what runs before the
// scene (drawing it off-screen when that saves a copy) and the effects run
// after it, in their fixed order, through the device's post-effect draws.
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXRenderTarget RT;
typedef GFXDevice Dev;

f32 Min(f32 a, f32 b)
{
    return a < b ? a : b;
}

} // namespace

// Runs draw between DrawSfxBegin and DrawSfxEnd on whatever target is bound. End is called only
// after a Begin that succeeded, and false means that draw never ran.
template <class Draw> bool GFXRenderTarget::DrawPass(Draw draw)
{
    GFXDevice* device = GetDevice();
    if (!device || !device->DrawSfxBegin())
        return false;
    draw(*device);
    device->DrawSfxEnd();
    return true;
}

// The FSFXSlot numbers 0 to 5 double as indices into m_aRTT, so a caller names the texture it
// writes by its slot. Render-to-texture is switched off even when the pass inside could not begin.
// Most callers ignore the result: a skipped pass leaves the slot's earlier contents for the next
// step to read.
template <class Draw> bool GFXRenderTarget::DrawInto(u32 rtt, Draw draw)
{
    GFXDevice* device = GetDevice();
    if (!device || !device->EnableRenderToTexture(m_aRTT[rtt]))
        return false;
    const bool drawn = DrawPass(draw);
    device->DisableRenderToTexture();
    return drawn;
}

// Copies at most once while the bit stays set, so successive effects can share one copy. An effect
// that changes the picture and wants the next one to see it must clear the bit afterwards. A
// failed copy leaves the bit clear, and the next caller tries again.
bool GFXRenderTarget::MakeColorCopyCurrent()
{
    if (m_iFSFXState & kFSFXStateColorCopyCurrent)
        return true;
    if (!CopyToTexture(m_pColorCopy))
        return false;
    m_iFSFXState |= kFSFXStateColorCopyCurrent;
    return true;
}

// Works like the colour version, but no effect clears this bit: one depth copy serves depth blur,
// velocity blur, SSAO and depth outline until the next PerformFSFX.
bool GFXRenderTarget::MakeDepthCopyCurrent()
{
    if (m_iFSFXState & kFSFXStateDepthCopyCurrent)
        return true;
    if (!CopyToTexture(m_pDepthCopy))
        return false;
    m_iFSFXState |= kFSFXStateDepthCopyCurrent;
    return true;
}

bool GFXRenderTarget::PrepareFSFX()
{
    GFXDevice* device = GetDevice();
    // The four effects ruled out here run before bloom and read the colour copy. Contrast and
    // monochrome read it too, but they run after bloom, which clears the copy bit, so they take
    // their own copy and need not be excluded.
    const bool onlyBloom = m_aFSFXEnabled[kFSFXBloom] && !m_aFSFXEnabled[kFSFXDistortion] &&
                           !m_aFSFXEnabled[kFSFXMotionBlur] && !m_aFSFXEnabled[kFSFXDepthBlur] &&
                           !m_aFSFXEnabled[kFSFXVelocityBlur];
    // The framebuffer switch is tested last, so it happens only when every other condition holds;
    // if it fails, the scene is drawn into the target as usual.
    if (device && device->bUseFragmentPrograms && !device->bDepthEffectsDisabled && onlyBloom &&
        device->EnableRenderToFramebuffer(m_iOffscreenFBO))
    {
        // Must follow the switch, so that it clears the off-screen framebuffer and not the target.
        device->Clear(true, true, true);
        m_iFSFXState |= kFSFXStateDrawingOffscreen;
        return true;
    }
    // A bit left from an earlier frame would make PerformFSFX leave a framebuffer that was not
    // entered, and make bloom skip the copy it needs.
    m_iFSFXState &= ~(u32)kFSFXStateDrawingOffscreen;
    return true;
}

bool GFXRenderTarget::PerformFSFX()
{
    GFXDevice* device = GetDevice();
    // Leaves the framebuffer before any effect runs, so their final passes land in the target. The
    // bit itself stays set because PerformBloom still reads it.
    if ((m_iFSFXState & kFSFXStateDrawingOffscreen) && device)
        device->DisableRenderToFramebuffer();
    // The effect steps below use the device without a null check and rely on this return.
    if (!device)
        return true;
    // A new scene has been drawn, so both copies are out of date. Only the bits change: the colour
    // texture keeps its old pixels, which motion blur is about to use.
    m_iFSFXState &= ~(u32)(kFSFXStateColorCopyCurrent | kFSFXStateDepthCopyCurrent);

    // Motion blur goes first because any other effect that refreshes the colour copy would
    // overwrite the previous frame. When it is off, the history is marked invalid so that
    // switching it on again does not blend in an old picture.
    if (m_aFSFXEnabled[kFSFXMotionBlur])
        PerformMotionBlur();
    else
        m_iFSFXState |= kFSFXStateMotionHistoryInvalid;
    if (m_aFSFXEnabled[kFSFXDepthBlur])
        PerformDepthBlur();
    if (m_aFSFXEnabled[kFSFXVelocityBlur])
        PerformVelocityBlur();
    if (m_aFSFXEnabled[kFSFXDistortion])
        PerformDistortion();
    // As with motion blur, a frame without bloom invalidates its history, so the next bloom starts
    // fresh.
    if (m_aFSFXEnabled[kFSFXBloom])
        PerformBloom();
    else
        m_iFSFXState |= kFSFXStateBloomHistoryInvalid;
    if (m_aFSFXEnabled[kFSFXLevels])
        PerformLevels();
    if (m_aFSFXEnabled[kFSFXSaturation])
        PerformSaturation();
    if (m_aFSFXEnabled[kFSFXContrast])
        PerformContrast();
    if (m_aFSFXEnabled[kFSFXMonochrome])
        PerformMonochrome();
    if (m_aFSFXEnabled[kFSFXSSAO])
        PerformSSAO();
    if (m_aFSFXEnabled[kFSFXDepthOutline])
        PerformDepthOutline();
    return true;
}

bool GFXRenderTarget::PerformMotionBlur()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !m_pColorCopy)
        return false;
    // The colour copy still holds the previous frame: laid over this one.
    const f32 opacity = (m_iFSFXState & kFSFXStateMotionHistoryInvalid) ? 0.0f
                                                                       : m_aFSFXParameters[kFSFXMotionBlurFactor];
    // With invalid history the opacity is 0, so the first frame only primes the copy.
    DrawPass([&](Dev& d) { d.DrawSfxByPass(m_pColorCopy, Dev::kSfxBlendAlpha, opacity); });
    // The copy is taken after the blend, so it carries the trail into the next frame. If it fails,
    // the history bit is left as it was.
    if (!(m_iFSFXState & kFSFXStateColorCopyCurrent) && !CopyToTexture(m_pColorCopy))
        return true;
    m_iFSFXState |= kFSFXStateColorCopyCurrent;
    m_iFSFXState &= ~(u32)kFSFXStateMotionHistoryInvalid;
    return true;
}

// Shrinks and blurs the colour copy through the half and quarter textures, then blends the result
// over the picture by depth. The quarter pair alternates so that no pass reads the texture it
// draws into; the last pass writes B, which the final blend reads.
bool GFXRenderTarget::PerformDepthBlur()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeColorCopyCurrent() || !MakeDepthCopyCurrent())
        return false;
    GFXTexture* half = m_apSlots[kSlotHalf];
    GFXTexture* qa = m_apSlots[kSlotQuarterA];
    GFXTexture* qb = m_apSlots[kSlotQuarterB];
    DrawInto(kSlotHalf, [&](Dev& d) { d.DrawSfxBlur3U(m_pColorCopy, Dev::kSfxBlendReplace, 1.0f); });
    DrawInto(kSlotQuarterA, [&](Dev& d) { d.DrawSfxBlur3V(half, Dev::kSfxBlendReplace, 1.0f); });
    DrawInto(kSlotQuarterB, [&](Dev& d) { d.DrawSfxBlur3U(qa, Dev::kSfxBlendReplace, 1.0f); });
    DrawInto(kSlotQuarterA, [&](Dev& d) { d.DrawSfxBlur3V(qb, Dev::kSfxBlendReplace, 1.0f); });
    DrawInto(kSlotQuarterB, [&](Dev& d) { d.DrawSfxBlur3U(qa, Dev::kSfxBlendReplace, 1.0f); });
    const f32* p = m_aFSFXParameters;
    DrawPass([&](Dev& d) {
        // The factor is scaled to stay just under full opacity: 1 becomes 0.999.
        d.DrawSfxDepthBlend(qb, Dev::kSfxBlendAlpha, p[kFSFXDepthBlurFactor] * 0.999f, m_pDepthCopy,
                            p[kFSFXDepthBlurNear], p[kFSFXDepthBlurFar], p[kFSFXDepthBlurFocusStart],
                            p[kFSFXDepthBlurFocusEnd]);
    });
    // The picture has changed, so the next effect that reads colour must copy again.
    m_iFSFXState &= ~(u32)kFSFXStateColorCopyCurrent;
    return true;
}

bool GFXRenderTarget::PerformVelocityBlur()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeColorCopyCurrent() || !MakeDepthCopyCurrent())
        return false;
    // Begin and End are called directly here, because a failed Begin must return before the
    // previous matrix is replaced; that matrix then still belongs to the last frame that was
    // blurred.
    if (!device->DrawSfxBegin())
        return true;
    Matrix44 inverse;
    inverse.SetInverse(m_oFSFXCurrentViewProj);
    device->DrawSfxVelocityBlur(m_pColorCopy, Dev::kSfxBlendReplace, m_aFSFXParameters[kFSFXVelocityBlurFactor],
                                m_pDepthCopy, m_oFSFXPreviousViewProj, inverse);
    device->DrawSfxEnd();
    // The copy taken before the blur stays current for the next effects.
    m_oFSFXPreviousViewProj = m_oFSFXCurrentViewProj;
    return true;
}

bool GFXRenderTarget::PerformDistortion()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeColorCopyCurrent())
        return false;
    const f32* p = m_aFSFXParameters;
    DrawPass([&](Dev& d) {
        // Factor and amplitude are multiplied into one strength, so either at 0 gives 0.
        d.DrawSfxDistortion(m_pColorCopy, Dev::kSfxBlendReplace, 1.0f, p[kFSFXDistortionFactor] * p[kFSFXDistortionAmplitude],
                            p[kFSFXDistortionFrequency], p[kFSFXDistortionTiling]);
    });
    m_iFSFXState &= ~(u32)kFSFXStateColorCopyCurrent;
    return true;
}

bool GFXRenderTarget::PerformBloom()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms)
        return false;
    // Drawn off-screen, the colour copy already holds the picture.
    if (!(m_iFSFXState & (kFSFXStateColorCopyCurrent | kFSFXStateDrawingOffscreen)) && !CopyToTexture(m_pColorCopy))
        return false;
    // Also covers the off-screen case, where no copy was made but the texture already holds the
    // scene.
    m_iFSFXState |= kFSFXStateColorCopyCurrent;
    const f32* p = m_aFSFXParameters;
    // The share of the new bright areas laid over the old bloom: a motion blur value of 0.75 gives
    // 0.25. Without valid history it is 1, so leftovers in the half texture do not show through.
    const f32 brightOpacity = (m_iFSFXState & kFSFXStateBloomHistoryInvalid) ? 1.0f : 1.0f - p[kFSFXBloomMotionBlur];
    m_iFSFXState &= ~(u32)kFSFXStateBloomHistoryInvalid;
    // Extra blur rounds cost too much on GLES2 devices.
    const i32 rounds = device->eDriver == GFXDevice::kDriverOpenGLES2 ? 0 : (i32)p[kFSFXBloomKernelSize];

    GFXTexture* half = m_apSlots[kSlotHalf];
    GFXTexture* qa = m_apSlots[kSlotQuarterA];
    GFXTexture* qb = m_apSlots[kSlotQuarterB];
    GFXTexture* sa = m_apSlots[kSlotSixteenthA];
    GFXTexture* sb = m_apSlots[kSlotSixteenthB];
    // Over the previous frame's bloom, which the half texture still holds.
    DrawInto(kSlotHalf, [&](Dev& d) {
        d.DrawSfxHiPass(m_pColorCopy, Dev::kSfxBlendAlpha, brightOpacity, p[kFSFXBloomThreshold],
                        p[kFSFXBloomColoring]);
    });
    DrawInto(kSlotQuarterA, [&](Dev& d) { d.DrawSfxBlur3U(half, Dev::kSfxBlendReplace, 1.0f); });
    DrawInto(kSlotSixteenthA, [&](Dev& d) { d.DrawSfxBlur3V(qa, Dev::kSfxBlendReplace, 1.0f); });
    // Tells which texture of each pair was written last. With 1 round the B textures are written
    // and this ends false, so the final mix reads qb and sb.
    bool onA = true;
    for (i32 i = 0; i < rounds; ++i, onA = !onA)
    {
        // Each round blurs in the other direction from the round before, and the quarter and
        // sixteenth chains use opposite directions. The final mix continues the alternation: with
        // no rounds, qa was written by a U pass and is read by a V pass.
        if (onA)
        {
            DrawInto(kSlotQuarterB, [&](Dev& d) { d.DrawSfxBlur3V(qa, Dev::kSfxBlendReplace, 1.0f); });
            DrawInto(kSlotSixteenthB, [&](Dev& d) { d.DrawSfxBlur3U(sa, Dev::kSfxBlendReplace, 1.0f); });
        }
        else
        {
            DrawInto(kSlotQuarterA, [&](Dev& d) { d.DrawSfxBlur3U(qb, Dev::kSfxBlendReplace, 1.0f); });
            DrawInto(kSlotSixteenthA, [&](Dev& d) { d.DrawSfxBlur3V(sb, Dev::kSfxBlendReplace, 1.0f); });
        }
    }
    const f32 exposure = p[kFSFXBloomExposure];
    // Reuses the half texture, whose bright areas the quarter pass has already consumed. The first
    // draw replaces them and the second adds to it: an exposure of 1.2 weights quarter by 0.4 and
    // sixteenth by 0.6. The sum stays there as the next frame's history.
    DrawInto(kSlotHalf, [&](Dev& d) {
        if (onA)
        {
            d.DrawSfxBlur3V(qa, Dev::kSfxBlendReplace, exposure / 3.0f);
            d.DrawSfxBlur3U(sa, Dev::kSfxBlendAdditive, exposure * 0.5f);
        }
        else
        {
            d.DrawSfxBlur3U(qb, Dev::kSfxBlendReplace, exposure / 3.0f);
            d.DrawSfxBlur3V(sb, Dev::kSfxBlendAdditive, exposure * 0.5f);
        }
    });
    // Combines the scene copy with the bloom and replaces the picture in the target.
    DrawPass([&](Dev& d) { d.DrawSfxSaturation(m_pColorCopy, Dev::kSfxBlendReplace, 1.0f, half, 1.0f); });
    m_iFSFXState &= ~(u32)kFSFXStateColorCopyCurrent;
    return true;
}

// Needs neither fragment programs nor a colour copy, as blending alone does the work. Master fades
// each channel from unchanged to its own value: master 0.5 and red 1.5 give 0.625, which doubles
// to 1.25; master 0 gives 0.5, which doubles to 1.
bool GFXRenderTarget::PerformLevels()
{
    const f32* p = m_aFSFXParameters;
    const f32 m = p[kFSFXLevelsMaster];
    // Modulate-twice scales each channel by twice the colour: halved here.
    const GFXColor c(((1.0f - m) + m * p[kFSFXLevelsRed]) * 0.5f, ((1.0f - m) + m * p[kFSFXLevelsGreen]) * 0.5f,
                     ((1.0f - m) + m * p[kFSFXLevelsBlue]) * 0.5f, 1.0f);
    return DrawPass([&](Dev& d) { d.DrawSfxColor(c, Dev::kSfxBlendModulate2X, 1.0f); });
}

bool GFXRenderTarget::PerformSaturation()
{
    const f32* p = m_aFSFXParameters;
    const f32 m = p[kFSFXSaturationMaster];
    // Master scales the colour that is added: 0.5 with red 0.2 adds 0.1, and 0 adds nothing.
    const GFXColor c(m * p[kFSFXSaturationRed], m * p[kFSFXSaturationGreen], m * p[kFSFXSaturationBlue], 1.0f);
    return DrawPass([&](Dev& d) { d.DrawSfxColor(c, Dev::kSfxBlendAdditive, 1.0f); });
}

bool GFXRenderTarget::PerformContrast()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeColorCopyCurrent())
        return false;
    // If the pass could not begin, the picture is unchanged, so the copy bit is kept and the copy
    // can be reused.
    if (!DrawPass([&](Dev& d) {
            d.DrawSfxContrast(m_pColorCopy, Dev::kSfxBlendReplace, m_aFSFXParameters[kFSFXContrastMaster]);
        }))
        return false;
    m_iFSFXState &= ~(u32)kFSFXStateColorCopyCurrent;
    return true;
}

bool GFXRenderTarget::PerformMonochrome()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeColorCopyCurrent())
        return false;
    const f32* p = m_aFSFXParameters;
    if (!DrawPass([&](Dev& d) {
            // Master is the opacity of the monochrome picture over the coloured one.
            d.DrawSfxMonochrome(m_pColorCopy, Dev::kSfxBlendAlpha, p[kFSFXMonochromeMaster], p[kFSFXMonochromeRed],
                                p[kFSFXMonochromeGreen], p[kFSFXMonochromeBlue]);
        }))
        return false;
    m_iFSFXState &= ~(u32)kFSFXStateColorCopyCurrent;
    return true;
}

bool GFXRenderTarget::PerformSSAO()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeDepthCopyCurrent())
        return false;
    const f32* p = m_aFSFXParameters;
    const GFXColor c(p[kFSFXSSAORed], p[kFSFXSSAOGreen], p[kFSFXSSAOBlue], 1.0f);
    DrawPass([&](Dev& d) {
        // Opacity is capped rather than scaled: 1 becomes 0.999, while 0.5 stays 0.5. Only the
        // depth copy is read, and the result is multiplied into the picture.
        d.DrawSfxSSAO(c, Dev::kSfxBlendModulate, Min(p[kFSFXSSAOMaster], 0.999f), p[kFSFXSSAODistance], m_pDepthCopy,
                      p[kFSFXSSAONear], p[kFSFXSSAOFar]);
    });
    return true;
}

bool GFXRenderTarget::PerformDepthOutline()
{
    GFXDevice* device = GetDevice();
    if (!device->bUseFragmentPrograms || !MakeDepthCopyCurrent())
        return false;
    const f32* p = m_aFSFXParameters;
    const GFXColor c(p[kFSFXDepthOutlineRed], p[kFSFXDepthOutlineGreen], p[kFSFXDepthOutlineBlue], 1.0f);
    DrawPass([&](Dev& d) {
        // Uses the same cap as SSAO, but the outline colour is alpha-blended over the picture.
        d.DrawSfxDepthOutline(c, Dev::kSfxBlendAlpha, Min(p[kFSFXDepthOutlineMaster], 0.999f),
                              p[kFSFXDepthOutlineDistance], m_pDepthCopy, p[kFSFXDepthOutlineNear],
                              p[kFSFXDepthOutlineFar]);
    });
    return true;
}

} // namespace EngineCore
} // namespace Halvane
