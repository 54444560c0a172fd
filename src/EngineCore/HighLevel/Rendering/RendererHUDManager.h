// The renderer's HUD painter. The kernel queues the current user's HUD tree
// every frame (DrawTree); the renderer's frame then draws the trees'
// off-screen outputs into their render maps, asks whether the HUD hides the
// whole screen (the 3D pass is then skipped), and after the 3D pass draws
// the queued trees over the picture with the device's 2D operations.
//
// Screen space is the device's 2D space, -1 to 1 on both axes, y up. The
// queues live for one frame: each queued tree and text font holds one
// reference until Draw or Reset releases it. Main thread only.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;
class GFXFont;
class HUDElement;
class HUDTree;
class Renderer;

class RendererHUDManager
{
public:
    struct DrawTextQuery
    {
        GFXFont* pFont; // counted reference
        String sText;
        Vector2 vMin, vMax;
        u8 iHAlign;
    };

    RendererHUDManager();
    ~RendererHUDManager();
    RendererHUDManager(const RendererHUDManager&) = delete;
    RendererHUDManager& operator=(const RendererHUDManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_pRenderer = renderer; }
    // A manager without a renderer (a tool, a benchmark) draws with this
    // device; the renderer's device comes first.
    void SetDevice(GFXDevice* device) { m_pDevice = device; }

    // Queues the tree for the next Draw with one reference (nothing for
    // null); a tree queued twice is drawn twice.
    void DrawTree(HUDTree* tree);
    // Queues a text drawn white with a shadow by the next Draw (the font
    // gains a reference; null draws with the device's default font).
    void DrawText(const Vector2& lower, const Vector2& upper, const char* text, GFXFont* font, u8 hAlign);
    // Draws every queued tree's off-screen outputs into their render maps.
    bool DrawOffscreenOutputs();
    // One queued top-level element is an opaque rectangle over the screen.
    bool IsEntireScreenCovered() const;
    // Draws the queued texts and trees, then releases and empties both
    // queues (also when 2D drawing cannot start).
    bool Draw();
    // Releases and empties both queues without drawing (storage kept): for
    // a frame that stops before Draw.
    void Reset();

    u32 GetQueuedTreeCount() const { return m_aTrees.GetCount(); }
    u32 GetQueuedTextCount() const { return m_aTexts.GetCount(); }
    f32 GetAspect() const { return m_fAspect; }
    f32 GetInverseAspect() const { return m_fInverseAspect; }

    // Draws one element and its subtree in its parent's box (centre and
    // half extent) at the parent's opacity (0 to 1).
    void DrawTreeElement(HUDElement* element, const Vector2& parentCentre, const Vector2& parentHalf,
                         f32 parentOpacity);

private:
    GFXDevice* Device() const;
    void DrawTreeOffscreenOutputs(HUDTree* tree);
    void DrawList(HUDElement* list, const Vector2& centre, f32 w, f32 h, f32 opacity);

    Renderer* m_pRenderer;
    GFXDevice* m_pDevice;
    Array<DrawTextQuery, 0> m_aTexts;
    Array<HUDTree*, 0> m_aTrees;
    f32 m_fAspect;
    f32 m_fInverseAspect;
    // The edit cursors' blink clock: started when the first edit is drawn.
    Timer m_oCursorTimer;
    bool m_bCursorTimerStarted;
};

} // namespace EngineCore
} // namespace Halvane
