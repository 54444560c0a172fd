/*
 * Manages the children of a group object as a list of plain pointers, while the parent link is
 * what keeps a child alive. AddSubObject brings the child into the owner's scene, sets the link
 * and then lists it; the removing methods take it off the list before cutting the link, since that
 * may destroy it. Load and Copy create children, add them through AddSubObject and then drop their
 * own reference. Searches and the bounding box are answered by combining the children's results.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

ObjectGroupAttributes::~ObjectGroupAttributes()
{
    RemoveAllSubObjects(true);
    m_aSubObjects.RemoveAll(true);
}

namespace {

// Groups nested in the record being read (main thread only). Each level of
// nesting costs a few stack frames: deeper records are refused.
u32 s_iLoadDepth = 0;

// A child that its group stores with it.
bool IsSavedChild(const Object* child, const Object* owner)
{
    // The parent test also leaves out a listed object whose link points to something other than
    // this owner.
    return !(child->GetFlags() & Object::kFlagTemporary) && !(child->GetID() & Object::kRuntimeIDFlag) &&
           child->GetParent() == owner;
}

} // namespace

bool ObjectGroupAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    // The count precedes the children, so it must come from the same test as the writing loop:
    // five children of which two are temporary give a count of 3 and three sections.
    u32 count = 0;
    for (u32 i = 0; i < m_aSubObjects.GetCount(); ++i)
        if (IsSavedChild(m_aSubObjects[i], m_pObject))
            ++count;
    file << count;
    for (u32 i = 0; i < m_aSubObjects.GetCount(); ++i)
    {
        if (!IsSavedChild(m_aSubObjects[i], m_pObject))
            continue;
        file.BeginWriteSection();
        const bool saved = m_aSubObjects[i]->Save(file);
        file.EndWriteSection();
        if (!saved)
        {
            // The child's section is already closed; closing the group's as well keeps the nesting
            // balanced before the failure is reported.
            file.EndWriteSection();
            return false;
        }
    }
    return file.EndWriteSection();
}

bool ObjectGroupAttributes::Load(File& file, u8)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    const u32 count = ObjectRecordIO::ReadCount(file, end, 4, "group children");
    ObjectFactory* factory = Object::GetFactory();
    // At the limit the children stay unread, but the group's section is still closed and Load
    // returns true, so the rest of the record can go on.
    if (s_iLoadDepth >= kMaxLoadDepth)
        Log::WarningF(LogCategory::kLoadSave, "Object record: groups nested deeper than %u levels are not read",
                      kMaxLoadDepth);
    else if (factory)
    {
        // A child that is itself a group can enter this method again through its own Load, so the
        // depth is raised around the loop. Leaving the loop early still reaches the matching
        // decrement.
        ++s_iLoadDepth;
        for (u32 i = 0; i < count; ++i)
        {
            // The children end with the group's section: the blocks after it
            // are not children.
            if (ObjectRecordIO::GetRemaining(file, end) < 4 || !ObjectRecordIO::BeginReadSection(file))
                break;
            // An empty section uses up one of the counted entries without creating a child.
            if (file.GetCurrentSectionSize() > 0)
                if (Object* child = factory->CreateObject(0u, 0))
                {
                    child->Load(file);
                    AddSubObject(child, false);
                    child->Release();
                }
            file.EndReadSection();
        }
        --s_iLoadDepth;
    }
    file.EndReadSection();
    return true;
}

bool ObjectGroupAttributes::Copy(const Object* source)
{
    // The old children go first, so a null source, a source without a group or a missing factory
    // leaves this group empty.
    RemoveAllSubObjects(true);
    const ObjectGroupAttributes* other = source ? source->GetGroupAttributes() : nullptr;
    ObjectFactory* factory = Object::GetFactory();
    if (!other || !factory)
        return true;
    for (u32 i = 0; i < other->GetSubObjectCount(); ++i)
    {
        Object* copy = factory->CreateObject(other->GetSubObjectAt(i), 0);
        if (!copy)
            continue;
        AddSubObject(copy, false);
        copy->Release(); // the parent link holds it now
    }
    return true;
}

bool ObjectGroupAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified,
                                                      bool skipModel)
{
    bool added = false;
    // The loop does not stop at the first success, because the children after it may have more to
    // append.
    for (u32 i = 0; i < m_aSubObjects.GetCount(); ++i)
        if (m_aSubObjects[i]->SearchReferencedResources(type, out, onlyModified, skipModel))
            added = true;
    return added;
}

bool ObjectGroupAttributes::SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out)
{
    bool added = false;
    for (u32 i = 0; i < m_aSubObjects.GetCount(); ++i)
        if (m_aSubObjects[i]->SearchReferencedObjectModels(type, out))
            added = true;
    return added;
}

bool ObjectGroupAttributes::ComputeBoundingBox(Box& out) const
{
    if (m_aSubObjects.GetCount() == 0)
        return false;
    // Starting from the first child's box, not from a zero box, keeps the origin out of the result
    // unless a child covers it.
    out = m_aSubObjects[0]->GetBoundingBox();
    for (u32 i = 1; i < m_aSubObjects.GetCount(); ++i)
        out.Extend(m_aSubObjects[i]->GetBoundingBox());
    return true;
}

bool ObjectGroupAttributes::AddSubObject(Object* object, bool keepGlobalTransform)
{
    Object* owner = m_pObject;
    if (!object || !owner)
        return false;
    // An object already linked to this owner counts as success and is neither moved nor listed
    // twice.
    if (object->GetParent() == owner)
        return true;
    // Refuses links that would form a cycle: if A contains B, A cannot be added to the group of B.
    if (object == owner || object->IsAncestorOf(owner))
        return false;
    object->AddRef(); // leaving a scene may drop the scene's reference
    Scene* scene = owner->GetScene();
    if (scene)
    {
        // A child must share its owner's scene, so it leaves its previous one before entering the
        // new one. If the owner has no scene, the child is only taken out of its own.
        if (object->GetScene() != scene)
        {
            if (Scene* previous = object->GetScene())
                previous->RemoveObject(object, true);
            scene->AddObject(object);
        }
    }
    else if (Scene* previous = object->GetScene())
        previous->RemoveObject(object, true);
    if (object->GetParent())
        object->SetParent(nullptr, keepGlobalTransform);
    object->SetParent(owner, keepGlobalTransform);
    m_aSubObjects.Add(object);
    Transform& t = owner->GetTransform();
    // The owner has not moved, but its set of children, and so its group's box, has changed;
    // RemoveSubObject sets the flag for the same reason.
    t.SetFlags(t.GetFlags() | Transform::kFlagChanged);
    // Balances the AddRef above; from here on the parent link keeps the child alive.
    object->Release();
    return true;
}

bool ObjectGroupAttributes::RemoveSubObject(Object* object, bool keepGlobalTransform)
{
    u32 index;
    if (!object || !m_aSubObjects.Search(object, index))
        return false;
    // The entry goes before the link is cut, so the list never holds a pointer to a destroyed
    // child. An object that is not listed gives false and changes nothing.
    m_aSubObjects.RemoveAt(index);
    if (m_pObject)
    {
        Transform& t = m_pObject->GetTransform();
        t.SetFlags(t.GetFlags() | Transform::kFlagChanged);
    }
    object->SetParent(nullptr, keepGlobalTransform); // may destroy the object
    return true;
}

void ObjectGroupAttributes::RemoveAllSubObjects(bool keepGlobalTransform)
{
    // Unlinking may destroy a child: the list is emptied first, then the
    // children are unlinked in their order.
    Array<Object*> children;
    if (!children.Copy(m_aSubObjects))
    {
        // Out of memory: unlink from the end of the list instead.
        while (m_aSubObjects.GetCount())
        {
            Object* child = m_aSubObjects.GetLast();
            // The child leaves the list before it is unlinked, and working from the end needs no
            // extra memory. Children A, B and C are unlinked as C, B, A here, but as A, B, C on
            // the normal path.
            m_aSubObjects.RemoveLast();
            if (child->GetParent() == m_pObject)
                child->SetParent(nullptr, keepGlobalTransform);
        }
        return;
    }
    m_aSubObjects.RemoveAll(true);
    for (u32 i = 0; i < children.GetCount(); ++i)
        if (children[i]->GetParent() == m_pObject)
            children[i]->SetParent(nullptr, keepGlobalTransform);
}

void ObjectGroupAttributes::SetAllSubObjectsVisible(bool visible)
{
    // Sets the flag on the direct children only; the owner's own flag is not touched.
    for (u32 i = 0; i < m_aSubObjects.GetCount(); ++i)
    {
        if (visible)
            m_aSubObjects[i]->AddFlags(Object::kFlagVisible);
        else
            m_aSubObjects[i]->RemoveFlags(Object::kFlagVisible);
    }
}

} // namespace EngineCore
} // namespace Halvane
