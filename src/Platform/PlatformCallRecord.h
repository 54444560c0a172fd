// A record of the calls made into the platform stand-ins (device services,
// overlay movies, the headless GL context), kept so that tests can check what
// the engine asked of the platform. Fixed storage: recording never allocates.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class PlatformCallRecord
{
public:
    // The record keeps the last kMaxEntries calls; older ones are dropped.
    static constexpr u32 kMaxEntries = 256;
    // Argument texts longer than this are cut.
    static constexpr u32 kMaxArgumentsLength = 191;

    // call must be a text with static storage (a literal such as "PDL_Init").
    static void Add(const char* call, const char* arguments);
    static void AddF(const char* call, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Number of recorded calls of that name; a null name counts every call.
    static u32 GetCount(const char* call);
    // Copies the arguments of the latest call of that name (cut to size - 1);
    // false when there is none.
    static bool GetLastArguments(const char* call, char* out, u32 size);
    // The index-th recorded call, oldest first; false past the end.
    static bool GetEntry(u32 index, const char*& call, char* arguments, u32 size);
    static void Clear();
};

} // namespace EngineCore
} // namespace Halvane
