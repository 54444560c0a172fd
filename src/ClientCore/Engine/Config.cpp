#include "ClientCore/Engine/Config.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/System/SystemInfo.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// [begin, end) trimmed of kTrimSet at both ends.
String Trimmed(const char* begin, const char* end)
{
    while (begin < end && IsTrimmed(*begin))
        ++begin;
    while (end > begin && IsTrimmed(end[-1]))
        --end;
    String out;
    out.AddData((u32)(end - begin), begin);
    return out;
}

// FNV-1a of the path and the reason, which tells one report from another.
u64 ReportKey(const String& path, const char* reason)
{
    u64 h = 14695981039346656037ull;
    for (const char* p : {path.CStr(), reason ? "\n" : "", reason ? reason : ""})
        for (; *p; ++p)
            h = (h ^ (u8)*p) * 1099511628211ull;
    return h;
}

} // namespace

u64 Config::iReported = 0;
u64 Config::iReportedPath = 0;

bool Config::Unreadable(const char* reason)
{
    m_bUnreadable = true;
    // The file is read several times at start and at exit: its trouble is
    // reported once, until it changes.
    const u64 key = ReportKey(m_sPath, reason);
    if (key == iReported)
        return false;
    iReported = key;
    iReportedPath = ReportKey(m_sPath, nullptr);
    EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file cannot be read (%s) : %s", reason,
                              m_sPath.CStr());
    return false;
}

void Config::ForgetReport()
{
    if (iReportedPath == ReportKey(m_sPath, nullptr))
        iReported = iReportedPath = 0;
}

Config::Config(bool load, const String& path) : m_sPath(path)
{
    if (m_sPath.IsEmpty())
        m_sPath = GetDefaultConfigFile();
    if (load)
        Load();
}

String Config::GetDefaultConfigFile()
{
    const String home = SystemInfo::GetWorkDirectory();
    if (home.IsEmpty())
        return String();
    return home + "QovClient.cfg";
}

bool Config::Load()
{
    m_iCount = 0;
    m_oText.Empty(true);
    m_bUnreadable = false;
    if (m_sPath.IsEmpty())
        return false;
    // What lies at the path is looked at before it is opened: opening a
    // named pipe waits for a writer (start-up would hang) and a device may
    // never end. Anything but a regular file that can be read is reported
    // once, by name and why, and left untouched; the defaults serve.
    struct stat info = {};
    if (stat(m_sPath.CStr(), &info) != 0)
    {
        if (errno == ENOENT)
        {
            ForgetReport();
            return false;
        }
        return Unreadable(strerror(errno));
    }
    if (!S_ISREG(info.st_mode))
        return Unreadable(S_ISDIR(info.st_mode)    ? "a folder"
                          : S_ISFIFO(info.st_mode) ? "a named pipe"
                          : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                          : S_ISSOCK(info.st_mode) ? "a socket"
                                                   : "not a regular file");
    // Opened without waiting, and checked again once open, in case the file
    // was replaced by something else in between.
    const int fd = open(m_sPath.CStr(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Unreadable(strerror(errno));
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        return Unreadable("not a regular file");
    }
    FILE* file = fdopen(fd, "rb");
    if (!file)
    {
        close(fd);
        return Unreadable(strerror(errno));
    }
    // Read straight into the buffer, with room for the size the file reports
    // and one byte more, so that its end is met without growing; a file that
    // reports no size, or grows meanwhile, grows the buffer in pieces. One
    // byte past the largest size tells a file that is too large.
    const u32 reported = EngineCore::_FSIZE(file);
    bool ok = reported <= kMaxFileSize && m_oText.Reserve(reported + 1);
    bool tooLarge = reported > kMaxFileSize;
    while (ok)
    {
        const u32 at = m_oText.GetSize();
        if (at > kMaxFileSize)
        {
            tooLarge = true;
            ok = false;
            break;
        }
        u32 room = m_oText.GetCapacity() - at;
        if (room == 0)
            room = Buffer::kLoadPieceSize;
        if (room > kMaxFileSize + 1 - at)
            room = kMaxFileSize + 1 - at;
        if (!m_oText.AddData(room, nullptr))
        {
            ok = false;
            break;
        }
        const size_t n = fread(m_oText.GetData() + at, 1, room, file);
        m_oText.SetDataSize(at + (u32)n);
        if (n < room)
            break;
    }
    if (tooLarge)
        EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file larger than %u bytes not read : %s",
                                  kMaxFileSize, m_sPath.CStr());
    if (ferror(file))
    {
        Unreadable(strerror(errno));
        ok = false;
    }
    fclose(file);
    if (!ok)
    {
        m_oText.Empty(true);
        m_bUnreadable = true;
        return false;
    }
    ForgetReport();
    // Only a line holding "=" can give an entry: the next "=" is found first,
    // then the line around it, so that a file of many lines without one is
    // passed over in a few long searches.
    const char* text = (const char*)m_oText.GetData();
    const u32 size = m_oText.GetSize();
    u32 begin = 0;
    while (begin < size && m_iCount < kMaxEntries)
    {
        const char* equal = (const char*)memchr(text + begin, '=', size - begin);
        if (!equal)
            break;
        const char* before = (const char*)memrchr(text + begin, '\n', (size_t)(equal - (text + begin)));
        const u32 start = before ? (u32)(before - text) + 1 : begin;
        const char* nl = (const char*)memchr(equal, '\n', (size_t)(text + size - equal));
        const u32 end = nl ? (u32)(nl - text) : size;
        ParseLine(start, end);
        begin = end + 1;
    }
    return true;
}

u32 Config::EmptyLinesBefore(u32 begin) const
{
    const char* text = (const char*)m_oText.GetData();
    u32 breaks = 0;
    while (breaks < begin && text[begin - 1 - breaks] == '\n')
        ++breaks;
    // The first break of the run ends the line before it, if there is one.
    return breaks < begin ? (breaks ? breaks - 1 : 0) : breaks;
}

void Config::ParseLine(u32 begin, u32 end)
{
    const char* text = (const char*)m_oText.GetData() + begin;
    // A NUL byte ends what the line says; the bytes after it stay in the file.
    const char* nul = (const char*)memchr(text, 0, end - begin);
    const char* stop = nul ? nul : text + (end - begin);
    // A section line is one whose very first character is "["; one that
    // starts with blanks is read as a key like any other. An empty line is no
    // line of its own: its line break joins the line after it, which then
    // starts with that break rather than with "[". Breaks pair up that way,
    // so a line after an odd run of empty lines is read as a key.
    if (text == stop || (*text == '[' && !(EmptyLinesBefore(begin) & 1)))
        return;
    const char* p = text;
    while (p < stop && IsTrimmed(*p))
        ++p;
    if (p == stop)
        return;
    const char* equal = (const char*)memchr(p, '=', (size_t)(stop - p));
    if (!equal)
        return;
    m_aKeys[m_iCount] = Trimmed(p, equal);
    m_aValues[m_iCount] = Trimmed(equal + 1, stop);
    m_aLineStart[m_iCount] = begin;
    // A rewritten line keeps the carriage return of a CR LF file.
    m_aLineEnd[m_iCount] = (end > begin && text[end - begin - 1] == '\r') ? end - 1 : end;
    m_aChanged[m_iCount] = false;
    ++m_iCount;
}

i32 Config::Save()
{
    if (m_sPath.IsEmpty())
        return 0;
    // A file that could not be read is not replaced; reading it said so.
    if (m_bUnreadable)
        return 0;
    // The file as read, each changed entry's line replaced (entries lie in
    // file order), then the entries that were not in it.
    Buffer out;
    const char* text = (const char*)m_oText.GetData();
    const u32 size = m_oText.GetSize();
    u32 at = 0;
    bool ok = true;
    for (u32 i = 0; i < m_iCount && ok; ++i)
    {
        if (m_aLineStart[i] == kNotInFile || !m_aChanged[i])
            continue;
        String line = m_aKeys[i] + "=" + m_aValues[i];
        ok = out.AddData(m_aLineStart[i] - at, text + at) && out.AddData(line.GetTextLength(), line.CStr());
        at = m_aLineEnd[i];
    }
    if (ok && at < size)
        ok = out.AddData(size - at, text + at);
    bool lineOpen = out.GetSize() > 0 && out.GetData()[out.GetSize() - 1] != '\n';
    for (u32 i = 0; i < m_iCount && ok; ++i)
    {
        if (m_aLineStart[i] != kNotInFile)
            continue;
        if (lineOpen)
            ok = out.AddData(1, "\n");
        String line = m_aKeys[i] + "=" + m_aValues[i] + "\n";
        ok = ok && out.AddData(line.GetTextLength(), line.CStr());
        lineOpen = false;
    }
    if (!ok)
        return 0;
    // The old file stays as it was unless the new one is whole.
    if (!out.DumpToFile(m_sPath.CStr()))
        return 0;
    return (i32)m_iCount;
}

i32 Config::Find(const char* key) const
{
    for (u32 i = 0; i < m_iCount; ++i)
        if (m_aKeys[i] == key)
            return (i32)i;
    return -1;
}

bool Config::GetIntValue(const char* key, i32& out) const
{
    const i32 i = Find(key);
    if (i < 0)
        return false;
    // Out of range values are clamped (atoi's result would be undefined).
    const long long value = strtoll(m_aValues[i].CStr(), nullptr, 10);
    out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (i32)value;
    return true;
}

bool Config::GetStringValue(const char* key, String& out) const
{
    const i32 i = Find(key);
    if (i < 0)
        return false;
    out = m_aValues[i];
    return true;
}

bool Config::SetIntValue(const char* key, i32 value)
{
    char text[16];
    snprintf(text, sizeof(text), "%i", value);
    return SetStringValue(key, text);
}

bool Config::SetStringValue(const char* key, const char* value)
{
    if (!key || !*key)
        return false;
    String clean(value);
    clean.Replace('\r', ' ');
    clean.Replace('\n', ' ');
    i32 i = Find(key);
    if (i < 0)
    {
        if (m_iCount >= kMaxEntries)
            return false;
        i = (i32)m_iCount++;
        m_aKeys[i] = key;
        m_aKeys[i].Replace('\r', ' ');
        m_aKeys[i].Replace('\n', ' ');
        m_aKeys[i].Replace('=', '_');
        m_aLineStart[i] = m_aLineEnd[i] = kNotInFile;
        m_aChanged[i] = true;
    }
    else if (m_aValues[i] == clean.CStr())
        return true; // the line stays as the user wrote it
    else
        m_aChanged[i] = true;
    m_aValues[i] = clean;
    return true;
}

} // namespace ClientCore
} // namespace Halvane
