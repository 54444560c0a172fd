// The key=value configuration file ("QovClient.cfg"): up to 64 entries kept in
// file order. Saving rewrites only the entries that changed: every other byte
// of the file (comments, sections, unknown keys, lines past the 64th entry)
// is written back as it was read, in its order: writing only
// the entries would lose whatever the user wrote into the file at each exit.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

class Config
{
public:
    static const u32 kMaxEntries = 64;
    // Largest file read; a larger one is neither read nor written over. The
    // file is read whole, several times at start and at exit: without a
    // bound a stray file of gigabytes at the configuration's path would take
    // that much memory each time (and one past 4 GiB cannot be held at all),
    // and a save would write it all back.
    static const u32 kMaxFileSize = 16u << 20;

    // An empty path takes GetDefaultConfigFile(); with load set the file is
    // read at once.
    Config(bool load, const String& path);

    // Reads the file whole: lines whose first character is "[" (unless an
    // empty line's break joined them) and lines without "=" are skipped; key and value are trimmed of blanks, tabs and
    // line breaks,
    // and a line ends for them at a NUL byte. A last line without a line
    // break is read too: a user's editor often leaves none, and that last
    // setting would otherwise be lost without a word. A carriage return is
    // trimmed as well, so that a value written by an editor that ends lines
    // with CR LF does not carry it (a text value would differ from what the
    // user wrote). False when the file cannot be read (a missing file reads
    // empty).
    bool Load();
    // Writes the file back as read, with each changed entry's line replaced by
    // "key=value" and new entries appended, and replaces the file; the number
    // of entries (0 and nothing written for an empty path, or for a file that
    // exists but could not be read).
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
    static const u32 kNotInFile = 0xFFFFFFFFu;

    i32 Find(const char* key) const;
    // Marks the file unreadable and logs why, unless the same was already
    // reported for this path; false.
    bool Unreadable(const char* reason);
    // The file was read (or is absent): a later trouble is reported anew.
    void ForgetReport();
    // Tell the path and reason, and the path alone, last reported by
    // Unreadable (0: none).
    static u64 iReported;
    static u64 iReportedPath;
    // Records the entry of the line [begin, end) of m_oText, when it holds one.
    void ParseLine(u32 begin, u32 end);
    // How many empty lines come right before the line that starts at begin.
    u32 EmptyLinesBefore(u32 begin) const;

    String m_sPath;
    // The file's bytes as read.
    Buffer m_oText;
    // The file exists but was not read: Save() leaves it alone.
    bool m_bUnreadable = false;
    u32 m_iCount = 0;
    String m_aKeys[kMaxEntries];
    String m_aValues[kMaxEntries];
    // Where an entry's line lies in m_oText (its line break excluded); an
    // entry set after loading has none (kNotInFile).
    u32 m_aLineStart[kMaxEntries];
    u32 m_aLineEnd[kMaxEntries];
    bool m_aChanged[kMaxEntries];
};

} // namespace ClientCore
} // namespace Halvane
