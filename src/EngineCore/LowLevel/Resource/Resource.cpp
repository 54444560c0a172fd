/*
 * Turns a resource's type and name into file paths, opens those files, and writes or checks the
 * header that stands before the body. What depends on the running kernel (home directory, factory,
 * header kind, editor mode) is asked of the installed ResourceOwner, or of a default one while
 * none is installed. Saving goes from OpenForSaveAndSaveHeader through OpenForSave to GetSavePath;
 * loading goes from OpenForLoadAndCheckHeader through OpenForLoad to GetLoadPath. The destructor
 * takes the resource out of the factory's lists, so the owner must still lead to that factory
 * while it lists resources.
 */
#include "EngineCore/LowLevel/Resource/Resource.h"

#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"

#include <new>

namespace Halvane {
namespace EngineCore {

const char* const Resource::kImportPrefix = "@@ImPOrT@@";

// Must equal the letter count of kImportPrefix, 2 + 6 + 2 = 10: GetNameForSave cuts by this number
// and does not measure the prefix.
static const u32 kImportPrefixLength = 10;

namespace {

// What a kernel not yet started answers.
class DefaultResourceOwner final : public ResourceOwner
{
public:
    ResourceFactory* GetResourceFactory() const override { return nullptr; }
    const String& GetHomeDirectory() const override
    {
        // Static because the caller gets a reference, which has to outlive the call.
        static const String sEmpty;
        return sEmpty;
    }
    // "NcX", the kind every file is written with unless the owner says otherwise.
    u8 GetResourceHeaderKind() const override { return 3; }
    bool IsEditorMode() const override { return false; }
    bool GetWillShutdown() const override { return false; }
};

const DefaultResourceOwner oDefaultOwner{};
const ResourceOwner* pOwner = nullptr;

} // namespace

// Keeps the pointer alone, so the owner must stay alive until another one is installed; null
// brings the default back.
void ResourceOwner::Install(const ResourceOwner* owner)
{
    pOwner = owner;
}

// Never null, so callers use the result without a check. The factory it hands out can be null and
// does need one.
const ResourceOwner* ResourceOwner::Get()
{
    return pOwner ? pOwner : &oDefaultOwner;
}

// The header kind starts as the owner's and gives way to the file's own once
// OpenForLoadAndCheckHeader accepts a tag. Edition data is made in editor mode alone; without it
// SaveEditionData and LoadEditionData answer false.
Resource::Resource(Type type)
    : m_eType(type), m_iFlags(0), m_pEditionData(nullptr),
      m_iHeaderKind(ResourceOwner::Get()->GetResourceHeaderKind())
{
    // This first reference belongs to whoever creates the resource.
    m_iRefCount = 1;
    // The store writes its files with the kernel's header kind.
    if (ResourceOwner::Get()->IsEditorMode() &&
        Memory::Alloc<EditionData>(m_pEditionData, false, __FILE__, __LINE__, 0))
        new (m_pEditionData) EditionData(m_iHeaderKind);
}

// The persistent flag decides which of the factory's lists is searched, so it must match how the
// resource was entered. The name is emptied last because RemovePersistantResource finds the entry
// by it.
Resource::~Resource()
{
    if (ResourceFactory* factory = ResourceOwner::Get()->GetResourceFactory())
    {
        if (m_iFlags & kFlagPersistent)
            factory->RemovePersistantResource(this);
        else
            factory->RemoveTemporaryResource(this);
    }
    QOV_FREE(EditionData, m_pEditionData);
    m_sName.Empty();
}

bool Resource::SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool, bool) const
{
    return false;
}

ResourceFactory* Resource::GetFactory()
{
    return ResourceOwner::Get()->GetResourceFactory();
}

String Resource::GetNameForSave() const
{
    // "@@ImPOrT@@door" has 14 letters, so Mid(10, 4) leaves "door".
    if (m_sName.BeginsBy(String(kImportPrefix)))
        return m_sName.Mid(kImportPrefixLength, m_sName.GetTextLength() - kImportPrefixLength);
    return m_sName;
}

// Folder and default extension of this resource's type; the factory's
// "Unknown/" and "xxx" (with a warning) for a type it does not know.
static void GetTypeFolderAndExtension(u32 type, String& folder, String& extension)
{
    // Without a factory the same fallback values are used, but no warning is logged.
    ResourceFactory* factory = Resource::GetFactory();
    if (!factory)
    {
        folder = "Unknown/";
        extension = "xxx";
        return;
    }
    folder = factory->GetTypeDirectory(type);
    extension = factory->GetTypeDefaultExtension(type);
}

// The folder part of the name goes before the base directory, not after the type folder: "a\b"
// becomes home + "a/" + "Resources/" + type folder + "b." + extension. A name without a separator
// keeps an empty folder part.
String Resource::GetLoadPath(const char* extension) const
{
    String typeFolder, defaultExtension;
    GetTypeFolderAndExtension(m_eType, typeFolder, defaultExtension);
    // A backslash in a name separates folders like "/".
    String name(m_sName);
    name.Replace('\\', '/');
    String folderPart, filePart;
    const u32 slash = name.FindLast("/", 0, kInvalidIndex, true, false);
    if (slash == kInvalidIndex)
        filePart = name;
    else
    {
        folderPart = name.Left(slash + 1);
        filePart = name.Mid(slash + 1, name.GetTextLength() - slash - 1);
    }
    String path = ResourceOwner::Get()->GetHomeDirectory();
    path += folderPart;
    path += ResourceFactory::GetBaseDirectory();
    path += typeFolder;
    path += filePart;
    path += ".";
    path += extension ? String(extension) : defaultExtension;
    return path;
}

// home + "Resources/" + type folder + name + "." + extension (the type's
// default one when extension is null).
String Resource::GetPathInTypeFolder(const String& name, const char* extension) const
{
    String typeFolder, defaultExtension;
    GetTypeFolderAndExtension(m_eType, typeFolder, defaultExtension);
    String path = ResourceOwner::Get()->GetHomeDirectory();
    path += ResourceFactory::GetBaseDirectory();
    path += typeFolder;
    String relative(name);
    relative.Replace('\\', '/'); // a backslash in a name separates folders
    path += relative;
    path += ".";
    path += extension ? String(extension) : defaultExtension;
    return path;
}

String Resource::GetSavePath() const
{
    return GetPathInTypeFolder(GetNameForSave(), nullptr);
}

String Resource::GetEditionDataPath(const String& name) const
{
    return GetPathInTypeFolder(name, "edf");
}

bool Resource::OpenForLoad(File& file, bool binary, const char* extension) const
{
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a resource file with an empty name");
        return false;
    }
    const String path = GetLoadPath(extension);
    const bool stream = ResourceFactory::CanResourceTypeBeStreamed(m_eType);
    if (!file.OpenForLoad(path.CStr(), binary, "", true, nullptr, stream))
    {
        Log::WarningF(LogCategory::kLoadSave, "Cannot open resource file '%s' for load", LogBytes(path.CStr()).CStr());
        return false;
    }
    // An empty file counts as a failed load. It is closed here because callers take false to mean
    // that nothing is left open.
    if (file.GetStream().GetSize() == 0)
    {
        file.Close();
        return false;
    }
    return true;
}

bool Resource::OpenForSave(File& file, bool binary) const
{
    if (m_sName.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to save a resource with no file name");
        return false;
    }
    if (!(m_iFlags & kFlagSaveable))
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to save a resource that cannot be saved");
        return false;
    }
    const String path = GetSavePath();
    return file.OpenForSave(path.CStr(), binary, 1048576);
}

// A kind outside 1 to 3 does not survive a round trip: 7 is written as "NcX" and read back as 3.
const char* Resource::GetHeaderTag(u8 kind)
{
    return kind == 1 ? "NcP" : kind == 2 ? "NcI" : "NcX";
}

u8 Resource::GetHeaderKindFromTag(const String& tag)
{
    if (tag == "NcX")
        return 3;
    if (tag == "NcI")
        return 2;
    if (tag == "NcP")
        return 1;
    return 0;
}

// The tag goes first and the version second, the order in which OpenForLoadAndCheckHeader reads
// them. On true the file is left open, placed for the body.
bool Resource::OpenForSaveAndSaveHeader(File& file, u8 version) const
{
    if (!OpenForSave(file, true))
        return false;
    file << String(GetHeaderTag(m_iHeaderKind));
    file << version;
    return true;
}

bool Resource::OpenForLoadAndCheckHeader(File& file, u8& version, u8 newestVersion)
{
    if (!OpenForLoad(file, true, nullptr))
        return false;
    // The tag is three letters: a longer length is refused before reading it,
    // so a corrupt length cannot make the reader take a large block. The tag
    // record (u32 length, 3 letters) and the version byte must all be there.
    String tag;
    // 8 is 4 bytes of length, 3 letters and 1 version byte. With less left the tag stays empty,
    // gets kind 0 and is refused below.
    if (file.GetRemaining() >= 8)
        file.GetSecureString(tag, 3);
    const u8 kind = GetHeaderKindFromTag(tag);
    if (kind == 0)
    {
        Log::WarningF(LogCategory::kLoadSave, "Trying to load corrupted resource file '%s'", LogBytes(m_sName.CStr()).CStr());
        file.Close();
        return false;
    }
    // Kept so that a later save writes the tag the file came with.
    m_iHeaderKind = kind;
    file >> version;
    // A newer version only warns: the call still succeeds, and the caller has to look at version
    // before reading the body.
    if (version > newestVersion)
        Log::WarningF(LogCategory::kLoadSave,
                      "Trying to load resource file '%s' which has been saved in a more recent format",
                      LogBytes(m_sName.CStr()).CStr());
    return true;
}

bool Resource::SaveEditionData() const
{
    if (!m_pEditionData)
        return false;
    const String path = GetEditionDataPath(GetNameForSave());
    if (m_pEditionData->GetEntryCount() > 0)
        return m_pEditionData->Save(path);
    // With no entries left, an older file is deleted; otherwise the next LoadEditionData would
    // bring its entries back.
    if (FileUtils::FileExists(path))
        FileUtils::DeleteFile(path);
    return true;
}

bool Resource::LoadEditionData()
{
    if (!m_pEditionData)
        return false;
    const String path = GetEditionDataPath(m_sName);
    return m_pEditionData->Load(path);
}

} // namespace EngineCore
} // namespace Halvane
