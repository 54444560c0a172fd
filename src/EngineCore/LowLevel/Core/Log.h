// The engine's diagnostic channel: reports by category number at three
// levels, each to a replaceable callback and, when set, as a time-stamped
// line to an output file.
#pragma once

#include <cstdio>
#include <ctime>

namespace Halvane {
namespace EngineCore {

class Log
{
public:
    typedef void (*Callback)(int category, const char* text);
    // Reads the calendar time of a file line (time() by default), which the
    // line shows as the C library's local time; replaceable so that a test
    // can pin a whole line.
    typedef time_t (*ClockFunction)();

    // Size of the working buffer of the formatting variants; longer texts are
    // cut to kFormatBufferSize - 1 characters.
    static const int kFormatBufferSize = 2048;

    static void Init();
    static void Shutdown();

    static void RegisterCategory(int category, const char* name);
    static void UnregisterCategory(int category);
    static bool IsCategoryRegistered(int category);
    static const char* GetCategoryName(int category);

    static void SetOutputFile(FILE* file);
    static FILE* GetOutputFile();

    static void SetMessageCallback(Callback cb);
    static void SetWarningCallback(Callback cb);
    static void SetErrorCallback(Callback cb);
    static void SetDebugMessageCallback(Callback cb);
    static void SetDebugWarningCallback(Callback cb);
    static void SetDebugErrorCallback(Callback cb);

    // Null restores the C library's calendar time.
    static void SetClock(ClockFunction clock);

    static void Message(int category, const char* text);
    static void Warning(int category, const char* text);
    static void Error(int category, const char* text);
    static void MessageF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void WarningF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void ErrorF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void DebugMessage(int category, const char* text) { Message(category, text); }
    static void DebugWarning(int category, const char* text) { Warning(category, text); }
    static void DebugError(int category, const char* text) { Error(category, text); }
    static void DebugMessageF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void DebugWarningF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void DebugErrorF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Bytes that came from outside (a file, a peer) made fit for one log line:
// every byte outside printable ASCII (0x20 to 0x7E) is shown as \xNN, so that
// no control byte or stray line break reaches the log. At most kMaxBytes
// bytes are shown; a longer text ends with "...".
//     Log::MessageF(0, "... : %s", LogBytes(magic, 4).CStr());
class LogBytes
{
public:
    static const unsigned kMaxBytes = 256;

    LogBytes(const void* bytes, unsigned size);
    // The text up to its zero; null reads as empty.
    explicit LogBytes(const char* text);
    const char* CStr() const { return m_aText; }

private:
    char m_aText[kMaxBytes * 4 + 4];
};

} // namespace EngineCore
} // namespace Halvane

// Guard in the engine's failure style: when cond holds, log the condition
// and the function as an error in the given category and return retval.
#define QOV_FAIL_COND_V(cond, category, retval)                                                     \
    do                                                                                              \
    {                                                                                               \
        if (cond)                                                                                   \
        {                                                                                           \
            ::Halvane::EngineCore::Log::ErrorF(category, "%s : failed check '%s'", __func__, #cond); \
            return retval;                                                                          \
        }                                                                                           \
    } while (0)
