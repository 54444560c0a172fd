// What the kernel hands down to the layers below it when it starts: the
// platform's answers for the core, its own answers for the resource layer,
// and the class creator of every resource type. The lower layers never
// include the kernel; they reach it only through what is installed here.
#pragma once

namespace Halvane {
namespace EngineCore {

class ResourceFactory;

// Installs the device services as the core's SystemPlatform (unless one is
// installed already, e.g. by a test) and the kernel as the ResourceOwner.
void InstallKernelServices();

// Has every subsystem register the creators of its resource types.
void RegisterResourceCreators(ResourceFactory& factory);

} // namespace EngineCore
} // namespace Halvane
