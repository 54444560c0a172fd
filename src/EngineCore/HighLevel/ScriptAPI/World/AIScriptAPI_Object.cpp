// The "object" package: what an object is (identifier, kind, controllers,
// scene, parent, model), its visibility, clipping, reflection and refraction
// state, bounding volumes, the AI models it carries with their handlers,
// variables and states, the events queued for it, and its sound bank. The
// transform rows are in AIScriptAPI_ObjectTransform.cpp; both files' bodies
// make the one package of ObjectRows.inc.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ObjectTransformBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdio>

namespace Halvane {
namespace EngineCore {

namespace {

// The resource named by a script, in the running model's folder; one
// reference for the caller, or null (the factory logs what it could not load).
Resource* GetScriptResource(u32 type, const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory)
        return nullptr;
    return factory->GetResource(type, AIScriptAPIBuildFullResourceName(name));
}

// The instance of the model with that short name, or null.
AIInstance* FindInstance(const Object* object, const String& shortName)
{
    const AIController* controller = object->GetAIController();
    return controller ? controller->GetAIInstance(shortName) : nullptr;
}

// Brings the bounding volumes up to date before they are read.
void UpdateBounds(Object* object)
{
    if (!object->IsUpToDate(true))
        object->Update(false);
}

void Out(const Vector3& v, f32& x, f32& y, f32& z)
{
    x = v.x, y = v.y, z = v.z;
}

// Queues an event for an object: the handler name, the arguments after it,
// then the message, immediate or after delay seconds.
void QueueEvent(ScriptCall& call, Object* object, const char* model, const ScriptArgs& rest, const f32* delay,
                const ScriptEventReport& report)
{
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    // Delivery finds the instance by its model's name: without one there
    // is nothing to address, and no argument is left pending.
    if (!messages || !model)
        return;
    ScriptPushEventArguments(call, *messages, rest.GetString(0), rest.Tail(1), &report);
    if (delay)
        messages->PostAIMessage(object, model, MessageManager::kTypeObjectHandler, *delay);
    else
        messages->SendAIMessage(object, model, MessageManager::kTypeObjectHandler);
}

} // namespace

// --- Identity and kind ------------------------------------------------------------

void ObjectGetHashCode(ScriptCall&, Object* object, String& code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", object->GetID());
    code = text;
}

void ObjectIsEqualTo(ScriptCall& call, ScriptHandle a, ScriptHandle b, bool& yes)
{
    yes = call.Resolve<Object>(a) == call.Resolve<Object>(b);
}

void ObjectIsKindOf(ScriptCall&, Object* object, u32 type, bool& yes)
{
    // 2147483647 asks for every type; as a single-precision number it
    // arrives as 2^31.
    if (type == Object::kTypeAll || type == (u32)Object::kTypeAll + 1u)
        yes = true;
    else if (type == Object::kTypeDummy)
        yes = object->GetTypeMask() == 0;
    else
        yes = (object->GetTypeMask() & type) != 0;
}

void ObjectHasController(ScriptCall&, Object* object, u32 type, bool& yes)
{
    // Script numbers to controller bits; 0 asks for any of them.
    static const u32 kBits[] = {Object::kFlagAIController | Object::kFlagAnimController | Object::kFlagNavController |
                                    Object::kFlagDynamicsController | Object::kFlagSoundController,
                                Object::kFlagAIController,      Object::kFlagAnimController,
                                Object::kFlagDynamicsController, Object::kFlagNavController,
                                Object::kFlagSoundController};
    yes = type < sizeof(kBits) / sizeof(kBits[0]) && (object->GetFlags() & kBits[type]) != 0;
}

void ObjectGetScene(ScriptCall& call, Object* object, ScriptHandle& scene)
{
    scene = call.MakeSourcedHandle(ScriptHandleKind<Scene>::kKind, object->GetScene());
}

void ObjectGetParent(ScriptCall&, Object* object, Object*& parent)
{
    parent = (object->GetFlags() & Object::kFlagHasParent) ? object->GetParent() : nullptr;
}

void ObjectSetParent(ScriptCall& call, Object* object, ScriptHandle hParent, bool keepGlobal)
{
    Object* parent = call.Resolve<Object>(hParent);
    // Leaving the old parent may drop the last reference but one: the object
    // stays alive until it has its new parent.
    object->AddRef();
    if (Object* old = object->GetParent())
    {
        old->AddRef();
        if (ObjectGroupAttributes* group = old->GetGroupAttributes())
        {
            group->RemoveSubObject(object, keepGlobal);
            if (group->GetSubObjectCount() == 0)
                old->DestroyAttributes(Object::kTypeGroup);
        }
        old->Release();
    }
    if (parent && parent != object)
    {
        if (!parent->GetGroupAttributes())
            parent->CreateAttributes(Object::kTypeGroup);
        // Refused when the object is an ancestor of the parent: it stays
        // detached, and the parent keeps the group block it was given.
        if (ObjectGroupAttributes* group = parent->GetGroupAttributes())
            group->AddSubObject(object, keepGlobal);
    }
    object->Release();
}

void ObjectGetModelName(ScriptCall&, Object* object, String& name)
{
    if (const ObjectModel* model = object->GetModel())
        name = model->GetName();
}

// --- Clipping, reflection, refraction -----------------------------------------------

void ObjectEnableDistanceClipping(ScriptCall&, Object* object, bool enable)
{
    if (enable)
        object->AddFlags(Object::kFlagDistanceClipping);
    else
        object->RemoveFlags(Object::kFlagDistanceClipping);
}

void ObjectSetDistanceClippingThresholds(ScriptCall&, Object* object, f32 in, f32 out)
{
    object->SetClippingDistances(in, out);
}

void ObjectSetDistanceClippingFadeTime(ScriptCall&, Object* object, f32 seconds)
{
    object->SetClippingFadeTime(seconds);
}

void ObjectSetCanBeReflected(ScriptCall&, Object* object, bool can)
{
    if (can)
        object->RemoveFlags(Object::kFlagNotReflectable);
    else
        object->AddFlags(Object::kFlagNotReflectable);
}

void ObjectSetCanBeRefracted(ScriptCall&, Object* object, bool can)
{
    if (can)
        object->RemoveFlags(Object::kFlagNotRefractable);
    else
        object->AddFlags(Object::kFlagNotRefractable);
}

void ObjectCanBeReflected(ScriptCall&, Object* object, bool& can)
{
    can = object->IsReflectable();
}

void ObjectCanBeRefracted(ScriptCall&, Object* object, bool& can)
{
    can = object->IsRefractable();
}

// --- Events -------------------------------------------------------------------------

void ObjectSendEvent(ScriptCall& call, Object* object, const char* model, const ScriptArgs& rest)
{
    static const ScriptEventReport kReport = {"object.sendEvent ( ) : ", false};
    QueueEvent(call, object, model, rest, nullptr, kReport);
}

void ObjectPostEvent(ScriptCall& call, Object* object, f32 delay, const char* model, const ScriptArgs& rest)
{
    static const ScriptEventReport kReport = {"", false};
    QueueEvent(call, object, model, rest, &delay, kReport);
}

// --- State and bounds ---------------------------------------------------------------

void ObjectIsActive(ScriptCall&, Object* object, bool& active)
{
    active = object->IsActive();
}

void ObjectSetVisible(ScriptCall&, Object* object, bool visible)
{
    if (visible)
        object->AddFlags(Object::kFlagVisible);
    else
        object->RemoveFlags(Object::kFlagVisible);
}

void ObjectIsVisible(ScriptCall&, Object* object, bool& visible)
{
    visible = object->IsVisible();
}

void ObjectGetDistanceToObject(ScriptCall&, Object* object, Object* other, f32& distance)
{
    distance = object->GetGlobalTranslation().DistTo(other->GetGlobalTranslation());
}

void ObjectGetBoundingSphereRadius(ScriptCall&, Object* object, f32& radius)
{
    UpdateBounds(object);
    // Scripts have always read half the sphere's radius.
    radius = object->GetBoundingSphere().radius * 0.5f;
}

void ObjectGetBoundingSphereCenter(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    UpdateBounds(object);
    Out(object->GetBoundingSphere().centre, x, y, z);
}

void ObjectGetBoundingBoxMin(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    UpdateBounds(object);
    Out(object->GetBoundingBox().min, x, y, z);
}

void ObjectGetBoundingBoxMax(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    UpdateBounds(object);
    Out(object->GetBoundingBox().max, x, y, z);
}

// --- AI models ----------------------------------------------------------------------

bool ObjectAddAIModel(ScriptCall&, Object* object, String name, bool& ok)
{
    if (!object->GetAIController() && !object->CreateAIController())
        return false;
    AIModel* model = static_cast<AIModel*>(GetScriptResource(Resource::kTypeAIModel, name));
    if (!model)
        return false;
    // An instance of that very model already there: nothing added, still true.
    object->GetAIController()->AddAIInstance(model);
    model->Release();
    ok = true;
    return true;
}

void ObjectRemoveAIModel(ScriptCall&, Object* object, String name)
{
    AIController* controller = object->GetAIController();
    if (!controller)
        return;
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        if (!instance->GetModel() || !(instance->GetModel()->GetName() == name))
            continue;
        // An instance whose call is in progress is freed once it returns.
        controller->RemoveAIInstanceAt(i);
        return;
    }
}

void ObjectGetAIModelCount(ScriptCall&, Object* object, f32& count)
{
    const AIController* controller = object->GetAIController();
    count = controller ? (f32)controller->GetAIInstanceCount() : 0.0f;
}

void ObjectGetAIModelNameAt(ScriptCall&, Object* object, u32 index, String& name)
{
    const AIController* controller = object->GetAIController();
    if (!controller || index >= controller->GetAIInstanceCount())
        return;
    if (const AIModel* model = controller->GetAIInstanceAt(index)->GetModel())
        name = model->GetName();
}

void ObjectHasAIModel(ScriptCall&, Object* object, String name, bool& yes)
{
    yes = FindInstance(object, name) != nullptr;
}

void ObjectHasAIEventHandler(ScriptCall&, Object* object, String model, String handler, bool& yes)
{
    const AIInstance* instance = FindInstance(object, model);
    yes = instance && instance->GetModel() && instance->GetModel()->GetHandler(handler) != nullptr;
}

bool ObjectGetAIVariable(ScriptCall& call, Object* object, String model, String variable, ScriptValue& value)
{
    AIInstance* instance = FindInstance(object, model);
    u32 index;
    if (!instance || !instance->GetModel() || !instance->GetModel()->GetVariableIndex(variable, index))
        return false;
    AIVariable* v = instance->GetVariable(index);
    if (!v)
        return false;
    switch (v->GetType())
    {
    case AIVariable::kTypeNumber: value.SetNumber(v->GetNumberValue()); break;
    case AIVariable::kTypeString:
        value.SetText(v->GetStringValue().CStr(), v->GetStringValue().GetTextLength());
        break;
    case AIVariable::kTypeBoolean: value.SetBoolean(v->GetBooleanValue()); break;
    case AIVariable::kTypeTable: value.SetHandle(call.MakeHandle(v->GetTableValue()).iValue); break;
    case AIVariable::kTypeObject: value.SetHandle(call.MakeHandle(v->GetObjectValue(call.GetGame())).iValue); break;
    case AIVariable::kTypeHashtable: value.SetHandle(call.MakeHandle(v->GetHashTableValue()).iValue); break;
    case AIVariable::kTypeXML: value.SetHandle(call.MakeHandle(v->GetXMLObjectValue()).iValue); break;
    default: value.SetNil(); break;
    }
    return true;
}

void ObjectGetAIState(ScriptCall&, Object* object, String model, String& state)
{
    const AIInstance* instance = FindInstance(object, model);
    if (!instance || !instance->GetModel())
        return;
    const i32 current = instance->GetCurrentState();
    if (current >= 0 && (u32)current < instance->GetModel()->GetStateCount())
        state = instance->GetModel()->GetStateNameAt((u32)current);
}

// --- Banks --------------------------------------------------------------------------

bool ObjectSetSoundBank(ScriptCall&, Object* object, String name, bool& ok)
{
    if (name.IsEmpty())
    {
        object->DestroySoundController();
        ok = true;
        return true;
    }
    if (!object->GetSoundController() && !object->CreateSoundController())
        return false;
    SoundBank* bank = static_cast<SoundBank*>(GetScriptResource(Resource::kTypeSoundBank, name));
    if (!bank)
        return false;
    object->GetSoundController()->SetSoundBank(bank);
    bank->Release();
    ok = true;
    return true;
}

// An empty name removes the controller; a bank not found keeps the
// controller (made if missing) with its previous bank.
bool ObjectSetAnimBank(ScriptCall&, Object* object, String name, bool& ok)
{
    if (name.IsEmpty())
    {
        object->DestroyAnimController();
        ok = true;
        return true;
    }
    if (!object->GetAnimController() && !object->CreateAnimController())
        return false;
    AnimBank* bank = static_cast<AnimBank*>(GetScriptResource(Resource::kTypeAnimBank, name));
    if (!bank)
        return false;
    object->GetAnimController()->SetAnimBank(bank);
    bank->Release();
    ok = true;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE object
#define QOV_PACKAGE_CLASS AIScriptAPI_Object
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/ObjectRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
