#include "EngineCore/LowLevel/Core/Thread.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// --- Thread::Mutex ---------------------------------------------------------------

Thread::Mutex::Mutex() { pthread_mutex_init(&m_oMutex, nullptr); }
Thread::Mutex::~Mutex() { pthread_mutex_destroy(&m_oMutex); }
void Thread::Mutex::Lock() { pthread_mutex_lock(&m_oMutex); }
bool Thread::Mutex::TryLock() { return pthread_mutex_trylock(&m_oMutex) != EBUSY; }
void Thread::Mutex::Unlock() { pthread_mutex_unlock(&m_oMutex); }

// --- Thread ------------------------------------------------------------------------

Thread::Thread() : m_bRunning(false), m_fPriority(0.0f), m_iStackSize(0) { m_aName[0] = 0; }

Thread::~Thread() {}

bool Thread::Start()
{
    if (IsRunning())
        return true;
    return CreateThread();
}

void Thread::SetName(const char* name)
{
    if (!name)
        name = "";
    const size_t n = strnlen(name, kMaxNameLength);
    std::memcpy(m_aName, name, n);
    m_aName[n] = 0;
}

void Thread::SetPriority(float priority)
{
    if (priority > 1.0f)
        priority = 1.0f;
    else if (priority <= -1.0f)
        priority = -1.0f;
    m_fPriority = priority;
}

bool Thread::CreateThread()
{
    // Set before the thread exists so that a fast Run that returns at once
    // still ends with the flag cleared, never the other way round.
    bool expected = false;
    if (!m_bRunning.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return true; // another caller started it meanwhile

    pthread_attr_t attributes;
    bool ok = pthread_attr_init(&attributes) == 0;
    if (ok)
    {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (m_iStackSize)
            ok = pthread_attr_setstacksize(&attributes, m_iStackSize) == 0;
        pthread_t id;
        if (ok)
            ok = pthread_create(&id, &attributes, &Thread::EntryPoint, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    // A thread that could not be created never runs: clear the flag, or
    // every stop-and-wait loop on IsRunning would wait for ever.
    if (!ok)
        m_bRunning.store(false, std::memory_order_release);
    return ok;
}

void Thread::ExitThread() { m_bRunning.store(false, std::memory_order_release); }

void* Thread::EntryPoint(void* argument)
{
    if (!argument)
        return nullptr;
    Thread* thread = static_cast<Thread*>(argument);
    const int result = thread->Run();
    // The owner may destroy the object as soon as the flag drops: nothing
    // touches it afterwards.
    thread->ExitThread();
    return reinterpret_cast<void*>((intptr_t)result);
}

// --- Timer -------------------------------------------------------------------------

std::atomic<bool> Timer::bProcessorCalibrated(false);

namespace {
std::atomic<Timer::ClockFunction> pTimerClock(nullptr);
}

void Timer::SetClock(ClockFunction clock) { pTimerClock.store(clock); }

void Timer::ReadClock(i64& seconds, i64& microseconds)
{
    if (ClockFunction clock = pTimerClock.load())
    {
        clock(seconds, microseconds);
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    seconds = now.tv_sec;
    microseconds = now.tv_usec;
}

Timer::Timer() : m_fElapsed(0.0f), m_iStartSeconds(0), m_iStartMicroseconds(0)
{
    if (!bProcessorCalibrated)
        Calibrate();
    Reset();
}

void Timer::Reset()
{
    ReadClock(m_iStartSeconds, m_iStartMicroseconds);
    m_fElapsed = 0.0f;
}

void Timer::Update()
{
    i64 seconds, microseconds;
    ReadClock(seconds, microseconds);
    // Differences first, so that the epoch's size costs no precision.
    m_fElapsed = (float)((double)(seconds - m_iStartSeconds) + (double)(microseconds - m_iStartMicroseconds) * 0.000001);
}

} // namespace EngineCore
} // namespace Halvane
