// A reflecting plane: the reflector block of an object (type bit 0x100). The
// object's own plane (its Z axis negated, through its position) mirrors the
// scene into the reflection render map and, when there is one, shows the
// scene through the plane in the refraction render map; the block keeps the
// two maps (one reference each) and the settings of the two passes.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderMap;

class ObjectReflectorAttributes : public ObjectAttributes
{
public:
    enum Flag : u32
    {
        kFlagReflectionFog = 0x1, // the reflection pass's height-fog switch
        kFlagRefractionFog = 0x2  // the refraction pass's
    };

    ObjectReflectorAttributes();
    ~ObjectReflectorAttributes() override;

    // Nothing when unchanged; else the current map is released and the new
    // one (null clears) held by one reference.
    void SetReflectionRenderMap(GFXRenderMap* map);
    void SetRefractionRenderMap(GFXRenderMap* map);
    GFXRenderMap* GetReflectionRenderMap() const { return m_pReflectionMap; }
    GFXRenderMap* GetRefractionRenderMap() const { return m_pRefractionMap; }

    // The world plane n . x + d = 0: n the object's global Z axis negated
    // and normalised (zero when it is degenerate), through its global
    // position.
    Plane GetPlane() const;

    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    f32 GetReflectionViewDistance() const { return m_fReflectionViewDistance; }
    f32 GetRefractionViewDistance() const { return m_fRefractionViewDistance; }
    void SetReflectionViewDistance(f32 v) { m_fReflectionViewDistance = v; }
    void SetRefractionViewDistance(f32 v) { m_fRefractionViewDistance = v; }
    GFXColor GetReflectionBackgroundColor() const { return m_oReflectionBackgroundColor; }
    GFXColor GetRefractionBackgroundColor() const { return m_oRefractionBackgroundColor; }
    GFXColor GetReflectionFogColor() const { return m_oReflectionFogColor; }
    GFXColor GetRefractionFogColor() const { return m_oRefractionFogColor; }
    void SetReflectionBackgroundColor(GFXColor c) { m_oReflectionBackgroundColor = c; }
    void SetRefractionBackgroundColor(GFXColor c) { m_oRefractionBackgroundColor = c; }
    void SetReflectionFogColor(GFXColor c) { m_oReflectionFogColor = c; }
    void SetRefractionFogColor(GFXColor c) { m_oRefractionFogColor = c; }
    f32 GetReflectionFogDensity() const { return m_fReflectionFogDensity; }
    f32 GetRefractionFogDensity() const { return m_fRefractionFogDensity; }
    void SetReflectionFogDensity(f32 v) { m_fReflectionFogDensity = v; }
    void SetRefractionFogDensity(f32 v) { m_fRefractionFogDensity = v; }
    f32 GetReflectionFogValue() const { return m_fReflectionFogValue; }
    f32 GetRefractionFogValue() const { return m_fRefractionFogValue; }
    void SetReflectionFogValue(f32 v) { m_fReflectionFogValue = v; }
    void SetRefractionFogValue(f32 v) { m_fRefractionFogValue = v; }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    // The object's (+-sx, +-sy, 0) corners taken to global space.
    bool ComputeBoundingBox(Box& out) const override;

private:
    u32 m_iFlags;
    GFXRenderMap* m_pReflectionMap;
    GFXRenderMap* m_pRefractionMap;
    f32 m_fReflectionViewDistance;
    f32 m_fRefractionViewDistance;
    GFXColor m_oReflectionBackgroundColor;
    GFXColor m_oRefractionBackgroundColor;
    GFXColor m_oReflectionFogColor;
    GFXColor m_oRefractionFogColor;
    f32 m_fReflectionFogDensity;
    f32 m_fRefractionFogDensity;
    f32 m_fReflectionFogValue;
    f32 m_fRefractionFogValue;
};

} // namespace EngineCore
} // namespace Halvane
