// Movie resource (Ogg Theora with Vorbis). Not built yet: it neither loads
// nor plays.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class MOVMovie : public Resource
{
public:
    static bool Create(MOVMovie*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    // The playback states scripts drive. Play clears the paused state (and
    // false: nothing decodes yet), Pause sets it, Stop sets both.
    bool Play()
    {
        m_iPlayState &= ~(u8)kPlayStatePaused;
        return false;
    }
    void Pause() { m_iPlayState |= kPlayStatePaused; }
    void Stop() { m_iPlayState |= kPlayStatePaused | kPlayStateStopped; }
    bool IsPaused() const { return (m_iPlayState & kPlayStatePaused) != 0; }
    bool IsStopped() const { return (m_iPlayState & kPlayStateStopped) != 0; }
    // 1.0 at the end.
    f32 GetPlaybackProgress() const { return 0.0f; }

    MOVMovie() : Resource(kTypeMovie) {}
    ~MOVMovie() override {}

private:
    enum : u8
    {
        kPlayStatePaused = 0x01,
        kPlayStateStopped = 0x02
    };
    u8 m_iPlayState = 0;
};

} // namespace EngineCore
} // namespace Halvane
