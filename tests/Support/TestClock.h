// A wall clock for every Timer that a test sets by hand; the real clock
// comes back when the holder goes.
#pragma once

#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace QovTest {

class TestClock
{
public:
    explicit TestClock(Halvane::EngineCore::i64 microseconds)
    {
        Now() = microseconds;
        Halvane::EngineCore::Timer::SetClock(&Read);
    }
    ~TestClock() { Halvane::EngineCore::Timer::SetClock(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void Set(Halvane::EngineCore::i64 microseconds) { Now() = microseconds; }
    void Advance(Halvane::EngineCore::i64 microseconds) { Now() += microseconds; }

private:
    static Halvane::EngineCore::i64& Now()
    {
        static Halvane::EngineCore::i64 now = 0;
        return now;
    }
    static void Read(Halvane::EngineCore::i64& seconds, Halvane::EngineCore::i64& microseconds)
    {
        seconds = Now() / 1000000;
        microseconds = Now() % 1000000;
    }
};

} // namespace QovTest
