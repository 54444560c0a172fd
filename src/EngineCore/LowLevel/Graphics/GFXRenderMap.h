// Render map resource: a texture drawn into by a camera.
// Not loaded yet: Load reports failure, so nothing relies on its content.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXRenderMap : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(GFXRenderMap*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    GFXRenderMap() : Resource(kTypeRenderMap) {}
    ~GFXRenderMap() override {}
};

} // namespace EngineCore
} // namespace Halvane
