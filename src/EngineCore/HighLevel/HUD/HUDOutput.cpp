/*
 * Swaps the counted render map that an output draws into, dropping it through the same setter on
 * destruction, and keeps the list of top-level elements free of duplicates.
 */
#include "EngineCore/HighLevel/HUD/HUDOutput.h"

#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

namespace Halvane {
namespace EngineCore {

HUDOutput::~HUDOutput()
{
    SetRenderMap(nullptr);
}

void HUDOutput::SetRenderMap(GFXRenderMap* map)
{
    if (map == m_pRenderMap)
        return;
    if (m_pRenderMap)
        m_pRenderMap->Release();
    m_pRenderMap = map;
    if (m_pRenderMap)
        m_pRenderMap->AddRef();
}

bool HUDOutput::AddTopLevelElement(HUDElement* element)
{
    return m_aElements.AddIfNotPresent(element);
}

} // namespace EngineCore
} // namespace Halvane
