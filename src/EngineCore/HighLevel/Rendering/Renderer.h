// The main renderer: draws a scene's frame and the queued HUD trees into
// the current render target. Not built yet: it draws nothing.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class HUDTree;
class MOVMovie;
class Scene;

class RendererHUDManager
{
public:
    // Queues the tree for the next Draw (nothing for null).
    void DrawTree(HUDTree* tree);
};

class RendererShadowManager
{
public:
    RendererShadowManager()
        : iShadowsOff(0), bDynamicShadows(false), bCascaded(false), iCascadeCount(4), bSoftShadows(true),
          iPCFSampleCount(0), iShadowMapSize(1024), bFixedResolution(false)
    {
    }
    void EnableCascadedShadows(bool on) { bCascaded = on; }
    void SetShadowCascadeCount(u16 n) { iCascadeCount = n; }
    void EnableSoftShadows(bool on) { bSoftShadows = on; }
    void SetShadowPCFSampleCount(u16 n) { iPCFSampleCount = n; }
    void SetShadowMapSize(u16 n) { iShadowMapSize = n; }
    void EnableFixedResolution(bool on) { bFixedResolution = on; }

    u8 iShadowsOff;
    bool bDynamicShadows;
    bool bCascaded;
    u16 iCascadeCount;
    bool bSoftShadows;
    u16 iPCFSampleCount;
    u16 iShadowMapSize;
    bool bFixedResolution;
};

class Renderer
{
public:
    Renderer() : bHardwareOcclusion(true) {}
    ~Renderer() {}

    bool Draw(Scene* scene, bool clear);
    bool DrawOverlayMovie(MOVMovie* movie);
    RendererHUDManager* GetHUDManager() { return &m_oHUDManager; }
    RendererShadowManager* GetShadowManager() { return &m_oShadowManager; }

    bool bHardwareOcclusion;

private:
    RendererHUDManager m_oHUDManager;
    RendererShadowManager m_oShadowManager;
};

} // namespace EngineCore
} // namespace Halvane
