// The input device: keys, mouse, touches, joypad and accelerometer from the
// platform. Not built yet: it reads no events.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class INPDevice
{
public:
    INPDevice() : m_bInitialized(false), m_bFocus(false), m_iViewportRotation(0) {}
    ~INPDevice() {}

    bool IsInitialized() const { return m_bInitialized; }
    void Init() { m_bInitialized = true; }
    // Reads the platform's pending events (once per game frame).
    void Update();
    void SetWindow(void*) {}
    void SetWindowRect(u16, u16, u16, u16) {}
    void SetFocus(bool focus) { m_bFocus = focus; }
    void EnableMouseHandling(bool) {}
    void EnableKeyboardHandling(bool) {}
    void EnableJoypadHandling(bool) {}
    void SetViewportRotation(i16 degrees) { m_iViewportRotation = degrees; }
    i16 GetViewportRotation() const { return m_iViewportRotation; }

private:
    bool m_bInitialized;
    bool m_bFocus;
    i16 m_iViewportRotation;
};

} // namespace EngineCore
} // namespace Halvane
