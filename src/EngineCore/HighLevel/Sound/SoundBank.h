// Sound bank resource (type 18, "SoundBanks/", "snb"): the numbered sounds an
// object can play, each entry holding one reference on its sound.
// File: the common header (version 2), u32 count, then per sound in
// ascending id: u32 id (version 1: the index in the file), String name.
#pragma once

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class SNDSound;

class SoundBank : public Resource
{
public:
    static constexpr u8 kVersion = 2;

    // An empty bank with count 1; false and null when memory runs out.
    static bool Create(SoundBank*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    bool Reload() override { return Load(); }
    bool Save() override;
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;

    // Same sound under the id: nothing; another sound replaces it (null
    // removes the entry). Takes one reference on a stored sound.
    bool SetSound(u32 id, SNDSound* sound);
    SNDSound* GetSound(u32 id) const;
    u32 GetSoundCount() const { return m_aSounds.GetCount(); }
    void RemoveAllSounds();
    void RemoveSoundEntryAt(u32) {}
    // The largest id + 1; 0 for an empty bank.
    u32 GetSoundIDLimit() const { return m_iSoundIDLimit; }
    void ComputeSoundIDLimit();

    SoundBank() : Resource(kTypeSoundBank), m_iSoundIDLimit(0) { AddFlags(kFlagSaveable); }
    ~SoundBank() override { RemoveAllSounds(); }

private:
    IntegerHashTable<SNDSound*, 20> m_aSounds;
    u32 m_iSoundIDLimit;
};

} // namespace EngineCore
} // namespace Halvane
