// The device's location service. Not built yet: it reports no location.
#pragma once

namespace Halvane {
namespace EngineCore {

class LocationManager
{
public:
    LocationManager() {}
    ~LocationManager() {}

    void Update() {}
};

} // namespace EngineCore
} // namespace Halvane
