// 3-D curve through control points: poly-line, B-spline, Bezier or
// Catmull-Rom (roads, shape curves, graphics curves).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"

namespace Halvane {
namespace EngineCore {

class Curve3
{
public:
    enum Type : u8
    {
        kTypePolyLine = 0,
        kTypeBSpline = 1,
        kTypeBezier = 2,
        kTypeCatmullRom = 3
    };

    Curve3() : m_iType(kTypePolyLine), m_iReserved0(0), m_iReserved1(0) {}

    void SetType(Type type) { m_iType = (u8)type; }
    u8 GetType() const { return m_iType; }

    // Appends a point and extends the bounds (the first point sets them).
    // False, with the curve unchanged, when the storage cannot grow.
    bool AddPoint(const Vector3& p);
    // Nothing for an index at or past the count; the bounds are kept.
    void RemovePointAt(u32 index);
    // Count 0 and zero bounds; the storage stays allocated.
    void RemoveAllPoints();

    u32 GetPointCount() const { return m_aPoints.GetCount(); }
    const Vector3& GetPointAt(u32 index) const { return m_aPoints[index]; }
    void SetPointAt(u32 index, const Vector3& p) { m_aPoints[index] = p; }
    const Box& GetBoundingBox() const { return m_oBounds; }

    // Point at t in [0, 1] (clamped): the origin without points, the point
    // with one, the straight segment with two. An unknown type with three or
    // more points gives (0, 0, 0).
    Vector3 Evaluate(float t) const;

private:
    u8 m_iType;
    u8 m_iReserved0;
    u16 m_iReserved1;
    Box m_oBounds;
    Array<Vector3, 0> m_aPoints;
};

} // namespace EngineCore
} // namespace Halvane
