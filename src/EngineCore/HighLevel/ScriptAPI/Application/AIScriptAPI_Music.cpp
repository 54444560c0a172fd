// The "music" package: the background music of a scene, chosen by its number
// in the scene's music list or by resource name, cross-faded, faded out and
// set in volume through the scene's music manager. A handle that does not
// resolve to a scene fails before the body (the row's empty result).
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

// A number past the list fades to silence.
bool MusicPlay(ScriptCall&, Scene* scene, u32 index, f32 fadeTime)
{
    SceneSoundManager* m = scene->GetSoundManager();
    if (m)
        m->SetNextMusic(index, fadeTime);
    return m != nullptr;
}

bool MusicPause(ScriptCall&, Scene*, f32)
{
    Log::Warning(LogCategory::kScripting, "music.pause : not yet implemented");
    return true;
}

bool MusicStop(ScriptCall&, Scene* scene, f32 fadeTime)
{
    SceneSoundManager* m = scene->GetSoundManager();
    if (m)
        m->SetNextMusicAdditional(nullptr, fadeTime);
    return m != nullptr;
}

bool MusicSetVolume(ScriptCall&, Scene* scene, f32 volume, f32 fadeTime)
{
    SceneSoundManager* m = scene->GetSoundManager();
    if (m)
        m->SetMusicVolume(volume, fadeTime);
    return m != nullptr;
}

// Cursor over length of the current music, held within [0, 1].
bool MusicGetPlaybackProgress(ScriptCall&, Scene* scene, f32& rValue)
{
    SceneSoundManager* m = scene->GetSoundManager();
    if (!m)
        return false;
    const f32 length = m->GetCurrentMusicLength();
    const f32 p = std::fabs(length) < 1e-6f ? 0.0f : m->GetCurrentMusicPlaybackCursor() / length;
    rValue = !(p > 0.0f) ? 0.0f : (p >= 1.0f ? 1.0f : p);
    return true;
}

// An empty name fades to silence; a name no resource bears changes nothing.
bool MusicPlayAdditional(ScriptCall&, Scene* scene, String name, f32 fadeTime, bool& rOK)
{
    SceneSoundManager* m = scene->GetSoundManager();
    if (!m)
        return false;
    if (name.IsEmpty())
    {
        m->SetNextMusicAdditional(nullptr, fadeTime);
        return rOK = true, true;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* r = factory ? factory->GetResource(Resource::kTypeMusic, AIScriptAPICompleteResourceName(name)) : nullptr;
    if (!r)
        return rOK = false, true;
    m->SetNextMusicAdditional(static_cast<SNDMusic*>(r), fadeTime);
    r->Release();
    return rOK = true, true;
}

bool MusicEnableSpectrumAnalyzer(ScriptCall&, Scene* scene, bool enable)
{
    if (SceneSoundManager* m = scene->GetSoundManager())
        m->EnableMusicSpectrumAnalyzer(enable);
    return true;
}

bool MusicGetSpectrumLevel(ScriptCall&, Scene* scene, u32 band, f32& rValue)
{
    SceneSoundManager* m = scene->GetSoundManager();
    rValue = m ? m->GetMusicSpectrumAnalyzerValue(band) : 0.0f;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE music
#define QOV_PACKAGE_CLASS AIScriptAPI_Music
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/MusicRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
