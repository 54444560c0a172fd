// Binds the running game to the multi-user transport and to the environment
// store: remote users and their scenes become players of the game, received
// user messages reach the game's message queue, records the game addresses
// to other users or to a scene travel as frames, and the local player's
// voice goes to its diffusion list. Also the environment view of a player.
#pragma once

#include "ClientCore/Messaging/PlayerEnvironmentStore.h"
#include "ClientCore/Network/ZRBIN/ZRBINListener.h"

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"

namespace Halvane {
namespace EngineCore {
class AIVariable;
class Game;
class GamePlayer;
} // namespace EngineCore
namespace ClientCore {

class GameManager;
class GameVoice;
class NetworkManager;
class ZRBINConnectionManager;

class GameNetworkLink : public ZRBINListener
{
public:
    // Installs itself as the network manager's multi-user listener.
    void Init(GameManager* gameManager, NetworkManager* network);
    void Shutdown();

    // For the game's flush callback, while the network is connected: a
    // record for another user is sent and taken out of local delivery
    // (true); a scene record is sent and still delivered here (false); any
    // other record, and every record while not connected, stays local
    // (false).
    bool RelayAIMetaMessage(CommandBuffer* record);
    // Sends the local player's captured voice to its diffusion list (once
    // per frame).
    void ProcessAudioStream();
    // Ends the runs of refused records to targets none was refused to for
    // a while, their counts said (once per frame).
    void EndQuietRefusedRuns();

    // ZRBINListener
    u32 GetGameID() const override;
    bool IsRemoteControlGame() const override;
    u32 GetLocalScene() const override;
    bool GetSoundDiffusionList(Array<u32>& users) const override;
    bool GetLocalUserID(u32& user) const override;
    bool GetGameUsers(Array<u32>& users) const override;
    void OnLocalUserChanged(u32 user) override;
    void OnUserScene(u32 user, u32 scene) override;
    void OnUserLeft(u32 user) override;
    void OnUserSceneReset(u32 user) override;
    void OnVoiceList(u32 user, const Array<u32>& users) override;
    void OnAIMessages(CommandBuffer& records) override;
    // A remote user's voice: played through the sound device, from where
    // the user's sound source is heard.
    void OnAudioStream(u32 user, const EngineCore::u8* samples, u32 size, u32 frequency, u32 channels) override;
    GameVoice* GetVoice(u32 user) const;
    // Whether records and scene changes leave for the other users: network
    // status 2, or a joined session (session status 2).
    bool IsConnected() const;

private:
    EngineCore::Game* GetGame() const;
    void RemoveVoice(u32 user);
    void RemoveAllVoices();
    // Has the game announce the users that joined or entered its scene.
    void AnnounceEnteringUsers();
    // Sends the voice frame built in m_oVoice to user (0 on a client: its
    // host) and says a refusal.
    void SendVoice(ZRBINConnectionManager* z, u32 user);
    // Says a record to target (a user, else a scene) that the transport
    // refused (sent false), once per run of refusals to that target.
    void SayRefusedRecord(bool user, u32 target, bool sent);
    // Ends a run of refusals to a user or scene, its count said if any (as
    // records taken again when takenAgain).
    void EndRefusedRun(bool user, u32 target, bool takenAgain = false);

    GameManager* m_pGameManager = nullptr;
    NetworkManager* m_pNetwork = nullptr;
    Buffer m_oVoice;
    EngineCore::IntegerHashTable<GameVoice*, 0> m_oVoices; // per remote user, made on its first packet
    Array<u32> m_aVoiceRefused; // targets whose last voice frame was refused
    // A run of refused records to one target.
    struct RefusedRun
    {
        u32 iSince = 0;                // records refused since its line
        EngineCore::Timer oLastRefusal; // reset at each
    };
    // Targets whose last record was refused.
    EngineCore::IntegerHashTable<RefusedRun, 0> m_oUserRecordsRefused, m_oSceneRecordsRefused;
};

// The environment of one game player as the environment store sees it; the
// statuses are the player's own, which scripts read.
class GamePlayerEnvironment : public EnvironmentPlayer
{
public:
    explicit GamePlayerEnvironment(EngineCore::GamePlayer* player) : m_pPlayer(player) {}

    u32 GetUserID() const override;
    void GetVariables(EnvironmentList& out) const override;
    void SetVariable(const String& name, const EnvironmentValue& value) override;
    void SetStatus(const String& name, u8 status) override;
    u8 GetStatus(const String& name) const override;
    void RemoveAllVariables() override;
    void SetEnvironmentName(const String& name) override;

    static void ToValue(const EngineCore::AIVariable& in, EnvironmentValue& out, u32 depth = 0);
    static void FromValue(const EnvironmentValue& in, EngineCore::AIVariable& out, u32 depth = 0);

private:
    EngineCore::GamePlayer* m_pPlayer;
};

} // namespace ClientCore
} // namespace Halvane
