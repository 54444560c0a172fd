/*
 * Creates, finds, loads and lists resources by type number and name. GetResource looks in the
 * lists first and otherwise goes through Load, which creates an empty resource with the type's
 * creator, names it, has it read its file and only then enters it. Creators must therefore be
 * registered before the first load of their type. The persistent tables and temporary lists hold
 * plain pointers without a reference of their own, and a dying resource takes itself out; the
 * pending list does hold a reference. Arrays indexed by type rely on kTypeCount matching the rows
 * of ResourceTypes.inc.
 */
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"

#include <cctype>
#include <cstring>

namespace Halvane {
namespace EngineCore {


namespace {

// The extensions column is a list in parentheses, so its commas pass through QOV_RESOURCE_TYPE as
// one argument. Placing this name before it strips the parentheses: ("a", "b") becomes "a", "b".
#define QOV_RT_LIST(...) __VA_ARGS__

struct TypeInfo
{
    u32 type;
    const char* name;
    const char* folder;
    // Slots a row does not fill are null, and the constructor takes the first null as the end of
    // the list.
    const char* extensions[ResourceFactory::kMaxExtensions];
    u32 flags;
};

constexpr TypeInfo kTypeInfos[] = {
#define QOV_RESOURCE_TYPE(id, number, name, folder, extensions, flags)                                            \
    {Resource::kType##id, name, folder, {QOV_RT_LIST extensions}, flags},
#include "EngineCore/LowLevel/Resource/ResourceTypes.inc"
#undef QOV_RESOURCE_TYPE
};

#undef QOV_RT_LIST

// Takes the highest number, not the number of rows, because the numbering has gaps. It is
// constexpr so that the check below runs at compile time.
constexpr u32 LastTypeNumber()
{
    u32 last = 0;
    for (const TypeInfo& info : kTypeInfos)
        last = info.type > last ? info.type : last;
    return last;
}
// With 24 as the highest number the count is 25. A new type 25 stops the build until kTypeCount
// becomes 26, since the per-type arrays would otherwise be one slot short.
static_assert(LastTypeNumber() + 1 == ResourceFactory::kTypeCount, "kTypeCount follows the last row of ResourceTypes.inc");

// The row of a type, or null.
const TypeInfo* FindTypeInfo(u32 type)
{
    for (const TypeInfo& info : kTypeInfos)
        if (info.type == type)
            return &info;
    return nullptr;
}

} // namespace

ResourceFactory::ResourceFactory()
    : m_sBaseDirectory("Resources/"), m_sUnknownDirectory("Unknown/"), m_sUnknownExtension("xxx"),
      m_pLoadedCallback(nullptr), m_pLoadedCallbackUser(nullptr), m_pUnloadedCallback(nullptr),
      m_pUnloadedCallbackUser(nullptr)
{
    // Clears every slot first: the loop over the rows skips numbers without a row, and those must
    // still read as no extensions and no creator.
    for (u32 t = 0; t < kTypeCount; ++t)
    {
        m_aExtensionCounts[t] = 0;
        m_aCreators[t] = nullptr;
        m_aCreateOverrides[t] = nullptr;
    }
    for (const TypeInfo& info : kTypeInfos)
    {
        SetDirectory(info.type, String(info.folder));
        u32 n = 0;
        // The bound is tested before the slot, so a row that fills all 8 slots does not read past
        // the array.
        while (n < kMaxExtensions && info.extensions[n])
        {
            m_aExtensions[info.type][n] = info.extensions[n];
            ++n;
        }
        m_aExtensionCounts[info.type] = n;
    }
}

// Releases no resource; ReleaseAllResources does that and has to run earlier. A resource destroyed
// after this point must no longer reach this factory through ResourceOwner, because its destructor
// would use the lists.
ResourceFactory::~ResourceFactory()
{
    for (u32 t = 0; t < kTypeCount; ++t)
    {
        m_aTemporary[t].RemoveAll(true);
        m_aPersistent[t].RemoveAll(true);
    }
    m_aPending.RemoveAll(true);
}

// Either way the caller ends up with one reference to give back: a found resource gets AddRef, as
// SearchResource adds none, and a loaded one brings the count it was created with.
Resource* ResourceFactory::GetResource(u32 type, const String& name)
{
    if (name.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Bad resource file name");
        return nullptr;
    }
    if (Resource* found = SearchResource(type, name))
    {
        found->AddRef();
        return found;
    }
    Resource* loaded = LoadResource(type, name);
    if (!loaded)
        Log::WarningF(LogCategory::kLoadSave, "Cannot load Resource '%s'", LogBytes(name.CStr()).CStr());
    return loaded;
}

// Named resources win over temporary ones. Temporary resources start out with the same name, so a
// search for that name gives the first match in the list.
Resource* ResourceFactory::SearchResource(u32 type, const String& name) const
{
    if (type < kTypeCount)
    {
        if (Resource* const* found = m_aPersistent[type].Get(name))
            return *found;
    }
    // Temporary resources are matched on type and name: a name shared by
    // resources of two classes must never hand out the wrong class.
    if (type < kTypeCount)
    {
        const Array<Resource*, 0>& list = m_aTemporary[type];
        for (u32 i = 0; i < list.GetCount(); ++i)
            if (list[i] && list[i]->GetName() == name)
                return list[i];
    }
    return nullptr;
}

Resource* ResourceFactory::LoadUnsharedResource(u32 type, const String& name)
{
    if (name.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Bad resource file name");
        return nullptr;
    }
    Resource* loaded = Load(type, name, false);
    if (!loaded)
        Log::WarningF(LogCategory::kLoadSave, "Cannot load Resource '%s'", LogBytes(name.CStr()).CStr());
    return loaded;
}

// Does not look for an entered resource first, so callers that want to share one go through
// GetResource.
Resource* ResourceFactory::LoadResource(u32 type, const String& name)
{
    return Load(type, name, true);
}

// Shared and unshared loads differ in three ways: only the shared one gets the persistent flag, an
// entry in the table and the loaded callback. Each refusal returns null, and GetResource and
// LoadUnsharedResource add a log line that names the resource.
Resource* ResourceFactory::Load(u32 type, const String& name, bool shared)
{
    if (ResourceOwner::Get()->GetWillShutdown())
    {
        Log::Warning(LogCategory::kLoadSave, "Cancelled resource loading because engine will shutdown");
        return nullptr;
    }
    if (type == Resource::kTypeNone)
    {
        Log::Warning(LogCategory::kLoadSave, "Could not load resource : unknown file extension");
        return nullptr;
    }
    // A name that climbs out of the resource folders ("..", absolute) would
    // read any file of the system; GetResource names it in its own line.
    if (!IsConfinedName(name))
        return nullptr;
    // Passing false for enter keeps the resource out of the table until its Load has succeeded, so
    // no lookup can return one that is half loaded or failed.
    Resource* resource = shared ? CreatePersistantResource(type, name, false) : CreateGenericResource(type);
    if (!resource)
        return nullptr;
    // The name must be set before Load, since the file path is built from it. The shared branch
    // has already set it.
    if (!shared)
        resource->SetName(name);
    if (!resource->Load())
    {
        // Gives back the creation reference, the only one this function holds.
        resource->Release();
        return nullptr;
    }
    resource->AddFlags(Resource::kFlagLoaded);
    if (!shared)
        return resource;
    // Entered before the callback runs, so the callback can already find the resource by type and
    // name.
    AddPersistantResource(resource);
    if (m_pLoadedCallback)
        m_pLoadedCallback(type, name, m_pLoadedCallbackUser);
    return resource;
}

// The persistent flag is set even when enter is false; the caller is then expected to call
// AddPersistantResource itself, as Load does. No check is made for a resource already entered
// under the name.
Resource* ResourceFactory::CreatePersistantResource(u32 type, const String& name, bool enter)
{
    if (name.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Bad resource file name");
        return nullptr;
    }
    Resource* resource = CreateGenericResource(type);
    if (!resource)
        return nullptr;
    resource->SetName(name);
    resource->AddFlags(Resource::kFlagPersistent);
    if (enter)
        AddPersistantResource(resource);
    return resource;
}

// Without the persistent flag, the destructor looks for the resource in the temporary list, where
// it is entered here.
Resource* ResourceFactory::CreateTemporaryResource(u32 type)
{
    Resource* resource = CreateGenericResource(type);
    if (!resource)
        return nullptr;
    resource->SetName(String("Temporary resource"));
    AddTemporaryResource(resource);
    return resource;
}

Resource* ResourceFactory::CreateGenericResource(u32 type)
{
    Resource* resource = nullptr;
    bool ok = false;
    // A type that passes has a row, so it is below kTypeCount and can index both creator arrays.
    if (IsKnownResourceType(type))
    {
        // An override replaces the registered creator entirely: when it fails, the registered one
        // is not tried.
        if (m_aCreateOverrides[type])
            ok = m_aCreateOverrides[type](resource);
        else if (m_aCreators[type])
            ok = m_aCreators[type](resource);
    }
    // The same message covers an unknown type, a type without a creator and a creator that failed.
    if (!ok || !resource)
    {
        Log::Warning(LogCategory::kNone, "Cannot allocate memory for a resource");
        return nullptr;
    }
    return resource;
}

// Copies the source's file to the new name and loads the result, so the caller gets one reference
// or null. Equal names are refused, as source and target would be the same file.
Resource* ResourceFactory::DuplicatePersistantResource(u32 type, const String& source, const String& name)
{
    if (source == name)
        return nullptr;
    // This type may duplicate itself through its own Duplicate. If the source cannot be loaded or
    // Duplicate answers false, the plain file copy below is tried instead.
    if (type == Resource::kTypeAIModel)
    {
        if (Resource* src = GetResource(type, source))
        {
            const bool duplicated = src->Duplicate(name);
            src->Release();
            if (duplicated)
                return GetResource(type, name);
        }
    }
    const String& folder = GetTypeDirectory(type);
    const String& extension = GetTypeDefaultExtension(type);
    String base = ResourceOwner::Get()->GetHomeDirectory();
    base += m_sBaseDirectory;
    base += folder;
    // For source "a" and name "b" this gives home + "Resources/" + folder + "a." + extension, and
    // the same with "b." for the target.
    const String from = base + source + "." + extension;
    const String to = base + name + "." + extension;
    if (FileUtils::CopyFile(from, to, false))
        return GetResource(type, name);
    return nullptr;
}

// Adds no reference. The key is the name held at this moment, and RemovePersistantResource
// searches by the current one, so an entered resource must not be renamed.
void ResourceFactory::AddPersistantResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    m_aPersistent[resource->GetType()].Add(resource->GetName(), resource);
}

void ResourceFactory::RemovePersistantResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    StringHashTable<Resource*, 0>& table = m_aPersistent[resource->GetType()];
    u32 index;
    // Only the entry that holds this very resource leaves: a second resource
    // created under an entered name must not take the first one's entry out.
    if (table.SearchIndex(resource->GetName(), index) && table.GetValueAt(index) == resource)
        table.RemoveAt(index);
    // Called while the resource's name is still intact, whether or not an entry was removed above.
    if (m_pUnloadedCallback)
        m_pUnloadedCallback(resource->GetType(), resource->GetName(), m_pUnloadedCallbackUser);
}

void ResourceFactory::AddTemporaryResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    m_aTemporary[resource->GetType()].Add(resource);
}

// Unshared resources also come here from their destructor; they were never listed, so there is
// nothing to take out.
void ResourceFactory::RemoveTemporaryResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    m_aTemporary[resource->GetType()].Remove(resource);
}

// The list holds a reference, so the resource outlives its other users until its loading is
// finished. Adding it twice takes only one reference, matching the single Release on removal.
void ResourceFactory::AddPendingResource(Resource* resource)
{
    if (!resource)
        return;
    if (m_aPending.AddIfNotPresent(resource))
        resource->AddRef();
}

void ResourceFactory::RemovePendingResource(Resource* resource)
{
    if (resource && m_aPending.Remove(resource))
        resource->Release();
}

// Asks each pending resource once and does not wait. After a removal the index stays, because
// another element now fills that slot. With A, B, C pending and only B unfinished, A and C leave
// and 1 is returned.
u32 ResourceFactory::FlushPendingResources()
{
    u32 i = 0;
    while (i < m_aPending.GetCount())
    {
        Resource* resource = m_aPending[i];
        if (resource->FinishLoading())
            RemovePendingResource(resource);
        else
            ++i;
    }
    return m_aPending.GetCount();
}

// Gives back one reference for each entry. A resource that others still hold survives but is no
// longer listed, so later lookups do not find it.
void ResourceFactory::ReleaseAllResources()
{
    for (u32 t = 0; t < kTypeCount; ++t)
    {
        // Work on copies: a resource released to zero takes itself out of
        // the live list or table while the walk goes on.
        Array<Resource*, 0> temporary;
        temporary.Copy(m_aTemporary[t]);
        for (u32 i = 0; i < temporary.GetCount(); ++i)
            temporary[i]->Release();
        m_aTemporary[t].RemoveAll(true);

        // Gathered only after the temporary resources are released, since their destruction may
        // already have taken entries out of this table.
        Array<Resource*, 0> persistent;
        const StringHashTable<Resource*, 0>& table = m_aPersistent[t];
        for (u32 i = 0; i < table.GetCount(); ++i)
            persistent.Add(table.GetValueAt(i));
        for (u32 i = 0; i < persistent.GetCount(); ++i)
            persistent[i]->Release();
        m_aPersistent[t].RemoveAll(true);
    }
}

// Compares the text as given, and only GetResourceTypeFromFileName lowers it first. If two types
// shared an extension, the lower number would win. 0 means no type.
u32 ResourceFactory::GetResourceTypeFromExtension(const String& extension) const
{
    if (extension.GetTextLength() != 3)
    {
        Log::WarningF(LogCategory::kLoadSave, "Invalid file extension ( '%s' )", LogBytes(extension.CStr()).CStr());
        return 0;
    }
    for (u32 t = Resource::kTypeNone + 1; t < kTypeCount; ++t)
        for (u32 e = 0; e < m_aExtensionCounts[t]; ++e)
            if (m_aExtensions[t][e] == extension)
                return t;
    return 0;
}

u32 ResourceFactory::GetResourceTypeFromFileName(const String& name) const
{
    const u32 n = name.GetTextLength();
    // The shortest valid name is one letter, a dot and three letters. Testing the length first
    // also keeps the unsigned n - 4 from wrapping. For "door.ABC", n is 8, the dot is at 4 and
    // Mid(5, 3) gives "ABC", then "abc".
    if (n < 5 || name.GetAt(n - 4) != '.')
    {
        Log::WarningF(LogCategory::kLoadSave, "Invalid file name ( '%s' ) : format must be 'filename.ext'",
                      LogBytes(name.CStr()).CStr());
        return 0;
    }
    String extension = name.Mid(n - 3, 3);
    extension.ToLower();
    return GetResourceTypeFromExtension(extension);
}

bool ResourceFactory::IsConfinedName(const String& name)
{
    return FileUtils::IsConfinedRelativePath(name);
}

bool ResourceFactory::CanResourceTypeHaveReferences(u32 type)
{
    // Numbers without a row (6, 7 and anything past the table) are taken to
    // reference others; type 0 references nothing.
    if (type == Resource::kTypeNone)
        return false;
    const TypeInfo* info = FindTypeInfo(type);
    return !info || (info->flags & kResourceTypeFlagReferences) != 0;
}

// A number without a row answers false here, the opposite of CanResourceTypeHaveReferences.
bool ResourceFactory::CanResourceTypeBeStreamed(u32 type)
{
    const TypeInfo* info = FindTypeInfo(type);
    return info && (info->flags & kResourceTypeFlagStreamed) != 0;
}

// Changes where later loads and saves of the type look, as their paths are built from
// GetTypeDirectory. Setting an empty folder makes the type fall back to "Unknown/".
void ResourceFactory::SetDirectory(u32 type, const String& folder)
{
    if (type == Resource::kTypeNone || type >= kTypeCount)
    {
        Log::Warning(LogCategory::kNone, "Unknown resource type");
        return;
    }
    m_aDirectories[type] = folder;
}

const String& ResourceFactory::GetTypeDirectory(u32 type) const
{
    if (type < kTypeCount && !m_aDirectories[type].IsEmpty())
        return m_aDirectories[type];
    Log::Warning(LogCategory::kNone, "Unknown resource type");
    return m_sUnknownDirectory;
}

// The first extension in the row is the one used for saving and for loads that name none, so the
// order within a row matters.
const String& ResourceFactory::GetTypeDefaultExtension(u32 type) const
{
    if (type < kTypeCount && m_aExtensionCounts[type] > 0)
        return m_aExtensions[type][0];
    Log::Warning(LogCategory::kNone, "Unknown resource type");
    return m_sUnknownExtension;
}

u32 ResourceFactory::GetPersistantResourceCount(u32 type) const
{
    return type < kTypeCount ? m_aPersistent[type].GetCount() : 0;
}

// There is one slot, so a new callback replaces the previous one and null turns it off. The user
// pointer is handed back untouched and must stay valid as long as the callback is set.
void ResourceFactory::SetResourceLoadedCallback(ResourceCallback cb, void* user)
{
    m_pLoadedCallback = cb;
    m_pLoadedCallbackUser = user;
}

void ResourceFactory::SetResourceUnloadedCallback(ResourceCallback cb, void* user)
{
    m_pUnloadedCallback = cb;
    m_pUnloadedCallbackUser = user;
}

bool ResourceFactory::IsKnownResourceType(u32 type)
{
    return type != Resource::kTypeNone && FindTypeInfo(type) != nullptr;
}

const char* ResourceFactory::GetResourceTypeName(u32 type)
{
    const TypeInfo* info = FindTypeInfo(type);
    return info ? info->name : "";
}

// Registering a type again replaces its creator. An override set with SetCreateFunction still goes
// first.
bool ResourceFactory::RegisterCreator(u32 type, CreateFunction fn)
{
    if (!IsKnownResourceType(type))
        return false;
    m_aCreators[type] = fn;
    return true;
}

// Only the array bound is checked here; for a number without a row the override is stored, but
// CreateGenericResource still refuses the type.
void ResourceFactory::SetCreateFunction(u32 type, CreateFunction fn)
{
    if (type < kTypeCount)
        m_aCreateOverrides[type] = fn;
}

void ResourceFactory::DumpContent() const
{
    static const char* const kLine = "==========================";
    Log::Message(LogCategory::kDebug, kLine);
    Log::Message(LogCategory::kDebug, "Dumping Resource Factory :");
    Log::Message(LogCategory::kDebug, kLine);
    // Runs on across all types and both kinds, so the last number printed is the total minus one.
    u32 n = 0;
    for (u32 t = Resource::kTypeNone + 1; t < kTypeCount; ++t)
    {
        for (u32 i = 0; i < m_aTemporary[t].GetCount(); ++i)
        {
            const Resource* r = m_aTemporary[t][i];
            Log::MessageF(LogCategory::kDebug, "    [%.3d] '%s' (type: T, cat: %d, ref: %d)", n++,
                          r->GetName().IsEmpty() ? "Unknown" : r->GetName().CStr(), (int)t, (int)r->GetRefCount());
        }
        const StringHashTable<Resource*, 0>& table = m_aPersistent[t];
        for (u32 i = 0; i < table.GetCount(); ++i)
        {
            const Resource* r = table.GetValueAt(i);
            Log::MessageF(LogCategory::kDebug, "    [%.3d] '%s' (type: P, cat: %d, ref: %d)", n++,
                          r->GetName().IsEmpty() ? "Unknown" : r->GetName().CStr(), (int)t, (int)r->GetRefCount());
        }
    }
    Log::Message(LogCategory::kDebug, kLine);
}

} // namespace EngineCore
} // namespace Halvane
