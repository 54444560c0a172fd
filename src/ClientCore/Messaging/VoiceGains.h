// Per-channel gains of a remote user's voice from the positions of its sound
// source and of the local listener.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace ClientCore {

// The sound device's decoding stream that a remote user's voice plays
// through, as the voice input sees it.
class VoiceOutput
{
public:
    virtual ~VoiceOutput() {}
    // 0 until the first samples set a format.
    virtual u32 GetFrequency() const = 0;
    virtual u32 GetChannels() const = 0;
    virtual void LockInput() = 0;
    virtual void UnlockInput() = 0;
    // Samples not yet played are dropped.
    virtual void ClearInput() = 0;
    virtual void AppendInput(const EngineCore::u8* samples, u32 size) = 0;
    // 16.16 fixed point.
    virtual void SetGains(u32 first, u32 second) = 0;
    virtual void Unregister() = 0;
    // Decoding mode, channel count and frequency.
    virtual void SetFormat(u32 frequency, u32 channels) = 0;
    virtual void Register() = 0;
};

struct VoiceGains
{
    static constexpr f32 kMinGain = 0.2f;
    static constexpr f32 kMaxGain = 1.0f;
    static constexpr f32 kMaxDistance = 1000.0f;

    // First and second channel gains, each within 0.2 .. 1.0. xAxis is the
    // listener's global X axis; reference distance and rolloff of the local
    // player (1 and 1 by default).
    static void Compute(const EngineCore::Vector3& source, const EngineCore::Vector3& listener,
                        const EngineCore::Vector3& xAxis, f32 referenceDistance, f32 rolloff, f32& first,
                        f32& second);
    // 16.16 fixed point (65536 = 1.0), truncated.
    static u32 ToFixed(f32 gain) { return (u32)(gain * 65536.0f); }
    // Received samples into the user's stream: with the stream's format they
    // replace what is pending and take the gains; any other format restarts
    // the stream (unregistered, changed, registered again) and keeps the gains.
    static void AddAudioStream(VoiceOutput& out, const EngineCore::u8* samples, u32 size, u32 frequency,
                               u32 channels, f32 first, f32 second);
    // Samples join a running stream only when both frequency and channel
    // count are the stream's: joined on one of the two alone, samples of
    // another channel count would be decoded as the stream's and play as
    // noise, and those of another frequency at the wrong speed. Any other
    // format restarts the stream.
    static bool SameFormat(u32 frequency, u32 channels, u32 streamFrequency, u32 streamChannels)
    {
        return frequency == streamFrequency && channels == streamChannels;
    }
};

} // namespace ClientCore
} // namespace Halvane
