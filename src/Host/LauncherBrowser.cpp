/*
 * Hands the URLs the client reports to PDL, keeping no state between calls.
 */
#include "Host/LauncherBrowser.h"

#include "Host/QovClient.h"
#include "Platform/PDL.h"

#include <cstring>

namespace Halvane {
namespace ClientCore {

void LauncherBrowser::InstallCallback()
{
    // Needs a client: before QovClient_Init the setter does nothing.
    QovClient_SetOpenURLCallback(OnOpenURL, nullptr);
}

void LauncherBrowser::OnOpenURL(const char* url, const char*, void*)
{
    if (!url || !*url || std::strncmp(url, "mailto:", 7) == 0)
        return;
    PDL_LaunchBrowser(url);
}

} // namespace ClientCore
} // namespace Halvane
