// The renderer's whole-screen fade and mask settings. The frame reads the
// fade mode before drawing anything (a mode other than 0 or 1 suppresses the
// frame), draws the mask bars after the HUD and blends the fade colour over
// everything last. Owned by its Renderer; main thread only.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;
class Object;
class Renderer;
class Scene;

class RendererEffectManager
{
public:
    // 32-bit, every value allowed (unknown ones are meaningful).
    enum FadeMode : i32
    {
        kFadeModeNone = 0,
        kFadeModeColor = 1 // any other value: the frame is not drawn
    };
    enum MaskMode : i32
    {
        kMaskModeNone = 0,
        kMaskModeHorizontal = 1, // bars across the top and bottom tenth
        kMaskModeVertical = 2    // bars across the left and right tenth
    };

    RendererEffectManager();

    void SetRenderer(Renderer* renderer) { m_pRenderer = renderer; }
    Renderer* GetRenderer() const { return m_pRenderer; }

    // The setters store the value and return true.
    bool SetFadeMode(FadeMode mode);
    bool SetFadeFactor(float factor);
    bool SetFadeColor(GFXColor color);
    bool SetMaskMode(MaskMode mode);
    // Accepted and not kept: there is no fade to a texture, camera or scene
    // and no partial mask.
    bool SetFadeTexture(GFXTexture* texture);
    bool SetFadeCamera(Object* camera);
    bool SetFadeScene(Scene* scene);
    bool SetMaskFactor(float factor);

    FadeMode GetFadeMode() const { return m_eFadeMode; }
    MaskMode GetMaskMode() const { return m_eMaskMode; }
    GFXColor GetFadeColor() const { return m_oFadeColor; }
    // Read only in fade mode 1 (0 until set).
    float GetFadeFactor() const { return m_fFadeFactor; }

    // Whether the frame draws at all (fade mode 0 or 1).
    bool IsFrameDrawn() const { return m_eFadeMode == kFadeModeNone || m_eFadeMode == kFadeModeColor; }

private:
    Renderer* m_pRenderer;
    FadeMode m_eFadeMode;
    MaskMode m_eMaskMode;
    GFXColor m_oFadeColor; // 0xRRGGBBAA
    float m_fFadeFactor; // opacity of the fade, 0 to 1
};

} // namespace EngineCore
} // namespace Halvane
