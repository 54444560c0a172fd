// The "user" package: one user of the game given by its handle (identity,
// locality, scene, AI models, events to them, the voice's sound source).
// A handle that does not resolve to a user fails before the body, which
// gives the row's empty results.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The user's instance running the model of that exact name, or null.
AIInstance* FindInstance(GamePlayer* user, const String& model)
{
    AIController* controller = user->GetAIController();
    // A user without a controller ends the loop before its first pass, so the result is null, as
    // it is when no name matches. If several instances run a model of the same name, the one at
    // the lowest index wins.
    for (u32 i = 0; controller && i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        // An instance is returned only once its model has proved non-null; UserHasAIEventHandler
        // relies on this.
        if (instance && instance->GetModel() && instance->GetModel()->GetName() == model)
            return instance;
    }
    return nullptr;
}

// Packs the event and its arguments, then queues it for the user's model:
// now, or after delay seconds.
void QueueUserEvent(ScriptCall& call, GamePlayer* user, const ScriptArgs& rest, const f32* delay)
{
    static const ScriptEventReport kReport = {"", true};
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    // Positions in rest count from its own start: 0 is the model name, 1 the event name, and from
    // 2 on come the event's arguments. For "M", "onHit", 5, 7 the event "onHit" is packed with 5
    // and 7.
    const char* model = rest.GetString(0);
    if (!messages)
        return;
    // The arguments have to be pushed first: the calls below name only the user, the model and the
    // kind of message, and carry no arguments themselves.
    ScriptPushEventArguments(call, *messages, rest.GetString(1), rest.Tail(2), &kReport);
    // The pointer, not the value, makes the choice: a delay of 0 is still posted, and only null
    // sends at once.
    if (delay)
        messages->PostAIMessage(user, model ? model : "", MessageManager::kTypeUserHandler, *delay);
    else
        messages->SendAIMessage(user, model ? model : "", MessageManager::kTypeUserHandler);
}

} // namespace

void UserGetID(ScriptCall&, GamePlayer* user, f32& rID)
{
    rID = (f32)user->GetID();
}

void UserIsLocal(ScriptCall&, GamePlayer* user, bool& rLocal)
{
    rLocal = user->IsLocal();
}

void UserGetSceneName(ScriptCall& call, GamePlayer* user, String& rName)
{
    Game* game = call.GetGame();
    const u32 id = user->GetCurrentSceneID();
    // Scene id 0 counts as no scene and is not looked up. Without a scene rName keeps the value it
    // came in with.
    Scene* scene = (game && id) ? game->GetReferencedSceneByID(id) : nullptr;
    if (scene)
        rName = scene->GetName();
}

void UserGetAIModelCount(ScriptCall&, GamePlayer* user, f32& rCount)
{
    // A user without a controller counts as having 0 models.
    rCount = user->GetAIController() ? (f32)user->GetAIController()->GetAIInstanceCount() : 0.0f;
}

void UserGetAIModelNameAt(ScriptCall&, GamePlayer* user, u32 index, String& rName)
{
    AIController* controller = user->GetAIController();
    // With 3 instances the indices 0 to 2 pass; any other leaves rName untouched.
    if (!controller || index >= controller->GetAIInstanceCount())
        return;
    AIInstance* instance = controller->GetAIInstanceAt(index);
    // A slot without an instance or model also leaves rName untouched, so an unset name does not
    // prove that index is past the end.
    if (instance && instance->GetModel())
        rName = instance->GetModel()->GetName();
}

void UserHasAIModel(ScriptCall&, GamePlayer* user, String model, bool& rYes)
{
    rYes = FindInstance(user, model) != nullptr;
}

void UserHasAIEventHandler(ScriptCall&, GamePlayer* user, String model, String handler, bool& rYes)
{
    AIInstance* instance = FindInstance(user, model);
    // GetModel() needs no null test here, because FindInstance skips instances without a model.
    rYes = instance && instance->GetModel()->GetHandler(handler) != nullptr;
}

void UserSendEvent(ScriptCall& call, GamePlayer* user, const ScriptArgs& rest)
{
    QueueUserEvent(call, user, rest, nullptr);
}

void UserPostEvent(ScriptCall& call, GamePlayer* user, f32 delay, const ScriptArgs& rest)
{
    // The address of the local parameter is enough, since QueueUserEvent reads the delay before it
    // returns.
    QueueUserEvent(call, user, rest, &delay);
}

// An object handle that does not resolve clears the sound source.
void UserSetLocalSoundSourceObject(ScriptCall& call, GamePlayer* user, ScriptHandle hObject)
{
    user->SetSoundSourceObject(call.Resolve<Object>(hObject));
}

void UserGetLocalSoundSourceObject(ScriptCall&, GamePlayer* user, Object*& rObject)
{
    rObject = user->GetSoundSourceObject();
}

void UserSetLocalSoundSourceReferenceDistance(ScriptCall&, GamePlayer* user, f32 distance)
{
    user->SetSoundSourceReferenceDistance(distance);
}

void UserGetLocalSoundSourceReferenceDistance(ScriptCall&, GamePlayer* user, f32& rDistance)
{
    rDistance = user->GetSoundSourceReferenceDistance();
}

void UserSetLocalSoundSourceRolloffFactor(ScriptCall&, GamePlayer* user, f32 factor)
{
    user->SetSoundSourceRolloffFactor(factor);
}

void UserGetLocalSoundSourceRolloffFactor(ScriptCall&, GamePlayer* user, f32& rFactor)
{
    rFactor = user->GetSoundSourceRolloffFactor();
}

void UserGetMainCamera(ScriptCall&, GamePlayer* user, Object*& rCamera)
{
    // For a user who is not local the result is null, and the camera is not asked for.
    rCamera = user->IsLocal() ? user->GetMainCamera() : nullptr;
}

void UserGetMainObject(ScriptCall&, GamePlayer* user, Object*& rObject)
{
    rObject = user->IsLocal() ? user->GetMainObject() : nullptr;
}

} // namespace EngineCore
} // namespace Halvane

// These three macros must stand above the include, whose text is expanded with the definitions in
// force at that point.
#define QOV_PACKAGE user
#define QOV_PACKAGE_CLASS AIScriptAPI_User
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/UserRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
