#include "EngineCore/LowLevel/Core/File.h"

#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Wave.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "values are stored in memory order, which is little-endian");

namespace {

std::atomic<File::OpenCacheFileCallback> pOpenCacheFileCallback(nullptr);
std::atomic<void*> pOpenCacheFileCallbackOwner(nullptr);
std::atomic<File::CloseCacheFileCallback> pCloseCacheFileCallback(nullptr);
std::atomic<void*> pCloseCacheFileCallbackOwner(nullptr);


} // namespace

File::File()
    : m_iCursor(0), m_iStreamOffset(0), m_iFileSize(0), m_bBinary(0), m_bOpened(0), m_bOpenedThroughCache(0),
      m_bReadOnly(0), m_bSkipSeparators(1), m_iLastByte(0), m_iSourceFlags(0)
{
}

File::~File()
{
    Close();
}

void File::SetOpenCacheFileCallback(OpenCacheFileCallback callback, void* owner)
{
    pOpenCacheFileCallbackOwner.store(owner);
    pOpenCacheFileCallback.store(callback);
}

void File::SetCloseCacheFileCallback(CloseCacheFileCallback callback, void* owner)
{
    pCloseCacheFileCallbackOwner.store(owner);
    pCloseCacheFileCallback.store(callback);
}

File::OpenCacheFileCallback File::GetOpenCacheFileCallback()
{
    return pOpenCacheFileCallback.load();
}

void* File::GetOpenCacheFileCallbackOwner()
{
    return pOpenCacheFileCallbackOwner.load();
}

u32 File::GetCRC(const String& name)
{
    FileManager* manager = FileEnvironment::GetFileManager();
    return manager ? manager->GetCRCInPackFile(name) : 0;
}

void File::LockStream(bool lock)
{
    if (lock)
        m_oStreamLock.Lock();
    else
        m_oStreamLock.Unlock();
}

// --- Opening ---------------------------------------------------------------

void File::RegisterStream()
{
    if (!IsStreamed())
        return;
    FileManager* manager = FileEnvironment::GetFileManager();
    if (manager)
        manager->AddStreamFile(this);
    else
        ClearStreamedFlag(); // nobody would top the window up
}

bool File::LoadFromPrecache(const String& path, bool stream)
{
    FileManager* manager = FileEnvironment::GetFileManager();
    if (!manager)
        return false;
    String name(path);
    // A whole file starts at the stream offset too: a cached download's
    // content follows the cache's header there.
    return manager->OpenFileInPrecache(name, &m_oBuffer, m_iStreamOffset, stream ? kStreamWindow : 0);
}

bool File::LoadFromDisk(const String& path, bool stream)
{
    if (!FileUtils::FileExists(path))
        return false;
    if (!stream)
    {
        // A whole file with no bytes from the offset on (an empty file) does
        // not load.
        if (!m_oBuffer.LoadFromFile(path.CStr(), m_iStreamOffset, 0))
            return false;
        m_iFileSize = m_oBuffer.GetSize();
        return true;
    }
    u32 diskSize = 0;
    if (!FileUtils::GetFileSize(path, diskSize))
        return false;
    // An empty file, or an offset at its end, is an open stream with no bytes.
    if (m_iStreamOffset < diskSize && !m_oBuffer.LoadFromFile(path.CStr(), m_iStreamOffset, kStreamWindow))
        return false;
    if (m_iStreamOffset >= diskSize)
        m_oBuffer.Empty(false);
    m_iFileSize = diskSize;
    m_iSourceFlags = kSourceDisk;
    if (m_oBuffer.GetSize() == kStreamWindow)
        m_iSourceFlags.fetch_or(kSourceStreamed);
    m_iStreamOffset += m_oBuffer.GetSize();
    return true;
}

bool File::LoadUnderHome(const String& path)
{
    const String home = FileEnvironment::GetHomeDirectory();
    if (home.IsEmpty())
        return false;
    const u32 at = path.FindFirst(home.CStr(), 0, kInvalidIndex, true, false);
    if (at == kInvalidIndex)
    {
        const String candidate = home + path;
        m_iStreamOffset = 0;
        if (LoadFromDisk(candidate, false))
        {
            m_sPath = candidate;
            return true;
        }
        return false;
    }
    // Drop leading folders of what follows the home directory, one at a
    // time, until a candidate loads.
    String rest = path.Mid(at + home.GetTextLength(), kInvalidIndex);
    for (;;)
    {
        const u32 slash = rest.FindFirst("/", 0, kInvalidIndex, true, false);
        if (slash == kInvalidIndex)
            return false;
        rest = rest.Mid(slash + 1, kInvalidIndex);
        const String candidate = home + rest;
        m_iStreamOffset = 0;
        if (LoadFromDisk(candidate, false))
        {
            m_sPath = candidate;
            return true;
        }
    }
}

bool File::LoadThroughCacheHook(bool stream)
{
    OpenCacheFileCallback hook = pOpenCacheFileCallback.load();
    if (!hook)
        return false;
    void* owner = pOpenCacheFileCallbackOwner.load();
    const String before(m_sPath);
    float progress = stream ? 0.0f : 1.0f;

    m_oStreamLock.Lock();
    u32 size = m_iFileSize;
    bool opened = hook(m_sPath, &m_oBuffer, &progress, m_iStreamOffset, size, owner);
    m_iFileSize = size;
    bool streamed = false;
    if (opened)
    {
        streamed = stream;
        m_iSourceFlags = streamed ? kSourceStreamed : 0;
        if (progress > 0.0f)
        {
            if (m_sPath == before)
                m_iSourceFlags = (u8)((m_iSourceFlags.load() & ~kSourceDisk) | kSourceCache);
            else
            {
                // The hook named a local file whose content starts after its
                // header at the stream offset.
                bool loaded = LoadFromPrecache(m_sPath, stream);
                if (!loaded && FileUtils::FileExists(m_sPath))
                {
                    u32 diskSize = 0;
                    const bool sized = FileUtils::GetFileSize(m_sPath, diskSize);
                    if (sized && m_iStreamOffset >= diskSize)
                    {
                        m_oBuffer.Empty(false);
                        loaded = stream;
                    }
                    else
                        loaded = sized && m_oBuffer.LoadFromFile(m_sPath.CStr(), m_iStreamOffset,
                                                                  stream ? kStreamWindow : 0);
                }
                if (loaded)
                {
                    if (stream)
                    {
                        u32 diskSize = 0;
                        FileUtils::GetFileSize(m_sPath, diskSize);
                        m_iFileSize = diskSize > m_iStreamOffset ? diskSize - m_iStreamOffset : 0;
                    }
                    else
                        m_iFileSize = m_oBuffer.GetSize();
                    m_iSourceFlags.fetch_or(kSourceCache | kSourceDisk);
                }
                else
                    m_iSourceFlags.fetch_and((u8)~(kSourceCache | kSourceDisk));
                opened = loaded || streamed;
            }
        }
        if (opened && streamed)
            m_iStreamOffset += m_oBuffer.GetSize();
    }
    m_oStreamLock.Unlock();

    if (!opened)
    {
        // The disk and the home folder are asked under the path the hook
        // left: a local file it named is read there past its header.
        m_iSourceFlags = 0;
        m_iFileSize = 0;
        m_oBuffer.Empty(false);
    }
    m_bOpenedThroughCache = opened ? 1 : 0;
    return opened;
}

bool File::OpenForLoad(const char* name, bool binary, const char* separators, bool skipSeparators, char** ignored,
                       bool stream)
{
    if (!name || !name[0])
        return false;
    if (m_bOpened)
    {
        if (IsStreamed())
            return true;
        Close();
    }

    m_bReadOnly = 1;
    m_bBinary = binary ? 1 : 0;
    m_bOpenedThroughCache = 0;
    m_sSeparators = separators ? separators : "";
    m_bSkipSeparators = skipSeparators ? 1 : 0;
    m_iLastByte = 0;
    m_iCursor = 0;
    m_iStreamOffset = 0;
    m_iFileSize = 0;
    m_iSourceFlags = 0;
    m_sRequestedName = name;
    m_sPath = name;
    m_oBuffer.Empty(false);

    FileManager* manager = FileEnvironment::GetFileManager();
    bool inMemory = false;
    bool opened = false;

    // 1. The file manager's precache.
    if (LoadFromPrecache(m_sPath, stream))
    {
        opened = true;
        inMemory = true;
        m_iFileSize = m_oBuffer.GetSize();
    }

    // 2. The loaded packs, newest first.
    if (!opened && manager)
    {
        u32 size = 0;
        String path(m_sPath);
        if (stream ? manager->OpenFileInPackFile(path, &m_oBuffer, size, ignored, 0, kStreamWindow)
                   : manager->OpenFileInPackFile(path, &m_oBuffer, size, ignored, 0, 0))
        {
            opened = true;
            inMemory = true;
            m_iFileSize = size;
            if (stream && m_oBuffer.GetSize() == kStreamWindow)
            {
                m_iSourceFlags = kSourcePack | kSourceStreamed;
                m_iStreamOffset = m_oBuffer.GetSize();
            }
        }
    }

    // 3. The client cache.
    bool throughCache = false;
    if (!opened)
        opened = throughCache = LoadThroughCacheHook(stream);

    // 4. The disk, then under the home directory.
    bool fromDisk = false;
    if (!opened)
        opened = fromDisk = LoadFromDisk(m_sPath, stream);
    if (!opened)
        opened = fromDisk = LoadUnderHome(m_sPath);

    if (!opened)
    {
        m_oBuffer.Empty(true);
        m_iSourceFlags = 0;
        return false;
    }
    m_bOpened = 1;

    // A file read from the disk feeds the cache, so a second open of it
    // (a resource reloaded) comes from memory. A streamed file does not: its
    // buffer holds only the first window, which the cache would then serve
    // as the whole file.
    if (fromDisk && !inMemory && !throughCache && !IsStreamed() && manager && FileEnvironment::IsPlayerMode())
        manager->PushEntry(m_sPath, m_oBuffer.GetSize(), m_oBuffer.GetData());

    RegisterStream();
    return true;
}

bool File::OpenForSave(const char* name, bool binary, u32 reserve)
{
    if (m_bOpened)
        Close();
    m_bBinary = binary ? 1 : 0;
    m_bReadOnly = 0;
    m_bOpenedThroughCache = 0;
    m_iLastByte = 0;
    m_iCursor = 0;
    m_iStreamOffset = 0;
    m_iFileSize = 0;
    m_iSourceFlags = 0;
    m_sPath = name ? name : "";
    m_sRequestedName = m_sPath;
    m_oBuffer.Empty(false);
    for (int attempt = 0; attempt < 8 && reserve; ++attempt, reserve /= 2)
        if (m_oBuffer.Reserve(reserve))
            break;
    m_bOpened = 1;
    return true;
}

bool File::Close()
{
    if (!m_bOpened)
        return true;
    FileManager* manager = FileEnvironment::GetFileManager();
    if (IsStreamed())
    {
        ClearStreamedFlag();
        if (manager)
            manager->RemoveStreamFile(this);
    }
    else if (manager)
        manager->RemoveStreamFile(this); // the worker may have ended the stream itself

    bool written = true;
    m_oStreamLock.Lock();
    if (!m_bReadOnly)
    {
        written = !m_sPath.IsEmpty() && m_oBuffer.DumpToFile(m_sPath.CStr());
        if (!written)
            Log::WarningF(LogCategory::kLoadSave, "Could not write file '%s'", m_sPath.CStr());
        // Offered to the cache even when the disk refused them: the game
        // reads back what it saved.
        if (manager && FileEnvironment::IsPlayerMode())
            manager->PushEntry(m_sPath, m_oBuffer.GetSize(), m_oBuffer.GetData());
    }
    m_oBuffer.Empty(true);
    if (m_bOpenedThroughCache)
    {
        CloseCacheFileCallback hook = pCloseCacheFileCallback.load();
        if (hook)
            hook(m_sPath, pCloseCacheFileCallbackOwner.load());
        m_bOpenedThroughCache = 0;
    }
    m_bOpened = 0;
    m_iSourceFlags = 0;
    m_aSections.RemoveAll(true);
    m_oStreamLock.Unlock();
    return written;
}

void File::Abandon()
{
    if (!m_bOpened)
        return;
    m_bReadOnly = 1;
    Close();
}

// --- Raw access ------------------------------------------------------------

void File::Write(const void* bytes, u32 n)
{
    if (!n)
        return;
    if (m_oBuffer.WriteDataAt(n, bytes, m_iCursor))
        m_iCursor += n;
}

void File::Read(void* bytes, u32 n)
{
    u8* out = static_cast<u8*>(bytes);
    const u32 size = m_oBuffer.GetSize();
    const u8* data = m_oBuffer.GetData();
    if ((u64)m_iCursor + n <= size)
        std::memcpy(out, data + m_iCursor, n);
    else
    {
        // At or past the end a value is read from the start of the data; a
        // value that starts inside but runs past the end keeps the bytes
        // that are there. Bytes the data does not have read as 0.
        const u32 from = m_iCursor < size ? m_iCursor : 0;
        const u32 have = size - from < n ? size - from : n;
        if (have)
            std::memcpy(out, data + from, have);
        std::memset(out + have, 0, n - have);
    }
    m_iCursor += n;
}

void File::WriteText(const char* text)
{
    Write(text, (u32)std::strlen(text));
}

bool File::ParseInteger(i64& out)
{
    // The data is not zero-terminated: parse from a bounded copy.
    char text[40];
    const u32 n = GetRemaining() < sizeof(text) - 1 ? GetRemaining() : (u32)sizeof(text) - 1;
    if (n)
        std::memcpy(text, m_oBuffer.GetData() + m_iCursor, n);
    text[n] = 0;
    char* end = text;
    out = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    m_iCursor += (u32)(end - text);
    return true;
}

bool File::ParseFloat(float& out)
{
    char text[64];
    const u32 n = GetRemaining() < sizeof(text) - 1 ? GetRemaining() : (u32)sizeof(text) - 1;
    if (n)
        std::memcpy(text, m_oBuffer.GetData() + m_iCursor, n);
    text[n] = 0;
    char* end = text;
    out = std::strtof(text, &end);
    if (end == text)
        return false;
    m_iCursor += (u32)(end - text);
    return true;
}

void File::ReadTextString(String& out)
{
    out.Empty();
    const u8* data = m_oBuffer.GetData();
    const u32 size = m_oBuffer.GetSize();
    const char* separators = m_sSeparators.CStr();
    auto isSeparator = [separators](u8 c) { return c != 0 && std::strchr(separators, c) != nullptr; };
    if (m_bSkipSeparators)
        while (m_iCursor < size && isSeparator(data[m_iCursor]))
            ++m_iCursor;
    const u32 start = m_iCursor;
    while (m_iCursor < size && !isSeparator(data[m_iCursor]))
        ++m_iCursor;
    if (m_iCursor > start)
        out.AddData(m_iCursor - start, reinterpret_cast<const char*>(data + start));
    if (m_iCursor < size)
        ++m_iCursor; // past the separator
}

// --- Writers ---------------------------------------------------------------

File& File::operator<<(u8 v)
{
    if (m_bBinary || v)
        Write(&v, 1);
    return *this;
}

File& File::operator<<(i8 v)
{
    return *this << (u8)v;
}

File& File::WriteNumber(const void* bytes, u32 n, const char* format, ...)
{
    if (m_bBinary)
    {
        Write(bytes, n);
        return *this;
    }
    char text[64];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length > 0)
        Write(text, (u32)length < sizeof(text) ? (u32)length : (u32)sizeof(text) - 1);
    return *this;
}

File& File::operator<<(u16 v)
{
    return WriteNumber(&v, 2, "%u", (unsigned)v);
}

File& File::operator<<(i16 v)
{
    return WriteNumber(&v, 2, "%d", (int)v);
}

File& File::operator<<(u32 v)
{
    return WriteNumber(&v, 4, "%u", v);
}

File& File::operator<<(i32 v)
{
    return WriteNumber(&v, 4, "%d", v);
}

File& File::operator<<(float v)
{
    return WriteNumber(&v, 4, "%.3f", (double)v);
}

File& File::operator<<(const String& v)
{
    const u32 n = v.GetTextLength();
    if (m_bBinary)
        Write(&n, 4);
    Write(v.GetBuffer(), n);
    return *this;
}

File& File::operator<<(const Vector2& v)
{
    if (m_bBinary)
        return *this << v.x << v.y;
    return *this << v.x << String(" ") << v.y;
}

File& File::operator<<(const Vector3& v)
{
    if (m_bBinary)
        return *this << v.x << v.y << v.z;
    return *this << v.x << String(" ") << v.y << String(" ") << v.z;
}

File& File::operator<<(const Quaternion& v)
{
    if (m_bBinary)
        return *this << v.x << v.y << v.z << v.w;
    return *this << v.x << String(" ") << v.y << String(" ") << v.z << String(" ") << v.w;
}

File& File::operator<<(const Wave& v)
{
    return *this << v.type << v.reserved0 << v.reserved1 << v.base << v.amplitude << v.phase << v.frequency;
}

File& File::operator<<(const FileUtils::FileTime& v)
{
    return *this << v.wYear << v.wMonth << v.wDayOfWeek << v.wDay << v.wHour << v.wMinute << v.wSecond
                 << v.wMilliseconds;
}

// --- Readers ---------------------------------------------------------------

File& File::operator>>(u8& v)
{
    if (m_bBinary)
        Read(&v, 1);
    else if (m_iCursor < m_oBuffer.GetSize())
        v = m_oBuffer.GetData()[m_iCursor++];
    else
        v = 255;
    m_iLastByte = v;
    return *this;
}

File& File::operator>>(i8& v)
{
    u8 b;
    *this >> b;
    v = (i8)b;
    return *this;
}

File& File::operator>>(u16& v)
{
    if (m_bBinary)
        Read(&v, 2);
    else
    {
        i64 x = 0;
        if (ParseInteger(x))
            v = (u16)x;
    }
    return *this;
}

File& File::operator>>(i16& v)
{
    u16 u = (u16)v;
    *this >> u;
    v = (i16)u;
    return *this;
}

File& File::operator>>(u32& v)
{
    if (m_bBinary)
        Read(&v, 4);
    else
    {
        i64 x = 0;
        if (ParseInteger(x))
            v = (u32)x;
    }
    return *this;
}

File& File::operator>>(i32& v)
{
    u32 u = (u32)v;
    *this >> u;
    v = (i32)u;
    return *this;
}

File& File::operator>>(float& v)
{
    if (m_bBinary)
        Read(&v, 4);
    else
        ParseFloat(v);
    return *this;
}

File& File::operator>>(String& v)
{
    if (!m_bBinary)
    {
        ReadTextString(v);
        return *this;
    }
    u32 n = 0;
    Read(&n, 4);
    v.Empty();
    const u32 take = n < GetRemaining() ? n : GetRemaining();
    if (take)
        v.AddData(take, reinterpret_cast<const char*>(m_oBuffer.GetData() + m_iCursor));
    m_iCursor += take;
    return *this;
}

File& File::operator>>(Vector2& v)
{
    return *this >> v.x >> v.y;
}

File& File::operator>>(Vector3& v)
{
    return *this >> v.x >> v.y >> v.z;
}

File& File::operator>>(Quaternion& v)
{
    return *this >> v.x >> v.y >> v.z >> v.w;
}

File& File::operator>>(Wave& v)
{
    u8 type = 0;
    *this >> type >> v.reserved0 >> v.reserved1 >> v.base >> v.amplitude >> v.phase >> v.frequency;
    v.type = type;
    return *this;
}

File& File::operator>>(FileUtils::FileTime& v)
{
    return *this >> v.wYear >> v.wMonth >> v.wDayOfWeek >> v.wDay >> v.wHour >> v.wMinute >> v.wSecond >>
           v.wMilliseconds;
}

// --- Blocks ----------------------------------------------------------------

void File::WriteBuffer(const void* src, u32 elementSize, u32 count)
{
    if (!src || !elementSize || !count)
        return;
    const u64 n = (u64)elementSize * count;
    if (n > 0xFFFFFFFFull)
        return;
    Write(src, (u32)n);
}

void File::ReadBuffer(void* dst, u32 elementSize, u32 count)
{
    if (!dst || !elementSize || !count)
        return;
    const u64 want = (u64)elementSize * count;
    const u32 n = want < GetRemaining() ? (u32)want : GetRemaining();
    if (n)
        std::memcpy(dst, m_oBuffer.GetData() + m_iCursor, n);
    m_iCursor += n;
}

void File::WriteCompressedBuffer(const void* src, u32 elementSize, u32 count)
{
    if (!src || !elementSize || !count)
        return;
    const u64 total = (u64)elementSize * count;
    const u32 room = total <= 0xFFFFFFFFull ? Compressor::GetCompressBound((u32)total) : 0;
    u8* scratch = room ? static_cast<u8*>(Memory::OptimizedMalloc(room, 0, __FILE__, __LINE__)) : nullptr;
    u32 packed = room;
    if (!scratch || !Compressor::CompressZLIB(src, (u32)total, scratch, &packed))
        packed = 0;
    *this << packed;
    Write(scratch, packed);
    if (scratch)
        Memory::OptimizedFree(scratch, room);
}

bool File::ReadCompressedBuffer(void* dst, u32 elementSize, u32 count)
{
    if (!dst || !elementSize || !count)
        return false;
    const u64 want = (u64)elementSize * count;
    if (want > 0xFFFFFFFFull)
        return false;
    u32 packed = 0;
    *this >> packed;
    const u32 n = packed < GetRemaining() ? packed : GetRemaining();
    u32 produced = (u32)want;
    const bool ok = n && Compressor::DecompressZLIB(m_oBuffer.GetData() + m_iCursor, n, dst, &produced);
    m_iCursor += n;
    return ok && produced == want;
}

void File::GetSecureString(String& out, u32 maxLength)
{
    if (!m_bBinary)
    {
        ReadTextString(out);
        return;
    }
    out.Empty();
    u32 n = 0;
    Read(&n, 4);
    if (!n || n > maxLength)
        return;
    const u32 take = n < GetRemaining() ? n : GetRemaining();
    if (take)
        out.AddData(take, reinterpret_cast<const char*>(m_oBuffer.GetData() + m_iCursor));
    m_iCursor += take;
}

// --- Sections --------------------------------------------------------------

bool File::BeginWriteSection()
{
    const Section s = {m_iCursor, 0};
    if (m_aSections.Add(s) == kInvalidIndex)
        return false;
    *this << (u32)0;
    return true;
}

bool File::EndWriteSection()
{
    if (m_aSections.IsEmpty())
        return false;
    const Section s = m_aSections.GetLast();
    m_aSections.RemoveLast();
    const u32 end = m_iCursor;
    const u32 size = end >= s.iStart + 4 ? end - s.iStart - 4 : 0;
    m_iCursor = s.iStart;
    const bool binary = m_bBinary;
    m_bBinary = 1;
    *this << size;
    m_bBinary = binary;
    const u64 behind = (u64)s.iStart + 4 + size;
    m_iCursor = behind < m_oBuffer.GetSize() ? (u32)behind : m_oBuffer.GetSize();
    return true;
}

bool File::BeginReadSection()
{
    Section s = {m_iCursor, 0};
    Read(&s.iSize, 4);
    return m_aSections.Add(s) != kInvalidIndex;
}

bool File::EndReadSection()
{
    if (m_aSections.IsEmpty())
        return false;
    const Section s = m_aSections.GetLast();
    m_aSections.RemoveLast();
    const u64 behind = (u64)s.iStart + 4 + s.iSize;
    m_iCursor = behind < m_oBuffer.GetSize() ? (u32)behind : m_oBuffer.GetSize();
    return true;
}

u32 File::GetCurrentSectionSize() const
{
    return m_aSections.IsEmpty() ? 0 : m_aSections.GetLast().iSize;
}

} // namespace EngineCore
} // namespace Halvane
