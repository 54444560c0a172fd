// Native plug-ins of a game: the program's statically linked plug-ins and the
// shared libraries that the game's file references.
//
// A shared-library plug-in named n lives in the plug-ins folder as
// n/Manifest.xml and n/Contents/Palm/<library>. It is loaded only when:
// - the game's pack was opened from the local application folder (not from
//   the cache, where downloaded packs live);
// - n and the library file name are single path components of
//   [A-Za-z0-9_.-] (never "." or "..");
// - the manifest names a library for this machine: a "platform" entry whose
//   "type" is "linux-x86_64" and whose "file" attribute is the file name;
// - the library resolves (symbolic links followed) inside n's folder.
// Libraries are opened with RTLD_NOW | RTLD_LOCAL (SharedLibrary::Open).
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SharedLibrary.h"
#include "Platform/PDL.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Registers plug-ins with the game's AI stack and takes them out again. RegisterAllNativePlugins
// handles the statically linked ones first, then each name in m_aNativePlugins. A shared library
// must pass the name, pack folder and manifest checks before it is opened, and its entry is then
// kept in m_aRegisteredNativePlugins under the plug-in name; static plug-ins get no entry there.
// UnregisterAllNativePlugins empties the AI stack before it closes the libraries, and does nothing
// while m_bNativePluginsForcedLoaded is set. A plug-in built with an SDK above the limit below is
// still registered, with a warning.
const u32 kMaxSDKVersion = 0x10104;
const char kPlatformType[] = "linux-x86_64";
const char kPlatformFolder[] = "Palm";

// Signature of the GetPlugin symbol that a shared library must export.
typedef QovX::Plugin* (*GetPluginFunction)();

// Accepts an entry at any stage of loading, even one without a library, so RegisterNativePlugin
// can use it for every failure. The plug-in object is not deleted here; only the pointer is
// dropped, since it must not be used once its library is closed.
void ClosePluginEntry(Game::PluginInfo& info)
{
    if (info.pLibrary)
    {
        info.pLibrary->Close();
        QOV_FREE(SharedLibrary, info.pLibrary);
    }
    info.pPlugin = nullptr;
}

String WithSlash(const String& folder)
{
    // An empty folder stays empty, so that appending "Cache" gives the relative "Cache" and not
    // "/Cache". The test also keeps the index of the last character from wrapping below zero.
    if (folder.IsEmpty() || folder.CStr()[folder.GetTextLength() - 1] == '/')
        return folder;
    return folder + "/";
}

} // namespace

// Used for plug-in names and for library file names from a manifest, since both become part of a
// path. As '/' is not in the accepted set, "my-plug_1.0" passes and "a/b" does not.
bool Game::IsValidNativePluginName(const String& name)
{
    const u32 n = name.GetTextLength();
    if (n == 0 || n > 255 || name == "." || name == "..")
        return false;
    const char* text = name.CStr();
    for (u32 i = 0; i < n; ++i)
    {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok)
            return false;
    }
    // The stored length must match the text: no NUL inside.
    return std::strlen(text) == n;
}

// True only when the pack path lies inside the application folder and outside both possible cache
// folders. With the application in /a, a pack at /a/game.pak qualifies and one at
// /a/Cache/game.pak does not. An unknown pack path or application folder gives false.
bool Game::IsPackTrustedForNativePlugins() const
{
    if (m_sPackPath.IsEmpty())
        return false;
    char application[1024];
    if (PDL_GetCallingPath(application, (int)sizeof(application)) != kPDLOk || !application[0])
        return false;
    const String applicationFolder(application);
    if (!FileUtils::IsPathInsideFolder(m_sPackPath, applicationFolder))
        return false;
    // Downloaded packs are kept in the cache folder, which may itself lie in
    // the application folder when the data folder cannot be written.
    const String caches[2] = {WithSlash(Kernel::GetInstance()->GetHomeDirectory()) + "Cache",
                              WithSlash(applicationFolder) + "Cache"};
    for (const String& cache : caches)
        if (FileUtils::IsPathInsideFolder(m_sPackPath, cache))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// References

bool Game::HasNativePluginReference(const String& name) const
{
    // The comparison is exact. This is the list of wanted names, not of loaded plug-ins; those are
    // in m_aRegisteredNativePlugins.
    for (u32 i = 0; i < m_aNativePlugins.GetCount(); ++i)
        if (m_aNativePlugins[i] == name)
            return true;
    return false;
}

// Drops the first match only, and does not unload a plug-in that is already registered under the
// name.
void Game::RemoveNativePluginReference(const String& name)
{
    for (u32 i = 0; i < m_aNativePlugins.GetCount(); ++i)
        if (m_aNativePlugins[i] == name)
        {
            m_aNativePlugins.RemoveAt(i, 1);
            // Leaves the loop at once, because the removal has shifted the entries behind i.
            return;
        }
}

void Game::RemoveNativePluginReferenceAt(u32 index)
{
    if (index < m_aNativePlugins.GetCount())
        m_aNativePlugins.RemoveAt(index, 1);
}

// The pointer leads into the array itself, so it holds only until the list of references changes.
// An index past the end gives null.
const String* Game::GetNativePluginReferenceAt(u32 index) const
{
    return index < m_aNativePlugins.GetCount() ? &m_aNativePlugins[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Registration

bool Game::RegisterAllNativePlugins()
{
    // One failure makes the result false but does not stop the loops: the remaining plug-ins are
    // still tried.
    bool all = true;
    const int statics = GetStaticallyLinkedPluginCount();
    for (int i = 0; i < statics; ++i)
        if (!RegisterStaticallyLinkedNativePluginAt((u32)i))
            all = false;
    for (u32 i = 0; i < m_aNativePlugins.GetCount(); ++i)
    {
        // A copy: registration may log, and the list must not move under it.
        const String name = m_aNativePlugins[i];
        if (!RegisterNativePlugin(name))
            all = false;
    }
    return all;
}

bool Game::RegisterStaticallyLinkedNativePluginAt(u32 index)
{
    QovX::Plugin* plugin = GetStaticallyLinkedPluginAt((int)index);
    const char* identifier = GetStaticallyLinkedPluginNameAt((int)index);
    // The identifier is tested before the instance because the message for a missing instance
    // prints it.
    if (!identifier)
    {
        Log::WarningF(LogCategory::kLoadSave,
                      "Failed to register statically linked native plugin %d : no identifier found.", (int)index);
        return false;
    }
    if (!plugin)
    {
        Log::WarningF(LogCategory::kLoadSave,
                      "Failed to register statically linked native plugin %d (%s) : no instance found.", (int)index,
                      identifier);
        return false;
    }
    if (plugin->GetSDKVersion() > kMaxSDKVersion)
        Log::WarningF(LogCategory::kLoadSave,
                      "Statically linked native plugin file %d (%s) has been compiled with a more recent SDK version",
                      (int)index, identifier);
    // The directory is joined without a separator, so it must already end in a slash. For an
    // identifier "foo" the result is the directory followed by "foo/Contents", the same layout as
    // for shared libraries.
    const String contents = m_sNativePluginsDirectory + identifier + "/" + "Contents";
    // Set before registration, so the plug-in already has its folder when the AI stack receives
    // it.
    plugin->SetContentsDirectory(contents.CStr());
    // Without an AI stack there is nothing to register with, and this counts as a failure.
    if (m_pAIStack && m_pAIStack->RegisterNativePlugin(plugin))
    {
        Log::MessageF(LogCategory::kLoadSave, "Registered statically linked native plugin %d (%s)", (int)index,
                      identifier);
        return true;
    }
    Log::WarningF(LogCategory::kLoadSave, "Could not register statically linked native plugin %d (%s)", (int)index,
                  identifier);
    return false;
}

bool Game::RegisterNativePlugin(const String& name)
{
    // A name already in the table gives false before any file is touched, so one name never has
    // its library opened twice.
    if (m_aRegisteredNativePlugins.Contains(name))
        return false;
    if (!IsValidNativePluginName(name))
    {
        Log::WarningF(LogCategory::kLoadSave, "Refused native plugin name : %s", name.CStr());
        return false;
    }
    // Tested before the manifest is read: a pack from elsewhere gets none of its plug-in files
    // parsed or opened.
    if (!IsPackTrustedForNativePlugins())
    {
        Log::WarningF(LogCategory::kLoadSave, "Native plugin %s not loaded : the application pack is not a local one",
                      name.CStr());
        return false;
    }
    // The entry is reserved before loading and filled in at the end. While the library's code
    // runs, a nested call for the same name therefore finds it and returns false. Every later
    // failure has to remove the entry again.
    if (!m_aRegisteredNativePlugins.AddEmpty(name))
        return false;

    const String folder = m_sNativePluginsDirectory + name + "/";
    const String manifest = folder + "Manifest.xml";
    const String contents = folder + "Contents";
    bool ok = false;
    String libraryFile;
    String libraryPath;
    PluginInfo info;
    if (ParseAndValidateNativePluginManifest(manifest, libraryFile))
    {
        libraryPath = contents + "/" + kPlatformFolder + "/" + libraryFile;
        // The path is checked before the library is opened, because opening it already runs the
        // library's initialisers. Each failing branch leaves ok false and ends in the common
        // cleanup below.
        if (!FileUtils::IsPathInsideFolder(libraryPath, folder))
            Log::WarningF(LogCategory::kLoadSave, "Could not open native plugin file : %s", libraryPath.CStr());
        else if (!QOV_ALLOC(SharedLibrary, info.pLibrary, 0))
            Log::WarningF(LogCategory::kLoadSave, "Could not open native plugin file : %s", libraryPath.CStr());
        else if (!info.pLibrary->Open(libraryPath))
            Log::WarningF(LogCategory::kLoadSave, "Could not open native plugin file : %s", libraryPath.CStr());
        else
        {
            GetPluginFunction getPlugin = nullptr;
            void* symbol = info.pLibrary->GetSymbol("GetPlugin");
            // The address is copied bytewise because C++ does not guarantee a cast from an object
            // pointer to a function pointer; both have the same size on this platform.
            std::memcpy(&getPlugin, &symbol, sizeof(getPlugin));
            // A missing symbol and a GetPlugin that returns null end alike, with a null plug-in.
            info.pPlugin = getPlugin ? getPlugin() : nullptr;
            info.sLibraryFile = libraryFile;
            if (!info.pPlugin)
                Log::WarningF(LogCategory::kLoadSave, "Could not find valid entry point in native plugin file : %s",
                              libraryPath.CStr());
            else
            {
                if (info.pPlugin->GetSDKVersion() > kMaxSDKVersion)
                    Log::WarningF(LogCategory::kLoadSave,
                                  "Native plugin file has been compiled with a more recent SDK version : %s",
                                  libraryPath.CStr());
                info.pPlugin->SetContentsDirectory(contents.CStr());
                // A missing AI stack makes ok false, and the library just opened is closed again
                // below.
                ok = m_pAIStack && m_pAIStack->RegisterNativePlugin(info.pPlugin);
                if (ok)
                    Log::MessageF(LogCategory::kLoadSave, "Registered native plugin : %s", libraryFile.CStr());
                else
                    Log::WarningF(LogCategory::kLoadSave, "Could not register native plugin : %s", libraryFile.CStr());
            }
        }
    }
    if (!ok)
    {
        // The entry in the table is still empty at this point, so the library is closed through
        // the local info. Removing the name afterwards allows another attempt later.
        ClosePluginEntry(info);
        m_aRegisteredNativePlugins.Remove(name);
        return false;
    }
    *m_aRegisteredNativePlugins.Get(name) = info;
    // From here the table's copy holds the library pointer, and UnregisterAllNativePlugins closes
    // it; the local info is left unclosed on purpose.
    return true;
}

void Game::UnregisterAllNativePlugins()
{
    // While the plug-ins are forced, this call leaves everything loaded.
    if (m_bNativePluginsForcedLoaded)
        return;
    // Must come before the loop: the registered plug-ins live in the libraries, and closing those
    // first would leave the AI stack with pointers into unmapped memory.
    if (m_pAIStack)
        m_pAIStack->UnregisterAllNativePlugins();
    for (u32 i = 0; i < m_aRegisteredNativePlugins.GetCount(); ++i)
    {
        // A reference, so that the entry in the table is the one closed. Its file name is not
        // touched by the closing and can still be logged.
        PluginInfo& info = m_aRegisteredNativePlugins.GetValueAt(i);
        ClosePluginEntry(info);
        Log::MessageF(LogCategory::kLoadSave, "Unregistered native plugin file : %s", info.sLibraryFile.CStr());
    }
    // Emptied only after the loop, which keeps the indices steady; the names can then be
    // registered again.
    m_aRegisteredNativePlugins.RemoveAll(true);
}

// Returns the state reached, which can differ from the one asked for: forcing gives false when any
// plug-in fails to register. Asking for the current state does nothing.
bool Game::ForceAllNativePluginsToBeLoaded(bool force)
{
    if (force != m_bNativePluginsForcedLoaded)
    {
        if (force)
            m_bNativePluginsForcedLoaded = RegisterAllNativePlugins();
        else
        {
            // Cleared first, or UnregisterAllNativePlugins would return at its own test of this
            // flag.
            m_bNativePluginsForcedLoaded = false;
            // A running or paused game keeps its plug-ins, as its scripts may still call them.
            if (!m_bRunning && !m_bPaused)
                UnregisterAllNativePlugins();
        }
    }
    return m_bNativePluginsForcedLoaded;
}

// Writes libraryFile only when it returns true; on failure the caller's string is unchanged.
bool Game::ParseAndValidateNativePluginManifest(const String& path, String& libraryFile) const
{
    // The manifest a pack extracts carries its checksum records after the
    // closing tag; only the text up to that tag is XML.
    // A file of 4 GiB or more is refused before anything is read: the buffer
    // would take only the low 32 bits of its size and read a cut-off part.
    u32 size = 0;
    Buffer bytes;
    bool read = FileUtils::GetFileSize(path, size) &&
                FileUtils::LoadFileBuffer(FileUtils::kPoolDefault, path, bytes) && bytes.GetSize() > 0;
    XMLObject xml;
    if (read)
    {
        static const char kEnd[] = "</manifest>";
        const u32 n = bytes.GetSize();
        const u32 at = bytes.FindData((u32)sizeof(kEnd) - 1, reinterpret_cast<const u8*>(kEnd), 0);
        // The closing tag is 11 characters, sizeof(kEnd) less its zero. Found at offset 200, it
        // gives a length of 211; when it is absent the whole file is handed to the parser.
        const u32 length = at == kInvalidIndex ? n : at + (u32)sizeof(kEnd) - 1;
        char* buffer = (char*)Memory::OptimizedMalloc(length + 1, 0, __FILE__, __LINE__);
        if (buffer)
        {
            std::memcpy(buffer, bytes.GetData(), length);
            buffer[length] = 0;
            // A zero byte inside the text would end it early for the parser, so the measured
            // length must equal the copied one.
            read = std::strlen(buffer) == length && xml.CreateFromString(buffer);
            Memory::OptimizedFree(buffer, length + 1);
        }
        else
            read = false;
    }
    if (!read)
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not open or parse native plugin manifest file : %s", path.CStr());
        return false;
    }
    const XMLNode* manifest = xml.GetDocumentNode()->GetChild("manifest");
    const XMLNode* plugin = manifest ? manifest->GetChild("plugin") : nullptr;
    // The plugin element needs a name attribute, but its value is not compared with the folder's
    // name.
    const XMLNode* files = (plugin && plugin->Attribute("name")) ? plugin->GetChild("files") : nullptr;
    if (!files)
    {
        Log::WarningF(LogCategory::kLoadSave, "Malformed native plugin manifest file : %s", path.CStr());
        return false;
    }
    // The first platform entry that fits wins; later ones are not looked at.
    for (u32 i = 0; i < files->GetChildCount(); ++i)
    {
        // Children that are not elements, such as text between the tags, are skipped.
        const XMLNode* platform = files->GetChild(i);
        if (platform->GetKind() != XMLNode::kElement || !(platform->GetName() == "platform"))
            continue;
        const char* type = platform->Attribute("type");
        const char* file = platform->Attribute("file");
        if (!type || std::strcmp(type, kPlatformType) != 0 || !file)
            continue;
        const String candidate(file);
        if (!IsValidNativePluginName(candidate))
        {
            Log::WarningF(LogCategory::kLoadSave,
                          "Refused native library file name in native plugin manifest file : %s", path.CStr());
            // An unacceptable file name rules out this entry only; a later one for the same
            // platform can still be used.
            continue;
        }
        libraryFile = candidate;
        return true;
    }
    Log::WarningF(LogCategory::kLoadSave,
                  "No native library file found for this platform in native plugin manifest file : %s", path.CStr());
    return false;
}

} // namespace EngineCore
} // namespace Halvane
