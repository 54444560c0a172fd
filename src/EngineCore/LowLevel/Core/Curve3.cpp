#include "EngineCore/LowLevel/Core/Curve3.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool Curve3::AddPoint(const Vector3& p)
{
    const bool first = m_aPoints.IsEmpty();
    if (m_aPoints.Add(p) == kInvalidIndex)
    {
        Log::ErrorF(LogCategory::kNone, "Curve3::AddPoint : cannot store point %u", m_aPoints.GetCount());
        return false;
    }
    if (first)
        m_oBounds = Box(p, p);
    else
        m_oBounds.Extend(p);
    return true;
}

void Curve3::RemovePointAt(u32 index)
{
    if (index < m_aPoints.GetCount())
        m_aPoints.RemoveAt(index, 1);
}

void Curve3::RemoveAllPoints()
{
    m_aPoints.RemoveAll(false);
    m_oBounds = Box();
}

Vector3 Curve3::Evaluate(float t) const
{
    const u32 n = m_aPoints.GetCount();
    if (n == 0)
        return Vector3();
    if (n == 1)
        return m_aPoints[0];
    t = Math::ClampUnit(t);
    if (n == 2)
        return m_aPoints[0] + (m_aPoints[1] - m_aPoints[0]) * t;

    const u32 c = n - 1;
    const float s = t * (float)c;
    switch (m_iType)
    {
    case kTypePolyLine:
    {
        u32 i = (u32)s;
        if (i > c)
            i = c;
        const u32 j = (i + 1 < c) ? i + 1 : c;
        if (i == j)
            return m_aPoints[i];
        return m_aPoints[i] + (m_aPoints[j] - m_aPoints[i]) * ((s - (float)i) / (float)(j - i));
    }
    case kTypeBSpline:
    case kTypeBezier:
    {
        u32 d = (u32)s;
        if (d >= c)
            return m_aPoints[c];
        d -= d % 3;
        Vector3 p[4];
        p[0] = m_aPoints[d];
        p[1] = m_aPoints[d + 1];
        p[2] = (d + 2 < n) ? m_aPoints[d + 2] : p[1];
        p[3] = (d + 3 < n) ? m_aPoints[d + 3] : p[2];
        const u32 span = (c - d < 3) ? c - d : 3;
        const float f = (s - (float)d) / (float)span;
        Vector3 r;
        for (u32 k = 0; k < 3; ++k)
            r[k] = (m_iType == kTypeBSpline) ? Math::EvaluateBSpline(p[0][k], p[1][k], p[2][k], p[3][k], f)
                                             : Math::EvaluateBezier(p[0][k], p[1][k], p[2][k], p[3][k], f);
        return r;
    }
    case kTypeCatmullRom:
    {
        u32 d = (u32)s;
        if (d > c)
            d = c;
        const u32 j = (d + 1 < c) ? d + 1 : c;
        if (d == j)
            return m_aPoints[d];
        const Vector3& p0 = m_aPoints[d == 0 ? 0 : d - 1];
        const Vector3& p1 = m_aPoints[d];
        const Vector3& p2 = m_aPoints[j];
        const Vector3& p3 = m_aPoints[j + 1 == n ? j : j + 1];
        const float f = (s - (float)d) / (float)(j - d);
        Vector3 r;
        for (u32 k = 0; k < 3; ++k)
            r[k] = Math::EvaluateCatmullRom(p0[k], p1[k], p2[k], p3[k], f);
        return r;
    }
    default:
        return Vector3();
    }
}

} // namespace EngineCore
} // namespace Halvane
