// The launcher's open-URL callback, installed on a client the way the
// launcher installs it: the browser gets every address but an empty one and
// "mailto:" ones. Without a display the platform only notes and logs it.
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "Host/LauncherBrowser.h"
#include "Host/QovClient.h"
#include "Host/QovClientInternal.h"
#include "Platform/PlatformCallRecord.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using Halvane::ClientCore::GetRegisteredClient;
using Halvane::ClientCore::HTTPConnectionManager;
using Halvane::ClientCore::LauncherBrowser;
using Halvane::EngineCore::PlatformCallRecord;
using Halvane::EngineCore::String;

// Drives the open-URL callback along two paths. The table calls it directly, one address per row,
// and compares the platform's call record with the expected outcome. Then two addresses go through
// the client's HTTP connection manager, which reaches the browser only if the callback was
// installed. The environment is changed before the client starts and put back after it shuts down.
TEST(LauncherBrowser, EveryAddressButEmptyAndMailtoIsOpened)
{
    QovTest::TempDir dir;
    const char* home = std::getenv("HOME");
    // Copied into a string because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    const std::string savedHome = home ? home : "";
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    setenv("HOME", dir.Path().c_str(), 1);
    unsetenv("DISPLAY");
    ASSERT_TRUE(QovClient_Init(dir.Path().c_str()));
    LauncherBrowser::InstallCallback();
    HTTPConnectionManager* http = GetRegisteredClient()->GetNetworkManager()->GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);

    struct Row
    {
        const char* url;
        // The "mailto:" match is case-sensitive and needs the whole prefix, colon included:
        // "MAILTO:..." and "mail:someone" both open.
        bool opened;
    } rows[] = {{nullptr, false},
                {"", false},
                {"mailto:someone@example.test", false},
                {"mailto:", false},
                {"MAILTO:someone@example.test", true},
                {"mail:someone", true},
                {"http://127.0.0.1/page", true},
                {"https://127.0.0.1/page?a=1", true},
                {"file:///tmp/page.html", true}};
    for (const Row& r : rows)
    {
        // Counts add up across calls, so without this the second opened row would read 2 instead
        // of 1.
        PlatformCallRecord::Clear();
        LauncherBrowser::OnOpenURL(r.url, "_blank", nullptr);
        ASSERT_EQ(PlatformCallRecord::GetCount("PDL_LaunchBrowser"), r.opened ? 1u : 0u) << (r.url ? r.url : "null");
        char recorded[256] = "";
        if (r.opened)
        {
            ASSERT_TRUE(PlatformCallRecord::GetLastArguments("PDL_LaunchBrowser", recorded, sizeof(recorded)));
            EXPECT_STREQ(recorded, r.url);
        }
    }
    // A game's address reaches the browser through the installed callback.
    PlatformCallRecord::Clear();
    http->OpenURL(String("http://127.0.0.1/from-game"), String("_blank"));
    char recorded[256] = "";
    ASSERT_TRUE(PlatformCallRecord::GetLastArguments("PDL_LaunchBrowser", recorded, sizeof(recorded)));
    EXPECT_STREQ(recorded, "http://127.0.0.1/from-game");
    http->OpenURL(String("mailto:someone@example.test"), String("_blank"));
    // The record was not cleared after the first OpenURL, so 1 is that earlier launch; a forwarded
    // mailto would make it 2.
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_LaunchBrowser"), 1u);

    QovClient_Shutdown();
    setenv("HOME", savedHome.c_str(), 1);
    // The old pointer serves only as a was-it-set flag; the value comes from the copy. A variable
    // that was unset stays unset.
    if (display)
        setenv("DISPLAY", savedDisplay.c_str(), 1);
}
