// A light: the light block of an object (type bit 0x4). A point or
// directional light with a colour, placed and oriented by its object; its
// reach is the range scaled by the object and its ancestors.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class ObjectLightAttributes : public ObjectAttributes
{
public:
    enum LightType : u32
    {
        kTypeNone = 0,
        kTypePoint = 1,
        kTypeDirectional = 2
    };
    enum Flag : u32
    {
        kFlagDynamic = 0x01,
        kFlagStaticOnly = 0x02, // cleared whenever a static light is saved
        kFlagActive = 0x04,
        kFlagExtraValues = 0x20 // the two extra values are stored
    };

    ObjectLightAttributes()
        : m_eType(kTypeNone), m_fRange(1.0f), m_iFlags(0), m_oColor(0xFFFFFFFFu), m_afExtra{1.0f, 0.3f}
    {
    }
    ~ObjectLightAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // Colour, type, flags and the extra values (not the range).
    bool Copy(const Object* source) override;
    // A point light's reach around its position; nothing for other types.
    bool ComputeBoundingBox(Box& out) const override;

    LightType GetType() const { return m_eType; }
    void SetType(LightType type)
    {
        m_eType = type;
        OnTypeChanged();
    }
    void OnTypeChanged() {}
    // The range times the mean stored scale of the object and each ancestor.
    f32 GetRange() const;
    void SetRange(f32 range) { m_fRange = range; }
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    bool IsActive() const { return (m_iFlags & kFlagActive) != 0; }
    void SetActive(bool active) { m_iFlags = active ? (m_iFlags | kFlagActive) : (m_iFlags & ~(u32)kFlagActive); }
    GFXColor GetColor() const { return m_oColor; }
    void SetColor(GFXColor color) { m_oColor = color; }
    f32 GetExtraValue(u32 i) const { return m_afExtra[i & 1]; }
    void SetExtraValue(u32 i, f32 v) { m_afExtra[i & 1] = v; }

private:
    LightType m_eType;
    f32 m_fRange;
    u32 m_iFlags;
    GFXColor m_oColor;
    f32 m_afExtra[2];
};

} // namespace EngineCore
} // namespace Halvane
