#include "ClientCore/Engine/Config.h"

#include "ClientCore/Engine/SystemInfo.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (m_sPath.IsEmpty())
        return false;
    FILE* file = fopen(m_sPath.CStr(), "rb");
    if (!file)
        return false;
    // Lines are read one at a time; a line longer than the buffer is read on
    // in pieces and joined, up to kMaxLineLength: a longer one is skipped.
    String line;
    char piece[1024];
    bool more = true;
    while (more && m_iCount < kMaxEntries)
    {
        line.Empty();
        bool ended = false;
        bool tooLong = false;
        while (!ended)
        {
            if (!fgets(piece, sizeof(piece), file))
            {
                more = false;
                break;
            }
            const size_t n = strlen(piece);
            ended = n > 0 && piece[n - 1] == '\n';
            if (!tooLong && (EngineCore::u64)line.GetTextLength() + n > kMaxLineLength)
            {
                tooLong = true;
                line.Empty();
            }
            if (!tooLong)
                line.AddData((u32)n, piece);
        }
        if (tooLong)
        {
            EngineCore::Log::WarningF(0, "Configuration line longer than %u bytes skipped : %s", kMaxLineLength,
                                      m_sPath.CStr());
            continue;
        }
        const char* text = line.CStr();
        // Blank lines and leading line breaks carry nothing.
        while (*text && IsTrimmed(*text))
            ++text;
        if (!*text || *text == '[')
            continue;
        const char* equal = strchr(text, '=');
        if (!equal)
            continue;
        m_aKeys[m_iCount] = Trimmed(text, equal);
        m_aValues[m_iCount] = Trimmed(equal + 1, text + strlen(text));
        ++m_iCount;
    }
    fclose(file);
    return true;
}

i32 Config::Save()
{
    if (m_sPath.IsEmpty())
        return 0;
    String text;
    for (u32 i = 0; i < m_iCount; ++i)
    {
        text += m_aKeys[i];
        text += "=";
        text += m_aValues[i];
        text += "\n";
    }
    // Written beside the target and renamed over it, so that a failed write
    // never leaves half a configuration.
    String temp = m_sPath + ".tmp";
    FILE* file = fopen(temp.CStr(), "wb");
    if (!file)
        return 0;
    const size_t n = text.GetTextLength();
    const bool written = fwrite(text.CStr(), 1, n, file) == n;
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
    }
    m_aValues[i] = clean;
    return true;
}

} // namespace ClientCore
} // namespace Halvane
