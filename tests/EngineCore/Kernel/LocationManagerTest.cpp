// The location service over the device-services stand-in.
#include "EngineCore/Kernel/LocationManager.h"
#include "Platform/PDL.h"
#include "Platform/PlatformCallRecord.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class LocationManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PDLHost_Reset();
        PlatformCallRecord::Clear();
    }
    void TearDown() override { PDLHost_Reset(); }
    static u32 Switches() { return PlatformCallRecord::GetCount("PDL_EnableLocationTracking"); }
    static std::string LastSwitch()
    {
        char text[16] = {0};
        PlatformCallRecord::GetLastArguments("PDL_EnableLocationTracking", text, sizeof(text));
        return text;
    }
};

TEST_F(LocationManagerTest, OneTrackingSwitchSharedByLocationAndHeading)
{
    LocationManager m;
    EXPECT_TRUE(m.IsLocationSupported());
    EXPECT_TRUE(m.EnableLocation(true));
    EXPECT_EQ(Switches(), 1u);
    EXPECT_TRUE(PDLHost_IsLocationTracking());
    EXPECT_TRUE(m.EnableLocation(true)); // already on: no call
    EXPECT_TRUE(m.EnableHeading(true));  // tracking already on
    EXPECT_EQ(Switches(), 1u);
    EXPECT_FALSE(m.EnableLocation(false)); // heading keeps tracking on
    EXPECT_EQ(Switches(), 1u);
    EXPECT_TRUE(PDLHost_IsLocationTracking());
    EXPECT_FALSE(m.EnableHeading(false));
    EXPECT_EQ(Switches(), 2u);
    EXPECT_EQ(LastSwitch(), "0");
    EXPECT_FALSE(PDLHost_IsLocationTracking());
    // Disabling one while the other is off turns tracking off, even when it
    // was off already.
    EXPECT_FALSE(m.EnableHeading(false));
    EXPECT_EQ(Switches(), 3u);
    EXPECT_FALSE(m.EnableLocation(false));
    EXPECT_EQ(Switches(), 4u);
    EXPECT_EQ(LastSwitch(), "0");
    // Disabling heading while location is on leaves tracking on.
    EXPECT_TRUE(m.EnableLocation(true));
    EXPECT_EQ(Switches(), 5u);
    EXPECT_FALSE(m.EnableHeading(false));
    EXPECT_EQ(Switches(), 5u);
    EXPECT_TRUE(PDLHost_IsLocationTracking());
}

// A platform that refuses to track leaves either feature off; each request
// asks it again, and tracking that one feature turned on is kept by the other
// whatever the platform would answer.
TEST_F(LocationManagerTest, RefusedTrackingLeavesTheFeatureOff)
{
    LocationManager m;
    PDLHost_RefuseLocationTracking(1);
    struct Step
    {
        const char* what;
        bool (LocationManager::*enable)(bool);
        u32 switches;
    };
    const Step steps[] = {
        {"location refused", &LocationManager::EnableLocation, 1},
        {"heading refused", &LocationManager::EnableHeading, 2},
        {"location again", &LocationManager::EnableLocation, 3},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        EXPECT_FALSE((m.*s.enable)(true));
        EXPECT_FALSE(m.IsLocationEnabled());
        EXPECT_FALSE(m.IsHeadingEnabled());
        EXPECT_EQ(Switches(), s.switches);
        EXPECT_FALSE(PDLHost_IsLocationTracking());
    }
    PDLHost_RefuseLocationTracking(0);
    EXPECT_TRUE(m.EnableLocation(true));
    PDLHost_RefuseLocationTracking(1);
    EXPECT_TRUE(m.EnableHeading(true)); // tracking is on already: no call
    EXPECT_EQ(Switches(), 4u);
}

TEST_F(LocationManagerTest, UpdateStoresTheFedFix)
{
    LocationManager m;
    // Before any fix: position 0, headings -1, and the platform is polled anyway.
    m.Update();
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_GetLocation"), 1u);
    EXPECT_EQ(m.GetLatitude(), 0.0f);
    EXPECT_EQ(m.GetAltitude(), 0.0f);
    EXPECT_EQ(m.GetHeading(), -1.0f);
    EXPECT_EQ(m.GetTrueHeading(), -1.0f);

    PDL_Location fix = {48.8566, 2.3522, 35.0, 5.0, 3.0, 271.5, 1.25};
    PDLHost_FeedLocation(&fix);
    m.Update();
    EXPECT_FLOAT_EQ(m.GetLatitude(), 48.8566f);
    EXPECT_FLOAT_EQ(m.GetLongitude(), 2.3522f);
    EXPECT_FLOAT_EQ(m.GetAltitude(), 35.0f);
    EXPECT_FLOAT_EQ(m.GetHeading(), 271.5f);
    EXPECT_FLOAT_EQ(m.GetTrueHeading(), 271.5f);
    // No fix any more: the last values stay.
    PDLHost_FeedLocation(nullptr);
    m.Update();
    EXPECT_FLOAT_EQ(m.GetLatitude(), 48.8566f);

    // Nothing is polled once updates are unsupported and heading is off.
    m.ExternalSetLocationSupported(false);
    const u32 polls = PlatformCallRecord::GetCount("PDL_GetLocation");
    m.Update();
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_GetLocation"), polls);
    m.ExternalUpdateLocation(1.0f, 2.0f, 3.0f);
    m.ExternalUpdateHeading(10.0f, 11.0f);
    EXPECT_EQ(m.GetLongitude(), 2.0f);
    EXPECT_EQ(m.GetTrueHeading(), 11.0f);
}

// Shutdown (also run by the destructor) turns tracking off while location
// updates are supported or heading updates are on, and clears both.
TEST_F(LocationManagerTest, ShutdownTurnsTrackingOff)
{
    {
        LocationManager idle;
    }
    EXPECT_EQ(Switches(), 1u);
    EXPECT_EQ(LastSwitch(), "0");
    {
        LocationManager m;
        EXPECT_TRUE(m.EnableLocation(true));
        EXPECT_TRUE(m.EnableHeading(true));
        EXPECT_EQ(Switches(), 2u);
        m.Shutdown();
        EXPECT_EQ(Switches(), 3u);
        EXPECT_FALSE(PDLHost_IsLocationTracking());
        EXPECT_FALSE(m.IsLocationEnabled());
        EXPECT_FALSE(m.IsHeadingEnabled());
        // Unsupported location with heading off: nothing is asked.
        m.ExternalSetLocationSupported(false);
        m.Shutdown();
        EXPECT_EQ(Switches(), 3u);
        // Heading on: tracking is turned off although location is unsupported.
        EXPECT_TRUE(m.EnableHeading(true));
        m.Shutdown();
        EXPECT_EQ(Switches(), 5u);
        EXPECT_FALSE(m.IsHeadingEnabled());
        m.ExternalSetLocationSupported(true);
    }
    EXPECT_EQ(Switches(), 6u);
}

} // namespace
