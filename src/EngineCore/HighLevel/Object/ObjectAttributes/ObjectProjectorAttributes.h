// A projector: the projector block of an object (type bit 0x200). Projects
// an image (texture, texture clip, render map, movie or pixel map) from the
// object along its view through a perspective or orthographic projection,
// tinted and blended; its box is the box of its world frustum.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class GFXTextureClip;
class MOVMovie;
class Resource;

class ObjectProjectorAttributes : public ObjectAttributes
{
public:
    enum MapKind : u8
    {
        kMapNone = 0,
        kMapTexture = 1,
        kMapTextureClip = 2,
        kMapRenderMap = 3,
        kMapMovie = 4,
        kMapPixelMap = 5
    };
    enum Flag : u8
    {
        kFlagOrthographic = 0x1,
        kFlagOnlyParent = 0x2,          // projects on its parent object only
        kFlagOnlyParentHierarchy = 0x4, // on its parent and the objects below it
        kFlagNotOnShapes = 0x8,
        kFlagNotOnTerrain = 0x10
    };
    static constexpr f32 kMinFov = 0.001f;
    static constexpr f32 kMaxFov = 6.2831855f;
    static constexpr f32 kMinClip = 0.001f;

    ObjectProjectorAttributes();
    ~ObjectProjectorAttributes() override;

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    // The frustum follows the object.
    void OnObjectUpdate() override;
    void OnObjectChanged() override { UpdateProjectionMatrix(); }
    // The box around the frustum's eight corners.
    bool ComputeBoundingBox(Box& out) const override;

    // Each setter below rebuilds the projection and marks the object's
    // bounding volume stale.
    void SetClipMin(f32 v);
    void SetClipMax(f32 v);
    void SetAspect(f32 v);
    void SetOrthoSize(f32 v);
    // Held within [kMinFov, kMaxFov].
    void SetPerspFov(f32 v);
    void SetOrthographic(bool orthographic);
    void SetColor(GFXColor color) { m_oColor = color; }
    void SetBlendMode(u8 mode) { m_iBlendMode = mode; }

    // Each holds one reference on its map and drops the previous one.
    void SetMapAsTexture(GFXTexture* map);
    void SetMapAsTextureClip(GFXTextureClip* map);
    void SetMapAsRenderMap(GFXRenderMap* map);
    void SetMapAsMovie(MOVMovie* map);
    void SetMapAsPixelMap(GFXPixelMap* map);
    void SetMapAsUnknown();

    void UpdateProjectionMatrix();

    f32 GetClipMin() const { return m_fClipMin; }
    f32 GetClipMax() const { return m_fClipMax; }
    f32 GetAspect() const { return m_fAspect; }
    f32 GetPerspFov() const { return m_fFov; }
    f32 GetOrthoSize() const { return m_fOrthoSize; }
    bool IsOrthographic() const { return (m_iFlags & kFlagOrthographic) != 0; }
    u8 GetFlags() const { return m_iFlags; }
    GFXColor GetColor() const { return m_oColor; }
    u8 GetBlendMode() const { return m_iBlendMode; }
    MapKind GetMapKind() const { return (MapKind)m_iMapKind; }
    Resource* GetMap() const { return m_pMap; }
    const Matrix44& GetProjectionMatrix() const { return m_oProjection; }
    const Frustum& GetFrustum() const { return m_oFrustum; }

private:
    void SetMap(MapKind kind, Resource* map);
    void Changed();

    u8 m_iFlags;
    f32 m_fClipMin;
    f32 m_fClipMax;
    f32 m_fAspect;
    f32 m_fFov;
    f32 m_fOrthoSize;
    GFXColor m_oColor;
    u8 m_iBlendMode;
    u8 m_iMapKind;
    Resource* m_pMap;
    Matrix44 m_oProjection;
    Frustum m_oFrustum;
};

} // namespace EngineCore
} // namespace Halvane
