// A camera: the camera block of an object (type bit 0x1). Not built yet
// beyond its view frustum, which the scene's frustum activation reads; the
// projection, matrices, render map and post effects are still to come.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Frustum.h"

namespace Halvane {
namespace EngineCore {

class ObjectCameraAttributes : public ObjectAttributes
{
public:
    ObjectCameraAttributes() {}
    ~ObjectCameraAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // A camera never enlarges its object's box: the all-zero box.
    bool ComputeBoundingBox(Box& out) const override;

    // World-space view frustum (every plane (0, 1, 0, 0) until set).
    const Frustum& GetFrustum() const { return m_oFrustum; }
    void SetFrustum(const Frustum& frustum) { m_oFrustum = frustum; }

private:
    Frustum m_oFrustum;
};

} // namespace EngineCore
} // namespace Halvane
