// The rigid body of an object (flag 0x200). Not built yet: the physics
// world does not step it; its restart is only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;

class DYNController
{
public:
    explicit DYNController(Object* owner) : m_pObject(owner) {}
    ~DYNController() {}

    Object* GetObject() const { return m_pObject; }
    void Reinit();
    bool Copy(const DYNController& other) { return true; }

private:
    Object* m_pObject;
};

} // namespace EngineCore
} // namespace Halvane
