// The zone tracking service of captured video. Not built yet: it starts no
// worker.
#pragma once

namespace Halvane {
namespace EngineCore {

class DVProcessor
{
public:
    DVProcessor() : m_bPaused(false) {}
    ~DVProcessor() {}

    void Pause(bool pause) { m_bPaused = pause; }
    bool IsPaused() const { return m_bPaused; }
    void Reset() {}
    bool Shutdown();

private:
    bool m_bPaused;
};

} // namespace EngineCore
} // namespace Halvane
