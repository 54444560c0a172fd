// The clock drawn renderables are stamped by: the seconds on the kernel's
// frame timer. The kernel installs its reader at start-up; until then the
// clock reads 0.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXFrameClock
{
public:
    typedef f32 (*Reader)();

    // Main thread; null uninstalls.
    static void Install(Reader reader) { s_pReader = reader; }
    static f32 Now() { return s_pReader ? s_pReader() : 0.0f; }

private:
    static inline Reader s_pReader = nullptr;
};

} // namespace EngineCore
} // namespace Halvane
