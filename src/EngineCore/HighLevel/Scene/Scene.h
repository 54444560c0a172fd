// One world of a game: its objects under scene-unique identifiers, the tags
// scripts give them, the users whose current scene it is, fifteen lookup
// tables of the objects by attribute block and by controller, and the
// managers of its music, navigation, physics, lightmaps and sectors. Every
// walk over the objects, whole or by table, goes in ascending identifier
// order. The scene file, render settings, preloading and queries live in
// SceneFile.cpp, SceneSettings.cpp, ScenePreloading.cpp and SceneQueries.cpp.
// The ocean's operations live in SceneOcean.cpp, the terrain's hooks in
// SceneTerrain.cpp.
#pragma once

#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/HighLevel/Scene/SceneSettings.h"
#include "EngineCore/HighLevel/Scene/SceneSensorContact.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
struct Frustum;
class GFXTexture;
class Object;
class ObjectModel;
class Resource;
struct ResourceRef;
class SceneDynamicsManager;
class SceneFactory;
class SceneLightmapManager;
class SceneNavigationManager;
class SceneSectorManager;
class Terrain;
class SceneSoundManager;
class SceneEditionManager;
struct Ray3;

class Scene : public RefCounter
{
public:
    enum Flag : u32
    {
        kFlagLoaded = 0x02,
        kFlagPersistent = 0x04,
        kFlagModified = 0x08,
        kFlagPaused = 0x10
    };
    // The fast-access tables: ten by type bit (table n for bit 1 << n), then
    // AI, animation, dynamics, navigation and sound controllers.
    enum FastAccessTable
    {
        kTableAIController = 10,
        kTableAnimController = 11,
        kTableDynamicsController = 12,
        kTableNavController = 13,
        kTableSoundController = 14,
        kFastAccessTableCount = 15
    };
    typedef IntegerHashTable<Object*> ObjectTable;

    Scene();
    ~Scene() override;

    // At the last reference the scene is destroyed and its memory freed.
    void Release() override;
    static SceneFactory* GetFactory();

    const String& GetName() const { return m_sName; }
    // Names the scene; its identifier becomes the CRC-32 of the name.
    void SetName(const String& name);
    // Through the factory: name, identifier and persistent flag; false when
    // a listed scene has that name.
    bool SetPersistant(const String& name);
    // A scene has nothing to reorganise once loaded.
    void Optimize() {}
    u32 GetID() const { return m_iID; }
    u32 GetFlags() const { return m_iFlags; }
    bool IsLoaded() const { return (m_iFlags & kFlagLoaded) != 0; }
    bool IsPaused() const { return (m_iFlags & kFlagPaused) != 0; }
    u8 GetHeaderKind() const { return m_iHeaderKind; }

    // --- Scene file (SceneFile.cpp) -------------------------------------------
    // The version files are written at; versions 1 to it are read.
    static const u8 kFileVersion = 34;
    // Reads "Scenes/<name>.scn" (a folder part of the name goes in front of
    // "Scenes/"). False when the file cannot be opened, has a bad header or
    // a corrupted body (the scene is then left cleared and not loaded).
    bool Load();
    bool Reload();
    bool OpenForLoadAndCheckHeader(File& file, u8& version);
    // The body, read on to the end of the data; always true.
    bool Load(File& file, u8 version);
    bool Save();
    bool Save(File& file);
    // Writes the scene file at a path (which must lie inside root).
    bool SaveToPath(const String& path, const String& root);
    // This scene becomes a copy of the source (objects under new
    // identifiers, tags, managers, settings).
    bool Copy(const Scene& source);
    // The load path and the save path of the scene file ("" for a name that
    // may not become a path).
    String GetFilePathForLoad() const;
    String GetFilePathForSave() const;
    Object* GetDefaultCamera() const { return nullptr; }

    // --- Preloading (ScenePreloading.cpp) ----------------------------------------
    bool StartPreloading();
    bool LoadReferencedResources(File& file, u8 version);
    f32 StepPreloading();
    void StopPreloading();
    f32 GetPreloadingStatus() const;
    u32 GetPreloadingQueueCount() const { return m_aPreloadingQueue.GetCount(); }
    u32 GetPreloadedResourceCount() const { return m_aPreloadedResources.GetCount(); }

    // --- Render settings (SceneSettings.cpp) ---------------------------------------
    // Readers take the members directly; the clamped setters store the low
    // bound for anything not greater than it (NaN included).
    const SceneSettings& GetSettings() const { return m_oSettings; }
    SceneSettings& GetSettings() { return m_oSettings; }
    void SetBloomExposure(f32 v);
    void SetBloomThreshold(f32 v);
    void SetBloomKernelSize(f32 v);
    void SetBloomColoring(f32 v);
    void SetBloomMotionBlur(f32 v);
    void SetLevelsMaster(f32 v);
    void SetLevelsRed(f32 v);
    void SetLevelsGreen(f32 v);
    void SetLevelsBlue(f32 v);
    void SetSaturationMaster(f32 v);
    void SetSaturationRed(f32 v);
    void SetSaturationGreen(f32 v);
    void SetSaturationBlue(f32 v);
    void SetContrastMaster(f32 v);
    void SetMonochromeMaster(f32 v);
    void SetMonochromeRed(f32 v);
    void SetMonochromeGreen(f32 v);
    void SetMonochromeBlue(f32 v);
    void SetSSAOMaster(f32 v);
    void SetSSAORed(f32 v);
    void SetSSAOGreen(f32 v);
    void SetSSAOBlue(f32 v);
    void SetSSAODistance(f32 v);
    void SetDepthOutlineMaster(f32 v);
    void SetDepthOutlineRed(f32 v);
    void SetDepthOutlineGreen(f32 v);
    void SetDepthOutlineBlue(f32 v);
    void SetDepthOutlineDistance(f32 v);
    void SetBackgroundTextureWrapU(u8 v) { m_oSettings.iBackgroundWrapU = v; }
    void SetBackgroundTextureWrapV(u8 v) { m_oSettings.iBackgroundWrapV = v; }
    void SetBackgroundTextureFilteringMode(u8 v) { m_oSettings.iBackgroundFilteringMode = v; }
    void SetBackgroundTextureUVOffset(const Vector2& v) { m_oSettings.vBackgroundUVOffset = v; }
    void SetBackgroundTextureUVScale(const Vector2& v) { m_oSettings.vBackgroundUVScale = v; }
    void SetSkyBoxColor(u32 color) { m_oSettings.iSkyBoxColor = color; }
    // The scene holds one reference on each texture set; null clears.
    void SetBackgroundTexture(GFXTexture* texture);
    void SetSkyBoxTexture(u32 face, GFXTexture* texture);
    void SetSkyBoxTexturePositiveX(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFacePositiveX, t); }
    void SetSkyBoxTextureNegativeX(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFaceNegativeX, t); }
    void SetSkyBoxTexturePositiveY(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFacePositiveY, t); }
    void SetSkyBoxTextureNegativeY(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFaceNegativeY, t); }
    void SetSkyBoxTexturePositiveZ(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFacePositiveZ, t); }
    void SetSkyBoxTextureNegativeZ(GFXTexture* t) { SetSkyBoxTexture(SceneSettings::kFaceNegativeZ, t); }
    GFXTexture* GetBackgroundTexture() const { return m_oSettings.pBackgroundTexture; }
    GFXTexture* GetSkyBoxTexture(u32 face) const
    {
        return face < SceneSettings::kFaceCount ? m_oSettings.apSkyBoxFaces[face] : nullptr;
    }

    // --- Objects ---------------------------------------------------------------
    // Files the object under a new identifier (newID) or its own, takes a
    // reference, adds a group's children the same way. False for identifier
    // 0, a taken identifier or an object already in a scene.
    bool AddObject(Object* object, bool newID);
    // New identifier unless the object's has the runtime bit.
    bool AddObject(Object* object);
    // Keeps the identifier the object brings.
    bool RestoreObject(Object* object);
    bool AddGroupObjectSubObjects(Object* group, bool newID);
    // Drops the scene's reference, which may destroy the object; recursive
    // takes a group's children out of the scene too (they stay its children).
    bool RemoveObject(Object* object, bool recursive);
    void RemoveAllObjects();
    bool RemoveAllTemporaryObjects();
    // The objects imported by the authoring host (edition data flag 0x4).
    bool RemoveAllImportedObjects();
    static const u32 kEditionFlagImported = 0x4;
    // Made through the object factory and added; the scene then holds the
    // only reference. Null when the factory failed; when adding failed, the
    // object comes back with the creator's reference.
    Object* CreateObject(u32 type);
    Object* CreateObject(ObjectModel* model);
    Object* CreateObject(const Object* source);
    Object* GetObjectWithID(u32 id) const;
    Object* GetObject(u32 id) const { return GetObjectWithID(id); }
    u32 GetObjectCount() const { return m_aObjects.GetCount(); }
    u32 GenerateValidObjectID() { return m_iNextObjectID++; }
    u32 GetNextObjectID() const { return m_iNextObjectID; }
    void ComputeNextValidObjectID();
    bool CheckIntegrity(bool correct);

    // --- Queries and naming (SceneQueries.cpp) -----------------------------------
    // Each appends to the caller's array without emptying it; true when it
    // appended anything unless said otherwise. Names are the objects'
    // edition-data names: in the player every name search finds nothing.
    bool SearchAllObjects(u32 mask, Array<Object*>& result) const;
    bool SearchCollidingObjects(u32 mask, const Sphere& sphere, Array<Object*>& result) const;
    bool SearchCollidingObjects(u32 mask, const Object& object, Array<Object*>& result) const;
    // True when the mask matched any object, in the frustum or not.
    bool SearchAllObjectsInFrustum(u32 mask, const Frustum& frustum, Array<Object*>& result) const;
    Object* SearchObjectWithName(u32 mask, const String& name) const;
    bool SearchObjectsWitchNameBeginsWith(u32 mask, const String& text, Array<Object*>& result,
                                          bool caseSensitive) const;
    bool SearchObjectsWitchNameContains(u32 mask, const String& text, Array<Object*>& result,
                                        bool caseSensitive) const;
    // Collect, without duplicates, the resources or object models the scene
    // uses.
    bool SearchReferencedResources(u32 mask, u32 type, Array<ResourceRef, 0>& result, bool onlyModified,
                                   bool skipModels, bool skipTerrain) const;
    // Every object's (the game's list of resources to load).
    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& result, bool onlyModified, bool skipModels) const
    {
        return SearchReferencedResources(0x7fffffff, type, result, onlyModified, skipModels, false);
    }
    bool SearchReferencedResourcesWitchNameContains(u32 mask, u32 type, const String& text,
                                                    Array<ResourceRef, 0>& result, bool caseSensitive) const;
    bool SearchReferencedResourcesWitchNameBeginsWith(u32 mask, u32 type, const String& text,
                                                      Array<ResourceRef, 0>& result, bool caseSensitive) const;
    bool SearchReferencedObjectModels(u32 mask, Array<ObjectModel*, 0>& result, bool terrainOnly) const;
    bool SearchReferencedObjectModelsWitchNameContains(u32 mask, const String& text, Array<ObjectModel*, 0>& result,
                                                       bool caseSensitive) const;
    bool SearchReferencedObjectModelsWitchNameBeginsWith(u32 mask, const String& text,
                                                         Array<ObjectModel*, 0>& result, bool caseSensitive) const;
    // Encloses the objects' spheres within a cube of half-size radius about
    // the centre; not the smallest enclosing sphere.
    Sphere ComputeBoundingSphere(u32 mask, bool excludeActiveCamera);
    // base, or base followed by " (n)" with n one above the largest used.
    String GenerateValidObjectName(const String& base);
    // The naming rule over a list of names in use: the base without a
    // trailing " (n)"; followed by " (m + 1)" when some name begins with it,
    // m being the largest number of a name "<base> (m)" (0 when none).
    static String MakeUniqueObjectName(const String& base, const Array<String>& names);
    void RebuildObjectsNames();
    // The caller owns one reference on the model; null when none can be made.
    ObjectModel* CreateObjectModel();

    // Counts over a walk with a type mask (Object::kTypeAll for every type).
    u32 SearchObjectCount(u32 mask) const;
    u32 SearchTemporaryObjectCount(u32 mask) const;
    u32 SearchInGroupObjectCount(u32 mask) const;
    u32 SearchSaveableObjectCount(u32 mask) const;
    bool ContainsObjectsOfType(u32 mask) const;

    // --- Tags ------------------------------------------------------------------
    // Each tag holds one reference on its object.
    bool AddObjectTag(const String& tag, u32 objectID);
    bool RemoveObjectTag(const String& tag);
    void RemoveAllObjectTags();
    Object* GetTaggedObject(const String& tag) const;
    // The first tag given to the object, or null.
    const String* GetObjectTag(const Object* object) const;
    // The tags in the table's order (shorter first, then byte order); the
    // index must be below the count.
    u32 GetObjectTagCount() const { return m_aTags.GetCount(); }
    const String& GetObjectTagAt(u32 i) const { return m_aTags.GetKeyAt(i); }
    Object* GetTaggedObjectAt(u32 i) const { return m_aTags.GetValueAt(i); }

    // --- Players ---------------------------------------------------------------
    // User identifiers in ascending order.
    const Array<u32>& GetPlayers() const { return m_aPlayers.GetKeys(); }
    bool HasPlayer(u32 id) const { return m_aPlayers.Contains(id); }
    void AddPlayer(u32 id) { m_aPlayers.Add(id, id); }
    void RemovePlayer(u32 id) { m_aPlayers.Remove(id); }
    void RemoveAllPlayers() { m_aPlayers.RemoveAll(false); }

    // --- Fast-access cache -------------------------------------------------------
    void UpdateFastAccessCacheForObject(Object* object);
    // The object may have work in the frame step again: it joins the step's
    // list if it is one of this scene's objects (Object::NoteStepWork).
    void NoteObjectStepWork(Object* object);
    // Something the frame step reads of the object changed (its place, its
    // activation distance, its flags, state, blocks or controllers): the
    // step list's copy of those values is taken again (Object::NoteStepInputs).
    void NoteObjectStepInputs(const Object* object);
    void RemoveFastAccessCacheForObject(Object* object);
    void ClearFastAccessCacheForObject();
    // Objects by identifier; key and value stay paired.
    const ObjectTable& GetFastAccessTable(u32 table) const { return m_aFastAccess[table]; }
    const ObjectTable& GetObjectTable() const { return m_aObjects; }

    // --- Whole scene -------------------------------------------------------------
    void Clear();
    void Reinit();
    void UpdateAllObjects();
    void ForceUpdateAllObjectsSectors();

    // --- Frame step -----------------------------------------------------------------
    void RunOneFrame(f32 dt);
    // Holds one reference on the camera.
    void SetActiveCamera(Object* camera);
    Object* GetActiveCamera() const { return m_pActiveCamera; }
    void SetPaused(bool paused);
    void DeactivateAllObjects();
    void ForceDistanceClippingHardUpdate();
    // The active objects with a sensor block, rebuilt by every step.
    const Array<Object*>& GetSensorObjects() const { return m_aSensorObjects; }
    // Touching sensor pairs carried from one step to the next.
    u32 GetSensorContactCount() const { return m_aSensorContacts.GetCount(); }

    // --- Ray casts and picking (distances are squared, from the ray's origin) --
    // The nearest active sensor of an active object that the segment hits:
    // object null, distance the largest float and ID 0 when none.
    bool GetFirstHitSensorObject(const Ray3& ray, Object*& object, f32& distance, u8& sensorID) const;
    bool GetFirstHitSensorObjectWithID(const Ray3& ray, Object*& object, f32& distance, u8 sensorID) const;
    bool GetFirstHitSensorObjectWithIDInRange(const Ray3& ray, Object*& object, f32& distance, u8& sensorID,
                                              u8 minID, u8 maxID) const;
    // Appends, in identifier order, the objects of the mask whose bounding
    // sphere the segment touches.
    bool SearchCollidingObjects(u32 mask, const Ray3& ray, Array<Object*>& result) const;
    // The nearest shape mesh of the mask hit by the segment; object is left
    // alone when nothing is hit.
    bool LaunchRay(u32 mask, const Ray3& ray, Object*& object, Vector3* hitPoint, Vector3* hitNormal);

    // --- Managers -------------------------------------------------------------------
    SceneSoundManager* GetSoundManager() const { return m_pSoundManager; }
    SceneNavigationManager* GetNavigationManager() const { return m_pNavigationManager; }
    SceneDynamicsManager* GetDynamicsManager() const { return m_pDynamicsManager; }
    SceneLightmapManager* GetLightmapManager() const { return m_pLightmapManager; }
    SceneSectorManager* GetSectorManager() const { return m_pSectorManager; }
    // Editor mode only; null in the player.
    SceneEditionManager* GetEditionManager() const { return m_pEditionManager; }

    // --- Terrain (SceneTerrain.cpp) ---------------------------------------------------
    // A new, empty terrain (any previous one destroyed); false when memory
    // runs out.
    bool CreateTerrain();
    void DestroyTerrain();
    Terrain* GetTerrain() const { return m_pTerrain; }
    // The physics world's terrain meshes made afresh from the chunk grids
    // (after a load or an edit of the chunks).
    void RebuildTerrainStaticGeoms();

    // --- Ocean (SceneOcean.cpp) -------------------------------------------------------
    // (Re)creates the ocean (the previous one goes, the foam map stays);
    // false, and no ocean, for a grid size that is 0 or not a power of two,
    // or when memory runs out.
    bool CreateOcean(u16 gridSize, f32 unitSize, f32 wavesTiling);
    // Frees the runtime state; the foam map goes too unless kept.
    void DestroyOcean(bool keepFoamMap);
    bool HasOcean() const { return m_oOcean.pMeshInstance != nullptr; }
    // Advances and rebuilds the waves around the active camera.
    void UpdateOcean(f32 dt);
    // The water height (mean height outside the grid area) and the blended,
    // unnormalised normal ((0, 1, 0) outside) at a world position.
    f32 GetOceanHeightAtPoint(f32 x, f32 z) const;
    Vector3 GetOceanNormalAtPoint(f32 x, f32 z) const;
    // One reference held; null clears.
    void SetOceanFoamMap(GFXTexture* texture);
    void SetOceanFoamMapTiling(f32 v) { m_oOcean.fFoamMapTiling = v; }
    void SetOceanNormalMapTiling(f32 v) { m_oOcean.fNormalMapTiling = v; }
    void SetOceanReflectorOffset(f32 v) { m_oOcean.fReflectorBias = v; }
    // These three also reach the ocean's reflector while it exists.
    void SetOceanReflectionColor(GFXColor color);
    void SetOceanUnderwaterFogColor(GFXColor color);
    void SetOceanUnderwaterFogDensity(f32 density);
    // Settings written as they are (scripts and tools).
    SceneOcean& GetOcean() { return m_oOcean; }
    const SceneOcean& GetOcean() const { return m_oOcean; }
    // The ocean section of the scene file; false only when the section
    // cannot be begun.
    bool SaveOceanSettings(File& file);
    bool LoadOceanSettings(File& file, u8 version);
    void CopyOceanSettings(const Scene& source);

private:
    friend class SceneFactory;

    // The sensor sweep.
    void UpdateSensors();
    // RemoveObject (recursive) of every object without a parent that take
    // picks; true when every removal succeeded.
    bool RemoveAllRootObjectsWhere(bool (*take)(const Object*));
    // The height (position component) or normal blended at a point of the
    // grid area; false outside it or without a readable mesh.
    bool SampleOcean(f32 x, f32 z, bool normal, Vector3& out) const;
    // Calls f on every object in identifier order, up to the largest
    // identifier present when the walk began. Each object is held by one
    // reference while f runs, and the walk finds its place again by
    // identifier, so objects may leave or join the scene from inside f.
    template <class F> void WalkObjects(F f);
    // WalkObjects over the step's list only, passing over the entries skip
    // finds nothing to do for (skip reads the entry, never the object).
    template <class Skip, class F> void WalkStepObjects(Skip skip, F f);
    template <class Keep> u32 CountObjects(u32 mask, Keep keep) const;
    // Index of the first key at or above id.
    u32 LowerBound(u32 id) const;
    void RemoveFromTable(ObjectTable& table, Object* object);
    // The per-object part of the frame step with an active camera.
    void StepObject(Object* object, Object* camera, const Vector3& eye, f32 dt);
    // The step's list: index of the first entry at or above id; filing and
    // dropping one object; dropping every object left without work.
    u32 StepLowerBound(u32 id) const;
    void AddStepObject(u32 id, Object* object);
    void DropStepObject(const Object* object);
    void DropIdleStepObjects();

    String m_sName;
    u32 m_iID;
    u32 m_iNextObjectID;
    Object* m_pActiveCamera;
    ObjectTable m_aObjects;
    StringHashTable<Object*> m_aTags;
    PointerHashTable<String> m_aObjectTags;
    Array<Object*> m_aWorkList;
    Array<Object*> m_aSensorObjects;
    Array<SceneSensorContact> m_aSensorContacts; // sorted (SceneSensorContact::Compare)
    IntegerHashTable<u32> m_aPlayers;
    ObjectTable m_aFastAccess[kFastAccessTableCount];
    // The objects the frame step visits, in identifier order: those with
    // work in it (activation or clipping flags, controllers it runs, an
    // effects or sensor block), those it has not activated yet, and any that
    // told the scene they may have work again. The step drops the ones it
    // leaves idle, so an idle object costs nothing per frame.
    // Each entry keeps a copy of what the step reads of an object that is
    // only activated by its distance (its bounding sphere's centre, its
    // activation distance, whether it is active), so that the step decides
    // from the list alone that such an object stays as it is, without
    // reading the object. The object's setters keep the copy current.
    struct StepEntry
    {
        u32 iID;
        u32 iBits; // kStepEntry*
        Object* pObject;
        Vector3 vCentre;
        f32 fActivationDistance;
    };
    enum : u32
    {
        // Distance activation is its only work: no clipping, frustum test,
        // controller, effects or sensor block.
        kStepEntryDistanceOnly = 0x1,
        kStepEntryActive = 0x2
    };
    static void FillStepEntry(StepEntry& entry);
    Array<StepEntry> m_aStepObjects;
    SceneNavigationManager* m_pNavigationManager;
    SceneSectorManager* m_pSectorManager;
    Terrain* m_pTerrain = nullptr;
    SceneOcean m_oOcean;
    SceneEditionManager* m_pEditionManager = nullptr;
    SceneSoundManager* m_pSoundManager;
    SceneDynamicsManager* m_pDynamicsManager;
    SceneLightmapManager* m_pLightmapManager;
    u32 m_iFlags;
    u8 m_iHeaderKind;

    // Render settings and preloading.
    SceneSettings m_oSettings;
    Array<ResourceRef, 0> m_aPreloadingQueue;
    Array<Resource*, 0> m_aPreloadedResources;
    void ReleaseSettingsTextures();
};

// The one way to walk a scene's objects, in ascending identifier order: a
// mask of exactly one type bit walks that bit's fast-access table; any other
// mask walks every object and keeps those sharing a bit with it (0x7fffffff:
// all; 0: dummy objects only).
class SceneObjectIterator
{
public:
    explicit SceneObjectIterator(const Scene* scene)
        : m_pScene(scene), m_iIndex(0), m_iMask(0x7fffffff), m_pTable(nullptr)
    {
    }

    Object* GetFirstObject(u32 mask);
    Object* GetNextObject();
    Object* GetNextObjectFast();

private:
    const Scene* m_pScene;
    u32 m_iIndex;
    u32 m_iMask;
    const Scene::ObjectTable* m_pTable;
};

} // namespace EngineCore
} // namespace Halvane
