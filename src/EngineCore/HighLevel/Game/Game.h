// One loaded game: its users, referenced scenes, runtime objects, user AI
// models, Lua state, AI message queue, 32 option slots, host callbacks and
// the frame-time bookkeeping that the kernel's frame timer fills. Stored as
// a ".gam" file (header "NcX"/"NcI"/"NcP" and a version byte, version 15).
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/GameHost.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace QovX {
class Plugin;
}

namespace Halvane {
namespace EngineCore {

class AIModel;
class AIStack;
class Buffer;
class File;
class GameEditionData;
class GameFactory;
struct GameFileContent;
class GamePlayer;
class MOVMovie;
class MessageManager;
class Object;
class ObjectModel;
class Scene;
class SharedLibrary;

class Game : public RefCounter
{
public:
    static constexpr u32 kFileVersion = 15;
    static constexpr u32 kOptionCount = 32;
    static constexpr u32 kRuntimeIDFlag = 0x80000000u;
    static constexpr u32 kFirstRuntimeID = 0x80000008u;
    static constexpr u32 kNoPlayer = 0xFFFFFFFFu;

    enum Option
    {
        kOptionFullscreen = 0,
        kOptionTexturesQuality = 1,
        kOptionDynamicShadowsQuality = 2,
        kOptionSwapInterval = 4,
        kOptionTerrainsQuality = 9,
        kOptionNetworkStreams = 10,
        kOptionShadersQuality = 11,
        kOptionViewportRotation = 12,
        kOptionAutomaticVirtualKeyboard = 13,
        kOptionFullscreenWidth = 14,
        kOptionFullscreenHeight = 15,
        kOptionDynamicShadowsBufferCount = 16,
        kOptionDynamicShadowsBufferSize = 17,
        kOptionDynamicShadowsScreenSpaceBlur = 18,
        kOptionDynamicShadowsPCFSampleCount = 19,
        kOptionDynamicShadowsConstantSampling = 20,
        kOptionHardwareOcclusion = 21,
        kOptionAudioMasterVolume = 22,
        kOptionTexturesAnisotropyLevel = 23,
        kOptionTexturesMipmapBias = 24,
        kOptionRenderingEnabled = 25
    };

    struct SceneRef
    {
        Scene* pScene;
        u32 iFlags; // bit 0 external, bit 1 added at run time
        SceneRef() : pScene(nullptr), iFlags(0) {}
    };
    enum SceneRefFlag
    {
        kSceneRefExternal = 0x1,
        kSceneRefRuntime = 0x2
    };

    // A registered shared-library plug-in. Plain data: the entry's owner
    // closes and frees the library when it drops the entry.
    struct PluginInfo
    {
        SharedLibrary* pLibrary;
        QovX::Plugin* pPlugin;
        String sLibraryFile;
        PluginInfo() : pLibrary(nullptr), pPlugin(nullptr) {}
    };

    // Host callbacks, for the installers below (see GameHost.h).
    typedef GameCallbackHost::PlayerSceneChangedCallback PlayerSceneChangedCallback;
    typedef GameCallbackHost::PlayerEnvironmentCallback PlayerEnvironmentCallback;
    typedef GameCallbackHost::PlayerEnvironmentVariableCallback PlayerEnvironmentVariableCallback;
    typedef GameCallbackHost::PlayerFileSaveCallback PlayerFileSaveCallback;
    typedef GameCallbackHost::StopCallback StopCallback;
    typedef GameCallbackHost::PlayOverlayExternalMovieCallback PlayOverlayExternalMovieCallback;
    typedef GameCallbackHost::StopOverlayExternalMovieCallback StopOverlayExternalMovieCallback;
    typedef GameCallbackHost::OptionCallback OptionCallback;

    // Sleep used by the frame timer (microseconds); replaceable so that a
    // test observes it. Null restores usleep.
    typedef void (*SleepFunction)(u32 microseconds);
    static void SetFrameTimerSleepFunction(SleepFunction fn);

    Game();
    ~Game() override;
    void Release() override;

    static GameFactory* GetFactory();

    const String& GetName() const { return m_sName; }
    void SetName(const String& name) { m_sName = name; }
    bool IsRunning() const { return m_bRunning; }
    bool IsPaused() const { return m_bPaused; }

    // Lifecycle.
    bool Run();
    void Stop();
    void Pause();
    void Resume();
    bool Reset();
    bool Reload();
    void RestartNextFrame() { m_bRestartNextFrame = true; }
    void StopNextFrame() { m_bStopNextFrame = true; }
    bool RunOneFrame();
    void HandleNewConnectedPlayers();
    void HandleNewDisconnectedPlayers();
    void UpdateCurrentPlayerScenePlayerList();
    // For whoever creates players or moves them between scenes between
    // steps and queues their records next (the network): queues now what
    // the step would say, in its order, of users that left and joined and
    // of users entering and leaving the current scene, so that scripts hear
    // a user enter before its records and leave after the records queued
    // before this call, before those queued after it. Whoever calls it
    // queues the records read before the change first. Nothing before the
    // first step, which announces nobody.
    void AnnounceEnteringPlayers();

    // Frame timer.
    void UpdateFrameTimer();
    void ResetAverageFrameTimeSampleQueue(u32 n);
    void SetMinFrameTime(f32 t);
    void SetMaxFrameTime(f32 t);
    void SetTotalFrameTime(f32 t);
    f32 GetLastFrameTime() const { return m_fLastFrameTime; }
    f32 GetAverageFrameTime() const { return m_fAverageFrameTime; }
    f32 GetTotalFrameTime() const { return m_fTotalFrameTime; }
    f32 GetMinFrameTime() const { return m_fMinFrameTime; }
    f32 GetMaxFrameTime() const { return m_fMaxFrameTime; }
    u32 GetFrameCount() const { return m_iFrameCount; }
    u32 GetFrameTimeSampleCapacity() const { return m_aFrameTimeSamples.GetCapacity(); }

    // Application messages.
    void SendOnApplicationWillQuit();
    // Lets go of the sound, movies and video a pause held.
    void ResumeDevices();
    void SendOnApplicationWillPause();
    void SendOnApplicationHasResumed();

    // Players.
    GamePlayer* GetPlayer(u32 id) const;
    GamePlayer* GetCurrentPlayer() const { return GetPlayer(m_iCurrentPlayerID); }
    u32 GetCurrentPlayerID() const { return m_iCurrentPlayerID; }
    u32 GetDefaultPlayerID() const { return m_iDefaultPlayerID; }
    GamePlayer* CreatePlayer(u32 id, u32 mainObjectID, u32 mainCameraID);
    bool DestroyPlayer(u32 id);
    void DestroyAllPlayers();
    bool SetDefaultPlayerID(u32 id);
    u32 GetPlayerCount() const { return m_aPlayers.GetCount(); }
    GamePlayer* GetPlayerAt(u32 i) const { return m_aPlayers.GetValueAt(i); }

    // Scenes.
    bool AddReferencedScene(const String& name, u32 flags);
    Scene* GetReferencedScene(const String& name) const;
    Scene* GetReferencedSceneByID(u32 id) const;
    u32 GetReferencedSceneCount() const { return m_aReferencedScenes.GetCount(); }
    const String* GetReferencedSceneNameAt(u32 index) const;
    u32 GetReferencedSceneFlagsAt(u32 index) const;
    void SetReferencedSceneExternalAt(u32 index, bool external);
    void RemoveReferencedSceneAt(u32 index);
    void RemoveReferencedScene(const String& name);
    void RemoveAllReferencedScenes();
    bool LoadAllReferencedScenes();
    void UnloadAllReferencedScenes();
    void UnloadReferencedScene(u32 sceneID);
    void SetCurrentPlayerScene(Scene* scene);
    Scene* GetCurrentPlayerScene() const { return m_pCurrentPlayerScene; }
    bool StartCurrentPlayerScenePreloading(Scene* scene);
    f32 GetCurrentPlayerScenePreloadingStatus() const;
    void RebuildCurrentPlayerScenePlayerList();

    // User AI models and models.
    bool AddPlayerMainAIModel(AIModel* model);
    void RemovePlayerMainAIModelAt(u32 index);
    void RemoveAllPlayerMainAIModels();
    u32 GetPlayerMainAIModelCount() const { return m_aPlayerMainAIModels.GetCount(); }
    AIModel* GetPlayerMainAIModelAt(u32 i) const { return m_aPlayerMainAIModels[i]; }
    void SetPlayerMainObjectModel(ObjectModel* model);
    void SetPlayerMainCameraModel(ObjectModel* model);

    // References kept for the authoring tool and the file.
    bool AddAdditionalResourceReference(u32 type, const String& name);
    bool HasAdditionalResourceReference(u32 type, const String& name) const;
    void RemoveAdditionalResourceReference(u32 type, const String& name);
    void RemoveAdditionalResourceReferenceAt(u32 index);
    u32 GetAdditionalResourceReferenceCount() const { return m_aAdditionalResources.GetCount(); }
    bool AddAdditionalObjectModelReference(const String& name);
    bool HasAdditionalObjectModelReference(const String& name) const;
    void RemoveAdditionalObjectModelReference(const String& name);
    void RemoveAdditionalObjectModelReferenceAt(u32 index);
    u32 GetAdditionalObjectModelReferenceCount() const { return m_aAdditionalObjectModels.GetCount(); }
    bool AddReferencedNativePlugin(const String& name);
    // Collect, without duplicates, what the game needs: its user AI models
    // (as type 8, when that type is asked), and what its models, referenced
    // scenes and additional object models use. True when something was added.
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool flag) const;
    bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out, bool flag) const;
    u32 GetReferencedNativePluginCount() const { return m_aNativePlugins.GetCount(); }

    // Forced loading.
    bool ForceResourceToBeLoaded(u32 type, const String& name, bool force);
    bool ForceObjectModelToBeLoaded(const String& name, bool force);
    void RemoveAllResourcesForcedToBeLoaded();
    void RemoveAllObjectModelsForcedToBeLoaded();

    // Native plug-ins (GamePlugins.cpp). Shared libraries are loaded only
    // for a game whose pack lies in the local application folder (outside
    // the cache), from the plug-ins folder, by names of one path component.
    bool RegisterAllNativePlugins();
    bool RegisterStaticallyLinkedNativePluginAt(u32 index);
    bool RegisterNativePlugin(const String& name);
    void UnregisterAllNativePlugins();
    bool ForceAllNativePluginsToBeLoaded(bool force);
    bool AddNativePluginReference(const String& name) { return AddReferencedNativePlugin(name); }
    bool HasNativePluginReference(const String& name) const;
    void RemoveNativePluginReference(const String& name);
    void RemoveNativePluginReferenceAt(u32 index);
    const String* GetNativePluginReferenceAt(u32 index) const;
    bool IsNativePluginRegistered(const String& name) const { return m_aRegisteredNativePlugins.Contains(name); }
    u32 GetRegisteredNativePluginCount() const { return m_aRegisteredNativePlugins.GetCount(); }
    // Reads the manifest and gives the library file named for this machine.
    bool ParseAndValidateNativePluginManifest(const String& path, String& libraryFile) const;
    // True when shared-library plug-ins may be loaded for this game's pack.
    bool IsPackTrustedForNativePlugins() const;
    // A plug-in name (or library file name): one path component of
    // [A-Za-z0-9_.-], not "." or "..".
    static bool IsValidNativePluginName(const String& name);

    // Initial environment of every new local user (GameEnvironment.cpp).
    AIVariable* AddPlayerInitialEnvironmentVariable(const String& name);
    u32 GetPlayerInitialEnvironmentVariableCount() const { return m_aPlayerInitialEnvironment.GetCount(); }
    const String* GetPlayerInitialEnvironmentVariableNameAt(u32 index) const;
    AIVariable* GetPlayerInitialEnvironmentVariableAt(u32 index);
    const AIVariable* GetPlayerInitialEnvironmentVariableAt(u32 index) const;
    AIVariable* GetPlayerInitialEnvironmentVariable(const String& name);
    const AIVariable* GetPlayerInitialEnvironmentVariable(const String& name) const;
    AIVariable* SetPlayerInitialEnvironmentVariable(const String& name, const AIVariable& value);
    void RemovePlayerInitialEnvironmentVariableAt(u32 index);
    void RemovePlayerInitialEnvironmentVariable(const String& name);
    void RemoveAllPlayerInitialEnvironmentVariables();
    // Replaces the player's variables by deep copies of the initial ones.
    void AffectPlayerInitialEnvironment(GamePlayer* player);

    // The current player's environment through the host callbacks: false
    // without a current player or callback, else the callback's result.
    bool SaveCurrentPlayerEnvironment();
    bool LoadCurrentPlayerEnvironment(const String& name);
    bool SaveCurrentPlayerEnvironmentVariable(const String& variable);
    bool LoadCurrentPlayerEnvironmentVariable(const String& variable);
    u8 GetCurrentPlayerEnvironmentMethod() const;
    bool SetCurrentPlayerEnvironmentMethod(u8 method);
    String GetCurrentPlayerEnvironmentURL() const;
    bool SetCurrentPlayerEnvironmentURL(const String& url);

    // Encodes the main render target as BMP, JPEG or TGA (by the name's
    // extension) and stores it in the cache or hands it to the host's player
    // file callback (Screenshot.cpp).
    bool TakeScreenshot(const String& name, bool toCache, u16 width, u16 height);

    // Overlay movies.
    bool PlayOverlayMovie(const String& name);
    bool PlayOverlayExternalMovie(const String& name);
    void StopOverlayMovie();
    const String& GetOverlayMovieName() const { return m_sOverlayMovieName; }
    MOVMovie* GetOverlayMovie() const { return m_pOverlayMovie; }

    // Runtime objects.
    Object* CreateRuntimeObject(ObjectModel* model, u32 id);
    // A new runtime shape object whose one mesh merges the meshes of the
    // group's sub-objects (runtime shapes without controllers, curves,
    // skeletons, light maps or material overrides), placed like the group;
    // null when the group does not qualify or memory runs out. The group is
    // left as it was.
    Object* CombineRuntimeObjectGroup(Object* group, u32 unused);
    bool AddRuntimeObjectRecursive(u32 id, Object* object);
    bool DestroyRuntimeObject(u32 id, bool deferred, bool recursive);
    void DestroyAllRuntimeObjects();
    void AdjustNextValidRuntimeObjectID();
    Object* GetObject(u32 objectID, u32 sceneID) const;
    u32 GetNextRuntimeObjectID() const { return m_iNextRuntimeObjectID; }
    u32 GetRuntimeObjectCount() const { return m_aRuntimeObjects.GetCount(); }
    u32 GetRuntimeObjectsToDestroyCount() const { return m_aRuntimeObjectsToDestroy.GetCount(); }
    u32 GetRuntimeObjectToDestroyAt(u32 i) const { return m_aRuntimeObjectsToDestroy[i]; }

    // Game file and options.
    bool Save();
    bool Save(File& file);
    bool Load();
    bool Load(File& file, u8 version);
    u32 GetOption(u32 index) const { return index < kOptionCount ? m_aOptions[index] : 0; }
    void SetOption(u32 index, u32 value, bool apply);
    // Path of the game file: home + "Games/" + name + ".gam".
    String GetFilePath() const;
    u8 GetHeaderKind() const { return m_iHeaderKind; }
    u32 GetGameIdentifier() const { return m_iGameIdentifier; }
    void SetGameIdentifier(u32 id) { m_iGameIdentifier = id; }
    const String& GetStoredText() const { return m_sStoredText; }
    void SetStoredText(const String& text) { m_sStoredText = text; }
    u8 GetStoredFlag() const { return m_iStoredFlag; }
    void SetStoredFlag(u8 flag) { m_iStoredFlag = flag; }

    // The shell's services for this game (also given to its message
    // manager). The host stays the caller's; null restores the host that
    // answers nothing. Functions installed below stay on top of it.
    void SetHost(GameHost* host);
    GameHost* GetHost() const { return m_pHost; }

    // Host callback installers (null uninstalls): each puts its function in
    // front of the current host.
    void SetPlayerSceneChangedCallback(PlayerSceneChangedCallback cb, void* user);
    void SetPlayerEnvironmentSaveCallback(PlayerEnvironmentCallback cb, void* user);
    void SetPlayerEnvironmentLoadCallback(PlayerEnvironmentCallback cb, void* user);
    void SetPlayerEnvironmentVariableSaveCallback(PlayerEnvironmentVariableCallback cb, void* user);
    void SetPlayerEnvironmentVariableLoadCallback(PlayerEnvironmentVariableCallback cb, void* user);
    void SetPlayerFileSaveCallback(PlayerFileSaveCallback cb, void* user);
    void SetStopCallback(StopCallback cb, void* user);
    void SetPlayOverlayExternalMovieCallback(PlayOverlayExternalMovieCallback cb, void* user);
    void SetStopOverlayExternalMovieCallback(StopOverlayExternalMovieCallback cb, void* user);
    void SetOptionCallback(OptionCallback cb, void* user);

    void SetPackPath(const String& path);
    const String& GetPackPath() const { return m_sPackPath; }
    const String& GetPackDirectory() const { return m_sPackDirectory; }
    const String& GetNativePluginsDirectory() const { return m_sNativePluginsDirectory; }
    // The folder the game's pack extracted its plug-ins into.
    void SetNativePluginsDirectory(const String& folder) { m_sNativePluginsDirectory = folder; }

    MessageManager* GetMessageManager() const { return m_pMessageManager; }
    AIStack* GetAIStack() const { return m_pAIStack; }
    bool CreateMessageManager();
    void DestroyMessageManager();
    bool CreateEditionData();
    void DestroyEditionData();

private:
    // What the destructor and Reload both let go of: the overlay movie,
    // players, runtime objects, forced resources and models, main models
    // and referenced scenes.
    void ReleaseContent();
    // startedOnly: only to instances that started whole (see
    // SendOnApplicationWillQuit).
    void SendOnApplicationMessage(const char* handler, bool startedOnly = false);
    // Calls send(player, handler name, model short name), the names as
    // Strings, for every running AI instance of the local user, in order,
    // whose model has handler as a built-in (not custom) handler
    // (GameFrame.cpp); with startedOnly, only for instances whose onInit ran
    // and whose model's onInit, when it has one, loaded.
    template <typename Send> void SendToLocalUserModels(const char* handler, Send send, bool startedOnly = false);
    // Queues handler with each user ID that forEachUser(visit) visits, model
    // by model: the first model hears of every user before the next model
    // hears of any.
    template <typename ForEachUser> void SendUserMessages(const char* handler, ForEachUser forEachUser);
    // Takes id out of the current scene's player list and queues its
    // "onUserLeaveScene"; the caller has checked that there is a current scene.
    void LeaveCurrentPlayerScene(u32 id);
    void StartOverlayMovie(MOVMovie* movie, const String& name);
    void ApplyOption(u32 index, u32 value);
    void DestroyRuntimeObjectsOfScene(Scene* scene);

    // Takes a checked file body over; file is the open game file.
    void ApplyFileContent(File& file, const GameFileContent& content);
    bool SaveReferencedScenes(File& file);
    bool SaveAdditionalResourcesReferences(File& file);
    bool SaveAdditionalModelsReferences(File& file);
    bool SavePlayerInitialEnvironment(File& file);
    bool SaveOptionsData(File& file);
    bool SaveEditionData(File& file);
    bool SaveReferencedNativePlugins(File& file);

    String m_sName;
    bool m_bRunning;
    bool m_bPaused;
    bool m_bRestartNextFrame;
    bool m_bStopNextFrame;
    // Set while Pause delivers its message: a pause asked for from there (a
    // host callback on that message) is the one in progress, not another
    // message and another flush.
    bool m_bPausing = false;
    // Set while Stop delivers the quit message: a pause asked for from there
    // is refused (see Pause).
    bool m_bStopping = false;
    // A resume asked for from inside the pause's own delivery (a host
    // callback on a record that flush delivers): the pause is called off.
    bool m_bPauseCalledOff = false;
    // A resume asked for from inside a flush: the sound, movies and video
    // stay held until that flush has delivered what is queued, the pause
    // message the game has not heard yet among it (see Resume).
    bool m_bResumeAfterFlush = false;
    // Counts resets: a pause whose own flush reset the game (a host callback
    // stopping it on the pause message) sees that what it was pausing is
    // gone, and does not take hold on a game the reset left stopped.
    u32 m_iResets = 0;
    // Counts StopOverlayMovie calls: a play sees by it that the movie was
    // stopped while it started.
    u32 m_iOverlayMovieStops = 0;
    MessageManager* m_pMessageManager;
    AIStack* m_pAIStack;
    u32 m_iCurrentPlayerID;
    u32 m_iDefaultPlayerID;
    Scene* m_pCurrentPlayerScene;
    Scene* m_pPreloadingScene;
    IntegerHashTable<SceneRef> m_aReferencedScenes;
    IntegerHashTable<GamePlayer*> m_aPlayers;
    IntegerHashTable<Object*> m_aRuntimeObjects;
    u32 m_iNextRuntimeObjectID;
    Array<AIModel*> m_aPlayerMainAIModels;
    ObjectModel* m_pPlayerMainObjectModel;
    ObjectModel* m_pPlayerMainCameraModel;
    GameEditionData* m_pEditionData;
    f32 m_fLastFrameTime;
    Timer m_oFrameTimer;
    f32 m_fAverageFrameTime;
    Queue<f32> m_aFrameTimeSamples;
    f32 m_fTotalFrameTime;
    f32 m_fMinFrameTime;
    f32 m_fMaxFrameTime;
    u32 m_iFrameCount;
    u8 m_iHeaderKind;
    u8 m_iStoredFlag;
    Array<ResourceRef> m_aAdditionalResources;
    Array<String> m_aAdditionalObjectModels;
    Array<String> m_aNativePlugins;
    StringHashTable<AIVariable> m_aPlayerInitialEnvironment;
    Array<u32> m_aScenesToUnload;
    Array<u32> m_aRuntimeObjectsToDestroy;
    Array<ObjectModel*> m_aObjectModelsForcedToBeLoaded;
    Array<Resource*> m_aResourcesForcedToBeLoaded;
    StringHashTable<PluginInfo> m_aRegisteredNativePlugins;
    String m_sPackPath;
    String m_sPackDirectory;
    String m_sNativePluginsDirectory;
    u32 m_aOptions[kOptionCount];
    u32 m_iGameIdentifier;
    String m_sStoredText;
    String m_sOverlayMovieName;
    MOVMovie* m_pOverlayMovie;
    // Either the shell's host, the callback adapter (with the shell's host
    // under it) or the default; never null.
    GameHost* m_pHost;
    GameCallbackHost m_oCallbackHost;
    IntegerHashTable<u32> m_aNewlyConnectedPlayers;
    IntegerHashTable<u32> m_aNewlyDisconnectedPlayers;
    bool m_bNativePluginsForcedLoaded;
};

} // namespace EngineCore
} // namespace Halvane
