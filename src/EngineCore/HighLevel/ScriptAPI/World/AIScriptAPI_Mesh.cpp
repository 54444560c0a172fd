// The "mesh" package: edits a loaded mesh resource in place. Scripts lock a
// subset's whole vertex or index buffer, read and write its system copy
// while the lock lasts, and unlocking uploads it unless the lock was
// read-only. Every shape drawing the mesh sees the change. Handles come only
// from getResourceHandle and carry no reference: they name a mesh that
// something else keeps loaded, for the rest of the AI call.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

constexpr f32 kDegreesToRadians = 0.017453292f;
constexpr f32 kFullTurn = 6.2831855f;

GFXMeshSubset* SubsetOf(const GFXMesh* mesh, u32 subset)
{
    return subset < mesh->GetSubsetCount() ? mesh->GetSubset(subset) : nullptr;
}

GFXVertexBuffer* VertexBufferOf(const GFXMesh* mesh, u32 subset)
{
    const GFXMeshSubset* s = SubsetOf(mesh, subset);
    return s ? s->GetVB() : nullptr;
}

// lod 0 is the subset's own index buffer, 1..n its level-of-detail buffers
// (only while the subset says it has levels of detail).
GFXIndexBuffer* IndexBufferOf(const GFXMesh* mesh, u32 subset, u32 lod)
{
    const GFXMeshSubset* s = SubsetOf(mesh, subset);
    if (!s)
        return nullptr;
    if (lod == 0)
        return s->GetIB();
    const bool hasLOD = (s->GetFlags() & GFXMeshSubset::kFlagHasLOD) != 0;
    if (!hasLOD || lod > s->GetLODCount())
        return nullptr;
    return s->GetLODInfo(lod - 1).pIB;
}

// The component of a locked vertex, or null (not locked, past the count,
// missing from the format).
u8* LockedComponent(const GFXMesh* mesh, u32 subset, u32 vertex, u32 component)
{
    const GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb || vertex >= vb->GetVertexCount() || !vb->GetLockedData())
        return nullptr;
    return vb->GetLockedComponent(vertex, component);
}

bool WriteFloats(u8* at, const f32* values, u32 count)
{
    if (!at)
        return false;
    std::memcpy(at, values, count * sizeof(f32));
    return true;
}

bool ReadFloats(const u8* at, f32* values, u32 count)
{
    if (!at)
        return false;
    std::memcpy(values, at, count * sizeof(f32));
    return true;
}

} // namespace

bool MeshGetSubsetCount(ScriptCall&, GFXMesh* mesh, f32& count)
{
    count = (f32)mesh->GetSubsetCount();
    return true;
}

bool MeshGetSubsetVertexCount(ScriptCall&, GFXMesh* mesh, u32 subset, f32& count)
{
    const GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb)
        return false;
    count = (f32)vb->GetVertexCount();
    return true;
}

bool MeshGetSubsetIndexCount(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, f32& count)
{
    const GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib)
        return false;
    count = (f32)ib->GetIndexCount();
    return true;
}

// 1 + the level-of-detail buffers for a subset with its own index buffer.
bool MeshGetSubsetLODCount(ScriptCall&, GFXMesh* mesh, u32 subset, f32& count)
{
    const GFXMeshSubset* s = SubsetOf(mesh, subset);
    if (!s)
        return false;
    if (!s->GetIB())
        count = 0.0f;
    else
        count = (s->GetFlags() & GFXMeshSubset::kFlagHasLOD) ? (f32)(1 + s->GetLODCount()) : 1.0f;
    return true;
}

// The mode's low byte goes in unchecked: only 1 (read) changes what the
// unlock does.
bool MeshLockSubsetVertexBuffer(ScriptCall&, GFXMesh* mesh, u32 subset, u32 mode, bool& ok)
{
    GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb)
        return false;
    ok = vb->Lock((GFXVertexBuffer::LockMode)(u8)mode, 0, 0, GFXVertexBuffer::kLockOptionNone);
    return true;
}

bool MeshUnlockSubsetVertexBuffer(ScriptCall&, GFXMesh* mesh, u32 subset)
{
    GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb)
        return false;
    vb->Unlock();
    return true;
}

bool MeshLockSubsetIndexBuffer(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, u32 mode, bool& ok)
{
    GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib)
        return false;
    ok = ib->Lock((GFXIndexBuffer::LockMode)(u8)mode, 0, 0, GFXIndexBuffer::kLockOptionNone);
    return true;
}

// A static index buffer recomputes its smallest and largest index too.
bool MeshUnlockSubsetIndexBuffer(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod)
{
    GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib)
        return false;
    ib->Unlock();
    return true;
}

// Read as a number: true (not a number) selects the static usage.
bool MeshSetSubsetVertexBufferDynamic(ScriptCall&, GFXMesh* mesh, u32 subset, f32 dynamic)
{
    GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb)
        return false;
    vb->ChangeUsage(dynamic != 0.0f ? GFXVertexBuffer::kUsageDynamic : GFXVertexBuffer::kUsageStatic);
    return true;
}

bool MeshIsSubsetVertexBufferDynamic(ScriptCall&, GFXMesh* mesh, u32 subset, bool& dynamic)
{
    const GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb)
        return false;
    dynamic = vb->GetUsage() == GFXVertexBuffer::kUsageDynamic;
    return true;
}

bool MeshSetSubsetIndexBufferDynamic(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, f32 dynamic)
{
    GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib)
        return false;
    ib->ChangeUsage(dynamic != 0.0f ? GFXIndexBuffer::kUsageDynamic : GFXIndexBuffer::kUsageStatic);
    return true;
}

bool MeshIsSubsetIndexBufferDynamic(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, bool& dynamic)
{
    const GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib)
        return false;
    dynamic = ib->GetUsage() == GFXIndexBuffer::kUsageDynamic;
    return true;
}

// Positions, normals and texture coordinates go to and from the locked
// system copy as 32-bit floats, unchanged (normals are not normalised).
bool MeshSetSubsetVertexPosition(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, f32 x, f32 y, f32 z)
{
    const f32 v[3] = {x, y, z};
    return WriteFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentPosition), v, 3);
}

bool MeshGetSubsetVertexPosition(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, f32& x, f32& y, f32& z)
{
    f32 v[3];
    if (!ReadFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentPosition), v, 3))
        return false;
    x = v[0], y = v[1], z = v[2];
    return true;
}

bool MeshSetSubsetVertexNormal(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, f32 i, f32 j, f32 k)
{
    const f32 v[3] = {i, j, k};
    return WriteFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentNormal), v, 3);
}

bool MeshGetSubsetVertexNormal(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, f32& i, f32& j, f32& k)
{
    f32 v[3];
    if (!ReadFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentNormal), v, 3))
        return false;
    i = v[0], j = v[1], k = v[2];
    return true;
}

bool MeshSetSubsetVertexTexCoord(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, u32 set, f32 u, f32 v)
{
    if (set >= 2)
        return false;
    const f32 uv[2] = {u, v};
    return WriteFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentTexCoord0 + set), uv, 2);
}

bool MeshGetSubsetVertexTexCoord(ScriptCall&, GFXMesh* mesh, u32 subset, u32 vertex, u32 set, f32& u, f32& v)
{
    f32 uv[2];
    if (set >= 2 || !ReadFloats(LockedComponent(mesh, subset, vertex, GFXVertexBuffer::kComponentTexCoord0 + set), uv, 2))
        return false;
    u = uv[0], v = uv[1];
    return true;
}

// Stored in the buffer's index size (16 bits keep their low half: 70000
// gives 4464). A value naming a vertex the subset does not have is refused:
// drawing, culling, ray tests and physics meshes all read the vertex an
// index names.
bool MeshSetSubsetIndexValue(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, u32 index, u32 value)
{
    GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib || index >= ib->GetIndexCount() || !ib->GetLockedData())
        return false;
    const u32 stored = ib->GetIndexSize() == 2 ? (value & 0xFFFFu) : value;
    const GFXVertexBuffer* vb = VertexBufferOf(mesh, subset);
    if (!vb || stored >= vb->GetVertexCount())
        return false;
    ib->SetLockedIndex(index, stored);
    return true;
}

bool MeshGetSubsetIndexValue(ScriptCall&, GFXMesh* mesh, u32 subset, u32 lod, u32 index, f32& value)
{
    const GFXIndexBuffer* ib = IndexBufferOf(mesh, subset, lod);
    if (!ib || index >= ib->GetIndexCount() || !ib->GetLockedData())
        return false;
    value = (f32)ib->GetLockedIndex(index);
    return true;
}

// A full turn or more averages the normals of coincident vertices, keeping
// the vertex count; a smaller angle gives each corner its face normal
// (re-indexing the subset) and smooths across edges below that angle.
bool MeshComputeSubsetVertexNormals(ScriptCall&, GFXMesh* mesh, u32 subset, f32 angle)
{
    GFXMeshSubset* s = SubsetOf(mesh, subset);
    if (!s)
        return false;
    const GFXVertexBuffer* vb = s->GetVB();
    if (!vb || !vb->HasComponent(GFXVertexBuffer::kComponentNormal))
        return true;
    const f32 radians = angle * kDegreesToRadians;
    if (radians >= kFullTurn)
    {
        s->ComputeAverageNormals();
        return true;
    }
    s->ComputeNormals();
    s->SmoothNormals(radians);
    return true;
}

bool MeshComputeSubsetVertexTangents(ScriptCall&, GFXMesh* mesh, u32 subset)
{
    GFXMeshSubset* s = SubsetOf(mesh, subset);
    if (!s)
        return false;
    s->BuildTangentSpace();
    return true;
}

// The mesh's boxes and sphere afresh; the shapes of the current scene that
// draw it recompute their own boxes at their next update.
bool MeshUpdateBoundingVolumes(ScriptCall& call, GFXMesh* mesh)
{
    mesh->ComputeBoundingVolumes();
    Game* game = call.GetGame();
    Scene* scene = game ? game->GetCurrentPlayerScene() : nullptr;
    if (!scene)
        return true;
    const Scene::ObjectTable& objects = scene->GetObjectTable();
    for (u32 i = 0; i < objects.GetCount(); ++i)
    {
        Object* object = objects.GetValueAt(i);
        if (!object || !(object->GetTypeMask() & Object::kTypeShape))
            continue;
        const ObjectShapeAttributes* shape = object->GetShapeAttributes();
        const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        if (instance && instance->GetMesh() == mesh)
            object->AddState(Object::kStateBoundingVolumeStale);
    }
    return true;
}

// Only a mesh already loaded, by its plain name (no model namespace): the
// lookup neither loads it nor keeps a reference.
bool MeshGetResourceHandle(ScriptCall&, String name, GFXMesh*& out)
{
    out = static_cast<GFXMesh*>(ScriptFindLoadedResource(Resource::kTypeMesh, name));
    return out != nullptr;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE mesh
#define QOV_PACKAGE_CLASS AIScriptAPI_Mesh
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/MeshRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
