// The particle worker thread: runs GFXParticleSystemInstance::UpdateParticles
// for emitters that do not update on the main thread. A fixed ring of 256
// jobs filled by the main thread (PushParticleSystem) and drained by the
// thread; a job leaves the ring only after its update has finished, so an
// empty ring means every queued update is complete (Flush). The kernel owns
// one; the thread starts with the first accepted job.
//
// Shutdown: the destructor raises the stop flag and waits until the thread
// body has returned (it finishes the job it is running); jobs still queued
// are dropped and their instances told so, so nobody waits for them.
#pragma once

#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class GFXParticleScene;
class GFXParticleSystemInstance;

class GFXParticleSystemUpdater : public Thread
{
public:
    static const u32 kQueueCapacity = 256;

    struct ParticleSystemInfo
    {
        GFXParticleSystemInstance* pInstance;
        const GFXParticleScene* pScene;
        f32 fElapsed;
    };

    GFXParticleSystemUpdater();
    ~GFXParticleSystemUpdater() override;

    // Main thread. Starts the thread when needed; false when it cannot
    // start or the ring is full (the caller retries next frame).
    bool PushParticleSystem(GFXParticleSystemInstance* instance, f32 elapsed, const GFXParticleScene* scene);
    // Main thread. Sleeps 10 ms at a time while the thread runs and the
    // ring is not empty.
    void Flush();
    // Main thread, with the thread stopped: removes the instance's queued
    // jobs; true when one was removed.
    bool RemoveJobsOf(const GFXParticleSystemInstance* instance);
    u32 GetQueuedCount();

protected:
    int Run() override;

private:
    std::atomic<bool> m_bStop;
    Thread::Mutex m_oQueueLock;
    ParticleSystemInfo m_aJobs[kQueueCapacity];
    u32 m_iCount;    // guarded by m_oQueueLock
    u32 m_iCapacity; // kQueueCapacity
    u32 m_iOldest;   // guarded by m_oQueueLock
};

} // namespace EngineCore
} // namespace Halvane
