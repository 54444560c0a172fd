// Skinning on the CPU: every vertex of the skinned source blended by its
// weighted joint matrices into the device's skinning buffer, used as a ring
// so that consecutive draws append without waiting for the GPU. A skinning
// buffer in fixed-point layout is blended in 16.16 fixed point.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFixed32.h"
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

// Texture set 0 and the colour of vertex i, red and blue swapped when asked.
void CopyTexCoordsAndColour(const VB* src, VB* dst, u32 i, bool swapRB)
{
    const u8* uv = src->GetLockedComponent(i, VB::kComponentTexCoord0);
    if (u8* out = dst->GetLockedComponent(i, VB::kComponentTexCoord0))
    {
        const bool srcFixed = src->IsFixedPoint(), dstFixed = dst->IsFixedPoint();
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

// --- 16.16 form, for a skinning buffer in fixed-point layout ----------------

struct FixedVector3
{
    fixed32 x, y, z;
};

FixedVector3 LoadFixed3(const u8* p, bool fixedPoint)
{
    FixedVector3 v;
    if (fixedPoint)
    {
        std::memcpy(&v.x.iRaw, p, 4);
        std::memcpy(&v.y.iRaw, p + 4, 4);
        std::memcpy(&v.z.iRaw, p + 8, 4);
    }
    else
    {
        v.x = fixed32::FromFloat(LoadCoord(p, false));
        v.y = fixed32::FromFloat(LoadCoord(p + 4, false));
        v.z = fixed32::FromFloat(LoadCoord(p + 8, false));
    }
    return v;
}

void StoreFixed3(u8* p, const FixedVector3& v)
{
    std::memcpy(p, &v.x.iRaw, 4);
    std::memcpy(p + 4, &v.y.iRaw, 4);
    std::memcpy(p + 8, &v.z.iRaw, 4);
}

// The twelve entries of a joint matrix that a blend reads, in fixed point:
// rows 0 to 2 (rotation and scale) and row 3 (translation), three each.
struct FixedMatrix
{
    fixed32 m[4][3];
};

FixedMatrix ToFixed(const Matrix44& matrix)
{
    FixedMatrix f;
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 3; ++c)
            f.m[r][c] = fixed32::FromFloat(matrix.m[4 * r + c]);
    return f;
}

// v by the matrix's rows, with row 3 (the translation) when asked.
FixedVector3 TransformFixed(const FixedMatrix& f, const FixedVector3& v, bool translate)
{
    FixedVector3 r;
    fixed32* out[3] = {&r.x, &r.y, &r.z};
    for (u32 c = 0; c < 3; ++c)
    {
        fixed32 sum = v.x * f.m[0][c] + v.y * f.m[1][c] + v.z * f.m[2][c];
        if (translate)
            sum = sum + f.m[3][c];
        *out[c] = sum;
    }
    return r;
}

// A weighted sum of byte weights (whole influence 255) divided by 255 as
// the fixed form does: times the fixed number 257 (257/65536), the same
// partial products as fixed32's product, rounding toward zero. The sum is
// held on 64 bits so that coordinates beyond 128 units do not wrap before
// the division; the result saturates to the 16.16 range.
fixed32 DivideWeightSum(i64 sum)
{
    const u64 a = sum < 0 ? (u64)(-sum) : (u64)sum;
    const u64 r = (a >> 16) * 257u + (((a & 0xFFFFu) * 257u) >> 16);
    const i64 v = r > 0x7FFFFFFFu ? 0x7FFFFFFF : (i64)r;
    return fixed32::FromRaw((i32)(sum < 0 ? -v : v));
}

struct WeightSum
{
    i64 x = 0, y = 0, z = 0;
    void Add(u8 w, const FixedVector3& v)
    {
        x += (i64)w * v.x.iRaw;
        y += (i64)w * v.y.iRaw;
        z += (i64)w * v.z.iRaw;
    }
    FixedVector3 Divided() const
    {
        FixedVector3 r;
        r.x = DivideWeightSum(x);
        r.y = DivideWeightSum(y);
        r.z = DivideWeightSum(z);
        return r;
    }
};

// n times 1 / |n|, the length taken in float from the fixed-point N . N;
// zero for a (nearly) zero vector.
FixedVector3 NormalisedFixed(const FixedVector3& n)
{
    const i64 dot = (i64)(n.x * n.x).iRaw + (i64)(n.y * n.y).iRaw + (i64)(n.z * n.z).iRaw;
    const f32 d = (f32)dot * (1.0f / 65536.0f);
    const fixed32 s = fixed32::FromFloat(d > 1e-10f ? 1.0f / std::sqrt(d) : 0.0f);
    FixedVector3 r;
    r.x = n.x * s;
    r.y = n.y * s;
    r.z = n.z * s;
    return r;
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
        // The fixed form converts each joint matrix once per draw.
        Array<FixedMatrix> fixedMatrices;
        if (dstFixed && fixedMatrices.AddEmpty(matrixCount, false) != kInvalidIndex)
            for (u32 m = 0; m < matrixCount; ++m)
                fixedMatrices[m] = matrices[m] ? ToFixed(*matrices[m]) : FixedMatrix();
        for (u32 i = 0; dstFixed && fixedMatrices.GetCount() == matrixCount && i < n; ++i)
        {
            const u8* pos = src->GetLockedComponent(i, VB::kComponentPosition);
            const u8* nrm = src->GetLockedComponent(i, VB::kComponentNormal);
            const u8* weights = src->GetLockedComponent(i, VB::kComponentSkinWeights);
            const u8* joints = src->GetLockedComponent(i, VB::kComponentSkinIndices);
            const FixedVector3 p = pos ? LoadFixed3(pos, srcFixed) : FixedVector3();
            const FixedVector3 q = nrm ? LoadFixed3(nrm, srcFixed) : FixedVector3();
            WeightSum P, N;
            for (u32 j = 0; weights && joints && j < influences; ++j)
            {
                const u8 w = weights[j];
                if (!w)
                    break;
                const u8 joint = joints[j];
                if (joint >= matrixCount || !matrices[joint])
                {
                    if (!badJoints++)
                        firstBadJoint = joint;
                    continue;
                }
                P.Add(w, TransformFixed(fixedMatrices[joint], p, true));
                if (lit)
                    N.Add(w, TransformFixed(fixedMatrices[joint], q, false));
            }
            if (u8* out = dst->GetLockedComponent(i, VB::kComponentPosition))
                StoreFixed3(out, P.Divided());
            if (lit)
                if (u8* out = dst->GetLockedComponent(i, VB::kComponentNormal))
                    StoreFixed3(out, NormalisedFixed(N.Divided()));
            CopyTexCoordsAndColour(src, dst, i, swapRB);
        }
        for (u32 i = 0; !dstFixed && i < n; ++i)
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
            CopyTexCoordsAndColour(src, dst, i, swapRB);
        }
        slot.iNextVertex = first + n;
        dst->Unlock();
        bCPUSkinned = true;
        // Such influences are skipped (there is no matrix to read); the
        // mesh does not change between draws, so one line says it.
        if (badJoints && !bSkinningJointsReported)
        {
            bSkinningJointsReported = true;
            Log::WarningF(LogCategory::kRendering,
                          "Skinning: %u influence(s) name joint %u or others beyond the %u skinning matrices",
                          badJoints, firstBadJoint, matrixCount);
        }
    }
    src->Unlock();
    bGPUSkinning = false;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
