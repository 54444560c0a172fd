// The group block of an object (type bit 0x2): the ordered list of child
// objects. It is the only place that links objects into a hierarchy; the
// list holds no reference of its own (each child's parent link does). Its
// section holds the records of the children that are saved with it.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectGroupAttributes : public ObjectAttributes
{
public:
    // Groups nested deeper than this in one record are not read.
    static constexpr u32 kMaxLoadDepth = 256;

    ObjectGroupAttributes() {}
    ~ObjectGroupAttributes() override;

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // Replaces the children by deep copies of the source's.
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out) override;
    void OnObjectUpdate() override {}
    // The box around every child's box; false without children.
    bool ComputeBoundingBox(Box& out) const override;

    // True when the object is (or already was) a child; false when it would
    // close a loop. Moves the object into the owner's scene (or out of any
    // scene when the owner has none).
    bool AddSubObject(Object* object, bool keepGlobalTransform);
    // False when the object is not a child; it stays in its scene.
    bool RemoveSubObject(Object* object, bool keepGlobalTransform);
    void RemoveAllSubObjects(bool keepGlobalTransform);
    void SetAllSubObjectsVisible(bool visible);

    u32 GetSubObjectCount() const { return m_aSubObjects.GetCount(); }
    Object* GetSubObjectAt(u32 i) const { return m_aSubObjects[i]; }

private:
    Array<Object*> m_aSubObjects;
};

} // namespace EngineCore
} // namespace Halvane
