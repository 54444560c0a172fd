/*
 * Keeps a table from clip ids to animation clips and moves it to and from a file. Loading checks
 * the header, then resolves each stored name through the resource factory and hands the clip to
 * SetClip, which takes the bank's own reference. That reference is given back when the entry is
 * replaced or removed, or when the whole table is cleared, as happens on destruction and before a
 * load. SetClip marks the bank modified, and a finished load or save clears the mark.
 */
#include "EngineCore/HighLevel/Animation/AnimBank.h"

#include "EngineCore/HighLevel/Animation/Private/AnimFileIO.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

bool AnimBank::Create(AnimBank*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate anim Bank");
        return false;
    }
    return true;
}

AnimBank::~AnimBank()
{
    RemoveAllClips();
}

bool AnimBank::SetClip(u32 id, AnimClip* clip)
{
    u32 index = 0;
    if (m_oClips.SearchIndex(id, index))
    {
        AnimClip* old = m_oClips.GetValueAt(index);
        if (old == clip)
            return true;
        // The new clip is referenced and stored before the old one is released below, so the table
        // never points at a clip that Release may just have destroyed.
        if (clip)
        {
            clip->AddRef();
            m_oClips.GetValueAt(index) = clip;
        }
        else
            m_oClips.RemoveAt(index);
        if (old)
            old->Release();
        AddFlags(kFlagModified);
        return true;
    }
    if (!clip)
        return true;
    // The reference is taken only after Add succeeds, so a failed insertion leaves nothing to give
    // back.
    if (!m_oClips.Add(id, clip))
        return false;
    clip->AddRef();
    AddFlags(kFlagModified);
    return true;
}

void AnimBank::RemoveAllClips()
{
    for (u32 i = 0; i < m_oClips.GetCount(); ++i)
        if (AnimClip* clip = m_oClips.GetValueAt(i))
            clip->Release();
    m_oClips.RemoveAll(true);
}

// Returns true only if this call added something to out. A clip stored under several ids is listed
// once, and so is one that out already held.
bool AnimBank::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified, bool) const
{
    if (typeFilter != kTypeAnimClip && typeFilter != kTypeAll)
        return false;
    bool added = false;
    for (u32 i = 0; i < m_oClips.GetCount(); ++i)
    {
        const AnimClip* clip = m_oClips.GetValueAt(i);
        if (!clip || (onlyModified && !clip->HasBeenModified()))
            continue;
        const ResourceRef ref(kTypeAnimClip, clip->GetName());
        if (out.Contains(ref))
            continue;
        out.Add(ref);
        added = true;
    }
    return added;
}

bool AnimBank::LoadBody(File& file, u8 version)
{
    RemoveAllClips();
    const u32 limit = AnimFileIO::Limit(file);
    // Nothing after the header refuses the bank: a bank that failed would
    // take the animation controllers of every object using it with it. A
    // missing count is an empty bank.
    u32 count = 0;
    if (AnimFileIO::Left(file, limit) >= 4)
        file >> count;
    else
        Log::WarningF(LogCategory::kAnimation, "Animation bank '%s' has no clip count", m_sName.CStr());
    ResourceFactory* factory = Resource::GetFactory();
    const String packName = GFXResourceHost::Get()->GetPackName();
    // Each entry is read from the bytes that remain: a count larger than the
    // file ends the loop at its first missing entry, the clips read so far
    // staying.
    for (u32 i = 0; i < count; ++i)
    {
        // Version 1 entries have no id, so the position counts, even for entries skipped below:
        // three names of which the second is empty fill ids 0 and 2.
        u32 id = i;
        String name;
        bool read = true;
        if (version >= 2)
        {
            read = AnimFileIO::Left(file, limit) >= 4;
            if (read)
                file >> id;
        }
        if (!read || !AnimFileIO::ReadString(file, limit, name))
        {
            Log::WarningF(LogCategory::kAnimation, "Animation bank '%s': clip entry %u of %u is missing or damaged",
                          m_sName.CStr(), i, count);
            break;
        }
        if (name.IsEmpty() || !factory)
            continue;
        String fullName = packName;
        fullName += name;
        Resource* clip = factory->GetResource(kTypeAnimClip, fullName);
        if (!clip)
            continue;
        // SetClip takes its own reference, so the one obtained from the factory is released right
        // after. If an id occurs twice in the file, the later clip replaces the earlier one.
        SetClip(id, static_cast<AnimClip*>(clip));
        clip->Release();
    }
    // SetClip raised the flag for the clips just read, though the bank does not differ from its
    // file.
    RemoveFlags(kFlagModified);
    return true;
}

// The table is emptied before the file is opened, so a bank whose file or header is refused ends
// up without clips.
bool AnimBank::Load()
{
    RemoveAllClips();
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    const bool ok = LoadBody(file, version);
    file.Close();
    return ok;
}

void AnimBank::SaveBody(File& file) const
{
    file << m_oClips.GetCount();
    for (u32 i = 0; i < m_oClips.GetCount(); ++i)
    {
        const AnimClip* clip = m_oClips.GetValueAt(i);
        // A null clip still writes its id and an empty name, which keeps the entries in step with
        // the count; LoadBody skips such a name.
        file << m_oClips.GetKeyAt(i) << (clip ? clip->GetNameForSave() : String());
    }
}

bool AnimBank::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    SaveBody(file);
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
