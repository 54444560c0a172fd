// Cube texture resource. On this platform a cube holds no image data: its
// file is the common resource header alone (format version 1).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXTextureCube : public Resource
{
public:
    enum Usage
    {
        kUsageStatic = 0,
        kUsageDynamic = 1
    };

    static const u8 kFileVersion = 1;

    // An empty cube with count 1; false, null and one error line when memory
    // runs out.
    static bool Create(GFXTextureCube*& out);

    GFXTextureCube();
    ~GFXTextureCube() override {}

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    bool Reload() override { return Load(); }
    bool Save() override;

    // No cube maps are made here.
    bool CreateNormalizationCubemap(u16, Usage) { return false; }
};

} // namespace EngineCore
} // namespace Halvane
