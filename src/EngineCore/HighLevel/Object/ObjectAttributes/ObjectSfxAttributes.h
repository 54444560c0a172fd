// Particle emitters and polygon trails: the effects block of an object
// (type bit 0x8), the one block stepped every frame. It owns its emitter and
// trail instances, points each at the object's transform, and answers the
// particle updates' scene questions (terrain height, collider rays) for the
// object's current scene.
//
// Record section: u8 emitter count, each emitter's block, then (records of
// version 25 on) u8 trail count and each trail's block. A count holds at
// most 255: further emitters or trails are not saved (with a warning).
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class GFXParticleSystem;
class GFXPolygonTrail;
class GFXPolygonTrailInstance;
class Scene;

// The particle updates' view of one scene. The pointer is swapped on the
// main thread; the updater thread only reads it.
class SfxParticleScene : public GFXParticleScene
{
public:
    void SetScene(const Scene* scene) { m_pScene.store(scene, std::memory_order_release); }
    const Scene* GetScene() const { return m_pScene.load(std::memory_order_acquire); }

    bool HasTerrain() const override;
    // The ground's height and normal as the terrain's samples give them.
    bool GetTerrainHeightAndNormal(f32 x, f32 z, f32& height, Vector3& normal) const override;
    bool HasColliders() const override;
    bool LaunchColliderRay(const Vector3& origin, const Vector3& direction, f32 length,
                           Vector3& normal) const override;
    // The object-geom mutex of the scene's physics world.
    Thread::Mutex* GetColliderMutex() const override;

private:
    std::atomic<const Scene*> m_pScene{nullptr};
};

class ObjectSfxAttributes : public ObjectAttributes
{
public:
    static const u32 kMaxSavedCount = 255;

    ObjectSfxAttributes() {}
    ~ObjectSfxAttributes() override;

    // The new instance follows the object's transform; null when memory runs out.
    GFXParticleSystemInstance* CreateParticleEmitter(GFXParticleSystem* system);
    GFXPolygonTrailInstance* CreatePolygonTrail(GFXPolygonTrail* trail);
    // Callers pass an index below the count.
    void DestroyParticleEmitterAt(u32 index);
    void DestroyPolygonTrailAt(u32 index);
    void DestroyAllParticleEmitters();
    void DestroyAllPolygonTrails();

    u32 GetParticleEmitterCount() const { return m_aEmitters.GetCount(); }
    GFXParticleSystemInstance* GetParticleEmitterAt(u32 i) const { return m_aEmitters[i]; }
    u32 GetPolygonTrailCount() const { return m_aTrails.GetCount(); }
    GFXPolygonTrailInstance* GetPolygonTrailAt(u32 i) const { return m_aTrails[i]; }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    bool ComputeBoundingBox(Box& out) const override;
    void OnObjectRunOneFrame(float dt) override;
    void OnObjectReinit() override;

private:
    Array<GFXParticleSystemInstance*> m_aEmitters;
    Array<GFXPolygonTrailInstance*> m_aTrails;
    SfxParticleScene m_oScene;
};

} // namespace EngineCore
} // namespace Halvane
