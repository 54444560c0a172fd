#include "EngineCore/LowLevel/Core/PakFile.h"

#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cerrno>
#include <utility>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

struct PakFile::Header
{
    u8 version;
    u32 checksum;
    u32 count;
    u64 dataStart;       // absolute position in the file
    u64 directoryStart;  // absolute position in the file
    u32 directoryLength; // bytes between the header and the data
};

namespace {

const u32 kLabelLength = 8;
// Smallest directory record: u32 name length, no name, 18 bytes of fields.
const u32 kMinRecordSize = 22;
// Deflate never expands more than 1032 to 1; NRV2B can, so its entries get
// a fixed allowance on top (old packs only).
const u64 kDeflateRatio = 1032;
const u64 kNrv2bAllowance = 16u << 20;

const char kManifestEnd[] = "</manifest>";
const u32 kManifestEndLength = 11;

bool PRead(int fd, u64 position, u32 n, u8* dst)
{
    u32 done = 0;
    while (done < n)
    {
        const ssize_t got = pread(fd, dst + done, n - done, (off_t)(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += (u32)got;
    }
    return true;
}

bool GetFdSize(int fd, u64& size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    size = (u64)st.st_size;
    return true;
}

// Largest uncompressed size a stored size can honestly announce.
u64 MaxUncompressed(u8 version, u32 storedSize)
{
    const u64 bound = (u64)storedSize * kDeflateRatio + 1024;
    if (version <= 2 && bound < kNrv2bAllowance)
        return kNrv2bAllowance;
    return bound;
}

// Whether the n bytes of s begin (end) with the given text.
bool BeginsWith(const char* s, u32 n, const char* prefix)
{
    const u32 m = (u32)std::strlen(prefix);
    return n >= m && std::memcmp(s, prefix, m) == 0;
}

bool EndsWith(const char* s, u32 n, const char* suffix)
{
    const u32 m = (u32)std::strlen(suffix);
    return n >= m && std::memcmp(s + n - m, suffix, m) == 0;
}

// Stable sort of rows by a 32-bit field, in three passes of 11 bits: linear
// in the count where a comparison sort would not be. scratch (grown to n
// rows when smaller) is kept by the caller for its next sort.
template <typename Row, typename KeyOf> bool RadixSort(Array<Row>& rows, u32 n, KeyOf keyOf, Array<Row>& scratch)
{
    if (n < 2)
        return true;
    if (scratch.GetCount() < n && scratch.AddEmpty(n - scratch.GetCount(), false) == kInvalidIndex)
        return false;
    Row* from = rows.GetData();
    Row* to = scratch.GetData();
    for (u32 shift = 0; shift < 33; shift += 11)
    {
        u32 counts[2048] = {};
        for (u32 i = 0; i < n; ++i)
            ++counts[(keyOf(from[i]) >> shift) & 2047];
        u32 sum = 0;
        for (u32& c : counts)
        {
            const u32 here = c;
            c = sum;
            sum += here;
        }
        for (u32 i = 0; i < n; ++i)
            to[counts[(keyOf(from[i]) >> shift) & 2047]++] = from[i];
        Row* t = from;
        from = to;
        to = t;
    }
    // Three passes: the sorted rows are in the scratch array.
    std::memcpy(rows.GetData(), from, sizeof(Row) * n);
    return true;
}

// The directory as it reads after unscrambling, taken from the pack a
// window at a time instead of whole: a large directory then needs no
// buffer of its size, only a window that is used again and again. Every
// byte read is unscrambled with its phase of the key and added to the
// running checksum.
class DirectoryReader
{
public:
    static const u32 kWindow = 64 * 1024;

    DirectoryReader(int fd, u64 start, u32 length, u32 checksum)
        : m_iFd(fd), m_iStart(start), m_iLength(length), m_iLoaded(0), m_iBegin(0), m_iCrc(0)
    {
        ByteOrder::WriteLE32(m_aKey, checksum);
    }

    // Directory bytes not taken yet.
    u64 Left() const { return (u64)(m_oWindow.GetSize() - m_iBegin) + (m_iLength - m_iLoaded); }

    // The next n bytes, contiguous; null when fewer are left or a read
    // fails. Valid until the next call.
    const u8* Take(u32 n)
    {
        if (m_oWindow.GetSize() - m_iBegin < n && !Fill(n))
            return nullptr;
        const u8* bytes = m_oWindow.GetData() + m_iBegin;
        m_iBegin += n;
        return bytes;
    }

    // Reads the bytes after the last record too; whether the checksum of
    // the whole directory is the header's.
    bool ChecksumMatches(u32 checksum)
    {
        while (m_iLoaded < m_iLength)
        {
            m_iBegin = m_oWindow.GetSize();
            if (!Fill(1))
                return false;
        }
        return m_iCrc == checksum;
    }

private:
    // Makes at least n bytes (n <= Left()) stand in the window from its start.
    bool Fill(u32 n)
    {
        if (n > Left())
            return false;
        const u32 held = m_oWindow.GetSize() - m_iBegin;
        if (held && m_iBegin)
            std::memmove(m_oWindow.GetData(), m_oWindow.GetData() + m_iBegin, held);
        m_iBegin = 0;
        m_oWindow.SetDataSize(held);
        const u32 rest = m_iLength - m_iLoaded;
        u64 want = n > kWindow ? n : kWindow;
        if (want > (u64)held + rest)
            want = (u64)held + rest;
        if (!m_oWindow.Reserve((u32)want))
            return false;
        const u32 count = (u32)want - held;
        u8* dst = m_oWindow.GetData() + held;
        if (!PRead(m_iFd, m_iStart + m_iLoaded, count, dst))
            return false;
        m_oWindow.SetDataSize(held + count);
        m_oWindow.ApplyKey(4, m_aKey, held, count, m_iLoaded);
        m_iCrc = Crc32::Update(m_iCrc, count, dst);
        m_iLoaded += count;
        return true;
    }

    int m_iFd;
    u64 m_iStart;    // of the directory in the file
    u32 m_iLength;   // of the directory
    u32 m_iLoaded;   // directory bytes read so far
    u32 m_iBegin;    // first byte of the window not taken yet
    u32 m_iCrc;      // of the bytes read so far
    u8 m_aKey[4];
    Buffer m_oWindow; // size: the bytes read into it
};

// Walks the records in file order, checking each one's sizes against the
// directory and the file; visit(index, name, nameLength, fields) sees the
// record (its 18 bytes of fields follow the name) and may stop the walk by
// returning false. False on the first malformed record, and for version 2
// on when the directory's checksum differs from the header's.
template <typename Visit>
bool WalkDirectory(int fd, u8 version, u64 directoryStart, u32 directoryLength, u32 checksum, u32 count,
                   u64 dataStart, u64 fileSize, Visit visit)
{
    DirectoryReader reader(fd, directoryStart, directoryLength, checksum);
    for (u32 i = 0; i < count; ++i)
    {
        const u8* lengthField = reader.Take(4);
        if (!lengthField)
            return false;
        const u32 nameLength = ByteOrder::ReadLE32(lengthField);
        if ((u64)nameLength + 18 > reader.Left())
            return false;
        const u8* name = reader.Take(nameLength + 18);
        if (!name)
            return false;
        const u8* fields = name + nameLength;
        const u32 offset = ByteOrder::ReadLE32(fields);
        const u32 storedSize = ByteOrder::ReadLE32(fields + 4);
        // The entry's bytes start at the data start: a record measured from
        // the file's start alone would let a pack cut short (a download that
        // stopped) pass as whole, its last entries past the end of the file.
        if (dataStart + offset + storedSize > fileSize)
            return false;
        if (!visit(i, name, nameLength, fields))
            return false;
    }
    return version < 2 || reader.ChecksumMatches(checksum);
}

// A name for a log line, as given except its control bytes, shown as \xNN
// so that no line break or terminal control from a pack reaches the log.
class LogName
{
public:
    explicit LogName(const char* text)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        for (const char* p = text ? text : ""; *p; ++p)
        {
            const unsigned char c = (unsigned char)*p;
            if (c < 0x20 || c == 0x7F)
            {
                const char escaped[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
                m_sText.append(escaped, 4);
            }
            else
                m_sText += (char)c;
        }
    }
    const char* CStr() const { return m_sText.c_str(); }

private:
    std::string m_sText;
};

bool IsManifestName(const char* name, u32 n)
{
    return BeginsWith(name, n, "Plugins") && EndsWith(name, n, "Manifest.xml");
}

// Writes bytes to folder + "/" + name, only when the name stays inside the
// folder; the name's folders are created first.
bool WriteConfined(const String& folder, const String& name, const Buffer& bytes, String& written)
{
    if (!FileUtils::IsConfinedRelativePath(name))
        return false;
    written = folder + "/" + name;
    const u32 slash = written.FindLastOf("/", 0, kInvalidIndex, true);
    if (slash != kInvalidIndex && slash > 0)
        FileUtils::CreateDirectory(written.Left(slash));
    if (!FileUtils::IsPathInsideFolder(written, folder))
        return false;
    return bytes.DumpToFile(written.CStr());
}

// The plug-in manifest itself, written beside its files.
void WriteManifest(const String& folder, const String& manifestName, const Buffer& manifest)
{
    String target;
    if (!WriteConfined(folder, manifestName, manifest, target))
        Log::WarningF(LogCategory::kNone, "Native plugin : Failed to extract %s", LogName(manifestName.CStr()).CStr());
}

} // namespace

PakFile::PakFile()
    : m_iFd(-1), m_pFileManager(nullptr), m_iVersion(5), m_iChecksum(0), m_iBaseOffset(0), m_iDataStart(0), m_iFileSize(0),
      m_iDirectoryLength(0), m_bInUse(0), m_bStoredFlagsKnown(0), m_iProgressCount(0), m_iProgressBytes(0)
{
}

PakFile::~PakFile()
{
    Close();
}

PakFile* PakFile::Create()
{
    PakFile* pak = nullptr;
    if (!Memory::Alloc<PakFile>(pak, true, __FILE__, __LINE__, 0))
        Log::Error(LogCategory::kNone, "PakFile::Create : out of memory");
    return pak;
}

void PakFile::Destroy(PakFile*& pak)
{
    Memory::Free<PakFile>(pak, true);
}

void* PakFile::operator new(std::size_t size) noexcept
{
    return Memory::OptimizedMalloc((u32)size, 0, __FILE__, __LINE__);
}

void PakFile::operator delete(void* block, std::size_t size) noexcept
{
    if (block)
        Memory::OptimizedFree(block, (u32)size);
}

void PakFile::Close()
{
    if (m_pFileManager)
        m_pFileManager->RemovePakFile(this);
    m_oDirectory.RemoveAll(true);
    m_oSources.RemoveAll(true);
    m_oNames.Empty(true);
    if (m_iFd >= 0)
    {
        ::close(m_iFd);
        m_iFd = -1;
    }
    Log::MessageF(LogCategory::kNone, "Closed PAK '%s'", m_sPath.CStr());
    m_bInUse = 0;
}

void PakFile::ConvertToValidFileName(String& name)
{
    name.Replace('\\', '/');
    const u32 n = name.GetTextLength();
    if (n && name.GetAt(n - 1) == '/')
        name.RemoveData(n - 1, 1);
}

// --- Loading ---------------------------------------------------------------

bool PakFile::ReadHeader(int fd, u64 fileSize, u32 baseOffset, Header& header)
{
    if (fileSize < (u64)baseOffset + iHeaderSize)
        return false;
    u8 raw[iHeaderSize];
    if (!PRead(fd, baseOffset, iHeaderSize, raw))
        return false;
    header.version = raw[0];
    if (ByteOrder::ReadLE32(raw + 1) != kLabelLength)
        return false;
    header.checksum = ByteOrder::ReadLE32(raw + 13);
    header.count = ByteOrder::ReadLE32(raw + 17);
    const u32 dataStartField = ByteOrder::ReadLE32(raw + 21);
    // A data start inside the header would leave the directory a length
    // below zero, read as one of nearly 4 GiB.
    if (dataStartField < iHeaderSize)
        return false;
    header.dataStart = (u64)baseOffset + dataStartField;
    if (header.dataStart > fileSize)
        return false;
    header.directoryStart = (u64)baseOffset + iHeaderSize;
    header.directoryLength = dataStartField - iHeaderSize;
    if (header.count > header.directoryLength / kMinRecordSize)
        return false;
    return true;
}

bool PakFile::ParseDirectory(int fd, const Header& header, u64 fileSize, IntegerHashTable<PakFileEntry>* into,
                             Buffer* names, Array<String>* manifests, String* gameName, const String& extension,
                             u16* flagsSeen)
{
    auto walk = [&](auto visit) {
        return WalkDirectory(fd, header.version, header.directoryStart, header.directoryLength, header.checksum,
                             header.count, header.dataStart, fileSize, visit);
    };
    if (!into || !names)
        return walk([](u32, const u8*, u32, const u8*) { return true; });

    // The directory is read twice. The first walk checks every record and
    // the checksum and keys the records in file order; the keys are sorted
    // once and the table made in ascending key order (inserting each entry
    // at its sorted place would shift half the table per entry). The second
    // walk fills each accepted entry at its place.
    struct Row
    {
        u32 key;   // name CRC, then stored checksum
        u32 index; // record number in file order, then the entry's offset
        u32 extra; // name length, then the entry's place in the table
    };
    auto byKey = [](const Row& r) { return r.key; };
    Array<Row> rows;
    Array<Row> scratch;
    into->RemoveAll(false);
    if (!rows.Reserve(header.count))
        return false;
    const bool checked = walk([&](u32 i, const u8* name, u32 nameLength, const u8*) {
        return rows.Add(Row{Crc32::Compute(nameLength, name), i, nameLength}) != kInvalidIndex;
    });
    if (!checked)
        return false;

    // A second record with the same key is refused, the first is served.
    // placeOf[record]: the entry's place in the table, or kInvalidIndex.
    const u32 n = rows.GetCount();
    Array<u32> placeOf;
    if (!placeOf.Reserve(header.count) || placeOf.AddEmpty(header.count, false) == kInvalidIndex)
        return false;
    for (u32 i = 0; i < header.count; ++i)
        placeOf[i] = kInvalidIndex;
    // Rows are in file order: a stable sort keeps it within a key.
    if (!RadixSort(rows, n, byKey, scratch))
        return false;
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i)
        if (i == 0 || rows[i].key != rows[i - 1].key)
        {
            placeOf[rows[i].index] = kept;
            rows[kept++] = rows[i];
        }

    // The table, in ascending key order: each entry is appended. The names'
    // bytes are known now: their block is made once, at its full size, and
    // filled in file order below.
    {
        u64 nameBytes = 0;
        for (u32 i = 0; i < kept; ++i)
            nameBytes += (u64)rows[i].extra + 1;
        names->Empty(false);
        if (nameBytes > 0xFFFFFFFFull || !names->Reserve((u32)nameBytes))
            return false;
    }
    if (!into->AppendEmpty(kept, [&](u32 i) { return rows[i].key; }))
        return false;

    // Manifests and the game's entry come in file order, and so do the
    // accepted entries' checksums (with their offsets and places) for the
    // step below; they are gathered in the sort's scratch rows, free now.
    if (scratch.GetCount() < kept && scratch.AddEmpty(kept - scratch.GetCount(), false) == kInvalidIndex)
        return false;
    Row* byChecksum = scratch.GetData();
    u32 gathered = 0;
    u16 seen = 0;
    bool gameFound = false;
    const u32 prefixLength = gameName ? gameName->GetTextLength() : 0;
    const u32 extensionLength = extension.GetTextLength();
    const bool filled = walk([&](u32 i, const u8* name, u32 nameLength, const u8* fields) {
        // Entries are filled in no order: the one a few records on is
        // fetched while this one is filled.
        if (i + 8 < header.count && placeOf[i + 8] != kInvalidIndex)
            __builtin_prefetch(&into->GetValueAt(placeOf[i + 8]), 1);
        const u32 place = placeOf[i];
        if (place == kInvalidIndex)
            return true;
        // The pack must read as it did the first time: the directory's
        // checksum is compared again at the end of this walk (and a changed
        // pack refused whole); a version 1 pack has none, its names are
        // measured and keyed again.
        if (header.version < 2 &&
            (rows[place].extra != nameLength || into->GetKeyAt(place) != Crc32::Compute(nameLength, name)))
            return false;
        PakFileEntry& entry = into->GetValueAt(place);
        // A pack of version 2 or later that changed since the first walk
        // may outgrow the block here: it grows, and the pack is refused at
        // the end of the walk.
        entry.iNameOffset = names->GetSize();
        entry.iNameLength = nameLength;
        const u8 zero = 0;
        if (!names->AddData(nameLength, name) || !names->AddData(1, &zero))
            return false;
        const char* text = reinterpret_cast<const char*>(names->GetData() + entry.iNameOffset);
        entry.iOffset = ByteOrder::ReadLE32(fields);
        entry.iStoredSize = ByteOrder::ReadLE32(fields + 4);
        entry.iUncompressedSize = ByteOrder::ReadLE32(fields + 8);
        entry.iChecksum = ByteOrder::ReadLE32(fields + 12);
        entry.iFlags = (u16)(ByteOrder::ReadLE16(fields + 16) & (kFlagShared | kFlagStored));
        byChecksum[gathered++] = Row{entry.iChecksum, entry.iOffset, place};
        seen = (u16)(seen | entry.iFlags);
        if (manifests && IsManifestName(text, nameLength) && manifests->Add(String(text)) == kInvalidIndex)
            return false;
        if (gameName && !gameFound && extensionLength && EndsWith(text, nameLength, extension.CStr()) &&
            nameLength > prefixLength + extensionLength)
        {
            const u32 keep = nameLength - prefixLength - extensionLength - 1;
            gameName->Empty();
            gameName->AddData(keep, text + prefixLength);
            gameFound = true;
            Log::MessageF(LogCategory::kDebug, "Found entry for : %s", LogName(gameName->CStr()).CStr());
        }
        return true;
    });
    if (!filled)
        return false;
    if (flagsSeen)
        *flagsSeen = seen;

    // "Unique" checksum: no accepted entry before it in the file has the
    // same checksum at another offset. The rows came in file order: a stable
    // sort by checksum keeps it within each checksum. The places found are
    // marked first and the table's flags then set in one pass in table
    // order, instead of reaching into the table at random places.
    if (gathered != kept || !RadixSort(scratch, kept, byKey, rows))
        return false;
    u32* unique = placeOf.GetData(); // one mark per place from here on
    for (u32 place = 0; place < kept; ++place)
        unique[place] = 0;
    for (u32 i = 0; i < kept;)
    {
        const u32 first = byChecksum[i].index;
        u32 j = i;
        for (; j < kept && byChecksum[j].key == byChecksum[i].key && byChecksum[j].index == first; ++j)
            unique[byChecksum[j].extra] = 1;
        while (j < kept && byChecksum[j].key == byChecksum[i].key)
            ++j;
        i = j;
    }
    for (u32 place = 0; place < kept; ++place)
        if (unique[place])
            into->GetValueAt(place).iFlags |= kFlagUniqueCRC;
    return true;
}

bool PakFile::IsValid(const String& path, u32 baseOffset)
{
    if (path.IsEmpty())
        return false;
    const int fd = ::open(path.CStr(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    u64 fileSize = 0;
    Header header;
    const bool ok = GetFdSize(fd, fileSize) && ReadHeader(fd, fileSize, baseOffset, header) &&
                    ParseDirectory(fd, header, fileSize, nullptr, nullptr, nullptr, nullptr, String(), nullptr);
    ::close(fd);
    return ok;
}

bool PakFile::LoadPakFile(const String& path, String* gameName, String extension, u32 baseOffset,
                          String* pluginFolder)
{
    if (path.IsEmpty())
        return false;
    // A pack loaded again first closes what it had open (its descriptor
    // would otherwise stay open for good); a fresh one has nothing to close.
    if (m_iFd >= 0 || m_oDirectory.GetCount())
        Close();
    m_sPath = path;
    m_iFd = ::open(path.CStr(), O_RDONLY | O_CLOEXEC);
    if (m_iFd < 0)
        return false;
    m_iBaseOffset = baseOffset;

    // The caller's game name changes only when the whole pack is sound.
    String foundGame = gameName ? *gameName : String();
    Header header;
    Array<String> manifests;
    u16 flagsSeen = 0;
    if (!GetFdSize(m_iFd, m_iFileSize) || !ReadHeader(m_iFd, m_iFileSize, baseOffset, header) ||
        !ParseDirectory(m_iFd, header, m_iFileSize, &m_oDirectory, &m_oNames, &manifests,
                        gameName ? &foundGame : nullptr, extension, &flagsSeen))
    {
        m_oDirectory.RemoveAll(true);
        m_oNames.Empty(true);
        ::close(m_iFd);
        m_iFd = -1;
        return false;
    }
    m_iVersion = header.version;
    m_iChecksum = header.checksum;
    m_iDataStart = header.dataStart;
    m_iDirectoryLength = header.directoryLength;
    ResolveStoredFlags(flagsSeen);
    if (gameName)
        *gameName = foundGame;

    if (pluginFolder)
    {
        if (manifests.GetCount())
        {
            const u8 wasInUse = m_bInUse.load();
            m_bInUse = 1;
            ExtractPlugins(manifests, *pluginFolder);
            m_bInUse = wasInUse;
            *pluginFolder = *pluginFolder + "/" + "Plugins" + "/";
        }
        else
            pluginFolder->Empty();
    }
    return true;
}

// --- Lookups ---------------------------------------------------------------

const PakFile::PakFileEntry* PakFile::Lookup(const char* name) const
{
    if (!name)
        return nullptr;
    name += FileEnvironment::GetHomePrefixLength(name);
    const PakFileEntry* entry = m_oDirectory.Get(Crc32::Compute(name));
    if (entry)
        return entry;
    String normalised(name);
    ConvertToValidFileName(normalised);
    return m_oDirectory.Get(Crc32::Compute(normalised.CStr()));
}

const PakFile::PakFileEntry* PakFile::FindEntry(const String& name) const
{
    return Lookup(name.CStr());
}

String PakFile::GetEntryNameString(const PakFileEntry& entry) const
{
    String name;
    name.AddData(entry.iNameLength, GetEntryName(entry));
    return name;
}

u32 PakFile::GetCRCFile(const String& name) const
{
    if (!m_bInUse)
        return 0;
    const PakFileEntry* entry = Lookup(name.CStr());
    return (entry && (entry->iFlags & kFlagUniqueCRC)) ? entry->iChecksum : 0;
}

bool PakFile::ReadAt(u64 position, u32 n, u8* dst)
{
    if (m_iFd < 0)
        return false;
    Thread::ScopedLock lock(m_oReadLock);
    return PRead(m_iFd, position, n, dst);
}

void PakFile::ResolveStoredFlags(u16 flagsSeen)
{
    // A shared record may have lost the stored bit of the entry whose bytes
    // it shares: it takes it back from that entry (same offset, same
    // checksum): the first unshared entry at that offset in directory order.
    const u32 n = m_oDirectory.GetCount();
    m_bStoredFlagsKnown = (flagsSeen & kFlagStored) ? 1 : 0;
    if (!(flagsSeen & kFlagShared))
        return;
    struct Owner
    {
        u32 offset;
        u32 stored; // kFlagStored or 0
    };
    Array<Owner> owners;
    Array<Owner> scratch;
    if (!owners.Reserve(n))
        return;
    for (u32 i = 0; i < n; ++i)
    {
        const PakFileEntry& e = m_oDirectory.GetValueAt(i);
        if (!(e.iFlags & kFlagShared))
            owners.Add(Owner{e.iOffset, (u32)(e.iFlags & kFlagStored)});
    }
    // Stable: the first owner of an offset stays first among its equals.
    const u32 m = owners.GetCount();
    if (!RadixSort(owners, m, [](const Owner& o) { return o.offset; }, scratch))
        return;
    const Owner* begin = owners.GetData();
    for (u32 i = 0; i < n; ++i)
    {
        PakFileEntry& e = m_oDirectory.GetValueAt(i);
        if (!(e.iFlags & kFlagShared))
            continue;
        u32 lo = 0, hi = m;
        while (lo < hi)
        {
            const u32 mid = lo + (hi - lo) / 2;
            if (begin[mid].offset < e.iOffset)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < m && begin[lo].offset == e.iOffset)
            e.iFlags |= (u16)begin[lo].stored;
    }
}

void PakFile::KeepScratch(Buffer& bytes)
{
    if (bytes.GetCapacity() > kScratchKeep)
        return;
    Thread::ScopedLock lock(m_oReadLock);
    if (!m_oScratch.GetCapacity())
        m_oScratch = std::move(bytes);
}

u32 PakFile::KeyPhase(const PakFileEntry& entry) const
{
    // Versions 1 to 3 continue the directory's key through the data.
    return m_iVersion <= 3 ? (m_iDirectoryLength + entry.iOffset) % 4 : 0;
}

void PakFile::Unscramble(Buffer& bytes, u32 count, u32 keyStart) const
{
    u8 key[4];
    ByteOrder::WriteLE32(key, m_iChecksum);
    bytes.ApplyKey(4, key, 0, count, keyStart);
}

bool PakFile::Inflate(const PakFileEntry& entry, const Buffer& bytes, Buffer* out)
{
    const u64 room = (u64)entry.iUncompressedSize + 1;
    out->Empty(false); // first, so that growing copies nothing
    // A record announcing more than its stored bytes can inflate to would
    // have a small pack reserve up to 4 GiB here: that entry fails to
    // inflate instead.
    if (entry.iUncompressedSize > MaxUncompressed(m_iVersion, entry.iStoredSize))
        return false;
    if (room > 0xFFFFFFFFull || !out->Reserve((u32)room))
        return false;
    u32 produced = out->GetCapacity();
    const bool ok = (m_iVersion <= 2)
                        ? Compressor::DecompressUCL(bytes.GetData(), bytes.GetSize(), out->GetData(), &produced)
                        : Compressor::DecompressZLIB(bytes.GetData(), bytes.GetSize(), out->GetData(), &produced);
    if (!ok)
    {
        out->Empty(false);
        return false;
    }
    return out->SetDataSize(produced);
}

bool PakFile::ReadWhole(const PakFileEntry& entry, Buffer* out, u32& size, bool log)
{
    const u32 stored = entry.iStoredSize;
    // The stored bytes go through a scratch block kept between reads, so
    // that reading a pack does not take fresh pages for every entry.
    Buffer bytes;
    {
        Thread::ScopedLock lock(m_oReadLock);
        bytes = std::move(m_oScratch);
    }
    bytes.Empty(false);
    if (stored && (!bytes.Reserve(stored) || !bytes.SetDataSize(stored)))
        return false;
    if (stored && !ReadAt(m_iDataStart + entry.iOffset, stored, bytes.GetData()))
        return false;

    u8 key[4];
    ByteOrder::WriteLE32(key, m_iChecksum);
    const bool storedFlag = (entry.iFlags & kFlagStored) != 0;
    // Version 4 on: a stored entry is scrambled in its head only. Whether an
    // entry is stored is read from its flags when the pack's records carry
    // the stored bit; packs of builders that never set it are told apart by
    // the checksum, as they always were.
    bool crcOk;
    bool asStored;
    if (m_iVersion >= 4 && storedFlag)
    {
        bytes.ApplyKey(4, key, 0, stored < kScrambledHead ? stored : kScrambledHead, 0);
        crcOk = Crc32::Compute(stored, bytes.GetData()) == entry.iChecksum;
        asStored = true;
    }
    else
    {
        bytes.ApplyKey(4, key, 0, stored, KeyPhase(entry));
        crcOk = Crc32::Compute(stored, bytes.GetData()) == entry.iChecksum;
        asStored = storedFlag;
        if (!crcOk && m_iVersion >= 4 && !m_bStoredFlagsKnown && stored > kScrambledHead)
        {
            // Undo the scrambling past the head and try the stored reading.
            bytes.ApplyKey(4, key, kScrambledHead, stored - kScrambledHead, kScrambledHead);
            crcOk = Crc32::Compute(stored, bytes.GetData()) == entry.iChecksum;
            asStored = crcOk;
        }
    }
    if (!crcOk)
    {
        if (log)
            Log::Warning(LogCategory::kNone, "PakFile::OpenFile : Open file CRC Check failed");
        return false;
    }
    if (!asStored)
    {
        if (Inflate(entry, bytes, out))
        {
            size = entry.iUncompressedSize;
            KeepScratch(bytes);
            return true;
        }
        // Without the stored bit a small stored entry cannot be told from a
        // compressed one by its checksum: it is what fails to inflate.
        asStored = m_iVersion >= 4 && !m_bStoredFlagsKnown && stored <= kScrambledHead;
        if (!asStored)
        {
            if (log)
            {
                Log::Warning(LogCategory::kNone, "PakFile::OpenFile : Decompression failed - file must be corrupted");
                Log::Message(LogCategory::kNone, "Decompression failed - file must be corrupted");
            }
            return false;
        }
    }
    *out = std::move(bytes);
    size = out->GetSize();
    return true;
}

bool PakFile::OpenFile(const String& name, Buffer* out, u32& size, u32 offset, u32 length)
{
    if (!out || !m_bInUse)
        return false;
    const PakFileEntry* found = Lookup(name.CStr());
    if (!found)
        return false;
    const PakFileEntry entry = *found;

    if (offset || length)
    {
        // Windows are served from stored entries of version 5 packs. A
        // window of a compressed entry would hand its compressed bytes out
        // as content, and a later window of an entry read whole would repeat
        // it: other entries come whole at the first request and have
        // nothing more.
        if (m_iVersion <= 4 || !(entry.iFlags & kFlagStored))
            return offset == 0 && ReadWhole(entry, out, size, true);
        if (offset == 0 && length)
        {
            const u32 n = length < entry.iStoredSize ? length : entry.iStoredSize;
            if (!n)
            {
                out->Empty(true);
                return false;
            }
            out->Empty(false);
            if (!out->Reserve(n))
                return false;
            if (!ReadAt(m_iDataStart + entry.iOffset, n, out->GetData()))
                return false;
            out->SetDataSize(n);
            Unscramble(*out, n < kScrambledHead ? n : kScrambledHead, 0);
            size = entry.iUncompressedSize;
            return true;
        }
        if (length && offset > kScrambledHead)
        {
            if (offset >= entry.iStoredSize)
                return false;
            const u32 left = entry.iStoredSize - offset;
            const u32 n = length < left ? length : left;
            const u32 at = out->GetSize();
            if ((u64)at + n > 0xFFFFFFFFull || !out->Reserve(at + n))
                return false;
            if (!ReadAt(m_iDataStart + entry.iOffset + offset, n, out->GetData() + at))
                return false;
            out->SetDataSize(at + n);
            size = entry.iUncompressedSize;
            return true;
        }
        return false;
    }
    return ReadWhole(entry, out, size, true);
}

bool PakFile::StaticOpenFile(const WorkerName& name, Buffer* out, u32 offset, u32 length, Buffer& work)
{
    if (!out || work.GetCapacity() < FileManager::kMaxEntrySize || !m_bInUse)
        return false;
    const PakFileEntry* found = Lookup(name.GetBuffer());
    if (!found)
        return false;
    const PakFileEntry entry = *found;
    if (entry.iStoredSize >= kWorkerEntryLimit || entry.iUncompressedSize >= kWorkerEntryLimit)
        return false;
    const bool window = offset || length;
    // Windows come from stored entries only: a window of a compressed entry
    // would hand its compressed bytes out as content, and one of a pack of
    // version 3 or below would be unscrambled with the wrong key phase (its
    // entries are scrambled whole, the key running on from the directory).
    if (window && (m_iVersion <= 3 || !(entry.iFlags & kFlagStored)))
        return false;
    if (offset >= entry.iStoredSize && entry.iStoredSize)
        return false;
    u32 n = length ? length : entry.iStoredSize;
    if (n > entry.iStoredSize - offset)
        n = entry.iStoredSize - offset;

    work.Empty(false);
    if (n && !ReadAt(m_iDataStart + entry.iOffset + offset, n, work.GetData()))
        return false;
    work.SetDataSize(n);
    if (window)
    {
        if (offset == 0 && length)
            Unscramble(work, n < kScrambledHead ? n : kScrambledHead, 0);
        else if (!length || offset <= kScrambledHead)
            return false;
        out->Empty(false);
        const u32 kept = n < out->GetCapacity() ? n : out->GetCapacity();
        if (kept)
            std::memcpy(out->GetData(), work.GetData(), kept);
        out->SetDataSize(kept);
        return true;
    }

    Unscramble(work, n, KeyPhase(entry));
    if (Crc32::Compute(n, work.GetData()) != entry.iChecksum)
        return false;
    out->Empty(false);
    if (!out->GetData())
        return false;
    u32 produced = out->GetCapacity();
    const bool ok = (m_iVersion <= 2) ? Compressor::DecompressUCL(work.GetData(), n, out->GetData(), &produced)
                                      : Compressor::DecompressZLIB(work.GetData(), n, out->GetData(), &produced);
    if (!ok)
        return false;
    out->SetDataSize(produced);
    return true;
}

// --- Plug-ins --------------------------------------------------------------

void PakFile::ExtractPlugins(const Array<String>& manifests, const String& folder)
{
    for (const String& manifestName : manifests)
    {
        Buffer manifest;
        u32 size = 0;
        if (!OpenFile(manifestName, &manifest, size, 0, 0))
        {
            Log::WarningF(LogCategory::kNone, "Native plugin : failed to open %s", LogName(manifestName.CStr()).CStr());
            continue;
        }
        const u32 total = manifest.GetSize();
        const u32 m = manifest.FindData(kManifestEndLength, reinterpret_cast<const u8*>(kManifestEnd), 0);
        if (m == kInvalidIndex || m == 0 || (u64)m + 15 > total)
        {
            Log::WarningF(LogCategory::kNone, "Plugin %s is invalid : cannot find manifest end marker",
                          LogName(manifestName.CStr()).CStr());
            WriteManifest(folder, manifestName, manifest);
            continue;
        }
        // A manifest too short for its count and checksum cannot have the
        // size they ask for (reading them would run past its end).
        if ((u64)m + 18 > total)
            continue;
        const u8* bytes = manifest.GetData();
        const u32 count = ByteOrder::ReadLE16(bytes + m + 12);
        const u32 crc = ByteOrder::ReadLE32(bytes + m + 14);
        if (Crc32::Compute(m + 12, bytes) != crc || (u64)m + 18 + 20ull * count != total)
            continue;

        u32 extracted = 0;
        bool failed = false;
        for (u32 k = 0; k < count && !failed; ++k)
        {
            const u8* record = bytes + m + 18 + 20 * k;
            const u32 key = ByteOrder::ReadLE32(record);
            const PakFileEntry* entry = m_oDirectory.Get(key);
            if (!entry)
            {
                Log::WarningF(LogCategory::kNone, "Native plugin : failed to find file with crc %x", key);
                failed = true;
                break;
            }
            const String entryName = GetEntryNameString(*entry);
            if (!BeginsWith(entryName.CStr(), entryName.GetTextLength(), "Plugins") ||
                !FileUtils::IsConfinedRelativePath(entryName))
            {
                Log::WarningF(LogCategory::kNone, "Native plugin : %s should not be referenced", LogName(entryName.CStr()).CStr());
                failed = true;
                break;
            }
            Buffer content;
            u32 contentSize = 0;
            if (!OpenFile(entryName, &content, contentSize, 0, 0))
            {
                Log::WarningF(LogCategory::kNone, "Native plugin : %s is cannot be opened", LogName(entryName.CStr()).CStr());
                failed = true;
                break;
            }
            const u32 q = content.GetSize() / 4;
            bool valid = true;
            for (u32 i = 0; i < 4; ++i)
                if (Crc32::Compute(q, content.GetData() + (u64)i * q) != ByteOrder::ReadLE32(record + 4 + 4 * i))
                    valid = false;
            if (!valid)
            {
                Log::WarningF(LogCategory::kNone, "Native plugin : %s is not valid", LogName(entryName.CStr()).CStr());
                failed = true;
                break;
            }
            String target;
            if (WriteConfined(folder, entryName, content, target))
            {
                Log::MessageF(LogCategory::kNone, "Native plugin : Extract %s", LogName(entryName.CStr()).CStr());
                ++extracted;
            }
            else
            {
                Log::WarningF(LogCategory::kNone, "Native plugin : Failed to extract %s", LogName(entryName.CStr()).CStr());
                // Nothing half-written stays.
                if (!target.IsEmpty() && FileUtils::IsPathInsideFolder(target, folder))
                    FileUtils::DeleteFile(target);
            }
            // The pack no longer serves the file.
            m_oDirectory.Remove(key);
        }

        if (failed)
        {
            // The files extracted before the failing record stay.
            if (extracted)
                Log::WarningF(LogCategory::kNone, "Plugin %s is invalid", LogName(manifestName.CStr()).CStr());
            continue;
        }
        WriteManifest(folder, manifestName, manifest);
    }
}

} // namespace EngineCore
} // namespace Halvane
