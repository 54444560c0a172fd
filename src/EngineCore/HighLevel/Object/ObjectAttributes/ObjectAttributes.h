// Base of the ten attribute blocks an Object can carry, one per type bit.
// The object owns its blocks (it allocates them in their memory category and
// destroys them itself) and forwards its events to every present block in
// bit order, camera first, projector last.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class ObjectModel;
struct Box;

class ObjectAttributes
{
public:
    ObjectAttributes() : m_pObject(nullptr) {}
    virtual ~ObjectAttributes() {}

    // Reads exactly one nested section; version is the object record's.
    virtual bool Load(File& file, u8 version) = 0;
    // Writes exactly one nested section.
    virtual bool Save(File& file) = 0;
    // Copies from the source object's block of the same kind, which the
    // object has made sure exists.
    virtual bool Copy(const Object* source) { return true; }
    // Append without duplicates; true when anything was appended.
    virtual bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel)
    {
        return false;
    }
    virtual bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out) { return false; }
    virtual void OnObjectModelChanged() {}
    virtual void OnObjectParentChanged() {}
    virtual void OnObjectSceneWillChange() {}
    virtual void OnObjectSceneChanged() {}
    virtual void OnObjectUpdate() {}
    virtual void OnObjectReinit() {}
    // Stepped per frame: only the sfx block overrides it.
    virtual void OnObjectRunOneFrame(float dt) {}
    // Right after the object created the block and set its owner.
    virtual void OnObjectChanged() {}
    // A world-space box in out and true, or false (out may be untouched).
    virtual bool ComputeBoundingBox(Box& out) const = 0;

    Object* GetObject() const { return m_pObject; }
    // Set once by the owning object right after construction.
    void SetObject(Object* object) { m_pObject = object; }

protected:
    ObjectAttributes(const ObjectAttributes&) = delete;
    ObjectAttributes& operator=(const ObjectAttributes&) = delete;

    // A block without data of its own yet: one empty section either way.
    static bool SkipSection(File& file);
    static bool WriteEmptySection(File& file);

    Object* m_pObject;
};

} // namespace EngineCore
} // namespace Halvane
