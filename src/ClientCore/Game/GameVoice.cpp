/*
 * Sets up a remote voice's decoding stream, puts it in or takes it out of the device's converter,
 * and derives its two gains from where speaker and listener stand. One flag records whether the
 * device holds the stream, so repeated calls have no further effect.
 */
#include "ClientCore/Game/GameVoice.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace ClientCore {

using EngineCore::Object;

void GameVoice::SetFormat(u32 frequency, u32 channels)
{
    // Bytes of the former format would decode as noise in the new one.
    m_oStream.LockInputAudioBuffer();
    m_oStream.DropInputAudioBuffer();
    m_oStream.UnlockInputAudioBuffer();
    m_oStream.SetMode(EngineCore::SNDStream::kModeDecode | EngineCore::SNDStream::kModeMixed);
    // Large values are capped, not refused: 300 channels become 255, and a frequency of 70000
    // becomes 65535.
    m_oStream.SetAudioChannelCount((int)(channels > 255 ? 255 : channels));
    m_oStream.SetAudioFrequency((int)(frequency > 0xFFFF ? 0xFFFF : frequency));
}

void GameVoice::Register()
{
    // A failed registration leaves the flag false, so a later call tries again.
    if (!m_bRegistered && m_pDevice)
        m_bRegistered = m_pDevice->RegisterStream(&m_oStream);
}

void GameVoice::Unregister()
{
    if (m_bRegistered && m_pDevice)
        m_pDevice->UnregisterStream(&m_oStream);
    m_bRegistered = false;
}

void GameVoice::ComputeGains(EngineCore::Game* game, EngineCore::GamePlayer* speaker, f32& first, f32& second)
{
    // Written before any return, so a null game or speaker still yields usable gains.
    first = second = 1.0f;
    EngineCore::GamePlayer* local = game ? game->GetCurrentPlayer() : nullptr;
    Object* source = speaker ? speaker->GetSoundSourceObject() : nullptr;
    if (!local || !source)
        return;
    Object* listener = local->GetSoundSourceObject();
    if (!listener)
        listener = local->GetActiveCamera() ? local->GetActiveCamera() : local->GetMainCamera();
    if (!listener)
        return;
    // Reference distance and rolloff come from the listening player, not the speaker.
    VoiceGains::Compute(source->GetGlobalTranslation(), listener->GetGlobalTranslation(), listener->GetGlobalXAxis(),
                        local->GetSoundSourceReferenceDistance(), local->GetSoundSourceRolloffFactor(), first,
                        second);
}

} // namespace ClientCore
} // namespace Halvane
