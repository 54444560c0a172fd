/*
 * Cuts a polygon to the positive side of one plane, or of six in turn for a box or frustum. Each
 * pass walks the closed outline, emitting kept points and edge crossings; ClipSix feeds one pass's
 * result to the next through m_aScratch.
 */
#include "EngineCore/LowLevel/Core/Clipper.h"

#include "EngineCore/LowLevel/Core/Frustum.h"

namespace Halvane {
namespace EngineCore {

bool Clipper::ClipPolygon(const Plane& plane, const Polygon& in, Polygon& out)
{
    const Polygon* src = &in;
    // Emptying out below would otherwise destroy the input.
    if (&in == &out)
    {
        m_aCopy.Copy(in);
        src = &m_aCopy;
    }
    out.RemoveAll(false);
    const u32 n = src->GetCount();
    if (n == 0)
        return false;
    // Starting from the last point makes the closing edge the first one tested.
    Vector3 prev = (*src)[n - 1];
    float dp = plane.DistanceTo(prev);
    for (u32 i = 0; i < n; ++i)
    {
        const Vector3 cur = (*src)[i];
        const float dc = plane.DistanceTo(cur);
        // A point exactly on the plane counts as outside.
        if (dc > 0.0f)
        {
            // With dp = -1 and dc = 3, the crossing lies 3/4 of the way from cur back to prev.
            if (!(dp > 0.0f))
                out.Add(cur - (cur - prev) * (dc / plane.normal.Dot(cur - prev)));
            out.Add(cur);
        }
        else if (dp > 0.0f)
            out.Add(prev - (prev - cur) * (dp / plane.normal.Dot(prev - cur)));
        prev = cur;
        dp = dc;
    }
    return !out.IsEmpty();
}

bool Clipper::ClipSix(const Plane* planes, const Polygon& in, Polygon& out)
{
    // in -> scratch -> out -> scratch -> out -> scratch -> out; the first pass
    // that leaves nothing ends it with false, out as the passes left it.
    if (!ClipPolygon(planes[0], in, m_aScratch))
        return false;
    for (int i = 1; i < 6; ++i)
    {
        const bool ok = (i & 1) ? ClipPolygon(planes[i], m_aScratch, out) : ClipPolygon(planes[i], out, m_aScratch);
        if (!ok)
            return false;
    }
    return true;
}

bool Clipper::ClipPolygon(const Box& box, const Polygon& in, Polygon& out)
{
    Plane planes[6];
    for (u8 f = 0; f < 6; ++f)
        planes[f] = box.GetPlane(f, false);
    return ClipSix(planes, in, out);
}

bool Clipper::ClipPolygon(const Frustum& frustum, const Polygon& in, Polygon& out)
{
    return ClipSix(frustum.planes, in, out);
}

} // namespace EngineCore
} // namespace Halvane
