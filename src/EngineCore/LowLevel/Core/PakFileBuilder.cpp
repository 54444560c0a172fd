// Writing content packs: entries are added from files or memory, then
// BuildPakFile compresses, shares identical entries, scrambles and writes
// the pack in the layout PakFile reads.
#include "EngineCore/LowLevel/Core/PakFile.h"

#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Md5.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {

// Scrambles the work files only; any four bytes would do as long as writing
// and reading back agree.
const u8 kWorkKey[4] = {0x5A, 0xC3, 0x96, 0x3C};

void StoreU32(Buffer& out, u32 v)
{
    const u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    out.AddData(4, b);
}

void StoreU16(Buffer& out, u16 v)
{
    const u8 b[2] = {(u8)v, (u8)(v >> 8)};
    out.AddData(2, b);
}

// The value of TEMP. This platform does not set TEMP as a rule; without it
// the work folder would sit at the root of the file system, which a user
// cannot write, and no pack could be built: TMPDIR, else /tmp, stands in.
String TemporaryFolder()
{
    const char* temp = std::getenv("TEMP");
    if (temp && temp[0])
        return String(temp);
    temp = std::getenv("TMPDIR");
    if (temp && temp[0])
        return String(temp);
    return String("/tmp");
}

// Every build uses the same work folder and names its work files by entry
// index, so two builds at once (two processes, or two test programs) would
// overwrite each other's work files and each write the other's bytes into
// its pack. A build holds an exclusive lock on the temporary folder for as
// long as its work folder exists; the next build waits for it.
class WorkFolderLock
{
public:
    explicit WorkFolderLock(const String& temporary)
    {
        m_iFd = ::open(temporary.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_iFd < 0)
            return;
        int r;
        do
            r = ::flock(m_iFd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0)
        {
            ::close(m_iFd);
            m_iFd = -1;
        }
    }
    ~WorkFolderLock()
    {
        if (m_iFd >= 0)
            ::close(m_iFd); // closing the only descriptor releases the lock
    }
    bool IsHeld() const { return m_iFd >= 0; }

private:
    int m_iFd = -1;
};

String WorkFile(const String& folder, u32 index)
{
    String name;
    name.Format("%s/%u", folder.CStr(), index);
    return name;
}

// Empties and deletes the work folder: every file in it goes, also those a
// larger build that stopped half way left behind. The folder is opened
// without following a link, so a link put in its place empties nothing
// else; the link itself is removed.
void RemoveWorkFolder(const String& folder)
{
    const int fd = ::open(folder.CStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        ::unlink(folder.CStr()); // a link or a file in the folder's place
        return;
    }
    if (DIR* dir = ::fdopendir(fd))
    {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::closedir(dir); // closes fd
    }
    else
        ::close(fd);
    ::rmdir(folder.CStr());
}

const u32 kNoEntry = 0xFFFFFFFFu;

struct Digest
{
    u8 bytes[16];
};

} // namespace

bool PakFile::AddFile(const String& name, const Buffer& data, bool stored)
{
    BuildSource source;
    source.oData = data;
    return AddEntry(name, source, stored);
}

bool PakFile::AddFile(const String& name, const String& sourcePath, bool stored)
{
    BuildSource source;
    source.sSourcePath = sourcePath;
    return AddEntry(name, source, stored);
}

bool PakFile::AddEntry(const String& name, const BuildSource& source, bool stored)
{
    if (name.IsEmpty())
        return false;
    // The name goes at the end of the name block (with the zero after it),
    // and leaves it again when the entry is refused. A refused entry (a name
    // already added, or none) answers false: its bytes would be missing from
    // the pack while the caller was told they were added.
    PakFileEntry entry;
    entry.iNameOffset = m_oNames.GetSize();
    entry.iNameLength = name.GetTextLength();
    entry.iFlags = stored ? kFlagStored : 0;
    if (!m_oNames.AddData(entry.iNameLength + 1, name.CStr()))
        return false;
    const u32 key = Crc32::Compute(name.CStr());
    if (m_oDirectory.Add(key, entry))
    {
        if (m_oSources.Add(key, source))
            return true;
        m_oDirectory.Remove(key);
    }
    m_oNames.SetDataSize(entry.iNameOffset);
    return false;
}

bool PakFile::BuildPakFile(const String& label, String folder, bool kind, bool scramble)
{
    if (kind)
        return false; // the second pack kind is not written by this system

    String trimmed(label);
    trimmed.TrimLeft(" ");
    String outputName = m_sPath;
    if (!trimmed.IsEmpty())
        outputName += String("-") + trimmed;
    outputName += ".qpk";
    m_sLabel = trimmed;

    const u32 count = m_oDirectory.GetCount();
    BeginProgressUpdate();
    SetProgressTitle(String("Building packfile"));
    SetProgressTotal(count);
    EndProgressUpdate();

    const String temporary = TemporaryFolder();
    WorkFolderLock lock(temporary);
    if (!lock.IsHeld())
    {
        Log::WarningF(LogCategory::kImportExport, "Could not create directory: '%s' (errno: %d)", temporary.CStr(),
                      errno);
        return false;
    }
    const String work = temporary + "/.VarekBuildPack";
    RemoveWorkFolder(work);
    FileUtils::CreateDirectory(work);

    // The buffer grows to exactly what each write needs: the directory's
    // size is reserved at once, or its writes would copy it per record.
    Buffer records;
    {
        u64 directoryBytes = 0;
        for (u32 i = 0; i < count; ++i)
            directoryBytes += 4 + (u64)m_oDirectory.GetValueAt(i).iNameLength + 18;
        if (directoryBytes > 0xFFFFFFFFull || !records.Reserve((u32)directoryBytes))
        {
            RemoveWorkFolder(work);
            return false;
        }
    }
    u32 recordCount = 0;
    u64 total = 0;
    Array<u32> written;   // indices of entries whose bytes are in the work folder
    Array<Digest> digests;
    // Entries whose bytes are in the work folder, chained by content
    // checksum: the latest one of each checksum, and each one's predecessor.
    IntegerHashTable<u32> latestByContent;
    Array<u32> previousByContent;
    digests.AddEmpty(count, true);
    previousByContent.AddEmpty(count, true);
    m_iProgressCount = 0;
    m_iProgressBytes = 0;

    for (u32 i = 0; i < count; ++i)
    {
        if (IsStopRequested())
        {
            RemoveWorkFolder(work);
            return false;
        }
        PakFileEntry& entry = m_oDirectory.GetValueAt(i);
        const char* name = GetEntryName(entry);
        BeginProgressUpdate();
        SetProgressStep(i);
        SetProgressText(GetEntryNameString(entry));
        EndProgressUpdate();

        const BuildSource* source = m_oSources.Get(m_oDirectory.GetKeyAt(i));
        if (!source)
        {
            RemoveWorkFolder(work);
            return false;
        }
        Buffer loaded;
        const Buffer* bytes = &source->oData;
        if (!source->sSourcePath.IsEmpty())
        {
            // An empty file does not load either (a whole read of no bytes).
            if (!loaded.LoadFromFile(source->sSourcePath.CStr(), 0, 0))
            {
                Log::WarningF(LogCategory::kImportExport, "failed to load : '%s'", source->sSourcePath.CStr());
                continue;
            }
            bytes = &loaded;
        }
        const u32 length = bytes->GetSize();
        const u32 contentChecksum = Crc32::Compute(length, bytes->GetData());
        Md5::MD5_CTX ctx;
        Md5::MD5Init(&ctx);
        if (length)
            Md5::MD5Update(&ctx, bytes->GetData(), length);
        Md5::MD5Final(digests[i].bytes, &ctx);

        // Content equal to an earlier entry's shares that entry's bytes. The
        // digest is compared too: two different files with the same
        // checksum and size would otherwise be packed as one, the second
        // reading back the first one's bytes.
        const PakFileEntry* twin = nullptr;
        const u32* latest = latestByContent.Get(contentChecksum);
        for (u32 j = latest ? *latest : kNoEntry; !twin && j != kNoEntry; j = previousByContent[j])
        {
            const PakFileEntry& other = m_oDirectory.GetValueAt(j);
            if (other.iUncompressedSize == length && std::memcmp(digests[j].bytes, digests[i].bytes, 16) == 0)
                twin = &other;
        }
        if (twin)
        {
            // The reader takes the stored bit back from the entry it shares.
            entry.iFlags = kFlagShared;
            entry.iOffset = twin->iOffset;
            entry.iStoredSize = twin->iStoredSize;
            entry.iChecksum = twin->iChecksum;
            entry.iUncompressedSize = length;
            Log::MessageF(LogCategory::kImportExport, "Merge file in package: '%s' ", name);
        }
        else
        {
            Buffer storedBytes;
            if (entry.iFlags & kFlagStored)
            {
                storedBytes = *bytes;
                entry.iFlags = kFlagStored;
            }
            else
            {
                const u32 room = Compressor::GetCompressBound(length);
                u32 packed = room;
                if (!room || !storedBytes.Reserve(room) ||
                    !Compressor::CompressZLIB(bytes->GetData(), length, storedBytes.GetData(), &packed))
                {
                    RemoveWorkFolder(work);
                    return false;
                }
                storedBytes.SetDataSize(packed);
                entry.iFlags = 0;
            }
            entry.iChecksum = Crc32::Compute(storedBytes.GetSize(), storedBytes.GetData());
            entry.iStoredSize = storedBytes.GetSize();
            entry.iUncompressedSize = length;
            if (total + entry.iStoredSize > 0xFFFFFFFFull)
            {
                RemoveWorkFolder(work);
                return false;
            }
            entry.iOffset = (u32)total;
            total += entry.iStoredSize;
            storedBytes.ApplyKey(4, kWorkKey, 0, storedBytes.GetSize(), 0);
            if (!storedBytes.DumpToFile(WorkFile(work, i).CStr()))
            {
                RemoveWorkFolder(work);
                return false;
            }
            written.Add(i);
            previousByContent[i] = latest ? *latest : kNoEntry;
            if (latest)
                latestByContent.Set(contentChecksum, i);
            else
                latestByContent.Add(contentChecksum, i);
            Log::MessageF(LogCategory::kImportExport, "Add file to package: '%s' (%.3f Ko)", name,
                          entry.iStoredSize / 1024.0);
        }
        ++recordCount;
        m_iProgressCount = recordCount;
        m_iProgressBytes = (u32)total;

        StoreU32(records, entry.iNameLength);
        records.AddData(entry.iNameLength, name);
        StoreU32(records, entry.iOffset);
        StoreU32(records, entry.iStoredSize);
        StoreU32(records, entry.iUncompressedSize);
        StoreU32(records, entry.iChecksum);
        StoreU16(records, entry.iFlags);
    }

    // Header and directory.
    const u32 checksum = Crc32::Compute(records.GetSize(), records.GetData());
    u8 key[4] = {(u8)checksum, (u8)(checksum >> 8), (u8)(checksum >> 16), (u8)(checksum >> 24)};
    if (scramble)
        records.ApplyKey(4, key, 0, records.GetSize(), 0);
    Buffer pack;
    const u8 version = scramble ? 5 : 1;
    pack.AddData(1, &version);
    StoreU32(pack, 8);
    char labelField[9];
    std::snprintf(labelField, sizeof(labelField), "%8.8s", trimmed.CStr());
    pack.AddData(8, labelField);
    StoreU32(pack, checksum);
    StoreU32(pack, recordCount);
    StoreU32(pack, iHeaderSize + records.GetSize());
    pack.AddData(records.GetSize(), records.GetData());

    if (folder.IsEmpty())
        folder = FileEnvironment::GetHomeDirectory();
    String output = folder.IsEmpty() ? outputName : folder + "/" + outputName;
    bool ok = pack.DumpToFile(output.CStr());

    // Entry data, in directory order.
    for (u32 w = 0; ok && w < written.GetCount(); ++w)
    {
        const u32 i = written[w];
        const PakFileEntry& entry = m_oDirectory.GetValueAt(i);
        Buffer bytes;
        ok = entry.iStoredSize == 0 || bytes.LoadFromFile(WorkFile(work, i).CStr(), 0, 0);
        if (!ok)
            break;
        bytes.ApplyKey(4, kWorkKey, 0, bytes.GetSize(), 0);
        if (scramble)
        {
            const bool head = (entry.iFlags & kFlagStored) && bytes.GetSize() > kScrambledHead - 1;
            bytes.ApplyKey(4, key, 0, head ? kScrambledHead : bytes.GetSize(), 0);
        }
        ok = bytes.AppendToFile(output.CStr());
    }
    RemoveWorkFolder(work);
    if (!ok)
    {
        FileUtils::DeleteFile(output);
        return false;
    }
    m_sBuiltPath = output;
    Log::MessageF(LogCategory::kImportExport, "QPK file generated : %d Ko", (int)(total / 1024));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
