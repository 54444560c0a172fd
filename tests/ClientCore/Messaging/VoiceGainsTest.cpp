#include "ClientCore/Messaging/VoiceGains.h"

#include <gtest/gtest.h>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Vector3;

TEST(VoiceGains, DistanceAndPan)
{
    const Vector3 origin(0, 0, 0), x(1, 0, 0);
    struct Case
    {
        Vector3 source;
        float first, second;
    } cases[] = {
        {Vector3(0, 0, 0), 1.0f, 1.0f},       // on the listener: g = 1, no pan
        {Vector3(0, 0, 2000), 0.2f, 0.2f},    // g = 1/1000, clamped
        {Vector3(1, 0, 0), 0.2f, 1.0f},       // along X: s = 1
        {Vector3(-1, 0, 0), 1.0f, 0.2f},
        {Vector3(0, 0, 4), 0.25f, 0.25f},     // g = 1 / (1 + 3)
    };
    for (const Case& c : cases)
    {
        float a, b;
        VoiceGains::Compute(c.source, origin, x, 1.0f, 1.0f, a, b);
        EXPECT_NEAR(a, c.first, 1e-5f);
        EXPECT_NEAR(b, c.second, 1e-5f);
    }
    EXPECT_EQ(VoiceGains::ToFixed(0.2f), 13107u);
    EXPECT_EQ(VoiceGains::ToFixed(1.0f), 65536u);
    EXPECT_TRUE(VoiceGains::SameFormat(22050, 1, 22050, 1));
    EXPECT_FALSE(VoiceGains::SameFormat(22050, 2, 22050, 1)); // the frequency alone is not enough
}
