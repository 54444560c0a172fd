#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include <cctype>
#include <cstring>

namespace Halvane {
namespace EngineCore {


namespace {

struct TypeInfo
{
    u32 type;
    const char* folder;
    const char* extensions[6];
};

const TypeInfo kTypeInfos[] = {
    {1, "Textures/", {"tga", "jpg", "dds", "ddz", "pvr", "etc"}},
    {2, "Meshes/", {"msh"}},
    {3, "Materials/", {"mat"}},
    {4, "Fonts/", {"fnt"}},
    {5, "Scripts/", {"lua", "lub"}},
    {8, "AIModels/", {"aim"}},
    {9, "AnimClips/", {"ani"}},
    {10, "AnimBanks/", {"anb"}},
    {11, "Skeletons/", {"ske"}},
    {12, "Sounds/", {"snd"}},
    {13, "Musics/", {"mus"}},
    {14, "Particles/", {"par"}},
    {15, "Cursors/", {"cur"}},
    {16, "Movies/", {"ogg"}},
    {17, "TextureClips/", {"txc"}},
    {18, "SoundBanks/", {"snb"}},
    {19, "HUD/", {"hud"}},
    {20, "Trails/", {"tra"}},
    {21, "TextureCubes/", {"tcm"}},
    {22, "RenderMaps/", {"rmp"}},
    {23, "HeightMaps/", {"hmp"}},
    {24, "PixelMaps/", {"pmp"}},
};

template <class T> bool CreateAs(Resource*& out, bool (*create)(T*&))
{
    T* p = nullptr;
    const bool ok = create(p);
    out = ok ? p : nullptr;
    return out != nullptr;
}

bool CreateFont(GFXFont*& out) { return GFXFont::Create(1, out); }

} // namespace

ResourceFactory::ResourceFactory()
    : m_sBaseDirectory("Resources/"), m_sUnknownDirectory("Unknown/"), m_sUnknownExtension("xxx"),
      m_pLoadedCallback(nullptr), m_pLoadedCallbackUser(nullptr), m_pUnloadedCallback(nullptr),
      m_pUnloadedCallbackUser(nullptr)
{
    for (u32 t = 0; t < kTypeCount; ++t)
    {
        m_aExtensionCounts[t] = 0;
        m_aCreateOverrides[t] = nullptr;
    }
    for (const TypeInfo& info : kTypeInfos)
    {
        SetDirectory(info.type, String(info.folder));
        u32 n = 0;
        while (n < 6 && info.extensions[n])
        {
            m_aExtensions[info.type][n] = info.extensions[n];
            ++n;
        }
        m_aExtensionCounts[info.type] = n;
    }
}

ResourceFactory::~ResourceFactory()
{
    for (u32 t = 0; t < kTypeCount; ++t)
    {
        m_aTemporary[t].RemoveAll(true);
        m_aPersistent[t].RemoveAll(true);
    }
    m_aPending.RemoveAll(true);
}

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

Resource* ResourceFactory::LoadResource(u32 type, const String& name)
{
    if (Kernel::GetInstance()->GetWillShutdown())
    {
        Log::Warning(LogCategory::kLoadSave, "Cancelled resource loading because engine will shutdown");
        return nullptr;
    }
    if (type == 0)
    {
        Log::Warning(LogCategory::kLoadSave, "Could not load resource : unknown file extension");
        return nullptr;
    }
    if (!IsConfinedName(name))
    {
        Log::WarningF(LogCategory::kLoadSave, "Refused resource name '%s' : it must stay inside the resource folders",
                      LogBytes(name.CStr()).CStr());
        return nullptr;
    }
    Resource* resource = CreatePersistantResource(type, name, false);
    if (!resource)
        return nullptr;
    if (!resource->Load())
    {
        resource->Release();
        return nullptr;
    }
    resource->AddFlags(Resource::kFlagLoaded);
    AddPersistantResource(resource);
    if (m_pLoadedCallback)
        m_pLoadedCallback(type, name, m_pLoadedCallbackUser);
    return resource;
}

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

Resource* ResourceFactory::CreateTemporaryResource(u32 type)
{
    Resource* resource = CreateGenericResource(type);
    if (!resource)
        return nullptr;
    resource->SetName(String("Temporary resource"));
    AddTemporaryResource(resource);
    return resource;
}

bool ResourceFactory::CreateClassResource(u32 type, Resource*& out)
{
    out = nullptr;
    switch (type)
    {
    case 1: return CreateAs<GFXTexture>(out, &GFXTexture::CreateEmpty);
    case 2: return CreateAs<GFXMesh>(out, &GFXMesh::Create);
    case 3: return CreateAs<GFXMaterial>(out, &GFXMaterial::Create);
    case 4: return CreateAs<GFXFont>(out, &CreateFont);
    case 5: return CreateAs<Script>(out, &Script::Create);
    case 8: return CreateAs<AIModel>(out, &AIModel::Create);
    case 9: return CreateAs<AnimClip>(out, &AnimClip::Create);
    case 10: return CreateAs<AnimBank>(out, &AnimBank::Create);
    case 11: return CreateAs<GFXSkeleton>(out, &GFXSkeleton::Create);
    case 12: return CreateAs<SNDSound>(out, &SNDSound::Create);
    case 13: return CreateAs<SNDMusic>(out, &SNDMusic::Create);
    case 14: return CreateAs<GFXParticleSystem>(out, &GFXParticleSystem::Create);
    case 15: return CreateAs<HUDCursor>(out, &HUDCursor::Create);
    case 16: return CreateAs<MOVMovie>(out, &MOVMovie::Create);
    case 17: return CreateAs<GFXTextureClip>(out, &GFXTextureClip::Create);
    case 18: return CreateAs<SoundBank>(out, &SoundBank::Create);
    case 19: return CreateAs<HUDTemplate>(out, &HUDTemplate::Create);
    case 20: return CreateAs<GFXPolygonTrail>(out, &GFXPolygonTrail::Create);
    case 21: return CreateAs<GFXTextureCube>(out, &GFXTextureCube::Create);
    case 22: return CreateAs<GFXRenderMap>(out, &GFXRenderMap::Create);
    case 23: return CreateAs<TerrainHeightMap>(out, &TerrainHeightMap::Create);
    case 24: return CreateAs<GFXPixelMap>(out, &GFXPixelMap::Create);
    default: return false;
    }
}

Resource* ResourceFactory::CreateGenericResource(u32 type)
{
    Resource* resource = nullptr;
    bool ok = false;
    if (type < kTypeCount && type != 0 && type != 6 && type != 7)
    {
        if (m_aCreateOverrides[type])
            ok = m_aCreateOverrides[type](resource);
        else
            ok = CreateClassResource(type, resource);
    }
    if (!ok || !resource)
    {
        Log::Warning(LogCategory::kNone, "Cannot allocate memory for a resource");
        return nullptr;
    }
    return resource;
}

Resource* ResourceFactory::DuplicatePersistantResource(u32 type, const String& source, const String& name)
{
    if (source == name)
        return nullptr;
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
    String base = Kernel::GetInstance()->GetHomeDirectory();
    base += m_sBaseDirectory;
    base += folder;
    const String from = base + source + "." + extension;
    const String to = base + name + "." + extension;
    if (FileUtils::CopyFile(from, to, false))
        return GetResource(type, name);
    return nullptr;
}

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
    {
        table.RemoveAt(index);
        if (m_pUnloadedCallback)
            m_pUnloadedCallback(resource->GetType(), resource->GetName(), m_pUnloadedCallbackUser);
    }
}

void ResourceFactory::AddTemporaryResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    m_aTemporary[resource->GetType()].Add(resource);
}

void ResourceFactory::RemoveTemporaryResource(Resource* resource)
{
    if (!resource || resource->GetType() >= kTypeCount)
        return;
    m_aTemporary[resource->GetType()].Remove(resource);
}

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

        Array<Resource*, 0> persistent;
        const StringHashTable<Resource*, 0>& table = m_aPersistent[t];
        for (u32 i = 0; i < table.GetCount(); ++i)
            persistent.Add(table.GetValueAt(i));
        for (u32 i = 0; i < persistent.GetCount(); ++i)
            persistent[i]->Release();
        m_aPersistent[t].RemoveAll(true);
    }
}

u32 ResourceFactory::GetResourceTypeFromExtension(const String& extension) const
{
    if (extension.GetTextLength() != 3)
    {
        Log::WarningF(LogCategory::kLoadSave, "Invalid file extension ( '%s' )", LogBytes(extension.CStr()).CStr());
        return 0;
    }
    for (u32 t = 1; t < kTypeCount; ++t)
        for (u32 e = 0; e < m_aExtensionCounts[t]; ++e)
            if (m_aExtensions[t][e] == extension)
                return t;
    return 0;
}

u32 ResourceFactory::GetResourceTypeFromFileName(const String& name) const
{
    const u32 n = name.GetTextLength();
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
    // The file layer's rule, and no ":" anywhere in a resource name.
    return FileUtils::IsConfinedRelativePath(name) && !std::strchr(name.CStr(), ':');
}

bool ResourceFactory::CanResourceTypeHaveReferences(u32 type)
{
    switch (type)
    {
    case 2: case 3: case 4: case 6: case 7: case 8: case 10: case 14:
    case 17: case 18: case 19: case 20: case 21:
        return true;
    default:
        return type > 24;
    }
}

bool ResourceFactory::CanResourceTypeBeStreamed(u32 type)
{
    return type == Resource::kTypeMovie;
}

void ResourceFactory::SetDirectory(u32 type, const String& folder)
{
    if (type < 1 || type > 24)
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
    u32 n = 0;
    for (u32 t = 1; t < kTypeCount; ++t)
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
