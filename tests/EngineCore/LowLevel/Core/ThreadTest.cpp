/*
 * Runs real worker threads against Thread and its mutex, then drives Timer from a fake clock.
 * Workers override Run and report through atomics, and the test polls those with WaitFor, so each
 * step begins once the other thread has reached a known point. The pointers a worker uses are set
 * before Start, because Run may read them at once. The timer test feeds the clock from two
 * variables and removes it before measuring real time.
 */
#include "EngineCore/LowLevel/Core/Thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Waits (bounded) until cond holds; the bound only keeps a broken build from
// hanging the suite.
template <typename Cond> bool WaitFor(Cond cond)
{
    // 10000 rounds of 1 ms give a limit of about ten seconds, more if the sleeps run long.
    for (int i = 0; i < 10000 && !cond(); ++i)
        usleep(1000);
    // Asks once more, so a condition that came true during the last sleep still counts.
    return cond();
}

// Runs until released, counting its runs.
class GateThread : public Thread
{
public:
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};

protected:
    int Run() override
    {
        // Counted before the wait, so a test can see that Run was entered while the thread is
        // still held at the gate.
        ++runs;
        while (!release.load())
            usleep(100);
        return 0;
    }
};

} // namespace

TEST(Thread, StartRunsOnceUntilRunReturns)
{
    GateThread t;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_TRUE(t.Start()); // already running: no second thread
    ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 1; }));
    t.release = true;
    ASSERT_TRUE(WaitFor([&] { return !t.IsRunning(); }));
    EXPECT_EQ(t.runs.load(), 1);

    // After Run has returned, Start runs it again on a new thread.
    t.release = false;
    // The gate was closed again after the first run had ended; left open, the second run could
    // finish before anything looked at it.
    EXPECT_TRUE(t.Start());
    ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 2; }));
    t.release = true;
    ASSERT_TRUE(WaitFor([&] { return !t.IsRunning(); }));
}

TEST(Thread, FailedCreationLeavesItStopped)
{
    GateThread t;
    t.SetStackSize(size_t(1) << 50); // no system can map this stack
    EXPECT_FALSE(t.Start());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.runs.load(), 0);
    // A later Start with a sane request works.
    t.SetStackSize(0);
    // The gate is open before Start, so Run counts once and returns without waiting.
    t.release = true;
    EXPECT_TRUE(t.Start());
    ASSERT_TRUE(WaitFor([&] { return !t.IsRunning(); }));
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(Thread, NameAndPriority)
{
    GateThread t;
    EXPECT_STREQ(t.GetName(), "");
    EXPECT_EQ(t.GetPriority(), 0.0f);
    t.SetName(std::string(100, 'n').c_str());
    EXPECT_EQ(std::string(t.GetName()), std::string(63, 'n'));
    t.SetName("FileManager");
    EXPECT_STREQ(t.GetName(), "FileManager");

    const struct
    {
        // Values are clamped to -1..1: 5 is stored as 1, -3 as -1, and 0.25 is kept.
        float in, stored;
    } rows[] = {{5.0f, 1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {-1.0f, -1.0f}};
    for (const auto& r : rows)
    {
        t.SetPriority(r.in);
        EXPECT_EQ(t.GetPriority(), r.stored) << r.in;
    }
}

TEST(ThreadMutex, TryLockSeesAnotherOwner)
{
    Thread::Mutex m;
    EXPECT_TRUE(m.TryLock()); // free: acquired
    m.Unlock();

    // Held by another thread: TryLock answers false at once.
    class Holder : public Thread
    {
    public:
        Thread::Mutex* mutex = nullptr;
        std::atomic<bool> held{false}, release{false};

    protected:
        int Run() override
        {
            mutex->Lock();
            // Raised after Lock has returned, so a test that sees it knows the mutex is owned.
            held = true;
            while (!release.load())
                usleep(100);
            mutex->Unlock();
            return 0;
        }
    } holder;
    holder.mutex = &m;
    ASSERT_TRUE(holder.Start());
    ASSERT_TRUE(WaitFor([&] { return holder.held.load(); }));
    EXPECT_FALSE(m.TryLock());
    holder.release = true;
    // The thread must have ended, and so unlocked, before TryLock can be expected to succeed.
    ASSERT_TRUE(WaitFor([&] { return !holder.IsRunning(); }));
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(ThreadMutex, GuardsACounterAcrossThreads)
{
    class Adder : public Thread
    {
    public:
        Thread::Mutex* mutex = nullptr;
        long* counter = nullptr;

    protected:
        int Run() override
        {
            for (int i = 0; i < 20000; ++i)
            {
                // Locks for one increment at a time, so the four threads interleave; without it
                // the plain long would lose updates.
                Thread::ScopedLock lock(*mutex);
                ++*counter;
            }
            return 0;
        }
    };
    Thread::Mutex m;
    long counter = 0;
    Adder adders[4];
    for (Adder& a : adders)
    {
        a.mutex = &m;
        a.counter = &counter;
        ASSERT_TRUE(a.Start());
    }
    for (Adder& a : adders)
        ASSERT_TRUE(WaitFor([&] { return !a.IsRunning(); }));
    Thread::ScopedLock lock(m);
    EXPECT_EQ(counter, 4 * 20000);
}

namespace {
i64 iClockSeconds, iClockMicroseconds;
void TestClock(i64& s, i64& us)
{
    s = iClockSeconds;
    us = iClockMicroseconds;
}
} // namespace

TEST(Timer, ElapsedSinceReset)
{
    Timer::SetClock(&TestClock);
    iClockSeconds = 1765000000;
    iClockMicroseconds = 900000;
    Timer timer;
    EXPECT_TRUE(Timer::IsCalibrated());
    EXPECT_EQ(timer.GetElapsed(), 0.0f); // never updated

    // Seconds and microseconds are subtracted separately: 2 s and 400000 - 900000 us give 2 - 0.5
    // = 1.5.
    const struct
    {
        i64 seconds, microseconds;
        float elapsed;
    } steps[] = {
        {1765000002, 400000, 1.5f}, // 1.5 s after Reset
        {1765000002, 900000, 2.0f}, // measured from the same start
        {1765000000, 400000, -0.5f}, // clock set back
    };
    for (const auto& s : steps)
    {
        iClockSeconds = s.seconds;
        iClockMicroseconds = s.microseconds;
        timer.Update();
        EXPECT_NEAR(timer.GetElapsed(), s.elapsed, 1e-6f);
    }
    timer.Reset();
    EXPECT_EQ(timer.GetElapsed(), 0.0f);
    iClockMicroseconds += 250;
    timer.Update();
    EXPECT_NEAR(timer.GetElapsed(), 0.00025f, 1e-7f);
    // The clock is set for the class, not for one timer, so it must not stay installed after this
    // test.
    Timer::SetClock(nullptr);

    Timer wall;
    wall.Update();
    EXPECT_GE(wall.GetElapsed(), 0.0f);
    EXPECT_LT(wall.GetElapsed(), 60.0f);
}
