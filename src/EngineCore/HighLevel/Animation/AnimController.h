// The animation controller of an object (flag 0x80). Not built yet: it
// plays nothing; its frame step and restart are only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;

class AnimController
{
public:
    explicit AnimController(Object* owner) : m_pObject(owner) {}
    ~AnimController() {}

    Object* GetObject() const { return m_pObject; }
    // force: run even at dt 0 (a runtime object entering a scene).
    void RunOneFrame(f32 dt, const Object* camera, bool force);
    void Reinit();
    bool Copy(const AnimController& other) { return true; }

private:
    Object* m_pObject;
};

} // namespace EngineCore
} // namespace Halvane
