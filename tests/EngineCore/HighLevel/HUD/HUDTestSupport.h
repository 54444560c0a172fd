// Shared by the HUD tests: the warnings logged during a test, with their
// category, and the calls of the frame's actions (through the call trace).
#pragma once

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace HUDTests {

using namespace Halvane::EngineCore;

// Hooks the engine's warning and call-trace callbacks for as long as it lives and stores what they
// report, so a test can count and search it. The callbacks are plain functions and reach the
// object through one static pointer, so two Recorders must not overlap: the later one takes over
// the pointer, and the first destructor to run unhooks both.
struct Recorder
{
    std::vector<std::pair<int, std::string>> warnings;
    std::vector<std::string> calls;

    static Recorder*& Current()
    {
        static Recorder* current = nullptr;
        return current;
    }
    static void OnWarning(int category, const char* text) { Current()->warnings.emplace_back(category, text); }
    static void OnCall(const char* call, void*) { Current()->calls.push_back(call); }

    Recorder()
    {
        Current() = this;
        Log::SetWarningCallback(&OnWarning);
        CallTrace::SetCallback(&OnCall, nullptr);
    }
    ~Recorder()
    {
        // The callbacks go before the pointer is cleared, because OnWarning and OnCall dereference
        // it without a check.
        Log::SetWarningCallback(nullptr);
        CallTrace::SetCallback(nullptr, nullptr);
        Current() = nullptr;
    }

    size_t Count(const std::string& call) const { return (size_t)std::count(calls.begin(), calls.end(), call); }
    bool HasWarning(int category, const std::string& text) const
    {
        return std::find(warnings.begin(), warnings.end(), std::make_pair(category, text)) != warnings.end();
    }
    void Clear()
    {
        warnings.clear();
        calls.clear();
    }
};

} // namespace HUDTests
