/*
 * Keeps three process-wide settings that the setters replace and any thread may read. The manager
 * pointer and the player flag are atomics, each read without a lock; the home directory's text and
 * length change together, so every access to them takes oHomeLock.
 */
#include "EngineCore/LowLevel/Core/FileEnvironment.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace Halvane {
namespace EngineCore {

namespace {

std::atomic<FileManager*> pFileManager(nullptr);
std::atomic<bool> bPlayerMode(false);
// The home directory lives in a fixed block guarded by a lock, so the file
// manager's worker can read it while the main thread changes it.
std::mutex oHomeLock;
char aHome[FileEnvironment::kMaxHomeDirectory + 1];
u32 iHomeLength = 0;

} // namespace

void FileEnvironment::SetFileManager(FileManager* manager)
{
    // Pairs with the acquire load in GetFileManager: a thread that sees the pointer also sees what
    // was written before it was stored.
    pFileManager.store(manager, std::memory_order_release);
}

FileManager* FileEnvironment::GetFileManager()
{
    return pFileManager.load(std::memory_order_acquire);
}

bool FileEnvironment::SetHomeDirectory(const String& path)
{
    const u32 n = path.GetTextLength();
    // Exactly 1023 characters still fit, as the block has 1024 bytes with the zero.
    if (n > kMaxHomeDirectory)
        return false;
    std::lock_guard<std::mutex> lock(oHomeLock);
    std::memcpy(aHome, path.CStr(), n);
    aHome[n] = 0;
    iHomeLength = n;
    return true;
}

String FileEnvironment::GetHomeDirectory()
{
    std::lock_guard<std::mutex> lock(oHomeLock);
    return String(aHome);
}

bool FileEnvironment::CopyHomeDirectory(char* out, u32 size)
{
    if (!out || !size)
        return false;
    std::lock_guard<std::mutex> lock(oHomeLock);
    // A home directory of 10 characters needs a size of 11; an unset one needs 1 and succeeds with
    // empty text.
    if (iHomeLength + 1 > size)
    {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, aHome, iHomeLength + 1);
    return true;
}

void FileEnvironment::SetPlayerMode(bool player)
{
    bPlayerMode.store(player, std::memory_order_release);
}

bool FileEnvironment::IsPlayerMode()
{
    return bPlayerMode.load(std::memory_order_acquire);
}

u32 FileEnvironment::GetHomePrefixLength(const char* name)
{
    if (!name)
        return 0;
    std::lock_guard<std::mutex> lock(oHomeLock);
    if (!iHomeLength)
        return 0;
    // With "/data/" as home, "/data/a.txt" gives 6; a shorter name differs at its terminating zero
    // and gives 0.
    return std::strncmp(name, aHome, iHomeLength) == 0 ? iHomeLength : 0;
}

} // namespace EngineCore
} // namespace Halvane
