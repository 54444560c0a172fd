/*
 * Keeps a triangle list and the local box around it, and turns that box into a world box on
 * request. The box is a cache: adding a triangle leaves it alone, so ComputeLocalBoundingBox must
 * run after the last one, as Load does. Records hold the triangles only.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

void ObjectOccluderAttributes::AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c)
{
    Triangle t;
    t.a = a;
    t.b = b;
    t.c = c;
    m_aTriangles.Add(t);
}

void ObjectOccluderAttributes::ComputeLocalBoundingBox()
{
    if (m_aTriangles.GetCount() == 0)
    {
        m_oLocalBox = Box(Vector3(0, 0, 0), Vector3(0, 0, 0));
        return;
    }
    // Starting from a real corner keeps the origin out of the box: corners with x from 5 to 7 give
    // 5 to 7, not 0 to 7.
    m_oLocalBox = Box(m_aTriangles[0].a, m_aTriangles[0].a);
    for (u32 i = 0; i < m_aTriangles.GetCount(); ++i)
    {
        m_oLocalBox.Extend(m_aTriangles[i].a);
        m_oLocalBox.Extend(m_aTriangles[i].b);
        m_oLocalBox.Extend(m_aTriangles[i].c);
    }
}

bool ObjectOccluderAttributes::Copy(const Object* source)
{
    const ObjectOccluderAttributes* o = source ? source->GetOccluderAttributes() : nullptr;
    // Copying from itself would empty the list before it is read.
    if (!o || o == this)
        return true;
    m_aTriangles.RemoveAll(false);
    for (u32 i = 0; i < o->m_aTriangles.GetCount(); ++i)
        m_aTriangles.Add(o->m_aTriangles[i]);
    m_oLocalBox = o->m_oLocalBox;
    return true;
}

bool ObjectOccluderAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << m_aTriangles.GetCount();
    for (u32 i = 0; i < m_aTriangles.GetCount(); ++i)
        file << m_aTriangles[i].a << m_aTriangles[i].b << m_aTriangles[i].c;
    return file.EndWriteSection();
}

bool ObjectOccluderAttributes::Load(File& file, u8)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // 36 bytes is one stored triangle: three corners of three four-byte floats.
    const u32 count = ObjectRecordIO::ReadCount(file, end, 36, "occluder triangles");
    for (u32 i = 0; i < count; ++i)
    {
        Vector3 a, b, c;
        file >> a >> b >> c;
        AddTriangle(a, b, c);
    }
    // The box is not in the record, so it is rebuilt once all triangles are in.
    ComputeLocalBoundingBox();
    return file.EndReadSection();
}

bool ObjectOccluderAttributes::ComputeBoundingBox(Box& out) const
{
    // An all-zero local box counts as having no geometry.
    if (m_oLocalBox.IsNull() || !m_pObject)
    {
        out = Box(Vector3(0, 0, 0), Vector3(0, 0, 0));
        return false;
    }
    out = m_pObject->GetTransform().LocalToGlobal(m_oLocalBox);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
