// The scene's music: the musics the scene references, the music that plays,
// the one fading in, and the music volume eased towards a target. Music
// plays on the sound device's music channel; each music slot holds one
// reference. Scene file section: u8 version (1), u32 count, then the names.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class Scene;
class SNDDevice;
class SNDMusic;
struct ResourceRef;

class SceneSoundManager
{
public:
    static constexpr u32 kSilence = 0xFFFFFFFFu;

    SceneSoundManager();
    ~SceneSoundManager();

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }

    // Null or an already listed music does nothing.
    void AddReferencedMusic(SNDMusic* music);
    void RemoveReferencedMusicAt(u32 index);
    void RemoveReferencedMusic(SNDMusic* music);
    // Also drops (and stops) the current and the next music.
    void RemoveAllReferencedMusics();
    void Clear();
    u32 GetReferencedMusicCount() const { return m_aMusics.GetCount(); }
    SNDMusic* GetReferencedMusicAt(u32 index) const { return index < m_aMusics.GetCount() ? m_aMusics[index] : nullptr; }

    // Cross-fades to the listed music of that index; kSilence or an index
    // past the end fades to silence.
    void SetNextMusic(u32 index, f32 fadeTime);
    void SetNextMusicAdditional(SNDMusic* music, f32 fadeTime);
    void SetMusicVolume(f32 target, f32 time);
    f32 GetMusicVolume() const { return m_fVolume; }
    SNDMusic* GetCurrentMusic() const { return m_pCurrentMusic; }
    SNDMusic* GetNextMusic() const { return m_pNextMusic; }
    i32 GetCurrentMusicChannel() const { return m_iCurrentChannel; }
    i32 GetNextMusicChannel() const { return m_iNextChannel; }
    f32 GetCurrentMusicLength() const;
    f32 GetCurrentMusicPlaybackCursor() const;
    void SetCurrentMusicPlaybackCursor(f32) {}
    void EnableMusicSpectrumAnalyzer(bool) {}
    f32 GetMusicSpectrumAnalyzerValue(u32) const { return 0.0f; }

    void RunOneFrame(f32 dt);
    // Drops the current and the next music (stopping their channels) and
    // resets volume and fades; the list stays.
    void Reinit();
    void Copy(const SceneSoundManager& other);
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified) const;
    bool Save(File& file) const;
    // Adds to the list; names that do not load are skipped.
    bool Load(File& file);

private:
    SceneSoundManager(const SceneSoundManager&) = delete;
    SceneSoundManager& operator=(const SceneSoundManager&) = delete;

    static SNDDevice* Device();
    void DropMusicSlots();

    Scene* m_pScene;
    Array<SNDMusic*, 20> m_aMusics;
    SNDMusic* m_pCurrentMusic;
    i32 m_iCurrentChannel;
    SNDMusic* m_pNextMusic;
    i32 m_iNextChannel;
    // The device's start count of each channel when this manager started
    // its music there: every scene's music shares the one music channel.
    u32 m_iCurrentStart;
    u32 m_iNextStart;
    f32 m_fCrossFadeTime;
    f32 m_fCrossFadeElapsed;
    f32 m_fVolume;
    f32 m_fTargetVolume;
    f32 m_fVolumeTime;
};

} // namespace EngineCore
} // namespace Halvane
