// One user of a game: the local user, whose AI, HUD and camera run here, or
// a remote user of a multi-user session, known by its ID and scene.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

namespace Halvane {
namespace EngineCore {

// Keeps what a game knows about one user: script controller, HUD, object and camera pointers,
// sound settings and a set of named script variables. Most accessors only read or store a field.
// Messages sent to a user reach its scripts through GetAIController. When a runtime object is
// destroyed, the game calls InvalidateObjectReferences on the current player, so that the object
// pointers kept here do not outlive their target.
class AIController;
class Buffer;
class Game;
class HUDTree;
class Object;

class GamePlayer : public RefCounter
{
public:
    // Bit masks for m_iFlags, which combine. With flags 0x6,
    // ClearFlags(kFlagSoundDiffusionChanged) leaves 0x2, and the player still counts as remote.
    enum Flag
    {
        kFlagRemote = 0x2,
        kFlagSoundDiffusionChanged = 0x4
    };

    // Status word of an environment variable while the host saves or
    // loads it.
    enum VariableStatus : u16
    {
        kVariableStatusReady = 0,
        kVariableStatusNone = 1, // a load ended without it
        kVariableStatusLoading = 2,
        kVariableStatusSaving = 3
    };

    // Held by value in the player, so the variables live exactly as long as it does. The table is
    // keyed by variable name.
    struct Environment
    {
        String sName;
        String sTitle;
        String sDescription;
        StringHashTable<AIVariable> aVariables;
        Environment() : sName("Default") {}
    };

    GamePlayer();
    ~GamePlayer() override;
    void Release() override;

    u32 GetID() const { return m_iID; }
    void SetID(u32 id) { m_iID = id; }
    Game* GetGame() const { return m_pGame; }
    void SetGame(Game* game) { m_pGame = game; }
    u32 GetCurrentSceneID() const { return m_iCurrentSceneID; }
    // Stores the number only; no scene is looked up or loaded here.
    void SetCurrentSceneID(u32 id) { m_iCurrentSceneID = id; }
    u32 GetFlags() const { return m_iFlags; }
    void ClearFlags(u32 flags) { m_iFlags &= ~flags; }
    // Local is the absence of kFlagRemote, so a player with no flags set is local.
    bool IsLocal() const { return (m_iFlags & kFlagRemote) == 0; }
    void SetLocal(bool local);

    AIController* GetAIController() const { return m_pAIController; }
    HUDTree* GetHUDTree() const { return m_pHUDTree; }
    Object* GetMainObject() const { return m_pMainObject; }
    Object* GetMainCamera() const { return m_pMainCamera; }
    Object* GetActiveCamera() const { return m_pActiveCamera; }
    Object* GetSoundSourceObject() const { return m_pSoundSourceObject; }
    void SetMainObject(Object* object);
    void SetMainCamera(Object* camera);
    void SetActiveCamera(Object* camera);
    void SetSoundSourceObject(Object* object);
    f32 GetSoundSourceReferenceDistance() const { return m_fSoundSourceReferenceDistance; }
    f32 GetSoundSourceRolloffFactor() const { return m_fSoundSourceRolloffFactor; }
    // Negative distances are stored as zero: -5 becomes 0, 2.5 stays 2.5. The rolloff factor below
    // follows the same rule.
    void SetSoundSourceReferenceDistance(f32 d) { m_fSoundSourceReferenceDistance = d < 0.0f ? 0.0f : d; }
    void SetSoundSourceRolloffFactor(f32 f) { m_fSoundSourceRolloffFactor = f < 0.0f ? 0.0f : f; }

    bool AddUserToSoundDiffusionList(u32 id);
    void RemoveUserFromSoundDiffusionList(u32 id);
    void EmptySoundDiffusionList();
    // Read-only view of the user IDs; changes go through the add, remove and empty methods above.
    const Array<u32>& GetSoundDiffusionList() const { return m_aSoundDiffusionList; }
    bool FlushSoundDiffusionCaptureStream(Buffer& out, u8& channels, u16& frequency);

    void SetupCamera();
    // Called by Game::DestroyRuntimeObject in both its deferred and its immediate form, while the
    // object still exists.
    void InvalidateObjectReferences(const Object* object);
    bool CreateHUDTree();
    void DestroyHUDTree();

    // Gives out the member itself, not a copy: writes through it change this player.
    Environment& GetEnvironment() { return m_oEnvironment; }
    AIVariable* AddEnvironmentVariable(const String& name);
    AIVariable* SetEnvironmentVariable(const String& name, const AIVariable& value);
    void RemoveEnvironmentVariable(const String& name) { m_oEnvironment.aVariables.Remove(name); }
    void RemoveEnvironmentVariableAt(u32 index) { m_oEnvironment.aVariables.RemoveAt(index); }
    void RemoveAllEnvironmentVariables() { m_oEnvironment.aVariables.RemoveAll(true); }
    // Sets the status of an existing variable (nothing when it is missing).
    void SetEnvironmentVariableStatus(const String& name, VariableStatus status);

private:
    u32 m_iFlags;
    u32 m_iID;
    u32 m_iCurrentSceneID;
    // Plain pointer: SetGame takes no reference on the game.
    Game* m_pGame;
    AIController* m_pAIController;
    Object* m_pMainObject;
    Object* m_pMainCamera;
    Object* m_pActiveCamera;
    HUDTree* m_pHUDTree;
    Environment m_oEnvironment;
    Object* m_pSoundSourceObject;
    f32 m_fSoundSourceReferenceDistance;
    f32 m_fSoundSourceRolloffFactor;
    Array<u32> m_aSoundDiffusionList;
};

} // namespace EngineCore
} // namespace Halvane
