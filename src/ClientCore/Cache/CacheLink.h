// Disk and pack services of the cache, in one place.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

namespace CacheLink {

// The kernel's file manager, null without one.
EngineCore::FileManager* GetFileManager();
// Replaces the file with the bytes once they are whole on disk; on false the
// old file is as it was.
bool WriteWhole(const String& path, const Buffer& bytes);
// Makes the folder the file at path lies in, when it is missing; true when
// it is there.
bool MakeFolderOf(const String& path);
// Writes the bytes at the offset of an existing file (created when the
// offset is 0).
bool Append(const String& path, const Buffer& bytes, u64 offset);
// Opens a cached pack whose data starts at headerLength and registers it with
// the file manager under the name without its ".qpk".
bool OpenPack(const String& path, u16 headerLength, const String& friendlyName);
// Checks that a cached pack is readable at the offset.
bool IsPackValid(const String& path, u16 headerLength);
// Forgets what the file manager holds for the path.
void InvalidateFile(const String& path);
// True when the canonical form of path lies inside folder.
bool IsInsideFolder(const String& path, const String& folder);

} // namespace CacheLink

} // namespace ClientCore
} // namespace Halvane
