#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

bool GFXRenderTarget::Create(GFXRenderTarget*& out)
{
    return QOV_ALLOC(GFXRenderTarget, out, 0);
}

void GFXRenderTarget::Release()
{
    if (--m_iRefCount == 0)
    {
        GFXRenderTarget* self = this;
        QOV_FREE(GFXRenderTarget, self);
    }
}

void GFXRenderTarget::Reposition(u16 x, u16 y)
{
    m_iX = x;
    m_iY = y;
}

void GFXRenderTarget::Resize(u16 width, u16 height)
{
    m_iWidth = width;
    m_iHeight = height;
}

} // namespace EngineCore
} // namespace Halvane
