// The effects pass of a camera pass: the polygon trails, then the particle
// emitters of the visible effect objects, drawn last with depth testing but
// without depth writes. Emitters go by their definition's priority (higher
// first), then by object; trails by object.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <cstdlib>

namespace Halvane {
namespace EngineCore {

// Rebuilds the two lists that DrawSfxObjects walks, so it has to run first in each pass. The
// records hold plain pointers to the objects and their instances, which must stay alive until the
// drawing is done.
void Renderer::SortSfxObjects(Object*)
{
    m_aParticleList.RemoveAll(false);
    m_aTrailList.RemoveAll(false);
    for (u32 i = 0; i < m_aSfxObjects.GetCount(); ++i)
    {
        Object* object = m_aSfxObjects[i];
        const ObjectSfxAttributes* sfx = object ? object->GetSfxAttributes() : nullptr;
        if (!sfx)
            continue;
        // One fade for the object, shared by all its emitters and trails.
        const f32 fade = ComputeFadeFactor(object);
        for (u32 e = 0; e < sfx->GetParticleEmitterCount(); ++e)
        {
            GFXParticleSystemInstance* emitter = sfx->GetParticleEmitterAt(e);
            const GFXParticleSystem* system = emitter->GetParticleSystem();
            // Emitters without particles are left out here, so an empty list is enough to let the
            // drawing skip its whole section.
            if (!system || !emitter->GetParticleCount())
                continue;
            // Zeroed first, because an effect record fills just some of the fields; the material,
            // for one, stays null.
            RenderInfo info = {};
            info.iPriority = system->GetPriority();
            info.pObject = object;
            info.pInstance = emitter;
            info.iSubset = e;
            info.fFade = fade;
            m_aParticleList.Add(info);
        }
        for (u32 t = 0; t < sfx->GetPolygonTrailCount(); ++t)
        {
            GFXPolygonTrailInstance* trail = sfx->GetPolygonTrailAt(t);
            if (!trail->GetPolygonTrail() || trail->GetSegmentCount() == 0)
                continue;
            RenderInfo info = {};
            // Trails share one priority, so it cannot separate them and their order comes from the
            // other sort keys.
            info.iPriority = 127;
            info.pObject = object;
            info.pInstance = trail;
            info.iSubset = t;
            info.fFade = fade;
            m_aTrailList.Add(info);
        }
    }
    // Taking the address of the first element needs a list that is not empty, and a single record
    // needs no sorting. The sort moves records as raw bytes, so RenderInfo must stay a plain
    // copyable struct.
    if (m_aParticleList.GetCount() > 1)
        std::qsort(&m_aParticleList[0], m_aParticleList.GetCount(), sizeof(RenderInfo),
                   RenderInfo_SortFunc_Particles);
    if (m_aTrailList.GetCount() > 1)
        std::qsort(&m_aTrailList[0], m_aTrailList.GetCount(), sizeof(RenderInfo), RenderInfo_SortFunc_Trails);
}

// Draws what SortSfxObjects collected. With both lists empty it returns before any device state is
// touched.
void Renderer::DrawSfxObjects(Object*, bool)
{
    if (!m_pDevice || (m_aParticleList.GetCount() == 0 && m_aTrailList.GetCount() == 0))
        return;
    m_pDevice->SetColorBufferAcces(true);
    // Effects are hidden by solid shapes in front of them but do not hide each other, so the
    // sorted order decides how they blend.
    m_pDevice->SetDepthBufferAcces(true, false);
    m_pDevice->oInput.bFogEnable = false;
    m_pDevice->SetMaterial(nullptr);
    m_pDevice->RemoveAllLights();
    m_pDevice->oInput.aProjectors.RemoveAll(false);
    const Matrix44 identity;
    // Stamped by the kernel's frame timer, the clock every drawn renderable
    // is stamped and read back by.
    const f32 now = GFXFrameClock::Now();

    // The end call is made just when the begin call succeeded; a refused begin skips all trails of
    // the pass.
    if (m_aTrailList.GetCount() && m_pDevice->DrawTrailBegin())
    {
        // Segment points are already in world space.
        m_pDevice->SetModelMatrix(&identity, &identity);
        for (u32 i = 0; i < m_aTrailList.GetCount(); ++i)
        {
            const RenderInfo& info = m_aTrailList[i];
            // The cast relies on the lists being kept apart: this one is filled with trail
            // instances alone, the other one with emitters.
            GFXPolygonTrailInstance* trail = static_cast<GFXPolygonTrailInstance*>(info.pInstance);
            trail->UpdateRenderingTime(now);
            m_pDevice->DrawTrail(trail, info.fFade);
        }
        m_pDevice->DrawTrailEnd();
    }

    if (m_aParticleList.GetCount() && m_pDevice->DrawParticlesBegin())
    {
        for (u32 i = 0; i < m_aParticleList.GetCount(); ++i)
        {
            const RenderInfo& info = m_aParticleList[i];
            GFXParticleSystemInstance* emitter = static_cast<GFXParticleSystemInstance*>(info.pInstance);
            emitter->UpdateRenderingTime(now);
            const GFXParticleSystem* system = emitter->GetParticleSystem();
            if (!system)
                continue;
            const u32 flags = system->GetSystemFlags();
            const bool objectSpace = (flags & GFXParticleSystem::kFlagObjectSpace) != 0;
            // The matrix is set for each emitter, in both branches, since the one before may have
            // left its object's matrix on the device.
            if (objectSpace)
            {
                const Transform& transform = info.pObject->GetTransform();
                m_pDevice->SetModelMatrix(&transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
            }
            else
                m_pDevice->SetModelMatrix(&identity, &identity);
            // The last argument tells whether the particles rotate. A stored speed of 1 gives 1 /
            // 255, about 0.004, and counts as rotating; 0 does not.
            m_pDevice->DrawParticles(emitter->GetParticles(), emitter->GetParticleCount(),
                                     system->GetParticleTexture(),
                                     (flags & GFXParticleSystem::kFlagAdditiveBlending) != 0, objectSpace,
                                     info.fFade, (flags & GFXParticleSystem::kFlagFacingUp) != 0,
                                     (f32)system->GetParams().iRotationSpeed / 255.0f > 1e-6f);
        }
        m_pDevice->DrawParticlesEnd();
    }
    // Leaves the identity behind, so that later drawing does not inherit the matrix of the last
    // object-space emitter.
    m_pDevice->SetModelMatrix(&identity, &identity);
}

} // namespace EngineCore
} // namespace Halvane
