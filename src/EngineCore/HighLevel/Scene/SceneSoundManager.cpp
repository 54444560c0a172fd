#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

SceneSoundManager::SceneSoundManager()
    : m_pScene(nullptr), m_pCurrentMusic(nullptr), m_iCurrentChannel(-1), m_pNextMusic(nullptr), m_iNextChannel(-1),
      m_iCurrentStart(0), m_iNextStart(0),
      m_fCrossFadeTime(0.5f), m_fCrossFadeElapsed(0.0f), m_fVolume(0.0f), m_fTargetVolume(1.0f), m_fVolumeTime(0.5f)
{
}

SceneSoundManager::~SceneSoundManager()
{
    RemoveAllReferencedMusics();
}

SNDDevice* SceneSoundManager::Device()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetSNDDevice() : nullptr;
}

void SceneSoundManager::DropMusicSlots()
{
    // A music left playing without a slot would loop on with nothing able
    // to stop it. Only a music this manager still plays is stopped: every
    // scene's music shares the one music channel, and a scene cleared after
    // the next one started its music (a level change) would silence it.
    if (SNDDevice* device = Device())
    {
        const bool current = m_iCurrentChannel >= 0 && device->HoldsStart(m_iCurrentChannel, m_iCurrentStart);
        const bool next = m_iNextChannel >= 0 && device->HoldsStart(m_iNextChannel, m_iNextStart);
        if (current)
            device->StopChannel(m_iCurrentChannel);
        if (next && !(current && m_iNextChannel == m_iCurrentChannel))
            device->StopChannel(m_iNextChannel);
    }
    if (m_pCurrentMusic)
        m_pCurrentMusic->Release();
    if (m_pNextMusic)
        m_pNextMusic->Release();
    m_pCurrentMusic = m_pNextMusic = nullptr;
    m_iCurrentChannel = m_iNextChannel = -1;
}

void SceneSoundManager::AddReferencedMusic(SNDMusic* music)
{
    if (!music || m_aMusics.Contains(music))
        return;
    if (m_aMusics.Add(music) != kInvalidIndex)
        music->AddRef();
}

void SceneSoundManager::RemoveReferencedMusicAt(u32 index)
{
    if (index >= m_aMusics.GetCount())
        return;
    m_aMusics[index]->Release();
    m_aMusics.RemoveAt(index);
}

void SceneSoundManager::RemoveReferencedMusic(SNDMusic* music)
{
    u32 index;
    if (music && m_aMusics.Search(music, index))
        RemoveReferencedMusicAt(index);
}

void SceneSoundManager::Clear()
{
    CallTrace::Record("SceneSoundManager::Clear");
    RemoveAllReferencedMusics();
}

void SceneSoundManager::RemoveAllReferencedMusics()
{
    DropMusicSlots();
    for (u32 i = 0; i < m_aMusics.GetCount(); ++i)
        m_aMusics[i]->Release();
    m_aMusics.RemoveAll(true);
}

void SceneSoundManager::SetNextMusic(u32 index, f32 fadeTime)
{
    SetNextMusicAdditional(index < m_aMusics.GetCount() ? m_aMusics[index] : nullptr, fadeTime);
}

void SceneSoundManager::SetNextMusicAdditional(SNDMusic* music, f32 fadeTime)
{
    if (music == m_pNextMusic)
        return;
    SNDDevice* device = Device();
    // A fade-in still running is cut off.
    if (m_iNextChannel != -1 && m_iNextChannel != m_iCurrentChannel && device)
        device->StopChannel(m_iNextChannel);
    if (m_pNextMusic)
        m_pNextMusic->Release();
    m_pNextMusic = nullptr;
    m_fCrossFadeTime = fadeTime;
    m_fCrossFadeElapsed = 0.0f;
    if (music)
    {
        m_pNextMusic = music;
        music->AddRef();
        m_iNextChannel = device ? device->PlayMusic(music, 0.0f, true, 0.0f) : -1;
        m_iNextStart = device ? device->GetChannelStartCount(m_iNextChannel) : 0;
    }
    else
        m_iNextChannel = -1;
}

void SceneSoundManager::SetMusicVolume(f32 target, f32 time)
{
    // NaN (a script's 0/0) reads as 0, as it does for the sounds of objects
    // and of the HUD: kept, it never compared as reached nor as different,
    // and the music went on at its old volume while every sound went silent.
    m_fTargetVolume = std::isnan(target) ? 0.0f : target;
    m_fVolumeTime = time;
}

f32 SceneSoundManager::GetCurrentMusicLength() const
{
    return m_pCurrentMusic ? m_pCurrentMusic->GetLength() : 0.0f;
}

f32 SceneSoundManager::GetCurrentMusicPlaybackCursor() const
{
    return m_pCurrentMusic ? m_pCurrentMusic->GetCursor() : 0.0f;
}

void SceneSoundManager::RunOneFrame(f32 dt)
{
    CallTrace::Record("SceneSoundManager::RunOneFrame");
    if (std::fabs(m_fVolume - m_fTargetVolume) >= 1e-6f)
    {
        if (m_fVolumeTime > 1e-6f)
        {
            m_fVolume += dt * (m_fTargetVolume - m_fVolume) / m_fVolumeTime;
            m_fVolume = m_fVolume < 0.0f ? 0.0f : m_fVolume > 1.0f ? 1.0f : m_fVolume;
            m_fVolumeTime = m_fVolumeTime - dt > 0.0f ? m_fVolumeTime - dt : 0.0f;
        }
        else
        {
            // Held within 0 to 1 as a fade is: a target of 2 set at once
            // would read 2 while the mixer plays at 1, and a cross-fade
            // from it would hold the outgoing music at full volume.
            m_fVolume = m_fTargetVolume < 0.0f ? 0.0f : m_fTargetVolume > 1.0f ? 1.0f : m_fTargetVolume;
        }
    }

    SNDDevice* device = Device();
    if (m_pCurrentMusic == m_pNextMusic)
    {
        if (m_iCurrentChannel >= 0 && device)
            device->SetMusicChannelVolume(m_iCurrentChannel, m_fVolume);
        return;
    }
    if (m_fCrossFadeElapsed >= m_fCrossFadeTime)
    {
        // Both musics share the back end's one music channel: stopping it
        // would stop the music that comes in.
        if (m_iCurrentChannel >= 0 && m_iCurrentChannel != m_iNextChannel && device)
            device->StopChannel(m_iCurrentChannel);
        if (m_pNextMusic)
            m_pNextMusic->AddRef();
        if (m_pCurrentMusic)
            m_pCurrentMusic->Release();
        m_pCurrentMusic = m_pNextMusic;
        m_iCurrentChannel = m_iNextChannel;
        m_iCurrentStart = m_iNextStart;
        m_iNextChannel = -1;
        m_fCrossFadeTime = 0.0f;
        m_fCrossFadeElapsed = 0.0f;
    }
    else
    {
        const f32 u = m_fCrossFadeTime < 1e-6f ? 0.0f : m_fCrossFadeElapsed / m_fCrossFadeTime;
        if (device)
        {
            if (m_iCurrentChannel >= 0)
                device->SetMusicChannelVolume(m_iCurrentChannel, (1.0f - u) * m_fVolume);
            if (m_iNextChannel >= 0)
                device->SetMusicChannelVolume(m_iNextChannel, u * m_fVolume);
        }
    }
    m_fCrossFadeElapsed += dt;
}

void SceneSoundManager::Reinit()
{
    CallTrace::Record("SceneSoundManager::Reinit");
    DropMusicSlots();
    m_fTargetVolume = 1.0f;
    m_fVolumeTime = 0.5f;
    m_fVolume = 0.0f;
    m_fCrossFadeTime = 0.5f;
    m_fCrossFadeElapsed = 0.0f;
}

void SceneSoundManager::Copy(const SceneSoundManager& other)
{
    RemoveAllReferencedMusics();
    for (u32 i = 0; i < other.m_aMusics.GetCount(); ++i)
        AddReferencedMusic(other.m_aMusics[i]);
}

bool SceneSoundManager::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out,
                                                  bool onlyModified) const
{
    if (typeFilter != Resource::kTypeMusic && typeFilter != Resource::kTypeAll)
        return false;
    bool added = false;
    for (u32 i = 0; i < m_aMusics.GetCount(); ++i)
    {
        const SNDMusic* m = m_aMusics[i];
        if (onlyModified && !m->HasBeenModified())
            continue;
        const ResourceRef ref(Resource::kTypeMusic, m->GetName());
        if (!out.Contains(ref) && out.Add(ref) != kInvalidIndex)
            added = true;
    }
    return added;
}

bool SceneSoundManager::Save(File& file) const
{
    file << (u8)1;
    file << m_aMusics.GetCount();
    for (u32 i = 0; i < m_aMusics.GetCount(); ++i)
        file << m_aMusics[i]->GetNameForSave();
    return true;
}

bool SceneSoundManager::Load(File& file)
{
    u8 version = 0;
    u32 count = 0;
    file >> version;
    file >> count;
    // Every name takes at least its 4-byte length: a count larger than the
    // data keeps the names it holds.
    count = CapCountToData(count, 4, file.GetRemaining());
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    for (u32 i = 0; i < count && file.GetRemaining() >= 4; ++i)
    {
        String name;
        file >> name;
        if (name.GetTextLength() == 0 || !factory)
            continue;
        if (Resource* r = factory->GetResource(Resource::kTypeMusic, kernel->GetPackName() + name))
        {
            AddReferencedMusic(static_cast<SNDMusic*>(r));
            r->Release();
        }
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
