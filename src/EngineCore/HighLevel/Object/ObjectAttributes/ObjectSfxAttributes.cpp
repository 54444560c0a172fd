/*
 * Owns the object's particle emitter and polygon trail instances through creation, storage,
 * copying, stepping and release. Both lists hold raw pointers, so an instance must leave its list
 * and be freed together, which the Destroy methods do. Every instance made here is given the
 * address of the owner's transform. On each frame the current scene is first put into m_oScene,
 * which then goes to the emitters as their way to ask about terrain and colliders. Each of those
 * answers copes with a scene, terrain or physics world that is absent.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"

#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

namespace Halvane {
namespace EngineCore {

// ---------------------------------------------------------------------------
// Scene questions of the particle updates

bool SfxParticleScene::HasTerrain() const
{
    // The scene pointer is loaded once into a local, so the test and the use see the same scene
    // even if SetScene swaps it in between. The other questions below do the same.
    const Scene* scene = GetScene();
    return scene && scene->GetTerrain();
}

bool SfxParticleScene::GetTerrainHeightAndNormal(f32 x, f32 z, f32& height, Vector3& normal) const
{
    const Scene* scene = GetScene();
    const Terrain* terrain = scene ? scene->GetTerrain() : nullptr;
    // Without a scene or terrain the result is false and height and normal are not written.
    return terrain && terrain->GetHeightAndNormal(x, z, height, normal);
}

bool SfxParticleScene::HasColliders() const
{
    const Scene* scene = GetScene();
    return scene && scene->ContainsObjectsOfType(Object::kTypeCollider);
}

bool SfxParticleScene::LaunchColliderRay(const Vector3& origin, const Vector3& direction, f32 length,
                                         Vector3& normal) const
{
    const Scene* scene = GetScene();
    SceneDynamicsManager* dynamics = scene ? scene->GetDynamicsManager() : nullptr;
    if (!dynamics)
        return false;
    // The first hit found will do: particles take its normal, not the
    // nearest one's.
    Vector3 point;
    // The call needs somewhere to put the hit point, but only the normal is passed on.
    return dynamics->LaunchRayOnObjectStaticGeomFast(origin, direction, length, point, &normal);
}

Thread::Mutex* SfxParticleScene::GetColliderMutex() const
{
    const Scene* scene = GetScene();
    SceneDynamicsManager* dynamics = scene ? scene->GetDynamicsManager() : nullptr;
    DYNWorld* world = dynamics ? dynamics->GetWorld() : nullptr;
    // Null when there is no scene, dynamics manager or world, so the caller has to test it before
    // locking.
    return world ? &world->GetObjectGeomMutex() : nullptr;
}

// ---------------------------------------------------------------------------

ObjectSfxAttributes::~ObjectSfxAttributes()
{
    // The instances have to be freed while the lists still hold them; emptying a list of raw
    // pointers frees none of what they point to.
    DestroyAllParticleEmitters();
    DestroyAllPolygonTrails();
    m_aEmitters.RemoveAll(true);
    m_aTrails.RemoveAll(true);
}

GFXParticleSystemInstance* ObjectSfxAttributes::CreateParticleEmitter(GFXParticleSystem* system)
{
    GFXParticleSystemInstance* instance = nullptr;
    if (!QOV_ALLOC(GFXParticleSystemInstance, instance, 0))
        return nullptr;
    instance->SetParticleSystem(system);
    // The address is passed rather than a copy, so that the emitter follows the object as it
    // moves. Without an owner it gets null.
    instance->SetTransform(m_pObject ? &m_pObject->GetTransform() : nullptr);
    // From here on the list owns the instance. The returned pointer is only borrowed and ends with
    // DestroyParticleEmitterAt.
    m_aEmitters.Add(instance);
    return instance;
}

GFXPolygonTrailInstance* ObjectSfxAttributes::CreatePolygonTrail(GFXPolygonTrail* trail)
{
    GFXPolygonTrailInstance* instance = nullptr;
    if (!QOV_ALLOC(GFXPolygonTrailInstance, instance, 0))
        return nullptr;
    instance->SetPolygonTrail(trail);
    instance->SetTransform(m_pObject ? &m_pObject->GetTransform() : nullptr);
    m_aTrails.Add(instance);
    return instance;
}

void ObjectSfxAttributes::DestroyParticleEmitterAt(u32 index)
{
    if (index >= m_aEmitters.GetCount())
        return;
    GFXParticleSystemInstance* instance = m_aEmitters[index];
    // Taken out of the list before it is freed, so the list does not hold a dangling pointer.
    // Later emitters move down, which changes their indices.
    m_aEmitters.RemoveAt(index, 1);
    QOV_FREE(GFXParticleSystemInstance, instance);
}

void ObjectSfxAttributes::DestroyPolygonTrailAt(u32 index)
{
    if (index >= m_aTrails.GetCount())
        return;
    GFXPolygonTrailInstance* instance = m_aTrails[index];
    m_aTrails.RemoveAt(index, 1);
    QOV_FREE(GFXPolygonTrailInstance, instance);
}

void ObjectSfxAttributes::DestroyAllParticleEmitters()
{
    // Removing index 0 of a list that is not empty takes out exactly one entry, so the loop ends.
    while (m_aEmitters.GetCount())
        DestroyParticleEmitterAt(0);
}

void ObjectSfxAttributes::DestroyAllPolygonTrails()
{
    while (m_aTrails.GetCount())
        DestroyPolygonTrailAt(0);
}

bool ObjectSfxAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    u32 emitters = m_aEmitters.GetCount();
    u32 trails = m_aTrails.GetCount();
    if (emitters > kMaxSavedCount || trails > kMaxSavedCount)
        Log::WarningF(LogCategory::kLoadSave,
                      "Object has %u particle emitters and %u trails: only the first 255 of each are saved",
                      emitters, trails);
    // The count must match the number of blocks written. With 300 emitters a bare cast to u8 would
    // store 44, and Load would take the 45th block for the trail count.
    emitters = emitters > kMaxSavedCount ? kMaxSavedCount : emitters;
    trails = trails > kMaxSavedCount ? kMaxSavedCount : trails;
    file << (u8)emitters;
    for (u32 i = 0; i < emitters; ++i)
        m_aEmitters[i]->Save(file);
    // Written even when it is zero, since Load expects a trail count after the emitters from
    // version 25 on.
    file << (u8)trails;
    for (u32 i = 0; i < trails; ++i)
        m_aTrails[i]->Save(file);
    return file.EndWriteSection();
}

bool ObjectSfxAttributes::Load(File& file, u8 version)
{
    if (!file.BeginReadSection())
        return false;
    const Transform* transform = m_pObject ? &m_pObject->GetTransform() : nullptr;
    // Taken before anything is read, while the cursor is still at the start of the section's data.
    const u32 end = file.GetCursor() + file.GetCurrentSectionSize();
    u8 count = 0;
    // An empty section leaves the count at zero, so the loop below does not run.
    if (file.GetCursor() < end)
        file >> count;
    // Each block takes at least its 4-byte size.
    for (u32 i = 0; i < count && file.GetCursor() + 4 <= end; ++i)
    {
        GFXParticleSystemInstance* instance = nullptr;
        if (!QOV_ALLOC(GFXParticleSystemInstance, instance, 0))
            break;
        // An instance that fails to load is freed and left out, and the loop goes on with the next
        // block. Loaded ones are added to those the object already has.
        if (instance->Load(file))
        {
            instance->SetTransform(transform);
            m_aEmitters.Add(instance);
        }
        else
            QOV_FREE(GFXParticleSystemInstance, instance);
    }
    // Older records end after the emitters. The same count variable is used again, as the emitter
    // loop is finished with it.
    if (version >= 25 && file.GetCursor() < end)
    {
        file >> count;
        for (u32 i = 0; i < count && file.GetCursor() + 4 <= end; ++i)
        {
            GFXPolygonTrailInstance* instance = nullptr;
            if (!QOV_ALLOC(GFXPolygonTrailInstance, instance, 0))
                break;
            if (instance->Load(file))
            {
                instance->SetTransform(transform);
                m_aTrails.Add(instance);
            }
            else
                QOV_FREE(GFXPolygonTrailInstance, instance);
        }
    }
    // Reached after an early break as well, so the section is closed in every case and whatever
    // was loaded is kept.
    file.EndReadSection();
    return true;
}

bool ObjectSfxAttributes::Copy(const Object* source)
{
    const ObjectSfxAttributes* other = source ? source->GetSfxAttributes() : nullptr;
    DestroyAllParticleEmitters();
    DestroyAllPolygonTrails();
    if (!other || other == this)
        return true;
    for (u32 i = 0; i < other->m_aEmitters.GetCount(); ++i)
    {
        const GFXParticleSystemInstance* from = other->m_aEmitters[i];
        // Going through CreateParticleEmitter ties the copy to this object's transform, not the
        // source's. The setters below carry over placement and factors; live particles are not
        // copied.
        GFXParticleSystemInstance* to = CreateParticleEmitter(from->GetParticleSystem());
        // An instance that cannot be allocated is skipped; the others are still copied and the
        // result stays true.
        if (!to)
            continue;
        to->SetPosition(from->GetPosition());
        to->SetRotation(from->GetRotation());
        to->SetGenerationRateFactor(from->GetGenerationRateFactor());
        to->SetUniformScale(from->GetUniformScale());
        to->SetLifeTimeFactor(from->GetLifeTimeFactor());
    }
    for (u32 i = 0; i < other->m_aTrails.GetCount(); ++i)
    {
        const GFXPolygonTrailInstance* from = other->m_aTrails[i];
        GFXPolygonTrailInstance* to = CreatePolygonTrail(from->GetPolygonTrail());
        if (!to)
            continue;
        to->SetAnchor0(from->GetAnchor0());
        to->SetAnchor1(from->GetAnchor1());
    }
    return true;
}

bool ObjectSfxAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool)
{
    bool added = false;
    // The search stands before "|| added" on purpose: the other way round, the first success would
    // stop the remaining instances from being searched.
    for (u32 i = 0; i < m_aEmitters.GetCount(); ++i)
        added = m_aEmitters[i]->SearchReferencedResources(type, out, onlyModified) || added;
    for (u32 i = 0; i < m_aTrails.GetCount(); ++i)
        added = m_aTrails[i]->SearchReferencedResources(type, out, onlyModified) || added;
    return added;
}

bool ObjectSfxAttributes::ComputeBoundingBox(Box& out) const
{
    const Transform* transform = m_pObject ? &m_pObject->GetTransform() : nullptr;
    bool any = false;
    Box box;
    // The point is taken by value because it is turned to global space in place. The first one
    // starts the box, which is why box needs no starting extent.
    auto add = [&](Vector3 p) {
        if (transform)
            transform->LocalToGlobal(p, true, true, true, true);
        if (!any)
            box = Box(p, p);
        else
            box.Extend(p);
        any = true;
    };
    for (u32 i = 0; i < m_aEmitters.GetCount(); ++i)
    {
        const GFXParticleSystemInstance* e = m_aEmitters[i];
        // The emitter's position goes in first, so the box exists before the particles extend it,
        // and an emitter without particles still counts. The particle box is merged as it stands,
        // without the transform.
        add(e->GetPosition());
        if (e->GetParticleCount())
            box.Extend(Box(e->GetBoundingBoxMin(), e->GetBoundingBoxMax()));
    }
    for (u32 i = 0; i < m_aTrails.GetCount(); ++i)
    {
        add(m_aTrails[i]->GetAnchor0());
        add(m_aTrails[i]->GetAnchor1());
    }
    // When there are no emitters or trails, out keeps the caller's value.
    if (any)
        out = box;
    return any;
}

void ObjectSfxAttributes::OnObjectRunOneFrame(float dt)
{
    CallTrace::Record("ObjectSfxAttributes::OnObjectRunOneFrame");
    const Scene* scene = m_pObject ? m_pObject->GetScene() : nullptr;
    // Set before any emitter runs, so their questions go to the scene of this frame. An object
    // outside a scene stores null here.
    m_oScene.SetScene(scene);
    Kernel* kernel = Kernel::GetInstance();
    GFXParticleSystemUpdater* updater = kernel ? kernel->GetGFXParticleSystemUpdater() : nullptr;
    // RunOneFrame comes first in the condition, so emitters are stepped even without an owner. A
    // true result only marks the bounding volume stale; the box is not computed here. Without a
    // scene the emitter gets null instead of a view that could answer nothing.
    for (u32 i = 0; i < m_aEmitters.GetCount(); ++i)
        if (m_aEmitters[i]->RunOneFrame(dt, scene ? &m_oScene : nullptr, updater) && m_pObject)
            m_pObject->AddState(Object::kStateBoundingVolumeStale);
    for (u32 i = 0; i < m_aTrails.GetCount(); ++i)
        m_aTrails[i]->RunOneFrame(dt);
}

void ObjectSfxAttributes::OnObjectReinit()
{
    for (u32 i = 0; i < m_aEmitters.GetCount(); ++i)
        m_aEmitters[i]->Reinit();
    for (u32 i = 0; i < m_aTrails.GetCount(); ++i)
        m_aTrails[i]->Reinit();
}

} // namespace EngineCore
} // namespace Halvane
