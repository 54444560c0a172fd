/*
 * Answers the movie calls from one shared flag, false at start, after noting each call in
 * PlatformCallRecord; no movie is loaded or played. CINHost_SetAvailable switches the answer for
 * later calls.
 */
#include "Platform/CIN.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "Platform/PlatformCallRecord.h"

#include <atomic>

using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

std::atomic<bool> bAvailable(false);
// Set by the first CIN_Init that fails and never cleared, so switching availability on and off
// again brings no second warning.
std::atomic<bool> bReported(false);

int Result()
{
    return bAvailable ? 1 : 0;
}

} // namespace

extern "C" {

int CIN_Init(void)
{
    PlatformCallRecord::Add("CIN_Init", "");
    // Said once: the launcher asks again for every movie.
    if (!bAvailable && !bReported.exchange(true))
        Log::Warning(Halvane::EngineCore::LogCategory::kNone, "Platform overlay movies are not available on this host");
    return Result();
}

int CIN_LoadCIN(const char* moviePath)
{
    PlatformCallRecord::Add("CIN_LoadCIN", moviePath ? moviePath : "");
    return Result();
}

int CIN_Play(void)
{
    PlatformCallRecord::Add("CIN_Play", "");
    return Result();
}

int CIN_Stop(void)
{
    PlatformCallRecord::Add("CIN_Stop", "");
    return Result();
}

void CINHost_SetAvailable(int available)
{
    bAvailable = available != 0;
}

} // extern "C"
