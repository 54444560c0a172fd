#include "EngineCore/HighLevel/Object/ObjectFactory.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

Object* ObjectFactory::CreateObject(ObjectModel*, u32 id)
{
    Object* object = nullptr;
    if (!QOV_ALLOC(Object, object, 0))
        return nullptr;
    object->SetID(id);
    return object;
}

} // namespace EngineCore
} // namespace Halvane
