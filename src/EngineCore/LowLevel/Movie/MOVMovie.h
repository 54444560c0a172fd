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
    // How much of the stream has arrived, 0 to 1.
    f32 GetBufferringProgress() const { return 0.0f; }
    f32 GetPlaybackCursorInSeconds() const { return 0.0f; }
    // A key colour (red in the high byte, then green, blue, and the
    // tolerance in the low byte): frames decoded while it is on turn pixels
    // near the key transparent.
    void EnableTransparentColorKey(u32 key)
    {
        m_iColorKey = key;
        m_bColorKey = true;
    }
    void DisableTransparentColorKey() { m_bColorKey = false; }
    bool IsTransparentColorKeyEnabled() const { return m_bColorKey; }
    u32 GetTransparentColorKey() const { return m_iColorKey; }

    MOVMovie() : Resource(kTypeMovie) {}
    ~MOVMovie() override {}

private:
    enum : u8
    {
        kPlayStatePaused = 0x01,
        kPlayStateStopped = 0x02
    };
    u8 m_iPlayState = 0;
    bool m_bColorKey = false;
    u32 m_iColorKey = 0;
};

} // namespace EngineCore
} // namespace Halvane
