// A remote user's voice played through the sound device: the decoding
// stream that VoiceGains feeds, registered with the device (which mixes it
// into the output) while it has a format.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Messaging/VoiceGains.h"
#include "EngineCore/LowLevel/Sound/SNDVoiceStream.h"

namespace Halvane {
namespace EngineCore {
class Game;
class GamePlayer;
class SNDDevice;
} // namespace EngineCore
namespace ClientCore {

class GameVoice : public VoiceOutput
{
public:
    explicit GameVoice(EngineCore::SNDDevice* device) : m_pDevice(device) {}
    // Leaves the device's mix before the stream goes.
    ~GameVoice() override { Unregister(); }

    u32 GetFrequency() const override { return m_oStream.GetFrequency(); }
    u32 GetChannels() const override { return m_oStream.GetChannels(); }
    void LockInput() override { m_oStream.LockInput(); }
    void UnlockInput() override { m_oStream.UnlockInput(); }
    void ClearInput() override { m_oStream.ClearInput(); }
    // Under the input lock while registered (the mixer's thread reads it).
    void AppendInput(const EngineCore::u8* samples, u32 size) override { m_oStream.AppendInput(samples, size); }
    void SetGains(u32 first, u32 second) override { m_oStream.SetGains(first, second); }
    void Unregister() override;
    void SetFormat(u32 frequency, u32 channels) override { m_oStream.SetFormat(frequency, channels); }
    void Register() override;

    EngineCore::SNDVoiceStream& GetStream() { return m_oStream; }
    bool IsRegistered() const { return m_bRegistered; }

    // The gains of speaker's voice for the game's current player: from the
    // speaker's sound source object and the listener (the current player's
    // sound source object, else its active camera, else its main camera);
    // 1.0 both when either is missing.
    static void ComputeGains(EngineCore::Game* game, EngineCore::GamePlayer* speaker, f32& first, f32& second);

private:
    GameVoice(const GameVoice&) = delete;
    GameVoice& operator=(const GameVoice&) = delete;

    EngineCore::SNDDevice* m_pDevice;
    EngineCore::SNDVoiceStream m_oStream;
    bool m_bRegistered = false;
};

} // namespace ClientCore
} // namespace Halvane
