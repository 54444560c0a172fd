// What the file layer (File, PakFile, FileManager) needs to know of the
// kernel that owns it: the one FileManager, the home directory that names
// are looked up under and whether the engine runs as the player. The kernel
// fills it at start-up and whenever its home directory changes; the core
// never reaches up into the kernel itself.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class FileManager;

class FileEnvironment
{
public:
    // Longest home directory kept, in characters; a longer one is refused.
    static constexpr u32 kMaxHomeDirectory = 1023;

    static void SetFileManager(FileManager* manager);
    static FileManager* GetFileManager();

    // False (nothing changed) when the text is kMaxHomeDirectory characters
    // or more.
    static bool SetHomeDirectory(const String& path);
    // Main thread: the home directory as last set ("" when none).
    static String GetHomeDirectory();
    // Any thread: copies the home directory into out (size bytes with the
    // terminating zero); false, out empty, when it does not fit.
    static bool CopyHomeDirectory(char* out, u32 size);

    // Player mode: files read from the disk and saves feed the file
    // manager's cache.
    static void SetPlayerMode(bool player);
    static bool IsPlayerMode();

    // When name begins with the home directory, the number of its leading
    // characters to drop (the home directory's length); 0 otherwise.
    static u32 GetHomePrefixLength(const char* name);
};

} // namespace EngineCore
} // namespace Halvane
