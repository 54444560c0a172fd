// The kernel's object factory. Not built yet: objects come from the heap
// rather than a pool and no model is instantiated.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class ObjectModel;

class ObjectFactory
{
public:
    ObjectFactory() {}
    ~ObjectFactory() {}

    // An object holding one reference, or null.
    Object* CreateObject(ObjectModel* model, u32 id);
    void DumpContent() const {}
};

} // namespace EngineCore
} // namespace Halvane
