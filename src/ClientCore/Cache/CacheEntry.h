// One file of the local cache: where it lies, under which name it was asked
// for, the HTTP validators kept in its "ZRC2" header, the bytes received and
// not yet written, and the counters its progress is read from.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

class CacheEntry
{
public:
    enum Flag : u32
    {
        kFlagLoaded = 0x1,
        kFlagPreloadRequested = 0x2,
        kFlagWriting = 0x4,
        kFlagClosed = 0x8,
        kFlagPaused = 0x10,
        kFlagRemoved = 0x20,
        kFlagComplete = 0x40,
        kFlagSendComplete = 0x80,
        kFlagPresent = 0x100,
        kFlagHeaderChecked = 0x200,
        kFlagHeaderStale = 0x400,
        kFlagLocal = 0x800,
        // The disk refused some of the file's bytes: the entry reads failed.
        kFlagWriteFailed = 0x1000
    };
    enum Kind : u16
    {
        kKindFile = 0,
        kKindPack = 1,
        kKindMemory = 2,
        kKindStreamed = 3
    };

    // Headers longer than this are not read back.
    static constexpr u16 kMaxHeaderLength = 254;
    // Downloads are buffered in blocks of this size before they are written.
    static constexpr u32 kBufferBlock = 262144;

    CacheEntry();
    virtual ~CacheEntry();
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;

    // Sets the name and, from it, the kind: ".qpk" a pack, "temp/" in memory.
    bool SetFriendlyName(const String& name);
    void SetProgress(i32 received, i32 total, bool complete);
    void SetSendProgress(i32 sent, bool complete);
    // Also queues the bytes still to be written and handles a write the disk
    // refused: called under the cache's access lock.
    float GetProgressRatio(bool load);
    float GetSendProgressRatio() const;

    // Is the cached copy still current against this response header?
    bool CheckCacheHeader(const char* header);
    // Builds a "ZRC2" header for the day and, with write, writes it followed
    // by the first buffer's bytes from the start of the local file.
    bool UpdateCacheHeader(i32 day, bool write);
    bool LoadCacheHTTPHeader(const String& path);
    bool LoadCacheEngineHeader(const String& path);
    // Writes buffered bytes to the local file; true while bytes remain.
    bool WriteFile();
    // Has the disk refused a write of the file? The first time it is seen,
    // the entry fails as a failed transfer and its cut file is deleted.
    bool CheckWriteFailure();
    // Takes back a write of the file still queued, before the file is
    // deleted: made after, it would bring the file back without its header.
    void CancelWrite();
    // Makes a present entry usable (a pack is opened and registered).
    bool LoadFile();

    // The "ZRC2" header of the current fields (what UpdateCacheHeader writes).
    void BuildHeader(i32 day, Buffer& out) const;

    bool Has(u32 flag) const { return (m_iFlags & flag) != 0; }
    void Set(u32 flag) { m_iFlags |= flag; }
    void Clear(u32 flag) { m_iFlags &= ~flag; }
    void Assign(u32 flag, bool on) { on ? Set(flag) : Clear(flag); }
    bool IsLocalOrMemory() const { return Has(kFlagLocal) || m_iKind == kKindMemory; }

    // Appends bytes to the buffer list (under the lock). False when memory
    // runs out.
    bool AddBytes(const u8* data, u32 count);
    // Frees every buffer (under the lock).
    void FreeBuffers();
    // Keeps only the first buffer, emptied.
    void ResetBuffers();
    Buffer* GetFirstBuffer() { return m_aBuffers.GetCount() ? m_aBuffers[0] : nullptr; }
    Buffer* GetLastBuffer() { return m_aBuffers.GetCount() ? m_aBuffers.GetLast() : nullptr; }
    Buffer* AddBuffer();
    // Total of the bytes held in the buffers.
    u32 GetBufferedBytes() const;
    // All buffered bytes, in order.
    void CopyBuffered(Buffer& out) const;
    // Moves up to room bytes to out from the front of the first buffer and,
    // when that runs out, of the second; a first buffer that ran out is freed
    // when present is set and another buffer follows, else kept empty. The
    // caller holds the lock.
    void MoveBuffered(Buffer& out, u32 room, bool present);
    // With present set, frees the empty buffers in front of others.
    void DropEmptyFront(bool present);

    String m_sLocalPath;
    String m_sFriendlyName;
    u32 m_iFlags = kFlagHeaderStale;
    u16 m_iKind = kKindFile;
    u32 m_iDayStamp = 0;
    u16 m_iHeaderLength = 0;
    String m_sLastModified;
    String m_sEntityTag;
    String m_sContentLength;
    Array<Buffer*> m_aBuffers;
    EngineCore::Thread::Mutex m_oLock;
    i32 m_iReceived = -1;
    i32 m_iTotal = 0;
    i32 m_iSent = -1;
    u32 m_iSendTotal = 0;
    // Body bytes already on disk (or queued for it) behind the header.
    u32 m_iWritten = 0;
    // The reusable write request handed to the file manager; null until
    // first needed.
    EngineCore::FileManager::FileEntry* m_pWriteEntry = nullptr;

private:
    // Hands n bytes to the file manager's thread through the write request,
    // from the start of the file or appended; false when it cannot take
    // them now (the request still queued, the queue full, no memory).
    bool QueueWrite(EngineCore::FileManager* manager, const u8* data, u32 n, bool append);
    void FailWrite();
};

class CacheFileEntry : public CacheEntry
{
};

// The files of one game key.
class CacheGameEntry : public CacheEntry
{
public:
    ~CacheGameEntry() override;
    u32 GetCacheFileCount() const { return m_oFiles.GetCount(); }
    CacheFileEntry* GetCacheFileAt(u32 index) const;
    CacheFileEntry* GetCacheFile(const String& name) const;
    bool AddCacheFile(const String& name, CacheFileEntry* entry);
    bool RemoveCacheFile(const String& name);

private:
    EngineCore::StringHashTable<CacheFileEntry*, 0> m_oFiles;
};

} // namespace ClientCore
} // namespace Halvane
