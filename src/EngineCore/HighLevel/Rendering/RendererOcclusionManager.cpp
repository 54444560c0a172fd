/*
 * Finds out which objects are hidden by counting the samples their bounding boxes would add to the
 * picture. During a frame, callers report occluders and request objects; SubmitQueries then draws
 * one box per distinct object inside a device query, and CollectResults turns the sample counts
 * into hidden counts keyed by object serial. When a result is not ready, the pending flag blocks
 * new occluders, requests and submissions until later CollectResults calls have read the whole
 * batch. GetHiddenCount therefore counts consecutive finished batches without a visible sample,
 * not frames.
 */
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

RendererOcclusionManager::RendererOcclusionManager()
    : m_pRenderer(nullptr), m_bEnabled(true), m_bOccludersDrawn(false), m_bResultsPending(false),
      m_iResumeIndex(0), m_pBoxMesh(nullptr), m_pBoxMaterial(nullptr)
{
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    // Without a factory both box resources stay null, and DrawObjectAABox draws nothing when the
    // mesh is null.
    if (!factory)
        return;
    m_pBoxMesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
    if (m_pBoxMesh)
        if (GFXMeshSubset* subset = m_pBoxMesh->CreateSubset())
            GFXMeshGenerator::GetInstance()->GenerateBox(subset, Vector3(1.0f, 1.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f));
    m_pBoxMaterial = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial));
    if (m_pBoxMaterial)
    {
        // The boxes are only measured: if they wrote depth, one box could hide another and falsify
        // its sample count.
        m_pBoxMaterial->SetUseDepthWrite(false);
        // With the camera inside a box only its inner faces are in view; culling them would give
        // zero samples and report the object as hidden.
        m_pBoxMaterial->SetDoubleSided(true);
    }
}

RendererOcclusionManager::~RendererOcclusionManager()
{
    if (m_pBoxMesh)
        m_pBoxMesh->Release();
    if (m_pBoxMaterial)
        m_pBoxMaterial->Release();
    // The pooled queries are destroyed through the renderer's device, so the renderer must still
    // be alive at this point.
    GFXDevice* device = m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
    if (device)
        for (u32 i = 0; i < m_aQueryPool.GetCount(); ++i)
            device->DestroyOcclusionQuery(m_aQueryPool[i]);
}

void RendererOcclusionManager::SetRenderer(Renderer* renderer)
{
    m_pRenderer = renderer;
}

bool RendererOcclusionManager::HasQueries() const
{
    const GFXDevice* device = m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
    return device && device->oCaps.bOcclusionQueries;
}

u32 RendererOcclusionManager::GetHiddenCount(const Object* object) const
{
    // Null objects and objects without an entry read as 0, meaning not known to be hidden.
    const u32* count = object ? m_oHiddenCounts.Get(object->GetSerial()) : nullptr;
    return count ? *count : 0;
}

void RendererOcclusionManager::AddOccluder(Object*)
{
    // Only the fact that something was drawn matters, so the object itself is ignored.
    if (!m_bResultsPending)
        m_bOccludersDrawn = true;
}

void RendererOcclusionManager::AddQuery(Object* object)
{
    if (object && !m_bResultsPending)
        m_aRequests.Add(object);
}

void RendererOcclusionManager::SubmitQueries()
{
    if (!HasQueries())
    {
        m_aRequests.RemoveAll(false);
        return;
    }
    if (m_bResultsPending)
        return;
    const u32 n = m_aRequests.GetCount();
    // With no occluder there is nothing to be hidden behind, so old counts are dropped and every
    // object reads as 0 again.
    if (!m_bEnabled || !m_bOccludersDrawn || n == 0)
    {
        m_oHiddenCounts.RemoveAll(false);
        m_aRequests.RemoveAll(false);
        return;
    }

    // Shuffled every frame, so that the queries of many objects spread.
    // Rand can give exactly 1, and from a few dozen requests on n - 0.000001
    // rounds to n as a float: that j would swap past the last request, so
    // it swaps nothing.
    for (u32 i = 0; i < n; ++i)
    {
        const u32 j = (u32)(Math::Rand() * ((f32)n - 0.000001f));
        if (j != i && j < n)
            m_aRequests.Swap(i, j);
    }

    GFXDevice* device = m_pRenderer->GetDevice();
    GFXDevice::InputDatas& in = device->oInput;
    in.bFogEnable = false;
    in.aSkinningMatrices.RemoveAll(false);
    device->RemoveAllLights();
    device->SetColorSource(nullptr);
    device->SetTangentSource(nullptr);
    device->SetLightMapSource(nullptr);
    device->SetLightMap(nullptr);
    device->SetMaterial(m_pBoxMaterial);
    device->ResetMaterialOverrides();
    const bool vertexWasOn = device->bUseVertexPrograms;
    const bool fragmentWasOn = device->bUseFragmentPrograms;
    // Programs are used for the boxes only where the device has no fixed-function path; the
    // previous choice is restored after the loop.
    device->bUseVertexPrograms = !device->oCaps.bHasFixedFunctionPath;
    device->bUseFragmentPrograms = !device->oCaps.bHasFixedFunctionPath;

    for (u32 i = 0; i < n; ++i)
    {
        Object* object = m_aRequests[i];
        const u64 key = object->GetSerial();
        // An object requested twice gets one query, otherwise its count could rise twice in one
        // batch.
        if (m_oIssuedQueries.Contains(key))
            continue;
        // The number of issued queries is also the next free pool slot: with 2 issued and 5
        // pooled, slot 2 is reused; with 2 pooled, a third is created. If the query fails to
        // begin, nothing is added and the next object tries the same slot.
        const u32 issued = m_oIssuedQueries.GetCount();
        u32 query = 0;
        if (issued < m_aQueryPool.GetCount())
            query = m_aQueryPool[issued];
        else
        {
            // The objects left over get no query and lose their counts below; the shuffle varies
            // which ones these are.
            if (!device->CreateOcclusionQuery(query))
                break;
            m_aQueryPool.Add(query);
        }
        if (device->BeginOcclusionQuery(query))
        {
            DrawObjectAABox(object);
            m_oIssuedQueries.Add(key, query);
            device->EndOcclusionQuery(query);
        }
    }

    device->bUseVertexPrograms =
        vertexWasOn ? device->oCaps.bSupportsVertexPrograms : !device->oCaps.bHasFixedFunctionPath;
    device->bUseFragmentPrograms =
        fragmentWasOn ? device->oCaps.bSupportsFragmentPrograms : !device->oCaps.bHasFixedFunctionPath;

    // Objects without a query this frame lose their count.
    for (u32 i = m_oHiddenCounts.GetCount(); i-- > 0;)
        if (!m_oIssuedQueries.Contains(m_oHiddenCounts.GetKeyAt(i)))
            m_oHiddenCounts.RemoveAt(i);
    m_aRequests.RemoveAll(false);
}

void RendererOcclusionManager::DrawObjectAABox(Object* object)
{
    GFXDevice* device = m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
    if (!device || !object || !m_pBoxMesh || m_pBoxMesh->GetSubsetCount() == 0)
        return;
    const Box& box = object->GetBoundingBox();
    // The size becomes the scale of the shared box mesh: bounds from (2, 0, 0) to (6, 1, 3) give
    // scale (4, 1, 3) around centre (4, 0.5, 1.5).
    const Vector3 size(fabsf(box.max.x - box.min.x), fabsf(box.max.y - box.min.y), fabsf(box.max.z - box.min.z));
    Matrix44 model;
    model.CreateTransfo(box.GetCenter(), Quaternion(), size);
    Matrix44 inverse = model;
    inverse.Invert();
    device->SetModelMatrix(&model, &inverse);
    GFXMeshSubset* subset = m_pBoxMesh->GetSubset(0);
    device->iSubsetFlags = subset->GetFlags();
    device->iPrimitiveType = subset->GetPrimitiveType();
    device->SetVertexSource(subset->GetVB());
    device->SetIndexSource(subset->GetIB());
    device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f);
}

void RendererOcclusionManager::CollectResults()
{
    GFXDevice* device = m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
    // An empty batch, or a device that is gone or lacks queries, ends the batch here, so the
    // pending flag cannot stay set forever.
    if (!HasQueries() || m_oIssuedQueries.IsEmpty())
    {
        m_oIssuedQueries.RemoveAll(false);
        m_bOccludersDrawn = false;
        m_bResultsPending = false;
        m_iResumeIndex = 0;
        return;
    }
    for (u32 i = m_iResumeIndex; i < m_oIssuedQueries.GetCount(); ++i)
    {
        u32 samples = 0;
        if (!device->CheckOcclusionQuery(m_oIssuedQueries.GetValueAt(i), samples))
        {
            m_bResultsPending = true;
            // Entries before this index are already counted, and starting over would count them
            // twice. If entry 2 of 5 is not ready, the next call resumes at 2 and leaves 0 and 1
            // alone.
            m_iResumeIndex = i;
            return;
        }
        const u64 key = m_oIssuedQueries.GetKeyAt(i);
        // Three batches in a row with zero samples give counts 1, 2, 3; a single visible sample
        // removes the entry, so the next hidden batch starts at 1.
        if (samples == 0)
        {
            if (u32* count = m_oHiddenCounts.Get(key))
                ++*count;
            else
                m_oHiddenCounts.Add(key, 1u);
        }
        else
            m_oHiddenCounts.Remove(key);
    }
    // Emptying the batch frees all pool slots for the next SubmitQueries, and clearing the flags
    // lets occluders and requests in again.
    m_oIssuedQueries.RemoveAll(false);
    m_bOccludersDrawn = false;
    m_bResultsPending = false;
    m_iResumeIndex = 0;
}

} // namespace EngineCore
} // namespace Halvane
