/*
 * Delivers each report first to the callback of its level and then, if an output file is set, as
 * one flushed line in that file. The plain entry points go straight to Report, while the formatted
 * ones build their text on the stack in ReportV and then join the same path. Callbacks, file and
 * clock are process-wide atomics that can be swapped while other threads report. The category name
 * table is separate: Report passes on the number and does not look up the name. LogBytes is
 * independent of this state and only prepares raw bytes for printing.
 */
#include "EngineCore/LowLevel/Core/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const char* aCategoryNames[256];
std::atomic<FILE*> pOutputFile(nullptr);
std::atomic<Log::Callback> pMessageCallback(nullptr);
std::atomic<Log::Callback> pWarningCallback(nullptr);
std::atomic<Log::Callback> pErrorCallback(nullptr);
Log::Callback pDebugMessageCallback = nullptr;
Log::Callback pDebugWarningCallback = nullptr;
Log::Callback pDebugErrorCallback = nullptr;
std::atomic<Log::ClockFunction> pClock(nullptr);

enum Level { kLevelMessage, kLevelWarning, kLevelError };

time_t CalendarClock() { return time(nullptr); }

void Report(Level level, int category, const char* text)
{
    // A null text would be read by the callbacks (the host's among them)
    // and by the line's "%s": they get the empty text instead.
    if (!text)
        text = "";
    // The pointer is loaded once into a local, so a setter running on another thread cannot turn
    // it null between the test and the call.
    Log::Callback cb = (level == kLevelError)     ? pErrorCallback.load()
                       : (level == kLevelWarning) ? pWarningCallback.load()
                                                  : pMessageCallback.load();
    if (cb)
        cb(category, text);

    FILE* file = pOutputFile.load();
    if (!file)
        return;
    Log::ClockFunction clock = pClock.load();
    const time_t now = (clock ? clock : CalendarClock)();
    struct tm t = {};
    // localtime_r fills the caller's own struct, whereas localtime would share one static result
    // between threads.
    localtime_r(&now, &t);
    const char* sign = (level == kLevelError) ? "XXX" : (level == kLevelWarning) ? "!!!" : "...";
    // The month is shown as the broken-down time counts it: 00 for January
    // to 11 for December.
    std::fprintf(file, "[%02d/%02d %02d:%02d:%02d] %s %s\n", t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                 sign, text);
    // Pushes the line out of the stdio buffer at once, so it is not lost there if the process dies
    // soon after.
    std::fflush(file);
}

void ReportV(Level level, int category, const char* format, va_list args)
{
    // One buffer per call, so that reports from several threads never mix.
    char buffer[Log::kFormatBufferSize];
    int n = std::vsnprintf(buffer, sizeof(buffer), format ? format : "", args);
    // A negative result is a formatting error, after which the buffer's content cannot be relied
    // on, so the report goes out with empty text. A result of 2048 or more only means the text was
    // cut, and vsnprintf has still ended it with a zero.
    if (n < 0)
        buffer[0] = 0;
    Report(level, category, buffer);
}

} // namespace

void Log::Init()
{
    // Wipes the whole table, so Init has to run before any RegisterCategory call whose name should
    // last.
    for (auto& n : aCategoryNames)
        n = nullptr;
    aCategoryNames[0] = "None";
}

void Log::Shutdown()
{
    // Only the names are dropped. The output file is neither closed nor unset, and callbacks and
    // clock stay in place.
    for (auto& n : aCategoryNames)
        n = nullptr;
}

// The category is taken in 0 to 255: a number outside would index past the
// table of names and overwrite what lies beside it.
void Log::RegisterCategory(int category, const char* name)
{
    // The first name wins until it is unregistered. The pointer is stored without copying, so the
    // string must outlive its registration.
    if (!aCategoryNames[category & 0xFF])
        aCategoryNames[category & 0xFF] = name;
}

void Log::UnregisterCategory(int category) { aCategoryNames[category & 0xFF] = nullptr; }
bool Log::IsCategoryRegistered(int category) { return aCategoryNames[category & 0xFF] != nullptr; }
const char* Log::GetCategoryName(int category) { return aCategoryNames[category & 0xFF]; }

void Log::SetOutputFile(FILE* file) { pOutputFile = file; }
FILE* Log::GetOutputFile() { return pOutputFile; }

void Log::SetMessageCallback(Callback cb) { pMessageCallback = cb; }
void Log::SetWarningCallback(Callback cb) { pWarningCallback = cb; }
void Log::SetErrorCallback(Callback cb) { pErrorCallback = cb; }
void Log::SetDebugMessageCallback(Callback cb) { pDebugMessageCallback = cb; }
void Log::SetDebugWarningCallback(Callback cb) { pDebugWarningCallback = cb; }
void Log::SetDebugErrorCallback(Callback cb) { pDebugErrorCallback = cb; }
void Log::SetClock(ClockFunction clock) { pClock = clock; }

void Log::Message(int category, const char* text) { Report(kLevelMessage, category, text); }
void Log::Warning(int category, const char* text) { Report(kLevelWarning, category, text); }
void Log::Error(int category, const char* text) { Report(kLevelError, category, text); }

// A variadic function cannot hand its "..." to another one, so each variant opens a va_list,
// passes it to ReportV and closes it itself.
#define QOV_LOG_FORMATTED(name, level)                      \
    void Log::name(int category, const char* format, ...)   \
    {                                                       \
        va_list args;                                       \
        va_start(args, format);                             \
        ReportV(level, category, format, args);             \
        va_end(args);                                       \
    }

QOV_LOG_FORMATTED(MessageF, kLevelMessage)
QOV_LOG_FORMATTED(WarningF, kLevelWarning)
QOV_LOG_FORMATTED(ErrorF, kLevelError)
QOV_LOG_FORMATTED(DebugMessageF, kLevelMessage)
QOV_LOG_FORMATTED(DebugWarningF, kLevelWarning)
QOV_LOG_FORMATTED(DebugErrorF, kLevelError)

#undef QOV_LOG_FORMATTED

LogBytes::LogBytes(const void* bytes, unsigned size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    // A null pointer counts as zero bytes whatever size says, and it gets no trailing dots either.
    // The cap also bounds the output: 256 bytes at four characters each, three dots and the final
    // zero fill exactly the 1028 characters of m_aText.
    const unsigned n = !in ? 0 : (size < kMaxBytes ? size : kMaxBytes);
    char* out = m_aText;
    for (unsigned i = 0; i < n; ++i)
    {
        // The bytes 41 0A come out as A\x0A. A backslash is printable and passes unchanged, so the
        // text cannot always be turned back into the original bytes.
        const unsigned char c = in[i];
        if (c >= 0x20 && c <= 0x7E)
            *out++ = (char)c;
        else
        {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kDigits[c >> 4];
            *out++ = kDigits[c & 15];
        }
    }
    if (in && size > kMaxBytes)
        for (int i = 0; i < 3; ++i)
            *out++ = '.';
    *out = 0;
}

LogBytes::LogBytes(const char* text) : LogBytes(text, text ? (unsigned)std::strlen(text) : 0u) {}

} // namespace EngineCore
} // namespace Halvane
