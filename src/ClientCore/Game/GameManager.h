// Binds the running Game to the host and to the multi-user network: installs
// the client's callbacks in each new game, keeps the known users, queues what
// the host asks for between frames (events for the local user, HUD action
// calls, action commands) and applies environment XML.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Game/GameNetworkLink.h"
#include "ClientCore/Messaging/PlayerEnvironmentStore.h"
#include "EngineCore/HighLevel/Game/GameHost.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class Game;
class GamePlayer;
} // namespace EngineCore
namespace ClientCore {

class NetworkManager;

// A script value crossing the host boundary: type 1 number (float), 2 string
// (pointer to text), 3 boolean (first byte).
struct HostValue
{
    u8 iType;
    u8 aPad[3];
    union
    {
        float fNumber;
        const char* pText;
        u8 bBoolean;
    };
};

typedef void (*HostEventHook)(u8 count, const HostValue* values, void* user);

struct GameUser
{
    EngineCore::Game* pGame = nullptr;
    EngineCore::GamePlayer* pPlayer = nullptr;
    u32 iUserID = 0;
    u32 iSceneID = 0;
    u8 bGone = 0;
};

// Also the host of the game it runs: player environments and files go to
// the environment store, scene changes and AI messages to the multi-user
// server. The client engine answers the game's other calls (stop, options,
// overlay movies) through the game's installers.
class GameManager : public EngineCore::GameHost
{
public:
    static const u32 kMaxHookArguments = 64;

    struct LuaCommand
    {
        String sName;
        u16 iArgumentCount = 0;
        String sArguments;
    };
    struct HUDCall
    {
        String sName;
        u32 iArgumentCount = 0;
        String aArguments[4];
    };

    GameManager();
    ~GameManager() override;

    // The game's host calls this manager answers.
    bool Provides(Call call) const override;
    void PlayerSceneChanged(EngineCore::GamePlayer* player) override;
    bool PlayerEnvironmentSave(EngineCore::GamePlayer* player, const String& environment) override;
    bool PlayerEnvironmentLoad(EngineCore::GamePlayer* player, const String& environment) override;
    bool PlayerEnvironmentVariableSave(EngineCore::GamePlayer* player, const String& environment,
                                       const String& variable) override;
    bool PlayerEnvironmentVariableLoad(EngineCore::GamePlayer* player, const String& environment,
                                       const String& variable) override;
    bool PlayerFileSave(EngineCore::GamePlayer* player, const String& file, const Buffer& content) override;
    bool AIMessageFlush(CommandBuffer* queue) override;

    // Connects to the network manager (null detaches: done before the
    // network manager goes away).
    void Init(NetworkManager* network);
    NetworkManager* GetNetworkManager() const { return m_pNetworkManager; }
    void InitGame(EngineCore::Game* game, const String& key);
    void SetGame(EngineCore::Game* game);
    EngineCore::Game* GetGame() const { return m_pGame; }
    void Reset(bool restart);
    void RunOneFrame();

    GameUser* GetGameUser(u32 id) const;
    GameUser* AddGameUser(u32 id);
    void AddNewGameUser(u32 id, u32 sceneID);
    bool RemoveGameUser(u32 id);
    void RemoveGameUserAt(u32 index);
    u32 GetGameUserCount() const { return m_oUsers.GetCount(); }
    u32 GetGameUserIDAt(u32 index) const { return m_oUsers.GetKeyAt(index); }

    u32 GetLocalUserID() const { return m_iLocalUserID; }
    // A local user given by a configuration or a host.
    void SetLocalUserID(u32 id) { m_iLocalUserID = id; }
    u32 GetApplicationKey() const { return m_iApplicationKey; }
    const String& GetSavesDirectory() const { return m_sSavesDirectory; }
    const String& GetKeyFileName() const { return m_sKeyFileName; }

    bool AddAIMetaMessage(const char* model, const char* handler, u8 count, const HostValue* values);
    bool ProcessExternalAIMessage();
    bool InstallCurrentUserEventHook(const char* model, const char* handler, HostEventHook hook, void* user);
    void RemoveCurrentUserEventHook(const char* model, const char* handler);
    // Flush callback: true takes the record away from local delivery.
    bool SendAIMetaMessage(CommandBuffer* record);

    bool CallHUDAction(const char* name, u16 count, const char** arguments);
    bool ProcessHUDCall();
    bool AddLuaCommand(const char* name, u16 count, const char* arguments);
    bool ProcessLuaCommand();
    u32 GetHUDCallQueueSize() const { return m_aHUDCalls.GetCount(); }
    u32 GetLuaCommandQueueSize() const { return m_aLuaCommands.GetCount(); }

    // The environment configuration: asked at url; ready once the network
    // manager holds the reply.
    bool GetEnvironnementConfig(const String& url);
    bool HasEnvironmentConfiguration() const;
    // The configuration asked for over HTTP has not answered yet.
    bool IsEnvironmentConfigurationPending() const { return m_oEnvironments.IsConfigurationPending(); }
    PlayerEnvironmentStore& GetEnvironmentStore() { return m_oEnvironments; }

    // Start-up or configuration XML, applied by the next RunOneFrame.
    EngineCore::XMLObject& GetEnvironmentXML() { return m_oEnvironmentXML; }
    const CommandBuffer& GetExternalQueue(u32 i) const { return m_aExternalQueues[i & 1]; }

    // What became of a queued HUD call or action command.
    enum QueuedCall
    {
        kQueuedCalled,  // the action runs with the arguments
        kQueuedNoTree,  // no current player or HUD tree: nothing ran
        kQueuedDropped, // refused with a warning (no such action, too many arguments)
        kQueuedRunning  // the action runs already (warned): the entry waits
    };

private:
    // Starts the current player's action called name with the argument
    // texts (a game is set).
    QueuedCall StartQueuedAction(const String& name, const String* arguments, u32 count, bool unquote);
    bool ApplyEnvironmentXML();
    // The local user leaves the multi-user server.
    void SendLeave();
    // Removes the user at index (valid): the local one leaves the server,
    // another's player is destroyed.
    void DropGameUserAt(u32 index);
    void ApplyReceivedEnvironment();
    // Statuses of the variable saves and loads the environment server has
    // answered (after the answers' environments were applied).
    void SettleEnvironmentReplies();
    // Gives the environment to the player of userID; false when no player
    // has that identifier.
    bool ApplyEnvironment(u32 userID, const String& name, const EnvironmentList& list);
    void InstallGameHost(EngineCore::Game* game, bool install);
    String HookKey(const char* model, const char* handler) const;

    EngineCore::XMLObject m_oEnvironmentXML;
    Buffer m_oSendBuffer;
    Buffer m_oVoiceBuffer;
    NetworkManager* m_pNetworkManager = nullptr;
    EngineCore::Game* m_pGame = nullptr;
    EngineCore::IntegerHashTable<GameUser*, 0> m_oUsers;
    u32 m_iLocalUserID = 0;
    u32 m_iApplicationKey = 0;
    u32 m_iNextUserID = 0;
    String m_sSavesDirectory;
    String m_sApplicationKeyText;
    String m_sKeyFileName;
    Array<LuaCommand*> m_aLuaCommands;
    Array<HUDCall*> m_aHUDCalls;
    EngineCore::StringHashTable<HostEventHook, 0> m_oHooks;
    EngineCore::StringHashTable<void*, 0> m_oHookUsers;
    HostValue m_aArgumentSlots[255];
    CommandBuffer m_oEventArguments;
    CommandBuffer m_aExternalQueues[2];
    u8 m_iQueueSelector = 0;
    GameNetworkLink m_oNetworkLink;
    PlayerEnvironmentStore m_oEnvironments;
};

} // namespace ClientCore
} // namespace Halvane
