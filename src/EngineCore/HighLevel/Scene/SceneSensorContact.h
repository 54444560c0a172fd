// One touching pair of sensors of two objects, as the scene's sensor sweep
// keeps it from frame to frame. Both object identifiers are kept whole, so no
// two pairs can share an entry whatever their identifiers.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct SceneSensorContact
{
    // 3: began in this frame's sweep; 2: found again; 1: not found (ends).
    enum State : i8
    {
        kStateEnded = 1,
        kStateOngoing = 2,
        kStateBegun = 3
    };

    u32 iObjectA; // the object nearer the world origin when the pair began
    u32 iObjectB;
    u8 iSensorA;
    u8 iSensorB;
    i8 iState;

    // Entries are kept sorted: runtime bit, sensor ID, rest of the object ID,
    // first for A, then for B.
    static int Compare(const SceneSensorContact& a, const SceneSensorContact& b)
    {
        const u64 ka = Word(a.iObjectA, a.iSensorA), kb = Word(b.iObjectA, b.iSensorA);
        if (ka != kb)
            return ka < kb ? -1 : 1;
        const u64 la = Word(a.iObjectB, a.iSensorB), lb = Word(b.iObjectB, b.iSensorB);
        if (la != lb)
            return la < lb ? -1 : 1;
        return 0;
    }

private:
    static u64 Word(u32 object, u8 sensor)
    {
        return ((u64)(object >> 31) << 40) | ((u64)sensor << 31) | (object & 0x7FFFFFFFu);
    }
};

} // namespace EngineCore
} // namespace Halvane
