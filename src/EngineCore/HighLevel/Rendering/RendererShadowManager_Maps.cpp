// Light matrices of the three methods: cascaded maps (the camera's range cut
// into slices, an orthographic map around each), the single perspective map
// of a directional light with its trapezoidal warp, and the six 90-degree
// maps of a point light.
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Fractions of the cascaded range at which the splits end, by cascade count.
const f32 kSplitTable[4][4] = {
    {1.0f, 0.0f, 0.0f, 0.0f}, {0.25f, 1.0f, 0.0f, 0.0f}, {0.1f, 0.45f, 1.0f, 0.0f}, {0.05f, 0.25f, 0.55f, 1.0f}};

// Indices into Frustum::planes. The plane lookups below rely on them, so the values must follow
// the order in which Frustum stores its planes.
enum
{
    kPlaneRight = 0,
    kPlaneLeft = 1,
    kPlaneBottom = 2,
    kPlaneTop = 3,
    kPlaneFar = 4,
    kPlaneNear = 5
};

// The bits of the index choose min or max: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is thus
// (max.x, min.y, max.z).
void BoxCorners(const Box& b, Vector3 out[8])
{
    for (u32 i = 0; i < 8; ++i)
        out[i] = Vector3((i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z);
}

// Corner points 0-3 on the near plane (bottom-left, bottom-right, top-right,
// top-left), 4-7 the same on the far plane.
void FrustumPoints(const Frustum& f, Vector3 out[8])
{
    // The two side planes that meet in each corner, in the order of the corner numbers modulo 4.
    static const u8 kSides[4][2] = {
        {kPlaneBottom, kPlaneLeft}, {kPlaneBottom, kPlaneRight}, {kPlaneTop, kPlaneRight}, {kPlaneTop, kPlaneLeft}};
    for (u32 i = 0; i < 8; ++i)
    {
        // Three planes fix a corner: the cap and two sides. Corner 6 has 6 & 3 = 2, so it is where
        // the far, top and right planes meet.
        const Plane& cap = f.planes[i < 4 ? kPlaneNear : kPlaneFar];
        Vector3 p(0.0f, 0.0f, 0.0f);
        cap.ComputeIntersectionPoint(f.planes[kSides[i & 3][0]], f.planes[kSides[i & 3][1]], p);
        out[i] = p;
    }
}

// The camera's world frustum with its near and far planes moved to the
// distances n and f along the viewing direction.
Frustum Slice(const Object* camera, f32 n, f32 f)
{
    Frustum s = camera->GetCameraAttributes()->GetFrustum();
    const Vector3 c = camera->GetTransform().GetTranslation(Transform::kGlobalSpace);
    const Vector3 d = camera->GetTransform().GetDirection(Transform::kGlobalSpace);
    // Both caps face into the slice, the near one along the view and the far one against it. The
    // side planes are kept, so neighbouring slices fit together without a gap.
    s.planes[kPlaneNear] = Plane(d, c + d * n);
    s.planes[kPlaneFar] = Plane(-d, c + d * f);
    return s;
}

// For a unit quaternion, negating w alone gives the inverse rotation: the result is the conjugate
// times -1, and a quaternion and its negative turn alike.
Quaternion ViewRotation(const Quaternion& q)
{
    Quaternion r = q;
    r.w = -r.w;
    return r;
}

// Drops the depth, as the trapezoid is worked out purely in the x-y plane of the map.
Vector3 Flat(const Vector3& v)
{
    return Vector3(v.x, v.y, 0.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// 2-D helpers

void Intersect_Lines(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& x,
                     float& y)
{
    // Example: (0,0)-(2,2) against (0,2)-(2,0) gives slopes 1 and -1 and intercepts 0 and 2, hence
    // x = 2 / 2 = 1 and y = 1.
    const float m1 = x1 == x2 ? 1e10f : (y2 - y1) / (x2 - x1);
    const float m2 = x3 == x4 ? 1e10f : (y4 - y3) / (x4 - x3);
    const float b1 = y1 - m1 * x1;
    const float b2 = y3 - m2 * x3;
    const float dm = m1 - m2;
    if (std::fabs(dm) < 1e-12f)
    {
        // Parallel lines would divide by zero and give an infinite point:
        // the first line's own point is the nearest sound answer.
        x = x1;
        y = y1;
        return;
    }
    x = (b2 - b1) / dm;
    y = m1 * x + b1;
}

void INTERSECT(float result[2], const float p1[2], const float p2[2], const float p3[2], const float p4[2])
{
    // The determinant is the cross product of the two directions, so it shrinks with short
    // segments as well as with nearly parallel ones. (0,0)-(2,2) against (0,2)-(2,0) gives -8 and
    // the point (1, 1).
    const float det = (p1[0] - p2[0]) * (p3[1] - p4[1]) - (p1[1] - p2[1]) * (p3[0] - p4[0]);
    if (std::fabs(det) < 0.000001f)
    {
        result[0] = result[1] = 0.0f;
        Log::Warning(LogCategory::kDebug, "prout");
        return;
    }
    const float a = p1[0] * p2[1] - p1[1] * p2[0];
    const float b = p3[0] * p4[1] - p3[1] * p4[0];
    result[0] = (a * (p3[0] - p4[0]) - (p1[0] - p2[0]) * b) / det;
    result[1] = (a * (p3[1] - p4[1]) - (p1[1] - p2[1]) * b) / det;
}

// ---------------------------------------------------------------------------
// Cascades

bool RendererShadowManager::CSM_Prepare(u8 source)
{
    // The light matrices fit the maps to the casters' box, which is one member shared by all
    // sources. Each source therefore has to finish its matrices before another source's casters
    // are measured.
    if (!BuildShadowCasterList(source) || !ComputeShadowCastersBoundingBox(source))
        return false;
    CSM_ComputeViewFrustumNearFar(source);
    CSM_ComputeSplitDistances(source);
    ShadowSource& s = m_aSources[source];
    s.bTrapezoid = false;
    // Counts only the splits whose matrices were made, since CSM_Draw loops up to this number. A
    // split reads the end of the one before it, so the loop stops at the first failure.
    s.iSplitCount = 0;
    for (u8 i = 0; i < m_iCascadeCount && i < kSplitCount; ++i)
    {
        if (!CSM_ComputeLightMatrices(source, i))
            break;
        ++s.iSplitCount;
    }
    return true;
}

// Fills every split's map before the receivers are drawn. The maps belong to splits and not to
// sources, so the receivers must be drawn before the next source renders its casters over them.
bool RendererShadowManager::CSM_Draw(u8 source)
{
    for (u8 i = 0; i < m_aSources[source].iSplitCount; ++i)
        DrawShadowCasters(source, i);
    return DrawShadows(source);
}

// Chooses the depth range to be cut into splits, as distances from the camera position. With fixed
// resolution it depends on settings alone and stays constant as objects move; otherwise it shrinks
// to the receivers' box.
void RendererShadowManager::CSM_ComputeViewFrustumNearFar(u8 source)
{
    ShadowSource& s = m_aSources[source];
    const ObjectCameraAttributes* camera = m_pCamera->GetCameraAttributes();
    const f32 m = camera->GetMinViewDistance();
    if (m_bFixedResolution)
    {
        s.fNear = m;
        s.fFar = m + fMaxDistance;
    }
    else
    {
        Vector3 corners[8];
        BoxCorners(m_oReceiversBox, corners);
        const Plane& nearPlane = camera->GetFrustum().planes[kPlaneNear];
        f32 dmin = nearPlane.DistanceTo(corners[0]), dmax = dmin;
        for (u32 i = 1; i < 8; ++i)
        {
            const f32 d = nearPlane.DistanceTo(corners[i]);
            dmin = d < dmin ? d : dmin;
            dmax = d > dmax ? d : dmax;
        }
        // Corners behind the near plane count as 0. With a minimum view distance of 1, corners
        // from -5 to 80, fMaxDistance 50 and a distant far plane, the range becomes 1 to 51.
        dmin = dmin < 0.0f ? 0.0f : dmin;
        dmax = dmax < 0.0f ? 0.0f : dmax;
        dmax = dmax > fMaxDistance ? fMaxDistance : dmax;
        dmax = dmax > camera->GetMaxViewDistance() ? camera->GetMaxViewDistance() : dmax;
        // The distances were measured from the near plane, while Slice measures from the camera,
        // hence the added minimum view distance.
        s.fNear = m + dmin;
        s.fFar = m + dmax;
    }
    s.oCascadedFrustum = Slice(m_pCamera, s.fNear, s.fFar);
}

// Averages the table's fractions with an even division, which gives the nearest splits less depth
// and so finer texels. For a range of 1 to 101 and four splits the ends are 16, 38.5, 66 and 101.
void RendererShadowManager::CSM_ComputeSplitDistances(u8 source)
{
    ShadowSource& s = m_aSources[source];
    const u32 n = m_iCascadeCount > kSplitCount ? kSplitCount : m_iCascadeCount;
    if (n == 0)
        return;
    const f32 range = s.fFar - s.fNear;
    for (u32 i = 0; i < n; ++i)
    {
        const f32 even = (f32)(i + 1) / (f32)n;
        const f32 blended = range * (kSplitTable[n - 1][i] + even) * 0.5f;
        // Split i ends at least i + 1 units past fNear, so the ends keep increasing even for a
        // tiny or empty range. With a range of 2 and four splits they lie 1, 2, 3 and 4 units out,
        // the last beyond fFar.
        const f32 least = (f32)(i + 1);
        s.aSplitDistance[i] = s.fNear + (blended > least ? blended : least);
    }
}

// Each slice begins where the previous one ends, so the split distances must have been computed
// first.
void RendererShadowManager::CSM_ComputeViewFrustum(u8 source, u8 split)
{
    ShadowSource& s = m_aSources[source];
    const f32 from = split == 0 ? s.fNear : s.aSplitDistance[split - 1];
    s.aViewFrustum[split] = Slice(m_pCamera, from, s.aSplitDistance[split]);
}

void RendererShadowManager::CSM_ComputeViewFrustumPoints(u8 source, u8 split)
{
    ShadowSource& s = m_aSources[source];
    FrustumPoints(s.aViewFrustum[split], s.aViewFrustumPoints[split]);
}

void RendererShadowManager::ComputeViewFrustumBoundingBox(u8 source, u8 split)
{
    ShadowSource& s = m_aSources[source];
    // Starts inside out, so that the first point sets both corners. This holds for coordinates
    // within +-999999.
    Box b(Vector3(999999.0f, 999999.0f, 999999.0f), Vector3(-999999.0f, -999999.0f, -999999.0f));
    for (u32 i = 0; i < 8; ++i)
        b.Extend(s.aViewFrustumPoints[split][i]);
    s.aViewFrustumBox[split] = b;
}

// Builds the orthographic map of one split: the slice and its box first, then a light view looking
// at the box's centre, then bounds measured in that view. Only directional sources are accepted.
bool RendererShadowManager::CSM_ComputeLightMatrices(u8 source, u8 split)
{
    CSM_ComputeViewFrustum(source, split);
    CSM_ComputeViewFrustumPoints(source, split);
    ComputeViewFrustumBoundingBox(source, split);
    ShadowSource& s = m_aSources[source];
    if (s.iType != ShadowSource::kTypeDirectional)
        return false;

    const Box& box = s.aViewFrustumBox[split];
    const Vector3 c = box.GetCenter();
    const f32 r = box.GetDiagonal() * 0.5f;
    // Backs away from the centre against the light by 32 half-diagonals. An orthographic map does
    // not change in scale with this distance; only the depths shift.
    const Vector3 eye = c - s.vDirection * (32.0f * r);
    Vector3 t = -s.qRotation.TransformVector(eye);
    const Quaternion rotation = ViewRotation(s.qRotation);

    const Vector3* p = s.aViewFrustumPoints[split];
    // The longer of the slice's body diagonal and its far-face diagonal. Both depend on the
    // slice's shape and not on where the camera stands or looks, so the texel size stays the same
    // while the camera moves.
    const f32 e06 = (p[6] - p[0]).Length(), e46 = (p[6] - p[4]).Length();
    const f32 extent = e06 > e46 ? e06 : e46;
    if (m_bFixedResolution && m_iMapSize > 0 && extent > 0.0f)
    {
        // Whole texels only, so that the map does not shimmer as the camera
        // moves.
        const f32 texel = extent / (f32)m_iMapSize;
        // With an extent of 102.4 and a map of 1024 a texel is 0.1, so a t.x of 3.34 becomes 3.3.
        // The zero checks above protect this division.
        t.x = Math::Round(t.x / texel, 0) * texel;
        t.y = Math::Round(t.y / texel, 0) * texel;
        t.z = Math::Round(t.z / texel, 0) * texel;
    }
    Matrix44& view = s.aLightView[split];
    view.CreateTransfo(t, rotation, 1.0f);

    Vector3 casters[8], slice[8];
    BoxCorners(m_oCastersBox, casters);
    for (u32 i = 0; i < 8; ++i)
    {
        // Both boxes are turned into light space by their corners, because a box aligned to the
        // world axes is in general not aligned to the light's.
        casters[i] = view.TransformVector34(casters[i]);
        slice[i] = view.TransformVector34(p[i]);
    }
    Box sliceBounds(slice[0], slice[0]), casterBounds(casters[0], casters[0]);
    for (u32 i = 1; i < 8; ++i)
    {
        sliceBounds.Extend(slice[i]);
        casterBounds.Extend(casters[i]);
    }
    Vector2 lo, hi;
    if (m_bFixedResolution)
    {
        // A square of constant size around the view axis. Fitting it to the casters would change
        // the texel size from frame to frame and undo the rounding above.
        lo = Vector2(-extent * 0.5f, -extent * 0.5f);
        hi = Vector2(extent * 0.5f, extent * 0.5f);
    }
    else
    {
        // Keeps only the overlap of slice and casters, as a map area without casters holds no
        // shadow. A slice from -10 to 10 and casters from -4 to 25 give -4 to 10.
        lo = Vector2(fmaxf(sliceBounds.min.x, casterBounds.min.x), fmaxf(sliceBounds.min.y, casterBounds.min.y));
        hi = Vector2(fminf(sliceBounds.max.x, casterBounds.max.x), fminf(sliceBounds.max.y, casterBounds.max.y));
    }
    // Depth: negated view z; the casters in front of the slice still cast.
    const f32 farZ = -sliceBounds.min.z;
    // The far side needs only the slice, since casters behind it cannot shade it. Slice depths of
    // 90 to 110 with casters from 40 give a depth of 70 and planes at 33 and 117.
    const f32 nearZ = fminf(-sliceBounds.max.z, -casterBounds.max.z);
    // At least 1, so that the two planes stay apart even for a flat slice.
    const f32 depth = fmaxf(1.0f, farZ - nearZ);
    s.aLightProjection[split].CreateOrtho(lo, hi, nearZ - 0.1f * depth, farZ + 0.1f * depth);
    // Applied from right to left: world to light view, to clip space, to the 0 to 1 range in which
    // the map is sampled.
    s.aShadowMatrix[split] = m_mBias * s.aLightProjection[split] * view;
    s.aLightFrustum[split].Setup(view, s.aLightProjection[split]);
    return true;
}

// ---------------------------------------------------------------------------
// Trapezoid and point-light faces

bool RendererShadowManager::TSM_Prepare(u8 source)
{
    if (!BuildShadowCasterList(source) || !ComputeShadowCastersBoundingBox(source))
        return false;
    return TSM_ComputeLightMatrices(source);
}

bool RendererShadowManager::TSM_Draw(u8 source)
{
    // Maps are made only when the method choice sees a change: on a device
    // without cascades whose settings never change there is none. The
    // source then draws nothing, rather than its casters into the frame and
    // receivers shadowed by no map.
    if (!m_apMaps[0])
        return true;
    // Only map 0 is used, for point-light faces too. If the casters fail, the receivers are
    // skipped, so they are not darkened from an unfinished map.
    return DrawShadowCasters(source, 0) && DrawShadows(source);
}

// Makes the single perspective map of a directional light or a cube face. The trapezoid is tried
// first where it applies; if it fails, the loop runs once more without it and then ends.
bool RendererShadowManager::TSM_ComputeLightMatrices(u8 source)
{
    ShadowSource& s = m_aSources[source];
    if (s.iType != ShadowSource::kTypePointFace && s.iType != ShadowSource::kTypeDirectional)
        return false;
    Vector3 w = m_pCamera->GetTransform().GetZAxis(Transform::kParentSpace).GetNormalized();
    w = -w;
    f32 cosine = w.Dot(s.vDirection);
    // Rounding can push the dot product just past 1, for which acos returns NaN. It is a true
    // cosine only while vDirection has unit length.
    cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
    const f32 angle = std::fabs(std::acos(cosine)) * 57.29578f;
    bool trapezoid = s.iType == ShadowSource::kTypeDirectional && angle > 25.0f;

    for (;;)
    {
        // The member tells what the last computed source used, while the source's own flag stays
        // valid when several sources are prepared before drawing.
        m_bTrapezoidInUse = trapezoid;
        s.bTrapezoid = trapezoid;
        if (trapezoid)
        {
            TSM_ComputeViewFrustumPoints(source);
            ComputeViewFrustumBoundingBox(source, 0);
        }
        Vector3 t;
        f32 halfAngle, nearZ, farZ;
        const Quaternion rotation = ViewRotation(s.qRotation);
        if (s.iType == ShadowSource::kTypePointFace)
        {
            t = -s.qRotation.TransformVector(s.vPosition);
            // Half of 90 degrees, so that the six faces together cover every direction around the
            // light.
            halfAngle = Math::kPi * 0.25f;
            nearZ = 0.01f;
            farZ = s.fRange;
        }
        else
        {
            // The warp starts from a map around the visible slice, the plain one from a map around
            // the casters.
            const Box& box = trapezoid ? s.aViewFrustumBox[0] : m_oCastersBox;
            const Vector3 c = box.GetCenter();
            const f32 r = box.GetDiagonal() * 0.5f;
            const f32 distance = 32.0f * r;
            t = -s.qRotation.TransformVector(c - s.vDirection * distance);
            // The narrow cone from far away comes close to parallel light. With r = 10 the eye is
            // 320 away and the map reaches 11 to each side of the centre, which holds the whole
            // box with a margin.
            halfAngle = std::atan(1.1f / 32.0f);
            if (trapezoid)
                halfAngle *= 2.0f;
            // With r = 10 the planes lie at 290 and 332.5. The extra room is on the light's side,
            // where casters in front of the box may stand.
            nearZ = distance - 3.0f * r;
            farZ = distance + 1.25f * r;
        }
        s.aLightView[0].CreateTransfo(t, rotation, 1.0f);
        s.aLightProjection[0].CreatePersp(halfAngle, halfAngle, nearZ, farZ);
        if (trapezoid)
        {
            // This reads aLightProjection[0], so the plain projection must be in place and the
            // warp may be multiplied in only afterwards.
            if (!TSM_ComputeLightTrapezoidalMatrix(source, m_pCamera))
            {
                // A degenerate trapezoid: the plain map this frame.
                trapezoid = false;
                continue;
            }
            s.aLightProjection[0] = s.mTrapezoid * s.aLightProjection[0];
        }
        break;
    }
    s.aShadowMatrix[0] = m_mBias * s.aLightProjection[0] * s.aLightView[0];
    s.aLightFrustum[0].Setup(s.aLightView[0], s.aLightProjection[0]);
    return true;
}

// Moves the far plane of a copy of the camera's frustum until it touches the deepest corner of the
// casters' box, inwards or outwards. If the deepest corner is 40 inside the far plane, the plane
// comes 40 nearer.
void RendererShadowManager::TSM_ComputeViewFrustumPoints(u8 source)
{
    ShadowSource& s = m_aSources[source];
    Frustum f = m_pCamera->GetCameraAttributes()->GetFrustum();
    Vector3 corners[8];
    BoxCorners(m_oCastersBox, corners);
    Plane& farPlane = f.planes[kPlaneFar];
    f32 least = farPlane.DistanceTo(corners[0]);
    for (u32 i = 1; i < 8; ++i)
    {
        const f32 d = farPlane.DistanceTo(corners[i]);
        least = d < least ? d : least;
    }
    farPlane.d -= least;
    s.aViewFrustum[0] = f;
    FrustumPoints(f, s.aViewFrustumPoints[0]);
}

// Finds the trapezoid's corners in the projected map. Its axis runs from the centre of the slice's
// near face to that of its far face; b1 and b2 bound the wide far end, t3 and t4 the narrow near
// end.
bool RendererShadowManager::TSM_ComputeLightPostPerspectiveTrapezoidal(u8 source, Object*, Vector3& b1, Vector3& b2,
                                                                       Vector3& t3, Vector3& t4)
{
    ShadowSource& s = m_aSources[source];
    const Matrix44 m = s.aLightProjection[0] * s.aLightView[0];
    Vector3 points[8], casters[8];
    BoxCorners(m_oCastersBox, casters);
    for (u32 i = 0; i < 8; ++i)
    {
        points[i] = Flat(m.TransformVector44(s.aViewFrustumPoints[0][i]));
        casters[i] = Flat(m.TransformVector44(casters[i]));
    }
    Vector3 n = (points[0] + points[1] + points[2] + points[3]) * 0.25f;
    Vector3 f = (points[4] + points[5] + points[6] + points[7]) * 0.25f;
    const Vector3 line = f - n;
    const f32 length = line.Length();
    // Written as a negated comparison so that NaN fails too. Without a usable length the axis has
    // no direction, as when the light looks straight along the view.
    if (!(length > Math::kEpsilon) || !std::isfinite(length))
        return false;
    const Vector3 u = line * (1.0f / length);
    const Vector3 v(-u.y, u.x, 0.0f);

    // The top line moves up to the nearest caster unless one lies behind it.
    f32 forward = -1.0f;
    for (u32 i = 0; i < 8; ++i)
    {
        const f32 along = u.Dot(casters[i] - n);
        const f32 step = along >= 0.0f ? along : 0.0f;
        forward = (forward < 0.0f || step < forward) ? step : forward;
    }
    n = n + u * forward;
    // The base line moves out past the farthest far point.
    f32 out = 0.0f;
    for (u32 i = 4; i < 8; ++i)
    {
        const f32 d = std::fabs(u.Dot(points[i] - f));
        out = d > out ? d : out;
    }
    f = f + u * out;

    // The side edges re-placed on the two lines.
    static const u8 kEdges[4][2] = {{6, 3}, {7, 2}, {5, 0}, {4, 1}};
    // Second points for the top and base lines, which both run at right angles to the axis.
    const Vector3 fv = f + v, nv = n + v;
    for (u32 e = 0; e < 4; ++e)
    {
        const Vector3 a = points[kEdges[e][0]], b = points[kEdges[e][1]];
        f32 x, y;
        Intersect_Lines(a.x, a.y, b.x, b.y, f.x, f.y, fv.x, fv.y, x, y);
        const Vector3 farPoint(x, y, 0.0f);
        Intersect_Lines(a.x, a.y, b.x, b.y, n.x, n.y, nv.x, nv.y, x, y);
        points[kEdges[e][1]] = Vector3(x, y, 0.0f);
        points[kEdges[e][0]] = farPoint;
    }
    f32 top = 0.075f;
    for (u32 i = 0; i < 4; ++i)
    {
        const f32 d = points[i].DistToLine(n, f);
        top = d > top ? d : top;
    }
    // The base begins wider than the top, and the caps below keep it at least 0.01 wider. The
    // sides therefore close towards the top and have an apex for INTERSECT to find.
    f32 base = top + 0.01f;
    for (u32 i = 4; i < 8; ++i)
    {
        const f32 d = points[i].DistToLine(n, f);
        base = d > base ? d : base;
    }
    top = top > 0.3f ? 0.3f : top;
    base = base > 0.51f ? 0.51f : base;
    if (!std::isfinite(top) || !std::isfinite(base) || !std::isfinite(n.x + n.y + f.x + f.y))
        return false;
    b1 = f + v * base;
    b2 = f - v * base;
    t3 = n - v * top;
    t4 = n + v * top;
    return true;
}

// Builds the matrix that stretches the trapezoid to the full -1 to 1 square. The apex of its sides
// acts as the centre of a perspective, so that dividing by W makes the converging sides parallel.
bool RendererShadowManager::TSM_ComputeLightTrapezoidalMatrix(u8 source, Object* camera)
{
    Vector3 b1, b2, t3, t4;
    if (!TSM_ComputeLightPostPerspectiveTrapezoidal(source, camera, b1, b2, t3, t4))
        return false;
    // Half the top edge serves as the x axis of the new frame: "along" measures parallel to it,
    // "across" at right angles to it.
    const Vector3 h = (t3 - t4) * 0.5f;
    auto along = [&h](const Vector3& p) { return h.x * p.x + h.y * p.y; };
    auto across = [&h](const Vector3& p) { return h.y * p.x - h.x * p.y; };

    const float p1[2] = {b1.x, b1.y}, p2[2] = {t4.x, t4.y}, p3[2] = {b2.x, b2.y}, p4[2] = {t3.x, t3.y};
    float apex[2];
    INTERSECT(apex, p1, p2, p3, p4);
    const Vector3 q(apex[0], apex[1], 0.0f);

    const f32 aq = along(q), cq = across(q);
    const f32 kDen = (across(t3) - cq) + (across(t4) - cq);
    const f32 dw = across(t3) - cq;
    if (std::fabs(kDen) < 1e-12f || std::fabs(dw) < 1e-12f)
        return false;
    // The skew that places t3 and t4 at opposite x values; dx then scales t3 to x = 1, which puts
    // t4 at -1.
    const f32 k = -((along(t3) - aq) + (along(t4) - aq)) / kDen;
    const f32 dx = (along(t3) - aq) + k * (across(t3) - cq);
    if (std::fabs(dx) < 1e-12f)
        return false;

    // W = (across(p) - across(q)) / dw: coefficients of x, y and 1.
    const f32 wx = h.y / dw, wy = -h.x / dw, w1 = -cq / dw;
    const f32 xx = (h.x + k * h.y) / dx, xy = (h.y - k * h.x) / dx, x1 = (-aq - k * cq) / dx;
    // W is 1 on the top edge and grows in proportion to the distance from the apex. A base three
    // times as wide as the top has wb = 3.
    const f32 wb = wx * b1.x + wy * b1.y + w1;
    const f32 wt = wx * t3.x + wy * t3.y + w1;
    if (std::fabs(wb) < 1e-12f || std::fabs(wt) < 1e-12f)
        return false;
    const f32 c = -((1.0f + wb) / wb + (1.0f + wt) / wt) * 0.5f;
    const f32 e = (1.0f + c) * wb + 1.0f;
    if (std::fabs(e) < 1e-12f)
        return false;
    // After the divide y is alpha + beta / W. For wb = 3 and wt = 1, alpha is -2 and beta is 3, so
    // the top lands on 1 and the base on -1.
    const f32 alpha = -wb * (1.0f + c) / e, beta = -wb / e;

    Matrix44& t = m_aSources[source].mTrapezoid;
    // The values are given column by column. Clip z passes through unchanged while w does not, so
    // the depth after the divide varies with the warp.
    t = Matrix44(xx, alpha * wx, 0.0f, wx, xy, alpha * wy, 0.0f, wy, 0.0f, 0.0f, 1.0f, 0.0f, x1, alpha * w1 + beta,
                 0.0f, w1);
    for (u32 i = 0; i < 16; ++i)
        if (!std::isfinite(t.m[i]))
            return false;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
