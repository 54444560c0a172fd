// Skinning on the CPU: every vertex of the skinned source blended by its
// weighted joint matrices into the device's skinning buffer, used as a ring
// so that consecutive draws append without waiting for the GPU.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXFixedPoint.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXVertexBuffer VB;

using GFXFixedPoint::LoadCoord;
using GFXFixedPoint::StoreCoord;

Vector3 LoadVector3(const u8* p, bool fixedPoint)
{
    return Vector3(LoadCoord(p, fixedPoint), LoadCoord(p + 4, fixedPoint), LoadCoord(p + 8, fixedPoint));
}

void StoreVector3(u8* p, const Vector3& v, bool fixedPoint)
{
    StoreCoord(p, v.x, fixedPoint);
    StoreCoord(p + 4, v.y, fixedPoint);
    StoreCoord(p + 8, v.z, fixedPoint);
}

} // namespace

bool GFXDevice::SetupVPU_SkinningC()
{
    bCPUSkinned = false;
    VB* src = oInput.pVertexSource;
    if (!src)
    {
        bGPUSkinning = false;
        return true;
    }
    const u32 n = src->GetVertexCount();
    if (!CheckSkinningBuffer(n))
    {
        bGPUSkinning = false;
        return false;
    }
    DynamicBufferSlot& slot = m_aDynamicBuffers[kDynamicBufferSkinning];
    VB* dst = slot.pBuffer;
    if (dst && dst->IsFixedPoint() && !src->IsFixedPoint())
        src->SetUseFixedPointValues(true);

    const Array<const Matrix44*>& matrices = oInput.aSkinningMatrices;
    if (!dst || matrices.IsEmpty() || !n || !src->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone))
    {
        bGPUSkinning = false;
        return true;
    }

    u32 first = 0;
    VB::LockOption option = VB::kLockOptionDiscard;
    if ((u64)n + slot.iNextVertex < dst->GetVertexCount())
    {
        first = slot.iNextVertex;
        option = VB::kLockOptionNoOverwrite;
    }
    slot.iFirstVertex = first;
    if (dst->Lock(VB::kLockModeWrite, first, n, option))
    {
        const bool lit = !oInput.aPassDirLights.IsEmpty() || !oInput.aPassPntLights.IsEmpty();
        const bool srcFixed = src->IsFixedPoint();
        const bool dstFixed = dst->IsFixedPoint();
        const u32 influences = src->GetMaxSkinWeights() < 4 ? src->GetMaxSkinWeights() : 4;
        const u32 matrixCount = matrices.GetCount();
        const bool swapRB = oCaps.bBlueFirstColors;
        u32 badJoints = 0;
        u32 firstBadJoint = 0;
        for (u32 i = 0; i < n; ++i)
        {
            const u8* pos = src->GetLockedComponent(i, VB::kComponentPosition);
            const u8* nrm = src->GetLockedComponent(i, VB::kComponentNormal);
            const u8* weights = src->GetLockedComponent(i, VB::kComponentSkinWeights);
            const u8* joints = src->GetLockedComponent(i, VB::kComponentSkinIndices);
            const Vector3 p = pos ? LoadVector3(pos, srcFixed) : Vector3(0.0f, 0.0f, 0.0f);
            const Vector3 q = nrm ? LoadVector3(nrm, srcFixed) : Vector3(0.0f, 0.0f, 0.0f);
            Vector3 P(0.0f, 0.0f, 0.0f), N(0.0f, 0.0f, 0.0f);
            for (u32 j = 0; weights && joints && j < influences; ++j)
            {
                const u8 w = weights[j];
                if (!w)
                    break;
                // A joint beyond the matrix list has no pose to blend: it is
                // left out (its weight is lost, as with any short weight sum).
                const u8 joint = joints[j];
                const Matrix44* m = joint < matrixCount ? matrices[joint] : nullptr;
                if (!m)
                {
                    if (!badJoints++)
                        firstBadJoint = joint;
                    continue;
                }
                const f32 fw = (f32)w;
                const Vector3 tp = m->TransformVector34(p);
                P = Vector3(P.x + fw * tp.x, P.y + fw * tp.y, P.z + fw * tp.z);
                if (lit)
                {
                    const Vector3 tq = m->TransformVector33(q);
                    N = Vector3(N.x + fw * tq.x, N.y + fw * tq.y, N.z + fw * tq.z);
                }
            }
            // Weights are bytes: 255 is the whole influence. No renormalising.
            const f32 k = 0.003921569f;
            P = Vector3(P.x * k, P.y * k, P.z * k);

            if (u8* out = dst->GetLockedComponent(i, VB::kComponentPosition))
                StoreVector3(out, P, dstFixed);
            if (lit)
            {
                N = Vector3(N.x * k, N.y * k, N.z * k);
                const f32 dot = N.x * N.x + N.y * N.y + N.z * N.z;
                const f32 s = dot > 1e-10f ? 1.0f / std::sqrt(dot) : 0.0f;
                if (u8* out = dst->GetLockedComponent(i, VB::kComponentNormal))
                    StoreVector3(out, Vector3(N.x * s, N.y * s, N.z * s), dstFixed);
            }
            const u8* uv = src->GetLockedComponent(i, VB::kComponentTexCoord0);
            if (u8* out = dst->GetLockedComponent(i, VB::kComponentTexCoord0))
            {
                StoreCoord(out, uv ? LoadCoord(uv, srcFixed) : 0.0f, dstFixed);
                StoreCoord(out + 4, uv ? LoadCoord(uv + 4, srcFixed) : 0.0f, dstFixed);
            }
            const u8* colour = src->GetLockedComponent(i, VB::kComponentColor);
            u8* outColour = dst->GetLockedComponent(i, VB::kComponentColor);
            if (colour && outColour)
            {
                std::memcpy(outColour, colour, 4);
                if (swapRB)
                {
                    outColour[0] = colour[2];
                    outColour[2] = colour[0];
                }
            }
        }
        slot.iNextVertex = first + n;
        dst->Unlock();
        bCPUSkinned = true;
        if (badJoints)
            Log::WarningF(LogCategory::kRendering,
                          "Skinning: %u influence(s) name joint %u or others beyond the %u skinning matrices",
                          badJoints, firstBadJoint, matrixCount);
    }
    src->Unlock();
    bGPUSkinning = false;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
