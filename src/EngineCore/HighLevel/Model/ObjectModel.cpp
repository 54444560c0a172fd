#include "EngineCore/HighLevel/Model/ObjectModel.h"

#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

void ObjectModel::Release()
{
    if (--m_iRefCount == 0)
    {
        ObjectModel* self = this;
        Memory::Free<ObjectModel>(self, true);
    }
}

} // namespace EngineCore
} // namespace Halvane
