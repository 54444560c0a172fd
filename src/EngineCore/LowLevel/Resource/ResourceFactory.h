// The kernel's registry of resources: types with their folders and file
// extensions (ResourceTypes.inc), creation of empty resources through the
// creator each subsystem registers for its types at kernel start-up, lookup
// by type and name, loading on demand, temporary (unnamed) resources and
// resources whose loading is finished later on the main thread.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class ResourceFactory
{
public:
    typedef void (*ResourceCallback)(u32 type, const String& name, void* user);
    // Makes an empty resource of one type with count 1; false and null when
    // it cannot.
    typedef bool (*CreateFunction)(Resource*& out);

    static constexpr u32 kTypeCount = Resource::kTypeCount;
    static constexpr u32 kMaxExtensions = 8;

    ResourceFactory();
    ~ResourceFactory();
    ResourceFactory(const ResourceFactory&) = delete;
    ResourceFactory& operator=(const ResourceFactory&) = delete;

    // Found or loaded; one reference for the caller, or null.
    Resource* GetResource(u32 type, const String& name);
    // Found in the type's table or temporary list; no reference added.
    Resource* SearchResource(u32 type, const String& name) const;
    Resource* LoadResource(u32 type, const String& name);
    // Loaded for one caller alone, as GetResource loads (and logs), but
    // never entered in the type's table: no lookup finds it and each call
    // makes a resource of its own. One reference for the caller, or null.
    Resource* LoadUnsharedResource(u32 type, const String& name);
    Resource* CreatePersistantResource(u32 type, const String& name, bool enter = true);
    Resource* CreateTemporaryResource(u32 type);
    Resource* CreateGenericResource(u32 type);
    Resource* DuplicatePersistantResource(u32 type, const String& source, const String& name);

    void AddPersistantResource(Resource* resource);
    void RemovePersistantResource(Resource* resource);
    void AddTemporaryResource(Resource* resource);
    void RemoveTemporaryResource(Resource* resource);
    void AddPendingResource(Resource* resource);
    void RemovePendingResource(Resource* resource);
    // Completes what is pending; returns how many are still pending.
    u32 FlushPendingResources();
    void ReleaseAllResources();

    u32 GetResourceTypeFromExtension(const String& extension) const;
    u32 GetResourceTypeFromFileName(const String& name) const;
    static bool CanResourceTypeHaveReferences(u32 type);
    static bool CanResourceTypeBeStreamed(u32 type);
    static bool CheckFileName(const String& name) { return !name.IsEmpty(); }
    // True for a name that may become a path (FileUtils::IsConfinedRelativePath).
    static bool IsConfinedName(const String& name);

    void SetDirectory(u32 type, const String& folder);
    // The type's folder ("Unknown/" with a warning for a type without one).
    const String& GetTypeDirectory(u32 type) const;
    // The type's first extension ("xxx" with a warning for a type without one).
    const String& GetTypeDefaultExtension(u32 type) const;
    u32 GetTypeExtensionCount(u32 type) const { return type < kTypeCount ? m_aExtensionCounts[type] : 0; }
    static const char* GetBaseDirectory() { return "Resources/"; }

    void SetResourceLoadedCallback(ResourceCallback cb, void* user);
    void SetResourceUnloadedCallback(ResourceCallback cb, void* user);
    // The class creator of a type, registered by the subsystem that owns
    // the class (Kernel::Init has every subsystem register its types).
    // False, nothing changed, for a type without a row in ResourceTypes.inc.
    bool RegisterCreator(u32 type, CreateFunction fn);
    // Replaces the class creator of a type (null restores the registered
    // one); lets a host or a test supply resource classes.
    void SetCreateFunction(u32 type, CreateFunction fn);

    // True for a type with a row in ResourceTypes.inc.
    static bool IsKnownResourceType(u32 type);
    // The type's readable name from ResourceTypes.inc; "" for an unknown type.
    static const char* GetResourceTypeName(u32 type);

    u32 GetTemporaryResourceCount(u32 type) const { return type < kTypeCount ? m_aTemporary[type].GetCount() : 0; }
    u32 GetPersistantResourceCount(u32 type) const;
    u32 GetPendingResourceCount() const { return m_aPending.GetCount(); }
    Resource* GetPendingResourceAt(u32 i) const { return m_aPending[i]; }

    void DumpContent() const;

private:
    Resource* Load(u32 type, const String& name, bool shared);

    Array<Resource*, 0> m_aTemporary[kTypeCount];
    StringHashTable<Resource*, 0> m_aPersistent[kTypeCount];
    Array<Resource*, 0> m_aPending;
    String m_sBaseDirectory;
    String m_aDirectories[kTypeCount];
    u32 m_aExtensionCounts[kTypeCount];
    String m_aExtensions[kTypeCount][kMaxExtensions];
    String m_sUnknownDirectory;
    String m_sUnknownExtension;
    ResourceCallback m_pLoadedCallback;
    void* m_pLoadedCallbackUser;
    ResourceCallback m_pUnloadedCallback;
    void* m_pUnloadedCallbackUser;
    CreateFunction m_aCreators[kTypeCount];
    CreateFunction m_aCreateOverrides[kTypeCount];
};

} // namespace EngineCore
} // namespace Halvane
