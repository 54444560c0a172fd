// Polygon trail resource: the stored definition of a ribbon left behind a
// moving object (segment capacity, generation step, life, colours at start,
// middle and end of life, narrowing, texture). One trail of one object is a
// GFXPolygonTrailInstance; colours, narrowing and texture wrapping are
// applied when the device draws it.
//
// File (version 1, after the common resource header), little-endian:
//   u32 flags, u16 max segments, f32 life, u8 middle time, f32 generation
//   step, 3 x u32 colours (start, middle, end), f32 end spacing, String
//   texture name.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;

class GFXPolygonTrail : public Resource
{
public:
    static const u8 kFileVersion = 1;

    enum Flag : u32
    {
        kFlagAdditiveBlending = 0x1,
        kFlagTextureWrapping = 0x2,
        kFlagAutoStart = 0x4
    };

    // Allocates a definition with the defaults (count 1); false and one
    // error line when memory runs out.
    static bool Create(GFXPolygonTrail*& out);

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;
    bool Load() override;
    // The body after the common header: false (definition unchanged) for a
    // file too short for its fields.
    bool LoadBody(File& file);
    bool Reload() override;
    bool Save() override;

    // Setters: chainable, each marks the resource modified.
    GFXPolygonTrail& SetSegmentMaxCount(u16 v) { m_iMaxSegmentCount = v; return Modified(); }
    GFXPolygonTrail& SetSegmentStartColor(GFXColor c) { m_oStartColor = c; return Modified(); }
    GFXPolygonTrail& SetSegmentMiddleColor(GFXColor c) { m_oMiddleColor = c; return Modified(); }
    GFXPolygonTrail& SetSegmentEndColor(GFXColor c) { m_oEndColor = c; return Modified(); }
    GFXPolygonTrail& SetSegmentEndSpacing(f32 v) { m_fEndSpacing = v; return Modified(); }
    GFXPolygonTrail& SetSegmentGenerationStep(f32 v) { m_fGenerationStep = v; return Modified(); }
    GFXPolygonTrail& SetSegmentLifeTime(f32 v) { m_fLifeTime = v; return Modified(); }
    // A fraction of the life time, 0 to 1: stored x 255, truncated, in a
    // byte (its low 8 bits for values outside 0-1).
    GFXPolygonTrail& SetSegmentMiddleTime(f32 v);
    GFXPolygonTrail& SetUseAdditiveBlending(bool b) { return SetFlag(kFlagAdditiveBlending, b); }
    GFXPolygonTrail& SetUseTextureWrapping(bool b) { return SetFlag(kFlagTextureWrapping, b); }
    GFXPolygonTrail& SetUseAutoStart(bool b) { return SetFlag(kFlagAutoStart, b); }
    // Holds one reference on the texture (null allowed).
    GFXPolygonTrail& SetTexture(GFXTexture* texture);

    u32 GetTrailFlags() const { return m_iTrailFlags; }
    GFXTexture* GetTexture() const { return m_pTexture; }
    GFXColor GetSegmentStartColor() const { return m_oStartColor; }
    GFXColor GetSegmentMiddleColor() const { return m_oMiddleColor; }
    GFXColor GetSegmentEndColor() const { return m_oEndColor; }
    f32 GetSegmentEndSpacing() const { return m_fEndSpacing; }
    f32 GetSegmentGenerationStep() const { return m_fGenerationStep; }
    u16 GetSegmentMaxCount() const { return m_iMaxSegmentCount; }
    u8 GetSegmentMiddleTime() const { return m_iMiddleTime; }
    f32 GetSegmentLifeTime() const { return m_fLifeTime; }

    GFXPolygonTrail();
    ~GFXPolygonTrail() override;

private:
    GFXPolygonTrail& Modified()
    {
        AddFlags(kFlagModified);
        return *this;
    }
    GFXPolygonTrail& SetFlag(u32 flag, bool on)
    {
        m_iTrailFlags = on ? (m_iTrailFlags | flag) : (m_iTrailFlags & ~flag);
        return Modified();
    }

    u32 m_iTrailFlags;
    GFXTexture* m_pTexture;
    GFXColor m_oStartColor;
    GFXColor m_oMiddleColor;
    GFXColor m_oEndColor;
    f32 m_fEndSpacing;
    f32 m_fGenerationStep;
    u16 m_iMaxSegmentCount;
    u8 m_iMiddleTime;
    f32 m_fLifeTime;
};

} // namespace EngineCore
} // namespace Halvane
