// An off-screen output of a HUD tree: a render map that receives the
// drawing of some top-level elements instead of the screen. The elements
// belong to the tree; the output holds one reference on its map.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderMap;
class HUDElement;

class HUDOutput
{
public:
    HUDOutput() : m_pRenderMap(nullptr) {}
    ~HUDOutput();
    HUDOutput(const HUDOutput&) = delete;
    HUDOutput& operator=(const HUDOutput&) = delete;

    // Releases the held map and takes a reference on the new one.
    void SetRenderMap(GFXRenderMap* map);
    GFXRenderMap* GetRenderMap() const { return m_pRenderMap; }

    // False when the element is held already (or no memory is left).
    bool AddTopLevelElement(HUDElement* element);
    void RemoveTopLevelElement(HUDElement* element) { m_aElements.Remove(element); }
    void RemoveTopLevelElementAt(u32 index) { m_aElements.RemoveAt(index, 1); }
    void RemoveAllTopLevelElements() { m_aElements.RemoveAll(true); }
    bool HasTopLevelElement(HUDElement* element) const { return m_aElements.Contains(element); }
    u32 GetTopLevelElementCount() const { return m_aElements.GetCount(); }
    HUDElement* GetTopLevelElementAt(u32 index) const { return m_aElements[index]; }

private:
    GFXRenderMap* m_pRenderMap;
    Array<HUDElement*, 0> m_aElements;
};

} // namespace EngineCore
} // namespace Halvane
