// A camera: the camera block of an object (type bit 0x1). A perspective
// projection (field of view, view distances, optional tile of the view), the
// view and projection matrices derived from the object's placement, the world
// frustum that frustum activation and the renderer read, the camera's post
// effect settings and an optional render map receiving its picture. A camera
// never enlarges its object's box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderMap;

class ObjectCameraAttributes : public ObjectAttributes
{
public:
    static constexpr f32 kDefaultFov = 0.38397244f; // 22 degrees, in radians

    ObjectCameraAttributes();
    ~ObjectCameraAttributes() override;

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // Settings, render map and post effects; not the matrices or the tile.
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    // Rebuilds the view matrices and the frustum from the object.
    void OnObjectUpdate() override;
    // The all-zero box (true).
    bool ComputeBoundingBox(Box& out) const override;

    // The projection for a view of that aspect ratio and screen rotation
    // (degrees: 0, 90, 180 or -90), then the view matrices.
    void ComputeMatrices(f32 aspect, i16 rotation);
    // The fraction of the view height the object's box covers, in [0, 1].
    f32 ComputeScreenSize(const Object* object) const;
    // Holds one reference on the map.
    void SetRenderMap(GFXRenderMap* map);
    GFXRenderMap* GetRenderMap() const { return m_pRenderMap; }

    f32 GetFov() const { return m_fFov; }
    void SetFov(f32 fov) { m_fFov = fov; }
    f32 GetAspectRatioScale() const { return m_fAspectRatioScale; }
    void SetAspectRatioScale(f32 s) { m_fAspectRatioScale = s; }
    f32 GetMinViewDistance() const { return m_fMinViewDistance; }
    void SetMinViewDistance(f32 d) { m_fMinViewDistance = d; }
    f32 GetMaxViewDistance() const { return m_fMaxViewDistance; }
    void SetMaxViewDistance(f32 d) { m_fMaxViewDistance = d; }
    // Left, top, width and height of the view, as fractions measured from
    // its top left corner; (0, 0, 1, 1) is the whole view.
    void SetProjectionTile(f32 left, f32 top, f32 width, f32 height);
    void GetProjectionTile(f32& left, f32& top, f32& width, f32& height) const;

    const Matrix44& GetProjectionMatrix() const { return m_oProjection; }
    const Matrix44& GetViewMatrix() const { return m_oView; }
    const Matrix44& GetInverseViewMatrix() const { return m_oInverseView; }
    const Matrix44& GetViewProjectionMatrix() const { return m_oViewProjection; }
    const Matrix44& GetInverseViewProjectionMatrix() const { return m_oInverseViewProjection; }
    f32 GetProjectionScale() const { return m_fProjectionScale; }
    f32 GetInverseProjectionScale() const { return m_fInverseProjectionScale; }

    // World-space view frustum (every plane (0, 1, 0, 0) until the first
    // update).
    const Frustum& GetFrustum() const { return m_oFrustum; }
    void SetFrustum(const Frustum& frustum) { m_oFrustum = frustum; }

    // Post effects.
    f32 GetVelocityBlurFactor() const { return m_fVelocityBlur; }
    void SetVelocityBlurFactor(f32 v) { m_fVelocityBlur = v; }
    f32 GetMotionBlurFactor() const { return m_fMotionBlur; }
    void SetMotionBlurFactor(f32 v) { m_fMotionBlur = v; }
    f32 GetDepthBlurFactor() const { return m_fDepthBlur; }
    void SetDepthBlurFactor(f32 v) { m_fDepthBlur = v; }
    f32 GetDepthBlurFocusRangeMin() const { return m_fDepthBlurFocusMin; }
    f32 GetDepthBlurFocusRangeMax() const { return m_fDepthBlurFocusMax; }
    void SetDepthBlurFocusRange(f32 lo, f32 hi)
    {
        m_fDepthBlurFocusMin = lo;
        m_fDepthBlurFocusMax = hi;
    }
    f32 GetDistortionFactor() const { return m_fDistortionFactor; }
    void SetDistortionFactor(f32 v) { m_fDistortionFactor = v; }
    f32 GetDistortionAmplitude() const { return m_fDistortionAmplitude; }
    void SetDistortionAmplitude(f32 v) { m_fDistortionAmplitude = v; }
    f32 GetDistortionFrequency() const { return m_fDistortionFrequency; }
    void SetDistortionFrequency(f32 v) { m_fDistortionFrequency = v; }
    f32 GetDistortionTiling() const { return m_fDistortionTiling; }
    void SetDistortionTiling(f32 v) { m_fDistortionTiling = v; }

private:
    f32 m_fFov;
    f32 m_fAspectRatioScale;
    f32 m_fMinViewDistance;
    f32 m_fMaxViewDistance;
    Matrix44 m_oProjection;
    Matrix44 m_oView;
    Matrix44 m_oInverseView;
    Matrix44 m_oViewProjection;
    Matrix44 m_oInverseViewProjection;
    f32 m_fProjectionScale;
    f32 m_fInverseProjectionScale;
    Frustum m_oFrustum;
    GFXRenderMap* m_pRenderMap;
    f32 m_fVelocityBlur;
    f32 m_fMotionBlur;
    f32 m_fDepthBlur;
    f32 m_fDepthBlurFocusMin;
    f32 m_fDepthBlurFocusMax;
    f32 m_fDistortionFactor;
    f32 m_fDistortionAmplitude;
    f32 m_fDistortionFrequency;
    f32 m_fDistortionTiling;
    f32 m_afTile[4]; // left, top, width, height
};

} // namespace EngineCore
} // namespace Halvane
