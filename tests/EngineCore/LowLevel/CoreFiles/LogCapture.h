// Collects the engine's log lines while a test runs.
#pragma once

#include "EngineCore/LowLevel/Core/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace QovTest {

// Registers static callbacks with the engine's Log for the object's lifetime and gathers what they
// receive in one static vector, which the queries copy under a static mutex. Since that state
// belongs to the class, constructing a second instance empties what the first gathered. Destroying
// either one unregisters the callbacks and so ends capture for both.
class LogCapture
{
public:
    LogCapture()
    {
        Lines().clear();
        using Halvane::EngineCore::Log;
        Log::SetMessageCallback(&OnMessage);
        Log::SetWarningCallback(&OnWarning);
        Log::SetErrorCallback(&OnError);
    }
    ~LogCapture()
    {
        using Halvane::EngineCore::Log;
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
    }

    // Lines as "W<category> text" (M message, W warning, E error).
    std::vector<std::string> Get() const
    {
        // The copy is complete before the lock is released, so callers can walk it while other
        // threads keep logging.
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }
    bool Has(const std::string& line) const
    {
        for (const std::string& l : Get())
            if (l == line)
                return true;
        return false;
    }
    bool HasSubstring(const std::string& part) const
    {
        for (const std::string& l : Get())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        // The callbacks stay registered, so later lines are still captured.
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static void Add(char level, int category, const char* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        // Level 'W', category 4 and text "x" give "W4 x"; null text gives "W4 " with its trailing
        // space, because appending a null pointer to a std::string is undefined.
        Lines().push_back(std::string(1, level) + std::to_string(category) + " " + (text ? text : ""));
    }
    static void OnMessage(int c, const char* t) { Add('M', c, t); }
    static void OnWarning(int c, const char* t) { Add('W', c, t); }
    static void OnError(int c, const char* t) { Add('E', c, t); }
};

} // namespace QovTest
