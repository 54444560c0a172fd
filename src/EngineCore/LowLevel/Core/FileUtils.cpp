/*
 * Carries out file and folder work through POSIX and C library calls, plus checks on names and
 * arithmetic on calendar times. The size, time and CRC queries return false on failure and leave
 * their output argument untouched. Folder walks list through ScanFolder, skip "." and "..", and
 * hand the list back through FreeScan. Times go from stat through ToFileTime into local calendar
 * fields; comparisons read those field by field, while the deltas turn them back into seconds with
 * mktime. IsConfinedRelativePath judges the text of a name alone, whereas IsPathInsideFolder asks
 * the disk.
 */
#include "EngineCore/LowLevel/Core/FileUtils.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

// These arrays start zeroed, and the setters below take the capacity from sizeof, so a new length
// has to change only here and in the class declaration.
char FileUtils::aPersistentPoolProductID[16];
char FileUtils::aPersistentPoolProductName[128];
char FileUtils::aPersistentPoolSavedataTitle[128];
char FileUtils::aPersistentPoolSavedataDetails[1024];
u8 FileUtils::iPersistentPoolProductParentalLevel = 0;
u8 FileUtils::bPersistentPoolManagerRunning = 0;

namespace {

// Longest path CreateDirectory takes, in characters.
const u32 kMaxDirectoryPath = 1023;
// Folder depth GetDirectorySize descends at most. It follows links as
// GetFileSize does, so a link to a folder above it would make the descent
// endless without this bound.
const u32 kMaxDirectoryDepth = 64;

// The limit is on GetLength; the code uses GetTextLength where it needs the number of characters.
bool IsEmptyPath(const String& path) { return path.GetLength() <= 1; }

// Inverse of ToFileTime. The month is stored as 0..11, as struct tm wants it, so only the year is
// shifted: 2010 becomes 110. Day of week and milliseconds play no part.
time_t FromFileTime(const FileUtils::FileTime& in)
{
    struct tm lt;
    std::memset(&lt, 0, sizeof(lt));
    lt.tm_year = (int)in.wYear - 1900;
    lt.tm_mon = in.wMonth;
    lt.tm_mday = in.wDay;
    lt.tm_hour = in.wHour;
    lt.tm_min = in.wMinute;
    lt.tm_sec = in.wSecond;
    // A negative value makes mktime work out itself whether daylight saving applied; 0 would shift
    // summer times by the saving.
    lt.tm_isdst = -1;
    return mktime(&lt);
}

bool StatPath(const String& path, struct stat& st)
{
    if (IsEmptyPath(path))
        return false;
    return stat(path.CStr(), &st) == 0;
}

// Entries of folder, sorted alphabetically; the caller frees them.
int ScanFolder(const char* folder, struct dirent*** list)
{
    return scandir(folder, list, nullptr, alphasort);
}

// scandir allocates each entry and the array separately, so both must be freed, with the C
// library's free and not through Memory. n is the count scandir returned; callers leave before
// this when it is negative.
void FreeScan(struct dirent** list, int n)
{
    for (int i = 0; i < n; ++i)
        free(list[i]); // allocated by the C library's scandir
    free(list);
}

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Adds up regular files recursively, in 64 bits so that the caller can clamp the sum. ok turns
// false only when this folder itself cannot be listed; the caller must set it to true beforehand.
u64 DirectorySize(const String& path, u32 depth, bool& ok)
{
    struct dirent** list = nullptr;
    const int n = ScanFolder(path.CStr(), &list);
    if (n < 0)
    {
        ok = false;
        return 0;
    }
    u64 total = 0;
    for (int i = 0; i < n; ++i)
    {
        const char* name = list[i]->d_name;
        if (IsDotOrDotDot(name))
            continue;
        String child = path + "/" + name;
        struct stat st;
        // As GetFileSize: a link counts as what it points to.
        if (stat(child.CStr(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
        {
            if (depth < kMaxDirectoryDepth)
            {
                // A sub-folder that cannot be listed adds 0 and does not fail the whole sum,
                // because its flag is kept apart from ok.
                bool childOk = true;
                total += DirectorySize(child, depth + 1, childOk);
            }
        }
        else if (S_ISREG(st.st_mode))
            total += (u64)st.st_size;
    }
    FreeScan(list, n);
    return total;
}

// Clearing the whole array first removes the rest of a longer earlier text. With a capacity of 16,
// a text of 5 characters leaves 11 zeros behind it, and a text of 20 keeps its first 16
// characters.
void CopyBounded(char* dst, u32 capacity, const String& text)
{
    std::memset(dst, 0, capacity);
    const u32 n = text.GetTextLength();
    std::memcpy(dst, text.CStr(), n < capacity ? n : capacity);
}

} // namespace

void FileUtils::ToFileTime(i64 seconds, FileTime& out)
{
    const time_t t = (time_t)seconds;
    struct tm lt;
    std::memset(&lt, 0, sizeof(lt));
    localtime_r(&t, &lt);
    out.wYear = (u16)(lt.tm_year + 1900);
    out.wMonth = (u16)lt.tm_mon;
    out.wDayOfWeek = (u16)lt.tm_wday;
    out.wDay = (u16)lt.tm_mday;
    out.wHour = (u16)lt.tm_hour;
    out.wMinute = (u16)lt.tm_min;
    out.wSecond = (u16)lt.tm_sec;
    out.wMilliseconds = 0;
}

// Tests by opening for reading, so a file this process may not read counts as absent.
bool FileUtils::FileExists(const String& path)
{
    if (IsEmptyPath(path))
        return false;
    FILE* f = std::fopen(path.CStr(), "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool FileUtils::DirectoryExists(const String& path)
{
    if (IsEmptyPath(path))
        return false;
    DIR* d = opendir(path.CStr());
    if (!d)
        return false;
    closedir(d);
    return true;
}

// Walks the path from left to right and calls mkdir at the end of each level, since mkdir makes
// only one level and needs its parent to exist.
bool FileUtils::CreateDirectory(const String& path)
{
    if (IsEmptyPath(path))
        return false;
    if (DirectoryExists(path))
        return true;
    const u32 length = path.GetTextLength();
    if (length > kMaxDirectoryPath)
    {
        Log::WarningF(LogCategory::kDebug, "Could not create directory: path of %u characters is too long", length);
        return false;
    }
    // A local buffer keeps the operation reentrant. Each prefix is created
    // as the path gives it: a backslash ends a level as "/" does but stays
    // in the prefix.
    char prefix[kMaxDirectoryPath + 1];
    std::memcpy(prefix, path.CStr(), length + 1);

    // Skips the root, so that no empty prefix is passed to mkdir: "/a" starts at 1, and "C:/a"
    // starts at 3, behind the drive and its separator.
    u32 start = 0;
    if (prefix[0] == '/' || prefix[0] == '\\')
        start = 1;
    else if (length >= 2 && prefix[1] == ':')
        start = 3;
    for (u32 i = start; i <= length; ++i)
    {
        // i == length counts as a separator, so the last level is made without a trailing "/". For
        // "a/b" the stops are i = 1, which makes "a", and i = 3, which makes "a/b".
        if (i < length && prefix[i] != '/' && prefix[i] != '\\')
            continue;
        if (i == 0)
            continue;
        const char saved = prefix[i];
        prefix[i] = 0;
        // EEXIST is the normal case for the upper levels that are already there, so it is not
        // logged.
        if (mkdir(prefix, 0755) != 0 && errno != EEXIST)
            Log::WarningF(LogCategory::kDebug, "Could not create directory: '%s' (errno: %d)", prefix, errno);
        prefix[i] = saved;
    }
    return true;
}

// The result of remove is dropped, so a true return does not prove that the file is gone. On
// POSIX, remove also deletes an empty folder.
bool FileUtils::DeleteFile(const String& path)
{
    if (!IsEmptyPath(path))
        std::remove(path.CStr());
    return true;
}

bool FileUtils::GetFileSize(const String& path, u32& size)
{
    struct stat st;
    if (!StatPath(path, st))
        return false;
    if ((u64)st.st_size > 0xFFFFFFFFull)
        return false;
    size = (u32)st.st_size;
    return true;
}

bool FileUtils::GetFileLastWriteTime(const String& path, FileTime& time)
{
    struct stat st;
    if (!StatPath(path, st))
        return false;
    ToFileTime((i64)st.st_mtime, time);
    return true;
}

bool FileUtils::GetFileLastAccessTime(const String& path, FileTime& time)
{
    struct stat st;
    if (!StatPath(path, st))
        return false;
    ToFileTime((i64)st.st_atime, time);
    return true;
}

// Reports st_ctime, which POSIX defines as the last change of the file's status; writing to the
// file or changing its mode moves it too.
bool FileUtils::GetFileCreationTime(const String& path, FileTime& time)
{
    struct stat st;
    if (!StatPath(path, st))
        return false;
    ToFileTime((i64)st.st_ctime, time);
    return true;
}

bool FileUtils::GetDirectorySize(Pool, const String& path, u32& size)
{
    if (!DirectoryExists(path))
        return false;
    bool ok = true;
    const u64 total = DirectorySize(path, 0, ok);
    if (!ok)
        return false;
    // Unlike GetFileSize, which refuses a size beyond 32 bits, a larger sum is clamped: 5 GiB is
    // reported as 0xFFFFFFFF.
    size = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total;
    return true;
}

// Appends bare names without the folder and does not clear the array first. True means at least
// one was added, so a folder without sub-folders gives false.
bool FileUtils::FindDirectories(const String& path, Array<String>& names)
{
    if (!DirectoryExists(path))
        return false;
    struct dirent** list = nullptr;
    const int n = ScanFolder(path.CStr(), &list);
    if (n < 0)
        return false;
    bool added = false;
    for (int i = n - 1; i >= 0; --i)
    {
        const char* name = list[i]->d_name;
        if (IsDotOrDotDot(name))
            continue;
        if (DirectoryExists(path + "/" + name))
        {
            names.Add(String(name));
            added = true;
        }
    }
    FreeScan(list, n);
    return added;
}

bool FileUtils::FindFiles(const String& pattern, Array<String>& names)
{
    if (IsEmptyPath(pattern))
        return false;
    const u32 length = pattern.GetTextLength();
    const char* text = pattern.CStr();
    const u32 slash = pattern.FindLastOf("/", 0, kInvalidIndex, true);
    String folder = (slash == kInvalidIndex) ? String(".") : pattern.Left(slash);
    if (folder.IsEmpty())
        folder = "/";
    // Stays all zero when the pattern ends in "*"; a zero first character then stands for any
    // extension.
    char extension[4] = {0, 0, 0, 0};
    if (text[length - 1] != '*' && length >= 3)
        std::memcpy(extension, text + length - 3, 3);

    struct dirent** list = nullptr;
    const int n = ScanFolder(folder.CStr(), &list);
    if (n < 0)
        return false;
    bool added = false;
    for (int i = n - 1; i >= 0; --i)
    {
        const char* name = list[i]->d_name;
        const size_t len = std::strlen(name);
        bool take;
        // A name starting with "." needs a three-letter extension even under "*". This drops ".",
        // ".." and names like ".profile", while ".a.txt" is taken.
        if (name[0] == '.' || extension[0])
            take = len > 3 && name[len - 4] == '.' && (!extension[0] || std::memcmp(name + len - 3, extension, 3) == 0);
        else
            take = true;
        if (take)
        {
            names.Add(String(name));
            added = true;
        }
    }
    FreeScan(list, n);
    return added;
}

// Feeds the file to the CRC in pieces, each call continuing from the value so far, so memory use
// does not grow with the file.
bool FileUtils::ComputeFileCrc32(const String& path, u32& crc)
{
    if (IsEmptyPath(path))
        return false;
    FILE* f = std::fopen(path.CStr(), "rb");
    if (!f)
        return false;
    const u32 kPiece = 65536;
    u8* block = static_cast<u8*>(Memory::OptimizedMalloc(kPiece, 0, __FILE__, __LINE__));
    if (!block)
    {
        std::fclose(f);
        return false;
    }
    u32 value = 0;
    bool ok = true;
    for (;;)
    {
        const size_t got = std::fread(block, 1, kPiece, f);
        value = Crc32::Update(value, (u32)got, block);
        // A short piece means the end or an error, and ferror tells them apart. A file of 100,000
        // bytes gives 65,536 and then 34,464; one of exactly 65,536 needs a second read, of 0
        // bytes.
        if (got < kPiece)
        {
            ok = !std::ferror(f);
            break;
        }
    }
    Memory::OptimizedFree(block, kPiece);
    std::fclose(f);
    if (ok)
        crc = value;
    return ok;
}

bool FileUtils::LoadFileBuffer(Pool, const String& path, Buffer& buffer)
{
    // An empty file does not load (a whole read of no bytes fails).
    return !IsEmptyPath(path) && buffer.LoadFromFile(path.CStr(), 0, 0);
}

bool FileUtils::SaveFileBuffer(Pool, const String& path, const Buffer& buffer)
{
    return !IsEmptyPath(path) && buffer.DumpToFile(path.CStr());
}

void FileUtils::ConvertToValidFileName(String& name)
{
    if (name.GetTextLength() <= 1)
        return;
    if (name.BeginsBy(String("file://")))
        name.RemoveData(0, 7);
    const u32 n = name.GetTextLength();
    if (n > 1 && name.GetAt(n - 1) == '/')
        name.RemoveData(n - 1, 1);
}

bool FileUtils::IsValidFileName(const String& name)
{
    const char* p = name.CStr();
    for (; *p; ++p)
    {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool FileUtils::IsConfinedRelativePath(const String& name)
{
    // An empty name is the folder itself and leaves nothing; a ":" is an
    // ordinary character here (no drive letters on this system).
    const u32 n = name.GetTextLength();
    // A zero inside the text would hide what follows it from the scan below, which stops at the
    // first zero.
    if (std::strlen(name.CStr()) != n)
        return false;
    const char* p = name.CStr();
    if (p[0] == '/' || p[0] == '\\')
        return false;
    // Every segment between separators ("/" or a backslash, which becomes "/" when
    // the name turns into a path): ".." is refused.
    const char* segment = p;
    for (const char* q = p;; ++q)
    {
        if (*q == '/' || *q == '\\' || *q == 0)
        {
            // Tested before the end check, so a final ".." is caught as well. Only a segment of
            // exactly two dots is refused: "a/..b" passes, "a/../b" does not.
            if (q - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return false;
            if (*q == 0)
                break;
            segment = q + 1;
        }
    }
    return true;
}

// Compares canonical paths: realpath resolves links and ".." in both the folder and the parent of
// path, so a plain prefix test is enough afterwards.
bool FileUtils::IsPathInsideFolder(const String& path, const String& folder)
{
    if (IsEmptyPath(path) || IsEmptyPath(folder))
        return false;
    char base[PATH_MAX];
    if (!realpath(folder.CStr(), base))
        return false;
    // The file itself may not exist yet: resolve its folder, and refuse a
    // final component that is a symbolic link (it could lead anywhere).
    const char* text = path.CStr();
    const char* slash = std::strrchr(text, '/');
    String parent = slash ? path.Left((u32)(slash - text)) : String(".");
    if (parent.IsEmpty())
        parent = "/";
    const char* leaf = slash ? slash + 1 : text;
    // The last component is not resolved, so it must be a real name; an empty one (path ending in
    // "/"), "." or ".." is refused.
    if (!leaf[0] || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0)
        return false;
    char resolved[PATH_MAX];
    if (!realpath(parent.CStr(), resolved))
        return false;
    struct stat st;
    // lstat looks at the link itself where stat would follow it. Its failure is no refusal, since
    // the file may not exist yet.
    if (lstat(path.CStr(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    const size_t baseLength = std::strlen(base);
    if (std::strncmp(resolved, base, baseLength) != 0)
        return false;
    // Inside means the folder itself or below it at a "/" boundary.
    return resolved[baseLength] == 0 || resolved[baseLength] == '/' || (baseLength == 1 && base[0] == '/');
}

namespace {

// Lists the fields from most to least significant, so the first difference found by the
// comparisons decides the order.
void Fields(const FileUtils::FileTime& t, int out[7])
{
    out[0] = t.wYear;
    out[1] = t.wMonth;
    out[2] = t.wDay;
    out[3] = t.wHour;
    out[4] = t.wMinute;
    out[5] = t.wSecond;
    out[6] = t.wMilliseconds;
}

} // namespace

int FileUtils::CompareFileTime(const FileTime& a, const FileTime& b)
{
    int fa[7], fb[7];
    Fields(a, fa);
    Fields(b, fb);
    for (int i = 0; i < 7; ++i)
    {
        if (fa[i] < fb[i])
            return -1;
        if (fa[i] > fb[i])
            return 1;
    }
    return 0;
}

// Each field is judged alone, with no carry between them. With a tolerance of 5 minutes and 0
// hours, 11:02 against 10:58 gives 1, because the hours already differ by 1.
int FileUtils::CompareFileTime(const FileTime& a, const FileTime& b, const FileTime& tolerance)
{
    int fa[7], fb[7], ft[7];
    Fields(a, fa);
    Fields(b, fb);
    Fields(tolerance, ft);
    for (int i = 0; i < 7; ++i)
    {
        const int d = fa[i] - fb[i];
        if (d < -ft[i])
            return -1;
        if (d > ft[i])
            return 1;
    }
    return 0;
}

// Both times go through mktime, so a change of daylight saving between them is counted in real
// seconds.
int FileUtils::DeltaFileTime(const FileTime& a, const FileTime& b)
{
    return (int)difftime(FromFileTime(a), FromFileTime(b));
}

int FileUtils::DeltaFileTimeFromNow(const FileTime& a)
{
    return (int)difftime(time(nullptr), FromFileTime(a));
}

bool FileUtils::SetPersistentPoolProductID(const String& text)
{
    CopyBounded(aPersistentPoolProductID, sizeof(aPersistentPoolProductID), text);
    return true;
}

bool FileUtils::SetPersistentPoolProductName(const String& text)
{
    CopyBounded(aPersistentPoolProductName, sizeof(aPersistentPoolProductName), text);
    return true;
}

bool FileUtils::SetPersistentPoolSavedataTitle(const String& text)
{
    CopyBounded(aPersistentPoolSavedataTitle, sizeof(aPersistentPoolSavedataTitle), text);
    return true;
}

bool FileUtils::SetPersistentPoolSavedataDetails(const String& text)
{
    CopyBounded(aPersistentPoolSavedataDetails, sizeof(aPersistentPoolSavedataDetails), text);
    return true;
}

bool FileUtils::SetPersistentPoolProductParentalLevel(u8 level)
{
    iPersistentPoolProductParentalLevel = level;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
