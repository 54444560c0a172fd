// Reflection and refraction maps of the reflectors a frame's camera can see
// (the scene's ocean first, then placed mirrors and water surfaces): once
// per frame, before the frame's own camera pass, each reflector's
// reflection map receives the scene mirrored in its plane and its
// refraction map the scene seen through it. Each pass draws through one
// private camera that the manager owns.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderTarget;
class Object;
class Renderer;

class RendererReflectionManager
{
public:
    RendererReflectionManager();
    ~RendererReflectionManager();
    RendererReflectionManager(const RendererReflectionManager&) = delete;
    RendererReflectionManager& operator=(const RendererReflectionManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_pRenderer = renderer; }
    // Renders every map of the frame; always true.
    bool Update();
    // This frame's reflectors, in the order their maps were drawn.
    const Array<Object*>& GetReflectors() const { return m_aReflectors; }
    // Passes drawn by the last Update (reflection and refraction together).
    u32 GetLastPassCount() const { return m_iLastPassCount; }

private:
    // One pass of one reflector; false when it was skipped.
    bool RenderPass(Object* reflector, Object* activeCamera, GFXRenderTarget* target, f32 aspect, bool refraction);
    Object* GetCamera();

    Renderer* m_pRenderer;
    Array<Object*> m_aReflectors;
    Object* m_pCamera; // made on first use, released at destruction
    u32 m_iLastPassCount;
};

} // namespace EngineCore
} // namespace Halvane
