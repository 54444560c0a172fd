/*
 * Turns a remote speaker's position into two channel gains and feeds received samples to that
 * speaker's stream. Compute first attenuates by distance, then shifts level between the channels
 * by how far the source lies along the listener's X axis. AddAudioStream receives such gains as
 * plain numbers and applies them only when the stream already has the samples' format.
 */
#include "ClientCore/Messaging/VoiceGains.h"

#include <cmath>

namespace Halvane {
namespace ClientCore {

namespace {
f32 Clamp(f32 v)
{
    return v < VoiceGains::kMinGain ? VoiceGains::kMinGain : v > VoiceGains::kMaxGain ? VoiceGains::kMaxGain : v;
}
} // namespace

void VoiceGains::Compute(const EngineCore::Vector3& source, const EngineCore::Vector3& listener,
                         const EngineCore::Vector3& xAxis, f32 referenceDistance, f32 rolloff, f32& first,
                         f32& second)
{
    const EngineCore::Vector3 delta = source - listener;
    const f32 d2 = delta.Dot(delta);
    const f32 d = std::sqrt(d2);
    const f32 r = referenceDistance;
    const f32 c = d <= r ? r : (d < kMaxDistance ? d : kMaxDistance);
    const f32 denominator = r + rolloff * (c - r);
    // A zero reference distance with the listener on the source: full gain.
    const f32 g = denominator > 0.0f ? r / denominator : 1.0f;
    f32 s = 0.0f;
    // Below this the division by d is unsound; s stays 0 and both channels get equal gain.
    if (d2 > 1e-10f)
    {
        const f32 p = xAxis.Dot(delta) / d;
        s = p * std::fabs(p);
    }
    // With a unit axis, reference 1, rolloff 1 and a source 3 away along +X, g is 1/3 and s is 1:
    // first is 0, raised to 0.2, and second is about 0.667.
    first = Clamp((1.0f - s) * g);
    second = Clamp((1.0f + s) * g);
}

void VoiceGains::AddAudioStream(VoiceOutput& out, const EngineCore::u8* samples, u32 size, u32 frequency,
                                u32 channels, f32 first, f32 second)
{
    if (!samples || size == 0)
        return;
    if (SameFormat(frequency, channels, out.GetFrequency(), out.GetChannels()))
    {
        out.LockInput();
        out.ClearInput();
        out.SetGains(ToFixed(first), ToFixed(second));
        out.AppendInput(samples, size);
        out.UnlockInput();
        return;
    }
    if (out.GetFrequency() != 0)
        out.Unregister();
    out.SetFormat(frequency, channels);
    out.AppendInput(samples, size);
    out.Register();
}

} // namespace ClientCore
} // namespace Halvane
