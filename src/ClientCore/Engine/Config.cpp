#include "ClientCore/Engine/Config.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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

} // namespace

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
    FILE* file = fopen(m_sPath.CStr(), "rb");
    if (!file)
    {
        // A file that exists but cannot be opened is not ours to replace.
        m_bUnreadable = errno != ENOENT;
        if (m_bUnreadable)
            EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file cannot be read (%s) : %s",
                                      strerror(errno), m_sPath.CStr());
        return false;
    }
    // A folder opens for reading but has no bytes to read; a pipe or device
    // could block or never end. Either is left as it is.
    struct stat info = {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    {
        const bool folder = S_ISDIR(info.st_mode);
        fclose(file);
        m_bUnreadable = true;
        EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file cannot be read (%s) : %s",
                                  folder ? "a folder" : "not a regular file", m_sPath.CStr());
        return false;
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
        EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file cannot be read (%s) : %s", strerror(errno),
                                  m_sPath.CStr());
        ok = false;
    }
    fclose(file);
    if (!ok)
    {
        m_oText.Empty(true);
        m_bUnreadable = true;
        return false;
    }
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
        if (end - start + (nl ? 1u : 0u) > kMaxLineLength)
            EngineCore::Log::WarningF(LogCategory::kNone, "Configuration line longer than %u bytes skipped : %s",
                                      kMaxLineLength, m_sPath.CStr());
        else
            ParseLine(start, end);
        begin = end + 1;
    }
    return true;
}

void Config::ParseLine(u32 begin, u32 end)
{
    const char* text = (const char*)m_oText.GetData() + begin;
    // A NUL byte ends what the line says; the bytes after it stay in the file.
    const char* nul = (const char*)memchr(text, 0, end - begin);
    const char* stop = nul ? nul : text + (end - begin);
    const char* p = text;
    while (p < stop && IsTrimmed(*p))
        ++p;
    if (p == stop || *p == '[')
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
    if (m_bUnreadable)
    {
        EngineCore::Log::WarningF(LogCategory::kNone, "Configuration file not saved, it could not be read : %s",
                                  m_sPath.CStr());
        return 0;
    }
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
    // Written beside the target and renamed over it, so that a failed write
    // never leaves half a configuration.
    String temp = m_sPath + ".tmp";
    FILE* file = fopen(temp.CStr(), "wb");
    if (!file)
        return 0;
    const size_t n = out.GetSize();
    const bool written = n == 0 || fwrite(out.GetData(), 1, n, file) == n;
    if (fclose(file) != 0 || !written || rename(temp.CStr(), m_sPath.CStr()) != 0)
    {
        remove(temp.CStr());
        return 0;
    }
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
