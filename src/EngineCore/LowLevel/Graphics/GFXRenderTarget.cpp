#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

namespace Halvane {
namespace EngineCore {

bool GFXRenderTarget::Create(GFXRenderTarget*& out)
{
    return QOV_ALLOC(GFXRenderTarget, out, 0);
}

GFXRenderTarget::~GFXRenderTarget()
{
    if (m_pContext)
    {
        GFXDeviceContext::ForgetCurrent(m_pContext);
        QOV_FREE(GFXDeviceContext, m_pContext);
    }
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
    if (m_pContext)
    {
        m_pContext->iWidth = width;
        m_pContext->iHeight = height;
    }
}

} // namespace EngineCore
} // namespace Halvane
