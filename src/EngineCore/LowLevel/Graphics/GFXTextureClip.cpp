#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

bool GFXTextureClip::Create(GFXTextureClip*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate texture clip.");
        return false;
    }
    return true;
}

GFXTextureClip::GFXTextureClip() : Resource(kTypeTextureClip), m_fValue(1.0f)
{
    AddFlags(kFlagSaveable);
}

GFXTextureClip::~GFXTextureClip()
{
    RemoveAllTextures();
    m_aTextures.RemoveAll(true);
}

bool GFXTextureClip::AddTexture(GFXTexture* texture)
{
    if (!texture || m_aTextures.Add(texture) == kInvalidIndex)
        return false;
    texture->AddRef();
    return true;
}

bool GFXTextureClip::AddTexture(GFXTexture* texture, u32&)
{
    return AddTexture(texture);
}

void GFXTextureClip::RemoveTextureAt(u32 index)
{
    if (index >= m_aTextures.GetCount())
        return;
    GFXTexture* texture = m_aTextures[index];
    m_aTextures.RemoveAt(index, 1);
    texture->Release();
}

void GFXTextureClip::RemoveTexture(GFXTexture* texture)
{
    if (!texture)
        return;
    for (u32 i = m_aTextures.GetCount(); i-- > 0;)
        if (m_aTextures[i] == texture)
            RemoveTextureAt(i);
}

void GFXTextureClip::RemoveAllTextures()
{
    while (m_aTextures.GetCount())
        RemoveTextureAt(0);
}

GFXTexture* GFXTextureClip::GetTextureAtTime(f32 time) const
{
    const u32 count = m_aTextures.GetCount();
    if (!count)
        return nullptr;
    const f32 fraction = time - std::floor(time);
    // NaN and rounding up to the count both give the first frame.
    const f32 at = fraction * (f32)count;
    const u32 index = at >= 0.0f && at < (f32)count ? (u32)at : 0;
    return m_aTextures[index < count ? index : 0];
}

bool GFXTextureClip::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    u32 count = 0;
    file >> count;
    // Every stored name takes at least its 4-byte length: a count beyond the
    // bytes would otherwise ask the factory for billions of empty names.
    if (count > file.GetRemaining() / 4)
        count = file.GetRemaining() / 4;
    ResourceFactory* factory = GetFactory();
    const String packName = GFXResourceHost::Get()->GetPackName();
    for (u32 i = 0; i < count; ++i)
    {
        String name;
        file >> name;
        String fullName = packName;
        fullName += name;
        Resource* texture = factory ? factory->GetResource(kTypeTexture, fullName) : nullptr;
        if (!texture)
        {
            Log::Warning(LogCategory::kLoadSave, "Could not load texture");
            continue;
        }
        AddTexture(static_cast<GFXTexture*>(texture));
        texture->Release();
    }
    if (version >= 2)
        file >> m_fValue;
    file.Close();
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXTextureClip::Reload()
{
    RemoveAllTextures();
    return Load();
}

bool GFXTextureClip::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    file << m_aTextures.GetCount();
    for (u32 i = 0; i < m_aTextures.GetCount(); ++i)
        file << m_aTextures[i]->GetNameForSave();
    file << m_fValue;
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

bool GFXTextureClip::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                               bool) const
{
    if (typeFilter != kTypeAll && typeFilter != kTypeTexture)
        return false;
    bool added = false;
    for (u32 i = 0; i < m_aTextures.GetCount(); ++i)
    {
        const GFXTexture* texture = m_aTextures[i];
        if (onlyModified && !texture->HasBeenModified())
            continue;
        const ResourceRef ref(kTypeTexture, texture->GetName());
        if (!out.Contains(ref))
        {
            out.Add(ref);
            added = true;
        }
    }
    return added;
}

} // namespace EngineCore
} // namespace Halvane
