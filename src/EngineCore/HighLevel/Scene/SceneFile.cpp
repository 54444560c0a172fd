// The scene file ("Scenes/<name>.scn"): header, the sections in file order
// with the version gates of every older layout, loading, saving and the
// scene copy.
//
// Every section size and count read from a file is checked against the
// bytes that remain (of the enclosing section, else of the file) before it
// is trusted; everything else is read as the stream gives it.
//
// Navigation, sound, lightmaps, terrain, sectoring and the ocean settings
// are read and written by their owners.
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const char* const kMagic[3] = {"NcP", "NcI", "NcX"};
const char* const kImportPrefix = "@@ImPOrT@@";
const u32 kImportPrefixLength = 10;
const u32 kNoCamera = 0xFFFFFFFFu;

// Sky-box faces in the order the file stores them: -X, -Y, -Z, +X, +Y, +Z.
const u32 kFileFaceOrder[SceneSettings::kFaceCount] = {
    SceneSettings::kFaceNegativeX, SceneSettings::kFaceNegativeY, SceneSettings::kFaceNegativeZ,
    SceneSettings::kFacePositiveX, SceneSettings::kFacePositiveY, SceneSettings::kFacePositiveZ};

// Object lists of files up to version 6, in file order.
const u32 kLegacyListTypes[7] = {Object::kTypeGroup, Object::kTypeDummy, Object::kTypeCamera, Object::kTypeShape,
                                 Object::kTypeLight,  Object::kTypeSfx,   Object::kTypeSensor};

// Reading as the stream gives it: a file cut short is read on to its end
// (what a read past the end yields is the stream's), and the scene keeps
// what it got. Only a section size or a count larger than the bytes left is
// held back, once logged: a section is then read up to the end of the data,
// a list is skipped (looping over a count that no data backs would create
// objects without end).
class Reader
{
public:
    Reader(File& file, const String& path) : m_rFile(file), m_rPath(path), m_bWarned(false) {}

    void Warn(const char* what)
    {
        if (!m_bWarned)
            Log::WarningF(LogCategory::kLoadSave, "Scene file '%s' is truncated (%s)", m_rPath.CStr(), what);
        m_bWarned = true;
    }
    u32 Limit() const
    {
        return m_aEnds.IsEmpty() ? m_rFile.GetStream().GetSize() : m_aEnds.GetLast();
    }
    u32 Remaining() const
    {
        const u32 cursor = m_rFile.GetCursor();
        const u32 limit = Limit();
        return cursor < limit ? limit - cursor : 0;
    }
    bool U8(u8& v) { return m_rFile >> v, true; }
    bool U32(u32& v) { return m_rFile >> v, true; }
    bool F32(f32& v) { return m_rFile >> v, true; }
    bool Vec2(Vector2& v) { return m_rFile >> v, true; }
    bool Str(String& v) { return m_rFile >> v, true; }
    // A count of elements that take at least minSize bytes each; false when
    // they cannot fit in what remains.
    bool Count(u32& n, u32 minSize)
    {
        m_rFile >> n;
        if ((u64)n * minSize <= Remaining())
            return true;
        Warn("a count larger than the data");
        return false;
    }
    // Opens a section; size receives its size, cut to what remains.
    bool Begin(u32& size)
    {
        m_rFile >> size;
        if (size > Remaining())
        {
            Warn("a section larger than the data");
            size = Remaining();
        }
        return m_aEnds.Add(m_rFile.GetCursor() + size) != kInvalidIndex;
    }
    // Moves behind the innermost section, whatever was read of it.
    void End()
    {
        if (m_aEnds.IsEmpty())
            return;
        m_rFile.SetCursor(m_aEnds.GetLast());
        m_aEnds.RemoveLast();
    }
    File& GetFile() { return m_rFile; }

private:
    File& m_rFile;
    const String& m_rPath;
    bool m_bWarned;
    Array<u32> m_aEnds;
};

String WithoutImportPrefix(const String& name)
{
    if (name.BeginsBy(String(kImportPrefix)))
        return name.Mid(kImportPrefixLength, name.GetTextLength() - kImportPrefixLength);
    return name;
}

String TextureNameForSave(const GFXTexture* texture)
{
    return texture ? texture->GetNameForSave() : String();
}

// The name with backslashes turned to "/", or "" when it may not become a
// path below the scene folder.
String ConfinedSceneName(const String& name)
{
    String n(name);
    n.Replace('\\', '/');
    return FileUtils::IsConfinedRelativePath(n) ? n : String();
}

// Loads a texture named in the file into one of the scene's slots.
void LoadTexture(const String& name, const char* warning, Scene& scene, int face)
{
    if (name.IsEmpty())
        return;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    Resource* r = factory ? factory->GetResource(Resource::kTypeTexture, kernel->GetPackName() + name) : nullptr;
    if (!r)
    {
        Log::Warning(LogCategory::kLoadSave, warning);
        return;
    }
    if (face < 0)
        scene.SetBackgroundTexture(static_cast<GFXTexture*>(r));
    else
        scene.SetSkyBoxTexture((u32)face, static_cast<GFXTexture*>(r));
    r->Release();
}

// The mesh instance of an object's shape block, when it has a mesh.
GFXMeshInstance* ShapeMeshInstance(const Object* o)
{
    const ObjectShapeAttributes* shape = (o->GetTypeMask() & Object::kTypeShape) ? o->GetShapeAttributes() : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance && instance->GetMesh() ? instance : nullptr;
}

// The source object's light map, re-added under the copy's identifier, and
// a copy of each of its per-subset light-map buffers for the copy's instance.
void CarryLightmapOver(const Object* source, Object* copy)
{
    const Scene* from = source->GetScene();
    Scene* to = copy->GetScene();
    const GFXMeshInstance* a = ShapeMeshInstance(source);
    GFXMeshInstance* b = ShapeMeshInstance(copy);
    if (!from || !to || !a || !b || !from->GetLightmapManager() || !to->GetLightmapManager() ||
        !to->GetLightmapManager()->CopyLightmap(*from->GetLightmapManager(), source->GetID(), copy->GetID()))
        return;
    if (!(a->GetState() & GFXMeshInstance::kStateLightMapVBs))
        return;
    const u32 subsets = a->GetMesh()->GetSubsetCount() < b->GetMesh()->GetSubsetCount()
                            ? a->GetMesh()->GetSubsetCount()
                            : b->GetMesh()->GetSubsetCount();
    for (u32 i = 0; i < subsets && i < a->GetLightMapVBCount(); ++i)
    {
        GFXVertexBuffer* vb = a->GetLightMapVB(i);
        GFXVertexBuffer* made = nullptr;
        if (!vb || !GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)vb->GetVertexFormat(),
                                            (GFXVertexBuffer::Usage)vb->GetUsage(), vb->GetVertexCount(), &made))
            continue;
        if (vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        {
            if (made->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
            {
                std::memcpy(made->GetLockedData(), vb->GetLockedData(), made->GetLockedSize());
                b->SetLightMapVB(i, made);
                made->Unlock();
            }
            vb->Unlock();
        }
        made->Release();
    }
}

// Adds a tag and the light map of the source object to its copy, then does
// the same for their group children paired by position.
void CarryTagsOver(const Object* source, Object* copy)
{
    const Scene* from = source->GetScene();
    Scene* to = copy->GetScene();
    if (from && to)
        if (const String* tag = from->GetObjectTag(source))
            to->AddObjectTag(*tag, copy->GetID());
    CarryLightmapOver(source, copy);
    const u32 n = source->GetSubObjectCount() < copy->GetSubObjectCount() ? source->GetSubObjectCount()
                                                                          : copy->GetSubObjectCount();
    for (u32 i = 0; i < n; ++i)
        CarryTagsOver(source->GetSubObjectAt(i), copy->GetSubObjectAt(i));
}

} // namespace

// ---- Paths -----------------------------------------------------------------------

String Scene::GetFilePathForLoad() const
{
    const String name = ConfinedSceneName(m_sName);
    if (name.IsEmpty())
        return String();
    SceneFactory* factory = GetFactory();
    const String folder = factory ? factory->GetFolder() : String("Scenes/");
    const String prefix = name.TrimAfterLastSlash(false, true);
    String rest = name.Mid(prefix.GetTextLength(), name.GetTextLength() - prefix.GetTextLength());
    if (rest.IsEmpty())
        rest = name;
    return Kernel::GetInstance()->GetHomeDirectory() + prefix + folder + rest + ".scn";
}

String Scene::GetFilePathForSave() const
{
    const String name = ConfinedSceneName(m_sName);
    if (name.IsEmpty())
        return String();
    SceneFactory* factory = GetFactory();
    const String folder = factory ? factory->GetFolder() : String("Scenes/");
    return Kernel::GetInstance()->GetHomeDirectory() + folder + name + ".scn";
}

// ---- Loading -----------------------------------------------------------------------

bool Scene::Load()
{
    if (IsLoaded())
    {
        Log::Warning(LogCategory::kLoadSave, "Scene already loaded...");
        return true;
    }
    Clear();
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version))
        return false;
    Load(file, version);
    file.Close();
    if (m_pEditionManager)
        m_pEditionManager->RebuildObjectSelectionFromScene();
    UpdateAllObjects();
    // Without a stored tree, or with a root flat on some axis, the sectors
    // are built afresh (Reinit files every object again).
    if (m_pSectorManager)
    {
        bool rebuild = m_pSectorManager->GetSectorCount() == 0;
        if (!rebuild)
        {
            const Box& root = m_pSectorManager->GetSectorAt(0).oBox;
            for (u32 a = 0; a < 3; ++a)
                rebuild = rebuild || root.max[a] - root.min[a] == 0.0f;
        }
        if (rebuild)
        {
            Log::MessageF(LogCategory::kLoadSave, "Sectorizing scene '%s'", m_sName.CStr());
            if (!m_pSectorManager->Sectorize())
                Log::WarningF(LogCategory::kLoadSave, "Scene '%s' sectorization failed", m_sName.CStr());
        }
    }
    if (m_pTerrain)
        m_pTerrain->GetChunkTree().UpdateNodesSectors();
    Reinit();
    Log::MessageF(LogCategory::kLoadSave, "Scene '%s' loaded (%d objects, memory used: %d)", m_sName.CStr(),
                  (int)(GetObjectCount() - SearchTemporaryObjectCount(Object::kTypeAll)), (int)Memory::GetAllocSize());
    m_iFlags |= kFlagLoaded;
    // Files of version 6 and below hold per-type object lists: they are
    // written back at once in the current form, over the file that was read
    // (packs are searched before the disk, so the copy never hides a pack's
    // newer scene). A scene in a folder saves under another path, where the
    // copy would never be read: it goes to the load path too.
    if (version <= 6)
        SaveToPath(GetFilePathForLoad(), Kernel::GetInstance()->GetHomeDirectory());
    m_iFlags &= ~(u32)kFlagModified;
    StopPreloading();
    if (SceneFactory* factory = GetFactory())
        factory->OnSceneLoaded(this);
    return true;
}

bool Scene::Reload()
{
    m_iFlags &= ~(u32)kFlagLoaded;
    return Load();
}

bool Scene::OpenForLoadAndCheckHeader(File& file, u8& version)
{
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a scene file an empty file name");
        return false;
    }
    const String path = GetFilePathForLoad();
    if (path.IsEmpty())
    {
        Log::WarningF(LogCategory::kLoadSave, "Scene name '%s' cannot be used as a file name", m_sName.CStr());
        return false;
    }
    if (!file.OpenForLoad(path.CStr(), true))
        return false;
    String magic;
    file >> magic;
    u8 kind = 0;
    for (u8 i = 0; i < 3; ++i)
        if (magic == kMagic[i])
            kind = (u8)(i + 1);
    if (kind == 0)
    {
        Log::WarningF(LogCategory::kLoadSave, "Trying to load scene file '%s' with a bad magic number", path.CStr());
        file.Close();
        return false;
    }
    // "NcX" is kind 3, "NcI" kind 2, "NcP" kind 1.
    m_iHeaderKind = kind;
    file >> version;
    if (version > kFileVersion)
        Log::WarningF(LogCategory::kLoadSave,
                      "Trying to load file '%s' which has been saved in a more recent format...", path.CStr());
    return true;
}

bool Scene::Load(File& file, u8 version)
{
    Kernel* kernel = Kernel::GetInstance();
    kernel->PushPackName(ConfinedSceneName(m_sName).TrimAfterLastSlash(false, true));
    const String path = file.GetPath().IsEmpty() ? m_sName : file.GetPath();
    Reader r(file, path);
    SceneSettings& s = m_oSettings;
    u32 size = 0;

    // 1. Referenced resources: read by the preloader only.
    if (version > 23 && r.Begin(size))
        r.End();
    // 2. Visibility values.
    if (version > 9 && r.Begin(size))
    {
        const u32 n = version < 14 ? 2 : version < 26 ? 4 : version < 27 ? 8 : version < 28 ? 9 : 11;
        for (u32 i = 0; i < n; ++i)
            r.F32(s.afVisibility[i]);
        r.End();
    }
    // 3. Fog.
    if (r.Begin(size))
    {
        if (size && r.F32(s.fFogDensity) && r.U32(s.iFogColor) && version >= 21)
            r.U8(s.iFogFlags) && r.F32(s.fFogValue);
        r.End();
    }
    // 4, 5. Colour levels and saturation.
    if (version > 16 && r.Begin(size))
    {
        if (size)
            r.F32(s.fLevelsMaster) && r.F32(s.fLevelsRed) && r.F32(s.fLevelsGreen) && r.F32(s.fLevelsBlue);
        r.End();
    }
    if (version > 16 && r.Begin(size))
    {
        if (size)
            r.F32(s.fSaturationMaster) && r.F32(s.fSaturationRed) && r.F32(s.fSaturationGreen) &&
                r.F32(s.fSaturationBlue);
        r.End();
    }
    // 6. Contrast, then two values that are not used.
    if (version > 31 && r.Begin(size))
    {
        r.F32(s.fContrast);
        r.End();
    }
    // 7. Bloom.
    if (version > 12 && r.Begin(size))
    {
        if (size && r.F32(s.fBloomExposure) && r.F32(s.fBloomThreshold) && r.F32(s.fBloomKernelSize) &&
            version >= 15 && r.F32(s.fBloomColoring) && version >= 25)
            r.F32(s.fBloomMotionBlur);
        r.End();
    }
    // 8. Monochrome filter.
    if (version > 19 && r.Begin(size))
    {
        if (size)
            r.F32(s.fMonochromeMaster) && r.F32(s.fMonochromeRed) && r.F32(s.fMonochromeGreen) &&
                r.F32(s.fMonochromeBlue);
        r.End();
    }
    // 9, 10. Screen-space ambient occlusion and depth outline.
    if (version > 28 && r.Begin(size))
    {
        if (size)
            r.F32(s.fSSAOMaster) && r.F32(s.fSSAORed) && r.F32(s.fSSAOGreen) && r.F32(s.fSSAOBlue) &&
                r.F32(s.fSSAODistance);
        r.End();
    }
    if (version > 28 && r.Begin(size))
    {
        if (size)
            r.F32(s.fDepthOutlineMaster) && r.F32(s.fDepthOutlineRed) && r.F32(s.fDepthOutlineGreen) &&
                r.F32(s.fDepthOutlineBlue) && r.F32(s.fDepthOutlineDistance);
        r.End();
    }
    // 11. Ambient colour.
    if (version >= 2 && r.Begin(size))
    {
        if (size)
            r.U32(s.iAmbientColor);
        r.End();
    }
    // 12. Background.
    if (version > 2 && r.Begin(size))
    {
        String texture;
        if (size && r.U32(s.iBackgroundColor) && version >= 11 && r.Str(texture) && version >= 23)
            r.Vec2(s.vBackgroundUVOffset) && r.Vec2(s.vBackgroundUVScale);
        r.End();
        LoadTexture(texture, "Could not load texture", *this, -1);
    }
    // 13. Sky box.
    if (version > 18 && r.Begin(size))
    {
        String faces[SceneSettings::kFaceCount];
        if (r.U32(s.iSkyBoxColor))
            for (u32 i = 0; i < SceneSettings::kFaceCount && r.Str(faces[i]); ++i)
            {
            }
        r.End();
        for (u32 i = 0; i < SceneSettings::kFaceCount; ++i)
            LoadTexture(faces[i], "Could not load skybox texture", *this, (int)kFileFaceOrder[i]);
    }
    // 14. Ocean settings.
    if (version > 30)
        LoadOceanSettings(r.GetFile(), version);
    // 15. Shadow.
    if (version >= 4 && r.Begin(size))
    {
        if (size && r.U32(s.iShadowAmbientColor) && version >= 34)
            r.U8(s.iShadowByte);
        r.End();
    }
    // 16. Objects.
    {
        ObjectFactory* factory = Object::GetFactory();
        Array<Object*> setAside;
        const u32 lists = version >= 7 ? 1 : 7;
        for (u32 list = 0; list < lists; ++list)
        {
            u32 count = 0;
            if (!r.Count(count, 4))
                continue;
            for (u32 i = 0; i < count && r.Begin(size); ++i)
            {
                const u32 type = version >= 7 ? (u32)Object::kTypeDummy : kLegacyListTypes[list];
                Object* object = size && factory ? factory->CreateObject(type, 0) : nullptr;
                if (object)
                    object->Load(file);
                r.End();
                if (!object)
                    continue;
                if (RestoreObject(object))
                {
                    object->Release();
                    continue;
                }
                // A group may be filed before one of its children is refused.
                if (object->GetScene() == this)
                    RemoveObject(object, true);
                if (version >= 7)
                    setAside.Add(object);
                else
                {
                    AddObject(object);
                    Log::WarningF(LogCategory::kLoadSave, "Changed ID of object '%s'", object->GetNameForLog());
                    object->Release();
                }
            }
            ComputeNextValidObjectID();
        }
        for (u32 i = 0; i < setAside.GetCount(); ++i)
        {
            Object* object = setAside[i];
            AddObject(object);
            Log::WarningF(LogCategory::kLoadSave, "Changed ID of object '%s' to %#.8x", object->GetNameForLog(),
                          object->GetID());
            object->Release();
        }
    }
    // 17. Active camera.
    SetActiveCamera(nullptr);
    u32 cameraID = kNoCamera;
    if (version >= 6 && r.U32(cameraID) && cameraID != kNoCamera)
    {
        Object* camera = GetObjectWithID(cameraID);
        if (camera && (camera->GetTypeMask() & Object::kTypeCamera))
            SetActiveCamera(camera);
    }
    // 18. Tags.
    if (version > 11 && r.Begin(size))
    {
        u32 count = 0;
        if (r.Count(count, 8))
            for (u32 i = 0; i < count; ++i)
            {
                String tag;
                u32 id = 0;
                if (!r.Str(tag) || !r.U32(id))
                    break;
                AddObjectTag(tag, id);
            }
        r.End();
    }
    // 19 to 23. Navigation, sound, lightmaps, terrain (size 0: none),
    // sectoring.
    if (version >= 8 && r.Begin(size))
    {
        // A damaged grid is dropped (the manager logs why); the rest of the
        // scene stays good.
        if (size && m_pNavigationManager && !m_pNavigationManager->Load(file, file.GetCursor() + size))
            m_pNavigationManager->Clear();
        r.End();
    }
    if (version > 8 && r.Begin(size))
    {
        if (size && m_pSoundManager)
            m_pSoundManager->Load(file);
        r.End();
    }
    if (version > 15 && r.Begin(size))
    {
        // The objects exist by now; the manager checks its own counts.
        if (size && m_pLightmapManager)
            m_pLightmapManager->Load(file);
        r.End();
    }
    if (version > 17 && r.Begin(size))
    {
        // An empty section: no terrain. The terrain checks its own counts
        // against the section; what it leaves unread is skipped.
        if (size && CreateTerrain())
            m_pTerrain->Load(file);
        r.End();
    }
    if (version > 21 && r.Begin(size))
    {
        // A broken sector tree is dropped (the manager logs why) and built
        // again after the load; the rest of the scene stays good.
        const u32 end = file.GetCursor() + size;
        if (size && m_pSectorManager &&
            (!m_pSectorManager->Load(file, version) || file.GetCursor() > end))
            m_pSectorManager->Clear();
        r.End();
    }
    // 24. Edition data: only an editing host reads it.
    if (r.Begin(size))
    {
        if (size == 0)
            Log::Message(LogCategory::kLoadSave, "No edition data found");
        else if (m_pEditionManager)
            m_pEditionManager->Load(file, size);
        r.End();
    }
    kernel->PopPackName();
    return true;
}

// ---- Saving ------------------------------------------------------------------------

bool Scene::Save()
{
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to save a scene file an empty file name");
        return false;
    }
    SceneFactory* factory = GetFactory();
    return SaveToPath(GetFilePathForSave(),
                      Kernel::GetInstance()->GetHomeDirectory() + (factory ? factory->GetFolder() : String("Scenes/")));
}

bool Scene::SaveToPath(const String& path, const String& root)
{
    CheckIntegrity(true);
    if (path.IsEmpty())
    {
        Log::WarningF(LogCategory::kLoadSave, "Scene name '%s' cannot be used as a file name", m_sName.CStr());
        return false;
    }
    FileUtils::CreateDirectory(path.TrimAfterLastSlash(true, true));
    if (!FileUtils::IsPathInsideFolder(path, root))
    {
        Log::WarningF(LogCategory::kLoadSave, "Scene file '%s' would be written outside '%s'", path.CStr(), root.CStr());
        return false;
    }
    File file;
    if (!file.OpenForSave(path.CStr(), true, 0x4000000))
        return false;
    const u8 kind = m_iHeaderKind;
    file << String(kMagic[kind == 1 ? 0 : kind == 2 ? 1 : 2]);
    file << (u8)kFileVersion;
    // A scene with a record that could not be written whole leaves the
    // earlier file as it was.
    if (!Save(file))
    {
        file.Abandon();
        return false;
    }
    if (!file.Close())
        return false;
    m_iFlags &= ~(u32)kFlagModified;
    Log::MessageF(LogCategory::kLoadSave, "Saved scene '%s' ( %d objects )", m_sName.CStr(),
                  (int)(GetObjectCount() - SearchTemporaryObjectCount(Object::kTypeAll)));
    return true;
}

bool Scene::Save(File& file)
{
    const SceneSettings& s = m_oSettings;
    // 1. Referenced resources.
    {
        Array<ResourceRef, 0> resources;
        SearchReferencedResources(Object::kTypeAll, Resource::kTypeAll, resources, false, true, true);
        file.BeginWriteSection();
        file << resources.GetCount();
        for (u32 i = 0; i < resources.GetCount(); ++i)
        {
            file << resources[i].eType;
            file << WithoutImportPrefix(resources[i].sName);
        }
        file.EndWriteSection();
    }
    // 2. Visibility values.
    file.BeginWriteSection();
    for (u32 i = 0; i < SceneSettings::kVisibilityCount; ++i)
        file << s.afVisibility[i];
    file.EndWriteSection();
    // 3. Fog.
    file.BeginWriteSection();
    file << s.fFogDensity << s.iFogColor << s.iFogFlags << s.fFogValue;
    file.EndWriteSection();
    // 4, 5. Colour levels and saturation.
    file.BeginWriteSection();
    file << s.fLevelsMaster << s.fLevelsRed << s.fLevelsGreen << s.fLevelsBlue;
    file.EndWriteSection();
    file.BeginWriteSection();
    file << s.fSaturationMaster << s.fSaturationRed << s.fSaturationGreen << s.fSaturationBlue;
    file.EndWriteSection();
    // 6. Contrast and two unused values.
    file.BeginWriteSection();
    file << s.fContrast << 1.0f << 1.0f;
    file.EndWriteSection();
    // 7. Bloom.
    file.BeginWriteSection();
    file << s.fBloomExposure << s.fBloomThreshold << s.fBloomKernelSize << s.fBloomColoring << s.fBloomMotionBlur;
    file.EndWriteSection();
    // 8. Monochrome filter.
    file.BeginWriteSection();
    file << s.fMonochromeMaster << s.fMonochromeRed << s.fMonochromeGreen << s.fMonochromeBlue;
    file.EndWriteSection();
    // 9, 10. Screen-space ambient occlusion and depth outline.
    file.BeginWriteSection();
    file << s.fSSAOMaster << s.fSSAORed << s.fSSAOGreen << s.fSSAOBlue << s.fSSAODistance;
    file.EndWriteSection();
    file.BeginWriteSection();
    file << s.fDepthOutlineMaster << s.fDepthOutlineRed << s.fDepthOutlineGreen << s.fDepthOutlineBlue
         << s.fDepthOutlineDistance;
    file.EndWriteSection();
    // 11. Ambient colour.
    file.BeginWriteSection();
    file << s.iAmbientColor;
    file.EndWriteSection();
    // 12. Background.
    file.BeginWriteSection();
    file << s.iBackgroundColor << TextureNameForSave(s.pBackgroundTexture) << s.vBackgroundUVOffset
         << s.vBackgroundUVScale;
    file.EndWriteSection();
    // 13. Sky box.
    file.BeginWriteSection();
    file << s.iSkyBoxColor;
    for (u32 i = 0; i < SceneSettings::kFaceCount; ++i)
        file << TextureNameForSave(s.apSkyBoxFaces[kFileFaceOrder[i]]);
    file.EndWriteSection();
    // 14. Ocean settings.
    SaveOceanSettings(file);
    // 15. Shadow.
    file.BeginWriteSection();
    file << s.iShadowAmbientColor << s.iShadowByte;
    file.EndWriteSection();
    // 16. Objects: children are written inside their group's record.
    file << SearchSaveableObjectCount(Object::kTypeAll);
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        Object* o = m_aObjects.GetValueAt(i);
        if ((o->GetFlags() & (Object::kFlagTemporary | Object::kFlagHasParent)) || (o->GetID() & Object::kRuntimeIDFlag))
            continue;
        file.BeginWriteSection();
        const bool saved = o->Save(file);
        file.EndWriteSection();
        if (!saved)
            return false;
    }
    // 17. Active camera.
    file << (m_pActiveCamera ? m_pActiveCamera->GetID() : kNoCamera);
    // 18. Tags.
    file.BeginWriteSection();
    file << m_aTags.GetCount();
    for (u32 i = 0; i < m_aTags.GetCount(); ++i)
    {
        const Object* o = m_aTags.GetValueAt(i);
        file << m_aTags.GetKeyAt(i) << (o ? o->GetID() : 0u);
    }
    file.EndWriteSection();
    // 19 to 23. Navigation, sound, lightmaps, terrain, sectoring.
    file.BeginWriteSection();
    if (m_pNavigationManager)
        m_pNavigationManager->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_pSoundManager)
        m_pSoundManager->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_pLightmapManager)
        m_pLightmapManager->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_pTerrain)
        m_pTerrain->Save(file);
    file.EndWriteSection();
    file.BeginWriteSection();
    if (m_pSectorManager)
        m_pSectorManager->Save(file);
    file.EndWriteSection();
    // 24. Edition data: the editor's state; empty in the player.
    file.BeginWriteSection();
    if (m_pEditionManager)
        m_pEditionManager->Save(file);
    file.EndWriteSection();
    return true;
}

// ---- Copy --------------------------------------------------------------------------

bool Scene::Copy(const Scene& source)
{
    // Clearing this scene would empty the source it is about to copy.
    if (&source == this)
        return true;
    StopPreloading();
    Clear();
    // Objects without a parent, in identifier order; groups bring their
    // children.
    const ObjectTable& objects = source.GetObjectTable();
    for (u32 i = 0; i < objects.GetCount(); ++i)
    {
        const Object* from = objects.GetValueAt(i);
        if (from->GetFlags() & Object::kFlagHasParent)
            continue;
        Object* to = CreateObject(from->GetTypeMask());
        if (!to || to->GetScene() != this)
        {
            if (to)
                to->Release();
            continue;
        }
        to->Copy(*from, true);
        // Tags and light maps go under the copies' own identifiers.
        CarryTagsOver(from, to);
        to->Update(true);
    }
    // A copied terrain starts empty (the terrain's copy takes nothing).
    if (source.m_pTerrain && CreateTerrain())
        m_pTerrain->Copy(source.m_pTerrain);
    if (m_pNavigationManager)
        m_pNavigationManager->Copy(source.m_pNavigationManager);
    if (m_pSoundManager && source.m_pSoundManager)
        m_pSoundManager->Copy(*source.m_pSoundManager);
    if (m_pSectorManager)
        m_pSectorManager->Copy(source.m_pSectorManager);
    CopyOceanSettings(source);

    // Every setting, the clamped ones through their clamps, the textures
    // through their setters.
    const SceneSettings& s = source.m_oSettings;
    m_oSettings.CopyValues(s);
    SetBloomExposure(s.fBloomExposure);
    SetBloomThreshold(s.fBloomThreshold);
    SetBloomKernelSize(s.fBloomKernelSize);
    SetBloomColoring(s.fBloomColoring);
    SetBloomMotionBlur(s.fBloomMotionBlur);
    SetLevelsMaster(s.fLevelsMaster);
    SetLevelsRed(s.fLevelsRed);
    SetLevelsGreen(s.fLevelsGreen);
    SetLevelsBlue(s.fLevelsBlue);
    SetSaturationMaster(s.fSaturationMaster);
    SetSaturationRed(s.fSaturationRed);
    SetSaturationGreen(s.fSaturationGreen);
    SetSaturationBlue(s.fSaturationBlue);
    SetContrastMaster(s.fContrast);
    SetMonochromeMaster(s.fMonochromeMaster);
    SetMonochromeRed(s.fMonochromeRed);
    SetMonochromeGreen(s.fMonochromeGreen);
    SetMonochromeBlue(s.fMonochromeBlue);
    SetSSAOMaster(s.fSSAOMaster);
    SetSSAORed(s.fSSAORed);
    SetSSAOGreen(s.fSSAOGreen);
    SetSSAOBlue(s.fSSAOBlue);
    SetSSAODistance(s.fSSAODistance);
    SetDepthOutlineMaster(s.fDepthOutlineMaster);
    SetDepthOutlineRed(s.fDepthOutlineRed);
    SetDepthOutlineGreen(s.fDepthOutlineGreen);
    SetDepthOutlineBlue(s.fDepthOutlineBlue);
    SetDepthOutlineDistance(s.fDepthOutlineDistance);
    SetBackgroundTexture(s.pBackgroundTexture);
    for (u32 i = 0; i < SceneSettings::kFaceCount; ++i)
        SetSkyBoxTexture(i, s.apSkyBoxFaces[i]);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
