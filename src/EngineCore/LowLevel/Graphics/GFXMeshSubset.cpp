#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXMeshAccess.h"

#include <cfloat>

namespace Halvane {
namespace EngineCore {

using namespace GFXMeshAccess;

namespace {

// Smallest stored form of an index-buffer block (an older block: u32 count
// and u8 index size), used to bound level counts by the bytes left.
constexpr u32 kMinIndexBlockSize = 5;

template <class T> void ReleaseAndNull(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

} // namespace

GFXMeshSubset::GFXMeshSubset()
    : m_iFlags(0), m_iPrimitiveType(kPrimitiveTypeTriangleList), m_oBoundingBox(), m_pIB(nullptr), m_pVB(nullptr),
      m_pTangentVB(nullptr), m_pCullingTree(nullptr)
{
}

GFXMeshSubset::~GFXMeshSubset()
{
    SetVB(nullptr);
    SetIB(nullptr);
    RemoveTangentSpace();
    RemoveAllLOD();
    RemoveAllInfluencingJoints();
    RemoveCullingTree();
}

void GFXMeshSubset::SetVB(GFXVertexBuffer* vb)
{
    if (vb == m_pVB)
        return;
    GeometryChanged();
    ReleaseAndNull(m_pVB);
    m_pVB = vb;
    if (vb)
        vb->AddRef();
}

void GFXMeshSubset::SetIB(GFXIndexBuffer* ib)
{
    if (ib != m_pIB)
    {
        GeometryChanged();
        ReleaseAndNull(m_pIB);
        m_pIB = ib;
        if (ib)
            ib->AddRef();
    }
    if (ib)
        m_iFlags |= kFlagHasIB;
    else
        m_iFlags &= ~(u32)kFlagHasIB;
}

void GFXMeshSubset::GeometryChanged()
{
    RemoveCullingTree();
    ++m_iGeometryRevision;
}

void GFXMeshSubset::RemoveTangentSpace()
{
    ReleaseAndNull(m_pTangentVB);
    m_iFlags &= ~(u32)kFlagHasTangentSpace;
}

// --- Levels of detail --------------------------------------------------------

void GFXMeshSubset::AddLOD(GFXIndexBuffer* ib, float threshold)
{
    if (!ib)
        return;
    GFXLODInfo info;
    info.pIB = ib;
    info.fThreshold = threshold;
    if (m_aLODInfos.Add(info) == kInvalidIndex)
        return;
    ib->AddRef();
    m_iFlags |= kFlagHasLOD;
}

void GFXMeshSubset::RemoveLOD(u32 index)
{
    if (index < m_aLODInfos.GetCount())
    {
        ReleaseAndNull(m_aLODInfos[index].pIB);
        m_aLODInfos.RemoveAt(index);
    }
    if (m_aLODInfos.IsEmpty())
    {
        m_aLODInfos.RemoveAll(true);
        m_iFlags &= ~(u32)kFlagHasLOD;
    }
}

void GFXMeshSubset::RemoveAllLOD()
{
    for (GFXLODInfo& info : m_aLODInfos)
        ReleaseAndNull(info.pIB);
    m_aLODInfos.RemoveAll(true);
    m_iFlags &= ~(u32)kFlagHasLOD;
}

GFXIndexBuffer* GFXMeshSubset::ChooseIB(float screenSize) const
{
    GFXIndexBuffer* result = m_pIB;
    if (!(m_iFlags & kFlagHasLOD))
        return result;
    for (const GFXLODInfo& info : m_aLODInfos)
    {
        if (!(screenSize < info.fThreshold))
            break;
        result = info.pIB;
    }
    return result;
}

// --- Influencing joints ------------------------------------------------------

void GFXMeshSubset::AddInfluencingJoint(u32 key)
{
    GFXJointInfo info;
    info.iKey = key;
    info.iIndex = kUnresolvedJoint;
    if (m_aJointInfos.Add(info) != kInvalidIndex)
        m_iFlags |= kFlagSkinned;
}

void GFXMeshSubset::AddInfluencingJoint(const String& name)
{
    AddInfluencingJoint(Crc32::Compute(name.GetTextLength(), name.CStr()));
}

void GFXMeshSubset::RemoveAllInfluencingJoints()
{
    m_aJointInfos.RemoveAll(true);
    m_iFlags &= ~(u32)kFlagSkinned;
}

void GFXMeshSubset::ComputeInfluencingJointsIndices(GFXSkeleton* skeleton)
{
    if (!skeleton || !(m_iFlags & kFlagSkinned))
        return;
    // Joint indices are bytes: at most 255 entries are resolved.
    const u32 count = m_aJointInfos.GetCount() & 0xFF;
    for (u32 i = 0; i < count; ++i)
    {
        u8 index = 0;
        if (skeleton->GetJointIndexByKey(m_aJointInfos[i].iKey, index))
            m_aJointInfos[i].iIndex = index;
    }
}

bool GFXMeshSubset::RemoveUnusedInfluencingJoints()
{
    if (!(m_iFlags & kFlagSkinned) || !m_pVB || SkinWeightsOffset(m_pVB) < 0 || JointIndicesOffset(m_pVB) < 0)
        return false;
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const u32 vertexCount = m_pVB->GetVertexCount();
    const VertexView weights = View(m_pVB, SkinWeightsOffset(m_pVB));
    const VertexView joints = View(m_pVB, JointIndicesOffset(m_pVB));

    bool used[256] = {};
    for (u32 v = 0; v < vertexCount; ++v)
        for (u32 s = 0; s < 4; ++s)
            if (weights.At(v)[s] != 0)
                used[joints.At(v)[s]] = true;

    // A vertex names a joint by a byte: positions from 256 on are never used.
    Array<u32> spare;
    for (u32 j = 0; j < m_aJointInfos.GetCount(); ++j)
        if (j > 255 || !used[j])
            spare.Add(j);

    // From the highest spare position down, so the lower ones stay valid.
    while (!spare.IsEmpty())
    {
        const u32 u = spare.GetLast();
        for (u32 v = 0; v < vertexCount; ++v)
        {
            u8* j = joints.At(v);
            for (u32 s = 0; s < 4; ++s)
                if (j[s] >= u && j[s] != 0)
                    --j[s];
        }
        spare.RemoveLast();
        m_aJointInfos.RemoveAt(u);
    }
    m_pVB->Unlock();
    return true;
}

// --- Bounds, culling, memory -------------------------------------------------

bool GFXMeshSubset::ComputeBoundingBox()
{
    // A layout without positions keeps the box: its offset -1 would read the
    // byte before each vertex.
    if (!m_pVB || PositionOffset(m_pVB) < 0)
        return true;
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return true;
    const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
    Box box(Vector3(FLT_MAX, FLT_MAX, FLT_MAX), Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    for (u32 i = 0; i < m_pVB->GetVertexCount(); ++i)
        box.Extend(pos.Get3(i));
    m_pVB->Unlock();
    m_oBoundingBox = box;
    return true;
}

bool GFXMeshSubset::BuildCullingTree(u8 maxDepth)
{
    if (!m_pCullingTree && !Memory::Alloc(m_pCullingTree, true, __FILE__, __LINE__, 0))
        return false;
    if (!m_pCullingTree->Build(m_pVB, m_pIB, maxDepth))
    {
        RemoveCullingTree();
        return false;
    }
    m_iFlags |= kFlagHasCullingTree;
    return true;
}

void GFXMeshSubset::RemoveCullingTree()
{
    if (m_pCullingTree)
    {
        m_pCullingTree->Clear();
        Memory::Free(m_pCullingTree, true);
    }
    m_iFlags &= ~(u32)kFlagHasCullingTree;
}

u32 GFXMeshSubset::ComputeDeviceMemoryUsed() const
{
    u32 bytes = 0;
    if (m_pIB)
        bytes += m_pIB->GetIndexCount() * m_pIB->GetIndexSize();
    if (m_pVB)
        bytes += m_pVB->GetVertexCount() * m_pVB->GetVertexSize();
    if (m_pTangentVB)
        bytes += m_pTangentVB->GetVertexCount() * m_pTangentVB->GetVertexSize();
    if (m_iFlags & kFlagHasLOD)
        for (const GFXLODInfo& info : m_aLODInfos)
            if (info.pIB)
                bytes += info.pIB->GetIndexCount() * info.pIB->GetIndexSize();
    return bytes;
}

// --- Storage -----------------------------------------------------------------

bool GFXMeshSubset::Save(File& file)
{
    if (!m_pVB)
        return false;
    if (m_aJointInfos.IsEmpty())
        m_iFlags &= ~(u32)kFlagSkinned;
    if (m_aLODInfos.IsEmpty())
        m_iFlags &= ~(u32)kFlagHasLOD;
    CheckNullAreaPolygons();
    // The flags announce exactly the parts that follow.
    if (!m_pIB)
        m_iFlags &= ~(u32)kFlagHasIB;
    if (!m_pTangentVB)
        m_iFlags &= ~(u32)kFlagHasTangentSpace;
    file << m_iFlags << m_iPrimitiveType;
    // A buffer that cannot be written leaves its block out while the flags
    // announce it, so the file would not load back as this subset: the
    // failure is answered false (the mesh's Save then does too and keeps
    // its modified flag) instead of being passed on as a saved subset.
    bool ok = SaveVB(file);
    ok = SaveIB(file) && ok;
    ok = SaveTangentSpaceVB(file) && ok;
    ok = SaveLODInfos(file) && ok;
    ok = SaveSkinningInfos(file) && ok;
    ok = SaveBoundingBox(file) && ok;
    return ok;
}

bool GFXMeshSubset::SaveVB(File& file) { return m_pVB->Save(file); }

bool GFXMeshSubset::SaveIB(File& file)
{
    if (!(m_iFlags & kFlagHasIB))
        return true;
    return m_pIB->Save(file);
}

bool GFXMeshSubset::SaveTangentSpaceVB(File& file)
{
    if (!(m_iFlags & kFlagHasTangentSpace))
        return true;
    return m_pTangentVB->Save(file);
}

bool GFXMeshSubset::SaveLODInfos(File& file)
{
    if (!(m_iFlags & kFlagHasLOD))
        return true;
    file << m_aLODInfos.GetCount();
    bool ok = true;
    for (const GFXLODInfo& info : m_aLODInfos)
    {
        file << info.fThreshold;
        ok = info.pIB->Save(file) && ok;
    }
    return ok;
}

bool GFXMeshSubset::SaveSkinningInfos(File& file)
{
    if (!(m_iFlags & kFlagSkinned))
        return true;
    file << m_aJointInfos.GetCount();
    for (const GFXJointInfo& info : m_aJointInfos)
        file << info.iKey;
    return true;
}

bool GFXMeshSubset::SaveBoundingBox(File& file)
{
    file << m_oBoundingBox.min << m_oBoundingBox.max;
    return true;
}

bool GFXMeshSubset::Load(File& file, u8 version)
{
    // Loading reads on whatever the blocks hold: missing data reads as the
    // stream gives it, and a part that cannot be used is left out. Only a
    // buffer object that cannot be allocated ends it.
    file >> m_iFlags >> m_iPrimitiveType;
    if (!LoadVB(file))
        return false;
    if ((m_iFlags & kFlagHasIB) && !LoadIB(file))
        return false;
    if (version < 8)
        m_iFlags &= ~(u32)kFlagHasTangentSpace;
    else if ((m_iFlags & kFlagHasTangentSpace) && !LoadTangentSpaceVB(file))
        return false;
    if (version == 1)
    {
        String dropped;
        file >> dropped;
        m_iFlags &= ~(u32)kFlagSkinned;
    }
    else if (version >= 2 && version <= 5)
        m_iFlags &= ~(u32)kFlagSkinned;
    if ((m_iFlags & kFlagHasLOD) && !LoadLODInfos(file))
        return false;
    if ((m_iFlags & kFlagSkinned) && !LoadSkinningInfos(file, version))
        return false;
    if (version > 8)
        LoadBoundingBox(file);
    if (m_pTangentVB && m_pTangentVB->GetVertexCount() != m_pVB->GetVertexCount())
        RemoveTangentSpace();
    return true;
}

bool GFXMeshSubset::LoadVB(File& file)
{
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::CreateEmpty(&vb))
        return false;
    vb->Load(file);
    SetVB(vb);
    vb->Release();
    return true;
}

bool GFXMeshSubset::LoadIB(File& file)
{
    GFXIndexBuffer* ib = nullptr;
    if (!GFXIndexBuffer::CreateEmpty(&ib))
        return false;
    ib->Load(file);
    // The draw and every reader of the subset's triangles take its indices
    // as vertex numbers: a buffer naming a vertex past the vertex buffer
    // would have them read past the vertices, and one whose indices are
    // neither 2 nor 4 bytes wide reads each index as 0xFFFFFFFF, which the
    // renderer's batching moves past the batch's vertices into indices the
    // device then draws. Such a buffer stays the subset's, with its index
    // size, but holds no index: the subset draws nothing (an odd size still
    // meets the device's index-size check) instead of being drawn as loose
    // vertices, three at a time.
    if (!KeepIndices(ib))
        ib->Resize(0);
    SetIB(ib);
    ib->Release();
    return true;
}

bool GFXMeshSubset::LoadTangentSpaceVB(File& file)
{
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::CreateEmpty(&vb))
        return false;
    vb->Load(file);
    ReleaseAndNull(m_pTangentVB);
    m_pTangentVB = vb; // the creation reference is the subset's
    // Only the tangent layout has a tangent component. Kept, a stream of
    // another layout would still choose the normal-mapping program, whose
    // tangent input the device then leaves unbound (a constant, not the
    // mesh's tangents): the surface would be lit along a wrong basis. It is
    // dropped like a tangent stream that does not match the vertices.
    if (vb->GetVertexFormat() != GFXVertexBuffer::kVertexFormatTangent)
        RemoveTangentSpace();
    return true;
}

bool GFXMeshSubset::LoadLODInfos(File& file)
{
    u32 count = 0;
    file >> count;
    // Levels are read only as far as the bytes left can hold them (a
    // threshold and an index-buffer block each): a damaged count would
    // otherwise run the loop without bound past the end of the file.
    const u32 fit = file.GetRemaining() / (4 + kMinIndexBlockSize);
    if (count > fit)
        count = fit;
    for (u32 i = 0; i < count; ++i)
    {
        float threshold = 0.0f;
        file >> threshold;
        GFXIndexBuffer* ib = nullptr;
        if (!GFXIndexBuffer::CreateEmpty(&ib))
            return false;
        // A level whose buffer fails to load or holds no index is skipped.
        // One naming a vertex past the vertex buffer, whose indices would be
        // read out of the vertices' bounds, or whose indices are neither 2
        // nor 4 bytes wide (see LoadIB), is appended holding no index, so
        // the levels after it keep their places.
        if (ib->Load(file) && ib->GetIndexCount() != 0)
        {
            if (!KeepIndices(ib))
                ib->Resize(0);
            AddLOD(ib, threshold);
        }
        ib->Release();
    }
    return true;
}

bool GFXMeshSubset::LoadSkinningInfos(File& file, u8 version)
{
    u32 count = 0;
    file >> count;
    // A key or a name's length field: four bytes at least per joint. Joints
    // are read only as far as the bytes left can hold them: a damaged count
    // would otherwise run the loop without bound past the end of the file.
    const u32 fit = file.GetRemaining() / 4;
    if (count > fit)
        count = fit;
    if (!m_aJointInfos.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        if (version >= 7)
        {
            u32 key = 0;
            file >> key;
            AddInfluencingJoint(key);
        }
        else
        {
            String name;
            file >> name;
            AddInfluencingJoint(name);
        }
    }
    return true;
}

bool GFXMeshSubset::LoadBoundingBox(File& file)
{
    file >> m_oBoundingBox.min >> m_oBoundingBox.max;
    return true;
}

bool GFXMeshSubset::KeepIndices(GFXIndexBuffer* ib) const
{
    if (!HasDrawableIndexSize(ib))
    {
        Log::Warning(LogCategory::kLoadSave, "Mesh subset index size is neither 2 nor 4");
        return false;
    }
    if (!CheckIndices(ib))
    {
        Log::Warning(LogCategory::kLoadSave, "Mesh subset index out of the vertex range");
        return false;
    }
    return true;
}

bool GFXMeshSubset::HasDrawableIndexSize(const GFXIndexBuffer* ib)
{
    return ib->GetIndexSize() == 2 || ib->GetIndexSize() == 4;
}

bool GFXMeshSubset::CheckIndices(GFXIndexBuffer* ib) const
{
    const u32 count = ib->GetIndexCount();
    if (count == 0)
        return true;
    const u32 vertexCount = m_pVB ? m_pVB->GetVertexCount() : 0;
    if (!ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
        return false;
    const u8* data = IndexData(ib);
    const u8 size = ib->GetIndexSize();
    bool ok = (size == 2 || size == 4);
    for (u32 n = 0; ok && n < count; ++n)
        ok = ReadIndex(data, size, n) < vertexCount;
    ib->Unlock();
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
