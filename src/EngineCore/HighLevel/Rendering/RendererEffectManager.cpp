/*
 * Keeps the fade and mask settings for the frame to read back through the getters; the setters
 * store values without checking them, so a fade factor outside 0 to 1 stays as given.
 */
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"

namespace Halvane {
namespace EngineCore {

RendererEffectManager::RendererEffectManager()
    : m_pRenderer(nullptr), m_eFadeMode(kFadeModeNone), m_eMaskMode(kMaskModeNone), m_oFadeColor(0u),
      m_fFadeFactor(0.0f)
{
}

bool RendererEffectManager::SetFadeMode(FadeMode mode)
{
    m_eFadeMode = mode;
    return true;
}

bool RendererEffectManager::SetFadeFactor(float factor)
{
    m_fFadeFactor = factor;
    return true;
}

bool RendererEffectManager::SetFadeColor(GFXColor color)
{
    m_oFadeColor = color;
    return true;
}

bool RendererEffectManager::SetMaskMode(MaskMode mode)
{
    m_eMaskMode = mode;
    return true;
}

// Returns true although the texture is dropped, so callers cannot tell from the result that
// nothing changed.
bool RendererEffectManager::SetFadeTexture(GFXTexture*)
{
    return true;
}

bool RendererEffectManager::SetFadeCamera(Object*)
{
    return true;
}

bool RendererEffectManager::SetFadeScene(Scene*)
{
    return true;
}

bool RendererEffectManager::SetMaskFactor(float)
{
    return true;
}

} // namespace EngineCore
} // namespace Halvane
