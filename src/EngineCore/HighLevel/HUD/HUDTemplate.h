// HUD template resource: a tree of elements to instantiate.
// Not loaded yet: Load reports failure, so nothing relies on its content.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class HUDTemplate : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(HUDTemplate*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    HUDTemplate() : Resource(kTypeHUD) {}
    ~HUDTemplate() override {}
};

} // namespace EngineCore
} // namespace Halvane
