/*
 * Ties a scene to its rigid-body world. Init has to succeed before a manager is constructed,
 * because the constructor makes a world just when the physics library is up, and the methods that
 * use the world test it for null first. Each frame the controllers found in the scene's table go
 * to the world together with the manager itself, which serves as its resolver. Collider meshes
 * travel from locked vertex and index buffers through a null-area filter into world geoms. Their
 * identifiers are stored in the object's collider block, and their owner pointers come back in ray
 * hits.
 */
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

#include "EngineCore/HighLevel/Dynamics/DYNTerrainGrid.h"
#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <ode/ode.h>

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kMemoryDynamics = 13;
// Shared by all managers. The constructor reads it once, so a manager built before Init keeps a
// null world for its whole life, even if Init succeeds later.
bool bInitialized = false;

// ODE hands the size back on free and realloc, which is what the engine's
// allocator needs. Sizes beyond 32 bits are refused.
void* AllocHandler(dsizeint size)
{
    // The upper bound keeps the cast to u32 below from truncating: a request of 0x100000010 bytes
    // would otherwise become a 16-byte block.
    if (size == 0 || size > 0xFFFFFFF0u)
        return nullptr;
    return Memory::OptimizedMalloc((u32)size, kMemoryDynamics, __FILE__, __LINE__);
}

void FreeHandler(void* block, dsizeint size)
{
    if (block)
        Memory::OptimizedFree(block, (u32)size);
}

// Grows and shrinks by allocating a new block, copying and freeing the old one; nothing is resized
// in place.
void* ReallocHandler(void* block, dsizeint oldSize, dsizeint newSize)
{
    if (!block)
        return AllocHandler(newSize);
    if (newSize == 0)
    {
        FreeHandler(block, oldSize);
        return nullptr;
    }
    void* moved = AllocHandler(newSize);
    // The old block is left untouched on failure, so the caller still owns valid data, as with the
    // standard realloc.
    if (!moved)
        return nullptr;
    // The smaller size bounds the copy: growing from 64 to 256 bytes copies 64, and so does
    // shrinking from 256 to 64, so neither block is overrun.
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    FreeHandler(block, oldSize);
    return moved;
}

} // namespace

bool SceneDynamicsManager::SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool) const
{
    return false;
}

bool SceneDynamicsManager::Save(File& file) const
{
    // Has to stay matched with the single byte read in Load; otherwise whatever follows in the
    // stream would be read out of step.
    file << (u8)1;
    return true;
}

bool SceneDynamicsManager::Load(File& file)
{
    u8 ignored = 0;
    file >> ignored;
    return true;
}

void SceneDynamicsManager::PrintODEConfiguration()
{
    Log::Message(LogCategory::kDebug, "ODE Configuration :");
    const char* configuration = dGetConfiguration();
    // Splits the text on spaces. For "A  BC " it logs "A", skips two spaces, logs "BC", then skips
    // the last space and finds an empty word, which the length test below drops.
    while (configuration && *configuration)
    {
        while (*configuration == ' ')
            ++configuration;
        const char* end = configuration;
        while (*end && *end != ' ')
            ++end;
        if (end > configuration)
        {
            String word;
            word.AddData((u32)(end - configuration), configuration);
            Log::Message(LogCategory::kDebug, word.CStr());
        }
        configuration = end;
    }
}

void SceneDynamicsManager::Init()
{
    CallTrace::Record("SceneDynamicsManager::Init");
    if (bInitialized)
        return;
    // The handlers go in before the library starts, so that whatever it allocates while starting
    // is later freed by the handler set that allocated it.
    dSetAllocHandler(&AllocHandler);
    dSetReallocHandler(&ReallocHandler);
    dSetFreeHandler(&FreeHandler);
    // On failure the library's default handlers are put back and the flag stays false, so a later
    // Init can try again.
    if (!dInitODE2(0))
    {
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        dSetFreeHandler(nullptr);
        return;
    }
    bInitialized = true;
}

void SceneDynamicsManager::Shutdown()
{
    CallTrace::Record("SceneDynamicsManager::Shutdown");
    if (!bInitialized)
        return;
    // Closing comes before the handlers are reset, because the library still has to free blocks it
    // obtained through them.
    dCloseODE();
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    bInitialized = false;
}

SceneDynamicsManager::SceneDynamicsManager() : m_pScene(nullptr), m_pWorld(nullptr), m_pTerrain(nullptr)
{
    // ODE aborts on collisions before it is initialised: without the
    // library the scene has no physics world (nothing steps, casts miss).
    if (!bInitialized)
        return;
    // Raw memory plus placement new puts the world in the dynamics category. A failed allocation
    // leaves m_pWorld null, the same state as an uninitialised library.
    void* block = Memory::OptimizedMalloc((u32)sizeof(DYNWorld), kMemoryDynamics, __FILE__, __LINE__);
    if (block)
        m_pWorld = new (block) DYNWorld;
}

SceneDynamicsManager::~SceneDynamicsManager()
{
    Clear();
    if (m_pWorld)
    {
        // Mirrors the placement new in the constructor: an explicit destructor call, then a free
        // with the same size. Clear runs before this because it needs the world to remove the
        // terrain geoms.
        m_pWorld->~DYNWorld();
        Memory::OptimizedFree(m_pWorld, (u32)sizeof(DYNWorld));
        m_pWorld = nullptr;
    }
}

// Separates two kinds of null result. A live object without a controller gives null with exists
// true; an unknown object, one pending destruction or a missing scene gives null with exists
// false.
DYNController* SceneDynamicsManager::Resolve(u32 objectID, bool& exists) const
{
    Object* o = m_pScene ? m_pScene->GetObjectWithID(objectID) : nullptr;
    exists = o && !(o->GetState() & Object::kStatePendingDestruction);
    return exists ? o->GetDYNController() : nullptr;
}

void SceneDynamicsManager::RunOneFrame(f32 dt)
{
    CallTrace::Record("SceneDynamicsManager::RunOneFrame");
    if (!m_pWorld || !m_pScene)
        return;
    // The controllers of the scene in its fast-access order; the world's
    // frame step uses them only in a frame that steps.
    m_aControllers.RemoveAll(false);
    const Scene::ObjectTable& table = m_pScene->GetFastAccessTable(Scene::kTableDynamicsController);
    for (u32 i = 0; i < table.GetCount(); ++i)
    {
        Object* o = const_cast<Scene::ObjectTable&>(table).GetValueAt(i);
        if (DYNController* c = o ? o->GetDYNController() : nullptr)
        {
            // Stamped again each frame, so the world sees the owner's current identifier on every
            // controller it is handed.
            c->SetObjectID(o->GetID());
            m_aControllers.Add(c);
        }
    }
    m_pWorld->RunOneFrame(dt, m_aControllers.GetData(), m_aControllers.GetCount(), this);
}

void SceneDynamicsManager::Reinit()
{
    CallTrace::Record("SceneDynamicsManager::Reinit");
    // Drops the controller pointers kept from the last frame; the next RunOneFrame gathers them
    // again. Object geoms are not rebuilt here, and without a terrain grid just the settings
    // change.
    m_aControllers.RemoveAll(true);
    ODERebuildSceneStaticGeom();
    if (m_pWorld)
        m_pWorld->ResetSettings();
}

void SceneDynamicsManager::Clear()
{
    CallTrace::Record("SceneDynamicsManager::Clear");
    m_aControllers.RemoveAll(true);
    // m_pTerrain stays set, so a later Reinit can build the terrain geoms again.
    ODEClearSceneStaticGeom();
}

void SceneDynamicsManager::SetFixedTimeStep(f32 step)
{
    if (m_pWorld)
        m_pWorld->SetFixedTimeStep(step);
}

f32 SceneDynamicsManager::GetFixedTimeStep() const
{
    // Without a world the setter drops its value and this answers the default, so a step that was
    // just set is not read back.
    return m_pWorld ? m_pWorld->GetFixedTimeStep() : DYNWorld::kDefaultTimeStep;
}

void SceneDynamicsManager::SetIterationsPerStep(u32 n)
{
    if (m_pWorld)
        m_pWorld->SetIterationsPerStep(n);
}

u32 SceneDynamicsManager::GetIterationsPerStep() const
{
    return m_pWorld ? m_pWorld->GetIterationsPerStep() : DYNWorld::kDefaultIterations;
}

// ---- Terrain ---------------------------------------------------------------------------------

void SceneDynamicsManager::CreateTerrainStaticGeom(u32 chunk)
{
    // When the terrain wants no physics geometry this returns before touching the world, so a geom
    // that already exists for the chunk stays.
    if (!m_pWorld || !m_pTerrain || !m_pTerrain->IsPhysicsGeometryWanted())
        return;
    DYNTerrainChunkGrid grid;
    // A chunk that yields no grid has its geom removed, so that rays and bodies do not keep
    // meeting a mesh the terrain no longer provides.
    if (m_pTerrain->GetChunkGrid(chunk, grid))
        m_pWorld->CreateTerrainStaticGeom(chunk, grid);
    else
        m_pWorld->RemoveTerrainStaticGeom(chunk);
}

void SceneDynamicsManager::RemoveTerrainStaticGeom(u32 chunk)
{
    if (m_pWorld)
        m_pWorld->RemoveTerrainStaticGeom(chunk);
}

void SceneDynamicsManager::ODERebuildSceneStaticGeom()
{
    if (m_pWorld && m_pTerrain)
        m_pWorld->RebuildTerrainStaticGeoms(*m_pTerrain);
}

void SceneDynamicsManager::ODEClearSceneStaticGeom()
{
    if (m_pWorld)
        m_pWorld->RemoveAllTerrainStaticGeoms();
}

// ---- Collider objects -------------------------------------------------------------------------

namespace {

// The subset's positions with the object's scale and shear applied.
bool ReadSubsetVertices(GFXMeshSubset* subset, const Transform& transform, Array<Vector3, 13>& out)
{
    GFXVertexBuffer* vb = subset->GetVB();
    // The lock is the last test, so each false return here leaves the buffer unlocked, while every
    // path beyond it reaches Unlock, even when Reserve fails.
    if (!vb || !vb->HasComponent(GFXVertexBuffer::kComponentPosition) || vb->GetVertexCount() == 0 ||
        !vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const u32 n = vb->GetVertexCount();
    bool ok = out.Reserve(n);
    for (u32 i = 0; ok && i < n; ++i)
    {
        const f32* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
        Vector3 v(p[0], p[1], p[2]);
        // Translation and rotation are left out because the geom receives them separately. That
        // lets UpdateStaticGeom move a mesh without rebuilding it, while a new scale or shear
        // needs CreateObjectStaticGeom again.
        transform.LocalToGlobal(v, false, false, true, true);
        out.Add(v);
    }
    vb->Unlock();
    return ok;
}

// Yields three entries per triangle. Without an index buffer the vertices are taken in order, so 6
// vertices give 0 to 5, two triangles. If Reserve fails the result stays empty and the caller
// skips the subset.
void ReadSubsetIndices(GFXMeshSubset* subset, u32 vertexCount, Array<int, 13>& out)
{
    GFXIndexBuffer* ib = subset->GetIB();
    if (ib && ib->GetIndexCount() && ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        const u32 n = ib->GetIndexCount();
        if (out.Reserve(n))
            for (u32 i = 0; i < n; ++i)
                out.Add((int)ib->GetLockedIndex(i));
        ib->Unlock(false);
        return;
    }
    if (out.Reserve(vertexCount))
        for (u32 i = 0; i < vertexCount; ++i)
            out.Add((int)i);
}

// Drops triangles of (nearly) no area; the count dropped.
u32 RemoveNullAreaTriangles(const Array<Vector3, 13>& vertices, Array<int, 13>& indices)
{
    u32 removed = 0, kept = 0;
    // Rounds down to whole triangles: 8 indices give n = 6, and the trailing two are cut off at
    // the end without being counted as removed.
    const u32 n = indices.GetCount() / 3 * 3;
    for (u32 t = 0; t < n; t += 3)
    {
        float xyz[9];
        bool inRange = true;
        for (u32 k = 0; k < 3; ++k)
        {
            const int i = indices[t + k];
            // Checked before the vertex is read; a triangle with an index outside the vertex array
            // is dropped and counted like one without area.
            inRange = inRange && i >= 0 && (u32)i < vertices.GetCount();
            if (!inRange)
                break;
            xyz[k * 3 + 0] = vertices[(u32)i].x;
            xyz[k * 3 + 1] = vertices[(u32)i].y;
            xyz[k * 3 + 2] = vertices[(u32)i].z;
        }
        // The range flag is tested first because xyz is just partly filled when it is false. Areas
        // are measured after scaling: a right triangle with legs of 0.001 has area 0.0000005 and
        // goes, one with legs of 0.01 has 0.00005 and stays.
        if (!inRange || Math::Calculate3DPolygonArea(xyz, 3) < 1e-6f)
        {
            ++removed;
            continue;
        }
        // Compacts in place. kept never passes t, so no unread index is overwritten. If the middle
        // one of three triangles is dropped, entries 6 to 8 move to 3 to 5 and the count falls
        // from 9 to 6.
        for (u32 k = 0; k < 3; ++k)
            indices[kept++] = indices[t + k];
    }
    while (indices.GetCount() > kept)
        indices.RemoveLast();
    return removed;
}

// The surface identifier byte of the material the object's mesh instance
// uses for subset; false when there is none.
bool SubsetSurface(const Object* object, u32 subset, u8& surface)
{
    // surface is written on success alone, so a caller can preset the value it wants when no
    // material is found.
    if (!object || !(object->GetTypeMask() & Object::kTypeShape))
        return false;
    const ObjectShapeAttributes* shape = object->GetShapeAttributes();
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    if (!instance || subset >= instance->GetMaterialCount())
        return false;
    const GFXMaterial* material = instance->GetMaterial(subset);
    if (!material)
        return false;
    surface = material->GetAuxiliaryByte();
    return true;
}

// Context and callback for a filtered ray cast. The subset index selects the material of the
// owner's mesh instance. A mesh without a material is rejected whatever surface is sought, even 0,
// although the unfiltered cast reports such a mesh as surface 0.
struct SurfaceFilter
{
    u8 iSurface;
    static bool Accept(void* context, void* owner, u32 subset)
    {
        u8 surface = 0;
        return SubsetSurface(static_cast<Object*>(owner), subset, surface) &&
               surface == static_cast<SurfaceFilter*>(context)->iSurface;
    }
};

} // namespace

void SceneDynamicsManager::CreateObjectStaticGeom(Object* object)
{
    if (!m_pWorld || !object || !(object->GetTypeMask() & Object::kTypeShape) ||
        !(object->GetTypeMask() & Object::kTypeCollider))
        return;
    ObjectColliderAttributes* collider = object->GetColliderAttributes();
    const ObjectShapeAttributes* shape = object->GetShapeAttributes();
    if (!collider || !shape)
        return;
    // Makes a repeated call a rebuild instead of a second set of geoms and references. As this
    // comes before the mesh lookup, an object that has lost its mesh ends up with no geoms.
    if (collider->GetSceneStaticGeomIDCount())
        RemoveObjectStaticGeom(object, collider);
    GFXMeshInstance* instance = shape->GetMeshInstance();
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return;
    const Transform& transform = object->GetTransform();
    const Vector3 position = transform.GetTranslation(Transform::kGlobalSpace);
    const Quaternion rotation = transform.GetRotation(Transform::kGlobalSpace);
    for (u32 s = 0; s < mesh->GetSubsetCount(); ++s)
    {
        GFXMeshSubset* subset = mesh->GetSubset(s);
        if (!subset)
            continue;
        // The index handling below takes every three indices as one triangle, which holds for
        // triangle lists but not for strips or other primitives.
        if (subset->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTypeTriangleList)
        {
            Log::Warning(LogCategory::kDebug, "Cannot build collision mesh from non triangle mesh primitives");
            continue;
        }
        Array<Vector3, 13> vertices;
        Array<int, 13> indices;
        if (!ReadSubsetVertices(subset, transform, vertices))
            continue;
        ReadSubsetIndices(subset, vertices.GetCount(), indices);
        if (indices.GetCount() == 0)
            continue;
        if (!(subset->GetFlags() & GFXMeshSubset::kFlagNoNullAreaPolygon))
            if (const u32 removed = RemoveNullAreaTriangles(vertices, indices))
            {
                const char* name = mesh->GetName().CStr();
                // Just the logged pointer moves past the prefix, so "@@ImPOrT@@Rock" is reported
                // as "Rock" and the mesh keeps its name.
                const char* kImport = "@@ImPOrT@@";
                if (std::strncmp(name, kImport, std::strlen(kImport)) == 0)
                    name += std::strlen(kImport);
                Log::WarningF(LogCategory::kNone, "%d null area polygon(s) detected in collision mesh '%s' : ignored.",
                              (int)removed, name);
            }
        // The filter may have dropped every triangle, leaving nothing to build.
        if (indices.GetCount() < 3)
            continue;
        // An identifier of 0 means no geom was made, so neither a reference nor an entry is added.
        // The subset number s is what later comes back as a hit's iIndex and leads to the
        // material.
        if (const u32 id = m_pWorld->CreateObjectStaticGeom(object, s, vertices, indices, position, rotation))
        {
            object->AddRef();
            collider->AddSceneStaticGeomID(id);
        }
    }
}

void SceneDynamicsManager::RemoveObjectStaticGeom(Object* object, ObjectColliderAttributes* collider)
{
    if (!object || !collider)
        return;
    // Guards against the releases in the loop being the last ones, which could destroy the object
    // while its collider is still in use. An object held just by its two geoms goes from 2
    // references to 3, down to 1 after the loop, and to 0 at the end.
    object->AddRef();
    while (collider->GetSceneStaticGeomIDCount())
    {
        const u32 id = collider->GetSceneStaticGeomIDAt(0);
        // Looked up before the removal, since the answer decides whether a reference is due back.
        // An identifier the world does not know is dropped from the list without a Release, which
        // keeps the count balanced.
        const bool held = m_pWorld && m_pWorld->GetObjectStaticGeom(id);
        if (held)
            m_pWorld->RemoveObjectStaticGeom(id);
        collider->RemoveSceneStaticGeomID(id);
        if (held)
            object->Release();
    }
    object->Release();
}

void SceneDynamicsManager::UpdateStaticGeom(u32 id)
{
    // An identifier without a geom, or a manager without a world, makes the update do nothing.
    const DYNWorld::StaticGeom* g = m_pWorld ? m_pWorld->GetObjectStaticGeom(id) : nullptr;
    if (!g || !g->pOwner)
        return;
    const Object* object = static_cast<const Object*>(g->pOwner);
    m_pWorld->MoveObjectStaticGeom(id, object->GetTransform().GetTranslation(Transform::kGlobalSpace),
                                   object->GetTransform().GetRotation(Transform::kGlobalSpace));
}

// ---- Ray casts -------------------------------------------------------------------------------------

bool SceneDynamicsManager::LaunchRayOnObjectStaticGeom(const Ray3& ray, Object*& object, Vector3& point,
                                                       Vector3& normal, f32& distance, u8& surface)
{
    DYNWorld::RayHit hit;
    if (!m_pWorld || !m_pWorld->LaunchRayOnObjectStaticGeom(ray, hit, distance))
        return false;
    // No reference is added for the caller. On a miss the function has already returned, leaving
    // object, point, normal and surface as they were.
    object = static_cast<Object*>(hit.pOwner);
    point = hit.vPoint;
    normal = hit.vNormal;
    surface = 0;
    // The result is ignored on purpose: without a material, surface keeps the 0 set above, so 0
    // can mean either that value or no material.
    SubsetSurface(object, hit.iIndex, surface);
    return true;
}

bool SceneDynamicsManager::LaunchRayOnObjectStaticGeomWithSurfaceID(const Ray3& ray, u8 surface, Object*& object,
                                                                    Vector3& point, Vector3& normal, f32& distance)
{
    SurfaceFilter filter{surface};
    DYNWorld::RayHit hit;
    // The filter goes into the cast instead of being applied to its result, where a nearer mesh of
    // another surface could already have displaced a match behind it. It lives on the stack, so
    // its pointer is good for this call alone.
    if (!m_pWorld || !m_pWorld->LaunchRayOnObjectStaticGeom(ray, hit, distance, &SurfaceFilter::Accept, &filter))
        return false;
    object = static_cast<Object*>(hit.pOwner);
    point = hit.vPoint;
    normal = hit.vNormal;
    return true;
}

bool SceneDynamicsManager::LaunchRayOnTerrainStaticGeom(const Ray3& ray, u32& chunk, Vector3& point,
                                                        Vector3& normal, f32& distance, u8& surface)
{
    DYNWorld::RayHit hit;
    if (!m_pWorld || !m_pWorld->LaunchRayOnTerrainStaticGeom(ray, hit, distance))
        return false;
    // For terrain hits iIndex is the chunk number, not a subset, and no material is looked up, so
    // surface is 0 on every hit.
    chunk = hit.iIndex;
    point = hit.vPoint;
    normal = hit.vNormal;
    surface = 0;
    return true;
}

bool SceneDynamicsManager::LaunchRayOnObjectStaticGeomFast(const Vector3& origin, const Vector3& direction,
                                                           f32 length, Vector3& point, Vector3* normal)
{
    // Tells the caller where the ray hit but not which object, so no owner or surface is looked
    // up.
    return m_pWorld && m_pWorld->LaunchRayOnObjectStaticGeomFast(origin, direction, length, point, normal);
}

bool SceneDynamicsManager::IsInitialized()
{
    return bInitialized;
}

} // namespace EngineCore
} // namespace Halvane
