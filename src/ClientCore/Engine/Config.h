// The key=value configuration file ("QovClient.cfg"): up to 64 entries kept in
// file order.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

class Config
{
public:
    static const u32 kMaxEntries = 64;
    // Longest line read, its line break included.
    static const u32 kMaxLineLength = 65536;

    // An empty path takes GetDefaultConfigFile(); with load set the file is
    // read at once.
    Config(bool load, const String& path);

    // Reads the file whole: lines starting with "[" and lines without "=" are
    // skipped, and so are lines longer than kMaxLineLength (with a warning);
    // key and value are trimmed of blanks, tabs and line breaks. A last line
    // without a line break is read too. False when the file cannot be read.
    bool Load();
    // Writes every entry as "key=value\n" and replaces the file; the number of
    // entries written (0 and nothing written for an empty path).
    i32 Save();

    // The value's leading integer (0 without one), clamped to the i32 range.
    bool GetIntValue(const char* key, i32& out) const;
    bool GetStringValue(const char* key, String& out) const;
    // Replace the first entry of the key, or append one; false when the table
    // is full. Line breaks in a value become blanks, so that a value cannot
    // start a line of its own in the file.
    bool SetIntValue(const char* key, i32 value);
    bool SetStringValue(const char* key, const char* value);

    u32 GetEntryCount() const { return m_iCount; }
    const String& GetKeyAt(u32 i) const { return m_aKeys[i]; }
    const String& GetValueAt(u32 i) const { return m_aValues[i]; }
    const String& GetPath() const { return m_sPath; }

    // The kernel's home directory followed by "QovClient.cfg"; empty when the
    // home directory is empty.
    static String GetDefaultConfigFile();

private:
    i32 Find(const char* key) const;

    String m_sPath;
    u32 m_iCount = 0;
    String m_aKeys[kMaxEntries];
    String m_aValues[kMaxEntries];
};

} // namespace ClientCore
} // namespace Halvane
