// Static collision geometry: the collider block of an object (type bit 0x80).
// Flags an object whose meshes the scene's physics world turns into static
// collision geometry, and keeps the identifiers of those geometries (filled
// and emptied by the physics world). It stores nothing but an empty section
// and never gives a box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectColliderAttributes : public ObjectAttributes
{
public:
    ObjectColliderAttributes() {}
    // Gives the scene's physics world back the geoms still listed.
    ~ObjectColliderAttributes() override;

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // The all-zero box (true).
    bool ComputeBoundingBox(Box& out) const override;
    // The object's meshes become static geoms of the scene it enters, leave
    // the one it leaves, and follow its moves.
    void OnObjectSceneWillChange() override;
    void OnObjectSceneChanged() override;
    void OnObjectUpdate() override;

    // Appends the identifier unless it is listed already.
    void AddSceneStaticGeomID(u32 id) { m_aStaticGeomIDs.AddIfNotPresent(id); }
    // Removes it, keeping the order of the rest.
    void RemoveSceneStaticGeomID(u32 id) { m_aStaticGeomIDs.Remove(id); }
    u32 GetSceneStaticGeomIDCount() const { return m_aStaticGeomIDs.GetCount(); }
    u32 GetSceneStaticGeomIDAt(u32 i) const { return m_aStaticGeomIDs[i]; }

private:
    Array<u32> m_aStaticGeomIDs;
};

} // namespace EngineCore
} // namespace Halvane
