// A remote user's voice played through the sound device: the decoding
// stream (ADPCM, as the sender's recording stream encodes it) that
// VoiceGains feeds, registered with the device's converter, which decodes
// it and mixes it with the other voices into the output, while it has a
// format.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Messaging/VoiceGains.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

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
    explicit GameVoice(EngineCore::SNDDevice* device) : m_pDevice(device), m_oStream(device) {}
    // Leaves the device's converter before the stream goes.
    ~GameVoice() override { Unregister(); }

    // 0 until a format is set and the stream's decoder is open.
    u32 GetFrequency() const override { return m_oStream.GetAudioFrequency(); }
    u32 GetChannels() const override { return m_oStream.GetAudioChannelCount(); }
    void LockInput() override { m_oStream.LockInputAudioBuffer(); }
    void UnlockInput() override { m_oStream.UnlockInputAudioBuffer(); }
    void ClearInput() override { m_oStream.DropInputAudioBuffer(); }
    // Under the input lock while registered (the converter's thread reads it).
    void AppendInput(const EngineCore::u8* samples, u32 size) override { m_oStream.AppendInputAudioData(samples, size); }
    void SetGains(u32 first, u32 second) override { m_oStream.SetVolumes((EngineCore::i32)first, (EngineCore::i32)second); }
    void Unregister() override;
    // Decoding, mixed by the converter: mode 6.
    void SetFormat(u32 frequency, u32 channels) override;
    void Register() override;

    EngineCore::SNDStream& GetStream() { return m_oStream; }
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
    EngineCore::SNDStream m_oStream;
    bool m_bRegistered = false;
};

} // namespace ClientCore
} // namespace Halvane
