#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void RendererHUDManager::DrawTree(HUDTree* tree)
{
    if (tree)
        CallTrace::Record("RendererHUDManager::DrawTree");
}

bool Renderer::Draw(Scene* scene, bool)
{
    CallTrace::Record(scene ? "Renderer::Draw(scene)" : "Renderer::Draw(null)");
    return false;
}

bool Renderer::DrawOverlayMovie(MOVMovie*)
{
    CallTrace::Record("Renderer::DrawOverlayMovie");
    return false;
}

} // namespace EngineCore
} // namespace Halvane
