// The game file (".gam") and the game's option slots.
#include "EngineCore/HighLevel/Game/GameFile.h"

#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

// Position in this table is position in the file. Versions 12 and 13 store the first thirteen
// slots, up to 21, and later versions add 23 and 24. Inserting or reordering entries would put the
// values of existing files into the wrong slots, so new ones belong at the end, with a new
// version.
const u32 kGameFileOptionIndexes[15] = {1, 4, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 23, 24};

namespace {


// Checked readers: each fails instead of reading past the data.
struct Reader
{
    // The reader shares the file's cursor with its caller, which also reads from the file
    // directly, as for the environment values.
    File& file;
    const char* path;
    // Once false it stays false, and U8, U32 and BeginSection then refuse to read, so one failure
    // stops whatever follows.
    bool ok;

    Reader(File& f, const char* p) : file(f), path(p), ok(true) {}

    // Only the first failure is logged, since later ones are just its consequences. It returns
    // false so that a check can fail and return in one statement.
    bool Fail(const char* what)
    {
        if (ok)
            Log::WarningF(LogCategory::kLoadSave, "Game file '%s' is corrupted (%s)", LogBytes(path).CStr(), what);
        ok = false;
        return false;
    }
    u32 Remaining() const { return file.GetRemaining(); }
    bool U8(u8& v)
    {
        if (!ok || Remaining() < 1)
            return Fail("truncated");
        file >> v;
        return true;
    }
    bool U32(u32& v)
    {
        if (!ok || Remaining() < 4)
            return Fail("truncated");
        file >> v;
        return true;
    }
    // A string is stored as a u32 length and then its bytes. The length is read ahead and compared
    // with what is left, then the cursor goes back over it so that the file's own operator can
    // read the whole string. A length of 50 with 10 bytes left is refused before that operator
    // runs.
    bool Str(String& v)
    {
        u32 n;
        if (!U32(n))
            return false;
        if (n > Remaining())
            return Fail("string longer than the file");
        file.SetCursor(file.GetCursor() - 4);
        file >> v;
        // The text must be as long as the stored length. A shorter text would mean that a name
        // changes silently between the file and its use. Empty strings are valid and skip the
        // test.
        if (n && v.GetTextLength() != n)
            return Fail("string holds a zero byte");
        return true;
    }
    // A count of elements of at least minSize bytes each.
    bool Count(u32& n, u32 minSize)
    {
        if (!U32(n))
            return false;
        // The product is taken in 64 bits: a count of 0x40000000 with 4 bytes each would wrap to 0
        // in 32 bits and pass. The test also bounds the caller's loop by the size of the file.
        if ((u64)n * minSize > Remaining())
            return Fail("count larger than the file");
        return true;
    }
    // A u32 count, then that many strings.
    bool StrList(Array<String>& out)
    {
        u32 count;
        // Even an empty string takes the 4 bytes of its length, hence the minimum size.
        if (!Count(count, 4))
            return false;
        for (u32 i = 0; i < count; ++i)
        {
            String name;
            if (!Str(name))
                return false;
            out.Add(name);
        }
        return true;
    }
    // Opens a section whose size must fit the data; end receives its end.
    bool BeginSection(u32& end)
    {
        end = 0; // (set even when the section cannot open: the caller hands it on)
        if (!ok || Remaining() < 4)
            return Fail("truncated");
        // The position of the size field is kept for two uses: going back to it on failure, and
        // computing the end. A section that starts at 100 with size 20 ends at 100 + 4 + 20 = 124.
        const u32 start = file.GetCursor();
        file.BeginReadSection();
        const u32 size = file.GetCurrentSectionSize();
        if (size > Remaining())
        {
            // The section is closed before the cursor is put back, so a refused section leaves the
            // file where it was found.
            file.EndReadSection();
            file.SetCursor(start);
            return Fail("section larger than the file");
        }
        end = start + 4 + size;
        return true;
    }
    // Content that stops before the end is accepted, and only an overrun is an error. After an
    // earlier failure the overrun test is skipped, the section is still closed, and the result is
    // false.
    bool EndSection(u32 end)
    {
        if (ok && file.GetCursor() > end)
        {
            file.EndReadSection();
            return Fail("section content overruns its size");
        }
        file.EndReadSection();
        return ok;
    }
};

void WriteString(File& file, const String& s)
{
    file << s;
}

} // namespace

// Reads the blocks in file order, which is not the order in which versions introduced them:
// options, from version 12, come before edition data, from version 6. Each version test must
// therefore stay at its place in the sequence. A version above the known ones passes all the
// "greater than" tests, so its known part is read and anything after it is ignored. On failure,
// out may be partly filled and must not be used.
bool ReadGameFileBody(File& file, u8 v, const char* path, GameFileContent& out)
{
    Reader r(file, path);
    // Up to version 7 the file holds exactly one AI model name with no count before it. From
    // version 8 a count replaces this default of 1.
    u32 n = 1;
    if (v > 7 && !r.Count(n, 4))
        return false;
    for (u32 i = 0; i < n; ++i)
    {
        String name;
        if (!r.Str(name))
            return false;
        out.aAIModels.Add(name);
    }
    // Files up to version 3 have one more string here. Its value is dropped, but it must be read
    // to reach the next block. Version 3 has both this string and the two model names below.
    if (v <= 3)
    {
        String ignored;
        if (!r.Str(ignored))
            return false;
    }
    if (v >= 3)
    {
        out.bHasModels = true;
        if (!r.Str(out.sMainObjectModel) || !r.Str(out.sMainCameraModel))
            return false;
    }
    u32 scenes;
    // The smallest scene entry is a 4-byte string length, plus 4 bytes of flags from version 10
    // on.
    if (!r.Count(scenes, v > 9 ? 8 : 4))
        return false;
    for (u32 i = 0; i < scenes; ++i)
    {
        String name;
        u32 flags = 0;
        if (!r.Str(name) || (v > 9 && !r.U32(flags)))
            return false;
        // Names and flags are added in pairs, so that one index serves both arrays. Scenes from
        // versions before 10 get flags of 0.
        out.aSceneNames.Add(name);
        out.aSceneFlags.Add(flags);
    }
    if (v > 4)
    {
        out.bHasResources = true;
        u32 count;
        // An entry takes at least 5 bytes: one for the type and four for the length of the name.
        if (!r.Count(count, 5))
            return false;
        for (u32 i = 0; i < count; ++i)
        {
            u8 type;
            String name;
            if (!r.U8(type) || !r.Str(name))
                return false;
            out.aResources.Add(ResourceRef(type, name));
        }
    }
    if (v > 6)
    {
        out.bHasObjectModels = true;
        if (!r.StrList(out.aObjectModels))
            return false;
    }
    if (v > 8)
    {
        out.bHasEnvironment = true;
        u32 end;
        if (!r.BeginSection(end))
            return false;
        u32 count;
        if (!r.Count(count, 4))
            return false;
        // Failures inside this loop break instead of returning, so that EndSection below still
        // closes the section. It then returns false because ok has been cleared.
        for (u32 i = 0; i < count && r.ok; ++i)
        {
            String name;
            if (!r.Str(name))
                break;
            AIVariable value;
            // The value reads straight from the file, outside the checks of Reader. It is given
            // the section's end, and the cursor is compared with that end afterwards in case it
            // went past.
            if (!value.Load(file, end) || file.GetCursor() > end)
            {
                r.Fail("bad initial environment variable");
                break;
            }
            out.aEnvironmentNames.Add(name);
            out.aEnvironmentValues.Add(value);
        }
        if (!r.EndSection(end))
            return false;
    }
    if (v > 11)
    {
        u32 end;
        if (!r.BeginSection(end))
            return false;
        // Versions 12 and 13 store 13 values and later ones 15. The slot index is copied next to
        // each value, so applying them needs no knowledge of the version.
        const u32 count = v > 13 ? 15 : 13;
        for (u32 i = 0; i < count; ++i)
        {
            u32 value;
            if (!r.U32(value))
                return false;
            out.aOptionIndexes[i] = kGameFileOptionIndexes[i];
            out.aOptionValues[i] = value;
        }
        // For files before version 12 the count keeps its initial 0, and no option is applied.
        out.iOptionCount = count;
        if (!r.EndSection(end))
            return false;
    }
    if (v >= 6)
    {
        out.bHasEditionData = true;
        // Edition data is only stepped over here, as loading it would already change the game. The
        // offset of its size field lets ApplyFileContent come back once the rest of the body has
        // been accepted.
        out.iEditionDataOffset = file.GetCursor();
        u32 end;
        // Nothing is read between the two calls. The identifier follows directly, so closing the
        // section has to leave the cursor behind its content.
        if (!r.BeginSection(end) || !r.EndSection(end))
            return false;
    }
    if (v > 10)
    {
        out.bHasIdentifier = true;
        if (!r.U32(out.iIdentifier))
            return false;
    }
    if (v > 12)
    {
        out.bHasStoredText = true;
        if (!r.Str(out.sStoredText) || !r.U8(out.iStoredFlag))
            return false;
    }
    if (v > 14)
    {
        out.bHasPlugins = true;
        u32 end;
        if (!r.BeginSection(end))
            return false;
        if (!r.StrList(out.aPlugins))
            return false;
        if (!r.EndSection(end))
            return false;
    }
    return r.ok;
}

// ---------------------------------------------------------------------------

bool Game::Save()
{
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to save a Game file an empty file name");
        return false;
    }
    const String path = GetFilePath();
    File file;
    if (!file.OpenForSave(path.CStr(), true, 0x100000))
        return false;
    // The tag and version are written here and not in Save(File&), which writes the body alone.
    // Load() and Load(File&, u8) are split in the same way.
    file << String(Resource::GetHeaderTag(m_iHeaderKind));
    file << (u8)kFileVersion;
    // A body that could not be written whole leaves the earlier file as it
    // was.
    if (!Save(file))
    {
        file.Abandon();
        return false;
    }
    // The bytes reach the disk only here: a failed write is a failed save.
    return file.Close();
}

// Writes the layout that ReadGameFileBody expects for versions above 14. The order, the counts and
// the section bounds must match that reader, so a change here needs a new version and a matching
// branch there.
bool Game::Save(File& file)
{
    file << (u32)m_aPlayerMainAIModels.GetCount();
    for (u32 i = 0; i < m_aPlayerMainAIModels.GetCount(); ++i)
        WriteString(file, m_aPlayerMainAIModels[i]->GetName());
    // A missing model is written as an empty name to keep its place in the file. ApplyFileContent
    // skips empty model names.
    WriteString(file, m_pPlayerMainObjectModel ? m_pPlayerMainObjectModel->GetName() : String());
    WriteString(file, m_pPlayerMainCameraModel ? m_pPlayerMainCameraModel->GetName() : String());
    SaveReferencedScenes(file);
    SaveAdditionalResourcesReferences(file);
    SaveAdditionalModelsReferences(file);
    // Of the parts, only the environment can report a failure, because each value saves itself.
    // The false result makes Save() abandon the file.
    if (!SavePlayerInitialEnvironment(file))
        return false;
    SaveOptionsData(file);
    SaveEditionData(file);
    file << m_iGameIdentifier;
    WriteString(file, m_sStoredText);
    file << m_iStoredFlag;
    SaveReferencedNativePlugins(file);
    return true;
}

bool Game::SaveReferencedScenes(File& file)
{
    // Scenes without an object and those flagged as runtime are not saved, so they are counted out
    // first. Both loops must use the same test: with five references, one of them runtime and one
    // without a scene, the count is 3 and three entries follow. Any mismatch would shift
    // everything the reader takes after it.
    u32 count = 0;
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
        if (m_aReferencedScenes.GetValueAt(i).pScene && !(m_aReferencedScenes.GetValueAt(i).iFlags & kSceneRefRuntime))
            ++count;
    file << count;
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
    {
        const SceneRef& ref = m_aReferencedScenes.GetValueAt(i);
        if (!ref.pScene || (ref.iFlags & kSceneRefRuntime))
            continue;
        WriteString(file, ref.pScene->GetName());
        file << ref.iFlags;
    }
    return true;
}

bool Game::SaveAdditionalResourcesReferences(File& file)
{
    file << (u32)m_aAdditionalResources.GetCount();
    for (u32 i = 0; i < m_aAdditionalResources.GetCount(); ++i)
    {
        // The reader takes a single byte for the type, so this field must be streamed as one byte.
        file << m_aAdditionalResources[i].eType;
        WriteString(file, m_aAdditionalResources[i].sName);
    }
    return true;
}

bool Game::SaveAdditionalModelsReferences(File& file)
{
    file << (u32)m_aAdditionalObjectModels.GetCount();
    for (u32 i = 0; i < m_aAdditionalObjectModels.GetCount(); ++i)
        WriteString(file, m_aAdditionalObjectModels[i]);
    return true;
}

bool Game::SavePlayerInitialEnvironment(File& file)
{
    // The section's size gives the reader an end to check each variable against.
    file.BeginWriteSection();
    file << (u32)m_aPlayerInitialEnvironment.GetCount();
    for (u32 i = 0; i < m_aPlayerInitialEnvironment.GetCount(); ++i)
    {
        WriteString(file, m_aPlayerInitialEnvironment.GetKeyAt(i));
        if (!m_aPlayerInitialEnvironment.GetValueAt(i).Save(file))
        {
            // The section is closed on the failure path too, before the caller abandons the file.
            file.EndWriteSection();
            return false;
        }
    }
    file.EndWriteSection();
    return true;
}

bool Game::SaveOptionsData(File& file)
{
    file.BeginWriteSection();
    // The stored slots are written raw, in the order of the table. The reader relies on that
    // order, as no index is stored.
    for (u32 i = 0; i < 15; ++i)
        file << m_aOptions[kGameFileOptionIndexes[i]];
    file.EndWriteSection();
    return true;
}

bool Game::SaveEditionData(File& file)
{
    // The section is written even without edition data, since the reader expects one at this place
    // in every file from version 6 on.
    file.BeginWriteSection();
    if (m_pEditionData)
        m_pEditionData->Save(file);
    file.EndWriteSection();
    return true;
}

bool Game::SaveReferencedNativePlugins(File& file)
{
    file.BeginWriteSection();
    file << (u32)m_aNativePlugins.GetCount();
    for (u32 i = 0; i < m_aNativePlugins.GetCount(); ++i)
        WriteString(file, m_aNativePlugins[i]);
    file.EndWriteSection();
    return true;
}

// Checks the header, reads the body into a record, and only then changes the game. Each failure
// before that point returns false with the game's content as it was.
bool Game::Load()
{
    Log::MessageF(LogCategory::kLoadSave, "Loading game '%s'", LogBytes(m_sName.CStr()).CStr());
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a game file an empty file name");
        return false;
    }
    const String path = GetFilePath();
    File file;
    if (!file.OpenForLoad(path.CStr(), true, "", true, nullptr, false))
    {
        Log::WarningF(LogCategory::kLoadSave, "Cannot open %s", LogBytes(path.CStr()).CStr());
        return false;
    }
    String tag;
    // Seven bytes are a string's 4-byte length plus a tag of three characters. With fewer left,
    // the tag is not read at all.
    if (file.GetRemaining() >= 7)
        file.GetSecureString(tag, 3);
    const u8 kind = Resource::GetHeaderKindFromTag(tag);
    if (kind == 0)
    {
        Log::WarningF(LogCategory::kLoadSave, "Trying to load game file '%s' with a bad magic number",
                      LogBytes(path.CStr()).CStr());
        file.Close();
        return false;
    }
    // The version is read directly from the file and not through Reader, so the one byte it needs
    // is checked here.
    if (file.GetRemaining() < 1)
    {
        Log::WarningF(LogCategory::kLoadSave, "Game file '%s' is corrupted (truncated)", LogBytes(path.CStr()).CStr());
        file.Close();
        return false;
    }
    u8 version;
    file >> version;
    // A newer version is only a warning. The body is still read as far as this code knows the
    // layout.
    if (version > kFileVersion)
        Log::WarningF(LogCategory::kLoadSave,
                      "Trying to load file '%s' which has been saved in a more recent format...",
                      LogBytes(path.CStr()).CStr());
    GameFileContent content;
    if (!ReadGameFileBody(file, version, path.CStr(), content))
    {
        file.Close();
        return false;
    }
    // The kind is taken over only after the body has been accepted. Save() writes the tag that
    // belongs to it, so a game keeps its header kind when saved again.
    m_iHeaderKind = kind;
    // The file must still be open here, because edition data is loaded from it during this call.
    ApplyFileContent(file, content);
    file.Close();
    Log::MessageF(LogCategory::kLoadSave, "Loaded game '%s' (memory used: %d)", LogBytes(m_sName.CStr()).CStr(),
                  Memory::GetAllocSize());
    return true;
}

// Reads a body without tag or version, so the caller supplies the version. Warnings carry an empty
// path, and the header kind is left alone.
bool Game::Load(File& file, u8 version)
{
    GameFileContent content;
    if (!ReadGameFileBody(file, version, "", content))
        return false;
    ApplyFileContent(file, content);
    return true;
}

// Copies an accepted record into the game. Blocks that the file's version lacks leave the game's
// present values in place. Scenes are replaced in every case, and the resource, object model and
// plugin lists only when the file has them. AI models and environment variables are added without
// clearing first. Entries with an empty name are dropped one by one and do not fail the load.
void Game::ApplyFileContent(File& file, const GameFileContent& c)
{
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* resources = kernel->GetResourceFactory();
    for (u32 i = 0; i < c.aAIModels.GetCount(); ++i)
    {
        if (c.aAIModels[i].IsEmpty() || !resources)
            continue;
        if (Resource* r = resources->GetResource(Resource::kTypeAIModel, c.aAIModels[i]))
        {
            AddPlayerMainAIModel(static_cast<AIModel*>(r));
            // Gives back the reference that came with the lookup, after the game has been handed
            // the model. The object models below follow the same pattern.
            r->Release();
        }
    }
    if (c.bHasModels)
    {
        // Object models are looked up under the kernel's pack name followed by the stored name.
        ObjectModelFactory* models = kernel->GetObjectModelFactory();
        if (!c.sMainObjectModel.IsEmpty() && models)
            if (ObjectModel* m = models->GetObjectModel(kernel->GetPackName() + c.sMainObjectModel))
            {
                SetPlayerMainObjectModel(m);
                m->Release();
                Log::Warning(
                    LogCategory::kLoadSave,
                    "Detected use of a user main object model : this is a deprecated feature, please recreate your game");
            }
        if (!c.sMainCameraModel.IsEmpty() && models)
            if (ObjectModel* m = models->GetObjectModel(kernel->GetPackName() + c.sMainCameraModel))
            {
                SetPlayerMainCameraModel(m);
                m->Release();
            }
    }
    RemoveAllReferencedScenes();
    for (u32 i = 0; i < c.aSceneNames.GetCount(); ++i)
    {
        if (c.aSceneNames[i].IsEmpty())
            Log::Warning(LogCategory::kLoadSave, "Invalid Scene reference, discarding it");
        else
            AddReferencedScene(c.aSceneNames[i], c.aSceneFlags[i]);
    }
    if (c.bHasResources)
    {
        // Clearing depends on the block being present, so a file before version 5 does not wipe
        // the list.
        m_aAdditionalResources.RemoveAll(false);
        for (u32 i = 0; i < c.aResources.GetCount(); ++i)
        {
            if (c.aResources[i].sName.IsEmpty())
                Log::Warning(LogCategory::kLoadSave, "Invalid file reference, discarding it");
            else
                AddAdditionalResourceReference(c.aResources[i].eType, c.aResources[i].sName);
        }
    }
    if (c.bHasObjectModels)
    {
        m_aAdditionalObjectModels.RemoveAll(false);
        for (u32 i = 0; i < c.aObjectModels.GetCount(); ++i)
        {
            if (c.aObjectModels[i].IsEmpty())
                Log::Warning(LogCategory::kLoadSave, "Invalid file reference, discarding it");
            else
                AddAdditionalObjectModelReference(c.aObjectModels[i]);
        }
    }
    // Names and values share an index. A variable that could not be added is skipped together with
    // its value.
    for (u32 i = 0; i < c.aEnvironmentNames.GetCount(); ++i)
        if (AIVariable* variable = AddPlayerInitialEnvironmentVariable(c.aEnvironmentNames[i]))
            *variable = c.aEnvironmentValues[i];
    // Options are applied in stored order, and this matters: a quality preset writes into other
    // slots, so between a preset and a detail slot, the one applied later wins.
    for (u32 i = 0; i < c.iOptionCount; ++i)
        SetOption(c.aOptionIndexes[i], c.aOptionValues[i], true);
    if (c.bHasEditionData && m_pEditionData)
    {
        // The body has already been read to its end, so the cursor is saved, moved back to the
        // edition section and then restored. Without edition data in the game, the section is
        // simply passed over.
        const u32 cursor = file.GetCursor();
        file.SetCursor(c.iEditionDataOffset);
        file.BeginReadSection();
        m_pEditionData->Load(file);
        file.EndReadSection();
        file.SetCursor(cursor);
    }
    if (c.bHasIdentifier)
        m_iGameIdentifier = c.iIdentifier;
    if (c.bHasStoredText)
    {
        m_sStoredText = c.sStoredText;
        m_iStoredFlag = c.iStoredFlag;
    }
    if (c.bHasPlugins)
    {
        m_aNativePlugins.RemoveAll(false);
        for (u32 i = 0; i < c.aPlugins.GetCount(); ++i)
        {
            if (c.aPlugins[i].IsEmpty())
                Log::Warning(LogCategory::kLoadSave, "Invalid native plugin reference, discarding it");
            else
                AddReferencedNativePlugin(c.aPlugins[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Options

void Game::SetOption(u32 index, u32 value, bool apply)
{
    // An index outside the slots is ignored without a message.
    if (index >= kOptionCount)
        return;
    // The value is stored before anything acts on it, as ApplyOption may read other slots. It
    // stays stored even if ApplyOption rejects it: a shadow buffer size of 300 remains in the slot
    // while the shadow map keeps its size.
    m_aOptions[index] = value;
    if (!apply)
        return;
    // A host that handles options hears of the change before the engine applies it.
    if (m_pHost->Provides(GameHost::kCallOption))
        m_pHost->Option(this, index, value);
    ApplyOption(index, value);
}

// Pushes one value to the device, renderer, input or sound object concerned. Most of these may be
// missing, in which case the setting waits in its slot. Presets write their derived values
// straight into m_aOptions and not through SetOption, so the host is not called for those.
void Game::ApplyOption(u32 index, u32 x)
{
    Kernel* kernel = Kernel::GetInstance();
    GFXDevice* device = kernel->GetGFXDevice();
    switch (index)
    {
    case kOptionFullscreen:
        // A host that handles options has already been given this value by SetOption, and
        // switching the window is left to it. Otherwise the size comes from the width and height
        // slots as they stand now, so those need to be set before this option.
        if (!m_pHost->Provides(GameHost::kCallOption) && device)
        {
            if (x == 0)
                device->SwitchToWindowed();
            else
                device->SwitchToFullScreen((u16)m_aOptions[kOptionFullscreenWidth],
                                           (u16)m_aOptions[kOptionFullscreenHeight]);
        }
        break;
    case kOptionTexturesQuality:
        if (x <= 4)
        {
            // Quality 0 to 4 gives 1, 2, 4, 8 or 16 samples. With quality 3 on a device limited to
            // 4, the device gets 4 while the anisotropy slot records the requested 8.
            const u32 level = 1u << x;
            if (device)
                device->iTextureAnisotropy =
                    device->oCaps.iMaxTextureAnisotropy < level ? device->oCaps.iMaxTextureAnisotropy : level;
            m_aOptions[kOptionTexturesAnisotropyLevel] = level;
        }
        break;
    case kOptionDynamicShadowsQuality:
    {
        Renderer* renderer = kernel->GetMainRenderer();
        RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr;
        // Level 0 only switches shadows off. The detail slots keep their values.
        if (x == 0)
        {
            if (shadows)
                shadows->EnableDynamicShadows(false);
        }
        else if (x <= 5)
        {
            // The tables are indexed by level minus one. Level 4, for instance, gives 4 cascades,
            // soft shadows and 4 PCF samples, and level 1 gives 3 cascades, hard shadows and no
            // PCF samples.
            static const u16 kCascades[5] = {3, 3, 4, 4, 4};
            static const bool kSoft[5] = {false, true, true, true, true};
            static const u16 kPCF[5] = {0, 0, 0, 4, 8};
            if (shadows)
            {
                shadows->EnableDynamicShadows(true);
                shadows->EnableCascadedShadows(true);
                shadows->SetShadowMapSize(1024);
                shadows->SetShadowCascadeCount(kCascades[x - 1]);
                shadows->EnableSoftShadows(kSoft[x - 1]);
                shadows->SetShadowPCFSampleCount(kPCF[x - 1]);
            }
            // The detail slots follow the preset even without a shadow manager, so that reading
            // them gives what the level stands for.
            m_aOptions[kOptionDynamicShadowsBufferCount] = kCascades[x - 1];
            m_aOptions[kOptionDynamicShadowsBufferSize] = 1024;
            m_aOptions[kOptionDynamicShadowsScreenSpaceBlur] = kSoft[x - 1] ? 1 : 0;
            m_aOptions[kOptionDynamicShadowsPCFSampleCount] = kPCF[x - 1];
        }
        break;
    }
    case kOptionSwapInterval:
        if (x <= 4 && device)
            device->SetSwapInterval((int)x);
        break;
    case kOptionShadersQuality:
        if (x <= 2 && device)
        {
            // Without a fixed function path the device cannot draw without programs, so they stay
            // on even at the lowest quality. Level 0 uses programs only in that case, level 1 adds
            // vertex programs where supported, and level 2 adds fragment programs where supported.
            const bool noFixed = !device->oCaps.bHasFixedFunctionPath;
            device->bUseVertexPrograms = x == 0 ? noFixed : device->oCaps.bSupportsVertexPrograms;
            device->bUseFragmentPrograms = x == 2 ? device->oCaps.bSupportsFragmentPrograms : noFixed;
        }
        break;
    case kOptionViewportRotation:
        if (x <= 3)
        {
            // Value 1 turns by -90 degrees and 3 by 90. The device, the input and the user
            // interface all get the same angle, otherwise touches and drawing would disagree.
            static const i16 kAngles[4] = {0, -90, 180, 90};
            const i16 angle = kAngles[x];
            if (device)
                device->iOrientationAngle = angle;
            if (kernel->GetINPDevice())
                kernel->GetINPDevice()->SetViewportRotation(angle);
            SystemUtils::SetUserInterfaceRotation(angle);
        }
        break;
    case kOptionDynamicShadowsBufferCount:
        if (x >= 1 && x <= 4)
        {
            Renderer* renderer = kernel->GetMainRenderer();
            if (RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr)
            {
                // A single buffer means no cascades, so 1 switches cascading off and 2 to 4 switch
                // it on.
                shadows->EnableCascadedShadows(x > 1);
                shadows->SetShadowCascadeCount((u16)x);
            }
        }
        else
            Log::Warning(LogCategory::kNone, "kOptionDynamicShadowsBufferCount : invalid parameter (use 1, 2, 3 or 4)");
        break;
    case kOptionDynamicShadowsBufferSize:
        // Only these powers of two are accepted, and the largest, 4096, fits the u16 that the
        // shadow manager takes.
        if (x == 128 || x == 256 || x == 512 || x == 1024 || x == 2048 || x == 4096)
        {
            Renderer* renderer = kernel->GetMainRenderer();
            if (RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr)
                shadows->SetShadowMapSize((u16)x);
        }
        else
            Log::Warning(LogCategory::kNone,
                         "kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)");
        break;
    case kOptionDynamicShadowsScreenSpaceBlur:
    {
        Renderer* renderer = kernel->GetMainRenderer();
        if (RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr)
            shadows->EnableSoftShadows(x != 0);
        break;
    }
    case kOptionDynamicShadowsPCFSampleCount:
        // Other counts are ignored without a warning, unlike the buffer options above.
        if (x == 0 || x == 4 || x == 8)
        {
            Renderer* renderer = kernel->GetMainRenderer();
            if (RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr)
                shadows->SetShadowPCFSampleCount((u16)x);
        }
        break;
    case kOptionDynamicShadowsConstantSampling:
    {
        Renderer* renderer = kernel->GetMainRenderer();
        if (RendererShadowManager* shadows = renderer ? renderer->GetShadowManager() : nullptr)
            shadows->EnableFixedResolution(x != 0);
        break;
    }
    case kOptionHardwareOcclusion:
    {
        if (Renderer* renderer = kernel->GetMainRenderer())
            renderer->GetOcclusionManager()->SetEnabled(x != 0);
        break;
    }
    case kOptionAudioMasterVolume:
        if (kernel->GetSNDDevice())
            kernel->GetSNDDevice()->SetMasterVolume((f32)x * 0.01f);
        break;
    case kOptionTexturesAnisotropyLevel:
        // The device limit caps the value, so 16 on a device that allows 8 sets 8. The slot still
        // holds 16.
        if ((x == 1 || x == 2 || x == 4 || x == 8 || x == 16) && device)
            device->iTextureAnisotropy = device->oCaps.iMaxTextureAnisotropy < x ? device->oCaps.iMaxTextureAnisotropy : x;
        break;
    case kOptionTexturesMipmapBias:
        if (device)
        {
            f32 bias;
            // The slot carries the bits of a float. They are copied and not converted: 0x3F800000
            // has to become 1.0, where a cast would give about a billion.
            std::memcpy(&bias, &x, 4);
            if (bias > device->oCaps.fMaxMipmapBias)
                bias = device->oCaps.fMaxMipmapBias;
            // The limit applies on both sides of zero: with a maximum of 4, a bias of -6 becomes
            // -4.
            if (bias < -device->oCaps.fMaxMipmapBias)
                bias = -device->oCaps.fMaxMipmapBias;
            device->fMipmapBias = bias;
        }
        break;
    // Slots without a case, such as the fullscreen width and height, have no effect of their own
    // and are only stored.
    default:
        break;
    }
}

} // namespace EngineCore
} // namespace Halvane
