// Content pack (".qpk"): a 25-byte header, a directory scrambled with the
// four bytes of its checksum, and the entries' stored bytes. Entries are
// found by the CRC-32 of their path, unscrambled, checked against their
// stored checksum and inflated (zlib, or NRV2B for format versions 1 and
// 2). The same class builds packs (AddFile, BuildPakFile).
//
// Header (little-endian): u8 version, u32 label length (8), 8 label bytes,
// u32 directory checksum, u32 record count, u32 data start D (25 + the
// directory's length). Record: u32 N, N name bytes, u32 offset (from D),
// u32 stored size, u32 uncompressed size, u32 checksum, u16 flags.
//
// Every size and count read from a pack is checked against the file before
// it is used: a malformed pack fails to load, never crashes.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/StaticString.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>
#include <cstddef>

namespace Halvane {
namespace EngineCore {

class FileManager;

class PakFile : public ProgressData
{
    friend class FileManager; // records itself as the pack's registrar

public:
    enum EntryFlags
    {
        kFlagShared = 1,     // shares the stored bytes of an earlier entry
        kFlagStored = 2,     // stored without compression
        kFlagUniqueCRC = 4   // set by the reader: no other offset has this checksum
    };

    // One directory entry. A large pack holds many of them, so the bytes a
    // builder adds are kept apart (BuildSource), the names of all entries
    // share one block of the pack's (GetEntryName), and the entry holds only
    // what a reader needs.
    struct PakFileEntry
    {
        PakFileEntry()
            : iNameOffset(0), iNameLength(0), iOffset(0), iStoredSize(0), iUncompressedSize(0), iChecksum(0), iFlags(0)
        {
        }
        u32 iNameOffset; // where the name starts in the pack's name block
        u32 iNameLength; // name bytes, without the zero that follows them
        u32 iOffset;
        u32 iStoredSize;
        u32 iUncompressedSize;
        u32 iChecksum; // CRC-32 of the stored bytes after unscrambling
        u16 iFlags;
    };

    static constexpr u32 iHeaderSize = 25;
    // Bytes at the front of a stored entry that are scrambled (version 4 on).
    static constexpr u32 kScrambledHead = 4096;
    // Entries the file manager's worker reads itself are below this size.
    static constexpr u32 kWorkerEntryLimit = 0x3FFFF;
    // Name length StaticOpenFile takes (with the terminator).
    typedef StaticString<1024> WorkerName;

    PakFile();
    ~PakFile() override;

    // A pack handed to a FileManager belongs to it and is freed with
    // Destroy: make such packs with Create. Both go through Memory.
    static PakFile* Create();
    static void Destroy(PakFile*& pak);
    // A plain new or delete expression goes through Memory as well, so it
    // pairs with Create and Destroy (new yields null when memory runs out).
    static void* operator new(std::size_t size) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* block, std::size_t size) noexcept;
    static void operator delete(void*, void*) noexcept {}

    // Opens a pack whose header lies at baseOffset in path. gameName (when
    // given) holds the games folder prefix on entry and receives the name
    // of the first entry ending with extension, without that prefix and
    // extension. pluginFolder (when given) is where native plug-ins the pack
    // carries are verified and extracted; it becomes pluginFolder +
    // "/Plugins/", or empty when the pack has none. Serves nothing until
    // SetUsePakSystem(true).
    bool LoadPakFile(const String& path, String* gameName, String extension, u32 baseOffset, String* pluginFolder);
    // Whole read (offset and length 0): out receives the entry's bytes and
    // size its uncompressed size. Window read (version 5 stored entries):
    // offset 0 and a length replaces out's content with the first bytes;
    // offset 4,097 or more and a length appends the bytes from offset.
    bool OpenFile(const String& name, Buffer* out, u32& size, u32 offset, u32 length);
    // The file manager worker's read into work (a scratch buffer of at least
    // 262,144 bytes): entries below kWorkerEntryLimit only; never logs.
    bool StaticOpenFile(const WorkerName& name, Buffer* out, u32 offset, u32 length, Buffer& work);
    // The entry's checksum when no other offset shares it, else 0.
    u32 GetCRCFile(const String& name) const;
    void SetUsePakSystem(bool use) { m_bInUse = use ? 1 : 0; }
    bool IsUsingPakSystem() const { return m_bInUse != 0; }
    bool CompareCRC(u32 value) const { return value == m_iChecksum; }
    // Backslashes become "/", a trailing "/" is removed.
    static void ConvertToValidFileName(String& name);
    // The checks of LoadPakFile without keeping anything.
    static bool IsValid(const String& path, u32 baseOffset);
    // Removes the pack from the file manager, empties the directory, closes
    // the file.
    void Close();

    // Building.
    bool AddFile(const String& name, const Buffer& data, bool stored);
    bool AddFile(const String& name, const String& sourcePath, bool stored);
    // Writes folder + "/" + path ["-" label] ".qpk" (the home directory
    // when folder is empty). kind selects a second pack kind that this
    // system does not write: true fails. scramble false writes an unscrambled
    // version 1 pack, which this reader does not read.
    bool BuildPakFile(const String& label, String folder, bool kind, bool scramble);
    // The base of a built pack's name, and the path of a loaded pack.
    void SetPath(const String& path) { m_sPath = path; }
    const String& GetPath() const { return m_sPath; }
    // The full name of the last pack BuildPakFile wrote.
    const String& GetBuiltPath() const { return m_sBuiltPath; }

    u8 GetVersion() const { return m_iVersion; }
    u32 GetChecksum() const { return m_iChecksum; }
    u32 GetEntryCount() const { return m_oDirectory.GetCount(); }
    const PakFileEntry* GetEntryAt(u32 index) const { return &m_oDirectory.GetValueAt(index); }
    const PakFileEntry* FindEntry(const String& name) const;
    // An entry's name: its iNameLength bytes, then a zero. Valid while the
    // entry is, until the pack is closed, loaded again or given a file.
    const char* GetEntryName(const PakFileEntry& entry) const
    {
        return reinterpret_cast<const char*>(m_oNames.GetData()) + entry.iNameOffset;
    }
    String GetEntryNameString(const PakFileEntry& entry) const;

private:
    struct Header;
    static bool ReadHeader(int fd, u64 fileSize, u32 baseOffset, Header& header);
    // Reads and checks the directory that follows the header; into and
    // names (when given) receive the entries and their names (in file
    // order, each followed by a zero), manifests (when given) the plug-in
    // manifests' names, flagsSeen (when given) the entries' flags OR-ed.
    static bool ParseDirectory(int fd, const Header& header, u64 fileSize, IntegerHashTable<PakFileEntry>* into,
                               Buffer* names, Array<String>* manifests, String* gameName, const String& extension,
                               u16* flagsSeen);
    // Reads n bytes at the pack position into dst under the read lock.
    bool ReadAt(u64 position, u32 n, u8* dst);
    const PakFileEntry* Lookup(const char* name) const;
    // Building: where an added entry's bytes come from.
    struct BuildSource
    {
        String sSourcePath; // a file on disk, or empty
        Buffer oData;       // the bytes given directly
    };
    bool AddEntry(const String& name, const BuildSource& source, bool stored);
    void ExtractPlugins(const Array<String>& manifests, const String& folder);
    bool ReadWhole(const PakFileEntry& entry, Buffer* out, u32& size, bool log);
    bool Inflate(const PakFileEntry& entry, const Buffer& bytes, Buffer* out);
    // flagsSeen: the flags of all entries OR-ed together.
    void ResolveStoredFlags(u16 flagsSeen);
    // Keeps bytes' storage as the read scratch when it is small enough.
    void KeepScratch(Buffer& bytes);
    void Unscramble(Buffer& bytes, u32 count, u32 keyStart) const;
    u32 KeyPhase(const PakFileEntry& entry) const;

    int m_iFd;
    FileManager* m_pFileManager; // the manager the pack is registered with
    u8 m_iVersion;
    String m_sLabel;
    u32 m_iChecksum;
    u32 m_iBaseOffset;
    u64 m_iDataStart;
    u64 m_iFileSize;
    u32 m_iDirectoryLength;
    std::atomic<u8> m_bInUse; // read by the file manager's worker too
    u8 m_bStoredFlagsKnown; // some record carries the stored bit: flags decide
    IntegerHashTable<PakFileEntry> m_oDirectory;
    Buffer m_oNames; // the entries' names, each followed by a zero
    IntegerHashTable<BuildSource> m_oSources; // building only: under the entries' keys
    u32 m_iProgressCount;
    u32 m_iProgressBytes;
    String m_sPath;
    String m_sBuiltPath;
    mutable Thread::Mutex m_oReadLock; // one seek-and-read at a time on the pack file
    Buffer m_oScratch;                 // storage reused by whole reads (under the read lock)
    static constexpr u32 kScratchKeep = 0x100000;
};

} // namespace EngineCore
} // namespace Halvane
