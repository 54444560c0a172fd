// The "scene" package: a scene's name, users, tagged objects and objects,
// events to every AI-driven object or to the users of a scene, runtime
// objects made, tagged, merged and destroyed by scripts, and rays cast at
// the objects' sensors. Each body serves the Lua form and the native form.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneDynamicsBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneOceanBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneRenderingBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneTerrainBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneThresholdBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

bool IsRuntime(const Object* object)
{
    return (object->GetID() & Game::kRuntimeIDFlag) != 0;
}

// Takes the object's tag away, if it has one.
void RemoveTag(Scene* scene, Object* object)
{
    if (const String* current = scene->GetObjectTag(object))
    {
        // The tables own the string: remove by a copy.
        const String copy(*current);
        scene->RemoveObjectTag(copy);
    }
}

// The scene events report what they cannot pack as warnings, unprefixed.
const ScriptEventReport kSceneEventReport = {"", true};

// Casts a ray at the sensors through one of the scene's casts, called as
// cast(segment, object, squared distance). The segment runs from the
// origin along the direction times the length (the direction is not
// normalised); one of no length (not above 1e-6) hits nothing. A hit counts
// only within the ray's length, not the segment's, which the direction's
// length scales.
template <class Cast>
bool CastAtSensors(f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length, Object*& object, f32& distance,
                   Cast cast)
{
    const Ray3 ray(Vector3(px, py, pz), Vector3(dx, dy, dz), length);
    if (!((ray.end - ray.origin).SquaredLength() > 1e-12f))
        return false;
    f32 squared = 0.0f;
    cast(ray, object, squared);
    if (!object)
        return false;
    distance = std::sqrt(squared);
    return distance <= length;
}

} // namespace

// --- Users, tags, runtime objects and events ---------------------------------------

bool SceneGetName(ScriptCall&, Scene* scene, String& name)
{
    name = scene->GetName();
    return true;
}

bool SceneGetUserCount(ScriptCall&, Scene* scene, f32& count)
{
    count = (f32)scene->GetPlayers().GetCount();
    return true;
}

bool SceneGetUserAt(ScriptCall& call, Scene* scene, u32 index, GamePlayer*& user)
{
    const Array<u32>& users = scene->GetPlayers();
    Game* game = call.GetGame();
    if (!game || index >= users.GetCount())
        return false;
    user = game->GetPlayer(users[index]);
    return user != nullptr;
}

void SceneSendEventToAllUsers(ScriptCall& call, Scene* scene, const char* model, const char* event,
                              const ScriptArgs& extra)
{
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    // A message cannot be addressed without a model name.
    if (!messages || !model)
        return;
    ScriptPushEventArguments(call, *messages, event, extra, &kSceneEventReport);
    messages->SendAIMessage(scene, model, MessageManager::kTypeSceneUsersHandler);
}

void SceneSendEventToAllObjects(ScriptCall& call, Scene* scene, const char* model, const char* event,
                                const ScriptArgs& extra)
{
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    if (!messages || !model)
        return;
    // "*" alone names every model that has the handler; any other text one
    // model by its name.
    const bool anyModel = std::strcmp(model, "*") == 0;
    const String handler(event ? event : "");
    const String wanted(model);
    const Scene::ObjectTable& table = scene->GetFastAccessTable(Scene::kTableAIController);
    for (u32 i = 0; i < table.GetCount(); ++i)
    {
        Object* object = table.GetValueAt(i);
        const AIController* controller = object ? object->GetAIController() : nullptr;
        for (u32 k = 0; controller && k < controller->GetAIInstanceCount(); ++k)
        {
            const AIModel* m = controller->GetAIInstanceAt(k) ? controller->GetAIInstanceAt(k)->GetModel() : nullptr;
            if (!m || !(anyModel ? m->GetHandler(handler) != nullptr : m->GetLuaName() == wanted))
                continue;
            // Every message packs the arguments afresh, as a single event
            // does, reports included.
            ScriptPushEventArguments(call, *messages, event, extra, &kSceneEventReport);
            messages->SendAIMessage(object, m->GetLuaName(), MessageManager::kTypeObjectHandler);
        }
    }
}

bool SceneGetTaggedObjectCount(ScriptCall&, Scene* scene, f32& count)
{
    count = (f32)scene->GetObjectTagCount();
    return true;
}

bool SceneGetTaggedObjectAt(ScriptCall&, Scene* scene, u32 index, Object*& object)
{
    if (index >= scene->GetObjectTagCount())
        return false;
    object = scene->GetTaggedObjectAt(index);
    return true;
}

bool SceneGetTaggedObjectTagAt(ScriptCall&, Scene* scene, u32 index, String& tag)
{
    if (index >= scene->GetObjectTagCount())
        return false;
    tag = scene->GetObjectTagAt(index);
    return true;
}

bool SceneGetTaggedObject(ScriptCall&, Scene* scene, String tag, Object*& object)
{
    object = scene->GetTaggedObject(tag);
    return object != nullptr;
}

bool SceneGetObjectTag(ScriptCall&, Scene* scene, Object* object, String& tag)
{
    const String* found = object->GetScene() == scene ? scene->GetObjectTag(object) : nullptr;
    if (!found)
        return false;
    tag = *found;
    return true;
}

bool SceneSetRuntimeObjectTag(ScriptCall&, Scene* scene, Object* object, String tag, bool& ok)
{
    if (!IsRuntime(object) || object->GetScene() != scene)
        return false;
    // A tag in use, whichever object holds it (this one too), is refused.
    if (!tag.IsEmpty() && scene->GetTaggedObject(tag))
        return false;
    // An object keeps one tag: a new one replaces the old, so that both
    // tables keep naming the same pair.
    RemoveTag(scene, object);
    ok = tag.IsEmpty() || scene->AddObjectTag(tag, object->GetID());
    return ok;
}

bool SceneCreateRuntimeObject(ScriptCall& call, Scene* scene, String modelName, Object*& result)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    Object* object = nullptr;
    if (modelName.IsEmpty())
    {
        object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        if (object)
            object->AddFlags(Object::kFlagVisible);
    }
    else
    {
        ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
        ObjectModel* model = factory ? factory->GetObjectModel(AIScriptAPIBuildFullResourceName(modelName)) : nullptr;
        if (!model)
            return false;
        object = game->CreateRuntimeObject(model, Game::kRuntimeIDFlag);
        model->Release();
    }
    if (!object)
        return false;
    if (!scene->AddObject(object))
    {
        // Not left behind in the game, where no script could reach it.
        game->DestroyRuntimeObject(object->GetID(), false, true);
        return false;
    }
    result = object;
    return true;
}

void SceneDestroyRuntimeObject(ScriptCall& call, Scene* scene, Object* object)
{
    Game* game = call.GetGame();
    if (!game || !IsRuntime(object))
        return;
    object->AddRef();
    RemoveTag(scene, object);
    Object* parent = object->GetParent();
    if ((object->GetFlags() & Object::kFlagHasParent) && parent && parent->GetGroupAttributes())
    {
        parent->AddRef();
        ObjectGroupAttributes* group = parent->GetGroupAttributes();
        group->RemoveSubObject(object, false);
        if (group->GetSubObjectCount() == 0)
            parent->DestroyAttributes(Object::kTypeGroup);
        parent->Release();
    }
    game->DestroyRuntimeObject(object->GetID(), true, true);
    object->Release();
}

bool SceneCombineRuntimeObjectsGroup(ScriptCall& call, Scene* scene, Object* group, Object*& result)
{
    Game* game = call.GetGame();
    if (!game || !IsRuntime(group))
        return false;
    Object* merged = game->CombineRuntimeObjectGroup(group, 0);
    if (!merged)
        return false;
    if (!scene->AddObject(merged))
    {
        game->DestroyRuntimeObject(merged->GetID(), false, true);
        return false;
    }
    result = merged;
    return true;
}

// --- Objects ----------------------------------------------------------------------

bool SceneGetObjectCount(ScriptCall&, Scene* scene, f32& count)
{
    count = (f32)scene->GetObjectCount();
    return true;
}

bool SceneGetObjectAt(ScriptCall&, Scene* scene, u32 index, Object*& object)
{
    if (index >= scene->GetObjectCount())
        return false;
    object = scene->GetObjectTable().GetValueAt(index);
    return true;
}

// --- Ray casts at sensors ----------------------------------------------------------

bool SceneGetFirstHitSensor(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                            Object*& object, f32& distance, f32& sensorID)
{
    u8 id = 0;
    if (!CastAtSensors(px, py, pz, dx, dy, dz, length, object, distance,
                       [&](const Ray3& ray, Object*& o, f32& d) { scene->GetFirstHitSensorObject(ray, o, d, id); }))
        return false;
    sensorID = (f32)id;
    return true;
}

bool SceneGetFirstHitSensorWithID(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                  f32 length, u32 sensorID, Object*& object, f32& distance)
{
    return CastAtSensors(px, py, pz, dx, dy, dz, length, object, distance, [&](const Ray3& ray, Object*& o, f32& d) {
        scene->GetFirstHitSensorObjectWithID(ray, o, d, (u8)sensorID);
    });
}

bool SceneGetFirstHitSensorWithIDInRange(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                         f32 length, u32 minID, u32 maxID, Object*& object, f32& distance,
                                         f32& sensorID)
{
    u8 id = 0;
    if (!CastAtSensors(px, py, pz, dx, dy, dz, length, object, distance, [&](const Ray3& ray, Object*& o, f32& d) {
            scene->GetFirstHitSensorObjectWithIDInRange(ray, o, d, id, (u8)minID, (u8)maxID);
        }))
        return false;
    sensorID = (f32)id;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE scene
#define QOV_PACKAGE_CLASS AIScriptAPI_Scene
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/SceneRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
