// The HUD of one user: a tree of elements, its actions and timers. Not
// built yet: it reads no input and sends no messages.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class HUDTree
{
public:
    HUDTree() : m_iRefCount(1), m_iCursorShape(0) {}
    ~HUDTree() {}

    void AddRef() { ++m_iRefCount; }
    u32 GetRefCount() const { return m_iRefCount; }

    // Reads the input device, runs HUD actions, sends AI messages.
    void UpdateFromInput();
    void SetCursorShape(u32 shape);
    u32 GetCursorShape() const { return m_iCursorShape; }
    void RunOneFrame(f32 seconds);
    void Reset();
    bool IsVirtualKeyboardNeeded() const { return false; }

private:
    u32 m_iRefCount;
    u32 m_iCursorShape;
};

} // namespace EngineCore
} // namespace Halvane
