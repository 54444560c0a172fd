#include "ClientCore/Cache/CacheEntry.h"

#include "ClientCore/Cache/CacheLink.h"
#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;
using EngineCore::Memory;

namespace {

bool FileSize(const String& path, u64& size)
{
    struct stat st;
    if (stat(path.CStr(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = (u64)st.st_size;
    return true;
}

// The value's digits as a number; false for anything else.
bool ParseDecimal(const String& text, u64& out)
{
    const char* p = text.CStr();
    while (*p == ' ')
        ++p;
    if (!*p)
        return false;
    out = 0;
    for (; *p; ++p)
    {
        if (*p < '0' || *p > '9' || out > 0xFFFFFFFFull)
            return false;
        out = out * 10 + (u64)(*p - '0');
    }
    return true;
}

} // namespace

CacheEntry::CacheEntry() {}

CacheEntry::~CacheEntry()
{
    if (m_pWriteEntry)
    {
        // A write still queued is left to the file manager, which frees it
        // once written; an idle one is freed here.
        if (m_pWriteEntry->bState == 0 && CacheLink::GetFileManager())
            m_pWriteEntry->bKept = 0;
        else
            EngineCore::FileManager::DestroyEntry(m_pWriteEntry);
        m_pWriteEntry = nullptr;
    }
    FreeBuffers();
}

bool CacheEntry::SetFriendlyName(const String& name)
{
    m_sFriendlyName = name;
    if (name.EndsBy(String(".qpk")))
    {
        m_iKind = kKindPack;
        return true;
    }
    if (name.BeginsBy(String("temp/")))
    {
        m_iKind = kKindMemory;
        return true;
    }
    return false;
}

void CacheEntry::SetProgress(i32 received, i32 total, bool complete)
{
    m_iReceived = received;
    m_iTotal = total;
    Assign(kFlagComplete, complete);
}

void CacheEntry::SetSendProgress(i32 sent, bool complete)
{
    m_iSent = sent;
    Assign(kFlagSendComplete, complete);
}

float CacheEntry::GetProgressRatio(bool load)
{
    CheckWriteFailure();
    if (Has(kFlagRemoved))
        return -1.0f;
    if (Has(kFlagPresent) && !WriteFile())
    {
        if (m_iReceived == -2)
            return -2.0f;
        if (!load)
            return 1.0f;
        if (!Has(kFlagLoaded))
            Assign(kFlagLoaded, LoadFile());
        return Has(kFlagLoaded) ? 1.0f : 0.99f;
    }
    // Not present, or its bytes still being written (a failed download
    // included: 0.99 until they are on disk, then -2).
    if (m_iReceived == -1)
        return -1.0f;
    if (m_iTotal == 0)
        return 0.0f;
    const float ratio = (float)m_iReceived / (float)m_iTotal;
    return ratio >= 0.99f ? 0.99f : ratio;
}

float CacheEntry::GetSendProgressRatio() const
{
    if (Has(kFlagSendComplete))
        return 1.0f;
    if (m_iSent == -2)
        return -2.0f;
    if (m_iSent == -1)
        return -1.0f;
    if (m_iSendTotal == 0)
        return 0.0f;
    const float ratio = (float)m_iSent / (float)m_iSendTotal;
    return ratio >= 0.99f ? 0.99f : ratio;
}

bool CacheEntry::CheckCacheHeader(const char* header)
{
    if (IsLocalOrMemory())
        return true;
    Set(kFlagHeaderChecked);
    bool current = true;
    if (header && *header)
    {
        String value;
        if (HTTPMessage::GetField(header, "Last-Modified", value))
        {
            current = value == m_sLastModified;
            if (!current)
                Log::MessageF(LogCategory::kNone, "CheckCacheHeader failed due to LastModified field : %s - %s",
                              EngineCore::LogBytes(m_sLastModified.CStr()).CStr(), EngineCore::LogBytes(value.CStr()).CStr());
            m_sLastModified = value;
        }
        if (HTTPMessage::GetField(header, "ETag", value))
        {
            if (current && !m_sEntityTag.IsEmpty())
            {
                current = value == m_sEntityTag;
                if (!current)
                    Log::MessageF(LogCategory::kNone, "CheckCacheHeader failed due to ETag field : %s - %s",
                                  EngineCore::LogBytes(m_sEntityTag.CStr()).CStr(), EngineCore::LogBytes(value.CStr()).CStr());
            }
            m_sEntityTag = value;
        }
        if (HTTPMessage::GetStatusCode(header) != 206)
        {
            if (!HTTPMessage::GetField(header, "Content-Length", value))
                current = false;
            else
            {
                if (!(value == m_sContentLength))
                    current = false;
                m_sContentLength = value;
                if (current)
                {
                    u64 size = 0;
                    u64 expected = 0;
                    if (!FileSize(m_sLocalPath, size) || !ParseDecimal(m_sContentLength, expected))
                        current = false;
                    else if (size != expected + m_iHeaderLength)
                    {
                        Log::MessageF(LogCategory::kNone,
                                      "CheckCacheHeader failed due to ContentLength field : %i - %i", (int)expected,
                                      (int)(size - m_iHeaderLength));
                        current = false;
                    }
                }
            }
        }
    }
    if (!m_sLastModified.IsEmpty() || !m_sEntityTag.IsEmpty())
        return current;
    if (!m_sContentLength.IsEmpty())
        return current;
    return false;
}

void CacheEntry::BuildHeader(i32 day, Buffer& out) const
{
    // Each text is at most 255 bytes, and the friendly name, which only
    // describes the file, is shortened so that the whole header stays within
    // kMaxHeaderLength: a longer one (four texts of 60 bytes make 255) is
    // refused by LoadCacheHTTPHeader ("check DataOffset"), and the file would
    // be downloaded again on every start and never open offline.
    u32 l = m_sLastModified.GetTextLength() > 255 ? 255 : m_sLastModified.GetTextLength();
    u32 e = m_sEntityTag.GetTextLength() > 255 ? 255 : m_sEntityTag.GetTextLength();
    const u32 c = m_sContentLength.GetTextLength() > 255 ? 255 : m_sContentLength.GetTextLength();
    u32 f = m_sFriendlyName.GetTextLength() > 255 ? 255 : m_sFriendlyName.GetTextLength();
    // Validators too long to fit even without the name (an entity tag of
    // some 240 bytes) would make the same refused header: the entity tag is
    // left out, then the date, whole (a cut one would never match again),
    // and the copy is revalidated by what remains.
    if (15 + l + e + c > kMaxHeaderLength)
        e = 0;
    if (15 + l + e + c > kMaxHeaderLength)
        l = 0;
    const u32 fixed = 15 + l + e + c;
    if (fixed + f > kMaxHeaderLength)
        f = fixed >= kMaxHeaderLength ? 0 : kMaxHeaderLength - fixed;
    const u32 h = fixed + f;
    out.Empty(false);
    out.Reserve(h);
    out.AddData(4, "ZRC2");
    const u8 dayBytes[4] = {(u8)day, (u8)(day >> 8), (u8)(day >> 16), (u8)(day >> 24)};
    out.AddData(4, dayBytes);
    const u8 hBytes[2] = {(u8)h, (u8)(h >> 8)};
    out.AddData(2, hBytes);
    const struct
    {
        u32 n;
        const String* s;
    } parts[] = {{f, &m_sFriendlyName}, {l, &m_sLastModified}, {e, &m_sEntityTag}, {c, &m_sContentLength}};
    for (const auto& p : parts)
    {
        const u8 n = (u8)p.n;
        out.AddData(1, &n);
        out.AddData(p.n, p.s->CStr());
    }
    out.AddData(1, "\n");
}

bool CacheEntry::UpdateCacheHeader(i32 day, bool write)
{
    if (IsLocalOrMemory())
        return true;
    Clear(kFlagHeaderStale);
    Buffer header;
    BuildHeader(day, header);
    m_iHeaderLength = (u16)header.GetSize();
    m_iDayStamp = (u32)day & 0xFFFF;
    if (!write)
        return false;
    EngineCore::FileManager* manager = CacheLink::GetFileManager();
    // While an earlier write of the file is still queued, the queued entry
    // found under its path would be that one (and its bytes replaced after
    // they were written); the header is queued on a later call instead.
    if (manager && manager->IsFilePrewriting(m_sLocalPath))
    {
        Set(kFlagHeaderStale);
        return false;
    }
    m_oLock.Lock();
    Buffer* first = GetFirstBuffer();
    const u32 body = first ? first->GetSize() : 0;
    if (body)
        header.AddData(body, first->GetData());
    bool written;
    if (manager)
    {
        // Written from the start of the file by the file manager's thread,
        // through the entry's own request, which says whether the disk took
        // it.
        written = QueueWrite(manager, header.GetData(), header.GetSize(), false);
        if (written)
            Set(kFlagWriting);
    }
    else
    {
        // Without a file manager nothing would ever write the download: it
        // is written here. Its folder may have been removed since the
        // download was asked for (the cache folder deleted while the game
        // runs): made again, as the file manager's thread does, or this
        // download would fail.
        written = CacheLink::WriteWhole(m_sLocalPath, header) ||
                  (CacheLink::MakeFolderOf(m_sLocalPath) && CacheLink::WriteWhole(m_sLocalPath, header));
        if (!written)
        {
            m_oLock.Unlock();
            FailWrite();
            return false;
        }
    }
    if (written)
    {
        m_iWritten = body;
        if (first)
            first->Empty(false);
    }
    m_oLock.Unlock();
    if (!written)
        Set(kFlagHeaderStale);
    return written;
}

bool CacheEntry::LoadCacheHTTPHeader(const String& path)
{
    if (IsLocalOrMemory())
        return true;
    Log::MessageF(LogCategory::kNone, "Load cache header from file : %s", path.CStr());
    u8 b[255];
    FILE* file = fopen(path.CStr(), "rb");
    const size_t n = file ? fread(b, 1, sizeof(b), file) : 0;
    if (file)
        fclose(file);
    if (n == 0)
    {
        Log::Message(LogCategory::kNone, "Load cache header failed to load file ");
        return false;
    }
    if (n < 4 || memcmp(b, "ZRC2", 4) != 0)
    {
        Log::MessageF(LogCategory::kNone, "Load cache header failed : check Magic Number End : %s", EngineCore::LogBytes(b, n < 4 ? (unsigned)n : 4u).CStr());
        return false;
    }
    // A file that ends before the length, or before the byte the length
    // names, has no line feed there.
    const u32 h = n >= 10 ? EngineCore::ByteOrder::ReadLE16(b + 8) : 0;
    if (n >= 10)
        m_iHeaderLength = (u16)h;
    if (h == 0 || h > kMaxHeaderLength || h > n || b[h - 1] != '\n')
    {
        Log::Message(LogCategory::kNone, "Load cache header failed : check DataOffset");
        return false;
    }
    // Each length must stay below the bytes left in the header after its
    // own; a length byte at or past the header's end leaves none (and is
    // not read: it may lie past the bytes read).
    auto length = [&](u32 pos, u32& out) {
        if (pos >= h || b[pos] >= h - pos)
            return false;
        out = b[pos];
        return true;
    };
    u32 pos = 10;
    u32 f = 0;
    if (!length(pos, f))
    {
        Log::Message(LogCategory::kNone, "Load cache header failed : check FriendlyNameLength");
        return false;
    }
    pos += 1 + f;
    // A refused length is logged as it stands (0 when its byte lies past
    // the bytes read), beside the value kept.
    auto refusedLength = [&](u32 at) { return at < n ? (int)b[at] : 0; };
    u32 l = 0;
    if (!length(pos, l))
    {
        Log::Message(LogCategory::kNone, "Load cache header failed : check LastModifiedLength");
        Log::MessageF(LogCategory::kNone, "Load cache header LastModified :  %i - %s", refusedLength(pos),
                      EngineCore::LogBytes(m_sLastModified.CStr()).CStr());
        return false;
    }
    m_sLastModified.Empty();
    m_sLastModified.AddData(l, (const char*)b + pos + 1);
    Log::MessageF(LogCategory::kNone, "Load cache header LastModified :  %i - %s", (int)l, EngineCore::LogBytes(m_sLastModified.CStr()).CStr());
    pos += 1 + l;
    u32 e = 0;
    if (!length(pos, e))
    {
        Log::Message(LogCategory::kNone, "Load cache header failed : check EtagLength");
        Log::MessageF(LogCategory::kNone, "Load cache header Etag :  %i - %s", refusedLength(pos),
                      EngineCore::LogBytes(m_sEntityTag.CStr()).CStr());
        return false;
    }
    m_sEntityTag.Empty();
    m_sEntityTag.AddData(e, (const char*)b + pos + 1);
    Log::MessageF(LogCategory::kNone, "Load cache header Etag :  %i - %s", (int)e, EngineCore::LogBytes(m_sEntityTag.CStr()).CStr());
    pos += 1 + e;
    if (pos >= h)
    {
        Log::Message(LogCategory::kNone, "Load cache header failed : check ContentLength");
        return false;
    }
    const u32 c = b[pos];
    if (c > 0)
    {
        u64 size = 0;
        if (!FileSize(path, size))
        {
            Log::Message(LogCategory::kNone, "Load cache header failed : check CacheFileSize");
            Log::Message(LogCategory::kNone, "Load cache header failed : check ContentLength");
            return false;
        }
        if (c >= h - pos)
        {
            Log::Message(LogCategory::kNone, "Load cache header failed : check ContentLength");
            return false;
        }
        m_sContentLength.Empty();
        m_sContentLength.AddData(c, (const char*)b + pos + 1);
        Log::MessageF(LogCategory::kNone, "Load cache header ContentLength :  %i - %s", (int)c,
                      EngineCore::LogBytes(m_sContentLength.CStr()).CStr());
        u64 expected = 0;
        if (!ParseDecimal(m_sContentLength, expected) || expected + h != size)
        {
            Log::Message(LogCategory::kNone, "Load cache header failed : check ContentLength");
            return false;
        }
    }
    m_iDayStamp = EngineCore::ByteOrder::ReadLE32(b + 4) & 0xFFFF;
    return true;
}

bool CacheEntry::LoadCacheEngineHeader(const String& path)
{
    if (IsLocalOrMemory())
        return true;
    m_iHeaderLength = 4;
    char magic[4] = {0};
    FILE* file = fopen(path.CStr(), "rb");
    const size_t n = file ? fread(magic, 1, 4, file) : 0;
    if (file)
        fclose(file);
    return n == 4 && memcmp(magic, "ZEC2", 4) == 0;
}

bool CacheEntry::QueueWrite(EngineCore::FileManager* manager, const u8* data, u32 n, bool append)
{
    if (!m_pWriteEntry)
    {
        m_pWriteEntry = EngineCore::FileManager::CreateEntry(m_sLocalPath);
        if (!m_pWriteEntry)
            return false;
        m_pWriteEntry->bKept = 1;
        m_pWriteEntry->bState = 1;
    }
    if (m_pWriteEntry->bState != 1)
        return false;
    m_pWriteEntry->sName = m_sLocalPath;
    m_pWriteEntry->oData.Empty(false);
    if (n && !m_pWriteEntry->oData.AddData(n, data))
        return false;
    m_pWriteEntry->bAppend = append ? 1 : 0;
    m_pWriteEntry->bHasData = 1;
    m_pWriteEntry->bFailed = 0;
    return manager->AddPrewriteFile(m_pWriteEntry);
}

bool CacheEntry::CheckWriteFailure()
{
    if (m_pWriteEntry && m_pWriteEntry->bState == 1 && m_pWriteEntry->bFailed)
    {
        m_pWriteEntry->bFailed = 0;
        FailWrite();
    }
    return Has(kFlagWriteFailed);
}

void CacheEntry::CancelWrite()
{
    EngineCore::FileManager* manager = CacheLink::GetFileManager();
    if (m_pWriteEntry && manager)
        manager->CancelPrewrite(m_pWriteEntry);
}

void CacheEntry::FailWrite()
{
    // The file on disk is cut (a full disk took part of it, or none). Read
    // as complete it would hand out a wrong file, and left in the folder a
    // revalidation could find it current on the next start: the entry fails
    // as a failed transfer does, and the file goes.
    Log::WarningF(ClientLogCategory::kLoading, "Cache file %s not written : the disk refused it",
                  EngineCore::LogBytes(m_sFriendlyName.CStr()).CStr());
    FreeBuffers();
    Clear(kFlagWriting | kFlagHeaderStale);
    Set(kFlagWriteFailed | kFlagPresent);
    SetProgress(-2, -2, true);
    CacheLink::InvalidateFile(m_sLocalPath);
    remove(m_sLocalPath.CStr());
}

bool CacheEntry::WriteFile()
{
    if (m_iKind == kKindMemory || m_iKind == kKindStreamed)
        return false;
    if (CheckWriteFailure())
        return false;
    EngineCore::FileManager* manager = CacheLink::GetFileManager();
    // The writing bit lasts while the file manager still holds the write.
    if (Has(kFlagWriting) && !(manager && manager->IsFilePrewriting(m_sLocalPath)))
        Clear(kFlagWriting);
    m_oLock.Lock();
    // Bytes behind a header that is still to be written wait for it: written
    // first, they would stand where the header belongs.
    if (Has(kFlagHeaderStale) && GetBufferedBytes())
    {
        m_oLock.Unlock();
        return true;
    }
    while (m_aBuffers.GetCount() > 1 && m_aBuffers[0]->GetSize() == 0)
    {
        Memory::Free(m_aBuffers[0], true);
        m_aBuffers.RemoveAt(0);
    }
    Buffer* first = GetFirstBuffer();
    bool pending = Has(kFlagWriting);
    if (first && first->GetSize() > 0 && !Has(kFlagWriting))
    {
        pending = true;
        if (manager)
        {
            // Written by the file manager's thread, one buffer at a time,
            // appended behind what is already there.
            if (QueueWrite(manager, first->GetData(), first->GetSize(), true))
            {
                m_iWritten += first->GetSize();
                first->Empty(m_aBuffers.GetCount() > 1);
                Set(kFlagWriting);
            }
        }
        else if (CacheLink::Append(m_sLocalPath, *first, (u64)m_iHeaderLength + m_iWritten))
        {
            m_iWritten += first->GetSize();
            first->Empty(m_aBuffers.GetCount() > 1);
        }
        else
        {
            m_oLock.Unlock();
            FailWrite();
            return false;
        }
    }
    m_oLock.Unlock();
    return pending;
}

bool CacheEntry::LoadFile()
{
    if (!Has(kFlagPresent) || WriteFile())
        return false;
    if (m_iKind == kKindPack)
    {
        if (!CacheLink::OpenPack(m_sLocalPath, m_iHeaderLength, m_sFriendlyName))
        {
            m_iReceived = -2;
            Log::MessageF(ClientLogCategory::kLoading, "Packfile : %s failed to load from cache",
                          EngineCore::LogBytes(m_sFriendlyName.CStr()).CStr());
            return false;
        }
        Log::MessageF(ClientLogCategory::kLoading, "Packfile : %s loaded from cache", EngineCore::LogBytes(m_sFriendlyName.CStr()).CStr());
        return true;
    }
    if (m_iKind == kKindFile)
    {
        // A plain file is read ahead by the file manager; usable once read.
        EngineCore::FileManager* manager = CacheLink::GetFileManager();
        if (!manager)
            return true;
        if (Has(kFlagPreloadRequested) || manager->PreloadFile(m_sLocalPath))
        {
            Set(kFlagPreloadRequested);
            return !manager->IsFilePreloading(m_sLocalPath);
        }
        Clear(kFlagPreloadRequested);
        return true;
    }
    return true;
}

Buffer* CacheEntry::AddBuffer()
{
    Buffer* buffer = nullptr;
    if (!Memory::Alloc(buffer, true, __FILE__, __LINE__, 0))
        return nullptr;
    if (m_aBuffers.Add(buffer) == EngineCore::kInvalidIndex)
    {
        Memory::Free(buffer, true);
        return nullptr;
    }
    return buffer;
}

bool CacheEntry::AddBytes(const u8* data, u32 count)
{
    if (count == 0)
        return true;
    m_oLock.Lock();
    Buffer* last = GetLastBuffer();
    bool ok = false;
    if (last && (u64)last->GetSize() + count <= kBufferBlock)
        ok = last->AddData(count, data);
    else
    {
        Buffer* fresh = AddBuffer();
        if (fresh)
        {
            ok = fresh->Reserve(count > kBufferBlock ? count : kBufferBlock) && fresh->AddData(count, data);
            if (!ok)
            {
                m_aBuffers.RemoveLast();
                Memory::Free(fresh, true);
            }
        }
    }
    // The last buffer was just written; an emptied one in front goes.
    if (ok && m_aBuffers.GetCount() > 1 && m_aBuffers[0]->GetSize() == 0)
    {
        Memory::Free(m_aBuffers[0], true);
        m_aBuffers.RemoveAt(0);
    }
    m_oLock.Unlock();
    return ok;
}

void CacheEntry::FreeBuffers()
{
    m_oLock.Lock();
    for (u32 i = 0; i < m_aBuffers.GetCount(); ++i)
        Memory::Free(m_aBuffers[i], true);
    m_aBuffers.RemoveAll(true);
    m_oLock.Unlock();
}

void CacheEntry::ResetBuffers()
{
    m_oLock.Lock();
    while (m_aBuffers.GetCount() > 1)
    {
        Memory::Free(m_aBuffers.GetLast(), true);
        m_aBuffers.RemoveLast();
    }
    if (m_aBuffers.GetCount())
        m_aBuffers[0]->Empty(false);
    m_oLock.Unlock();
}

u32 CacheEntry::GetBufferedBytes() const
{
    u64 n = 0;
    for (u32 i = 0; i < m_aBuffers.GetCount(); ++i)
        n += m_aBuffers[i]->GetSize();
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)n;
}

void CacheEntry::CopyBuffered(Buffer& out) const
{
    out.Empty(false);
    for (u32 i = 0; i < m_aBuffers.GetCount(); ++i)
        out.AddData(m_aBuffers[i]->GetSize(), m_aBuffers[i]->GetData());
}

void CacheEntry::DropEmptyFront(bool present)
{
    // Emptied buffers of a complete download are dropped while another one
    // follows: the bytes behind them must still reach the reader, and no
    // further download bytes will clear them away.
    while (present && m_aBuffers.GetCount() > 1 && m_aBuffers[0]->GetSize() == 0)
    {
        Memory::Free(m_aBuffers[0], true);
        m_aBuffers.RemoveAt(0);
    }
}

void CacheEntry::MoveBuffered(Buffer& out, u32 room, bool present)
{
    for (u32 i = 0; i < 2 && room && i < m_aBuffers.GetCount(); ++i)
    {
        Buffer* from = m_aBuffers[i];
        const u32 n = from->GetSize() < room ? from->GetSize() : room;
        if (n && !out.AddData(n, from->GetData()))
            break;
        from->RemoveLeft(n);
        room -= n;
    }
    DropEmptyFront(present);
}

// ---------------------------------------------------------------- game entry

CacheGameEntry::~CacheGameEntry()
{
    for (u32 i = 0; i < m_oFiles.GetCount(); ++i)
        Memory::Free(m_oFiles.GetValueAt(i), true);
    m_oFiles.RemoveAll(true);
}

CacheFileEntry* CacheGameEntry::GetCacheFileAt(u32 index) const
{
    return index < m_oFiles.GetCount() ? m_oFiles.GetValueAt(index) : nullptr;
}

CacheFileEntry* CacheGameEntry::GetCacheFile(const String& name) const
{
    CacheFileEntry* const* found = m_oFiles.Get(name);
    return found ? *found : nullptr;
}

bool CacheGameEntry::AddCacheFile(const String& name, CacheFileEntry* entry)
{
    CacheFileEntry** found = m_oFiles.Get(name);
    if (found)
    {
        if (*found != entry)
            Memory::Free(*found, true);
        *found = entry;
        return true;
    }
    return m_oFiles.Add(name, entry);
}

bool CacheGameEntry::RemoveCacheFile(const String& name)
{
    CacheFileEntry** found = m_oFiles.Get(name);
    if (!found)
        return false;
    Memory::Free(*found, true);
    m_oFiles.Remove(name);
    return true;
}

} // namespace ClientCore
} // namespace Halvane
