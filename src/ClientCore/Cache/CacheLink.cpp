/*
 * Carries out the cache's disk and pack work on paths its callers have already resolved, keeping
 * no state between calls. Plain file work goes through stdio, Buffer and FileUtils, while packs
 * are loaded by PakFile and handed to the kernel's file manager. The kernel is looked up at each
 * use and may be absent, so its pointers are tested before they are followed.
 */
#include "ClientCore/Cache/CacheLink.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Kernel;
using EngineCore::PakFile;

EngineCore::FileManager* CacheLink::GetFileManager()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel && kernel->IsInitialized() ? kernel->GetFileManager() : nullptr;
}

bool CacheLink::WriteWhole(const String& path, const Buffer& bytes)
{
    return bytes.DumpToFile(path.CStr());
}

bool CacheLink::MakeFolderOf(const String& path)
{
    // For "/w/Cache/x" the last slash is at index 8, so the folder is "/w/Cache". A bare name or a
    // file directly under the root gives false.
    const char* slash = std::strrchr(path.CStr(), '/');
    if (!slash || slash == path.CStr())
        return false;
    String folder;
    folder.AddData((u32)(slash - path.CStr()), path.CStr());
    return EngineCore::FileUtils::CreateDirectory(folder);
}

bool CacheLink::Append(const String& path, const Buffer& bytes, u64 offset)
{
    // "r+b" neither creates nor truncates, so bytes outside the written range survive; only offset
    // 0 may start a new file.
    FILE* file = fopen(path.CStr(), "r+b");
    if (!file && offset == 0)
        file = fopen(path.CStr(), "wb");
    if (!file)
        return false;
    bool ok = fseeko(file, (off_t)offset, SEEK_SET) == 0;
    ok = ok && (bytes.GetSize() == 0 || fwrite(bytes.GetData(), 1, bytes.GetSize(), file) == bytes.GetSize());
    // fclose comes first so that it runs even after a failed write; its flush can fail too.
    return fclose(file) == 0 && ok;
}

bool CacheLink::OpenPack(const String& path, u16 headerLength, const String& friendlyName)
{
    Kernel* kernel = Kernel::GetInstance();
    // A registered pack belongs to the file manager, which frees it.
    PakFile* pak = PakFile::Create();
    if (!pak)
        return false;
    if (!pak->LoadPakFile(path, nullptr, String(), headerLength, nullptr))
    {
        PakFile::Destroy(pak);
        return false;
    }
    // Registered under the name it was asked for, without its ".qpk".
    const u32 n = friendlyName.GetTextLength();
    // "maps.qpk" has n = 8, so its first 4 characters, "maps", are kept.
    if (n >= 4 && strcmp(friendlyName.CStr() + n - 4, ".qpk") == 0)
    {
        String name;
        name.AddData(n - 4, friendlyName.CStr());
        pak->SetPath(name);
    }
    else
        pak->SetPath(friendlyName);
    pak->SetUsePakSystem(true);
    if (kernel && kernel->GetFileManager())
        kernel->GetFileManager()->AddPakFile(pak);
    else
        PakFile::Destroy(pak);
    return true;
}

bool CacheLink::IsPackValid(const String& path, u16 headerLength)
{
    return PakFile::IsValid(path, headerLength);
}

void CacheLink::InvalidateFile(const String& path)
{
    Kernel* kernel = Kernel::GetInstance();
    if (kernel && kernel->GetFileManager())
        kernel->GetFileManager()->InvalidateEntry(path);
}

bool CacheLink::IsInsideFolder(const String& path, const String& folder)
{
    return EngineCore::FileUtils::IsPathInsideFolder(path, folder);
}

} // namespace ClientCore
} // namespace Halvane
