#include "ClientCore/Messaging/VoiceGains.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

namespace {
struct FakeStream : VoiceOutput
{
    Halvane::EngineCore::u32 frequency = 0, channels = 0, gainA = 65536, gainB = 65536;
    std::string input, calls;
    bool locked = false;
    Halvane::EngineCore::u32 GetFrequency() const override { return frequency; }
    Halvane::EngineCore::u32 GetChannels() const override { return channels; }
    void LockInput() override { locked = true; }
    void UnlockInput() override { locked = false; }
    void ClearInput() override
    {
        EXPECT_TRUE(locked);
        input.clear();
    }
    void AppendInput(const Halvane::EngineCore::u8* s, Halvane::EngineCore::u32 n) override
    {
        input.append((const char*)s, n);
    }
    void SetGains(Halvane::EngineCore::u32 a, Halvane::EngineCore::u32 b) override
    {
        gainA = a;
        gainB = b;
    }
    void Unregister() override { calls += "U"; }
    void SetFormat(Halvane::EngineCore::u32 f, Halvane::EngineCore::u32 c) override
    {
        frequency = f;
        channels = c;
        calls += "F";
    }
    void Register() override { calls += "R"; }
};
} // namespace

TEST(VoiceGains, StreamsRestartOnAnyFormatChange)
{
    FakeStream s;
    const auto add = [&](const char* data, unsigned f, unsigned c) {
        VoiceGains::AddAudioStream(s, (const Halvane::EngineCore::u8*)data, (unsigned)strlen(data), f, c, 0.2f, 1.0f);
    };
    add("ab", 8000, 1); // first packet: registered with its format
    EXPECT_EQ(s.calls, "FR");
    EXPECT_EQ(s.input, "ab");
    add("cd", 8000, 1); // same format: replaces pending samples, sets gains
    EXPECT_EQ(s.calls, "FR");
    EXPECT_EQ(s.input, "cd");
    EXPECT_EQ(s.gainA, 13107u);
    add("ef", 8000, 2); // same frequency, other channel count: a new stream
    EXPECT_EQ(s.calls, "FRUFR");
    EXPECT_EQ(s.channels, 2u);
    add("gh", 11025, 2);
    EXPECT_EQ(s.calls, "FRUFRUFR");
    VoiceGains::AddAudioStream(s, nullptr, 4, 11025, 2, 1, 1);
    EXPECT_EQ(s.calls, "FRUFRUFR");
}
