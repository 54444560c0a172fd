#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

void ObjectModel::Release()
{
    if (--m_iRefCount == 0)
    {
        // Released while still linked as the default object, so that the
        // object does not hand back a model reference it never took.
        if (m_pDefaultObject)
            m_pDefaultObject->Release();
        m_pDefaultObject = nullptr;
        ObjectModel* self = this;
        Memory::Free<ObjectModel>(self, true);
    }
}

bool ObjectModel::CreateDefaultObject(u32 type)
{
    if (m_pDefaultObject)
        return true;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* object = factory ? factory->CreateObject(type, 0) : nullptr;
    if (!object)
        return false;
    m_pDefaultObject = object;
    object->SetModel(this);
    object->SetID(0);
    return true;
}

bool ObjectModel::UpdateDefaultObject(const Object* source)
{
    if (!m_pDefaultObject || !source || !m_pDefaultObject->Copy(*source, false))
        return false;
    Transform& t = m_pDefaultObject->GetTransform();
    t.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kParentSpace);
    t.SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Transform::kGlobalSpace);
    m_pDefaultObject->RemoveFlags(Object::kFlagTemporary);
    m_pDefaultObject->SetID(0);
    return true;
}

ObjectModel* ObjectModelFactory::CreateObjectModel(u32 type)
{
    ObjectModel* model = nullptr;
    if (!QOV_ALLOC(ObjectModel, model, 0))
    {
        Log::Warning(LogCategory::kNone, "Cannot allocate memory for a model object");
        return nullptr;
    }
    model->CreateDefaultObject(type);
    return model;
}

} // namespace EngineCore
} // namespace Halvane
