#include "EngineCore/LowLevel/Core/FileManager.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

FileManager::FileEntry* FileManager::CreateEntry(const String& name)
{
    FileEntry* entry = nullptr;
    if (!Memory::Alloc<FileEntry>(entry, true, __FILE__, __LINE__, 0))
        return nullptr;
    entry->sName = name;
    return entry;
}

void FileManager::DestroyEntry(FileEntry*& entry)
{
    Memory::Free<FileEntry>(entry, true);
}

FileManager::FileManager()
    : m_iCacheBudget(kCacheBudget), m_bReadDone(false), m_bWriteDone(false), m_bStop(false), m_pDiskBlock(nullptr)
{
    SetName("FileManagerThread");
    SetPriority(-0.5f);
    m_oCache.Create(kQueueCapacity);
    m_oPrewriteQueue.Create(kQueueCapacity);
    m_oPreloadQueue.Create(kQueueCapacity);
    m_oReadBuffer.Reserve(kMaxEntrySize);
    m_oWorkBuffer.Reserve(kMaxEntrySize);
    m_pDiskBlock = static_cast<u8*>(Memory::OptimizedMalloc(kMaxEntrySize, 0, __FILE__, __LINE__));
}

FileManager::~FileManager()
{
    m_bStop.store(true);
    while (IsRunning())
        usleep(10000);
    if (FileEnvironment::GetFileManager() == this)
        FileEnvironment::SetFileManager(nullptr);
    RemoveAllPakFile(true);
    EmptyCache();
    while (!m_oPrewriteQueue.IsEmpty())
    {
        FileEntry* entry = nullptr;
        m_oPrewriteQueue.Pop(entry);
        if (entry && !entry->bKept)
            DestroyEntry(entry); // kept entries belong to their caller
    }
    RemoveAllStreamFile(false);
    if (m_pDiskBlock)
        Memory::OptimizedFree(m_pDiskBlock, kMaxEntrySize);
}

void FileManager::StartWorker()
{
    if (!IsRunning())
        Start();
}

// --- Packs -----------------------------------------------------------------

void FileManager::AddPakFile(PakFile* pak)
{
    if (!pak)
        return;
    {
        Thread::ScopedLock main(m_oMainPakLock);
        Thread::ScopedLock worker(m_oWorkerPakLock);
        m_aPakFiles.Add(pak);
        pak->m_pFileManager = this;
    }
    // No cached copy may hide the pack's version of a file.
    EmptyCache();
}

void FileManager::RemovePakFile(PakFile* pak)
{
    Thread::ScopedLock main(m_oMainPakLock);
    Thread::ScopedLock worker(m_oWorkerPakLock);
    if (m_aPakFiles.Remove(pak) && pak->m_pFileManager == this)
        pak->m_pFileManager = nullptr;
}

void FileManager::RemovePakFileAt(u32 index)
{
    Thread::ScopedLock main(m_oMainPakLock);
    Thread::ScopedLock worker(m_oWorkerPakLock);
    if (index >= m_aPakFiles.GetCount())
        return;
    if (m_aPakFiles[index]->m_pFileManager == this)
        m_aPakFiles[index]->m_pFileManager = nullptr;
    m_aPakFiles.RemoveAt(index);
}

void FileManager::RemoveAllPakFile(bool destroy)
{
    if (!destroy)
        return;
    for (;;)
    {
        PakFile* pak = nullptr;
        {
            Thread::ScopedLock main(m_oMainPakLock);
            Thread::ScopedLock worker(m_oWorkerPakLock);
            if (m_aPakFiles.IsEmpty())
                return;
            pak = m_aPakFiles.GetLast();
            m_aPakFiles.RemoveLast();
            pak->m_pFileManager = nullptr;
        }
        // Freed outside the locks: closing a pack unregisters it.
        PakFile::Destroy(pak);
    }
}

bool FileManager::OpenFileInPackFile(String& name, Buffer* out, u32& size, char** ignored, u32 offset, u32 length)
{
    Thread::ScopedLock main(m_oMainPakLock);
    for (u32 i = m_aPakFiles.GetCount(); i-- > 0;)
        if (m_aPakFiles[i]->OpenFile(name, out, size, offset, length))
            return true;
    return false;
}

u32 FileManager::GetCRCInPackFile(const String& name)
{
    Thread::ScopedLock main(m_oMainPakLock);
    for (u32 i = m_aPakFiles.GetCount(); i-- > 0;)
    {
        const u32 crc = m_aPakFiles[i]->GetCRCFile(name);
        if (crc)
            return crc;
    }
    return 0;
}

// --- Cache -----------------------------------------------------------------

FileManager::FileEntry* FileManager::FindCached(const String& name) const
{
    FileEntry* oldest = nullptr;
    for (u32 i = m_oCache.GetCount(); i-- > 0;)
    {
        FileEntry* entry = m_oCache.GetAt(i);
        if (!(entry->sName == name))
            continue;
        if (entry->bHasData && !entry->bState)
            return entry;
        oldest = entry;
    }
    return oldest;
}

FileManager::FileEntry* FileManager::GetPreloadedFile(const String& name) const
{
    Thread::ScopedLock lock(m_oCacheLock);
    return FindCached(name);
}

void FileManager::RemoveFromCache(FileEntry* target)
{
    const u32 count = m_oCache.GetCount();
    for (u32 i = 0; i < count; ++i)
    {
        FileEntry* entry = nullptr;
        m_oCache.Pop(entry);
        if (entry == target)
        {
            m_iCacheBudget += entry->oData.GetSize();
            DestroyEntry(entry);
        }
        else
            m_oCache.Push(entry);
    }
}

void FileManager::EmptyCache()
{
    Thread::ScopedLock lock(m_oCacheLock);
    FileEntry* entry = nullptr;
    while (m_oCache.Pop(entry))
        DestroyEntry(entry);
    m_iCacheBudget = kCacheBudget;
}

bool FileManager::PushEntry(const String& name, u32 n, const void* bytes)
{
    if (n && !bytes)
        return false;
    Thread::ScopedLock lock(m_oCacheLock);
    FileEntry* existing = FindCached(name);
    // An empty result (an empty file saved or read, a preload that found
    // nothing) keeps the entry and its place, but not its bytes: they are
    // no longer the file's, and serving them again would hand out the old
    // content. The entry then only records that the file was tried.
    if (existing && !n)
    {
        m_iCacheBudget += existing->oData.GetSize();
        existing->oData.Empty(true);
        existing->bHasData = 0;
        existing->bState = 0;
        return true;
    }
    // New bytes replace the entry as the newest, so that making room for
    // them can never overdraw the budget; a file too large to keep still
    // drops its old copy, which no longer matches it.
    if (existing)
        RemoveFromCache(existing);
    if (n > kMaxEntrySize)
        return false;

    while ((m_iCacheBudget < n || m_oCache.IsFull()) && !m_oCache.IsEmpty())
    {
        FileEntry* oldest = nullptr;
        m_oCache.Pop(oldest);
        m_iCacheBudget += oldest->oData.GetSize();
        DestroyEntry(oldest);
    }
    FileEntry* entry = CreateEntry(name);
    if (!entry)
        return false;
    if (n)
    {
        if (!entry->oData.AddData(n, bytes))
        {
            DestroyEntry(entry);
            return false;
        }
        entry->bHasData = 1;
        m_iCacheBudget -= n;
    }
    m_oCache.Push(entry);
    return true;
}

void FileManager::InvalidateEntry(const String& name)
{
    Thread::ScopedLock lock(m_oCacheLock);
    FileEntry* entry = FindCached(name);
    if (entry)
        entry->bState = 1;
}

bool FileManager::OpenFileInPrecache(String& name, Buffer* out, u32 offset, u32 length)
{
    if (!out)
        return false;
    Thread::ScopedLock lock(m_oCacheLock);
    const FileEntry* entry = FindCached(name);
    if (!entry || !entry->bHasData || entry->bState)
        return false;
    const u32 size = entry->oData.GetSize();
    if (offset > size)
        return false;
    u32 n = size - offset;
    if (length && length < n)
        n = length;
    out->Empty(false);
    return out->AddData(n, entry->oData.GetData() + offset);
}

// --- Preload and prewrite queues -------------------------------------------

bool FileManager::PreloadFile(const String& name)
{
    StartWorker();
    Thread::ScopedLock lock(m_oPreloadLock);
    for (u32 i = 0; i < m_oPreloadQueue.GetCount(); ++i)
        if (m_oPreloadQueue.GetAt(i) == name)
            return true;
    return m_oPreloadQueue.Push(name);
}

bool FileManager::IsFilePreloading(const String& name) const
{
    Thread::ScopedLock lock(m_oPreloadLock);
    for (u32 i = 0; i < m_oPreloadQueue.GetCount(); ++i)
        if (m_oPreloadQueue.GetAt(i) == name)
            return true;
    return false;
}

bool FileManager::IsPrewriteQueued(const String& name) const
{
    for (u32 i = 0; i < m_oPrewriteQueue.GetCount(); ++i)
        if (m_oPrewriteQueue.GetAt(i)->sName == name)
            return true;
    return false;
}

bool FileManager::PrewriteFile(const String& name)
{
    StartWorker();
    Thread::ScopedLock lock(m_oPrewriteLock);
    if (IsPrewriteQueued(name))
        return true;
    if (m_oPrewriteQueue.IsFull())
        return false;
    FileEntry* entry = CreateEntry(name);
    if (!entry)
        return true; // GetPrewroteFile then finds none
    return m_oPrewriteQueue.Push(entry);
}

bool FileManager::AddPrewriteFile(FileEntry* entry)
{
    StartWorker();
    if (!entry || !entry->bKept)
        return false;
    Thread::ScopedLock lock(m_oPrewriteLock);
    if (m_oPrewriteQueue.IsFull())
        return false;
    entry->bState = 0;
    entry->bCancelled = 0;
    return m_oPrewriteQueue.Push(entry);
}

bool FileManager::CancelPrewrite(FileEntry* entry)
{
    Thread::ScopedLock lock(m_oPrewriteLock);
    // The head is written under this lock and stays until Update takes it:
    // a head marked done is already on disk.
    if (!entry || entry->bCancelled || (m_bWriteDone.load() && m_oPrewriteQueue.GetCount() &&
                                        m_oPrewriteQueue.GetAt(0) == entry))
        return false;
    for (u32 i = 0; i < m_oPrewriteQueue.GetCount(); ++i)
        if (m_oPrewriteQueue.GetAt(i) == entry)
        {
            entry->bCancelled = 1;
            return true;
        }
    return false;
}

bool FileManager::IsFilePrewriting(const String& name) const
{
    Thread::ScopedLock lock(m_oPrewriteLock);
    return IsPrewriteQueued(name);
}

FileManager::FileEntry* FileManager::GetPrewroteFile(const String& name)
{
    Thread::ScopedLock lock(m_oPrewriteLock);
    for (u32 i = m_oPrewriteQueue.GetCount(); i-- > 0;)
        if (m_oPrewriteQueue.GetAt(i)->sName == name)
            return m_oPrewriteQueue.GetAt(i);
    return nullptr;
}

bool FileManager::SetPrewriteData(const String& name, u32 n, const void* bytes, bool append)
{
    Thread::ScopedLock lock(m_oPrewriteLock);
    for (u32 i = m_oPrewriteQueue.GetCount(); i-- > 0;)
    {
        FileEntry* entry = m_oPrewriteQueue.GetAt(i);
        if (!(entry->sName == name))
            continue;
        entry->oData.Empty(false);
        if (n && !entry->oData.AddData(n, bytes))
            return false;
        entry->bAppend = append ? 1 : 0;
        entry->bHasData = 1;
        return true;
    }
    return false;
}

void FileManager::Update()
{
    if (m_bReadDone.load())
    {
        String name;
        {
            Thread::ScopedLock lock(m_oPreloadLock);
            if (m_oPreloadQueue.Peek())
                name = *m_oPreloadQueue.Peek();
        }
        if (!name.IsEmpty())
            PushEntry(name, m_oReadBuffer.GetSize(), m_oReadBuffer.GetData());
        {
            Thread::ScopedLock lock(m_oPreloadLock);
            String dropped;
            m_oPreloadQueue.Pop(dropped);
        }
        m_bReadDone.store(false);
    }
    if (m_bWriteDone.load())
    {
        FileEntry* entry = nullptr;
        {
            Thread::ScopedLock lock(m_oPrewriteLock);
            m_oPrewriteQueue.Pop(entry);
        }
        if (entry)
        {
            if (entry->bKept)
                entry->bState = 1;
            else
                DestroyEntry(entry);
        }
        m_bWriteDone.store(false);
    }
}

// --- Streams ---------------------------------------------------------------

void FileManager::AddStreamFile(File* file)
{
    if (!file)
        return;
    {
        Thread::ScopedLock lock(m_oStreamListLock);
        file->GetStream().Reserve(File::kStreamWindow);
        m_aStreamFiles.AddIfNotPresent(file);
    }
    StartWorker();
}

void FileManager::RemoveStreamFile(File* file)
{
    Thread::ScopedLock lock(m_oStreamListLock);
    m_aStreamFiles.Remove(file);
}

void FileManager::RemoveStreamFileAt(u32 index)
{
    Thread::ScopedLock lock(m_oStreamListLock);
    if (index < m_aStreamFiles.GetCount())
        m_aStreamFiles.RemoveAt(index);
}

void FileManager::RemoveAllStreamFile(bool freeStorage)
{
    Thread::ScopedLock lock(m_oStreamListLock);
    m_aStreamFiles.RemoveAll(freeStorage);
}

u32 FileManager::GetStreamFileCount()
{
    Thread::ScopedLock lock(m_oStreamListLock);
    return m_aStreamFiles.GetCount();
}

// --- Worker ----------------------------------------------------------------

int FileManager::Run()
{
    while (!m_bStop.load())
    {
        bool readPending = false;
        if (!m_bReadDone.load())
        {
            Thread::ScopedLock lock(m_oPreloadLock);
            readPending = !m_oPreloadQueue.IsEmpty();
        }
        if (readPending)
            ProcessAsyncRead();

        bool writePending = false;
        if (!m_bWriteDone.load() && !m_bStop.load())
        {
            Thread::ScopedLock lock(m_oPrewriteLock);
            writePending = !m_oPrewriteQueue.IsEmpty();
        }
        if (writePending)
            ProcessAsyncWrite();

        if (!m_bStop.load() && GetStreamFileCount())
            ProcessAsyncStream();
        usleep(1000);
    }
    return 0;
}

void FileManager::ProcessAsyncRead()
{
    PakFile::WorkerName name;
    bool usable;
    {
        Thread::ScopedLock lock(m_oPreloadLock);
        const String* head = m_oPreloadQueue.Peek();
        if (!head)
            return;
        // A name too long for the worker's buffer is answered "not found".
        usable = name.Assign(head->CStr()) && !name.IsEmpty();
    }
    if (usable)
    {
        Thread::ScopedLock lock(m_oPrewriteLock);
        for (u32 i = 0; i < m_oPrewriteQueue.GetCount(); ++i)
            if (m_oPrewriteQueue.GetAt(i)->sName == name.GetBuffer())
                return; // read only after it has been written
    }

    m_oReadBuffer.Empty(false);
    bool onDisk = false;
    if (usable && m_pDiskBlock)
    {
        FILE* f = std::fopen(name.GetBuffer(), "rb");
        if (f)
        {
            onDisk = true;
            for (;;)
            {
                const size_t got = std::fread(m_pDiskBlock, 1, kMaxEntrySize, f);
                if (!got)
                    break;
                if ((u64)m_oReadBuffer.GetSize() + got > kMaxEntrySize)
                {
                    m_oReadBuffer.Empty(false); // too large for the cache
                    break;
                }
                m_oReadBuffer.AddData((u32)got, m_pDiskBlock);
            }
            std::fclose(f);
        }
    }
    if (usable && !onDisk)
    {
        Thread::ScopedLock lock(m_oWorkerPakLock);
        for (u32 i = m_aPakFiles.GetCount(); i-- > 0 && !m_bStop.load();)
        {
            if (m_aPakFiles[i]->StaticOpenFile(name, &m_oReadBuffer, 0, 0, m_oWorkBuffer))
                break;
            m_oReadBuffer.Empty(false);
        }
    }
    m_bReadDone.store(true);
}

void FileManager::ProcessAsyncWrite()
{
    Thread::ScopedLock lock(m_oPrewriteLock);
    FileEntry** head = m_oPrewriteQueue.Peek();
    if (!head || !*head)
        return;
    FileEntry* entry = *head;
    if (entry->bCancelled)
    {
        entry->bFailed = 0;
        m_bWriteDone.store(true);
        return;
    }
    if (!entry->bHasData || entry->sName.IsEmpty())
        return; // its owner fills it first
    // A full disk refuses bytes at the write or at the close: either leaves
    // the file cut, which its owner must know (it would otherwise count the
    // bytes as stored).
    FILE* f = nullptr;
    if (entry->bAppend)
    {
        // Only onto the file that is there: one removed since (its folder
        // with it) made anew would hold the appended bytes without what they
        // follow, such as a cache file's header.
        f = std::fopen(entry->sName.CStr(), "r+b");
        if (f && fseeko(f, 0, SEEK_END) != 0)
        {
            std::fclose(f);
            f = nullptr;
        }
    }
    else
    {
        f = std::fopen(entry->sName.CStr(), "wb");
        // The folder may have been removed since the write was queued (a
        // game's cache folder deleted while it runs): made again here, or
        // this download and every later one into it would fail until the
        // next game.
        const char* slash = std::strrchr(entry->sName.CStr(), '/');
        if (!f && errno == ENOENT && slash && slash != entry->sName.CStr())
        {
            String folder;
            folder.AddData((u32)(slash - entry->sName.CStr()), entry->sName.CStr());
            if (FileUtils::CreateDirectory(folder))
                f = std::fopen(entry->sName.CStr(), "wb");
        }
    }
    bool written = f != nullptr;
    if (f)
    {
        const u32 n = entry->oData.GetSize();
        written = n == 0 || std::fwrite(entry->oData.GetData(), 1, n, f) == n;
        written = std::fclose(f) == 0 && written;
    }
    entry->bFailed = written ? 0 : 1;
    m_bWriteDone.store(true);
}

bool FileManager::StreamFromPack(File* file, u32 room)
{
    Buffer& buffer = file->GetStream();
    const u32 before = buffer.GetSize();
    u32 size = file->GetFileSize();
    String path(file->GetPath());
    if (!OpenFileInPackFile(path, &buffer, size, nullptr, file->GetStreamOffset(), room))
        return false;
    file->SetStreamOffset(file->GetStreamOffset() + (buffer.GetSize() - before));
    return buffer.GetSize() > before;
}

bool FileManager::StreamFromDisk(File* file, u32 room, const String* path)
{
    Buffer& buffer = file->GetStream();
    const String& from = path ? *path : file->GetPath();
    FILE* f = std::fopen(from.CStr(), "rb");
    if (!f || !m_pDiskBlock)
    {
        if (f)
            std::fclose(f);
        return false;
    }
    u32 diskSize = 0;
    if (FileUtils::GetFileSize(from, diskSize) && diskSize > file->GetFileSize())
        file->SetFileSize(diskSize);
    bool ended = false;
    u32 appended = 0;
    while (appended < room)
    {
        const u32 want = room - appended < kMaxEntrySize ? room - appended : kMaxEntrySize;
        if (std::fseek(f, (long)file->GetStreamOffset() + appended, SEEK_SET) != 0)
        {
            ended = true;
            break;
        }
        const size_t got = std::fread(m_pDiskBlock, 1, want, f);
        if (!got)
        {
            ended = true;
            break;
        }
        buffer.AddData((u32)got, m_pDiskBlock);
        appended += (u32)got;
    }
    std::fclose(f);
    file->SetStreamOffset(file->GetStreamOffset() + appended);
    return !ended;
}

bool FileManager::StreamFromCache(File* file, u32 room)
{
    File::OpenCacheFileCallback hook = File::GetOpenCacheFileCallback();
    if (!hook)
        return false;
    void* owner = File::GetOpenCacheFileCallbackOwner();
    Buffer& buffer = file->GetStream();
    const u8 flags = file->GetSourceFlags();
    const bool localFile = (flags & File::kSourceDisk) && (flags & File::kSourceCache);
    const bool inMemory = (flags & File::kSourceCache) && !(flags & File::kSourceDisk);

    float progress = 0.0f;
    u32 scratchOffset = 0;
    u32 size = file->GetFileSize();
    String name(inMemory ? file->GetPath() : file->GetRequestedName());
    const u32 before = buffer.GetSize();
    const bool ok = hook(name, &buffer, &progress, scratchOffset, size, owner);
    file->SetFileSize(size);
    // A download that failed or was removed never brings its bytes: the
    // reader would wait for them forever, so its stream ends here.
    if (!ok)
        return false;
    // A stream opened before any byte was there, whose hook now names the
    // local file of the download, reads that file from its body on.
    const bool namedLocal = !inMemory && !localFile && !(name == file->GetRequestedName());
    if (localFile || namedLocal)
    {
        if (progress <= 0.0f)
            return true;
        if (namedLocal && file->GetStreamOffset() < scratchOffset)
            file->SetStreamOffset(scratchOffset);
        // Ended only once the download is complete and the file read to
        // its end.
        const bool more = StreamFromDisk(file, room, namedLocal ? &name : nullptr);
        return more || progress != 1.0f;
    }
    // Held in memory: the hook hands bytes over only while the window has
    // room for a large portion, so a pass that brings nothing says nothing
    // about the end. The stream offset counts every byte handed over; the
    // stream ends once the download is complete and all of its bytes have
    // reached the window, so that the reader learns where the file ends
    // instead of waiting at its last byte.
    file->SetStreamOffset(file->GetStreamOffset() + (buffer.GetSize() - before));
    return !(progress == 1.0f && file->GetStreamOffset() >= size);
}

void FileManager::ProcessAsyncStream()
{
    Thread::ScopedLock lock(m_oStreamListLock);
    for (u32 i = 0; i < m_aStreamFiles.GetCount();)
    {
        File* file = m_aStreamFiles[i];
        if (!file->IsOpened() || !file->IsStreamed())
        {
            m_aStreamFiles.RemoveAt(i);
            continue;
        }
        // A consumer holding the file's lock makes the worker skip it.
        if (file->TryLockStream())
        {
            Buffer& buffer = file->GetStream();
            const u32 room = buffer.GetCapacity() - buffer.GetSize();
            if (room)
            {
                const u8 flags = file->GetSourceFlags();
                bool more;
                if (flags & File::kSourcePack)
                    more = StreamFromPack(file, room);
                else if ((flags & File::kSourceDisk) && !(flags & File::kSourceCache))
                    more = StreamFromDisk(file, room);
                else
                    more = StreamFromCache(file, room);
                if (!more)
                    file->ClearStreamedFlag();
            }
            file->LockStream(false);
        }
        if (!file->IsStreamed())
        {
            m_aStreamFiles.RemoveAt(i);
            continue;
        }
        ++i;
    }
}

} // namespace EngineCore
} // namespace Halvane
