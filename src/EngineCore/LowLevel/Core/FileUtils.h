// File-system operations of this platform (POSIX): existence, folders,
// listings, sizes and times, whole-file load and save, and the "file://"
// name normalisation. All static; nothing here keeps state apart from the
// persistent-pool settings, which are stored and never read on this platform.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Buffer;

class FileUtils
{
public:
    // Year in full (2010), month 0..11, day of week 0 = Sunday, day of month
    // 1..31; milliseconds are always 0 here. Stored by File as eight u16.
    struct FileTime
    {
        u16 wYear;
        u16 wMonth;
        u16 wDayOfWeek;
        u16 wDay;
        u16 wHour;
        u16 wMinute;
        u16 wSecond;
        u16 wMilliseconds;
    };

    // Storage area selector for platforms with a separate save-data store;
    // ignored here (the pack loader and the client cache pass kPoolData).
    enum Pool
    {
        kPoolDefault = 0,
        kPoolData = 1,
        kPoolPersistent = 2
    };

    // An empty path (length at most 1) makes every query false.
    static bool FileExists(const String& path);
    static bool DirectoryExists(const String& path);
    static bool DirectoryExists(Pool pool, const String& path) { return DirectoryExists(path); }
    // Creates every missing level (mode 0755); "/" and "\" both separate
    // levels. A level that cannot be made is logged and the next still
    // tried; the result is true. A path of 1,024 characters or more is
    // refused (false, logged).
    static bool CreateDirectory(const String& path);
    static bool CreateDirectory(Pool pool, const String& path) { return CreateDirectory(path); }
    // Removes the file; true whether or not it existed.
    static bool DeleteFile(const String& path);
    // False when the status cannot be read or the size does not fit 32 bits.
    static bool GetFileSize(const String& path, u32& size);
    static bool GetFileLastWriteTime(const String& path, FileTime& time);
    static bool GetFileLastAccessTime(const String& path, FileTime& time);
    static bool GetFileCreationTime(const String& path, FileTime& time);
    // Sum of the sizes below path (sub-folders included, symbolic links to
    // folders not followed; saturates at the largest u32).
    static bool GetDirectorySize(Pool pool, const String& path, u32& size);
    // Sub-folders of path, in reverse alphabetical order.
    static bool FindDirectories(const String& path, Array<String>& names);
    // pattern is folder + "/" + "*" or "*.ext" (three-letter extension,
    // case-sensitive); names in reverse alphabetical order.
    static bool FindFiles(const String& pattern, Array<String>& names);
    // CRC-32 of the whole file; true when every byte was read.
    static bool ComputeFileCrc32(const String& path, u32& crc);
    static bool LoadFileBuffer(Pool pool, const String& path, Buffer& buffer);
    static bool SaveFileBuffer(Pool pool, const String& path, const Buffer& buffer);

    // Drops a leading "file://" and one trailing "/" (a one-character text
    // stays as it is).
    static void ConvertToValidFileName(String& name);
    static void ConvertToValidDirectoryName(String& name) { ConvertToValidFileName(name); }
    // Only ASCII letters, digits and "_" (the empty name is valid).
    static bool IsValidFileName(const String& name);

    // A name that may become a path below a folder: no NUL inside its
    // length, not absolute (no leading "/" or backslash) and no ".." segment, a
    // backslash separating segments like "/" (callers turn it into "/" when
    // they build the path). The empty name and ":" pass.
    static bool IsConfinedRelativePath(const String& name);
    // Whether path (which need not exist yet; its folder must) resolves
    // inside folder once symbolic links are followed: the canonical-prefix
    // check for files written from outside names.
    static bool IsPathInsideFolder(const String& path, const String& folder);

    // -1, 0 or 1 over year, month, day, hour, minute, second, milliseconds
    // (the day of the week is ignored).
    static int CompareFileTime(const FileTime& a, const FileTime& b);
    // The same, each field compared within the tolerance's field.
    static int CompareFileTime(const FileTime& a, const FileTime& b, const FileTime& tolerance);
    // A point in time (seconds since the epoch) as local time.
    static void ToFileTime(i64 seconds, FileTime& out);
    // Seconds from b to a (positive when a is later), through the C
    // library's local-time calendar.
    static int DeltaFileTime(const FileTime& a, const FileTime& b);
    // Seconds from a to now (positive when a lies in the past).
    static int DeltaFileTimeFromNow(const FileTime& a);

    // Not available on this platform: nothing is done, false.
    static bool CopyFile(const String& from, const String& to, bool overwrite = true) { return false; }
    static bool CopyDirectoryContent(const String& from, const String& to) { return false; }
    static bool DeleteDirectory(const String& path) { return false; }
    static bool DeleteDirectory(Pool pool, const String& path) { return false; }
    static bool FindFilesInDirectory(const String& path, Array<String>& names) { return false; }

    // The persistent pool needs nothing here: every check passes.
    static bool CheckPersistentPoolDevice() { return true; }
    static bool CheckPersistentPoolStorageSpace(u32 bytes = 0) { return true; }
    static bool CheckPersistentPoolStorageWriteAccess() { return true; }
    static bool CheckPersistentPoolFileExistence(const String& name = String()) { return true; }
    static bool CheckPersistentPoolFileValidity(const String& name = String()) { return true; }
    static bool HasPersistentPoolManager() { return false; }
    static bool StartPersistentPoolManager() { return false; }
    static void UpdatePersistentPoolManager() {}
    static bool IsPersistentPoolManagerRunning() { return bPersistentPoolManagerRunning != 0; }
    // Copies at most the array's length in characters (no terminating zero
    // when the text fills it).
    static bool SetPersistentPoolProductID(const String& text);
    static bool SetPersistentPoolProductName(const String& text);
    static bool SetPersistentPoolSavedataTitle(const String& text);
    static bool SetPersistentPoolSavedataDetails(const String& text);
    static bool SetPersistentPoolProductParentalLevel(u8 level);

    static char aPersistentPoolProductID[16];
    static char aPersistentPoolProductName[128];
    static char aPersistentPoolSavedataTitle[128];
    static char aPersistentPoolSavedataDetails[1024];
    static u8 iPersistentPoolProductParentalLevel;
    static u8 bPersistentPoolManagerRunning;
};

} // namespace EngineCore
} // namespace Halvane
