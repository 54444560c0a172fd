// Worker-thread base class and the engine's mutex.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace Halvane {
namespace EngineCore {

// A subclass supplies the body as Run; Start runs it once on a detached
// system thread. Threads are never joined: the owner stops a worker through
// its own flag and polls IsRunning until Run has returned. Destroying a
// Thread whose Run still executes is not allowed.
class Thread
{
public:
    // A plain POSIX mutex with default attributes (not recursive).
    class Mutex
    {
    public:
        Mutex();
        ~Mutex();
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;

        void Lock();
        // One attempt without blocking; false only when another owner holds it.
        bool TryLock();
        void Unlock();

    private:
        pthread_mutex_t m_oMutex;
    };

    // Holds a mutex for the lifetime of the scope.
    class ScopedLock
    {
    public:
        explicit ScopedLock(Mutex& mutex) : m_rMutex(mutex) { m_rMutex.Lock(); }
        ~ScopedLock() { m_rMutex.Unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        Mutex& m_rMutex;
    };

    static const u32 kMaxNameLength = 63;

    Thread();
    // Does nothing to the system thread (see the class comment).
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Already running: true, nothing done. Otherwise creates the system
    // thread; false (and not running) when the system refuses to create it.
    bool Start();
    // From Start until Run has returned.
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }

    // Keeps at most kMaxNameLength characters. Recorded only.
    void SetName(const char* name);
    const char* GetName() const { return m_aName; }
    // Clamped to [-1, 1]. Recorded only.
    void SetPriority(float priority);
    float GetPriority() const { return m_fPriority; }
    // Stack size of the next system thread in bytes; 0 (the default) lets
    // the system choose.
    void SetStackSize(size_t bytes) { m_iStackSize = bytes; }

protected:
    // The body; its result is the thread's exit value, which nobody reads.
    virtual int Run() = 0;
    bool CreateThread();
    // Clears the running flag.
    void ExitThread();

private:
    static void* EntryPoint(void* argument);

    std::atomic<bool> m_bRunning;
    float m_fPriority;
    size_t m_iStackSize;
    char m_aName[kMaxNameLength + 1];
};

// Stopwatch over the wall clock: Update stores the seconds since the last
// Reset. Belongs to one thread.
class Timer
{
public:
    // Reads the wall clock as whole seconds and microseconds.
    typedef void (*ClockFunction)(i64& seconds, i64& microseconds);

    Timer();

    static void Calibrate() { bProcessorCalibrated = true; }
    static bool IsCalibrated() { return bProcessorCalibrated; }
    // Replaces the wall clock of every Timer (tests); null restores it.
    static void SetClock(ClockFunction clock);

    void Reset();
    void Update();
    // Seconds from the last Reset to the last Update (0 right after Reset).
    float GetElapsed() const { return m_fElapsed; }

private:
    static void ReadClock(i64& seconds, i64& microseconds);

    static std::atomic<bool> bProcessorCalibrated;

    float m_fElapsed;
    i64 m_iStartSeconds;
    i64 m_iStartMicroseconds;
};

} // namespace EngineCore
} // namespace Halvane
