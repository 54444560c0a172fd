// The launcher's open-URL callback: addresses a game opens go to the
// platform's browser.
#pragma once

namespace Halvane {
namespace ClientCore {

class LauncherBrowser
{
public:
    // Installs OnOpenURL on the client.
    static void InstallCallback();
    // Passes url to the browser; an empty one and a "mailto:" address are
    // not opened. The target and the user pointer are not used.
    static void OnOpenURL(const char* url, const char* target, void* user);
};

} // namespace ClientCore
} // namespace Halvane
