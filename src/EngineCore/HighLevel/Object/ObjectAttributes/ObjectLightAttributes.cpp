/*
 * Works out a light's effective reach and box, copies its settings between objects and stores them
 * in a sectioned record. Save and Load share one layout: type, colour, flags, then the two extra
 * values only when their flag is set. The box is built from the reach, which is recomputed from
 * the object chain at each call, so a changed scale needs no refresh here.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

f32 ObjectLightAttributes::GetRange() const
{
    // The chain ends at the first object without kFlagHasParent. A range of 10 on an object scaled
    // (2, 2, 2) under a parent scaled (1, 1, 4) gives 10 * 2 * 2 = 40.
    f32 range = m_fRange;
    for (const Object* o = m_pObject; o; o = (o->GetFlags() & Object::kFlagHasParent) ? o->GetParent() : nullptr)
    {
        const Vector3& s = o->GetTransform().GetScale();
        range *= (s.x + s.y + s.z) / 3.0f;
    }
    return range;
}

bool ObjectLightAttributes::Copy(const Object* source)
{
    const ObjectLightAttributes* o = source ? source->GetLightAttributes() : nullptr;
    if (!o)
        return true;
    m_oColor = o->m_oColor;
    m_eType = o->m_eType;
    m_iFlags = o->m_iFlags;
    m_afExtra[0] = o->m_afExtra[0];
    m_afExtra[1] = o->m_afExtra[1];
    return true;
}

bool ObjectLightAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    u32 flags = m_iFlags;
    // Only the written copy of the flags is filtered; m_iFlags keeps its bits.
    if (flags & kFlagDynamic)
        flags &= ~(u32)kFlagExtraValues;
    else
        flags &= ~(u32)kFlagStaticOnly;
    file << (u32)m_eType << m_oColor.GetValue() << flags;
    if (flags & kFlagExtraValues)
        file << m_afExtra[0] << m_afExtra[1];
    return file.EndWriteSection();
}

bool ObjectLightAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // A section with less than these three u32 values leaves the light unchanged.
    if (ObjectRecordIO::GetRemaining(file, end) >= 12)
    {
        u32 type = 0, color = 0, flags = 0;
        file >> type >> color >> flags;
        m_eType = (LightType)type;
        m_oColor = GFXColor(color);
        // Clearing the bit before the test below keeps the pair from being read, so it stays at
        // its current values.
        if (version <= 23)
            flags &= ~(u32)kFlagExtraValues;
        if (version < 18)
            flags |= kFlagActive;
        m_iFlags = flags;
        if ((flags & kFlagExtraValues) && ObjectRecordIO::GetRemaining(file, end) >= 8)
            file >> m_afExtra[0] >> m_afExtra[1];
    }
    return file.EndReadSection();
}

bool ObjectLightAttributes::ComputeBoundingBox(Box& out) const
{
    if (m_eType != kTypePoint || !m_pObject)
    {
        out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return false;
    }
    const f32 r = GetRange();
    const Vector3 p = m_pObject->GetGlobalTranslation();
    out = Box(p - Vector3(r, r, r), p + Vector3(r, r, r));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
