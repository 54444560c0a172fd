// Music resource.
// Not loaded yet: Load reports failure, so nothing relies on its content.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class SNDMusic : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(SNDMusic*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    SNDMusic() : Resource(kTypeMusic) {}
    ~SNDMusic() override {}
};

} // namespace EngineCore
} // namespace Halvane
