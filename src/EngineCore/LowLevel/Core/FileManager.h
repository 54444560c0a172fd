// The engine's asynchronous file service: the list of open content packs
// that every lookup searches, a small cache of recently loaded files (the
// precache File::OpenForLoad asks first), and a worker thread that preloads
// files into that cache, writes queued files to disk and keeps the windows
// of streamed files filled. The main thread hands work over through fixed
// queues and collects the results in Update, once per frame.
//
// Lock order (never taken the other way round): stream list, then a streamed
// file's own lock (only try-locked by the worker), then the main pack list,
// then a pack's read lock. Registering or removing a pack takes the main
// pack-list lock before the worker's pack-list lock.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class File;
class PakFile;

class FileManager : public Thread
{
public:
    // Budget of the cache in bytes, its slot count, and the largest file it
    // keeps.
    static constexpr u32 kCacheBudget = 0x80000;
    static constexpr u32 kQueueCapacity = 64;
    static constexpr u32 kMaxEntrySize = 0x40000;

    struct FileEntry
    {
        FileEntry() : bHasData(0), bAppend(0), bState(0), bKept(0), bFailed(0), bCancelled(0) {}
        String sName;
        Buffer oData;
        u8 bHasData;  // oData holds the file (else: the file was tried)
        u32 bAppend;  // prewrite: append instead of replacing
        // Cache: invalidated; prewrite: written. Set by the main thread as it
        // collects a write, read by the owner from any thread.
        std::atomic<u8> bState;
        u8 bKept;     // prewrite entry owned by the caller
        u8 bFailed;   // prewrite: the file could not be opened, or took not every byte
        u8 bCancelled; // prewrite: taken back by its owner before written
    };

    FileManager();
    // Stops the worker and waits for it, frees every registered pack,
    // frees the cache and prewrite entries.
    ~FileManager() override;

    // Main thread, once per frame: collects the worker's finished read and
    // write.
    void Update();

    void AddPakFile(PakFile* pak);
    void RemovePakFile(PakFile* pak);
    void RemovePakFileAt(u32 index);
    // With true frees every registered pack (PakFile::Destroy); false does
    // nothing. A registered pack must come from PakFile::Create.
    void RemoveAllPakFile(bool destroy);
    u32 GetPakFileCount() const { return m_aPakFiles.GetCount(); }
    PakFile* GetPakFileAt(u32 index) const { return m_aPakFiles[index]; }

    // Asks the packs from the last added to the first.
    bool OpenFileInPackFile(String& name, Buffer* out, u32& size, char** ignored, u32 offset, u32 length);
    u32 GetCRCInPackFile(const String& name);
    bool OpenFileInPrecache(String& name, Buffer* out, u32 offset, u32 length);

    // Caches n bytes under name (n at most kMaxEntrySize), evicting the
    // oldest entries as needed; n = 0 records a file without data.
    bool PushEntry(const String& name, u32 n, const void* bytes);
    // The newest usable entry of that name, else the oldest of that name.
    FileEntry* GetPreloadedFile(const String& name) const;
    void InvalidateEntry(const String& name);

    bool PreloadFile(const String& name);
    bool IsFilePreloading(const String& name) const;
    // Queues an entry to be written; the caller fills its data through
    // GetPrewroteFile. False when the queue is full or no entry could be
    // made.
    bool PrewriteFile(const String& name);
    bool AddPrewriteFile(FileEntry* entry);
    // Fills the queued prewrite entry of that name under the queue's lock
    // (the worker may be looking at it); false when none is queued.
    bool SetPrewriteData(const String& name, u32 n, const void* bytes, bool append);
    bool IsFilePrewriting(const String& name) const;
    // Takes back a queued write not yet made: it leaves the queue unwritten.
    // False when it is not queued or already written (its file then holds
    // its bytes).
    bool CancelPrewrite(FileEntry* entry);
    FileEntry* GetPrewroteFile(const String& name);

    void AddStreamFile(File* file);
    void RemoveStreamFile(File* file);
    void RemoveStreamFileAt(u32 index);
    void RemoveAllStreamFile(bool freeStorage);
    bool CloseFile(const String& name) { return true; }

    // Test and diagnostics access.
    u32 GetCacheBudget() const { return m_iCacheBudget; }
    u32 GetCacheCount() const { return m_oCache.GetCount(); }
    u32 GetStreamFileCount();

    // Allocates / frees a prewrite or cache entry through Memory.
    static FileEntry* CreateEntry(const String& name);
    static void DestroyEntry(FileEntry*& entry);

protected:
    int Run() override;

private:
    void ProcessAsyncRead();
    void ProcessAsyncWrite();
    void ProcessAsyncStream();
    // One streamed file's step; false when its stream has ended.
    bool StreamFromPack(File* file, u32 room);
    // Reads the file at path (the file's own path when null) from its stream
    // offset.
    bool StreamFromDisk(File* file, u32 room, const String* path = nullptr);
    bool StreamFromCache(File* file, u32 room);
    void EmptyCache();
    // Takes entry out of the cache (giving its bytes back to the budget) and
    // frees it.
    void RemoveFromCache(FileEntry* entry);
    FileEntry* FindCached(const String& name) const;
    bool IsPrewriteQueued(const String& name) const;
    void StartWorker();

    u32 m_iCacheBudget;
    Queue<FileEntry*> m_oCache;
    Queue<FileEntry*> m_oPrewriteQueue;
    Queue<String> m_oPreloadQueue;
    Array<File*> m_aStreamFiles;
    Array<PakFile*> m_aPakFiles;
    Buffer m_oReadBuffer;
    Buffer m_oWorkBuffer;
    mutable Thread::Mutex m_oMainPakLock;
    mutable Thread::Mutex m_oWorkerPakLock;
    mutable Thread::Mutex m_oPreloadLock;
    mutable Thread::Mutex m_oPrewriteLock;
    mutable Thread::Mutex m_oStreamListLock;
    mutable Thread::Mutex m_oCacheLock; // the cache and its budget
    std::atomic<bool> m_bReadDone;
    std::atomic<bool> m_bWriteDone;
    std::atomic<bool> m_bStop;
    u8* m_pDiskBlock; // kMaxEntrySize bytes through which the worker reads the disk
};

} // namespace EngineCore
} // namespace Halvane
