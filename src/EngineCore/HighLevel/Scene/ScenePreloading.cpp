// Preloading a scene's resources one per frame before the scene is loaded:
// the list at the head of the scene file fills a queue consumed from its
// end; a resource type with a single file extension first has its file read
// in the background by the file manager, then every entry is obtained from
// the resource factory and its reference held until the scene loads.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

void ReleaseAll(Array<Resource*, 0>& resources)
{
    for (u32 i = 0; i < resources.GetCount(); ++i)
        resources[i]->Release();
    resources.RemoveAll(false);
}

} // namespace

bool Scene::StartPreloading()
{
    if (IsLoaded())
        return false;
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version))
        return false;
    const bool ok = LoadReferencedResources(file, version);
    file.Close();
    return ok;
}

bool Scene::LoadReferencedResources(File& file, u8 version)
{
    if (version <= 23)
        return true;
    // The list section: u32 count, then (u8 type, String name) pairs. A file
    // cut short is read up to the end of its data (what a read past it gives
    // is the stream's), and a count is trusted with an allocation only as far
    // as the bytes left can back it; the pairs present are queued.
    u32 size = 0;
    file >> size;
    if (size > file.GetRemaining())
        size = file.GetRemaining();
    const u32 end = file.GetCursor() + size;
    u32 count = 0;
    file >> count;
    const u32 left = end > file.GetCursor() ? end - file.GetCursor() : 0;
    const u32 room = count < left / 5 ? count : left / 5;
    ReleaseAll(m_aPreloadedResources);
    m_aPreloadingQueue.RemoveAll(false);
    m_aPreloadingQueue.Reserve(room);
    m_aPreloadedResources.Reserve(room);
    for (u32 i = 0; i < count; ++i)
    {
        u8 type = 0;
        u32 length = 0;
        if (end < file.GetCursor() || end - file.GetCursor() < 5)
            break;
        file >> type >> length;
        if (length > end - file.GetCursor())
            break;
        file.SetCursor(file.GetCursor() - 4);
        ResourceRef ref;
        ref.eType = type;
        file >> ref.sName;
        // Names become paths below the pack's resource folders.
        if (!ResourceFactory::IsConfinedName(ref.sName) || ref.sName.GetTextLength() != length)
        {
            Log::WarningF(LogCategory::kLoadSave, "Scene file '%s' lists a resource name that is not a relative path",
                          file.GetPath().CStr());
            continue;
        }
        m_aPreloadingQueue.Add(ref);
    }
    file.SetCursor(end);
    return true;
}

f32 Scene::StepPreloading()
{
    if (m_aPreloadingQueue.IsEmpty())
        return GetPreloadingStatus();
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    FileManager* files = kernel->GetFileManager();
    kernel->PushPackName(m_sName.TrimAfterLastSlash(false, true));
    const ResourceRef& entry = m_aPreloadingQueue.GetLast();
    const u32 type = entry.eType;
    // The resource is asked for under the pack's name, as the scene's loader
    // names it: by the bare name a scene in a folder would never find its
    // own resources (nor share what was preloaded with the load).
    const String name = kernel->GetPackName() + entry.sName;
    if (factory && files && type >= 1 && type < ResourceFactory::kTypeCount && factory->GetTypeExtensionCount(type) == 1)
    {
        const String path = kernel->GetHomeDirectory() + kernel->GetPackName() + ResourceFactory::GetBaseDirectory() +
                            factory->GetTypeDirectory(type) + entry.sName + "." + factory->GetTypeDefaultExtension(type);
        if (files->IsFilePreloading(path))
        {
            kernel->PopPackName();
            return GetPreloadingStatus();
        }
        const FileManager::FileEntry* read = files->GetPreloadedFile(path);
        if (!read || read->bState != 0)
        {
            files->PreloadFile(path);
            kernel->PopPackName();
            return GetPreloadingStatus();
        }
    }
    if (Resource* resource = factory ? factory->GetResource(type, name) : nullptr)
    {
        if (m_aPreloadedResources.Add(resource) == kInvalidIndex)
            resource->Release();
    }
    m_aPreloadingQueue.RemoveLast();
    kernel->PopPackName();
    return GetPreloadingStatus();
}

void Scene::StopPreloading()
{
    ReleaseAll(m_aPreloadedResources);
    m_aPreloadedResources.RemoveAll(true);
    m_aPreloadingQueue.RemoveAll(true);
}

f32 Scene::GetPreloadingStatus() const
{
    if (IsLoaded() || m_aPreloadingQueue.IsEmpty())
        return 1.0f;
    const f32 done = (f32)m_aPreloadedResources.GetCount();
    const f32 status = done / ((f32)m_aPreloadingQueue.GetCount() + done);
    return status < 0.99f ? status : 0.99f;
}

} // namespace EngineCore
} // namespace Halvane
