// The video capture device. Not built yet: it captures nothing.
#pragma once

namespace Halvane {
namespace EngineCore {

class VIDDevice
{
public:
    VIDDevice() {}
    ~VIDDevice() {}

    void Update();
    void Reset();
    bool Shutdown();
};

} // namespace EngineCore
} // namespace Halvane
