// Mesh resource: subsets of vertex and index buffers.
// Not loaded yet: Load reports failure, so nothing relies on its content.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXMesh : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(GFXMesh*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    GFXMesh() : Resource(kTypeMesh) {}
    ~GFXMesh() override {}
};

} // namespace EngineCore
} // namespace Halvane
