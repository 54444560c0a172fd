#include "EngineCore/LowLevel/Core/Buffer.h"

#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Halvane {
namespace EngineCore {

namespace {

// Storage of n bytes (n > 0) taking over the first min(size, n) bytes; false,
// with nothing changed, when the block cannot be had.
bool MoveToBlock(u8*& data, u32& capacity, u32& size, u32 n)
{
    u8* fresh = nullptr;
    if (!Memory::AllocArray(fresh, n, false, __FILE__, __LINE__, 0))
        return false;
    size = std::min(size, n);
    if (size)
        std::memcpy(fresh, data, size);
    if (data)
        Memory::FreeArray(data, false);
    data = fresh;
    capacity = n;
    return true;
}

} // namespace

Buffer::Buffer(const Buffer& other) : m_iCapacity(0), m_iSize(0), m_pData(nullptr)
{
    AddData(other.m_iSize, other.m_pData);
}

Buffer::Buffer(Buffer&& other) noexcept : m_iCapacity(other.m_iCapacity), m_iSize(other.m_iSize), m_pData(other.m_pData)
{
    other.m_iCapacity = 0;
    other.m_iSize = 0;
    other.m_pData = nullptr;
}

Buffer& Buffer::operator=(const Buffer& other)
{
    if (this == &other)
        return *this;
    if (m_iSize != other.m_iSize)
        Empty(true);
    m_iSize = 0;
    AddData(other.m_iSize, other.m_pData);
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other)
    {
        Empty(true);
        std::swap(m_iCapacity, other.m_iCapacity);
        std::swap(m_iSize, other.m_iSize);
        std::swap(m_pData, other.m_pData);
    }
    return *this;
}

bool Buffer::Reserve(u32 n)
{
    if (n == 0 || m_iCapacity >= n)
        return true;
    return Realloc(n);
}

bool Buffer::Realloc(u32 n)
{
    if (n == m_iCapacity)
        return true;
    if (n == 0)
    {
        Empty(true);
        return true;
    }
    if (!MoveToBlock(m_pData, m_iCapacity, m_iSize, n))
    {
        Log::WarningF(LogCategory::kNone, "Not enough memory to allocate buffer (%d bytes requested)", (int)n);
        return false;
    }
    return true;
}

bool Buffer::FreeExtra()
{
    return m_pData ? Realloc(m_iSize) : true;
}

bool Buffer::SetDataSize(u32 n)
{
    // A size past the capacity would let readers run off the storage.
    if (n > m_iCapacity)
        return false;
    m_iSize = n;
    return true;
}

void Buffer::Empty(bool freeStorage)
{
    m_iSize = 0;
    if (freeStorage)
    {
        if (m_pData)
            Memory::FreeArray(m_pData, false);
        m_pData = nullptr;
        m_iCapacity = 0;
    }
}

bool Buffer::Grow(u64 needed, const void*& src)
{
    if (needed <= m_iCapacity)
        return true;
    if (needed > 0xFFFFFFFFull)
    {
        Log::WarningF(LogCategory::kNone, "Not enough memory to allocate buffer (%llu bytes requested)",
                      (unsigned long long)needed);
        return false;
    }
    // A source inside the old storage moves with the data.
    const u8* s = static_cast<const u8*>(src);
    const bool inside = s && m_pData && s >= m_pData && s < m_pData + m_iCapacity;
    const size_t at = inside ? (size_t)(s - m_pData) : 0;
    // Existing storage grows by half again: taking exactly the bytes needed,
    // appending in small pieces would copy the whole content each time and
    // take quadratic time; when that much cannot be had, Realloc takes exactly what
    // is needed (and warns when even that fails).
    const u64 grown = std::min<u64>(std::max<u64>(needed, (u64)m_iCapacity + m_iCapacity / 2), 0xFFFFFFFFull);
    if (!(m_iCapacity && grown > needed && MoveToBlock(m_pData, m_iCapacity, m_iSize, (u32)grown)) &&
        !Realloc((u32)needed))
        return false;
    if (inside)
        src = m_pData + at;
    return true;
}

bool Buffer::AddDataGrowing(u32 n, const void* src)
{
    if (n == 0)
        return true;
    if (!Grow((u64)m_iSize + n, src))
        return false;
    if (src)
        std::memmove(m_pData + m_iSize, src, n);
    m_iSize += n;
    return true;
}

bool Buffer::WriteDataAt(u32 n, const void* src, u32 offset)
{
    if (!src)
        return n == 0;
    if (offset == m_iSize)
        return AddData(n, src);
    if (!Grow((u64)offset + n, src))
        return false;
    if (offset > m_iSize)
        std::memset(m_pData + m_iSize, 0, offset - m_iSize);
    std::memmove(m_pData + offset, src, n);
    m_iSize = std::max(m_iSize, offset + n);
    return true;
}

bool Buffer::InsertDataAt(u32 n, const void* src, u32 offset)
{
    if (!src)
        return n == 0;
    if (offset == m_iSize)
        return AddData(n, src);
    // A position past the end would move bytes outside the storage.
    if (offset > m_iSize)
        return false;
    if (n == 0)
        return true;
    if (!Grow((u64)m_iSize + n, src))
        return false;
    // A source in the moving tail is found n bytes further up.
    const u8* s = static_cast<const u8*>(src);
    if (s >= m_pData + offset && s < m_pData + m_iSize)
        s += n;
    std::memmove(m_pData + offset + n, m_pData + offset, m_iSize - offset);
    if (s < m_pData + offset && s + n > m_pData + offset)
    {
        // The source straddles the insertion point: its head stayed, its
        // tail moved up.
        const u32 head = (u32)(m_pData + offset - s);
        std::memmove(m_pData + offset, s, head);
        std::memmove(m_pData + offset + head, m_pData + offset + n, n - head);
    }
    else
        std::memmove(m_pData + offset, s, n);
    m_iSize += n;
    return true;
}

bool Buffer::InsertHoleAt(u32 n, u32 offset)
{
    if (n == 0)
        return true;
    // A position past the end would move bytes outside the storage.
    if (offset > m_iSize)
        return false;
    const void* none = nullptr;
    if (!Grow((u64)m_iSize + n, none))
        return false;
    if (offset < m_iSize)
        std::memmove(m_pData + offset + n, m_pData + offset, m_iSize - offset);
    m_iSize += n;
    return true;
}

void Buffer::RemoveMid(u32 start, u32 end)
{
    end = std::min(end, m_iSize);
    if (start >= end)
        return;
    std::memmove(m_pData + start, m_pData + end, m_iSize - end);
    m_iSize -= end - start;
}

void Buffer::RemoveLeft(u32 n)
{
    RemoveMid(0, n);
}

bool Buffer::Mid(u32 start, u32 end, Buffer* out) const
{
    if (!out)
        return false;
    end = std::min(end, m_iSize);
    // A start past the end would copy from outside the storage.
    if (start > end)
        return false;
    const u32 n = end - start;
    if (out == this)
    {
        std::memmove(m_pData, m_pData + start, n);
        out->m_iSize = n;
        return true;
    }
    if (!out->Reserve(n))
        return false;
    if (n)
        std::memcpy(out->m_pData, m_pData + start, n);
    out->m_iSize = n;
    return true;
}

u32 Buffer::FindData(u32 n, const u8* pattern, u32 start) const
{
    if (!pattern || n > m_iSize || start >= m_iSize || start > m_iSize - n)
        return kInvalidIndex;
    // An empty pattern occurs everywhere: at start.
    if (n == 0)
        return start;
    for (u32 i = start; i <= m_iSize - n; ++i)
        if (m_pData[i] == pattern[0] && std::memcmp(m_pData + i, pattern, n) == 0)
            return i;
    return kInvalidIndex;
}

u32 Buffer::ApplyKey(u32 keyLength, const void* key, u32 offset, u32 count, u32 keyStart)
{
    if (!key || keyLength == 0 || offset >= m_iSize)
        return keyStart;
    const u32 n = std::min(count, m_iSize - offset);
    const u8* k = static_cast<const u8*>(key);
    u8* data = m_pData + offset;
    u32 position = keyStart % keyLength;
    u32 i = 0;
    // Short keys (packs use four bytes) go eight bytes at a time through the
    // key repeated eight times from the current position, a whole number of
    // words long.
    const u32 kMaxWordKey = 32;
    if (keyLength <= kMaxWordKey && n >= 64)
    {
        u8 pattern[kMaxWordKey * 8];
        const u32 patternLength = keyLength * 8;
        for (u32 j = 0; j < patternLength; ++j)
            pattern[j] = k[(position + j) % keyLength];
        u32 p = 0;
        for (; i + 8 <= n; i += 8)
        {
            u64 word, mask;
            std::memcpy(&word, data + i, 8);
            std::memcpy(&mask, pattern + p, 8);
            word ^= mask;
            std::memcpy(data + i, &word, 8);
            p += 8;
            if (p == patternLength)
                p = 0;
        }
        position = (u32)((position + (u64)i) % keyLength);
    }
    for (; i < n; ++i)
    {
        data[i] ^= k[position];
        if (++position == keyLength)
            position = 0;
    }
    return keyStart + n;
}

bool Buffer::LoadFromFile(FILE* file, u32 offset, u32 length)
{
    if (!file)
        return false;
    m_iSize = 0;
    const u32 fileSize = _FSIZE(file);
    const bool whole = length == 0;
    if (offset > fileSize || (whole && offset == fileSize))
    {
        Empty(true);
        return false;
    }
    const u32 available = fileSize - offset;
    // An explicit length can only ever get what the file holds: no storage
    // is reserved for bytes that are not there.
    const u32 wanted = whole ? available : std::min(length, available);
    if (!Reserve(wanted))
        return false;
    u32 got = 0;
    while (got < wanted)
    {
        const u32 piece = std::min(wanted - got, kLoadPieceSize);
        const size_t read = _FREAD(m_pData + got, 1, piece, file, offset + got);
        if (read == 0)
            break;
        got += (u32)read;
    }
    if (whole && got < wanted)
    {
        Empty(true);
        return false;
    }
    m_iSize = got;
    return true;
}

bool Buffer::LoadFromFile(const char* path, u32 offset, u32 length)
{
    if (!path)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    const bool ok = LoadFromFile(file, offset, length);
    std::fclose(file);
    return ok;
}

bool Buffer::WriteToFile(const char* path, const char* mode) const
{
    if (!path)
        return false;
    FILE* file = std::fopen(path, mode);
    if (!file)
        return false;
    const size_t written = m_iSize ? std::fwrite(m_pData, 1, m_iSize, file) : 0;
    const bool closed = std::fclose(file) == 0;
    return written == m_iSize && closed;
}

namespace {

// Longest name of a file in a folder, in bytes.
const size_t kMaxFileName = 255;
// Saves of one file that may run at once, each with a temporary file of its
// own. With one name only, a second process saving the same file (players
// of one game sharing a folder) would get false; a fifth at once still does.
// The engine saves on its main thread, so only several processes get there.
const u32 kTemporaryNames = 4;

// Writes the n bytes over the start of the file; false on any error.
bool WriteAll(int fd, const u8* data, u32 n)
{
    for (u32 done = 0; done < n;)
    {
        const ssize_t w = pwrite(fd, data + done, n - done, (off_t)done);
        if (w > 0)
            done += (u32)w;
        else if (w < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// Writes over the file where it lies (its links, owner and permissions stay
// as they are), as "wb" did, but holds the space of the new bytes first: a
// full disk fails before one old byte changes. A file system that cannot
// hold space is written as "wb" wrote it.
bool WriteInPlace(const char* path, const u8* data, u32 size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && size > 0 && fallocate(fd, 0, 0, (off_t)size) != 0 && errno != EOPNOTSUPP)
    {
        ftruncate(fd, st.st_size); // what was held of it is given back
        ok = false;
    }
    ok = ok && WriteAll(fd, data, size) && ftruncate(fd, (off_t)size) == 0;
    return close(fd) == 0 && ok;
}

// The temporary file of a save of path: beside it (the same folder, so the
// rename stays on one file system), named after it and a checksum of its
// whole name, so that a name of 255 bytes still gives one of 255 at most
// and the next save of the same file finds what a killed one left.
std::string TemporaryName(const std::string& path, u32 attempt)
{
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), attempt ? ".%08x-%u.tmp" : ".%08x.tmp",
                  Crc32::Compute((u32)(path.size() - base), path.data() + base), attempt);
    size_t keep = std::min(path.size() - base, kMaxFileName - std::strlen(suffix));
    // Cut between two characters of a UTF-8 name, not inside one.
    while (keep > 0 && base + keep < path.size() && ((u8)path[base + keep] & 0xC0) == 0x80)
        --keep;
    return path.substr(0, base + keep) + suffix;
}

// Removes what is at a temporary name when it is not a regular file: no
// save made it, and a pipe opened there would wait for its other end for
// ever (a device could act on being opened). True when nothing but a regular
// file (or nothing) is left there.
bool ClearOddTemporary(const char* name)
{
    struct stat st = {};
    if (lstat(name, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) || unlink(name) == 0 || errno == ENOENT;
}

// Opens the temporary file at name for writing, emptied, and holds its lock
// until closed; -1 when another save holds it or it cannot be made (errno
// tells which: EWOULDBLOCK for a save in progress, EEXIST for something no
// save made that cannot be removed, such as a folder). A file a killed save
// left is taken over: its lock went with its process.
int OpenTemporary(const std::string& name, mode_t mode)
{
    for (u32 tries = 0; tries < 3; ++tries)
    {
        if (!ClearOddTemporary(name.c_str()))
        {
            errno = EEXIST;
            return -1;
        }
        // Never waits: a pipe put there since the check fails the open
        // (ENXIO) or is found below not to be a regular file.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
        if (fd < 0 && errno == ENXIO)
            continue;
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        // The save that held the lock may have renamed this file into place
        // (or removed it) before the lock came: only the file the name
        // still shows is ours to empty.
        struct stat opened = {}, named = {};
        if (fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && S_ISREG(opened.st_mode))
        {
            if (ftruncate(fd, 0) == 0)
                return fd;
            close(fd);
            return -1;
        }
        close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

} // namespace

bool Buffer::RemoveStaleTemporaryFile(const char* path)
{
    if (!path)
        return false;
    const size_t length = std::strlen(path);
    if (length < 4 || std::strcmp(path + length - 4, ".tmp") != 0)
        return false;
    struct stat found = {};
    if (lstat(path, &found) != 0)
        return false;
    // A pipe or device there is no save's, and opening it could wait for
    // ever (see ClearOddTemporary); a link or folder stays, as before.
    if (S_ISLNK(found.st_mode) || S_ISDIR(found.st_mode))
        return false;
    if (!S_ISREG(found.st_mode))
        return unlink(path) == 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A save of a file its user may write but not read leaves one alike.
    if (fd < 0 && errno == EACCES)
        fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat opened = {}, named = {};
    const bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && lstat(path, &named) == 0 &&
                       opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool removed = stale && unlink(path) == 0;
    close(fd);
    return removed;
}

bool Buffer::DumpToFile(const char* path) const
{
    if (!path || !*path)
        return false;
    // Opened with "wb", the old file would be cut to nothing before a byte
    // of the new one is known to fit: a full disk (or a write cut short)
    // would leave neither. The bytes go to a temporary file beside the
    // target, and only a whole one replaces the target.
    // A target reached through a symbolic link is replaced where the link
    // points, so that the link stays.
    std::string target(path);
    char resolved[PATH_MAX];
    struct stat old = {};
    const bool existed = lstat(path, &old) == 0;
    if (existed && S_ISLNK(old.st_mode))
    {
        if (!realpath(path, resolved))
            return WriteToFile(path, "wb"); // a dangling link: written through
        target = resolved;
        if (stat(resolved, &old) != 0)
            return false;
    }
    if (existed && !S_ISREG(old.st_mode))
        return WriteToFile(target.c_str(), "wb"); // a device or pipe is written in place
    // A file its user may not write keeps its bytes, as "wb" kept them: the
    // folder letting a new file take its name says nothing of the file.
    if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    // A file with other names would be split from them by a rename.
    if (existed && old.st_nlink > 1)
        return WriteInPlace(target.c_str(), m_pData, m_iSize);
    int fd = -1;
    std::string temp;
    u32 used = 0;
    bool blocked = false;
    for (u32 attempt = 0; attempt < kTemporaryNames && fd < 0; ++attempt)
    {
        used = attempt;
        temp = TemporaryName(target, attempt);
        fd = OpenTemporary(temp, existed ? (old.st_mode & 07777) : 0666);
        // What stays at a name (a folder) would fail every later save of
        // the file, for good: the next name is tried, as for a busy one.
        if (fd < 0 && errno == EEXIST)
            blocked = true;
        else if (fd < 0 && errno != EWOULDBLOCK)
        {
            // A folder that makes no new file may still let the file be
            // written where it is.
            if (existed && (errno == EACCES || errno == EPERM))
                return WriteInPlace(target.c_str(), m_pData, m_iSize);
            return false;
        }
    }
    if (fd < 0 && blocked)
        return WriteInPlace(target.c_str(), m_pData, m_iSize);
    if (fd < 0)
        return false;
    // What killed saves left under the other names goes (one it left under
    // this name was just taken over); a file a save still writes is locked
    // and stays.
    for (u32 attempt = 0; attempt < kTemporaryNames; ++attempt)
        if (attempt != used)
            Buffer::RemoveStaleTemporaryFile(TemporaryName(target, attempt).c_str());
    bool ok = true;
    if (existed)
    {
        // The new file keeps the old one's owner and permissions (made by
        // open only for a file it created, and narrowed by the umask); one
        // that cannot have them is written in place instead.
        struct stat made = {};
        ok = fstat(fd, &made) == 0 && fchmod(fd, old.st_mode & 07777) == 0 &&
             ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) || fchown(fd, old.st_uid, old.st_gid) == 0);
        if (!ok)
        {
            unlink(temp.c_str());
            close(fd);
            return WriteInPlace(target.c_str(), m_pData, m_iSize);
        }
    }
    // No fsync: a full disk is reported by the write (the space is held as
    // the bytes are written) or by the close, so the rename below only ever
    // follows a whole file. What fsync would add is a guarantee across a
    // crash of the system itself, which "wb" never gave, at twice the
    // cost of the whole save.
    // The lock stays held through a second descriptor until the rename, so
    // that no other save empties the file in between; the first is closed
    // before it, as a network file system reports its last failures there.
    const int lock = dup(fd);
    ok = WriteAll(fd, m_pData, m_iSize);
    ok = close(fd) == 0 && ok && lock >= 0;
    bool renamed = false;
    int refused = 0;
    if (ok)
    {
        renamed = rename(temp.c_str(), target.c_str()) == 0;
        refused = renamed ? 0 : errno;
    }
    if (!renamed)
        unlink(temp.c_str());
    if (lock >= 0)
        close(lock);
    // A folder that lets a file be made but not put over another (a
    // temporary file left in a folder made read-only since), or a file
    // mounted on its own name, may still let it be written where it is.
    if (ok && !renamed && existed &&
        (refused == EACCES || refused == EPERM || refused == EBUSY || refused == EXDEV))
        return WriteInPlace(target.c_str(), m_pData, m_iSize);
    return renamed;
}

bool Buffer::AppendToFile(const char* path) const
{
    return WriteToFile(path, "ab");
}

size_t _FREAD(void* dst, size_t size, size_t count, FILE* file, u32 offset)
{
    if (!file || fseeko(file, (off_t)offset, SEEK_SET) != 0)
        return 0;
    return std::fread(dst, size, count, file);
}

u32 _FSIZE(FILE* file)
{
    if (!file)
        return 0;
    const off_t position = ftello(file);
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(file);
    fseeko(file, position, SEEK_SET);
    if (end < 0)
        return 0;
    return (u64)end > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)end;
}

char* itoa(int value, char* dst, int radix)
{
    static const char kDigits[] = "0123456789abcdef";
    if (!dst)
        return dst;
    if (radix < 2 || radix > 16)
    {
        dst[0] = 0;
        return dst;
    }
    // Digits of the magnitude, least significant first, then reversed.
    u32 magnitude = value < 0 ? 0u - (u32)value : (u32)value;
    char* p = dst;
    do
    {
        *p++ = kDigits[magnitude % (u32)radix];
        magnitude /= (u32)radix;
    } while (magnitude);
    if (value < 0 && radix == 10)
        *p++ = '-';
    *p = 0;
    strreverse(dst, p - 1);
    return dst;
}

void strreverse(char* first, char* last)
{
    if (!first || !last)
        return;
    while (first < last)
        std::swap(*first++, *last--);
}

} // namespace EngineCore
} // namespace Halvane
