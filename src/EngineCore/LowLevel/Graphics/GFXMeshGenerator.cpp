/*
 * Builds procedural shapes as plain vertex lists and turns them into subset geometry. A generator
 * works out its corners into a VertexList, and Fill then copies that list into a vertex buffer,
 * attaches it to the subset, sets the primitive type and runs the finishing steps the shape asks
 * for. The order of those steps matters: normals come first, then the index buffer, then its
 * optimisation. The height map is the exception, filling its tiles unfinished and finishing them
 * together at the end while it reports progress through the generator object.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXCameraModel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Halvane {
namespace EngineCore {

namespace {

const float kPi = 3.14159265358979f;
const float kTwoPi = 2.0f * kPi;

// Lives as long as the program and is handed out by address, so callers of GetInstance must not
// delete it and see the same progress values.
GFXMeshGenerator oTheMeshGenerator;

// Holds what Fill copies per vertex: 12 bytes of position, 12 of normal and 8 of texture
// coordinates.
struct GenVertex
{
    Vector3 p;
    Vector3 n;
    Vector2 uv;
};

// The vertices of one subset, written in order.
class VertexList
{
public:
    // The zero normal is a placeholder for shapes whose normals are computed after filling. A
    // failed append is remembered instead of returned, so generators can append freely and Fill
    // tests once.
    void Add(const Vector3& p, const Vector2& uv, const Vector3& n = Vector3(0.0f, 0.0f, 0.0f))
    {
        GenVertex v;
        v.p = p;
        v.n = n;
        v.uv = uv;
        if (m_aVertices.Add(v) == kInvalidIndex)
            m_bFailed = true;
    }
    // Leaves the three normals at zero. A shape built this way needs a finish that computes
    // normals, or must compute them later as the height map does. The order of a, b and c decides
    // which side is the front.
    void Triangle(const Vector3& a, const Vector2& ta, const Vector3& b, const Vector2& tb, const Vector3& c,
                  const Vector2& tc)
    {
        Add(a, ta);
        Add(b, tb);
        Add(c, tc);
    }
    u32 GetCount() const { return m_aVertices.GetCount(); }
    const GenVertex& operator[](u32 i) const { return m_aVertices[i]; }
    bool Failed() const { return m_bFailed; }
    // The generators ignore the result: a list that could not reserve still tries to grow in Add,
    // and a failure there marks it.
    bool Reserve(u32 n) { return m_aVertices.Reserve(n); }

private:
    Array<GenVertex, 14> m_aVertices;
    // Stays set once an append has failed, so a list with a gap is refused by Fill even if later
    // appends succeed.
    bool m_bFailed = false;
};

enum Finish
{
    kFinishNone,        // vertices only
    kFinishIndexed,     // index buffer built and optimised
    kFinishFull,        // flat normals, index buffer, optimised
    kFinishFullAveraged // as full, then averaged normals
};

// Writes the vertices into a new format-1 buffer of subset (made here, or
// made by the caller and passed in with its reference) and finishes it.
bool Fill(GFXMeshSubset* subset, const VertexList& vertices, GFXMeshSubset::PrimitiveType type, Finish finish,
          GFXVertexBuffer* made = nullptr)
{
    // Fill takes over the caller's reference to made: it is released on refusal as well as on
    // success, so the caller must not release it again.
    GFXVertexBuffer* vb = made;
    if (!subset || vertices.Failed())
    {
        if (vb)
            vb->Release();
        return false;
    }
    if (!vb && !GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic,
                                        vertices.GetCount(), &vb))
    {
        // Drops whatever the failed creation may have left in vb.
        if (vb)
            vb->Release();
        return false;
    }
    if (vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        for (u32 i = 0; i < vertices.GetCount(); ++i)
        {
            const GenVertex& v = vertices[i];
            // Components are addressed through the buffer, so this copy does not depend on how the
            // format lays them out within a vertex.
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentPosition), &v.p.x, 12);
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentNormal), &v.n.x, 12);
            std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentTexCoord0), &v.uv.x, 8);
        }
        vb->Unlock();
    }
    // The subset has to take its reference before ours goes, otherwise the release below would
    // drop the last one.
    subset->SetVB(vb);
    vb->Release();
    subset->SetPrimitiveType(type);
    if (finish == kFinishFull || finish == kFinishFullAveraged)
    {
        // Flat normals are computed while each triangle of the list still has three vertices of
        // its own. Averaging works on the normals already there, so it can only follow.
        subset->ComputeNormals();
        if (finish == kFinishFullAveraged)
            subset->AverageNormals();
    }
    if (finish != kFinishNone)
    {
        subset->BuildIB();
        subset->OptimizeIB();
    }
    return true;
}

// A corner of a box from its sign letters ("+-+").
Vector3 Corner(const char* signs, const Vector3& half, const Vector3& centre)
{
    // Any letter other than '+' counts as minus. With half (1, 2, 3) and centre (0, 0, 0), "+-+"
    // gives (1, -2, 3).
    return centre + Vector3(signs[0] == '+' ? half.x : -half.x, signs[1] == '+' ? half.y : -half.y,
                            signs[2] == '+' ? half.z : -half.z);
}

// Rings around an axis for cylinders and cones: ring j of m lies at
// height * j / m along the unit axis. The two side directions are at right
// angles to the axis and not normalised.
struct AxisRings
{
    Vector3 base, a, d1, d2;
    float height;
    u32 m;

    AxisRings(const Vector3& basePoint, const Vector3& axis, float h, u32 rings) : base(basePoint), height(h), m(rings)
    {
        // A null axis stays null: every ring then lies on the base point.
        a = axis.GetNormalized();
        // The helper direction must not be parallel to the axis, or the cross products below would
        // vanish. An axis with |a.y| over 0.5 cannot be parallel to Z, and one with |a.y| up to
        // 0.5 cannot be parallel to Y.
        const Vector3 r = fabsf(a.y) > 0.5f ? Vector3(0.0f, 0.0f, 1.0f) : Vector3(0.0f, 1.0f, 0.0f);
        // (a x r) x a is the part of r at right angles to a, and d1 is then at right angles to
        // both. For the axis (0, 1, 0), r is Z, which gives d2 = (0, 0, 1) and d1 = (-1, 0, 0).
        d2 = a.Cross(r).Cross(a);
        d1 = d2.Cross(a);
    }
    Vector3 At(u32 j, float radius, float theta) const
    {
        // j runs from 0 at the base to m at the top. The product with the float height comes
        // first, so the division is not an integer one: height 10, j 1 and m 4 give 2.5.
        return base + a * (height * j / m) + d1 * (radius * cosf(theta)) + d2 * (radius * sinf(theta));
    }
    // U goes round once and V falls from 1 at the base to 0 at the top; ring 1 of 4 has V 0.75.
    // The last side ends at U 1 instead of wrapping to 0, so the texture does not run backwards
    // across it.
    Vector2 SideUV(u32 j, float theta) const { return Vector2(theta / kTwoPi, 1.0f - (float)j / m); }
    Vector3 Top() const { return base + a * height; }
};

// Point k of the 32 steps of pi / 16 round a circle in XY.
Vector3 OnCircle(float radius, u32 k)
{
    // Step 8 is a quarter turn, (0, radius), and step 32 the full turn back to the start.
    const float a = k * (kPi / 16.0f);
    return Vector3(radius * cosf(a), radius * sinf(a), 0.0f);
}

} // namespace

GFXMeshGenerator* GFXMeshGenerator::GetInstance()
{
    return &oTheMeshGenerator;
}

// The second parameter is unused. With no finishing step the normals stay zero.
bool GFXMeshGenerator::GenerateLine(GFXMeshSubset* subset, float)
{
    VertexList v;
    v.Add(Vector3(0.0f, 0.0f, 0.0f), Vector2(0.0f, 0.0f));
    v.Add(Vector3(1.0f, 1.0f, 1.0f), Vector2(0.0f, 0.0f));
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeLineList, kFinishNone);
}

bool GFXMeshGenerator::GenerateBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre)
{
    static const char* const kCorners[8] = {"+++", "-++", "+-+", "++-", "--+", "-+-", "+--", "---"};
    const Vector3 half = size * 0.5f, quarter = size * 0.25f;
    // No normals are computed for line lists here, so every vertex is given this one.
    const Vector3 up(0.0f, 1.0f, 0.0f);
    const Vector2 uv(0.0f, 0.0f);
    VertexList v;
    for (const char* signs : kCorners)
    {
        const Vector3 c = Corner(signs, half, centre);
        for (u32 axis = 0; axis < 3; ++axis)
        {
            // A quarter of the size along the axis, towards the centre.
            Vector3 end = c;
            // With a size of 4 along the axis, half is 2 and quarter is 1, so the tick from the
            // corner at 2 ends at 1. The two ticks on one edge thus leave its middle half open.
            end[axis] += signs[axis] == '+' ? -quarter[axis] : quarter[axis];
            v.Add(c, uv, up);
            v.Add(end, uv, up);
        }
    }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeLineList, kFinishNone);
}

bool GFXMeshGenerator::GenerateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre)
{
    struct Row
    {
        const char* corners[3];
        Vector2 uv[3];
    };
    // Two rows make one face, in the order +y, -y, -x, +x, +z, -z. The corner order carries the
    // facing: for a half size of 1 the first row has the edges (0, 0, -2) and (-2, 0, -2), whose
    // cross product (0, 4, 0) points out of the top. Swapping two corners, with their texture
    // coordinates, would turn the triangle inwards.
    static const Row kRows[12] = {
        {{"+++", "++-", "-+-"}, {{1, 1}, {1, 0}, {0, 0}}}, {{"-+-", "-++", "+++"}, {{0, 0}, {0, 1}, {1, 1}}},
        {{"+-+", "---", "+--"}, {{1, 1}, {0, 0}, {1, 0}}}, {{"---", "+-+", "--+"}, {{0, 0}, {1, 1}, {0, 1}}},
        {{"-++", "-+-", "---"}, {{1, 1}, {1, 0}, {0, 0}}}, {{"---", "--+", "-++"}, {{0, 0}, {0, 1}, {1, 1}}},
        {{"+++", "+--", "++-"}, {{1, 1}, {0, 0}, {1, 0}}}, {{"+--", "+++", "+-+"}, {{0, 0}, {1, 1}, {0, 1}}},
        {{"+++", "--+", "+-+"}, {{1, 1}, {0, 0}, {1, 0}}}, {{"--+", "+++", "-++"}, {{0, 0}, {1, 1}, {0, 1}}},
        {{"++-", "+--", "---"}, {{1, 1}, {1, 0}, {0, 0}}}, {{"---", "-+-", "++-"}, {{0, 0}, {0, 1}, {1, 1}}},
    };
    const Vector3 half = size * 0.5f;
    VertexList v;
    for (const Row& r : kRows)
        for (u32 k = 0; k < 3; ++k)
            v.Add(Corner(r.corners[k], half, centre), r.uv[k]);
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

bool GFXMeshGenerator::GeneratePlane(GFXMeshSubset* subset, const Vector3& centre, const Vector3& axisU,
                                     const Vector3& axisV, float width, float height, float cell)
{
    if (!subset)
        return false;
    // The cell is cut to the shorter side, so that a small plane still gets one whole cell. Width
    // 5, height 2 and cell 3 become cell 2.
    if (cell > width)
        cell = width;
    if (cell > height)
        cell = height;
    // A side over the cell that is not a whole count from 0 to 2^32 (a cell
    // of 0, sides of opposite signs, no number) has no cell count: its
    // conversion to an integer would be undefined. Such a plane is refused.
    const float across = width / cell, along = height / cell;
    // The range tests are negated as a whole so that NaN, for which every comparison is false, is
    // refused too; 0 / 0 is such a case.
    if (!(across >= 0.0f && across < 4294967296.0f) || !(along >= 0.0f && along < 4294967296.0f))
        return false;
    // Cell boundaries along one side: whole cells, then the remainder.
    auto cuts = [cell](float length, Array<float>& out) {
        // Length 5 with cell 2 gives the cuts 0, 2 and 4, then 5 for the remainder of 1. A
        // remainder under 0.000001 is dropped, which avoids a sliver of a cell caused by rounding.
        const u32 whole = (u32)floorf(length / cell);
        for (u32 i = 0; i <= whole; ++i)
            out.Add(cell * i);
        if (length - cell * whole >= 0.000001f)
            out.Add(length);
    };
    Array<float> us, vs;
    cuts(width, us);
    cuts(height, vs);
    const Vector3 u = axisU.GetNormalized(), w = axisV.GetNormalized();
    // Turns distances along the two sides, counted from 0, into a point; subtracting half of each
    // side puts the middle of the rectangle on centre.
    auto at = [&](float pu, float pv) { return centre + u * (pu - width * 0.5f) + w * (pv - height * 0.5f); };
    VertexList v;
    // Four triangles of three vertices per cell: 4 cuts by 2 cuts are 3 cells, so 36 vertices.
    v.Reserve((us.GetCount() - 1) * (vs.GetCount() - 1) * 12);
    for (u32 i = 0; i + 1 < us.GetCount(); ++i)
        for (u32 j = 0; j + 1 < vs.GetCount(); ++j)
        {
            const float ua = us[i], ub = us[i + 1], va = vs[j], vb = vs[j + 1];
            const Vector3 pc = at((ua + ub) * 0.5f, (va + vb) * 0.5f);
            const Vector2 mid(0.5f, 0.5f);
            // Each triangle joins one edge of the cell to its middle. On a unit cell this one has
            // the edges (-0.5, 0.5) and (-1, 0), whose cross product is +0.5, so it faces axisU x
            // axisV. The texture coordinates cover 0 to 1 in every cell, so a remainder cell
            // squeezes the whole texture into its smaller area.
            v.Triangle(at(ub, va), Vector2(0, 1), pc, mid, at(ua, va), Vector2(0, 0));
            v.Triangle(at(ub, vb), Vector2(1, 1), pc, mid, at(ub, va), Vector2(0, 1));
            v.Triangle(at(ua, vb), Vector2(1, 0), pc, mid, at(ub, vb), Vector2(1, 1));
            v.Triangle(at(ua, va), Vector2(0, 0), pc, mid, at(ua, vb), Vector2(1, 0));
        }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

bool GFXMeshGenerator::GenerateDisk(GFXMeshSubset* subset, float radius)
{
    const Vector2 uv(0.0f, 0.0f);
    VertexList v;
    // Going from k to k + 1 is counter-clockwise seen from +Z, which is what makes the disk face
    // that way.
    for (u32 k = 0; k < 32; ++k)
        v.Triangle(Vector3(0.0f, 0.0f, 0.0f), uv, OnCircle(radius, k), uv, OnCircle(radius, k + 1), uv);
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

bool GFXMeshGenerator::GenerateCircle(GFXMeshSubset* subset, float radius)
{
    const Vector2 uv(0.0f, 0.0f);
    VertexList v;
    for (u32 k = 0; k < 32; ++k)
        v.Add(OnCircle(radius, k), uv);
    // The strip is closed with the exact start point. OnCircle(radius, 32) would take the sine of
    // a rounded two pi and miss it slightly.
    v.Add(Vector3(radius, 0.0f, 0.0f), uv);
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeLineStrip, kFinishNone);
}

bool GFXMeshGenerator::GenerateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, u8 n)
{
    if (!subset)
        return false;
    // n counts the steps in both directions: n = 4 gives 90 and 45 degrees, 16 cells and 96
    // vertices. With n = 0 the loops do not run and the list stays empty.
    const float dLong = 360.0f / n, dLat = 180.0f / n, toRad = kPi / 180.0f;
    auto at = [&](float d, float t) {
        return centre + Vector3(cosf(d * toRad) * sinf(t * toRad), cosf(t * toRad), sinf(d * toRad) * sinf(t * toRad)) *
                            radius;
    };
    auto uv = [](float d, float t) { return Vector2(d / 360.0f, t / 180.0f); };
    VertexList v;
    v.Reserve(6u * n * n);
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j)
        {
            const float d = dLong * i, t = dLat * j, d1 = d + dLong, t1 = t + dLat;
            // t is measured from the +Y pole. In the first row both upper corners are the pole, so
            // this triangle has no area; in the last row the same happens to the second one.
            v.Triangle(at(d, t), uv(d, t), at(d1, t), uv(d1, t), at(d1, t1), uv(d1, t1));
            v.Triangle(at(d1, t1), uv(d1, t1), at(d, t1), uv(d, t1), at(d, t), uv(d, t));
        }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFullAveraged);
}

bool GFXMeshGenerator::GenerateCylinder(GFXMeshSubset* subset, float radius, float height, const Vector3& axis,
                                        const Vector3& base, u8 n, u8 m, bool baseCap, bool topCap)
{
    if (!subset)
        return false;
    // Without rings (m = 0) a cap's rim would lie at height * 0 / 0 along
    // the axis, a position that is no number: a capped cylinder of no ring
    // is refused. Without caps it has no vertex.
    if (m == 0 && n != 0 && (baseCap || topCap))
        return false;
    const AxisRings rings(base, axis, height, m);
    const float delta = kTwoPi / n;
    auto q = [&](float theta, u32 j) { return rings.At(j, radius, theta); };
    auto tq = [&](float theta, u32 j) { return rings.SideUV(j, theta); };
    // Maps the rim onto a circle of radius 0.5 around the middle of the texture, where the cap's
    // centre vertex sits.
    auto cap = [](float phi) { return Vector2(0.5f + 0.5f * cosf(phi), 0.5f - 0.5f * sinf(phi)); };
    const Vector3 top = rings.Top();
    const Vector2 mid(0.5f, 0.5f);
    VertexList v;
    // The largest request, 255 sides by 255 rings with both caps, is 391,680 vertices, so the u32
    // arithmetic does not overflow.
    v.Reserve(6u * n * m + (baseCap ? 3u * n : 0) + (topCap ? 3u * n : 0));
    for (u32 i = 0; i < n; ++i)
    {
        // Both angles are multiplied out from i instead of being added up, so the end of one side
        // is exactly the start of the next and no gap opens between them.
        const float th = delta * i, th1 = delta * (i + 1);
        for (u32 j = 0; j < m; ++j)
        {
            v.Triangle(q(th, j), tq(th, j), q(th1, j), tq(th1, j), q(th1, j + 1), tq(th1, j + 1));
            v.Triangle(q(th1, j + 1), tq(th1, j + 1), q(th, j + 1), tq(th, j + 1), q(th, j), tq(th, j));
        }
        // The base cap takes the rim backwards and the top cap forwards, so that one faces against
        // the axis and the other along it.
        if (baseCap)
            v.Triangle(q(th1, 0), cap(th1), q(th, 0), cap(th), base, mid);
        if (topCap)
            v.Triangle(q(th, m), cap(th), q(th1, m), cap(th1), top, mid);
    }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

bool GFXMeshGenerator::GenerateCone(GFXMeshSubset* subset, float radius, float height, const Vector3& axis,
                                    const Vector3& base, u8 n, u8 m, bool baseCap)
{
    if (!subset)
        return false;
    // Without rings (m = 0) the apex triangle would stand on ring -1, at an
    // endless distance, and the walk down the rings would not end. The cone
    // then has 3n + 6n(m - 1) vertices, plus 3n with the cap: fewer than
    // none without the cap (no buffer can hold them: refused) and none with
    // it (an empty buffer).
    if (m == 0)
    {
        if (n != 0 && !baseCap)
            return false;
        return Fill(subset, VertexList(), GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
    }
    const AxisRings rings(base, axis, height, m);
    const float delta = kTwoPi / n;
    // The radius shrinks evenly to nothing at the top: ring 1 of 4 has 0.75 of it.
    auto ring = [&](u32 j, float theta) { return rings.At(j, radius * (1.0f - (float)j / m), theta); };
    auto tr = [&](u32 j, float theta) { return rings.SideUV(j, theta); };
    auto cap = [](float phi) { return Vector2(0.5f + 0.5f * cosf(phi), 0.5f + 0.5f * sinf(phi)); };
    const Vector3 apex = rings.Top();
    VertexList v;
    v.Reserve(3u * n + 6u * n * (m - 1) + (baseCap ? 3u * n : 0));
    for (u32 i = 0; i < n; ++i)
    {
        const float th = delta * i, th1 = delta * (i + 1);
        // The topmost band is a single triangle, because ring m would have radius 0 and a second
        // one would have no area.
        v.Triangle(ring(m - 1, th), tr(m - 1, th), ring(m - 1, th1), tr(m - 1, th1), apex, Vector2(1.0f, 1.0f));
        // Walks from ring m - 2 down to 0. Testing before the decrement keeps the unsigned k from
        // wrapping, and with m = 1 the body is skipped.
        for (u32 k = m - 1; k-- > 0;)
        {
            v.Triangle(ring(k, th), tr(k, th), ring(k, th1), tr(k, th1), ring(k + 1, th1), tr(k + 1, th1));
            v.Triangle(ring(k + 1, th1), tr(k + 1, th1), ring(k + 1, th), tr(k + 1, th), ring(k, th), tr(k, th));
        }
        if (baseCap)
            v.Triangle(ring(0, th1), cap(th1), ring(0, th), cap(th), base, Vector2(0.5f, 0.5f));
    }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

bool GFXMeshGenerator::GenerateCameraGizmo(GFXMesh* mesh)
{
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    if (!subset)
        return false;
    using namespace GFXCameraModel;
    auto vector = [](const f32* v) { return Vector3(v[0], v[1], v[2]); };
    // The model is drawn twice its size, lifted above the origin.
    VertexList v;
    v.Reserve(3 * (u32)(sizeof(kCameraFaces) / sizeof(kCameraFaces[0])));
    // A face is read as nine indices: three positions, then three normals, then three texture
    // coordinates.
    for (const u8* face : kCameraFaces)
        for (u32 k = 0; k < 3; ++k)
        {
            const f32* uv = kCameraTexCoords[face[6 + k]];
            // A model point (1, 1, 1) ends at (2, 2.3, 2). The normals are taken as they are,
            // since an even scale does not turn them.
            v.Add(vector(kCameraPositions[face[k]]) * 2.0f + Vector3(0.0f, 0.3f, 0.0f), Vector2(uv[0], uv[1]),
                  vector(kCameraNormals[face[3 + k]]));
        }
    // The model brings its own normals; a full finish would replace them with flat ones.
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishIndexed);
}

bool GFXMeshGenerator::GenerateVRCube(GFXMesh* mesh, const Vector3& size)
{
    struct Face
    {
        const char* corners[4];
        Vector2 uv[4];
    };
    // The corners go round each face as seen from inside the box. For a half size of 1 the first
    // face, at -z, has the edges (-2, 0, 0) and (-2, -2, 0), whose cross product (0, 0, 4) points
    // back to the centre.
    static const Face kFaces[6] = {
        {{"++-", "-+-", "---", "+--"}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{"+++", "++-", "+--", "+-+"}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{"+++", "+-+", "--+", "-++"}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {{"-++", "--+", "---", "-+-"}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {{"+++", "-++", "-+-", "++-"}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{"+-+", "+--", "---", "--+"}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    };
    if (!mesh)
        return false;
    // Every subset and buffer is made before any is filled, so a failure
    // leaves no buffer behind.
    GFXMeshSubset* subsets[6] = {};
    GFXVertexBuffer* buffers[6] = {};
    bool ok = true;
    for (u32 f = 0; f < 6 && ok; ++f)
    {
        subsets[f] = mesh->CreateSubset();
        ok = subsets[f] && GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic,
                                                   6, &buffers[f]);
    }
    if (!ok)
    {
        for (GFXVertexBuffer* vb : buffers)
            if (vb)
                vb->Release();
        return false;
    }
    const Vector3 half = size * 0.5f, origin(0.0f, 0.0f, 0.0f);
    for (u32 f = 0; f < 6; ++f)
    {
        VertexList v;
        const Face& face = kFaces[f];
        // Splits the four corners into the triangles 0-1-2 and 2-3-0, six vertices to match the
        // size the buffers were created with.
        for (u32 k : {0u, 1u, 2u, 2u, 3u, 0u})
            v.Add(Corner(face.corners[k], half, origin), face.uv[k]);
        // Fill takes over the reference in buffers[f], so nothing is left to release here.
        Fill(subsets[f], v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull, buffers[f]);
    }
    return true;
}

bool GFXMeshGenerator::GenerateHeightMap(GFXMesh* mesh, const Vector3& scale, u32 width, u32 height,
                                         const u8* samples, u32 tile)
{
    if (!mesh || !samples || width == 0 || height == 0 || tile == 0)
        return false;
    // Height of grid corner (c, r): the mean of the four samples around it,
    // indices clamped to the map.
    auto corner = [&](u32 c, u32 r) {
        float sum = 0.0f;
        for (u32 dr = 0; dr < 2; ++dr)
            for (u32 dc = 0; dc < 2; ++dc)
            {
                // Signed 64-bit indices let row or column 0 step to -1 and be clamped instead of
                // wrapping round. Corner (0, 0) reads sample 0 four times and so gets exactly its
                // height, while corner (1, 1) averages the first two samples of the first two
                // rows.
                const i64 rr = (i64)r - 1 + dr, cc = (i64)c - 1 + dc;
                const u32 row = rr < 0 ? 0 : (rr >= (i64)height ? height - 1 : (u32)rr);
                const u32 col = cc < 0 ? 0 : (cc >= (i64)width ? width - 1 : (u32)cc);
                sum += samples[(u64)row * width + col];
            }
        // Centres the grid on the origin: with a width of 4, c runs from 0 to 4 and x from -2 to 2
        // times scale.x.
        return Vector3(scale.x * ((float)c - width * 0.5f), scale.y * sum * 0.25f, scale.z * ((float)r - height * 0.5f));
    };
    BeginProgressUpdate();
    SetProgressValue(0);
    SetProgressTotal(width * height);
    EndProgressUpdate();
    // Subsets the mesh already had lie below this index and are left out of the finishing below.
    const u32 first = mesh->GetSubsetCount();
    u32 done = 0;
    for (u32 tc = 0; tc < width; tc += tile)
        for (u32 tr = 0; tr < height; tr += tile)
        {
            GFXMeshSubset* subset = mesh->CreateSubset();
            if (!subset)
                return false;
            // The last tile of a row or column is cut at the map's edge: width 10 with tile 4
            // gives 0-4, 4-8 and 8-10.
            const u32 cEnd = tc + tile < width ? tc + tile : width, rEnd = tr + tile < height ? tr + tile : height;
            VertexList v;
            v.Reserve((cEnd - tc) * (rEnd - tr) * 6);
            // Divides by the full tile size, so a cut tile shows just part of the texture at the
            // usual scale: 2 cells of 4 reach 0.5.
            auto uv = [&](u32 c, u32 r) { return Vector2((float)(r - tr) / tile, (float)(c - tc) / tile); };
            for (u32 c = tc; c < cEnd; ++c)
                for (u32 r = tr; r < rEnd; ++r)
                {
                    // With positive x and z scales both triangles of a cell face +Y; the order of
                    // the corners decides it.
                    v.Triangle(corner(c, r), uv(c, r), corner(c + 1, r + 1), uv(c + 1, r + 1), corner(c + 1, r),
                               uv(c + 1, r));
                    v.Triangle(corner(c, r + 1), uv(c, r + 1), corner(c + 1, r + 1), uv(c + 1, r + 1), corner(c, r),
                               uv(c, r));
                    BeginProgressUpdate();
                    SetProgressValue(++done);
                    EndProgressUpdate();
                }
            if (!Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishNone))
                return false;
        }
    // Finishing: normals, averaged normals, index buffers, their optimisation.
    const u32 last = mesh->GetSubsetCount();
    // One step is run over all new subsets before the next begins. Averaging needs the computed
    // normals, and optimising needs the index buffer that the step before it built.
    for (u32 step = 0; step < 4; ++step)
    {
        for (u32 i = first; i < last; ++i)
        {
            GFXMeshSubset* s = mesh->GetSubset(i);
            if (step == 0)
                s->ComputeNormals();
            else if (step == 1)
                s->AverageNormals();
            else if (step == 2)
                s->BuildIB();
            else
                s->OptimizeIB();
        }
        BeginProgressUpdate();
        SetProgressValue(++done);
        EndProgressUpdate();
    }
    mesh->ComputeBoundingVolumes();
    return true;
}

bool GFXMeshGenerator::GenerateQuad(GFXMesh* mesh)
{
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    // A cell as long as the sides gives the cuts 0 and 1 both ways, so one cell of 12 vertices.
    return subset && GeneratePlane(subset, Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f),
                                   Vector3(0.0f, 1.0f, 0.0f), 1.0f, 1.0f, 1.0f);
}

bool GFXMeshGenerator::GeneratePerspectiveCorrectionPlane(GFXMesh* mesh)
{
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    if (!subset)
        return false;
    auto g = [](u32 t) { return ((float)t - 8.0f) + sinf(((float)t - 8.0f) * kPi / 8.0f); };
    auto at = [&](u32 k, u32 i) { return Vector3(g(k), g(i), 0.0f); };
    auto uv = [](u32 k, u32 i) { return Vector2(k / 16.0f, 1.0f - i / 16.0f); };
    VertexList v;
    v.Reserve(16 * 16 * 6);
    for (u32 i = 0; i < 16; ++i)
        for (u32 k = 0; k < 16; ++k)
        {
            v.Triangle(at(k + 1, i + 1), uv(k + 1, i + 1), at(k, i + 1), uv(k, i + 1), at(k, i), uv(k, i));
            v.Triangle(at(k + 1, i), uv(k + 1, i), at(k + 1, i + 1), uv(k + 1, i + 1), at(k, i), uv(k, i));
        }
    return Fill(subset, v, GFXMeshSubset::kPrimitiveTypeTriangleList, kFinishFull);
}

} // namespace EngineCore
} // namespace Halvane
