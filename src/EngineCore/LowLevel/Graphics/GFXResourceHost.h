// What the graphics resources ask of the engine around them: the device
// that holds their GPU objects, the name of the pack being read (prefixed
// to the resource names stored in files), the alternative root folder tried
// before the home folder, and whether the editor runs. The kernel installs
// its answer at start-up; until then (and after Install(nullptr)) there is
// no device, the pack name and the root are empty and the player runs.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;

class GFXResourceHost
{
public:
    virtual ~GFXResourceHost() {}
    virtual GFXDevice* GetGraphicsDevice() const = 0;
    virtual String GetPackName() const = 0;
    virtual String GetAlternativeRootDirectory() const = 0;
    virtual bool IsEditorMode() const = 0;

    // Main thread. The host stays the caller's and must outlive its
    // installation.
    static void Install(const GFXResourceHost* host);
    // Never null.
    static const GFXResourceHost* Get();
};

} // namespace EngineCore
} // namespace Halvane
