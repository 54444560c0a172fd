// What a scene answers about its objects: searches by type, sphere,
// frustum and name, the resources and object models it needs, its bounding
// sphere, and unique object names and object models for editing.
//
// Object names live in the objects' edition data, which objects carry only
// in editor mode: in the player every name search finds nothing, and a name
// made by GenerateValidObjectName is its base with the numbered suffix cut.
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cctype>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

// The object's edition-data name; null without edition data.
const String* ObjectName(const Object* o)
{
    // Gives the address of the name itself, not a copy, so it is meant for use at once; the naming
    // methods below copy the String because they need the text after a rename.
    const ObjectEditionData* data = o->GetEditionData();
    return data ? &data->GetName() : nullptr;
}

// Whether text (length n) stands at the start of at, ignoring ASCII case.
bool StartsWithNoCase(const char* at, const char* text, u32 n)
{
    // The caller guarantees n readable characters at this position. The casts matter because
    // tolower is undefined for negative values, which a plain char can hold.
    for (u32 i = 0; i < n; ++i)
        if (std::tolower((unsigned char)at[i]) != std::tolower((unsigned char)text[i]))
            return false;
    return true;
}

// Called once per object of a search: the case-insensitive compare copies
// neither string.
bool NameMatches(const String& name, const String& text, bool caseSensitive, bool beginsWith)
{
    if (name.IsEmpty())
        return false;
    if (caseSensitive)
        return beginsWith ? name.BeginsBy(text) : name.Contains(text);
    const u32 length = name.GetTextLength(), n = text.GetTextLength();
    // Has to come before the subtraction below: the lengths are unsigned, so length - n would wrap
    // to a huge offset and the loop would read past the name.
    if (n > length)
        return false;
    // The last offset at which the text still fits, itself included. For the name "Old Lamp" (8)
    // and the text "lamp" (4) it is 4, where the match is found; with beginsWith it is 0 and the
    // same pair fails.
    const u32 last = beginsWith ? 0 : length - n;
    for (u32 i = 0; i <= last; ++i)
        if (StartsWithNoCase(name.CStr() + i, text.CStr(), n))
            return true;
    return false;
}

// The walk shared by most object searches. It appends to result without clearing it, so several
// searches can gather into one array; the return value tells whether this call added something,
// not whether the array holds anything.
template <class Keep> bool SearchObjects(const Scene* scene, u32 mask, Array<Object*>& result, Keep keep)
{
    bool added = false;
    SceneObjectIterator it(scene);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
        if (keep(o) && result.Add(o) != kInvalidIndex)
            added = true;
    return added;
}

bool NameSearch(const Scene* scene, u32 mask, const String& text, Array<Object*>& result, bool caseSensitive,
                bool beginsWith)
{
    // An empty text would fit the start of any name; it counts as no search rather than as a match
    // for all named objects.
    if (text.IsEmpty())
        return false;
    return SearchObjects(scene, mask, result, [&](const Object* o) {
        const String* name = ObjectName(o);
        return name && NameMatches(*name, text, caseSensitive, beginsWith);
    });
}

void AddTexture(const GFXTexture* texture, bool onlyModified, Array<ResourceRef, 0>& result, bool& added)
{
    // A null pointer is an unset slot, so callers can pass their textures untested.
    if (!texture || (onlyModified && !texture->HasBeenModified()))
        return;
    const ResourceRef ref(Resource::kTypeTexture, texture->GetName());
    // A texture used twice, say on two sky box faces, is listed once. The flag is raised here but
    // not lowered, so one flag can be carried through a row of calls.
    if (!result.Contains(ref) && result.Add(ref) != kInvalidIndex)
        added = true;
}

// Removes the entries with a name that fails the filter; entries without a
// name stay.
template <class T, class NameOf>
void FilterByName(Array<T, 0>& result, const String& text, bool caseSensitive, bool beginsWith, NameOf nameOf)
{
    u32 i = 0;
    // The index advances only when the entry stays: after a removal, position i holds an entry not
    // yet looked at, and stepping on would skip it.
    while (i < result.GetCount())
    {
        const String& name = nameOf(result[i]);
        if (!name.IsEmpty() && !NameMatches(name, text, caseSensitive, beginsWith))
            result.RemoveAt(i);
        else
            ++i;
    }
}

} // namespace

// ---- Objects -------------------------------------------------------------------------

bool Scene::SearchAllObjects(u32 mask, Array<Object*>& result) const
{
    return SearchObjects(this, mask, result, [](const Object*) { return true; });
}

// Spheres collide when their centres are closer than the sum of the radii, compared squared to
// save the root. With radii 2 and 3 the reach is 5: centres 4 apart give 16 < 25 and count, while
// centres 5 apart merely touch and do not.
bool Scene::SearchCollidingObjects(u32 mask, const Sphere& sphere, Array<Object*>& result) const
{
    return SearchObjects(this, mask, result, [&](const Object* o) {
        const Sphere& b = o->GetBoundingSphere();
        const f32 reach = b.radius + sphere.radius;
        return (b.centre - sphere.centre).SquaredLength() < reach * reach;
    });
}

// The object itself is not left out: if it is in this scene and fits the mask, its distance of 0
// puts it in the result unless its radius is zero.
bool Scene::SearchCollidingObjects(u32 mask, const Object& object, Array<Object*>& result) const
{
    return SearchCollidingObjects(mask, object.GetBoundingSphere(), result);
}

// Unlike the other searches, this returns true once an object fits the mask, even if none lies in
// the frustum and result is unchanged. Look at the array to learn what is inside.
bool Scene::SearchAllObjectsInFrustum(u32 mask, const Frustum& frustum, Array<Object*>& result) const
{
    bool matched = false;
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
    {
        matched = true;
        if (o->IsInFrustum(frustum))
            result.Add(o);
    }
    return matched;
}

// The first exact match in iteration order wins, so later objects of the same name are not
// reported. Unnamed objects are passed over, and an empty name therefore finds nothing.
Object* Scene::SearchObjectWithName(u32 mask, const String& name) const
{
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
    {
        const String* n = ObjectName(o);
        if (n && !n->IsEmpty() && *n == name)
            return o;
    }
    return nullptr;
}

bool Scene::SearchObjectsWitchNameBeginsWith(u32 mask, const String& text, Array<Object*>& result,
                                             bool caseSensitive) const
{
    return NameSearch(this, mask, text, result, caseSensitive, true);
}

bool Scene::SearchObjectsWitchNameContains(u32 mask, const String& text, Array<Object*>& result,
                                           bool caseSensitive) const
{
    return NameSearch(this, mask, text, result, caseSensitive, false);
}

// ---- Resources and models --------------------------------------------------------------

bool Scene::SearchReferencedResources(u32 mask, u32 type, Array<ResourceRef, 0>& result, bool onlyModified,
                                      bool skipModels, bool skipTerrain) const
{
    // The mask limits the objects alone; the other sources belong to the whole scene. Each source
    // is asked even when an earlier one has already added something, so these calls must not be
    // joined with a short-circuiting "or" on the flag.
    bool added = false;
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
        if (o->SearchReferencedResources(type, result, onlyModified, skipModels))
            added = true;
    if (m_pSoundManager && m_pSoundManager->SearchReferencedResources(type, result, onlyModified))
        added = true;
    if (type == (u32)Resource::kTypeAll || type == (u32)Resource::kTypeTexture)
    {
        const SceneSettings& s = m_oSettings;
        AddTexture(s.pBackgroundTexture, onlyModified, result, added);
        // Spells out the order in which the faces enter the list, so that it does not depend on
        // the enumerators' values.
        const u32 faces[SceneSettings::kFaceCount] = {SceneSettings::kFaceNegativeX, SceneSettings::kFacePositiveX,
                                                      SceneSettings::kFaceNegativeY, SceneSettings::kFacePositiveY,
                                                      SceneSettings::kFaceNegativeZ, SceneSettings::kFacePositiveZ};
        for (u32 face : faces)
            AddTexture(s.apSkyBoxFaces[face], onlyModified, result, added);
    }
    if (!skipTerrain && m_pTerrain && m_pTerrain->SearchReferencedResources(type, result, onlyModified, skipModels))
        added = true;
    // The foam map counts only while the ocean exists.
    if (HasOcean() && (type == (u32)Resource::kTypeAll || type == (u32)Resource::kTypeTexture))
        AddTexture(m_oOcean.pFoamMap, onlyModified, result, added);
    return added;
}

bool Scene::SearchReferencedResourcesWitchNameContains(u32 mask, u32 type, const String& text,
                                                       Array<ResourceRef, 0>& result, bool caseSensitive) const
{
    // The filter goes over the whole array, including entries the caller had put there before.
    // True means that the search added something, even if the filter then removed it again.
    if (!SearchReferencedResources(mask, type, result, false, false, false) || text.IsEmpty())
        return false;
    FilterByName(result, text, caseSensitive, false, [](const ResourceRef& r) -> const String& { return r.sName; });
    return true;
}

bool Scene::SearchReferencedResourcesWitchNameBeginsWith(u32 mask, u32 type, const String& text,
                                                         Array<ResourceRef, 0>& result, bool caseSensitive) const
{
    if (!SearchReferencedResources(mask, type, result, false, false, false) || text.IsEmpty())
        return false;
    FilterByName(result, text, caseSensitive, true, [](const ResourceRef& r) -> const String& { return r.sName; });
    return true;
}

// With terrainOnly the objects are not walked; the terrain, if there is one, is asked in both
// cases.
bool Scene::SearchReferencedObjectModels(u32 mask, Array<ObjectModel*, 0>& result, bool terrainOnly) const
{
    bool added = false;
    if (!terrainOnly)
    {
        SceneObjectIterator it(this);
        for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
            if (o->SearchReferencedObjectModels(mask, result))
                added = true;
    }
    if (m_pTerrain && m_pTerrain->SearchReferencedObjectModels(mask, result))
        added = true;
    return added;
}

bool Scene::SearchReferencedObjectModelsWitchNameContains(u32 mask, const String& text,
                                                          Array<ObjectModel*, 0>& result, bool caseSensitive) const
{
    if (!SearchReferencedObjectModels(mask, result, false) || text.IsEmpty())
        return false;
    // Filtering drops the pointers from the array and releases no model.
    FilterByName(result, text, caseSensitive, false, [](ObjectModel* m) -> const String& { return m->GetName(); });
    return true;
}

bool Scene::SearchReferencedObjectModelsWitchNameBeginsWith(u32 mask, const String& text,
                                                            Array<ObjectModel*, 0>& result, bool caseSensitive) const
{
    if (!SearchReferencedObjectModels(mask, result, false) || text.IsEmpty())
        return false;
    FilterByName(result, text, caseSensitive, true, [](ObjectModel* m) -> const String& { return m->GetName(); });
    return true;
}

Sphere Scene::ComputeBoundingSphere(u32 mask, bool excludeActiveCamera)
{
    // Comes first so that the bounding spheres read below are those after the update.
    UpdateAllObjects();
    // The work list is a scratch member that CreateObjectModel fills too, so it is emptied before
    // use, and no method may call another that uses it while still reading it.
    m_aWorkList.RemoveAll(false);
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
        if (!(excludeActiveCamera && o == m_pActiveCamera))
            m_aWorkList.Add(o);
    Sphere result;
    // With no objects the default sphere is returned, which also keeps the division below from a
    // count of zero.
    if (m_aWorkList.IsEmpty())
        return result;
    // Starts from the plain mean of the centres, then extends the sphere by one object after
    // another. Centres at x = 0, 2 and 10 give 12 / 3 = 4. Object size has no weight in the mean,
    // so the result need not be the smallest enclosing sphere.
    Vector3 mean;
    for (u32 i = 0; i < m_aWorkList.GetCount(); ++i)
        mean = mean + m_aWorkList[i]->GetBoundingSphere().centre;
    result.centre = mean * (1.0f / (f32)m_aWorkList.GetCount());
    for (u32 i = 0; i < m_aWorkList.GetCount(); ++i)
        result.Extend(m_aWorkList[i]->GetBoundingSphere());
    m_aWorkList.RemoveAll(false);
    return result;
}

// ---- Naming and models ---------------------------------------------------------------------

String Scene::GenerateValidObjectName(const String& base)
{
    if (base.IsEmpty())
        return String("New Object");
    Array<String> names;
    m_aWorkList.RemoveAll(false);
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(Object::kTypeAll); o; o = it.GetNextObject())
        if (const String* name = ObjectName(o))
            names.Add(*name);
    return MakeUniqueObjectName(base, names);
}

// Returns the base with the number after the highest one in use. For "Lamp (2)" among "Lamp",
// "Lamp (2)" and "Lamp (5)", the base is cut to "Lamp", the highest number is 5 and the result is
// "Lamp (6)"; the gaps are not filled.
String Scene::MakeUniqueObjectName(const String& base, const Array<String>& names)
{
    if (base.IsEmpty())
        return String("New Object");
    // A base ending in " (n)" loses that suffix: the last " (" found from
    // its second-to-last character backwards.
    String cut(base);
    const u32 length = base.GetTextLength();
    if (length >= 3)
    {
        const u32 at = base.FindLast(" (", 0, length, true, false);
        if (at != kInvalidIndex)
            cut = base.Left(at);
    }
    bool found = false;
    int n = 0;
    const u32 cutLength = cut.GetTextLength();
    for (u32 i = 0; i < names.GetCount(); ++i)
    {
        const String& name = names[i];
        if (name.IsEmpty() || !name.BeginsBy(cut))
            continue;
        // Any name that starts with the cut base counts, numbered or not: "Lamppost" alone is
        // enough to turn "Lamp" into "Lamp (1)".
        found = true;
        const u32 nameLength = name.GetTextLength();
        // A suffix needs " (" and ")", so a rest of two characters or fewer cannot be one.
        if (nameLength <= cutLength + 2)
            continue;
        const String rest = name.Mid(cutLength, nameLength - cutLength);
        if (!rest.BeginsBy(String(" (")) || !rest.EndsBy(String(")")))
            continue;
        // Skips " (" and lets atoi stop at the bracket: " (12)" gives 12. Text without leading
        // digits gives 0, which cannot raise n.
        const int value = std::atoi(rest.CStr() + 2);
        if (value > n)
            n = value;
    }
    // No name starts with the cut base, so it is free without a number: "Lamp (3)" among unrelated
    // names becomes "Lamp".
    if (!found)
        return cut;
    String result;
    result.Format("%s (%d)", cut.CStr(), n + 1);
    return result;
}

void Scene::RebuildObjectsNames()
{
    // Resetting to the model names must be finished before the names are gathered, or the list
    // would hold names about to be replaced. Objects without a model keep their present name as
    // the base.
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(Object::kTypeAll); o; o = it.GetNextObject())
        if (o->GetEditionData() && o->GetModel())
            o->GetEditionData()->SetName(o->GetModel()->GetName());
    // Each name is made unique against the others as they stand, in
    // identifier order (an object's own name counts among them). The names
    // are gathered once and kept as they are renamed, not gathered again
    // for every object.
    Array<String> names;
    for (Object* o = it.GetFirstObject(Object::kTypeAll); o; o = it.GetNextObject())
        if (const String* name = ObjectName(o))
            names.Add(*name);
    // Counts the objects with edition data, by the same test and in the same order as the
    // gathering walk, so names[i] belongs to the current object. A condition added to one walk
    // alone would give objects each other's names.
    u32 i = 0;
    for (Object* o = it.GetFirstObject(Object::kTypeAll); o && i < names.GetCount(); o = it.GetNextObject())
        if (ObjectEditionData* data = o->GetEditionData())
        {
            // Three objects called "Crate" become "Crate (1)", "Crate (2)" and "Crate (3)", as
            // each result is seen by the next call. A lone "Tree" finds its own entry and becomes
            // "Tree (1)".
            names[i] = MakeUniqueObjectName(names[i], names);
            data->SetName(names[i++]);
        }
}

// A single eligible object yields its own new model; several are put under a new group model. On
// success the caller owns one reference and must release it; on failure the result is null.
ObjectModel* Scene::CreateObjectModel()
{
    m_aWorkList.RemoveAll(false);
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        Object* o = m_aObjects.GetValueAt(i);
        // An object with a parent is left out, so the candidates are the roots of hierarchies; the
        // runtime identifier bit excludes an object whatever its flags.
        if ((o->GetFlags() & (Object::kFlagTemporary | Object::kFlagHasParent | Object::kFlagNotInSceneModel)) ||
            (o->GetID() & Object::kRuntimeIDFlag))
            continue;
        m_aWorkList.Add(o);
    }
    const u32 count = m_aWorkList.GetCount();
    if (count == 0)
    {
        Log::Warning(LogCategory::kDebug, "Cannot create an empty object model");
        return nullptr;
    }
    if (count == 1)
    {
        Object* o = m_aWorkList[0];
        m_aWorkList.RemoveAll(false);
        // Refuses an object that already has a model. The path for several objects makes no such
        // test.
        if (o->GetModel())
        {
            Log::Warning(LogCategory::kDebug, "Cannot create an object model for an object that already have one");
            return nullptr;
        }
        if (!o->CreateModel() || !o->GetModel())
            return nullptr;
        // The object goes on using its model, so the caller gets a reference of its own; without
        // it, the caller's release would take the object's.
        o->GetModel()->AddRef();
        return o->GetModel();
    }
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    ObjectModel* model = factory ? factory->CreateObjectModel(Object::kTypeGroup) : nullptr;
    Object* root = model ? model->GetDefaultObject() : nullptr;
    // The group's default object receives the sub-objects, so a model that lacks it or its group
    // attributes is of no use here and is released.
    if (!root || !root->GetGroupAttributes())
    {
        if (model)
            model->Release();
        m_aWorkList.RemoveAll(false);
        Log::Warning(LogCategory::kDebug, "Cannot create object model : unknown reason");
        return nullptr;
    }
    // Adding may change the scene's tables: the work list is copied first.
    Array<Object*> objects;
    objects.Copy(m_aWorkList);
    m_aWorkList.RemoveAll(false);
    for (u32 i = 0; i < objects.GetCount(); ++i)
        root->GetGroupAttributes()->AddSubObject(objects[i], true);
    // The reference obtained from the factory passes to the caller, hence no AddRef as in the
    // single-object path.
    return model;
}

} // namespace EngineCore
} // namespace Halvane
