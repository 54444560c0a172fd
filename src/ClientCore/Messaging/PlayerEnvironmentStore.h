// Where player environments and player files go: to the environment (or
// data) server named by the network configuration, or to files in the saves
// folder. The game side reaches its player through EnvironmentPlayer.
#pragma once

#include "ClientCore/Messaging/PlayerEnvironment.h"

namespace Halvane {
namespace ClientCore {

class NetworkManager;

// A player whose environment is saved or loaded (main thread).
class EnvironmentPlayer
{
public:
    enum Status : u8
    {
        kStored = 0,   // stored or loaded
        kNotFound = 1, // a load finished without it
        kLoading = 2,
        kSaving = 3,
    };
    virtual ~EnvironmentPlayer() {}
    virtual u32 GetUserID() const = 0;
    virtual void GetVariables(EnvironmentList& out) const = 0;
    // Sets the value with status kStored.
    virtual void SetVariable(const String& name, const EnvironmentValue& value) = 0;
    virtual void SetStatus(const String& name, u8 status) = 0;
    virtual u8 GetStatus(const String& name) const = 0;
    virtual void RemoveAllVariables() = 0;
    virtual void SetEnvironmentName(const String& name) = 0;
};

class PlayerEnvironmentStore
{
public:
    // A variable save or load sent to the environment server, kept until its
    // answer (or its failure) settles the statuses of the variables it named.
    struct Reply
    {
        enum State : u8
        {
            kWaiting = 0,
            kAnswered = 1,
            kFailed = 2,
        };
        u32 iID = 0;
        u32 iUserID = 0;
        bool bSave = false;
        // The variables whose status this request set and still owns: a
        // later save or load of one of them takes it over.
        Array<String> aNames;
        u8 iState = kWaiting;
    };

    PlayerEnvironmentStore();
    ~PlayerEnvironmentStore();
    PlayerEnvironmentStore(const PlayerEnvironmentStore&) = delete;
    PlayerEnvironmentStore& operator=(const PlayerEnvironmentStore&) = delete;
    // savesDirectory: home + "Saves"; home: the kernel's home directory.
    // Requests still waiting for the previous game's answers are dropped.
    void Init(NetworkManager* network, const String& homeDirectory, const String& applicationKeyText,
              const String& keyFileName);
    void SetNetwork(NetworkManager* network) { m_pNetwork = network; }
    const String& GetSavesDirectory() const { return m_sSavesDirectory; }

    bool SendGamePlayerEnvironment(EnvironmentPlayer& player, const String& name);
    bool GetGamePlayerEnvironment(EnvironmentPlayer& player, const String& name);
    bool SendGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name, const String& pattern);
    bool GetGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name, const String& pattern);
    bool SaveGamePlayerFile(EnvironmentPlayer& player, const String& fileName, const Buffer& buffer);
    bool SavePreBuildPlayerEnvironmentToFile(const String& name, const Buffer& payload);
    bool LoadPlayerEnvironmentFromFile(const String& name);
    // Fetches the network configuration at url (http, or file:// inside the
    // home folder). False, logged with the address and why, when it cannot
    // be had at once (refused, unreadable, malformed).
    bool GetEnvironnementConfig(const String& url);
    // An http configuration has been asked for and has not answered yet.
    // One that fails (an HTTP error, no server, malformed XML) is logged and
    // no longer pending: loading goes on without it.
    bool IsConfigurationPending() const { return m_bConfigurationPending; }
    // The next answered (or failed) variable request, taken off the list.
    bool TakeSettledReply(Reply& reply);
    // The statuses an answered request leaves on the variables it still owns:
    // a save answered stores them (0), a failed one marks them 1; a load
    // marks 1 every one the answer did not provide (still 2).
    static void Settle(EnvironmentPlayer& player, const Reply& reply);
    // HTTP callbacks (user 1: the request's number, user 2: this store).
    static u32 ProcessVariableReply(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                    void* user1, void* user2);
    static u32 ProcessConfigurationReply(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                         void* user1, void* user2);
    // The next player environment ("VE") a configuration or environment
    // reply carried, oldest first (NetworkManager::TakeReceivedEnvironment).
    bool TakeReceivedEnvironment(u32& userID, String& name, EnvironmentList& list);

    EnvironmentList& GetLoadedEnvironment() { return m_aLoaded; }

private:
    bool HasEnvironmentServer(String* address, String* cookie);
    void EnsureSavesDirectory();
    bool PostEnvironment(EnvironmentPlayer& player, const String& name, const EnvironmentList& list,
                         const String& address, const String& cookie, const Reply* reply);
    // A new waiting request for the player's variables named; its
    // number goes with the request. Null when none can be kept.
    Reply* AddReply(const EnvironmentPlayer& player, bool save, const EnvironmentList& named);
    // The requests still waiting lose the player's variables named: their
    // status now follows a later save or load.
    void Disown(u32 userID, const EnvironmentList& named);
    Reply* FindReply(u32 id);
    // A variable request that was not sent (reply: its place, or null):
    // its place goes and the statuses it set settle as failed. False.
    bool SettleUnsent(EnvironmentPlayer& player, const Reply* reply, bool save, const EnvironmentList& named);
    // Forgets the requests waiting for an answer: an answer that comes later
    // finds nothing to settle.
    void ForgetRequests();
    // Is the store one that exists? A request's answer may come after the
    // store it was sent for is gone (stores are not told when the network
    // manager goes, so they cannot withdraw their requests).
    static bool IsLive(const PlayerEnvironmentStore* store);

    NetworkManager* m_pNetwork = nullptr;
    String m_sHomeDirectory;
    String m_sSavesDirectory;
    String m_sApplicationKeyText;
    String m_sKeyFileName;
    EnvironmentList m_aLoaded;
    Array<Reply> m_aReplies;
    u32 m_iNextReplyID = 1;
    bool m_bConfigurationPending = false;
    String m_sConfigurationURL;
    // The stores that exist, linked (main thread).
    PlayerEnvironmentStore* m_pNextLive = nullptr;
    static PlayerEnvironmentStore* s_pFirstLive;
};

} // namespace ClientCore
} // namespace Halvane
