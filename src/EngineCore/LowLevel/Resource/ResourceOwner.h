// What resources ask of the engine that owns them: its resource factory,
// its home directory, the header kind new files get, whether the editor
// runs and whether the engine is about to shut down. The kernel installs
// its answer at start-up (the resource layer never includes the kernel).
// Until then the defaults answer: no factory, home "", header kind 3, the
// player, not shutting down (what a kernel not yet started says).
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ResourceFactory;

class ResourceOwner
{
public:
    virtual ~ResourceOwner() {}

    virtual ResourceFactory* GetResourceFactory() const = 0;
    virtual const String& GetHomeDirectory() const = 0;
    virtual u8 GetResourceHeaderKind() const = 0;
    virtual bool IsEditorMode() const = 0;
    virtual bool GetWillShutdown() const = 0;

    // Main thread, at start-up; null restores the defaults. The object
    // stays owned by the caller and must outlive its installation.
    static void Install(const ResourceOwner* owner);
    // Never null.
    static const ResourceOwner* Get();
};

} // namespace EngineCore
} // namespace Halvane
