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
    // savesDirectory: home + "Saves"; home: the kernel's home directory.
    void Init(NetworkManager* network, const String& homeDirectory, const String& applicationKeyText,
              const String& keyFileName);
    const String& GetSavesDirectory() const { return m_sSavesDirectory; }
    // The saves folder is created again on next use (a new local user).
    void ResetSavesDirectory() { m_bSavesDirectoryCreated = false; }

    bool SendGamePlayerEnvironment(EnvironmentPlayer& player, const String& name);
    bool GetGamePlayerEnvironment(EnvironmentPlayer& player, const String& name);
    bool SendGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name, const String& pattern);
    bool GetGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name, const String& pattern);
    bool SaveGamePlayerFile(EnvironmentPlayer& player, const String& fileName, const Buffer& buffer);
    bool SavePreBuildPlayerEnvironmentToFile(const String& name, const Buffer& payload);
    bool LoadPlayerEnvironmentFromFile(const String& name);
    // Fetches the network configuration at url (http, or file:// inside the
    // home folder).
    bool GetEnvironnementConfig(const String& url);
    // The player environment ("VE") the last configuration or environment
    // reply carried; the document is emptied. False when there is none.
    bool TakeReceivedEnvironment(u32& userID, String& name, EnvironmentList& list);

    EnvironmentList& GetLoadedEnvironment() { return m_aLoaded; }

private:
    bool HasEnvironmentServer(String* address, String* cookie);
    void EnsureSavesDirectory();
    bool PostEnvironment(EnvironmentPlayer& player, const String& name, const EnvironmentList& list,
                         const String& address, const String& cookie);

    NetworkManager* m_pNetwork = nullptr;
    String m_sHomeDirectory;
    String m_sSavesDirectory;
    String m_sApplicationKeyText;
    String m_sKeyFileName;
    bool m_bSavesDirectoryCreated = false;
    EnvironmentList m_aLoaded;
};

} // namespace ClientCore
} // namespace Halvane
