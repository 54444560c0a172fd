// The web view device. Nothing to do on this platform.
#pragma once

namespace Halvane {
namespace EngineCore {

class WEBBrowser
{
public:
    WEBBrowser() {}
    ~WEBBrowser() {}

    bool Shutdown() { return true; }
};

} // namespace EngineCore
} // namespace Halvane
