/*
 * Keeps what one user of a game owns or points to: an AI controller, a HUD tree, a main object,
 * cameras, a sound source, a sound diffusion list and named environment variables. The object
 * setters share one pattern: an unchanged pointer returns at once, otherwise the old object's
 * reference is released and one is taken on the new. The destructor relies on this by passing them
 * null. Edits to the diffusion list raise a flag in m_iFlags, the word that also holds the remote
 * flag.
 */
#include "EngineCore/HighLevel/Game/GamePlayer.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace EngineCore {

GamePlayer::GamePlayer()
    : m_iFlags(0), m_iID(Game::kNoPlayer), m_iCurrentSceneID(0), m_pGame(nullptr), m_pAIController(nullptr),
      m_pMainObject(nullptr), m_pMainCamera(nullptr), m_pActiveCamera(nullptr), m_pHUDTree(nullptr),
      m_pSoundSourceObject(nullptr), m_fSoundSourceReferenceDistance(1.0f), m_fSoundSourceRolloffFactor(1.0f)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(AIController), 0, __FILE__, __LINE__);
    // When the allocation fails the controller stays null, which is why its users test it first.
    if (block)
        m_pAIController = new (block) AIController(this);
    // Needs m_pHUDTree already null from the initializer list; otherwise CreateHUDTree would take
    // it for an existing tree.
    CreateHUDTree();
}

GamePlayer::~GamePlayer()
{
    DestroyHUDTree();
    m_iID = Game::kNoPlayer;
    m_pGame = nullptr;
    // Each setter given null drops the reference this player holds; clearing the pointers directly
    // would leak them.
    SetActiveCamera(nullptr);
    SetMainCamera(nullptr);
    SetMainObject(nullptr);
    SetSoundSourceObject(nullptr);
    m_aSoundDiffusionList.RemoveAll(true);
    Memory::Free<AIController>(m_pAIController, true);
    m_oEnvironment.aVariables.RemoveAll(true);
}

void GamePlayer::Release()
{
    // With a count of 2 the player drops to 1 and lives on; with 1 it falls through and is freed,
    // so the caller must not touch it afterwards.
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    GamePlayer* self = this;
    Memory::Free<GamePlayer>(self, true);
}

void GamePlayer::SetLocal(bool local)
{
    if (local)
        m_iFlags &= ~(u32)kFlagRemote;
    else
        m_iFlags |= kFlagRemote;
}

void GamePlayer::SetMainObject(Object* object)
{
    if (object == m_pMainObject)
        return;
    if (m_pMainObject)
        m_pMainObject->Release();
    m_pMainObject = object;
    if (object)
    {
        object->AddRef();
        object->AddFlags(Object::kFlagUserObject);
    }
}

void GamePlayer::SetMainCamera(Object* camera)
{
    if (camera == m_pMainCamera)
        return;
    if (m_pMainCamera)
        m_pMainCamera->Release();
    // An object without the camera type bit counts as null: the previous camera is already
    // released and the player is left with no main camera.
    m_pMainCamera = (camera && (camera->GetTypeMask() & Object::kTypeCamera)) ? camera : nullptr;
    if (m_pMainCamera)
    {
        m_pMainCamera->AddRef();
        m_pMainCamera->AddFlags(Object::kFlagUserObject);
    }
}

void GamePlayer::SetActiveCamera(Object* camera)
{
    if (camera == m_pActiveCamera)
        return;
    if (m_pActiveCamera)
        m_pActiveCamera->Release();
    // Null, or an object that is no camera, leaves this empty, and SetupCamera then falls back to
    // the main camera.
    m_pActiveCamera = (camera && (camera->GetTypeMask() & Object::kTypeCamera)) ? camera : nullptr;
    if (m_pActiveCamera)
    {
        m_pActiveCamera->AddRef();
        m_pActiveCamera->AddState(Object::kStateActive);
    }
}

void GamePlayer::SetSoundSourceObject(Object* object)
{
    if (object == m_pSoundSourceObject)
        return;
    if (m_pSoundSourceObject)
        m_pSoundSourceObject->Release();
    m_pSoundSourceObject = object;
    if (object)
        object->AddRef();
}

bool GamePlayer::AddUserToSoundDiffusionList(u32 id)
{
    // A user already listed is a success, but raises no change flag.
    if (m_aSoundDiffusionList.Contains(id))
        return true;
    if (m_aSoundDiffusionList.Add(id) == kInvalidIndex)
        return false;
    m_iFlags |= kFlagSoundDiffusionChanged;
    return true;
}

void GamePlayer::RemoveUserFromSoundDiffusionList(u32 id)
{
    if (m_aSoundDiffusionList.Remove(id))
        m_iFlags |= kFlagSoundDiffusionChanged;
}

void GamePlayer::EmptySoundDiffusionList()
{
    if (m_aSoundDiffusionList.GetCount() == 0)
        return;
    m_aSoundDiffusionList.RemoveAll(false);
    m_iFlags |= kFlagSoundDiffusionChanged;
}

bool GamePlayer::FlushSoundDiffusionCaptureStream(Buffer& out, u8& channels, u16& frequency)
{
    SNDDevice* device = Kernel::GetInstance()->GetSNDDevice();
    if (!device || !device->IsRecordingForStream())
        return false;
    // The recording buffer is emptied whether or not it held anything.
    device->LockRecordingBuffer();
    const Buffer& recorded = device->GetRecordingBuffer();
    // The data is added to what out already holds. The lock spans the copy and the clear, so
    // nothing recorded between the two is lost.
    const bool appended = recorded.GetSize() != 0 && out.AddData(recorded.GetSize(), recorded.GetData());
    if (appended)
    {
        // Written on success alone; on false the caller's values are untouched. The casts narrow:
        // a frequency of 44100 fits in 16 bits, whose limit is 65535.
        channels = (u8)device->GetAudioCaptureChannels();
        frequency = (u16)device->GetAudioCaptureFrequency();
    }
    device->ClearRecordingBuffer();
    device->UnlockRecordingBuffer();
    return appended;
}

void GamePlayer::SetupCamera()
{
    if (!IsLocal() || !m_pGame)
        return;
    // The game's current scene may not be the one this player is in; the identifiers must match
    // before its camera is changed.
    Scene* scene = m_pGame->GetCurrentPlayerScene();
    if (!scene || scene->GetID() != m_iCurrentSceneID)
        return;
    Object* camera = m_pActiveCamera ? m_pActiveCamera : m_pMainCamera;
    scene->SetActiveCamera(camera);
}

void GamePlayer::InvalidateObjectReferences(const Object* object)
{
    if (m_pAIController)
        m_pAIController->InvalidateObjectReferences(object);
    // The main camera can carry its own AI controller, whose references to the object must go too.
    if (m_pMainCamera && m_pMainCamera->GetAIController())
        m_pMainCamera->GetAIController()->InvalidateObjectReferences(object);
}

bool GamePlayer::CreateHUDTree()
{
    if (m_pHUDTree)
        return true;
    return Memory::Alloc<HUDTree>(m_pHUDTree, true, __FILE__, __LINE__, 0);
}

void GamePlayer::DestroyHUDTree()
{
    if (m_pHUDTree)
        m_pHUDTree->Release();
    // Cleared so that a second call does nothing and CreateHUDTree can build a new tree.
    m_pHUDTree = nullptr;
}

AIVariable* GamePlayer::AddEnvironmentVariable(const String& name)
{
    // An existing variable is returned with its value intact; a new one starts empty. Null means
    // it could not be added.
    if (AIVariable* found = m_oEnvironment.aVariables.Get(name))
        return found;
    if (!m_oEnvironment.aVariables.AddEmpty(name))
        return nullptr;
    return m_oEnvironment.aVariables.Get(name);
}

AIVariable* GamePlayer::SetEnvironmentVariable(const String& name, const AIVariable& value)
{
    AIVariable* variable = AddEnvironmentVariable(name);
    if (variable)
        *variable = value;
    return variable;
}

void GamePlayer::SetEnvironmentVariableStatus(const String& name, VariableStatus status)
{
    // An unknown name is ignored, not created as SetEnvironmentVariable would do.
    if (AIVariable* variable = m_oEnvironment.aVariables.Get(name))
        variable->SetStatus((u16)status);
}

} // namespace EngineCore
} // namespace Halvane
