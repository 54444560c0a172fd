// Texture resource: a picture for the graphics device.
// Not loaded yet: Load reports failure, so nothing relies on its content.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool CreateEmpty(GFXTexture*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    GFXTexture() : Resource(kTypeTexture) {}
    ~GFXTexture() override {}
};

} // namespace EngineCore
} // namespace Halvane
