/*
 * Maps numeric ids to reference-counted sounds and reads and writes that table as a resource file.
 * SetSound is the path by which entries come in, from callers and from Load alike, and it keeps
 * the references, the modified flag and the id limit in step with the table. Load empties the bank
 * first, so it can also serve as a reload.
 */
#include "EngineCore/HighLevel/Sound/SoundBank.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace Halvane {
namespace EngineCore {

bool SoundBank::Create(SoundBank*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enough memory to allocate sound bank");
        return false;
    }
    return true;
}

bool SoundBank::SetSound(u32 id, SNDSound* sound)
{
    SNDSound** slot = m_aSounds.Get(id);
    if (slot)
    {
        // Setting the same sound again returns early, so the bank isn't marked as modified.
        if (*slot == sound)
            return true;
        (*slot)->Release();
        if (sound)
        {
            sound->AddRef();
            *slot = sound;
        }
        else
            m_aSounds.Remove(id);
    }
    else if (sound)
    {
        // The reference is taken only once the entry is stored, so a failed add leaves the sound's
        // count untouched.
        if (!m_aSounds.Add(id, sound))
            return false;
        sound->AddRef();
    }
    else
        return true;
    AddFlags(kFlagModified);
    ComputeSoundIDLimit();
    return true;
}

// The pointer is returned without a new reference; a caller that keeps it must add its own.
SNDSound* SoundBank::GetSound(u32 id) const
{
    SNDSound* const* slot = m_aSounds.Get(id);
    return slot ? *slot : nullptr;
}

void SoundBank::RemoveAllSounds()
{
    // The table holds raw pointers, so the references must be dropped before it is cleared.
    for (u32 i = 0; i < m_aSounds.GetCount(); ++i)
        if (SNDSound* s = m_aSounds.GetValueAt(i))
            s->Release();
    m_aSounds.RemoveAll(true);
    m_iSoundIDLimit = 0;
}

void SoundBank::ComputeSoundIDLimit()
{
    // The table keeps its keys in ascending order.
    const u32 n = m_aSounds.GetCount();
    // Ids 0, 3 and 7 give a limit of 8, though the bank holds three sounds.
    m_iSoundIDLimit = n ? m_aSounds.GetKeyAt(n - 1) + 1 : 0;
}

bool SoundBank::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                          bool) const
{
    if (typeFilter != kTypeSound && typeFilter != kTypeAll)
        return false;
    bool added = false;
    for (u32 i = 0; i < m_aSounds.GetCount(); ++i)
    {
        const SNDSound* s = m_aSounds.GetValueAt(i);
        if (!s || (onlyModified && !s->HasBeenModified()))
            continue;
        const ResourceRef ref(kTypeSound, s->GetName());
        // Several ids may share one sound, which is listed once; the result is true only if
        // something new was added.
        if (!out.Contains(ref) && out.Add(ref) != kInvalidIndex)
            added = true;
    }
    return added;
}

bool SoundBank::Load()
{
    RemoveAllSounds();
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kVersion))
        return false;
    u32 count = 0;
    file >> count;
    // Each entry takes at least 4 bytes (version 1: the name's length): a
    // count larger than the file keeps the entries it holds.
    count = CapCountToData(count, 4, file.GetRemaining());
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = GetFactory();
    for (u32 i = 0; i < count && file.GetRemaining() >= 4; ++i)
    {
        // A skipped entry still uses up its index: in version 1, an empty second name leaves ids 0
        // and 2.
        u32 id = i;
        if (version >= 2)
            file >> id;
        String name;
        file >> name;
        if (name.GetTextLength() == 0 || !factory)
            continue;
        const String full = kernel ? kernel->GetPackName() + name : name;
        if (Resource* r = factory->GetResource(kTypeSound, full))
        {
            SetSound(id, static_cast<SNDSound*>(r));
            // SetSound has taken the bank's own reference, so the one from the lookup is given
            // back.
            r->Release();
        }
    }
    ComputeSoundIDLimit();
    file.Close();
    RemoveFlags(kFlagModified);
    return true;
}

bool SoundBank::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kVersion))
        return false;
    file << m_aSounds.GetCount();
    for (u32 i = 0; i < m_aSounds.GetCount(); ++i)
    {
        const SNDSound* s = m_aSounds.GetValueAt(i);
        file << m_aSounds.GetKeyAt(i);
        // A null sound is written as an empty name, which Load skips.
        file << (s ? s->GetNameForSave() : String());
    }
    const bool ok = file.Close();
    RemoveFlags(kFlagModified);
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
