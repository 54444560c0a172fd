/*
 * Passes particle updates from the pushing thread to a worker through a ring guarded by one mutex.
 * PushParticleSystem appends behind the newest job; Run copies the oldest, updates it with the
 * lock released and then retires it. The destructor raises the stop flag, which ends Run after its
 * current job and makes later pushes fail.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"

#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include <unistd.h>

namespace Halvane {
namespace EngineCore {

GFXParticleSystemUpdater::GFXParticleSystemUpdater()
    : m_bStop(false), m_aJobs(), m_iCount(0), m_iCapacity(kQueueCapacity), m_iOldest(0)
{
    SetName("GFXParticleSystemUpdaterThread");
}

GFXParticleSystemUpdater::~GFXParticleSystemUpdater()
{
    m_bStop.store(true, std::memory_order_release);
    while (IsRunning())
        usleep(10000);
    // The thread has returned: what is still queued never runs.
    u32 count, oldest;
    {
        // The range is taken and the count zeroed under the lock, but the instances are told after
        // it is released, so OnUpdateDropped does not run with the queue locked.
        Thread::ScopedLock lock(m_oQueueLock);
        count = m_iCount;
        oldest = m_iOldest;
        m_iCount = 0;
    }
    for (u32 i = 0; i < count; ++i)
    {
        GFXParticleSystemInstance* instance = m_aJobs[(oldest + i) % m_iCapacity].pInstance;
        if (instance)
            instance->OnUpdateDropped();
    }
}

bool GFXParticleSystemUpdater::PushParticleSystem(GFXParticleSystemInstance* instance, f32 elapsed,
                                                  const GFXParticleScene* scene)
{
    if (m_bStop.load(std::memory_order_acquire))
        return false;
    if (!IsRunning() && !Start())
        return false;
    Thread::ScopedLock lock(m_oQueueLock);
    if (m_iCount >= m_iCapacity)
        return false;
    // The next free slot wraps at the end of the array: with the oldest job at 250 and 10 queued,
    // (250 + 10) % 256 gives slot 4.
    ParticleSystemInfo& job = m_aJobs[(m_iOldest + m_iCount) % m_iCapacity];
    job.pInstance = instance;
    job.pScene = scene;
    job.fElapsed = elapsed;
    ++m_iCount;
    return true;
}

void GFXParticleSystemUpdater::Flush()
{
    while (IsRunning() && GetQueuedCount() != 0)
        usleep(10000);
}

u32 GFXParticleSystemUpdater::GetQueuedCount()
{
    Thread::ScopedLock lock(m_oQueueLock);
    return m_iCount;
}

bool GFXParticleSystemUpdater::RemoveJobsOf(const GFXParticleSystemInstance* instance)
{
    if (IsRunning())
        return false;
    Thread::ScopedLock lock(m_oQueueLock);
    u32 kept = 0;
    bool removed = false;
    for (u32 i = 0; i < m_iCount; ++i)
    {
        // Survivors slide towards the oldest slot in their order: from A, B, A, C, removing A
        // leaves B at place 0 and C at place 1. kept never passes i, so no unread job is
        // overwritten.
        const ParticleSystemInfo job = m_aJobs[(m_iOldest + i) % m_iCapacity];
        if (job.pInstance == instance)
        {
            removed = true;
            continue;
        }
        m_aJobs[(m_iOldest + kept++) % m_iCapacity] = job;
    }
    m_iCount = kept;
    return removed;
}

int GFXParticleSystemUpdater::Run()
{
    while (!m_bStop.load(std::memory_order_acquire))
    {
        ParticleSystemInfo job = {nullptr, nullptr, 0.0f};
        bool have = false;
        {
            Thread::ScopedLock lock(m_oQueueLock);
            if (m_iCount != 0)
            {
                // Copied and not yet removed, so a push cannot reuse the slot while the update
                // runs without the lock.
                job = m_aJobs[m_iOldest];
                have = true;
            }
        }
        if (!have)
        {
            usleep(1000);
            continue;
        }
        if (job.pInstance)
            job.pInstance->UpdateParticles(job.fElapsed, job.pScene);
        {
            Thread::ScopedLock lock(m_oQueueLock);
            if (m_iCount != 0)
            {
                --m_iCount;
                m_iOldest = (m_iOldest + 1) % m_iCapacity;
            }
        }
        usleep(0);
    }
    return 0;
}

} // namespace EngineCore
} // namespace Halvane
