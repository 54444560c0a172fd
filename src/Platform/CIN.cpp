#include "Platform/CIN.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "Platform/PlatformCallRecord.h"

#include <atomic>

using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

const int kFailure = 0;
std::atomic<bool> bReported(false);

} // namespace

extern "C" {

int CIN_Init(void)
{
    PlatformCallRecord::Add("CIN_Init", "");
    // Said once: the launcher asks again for every movie.
    if (!bReported.exchange(true))
        Log::Warning(Halvane::EngineCore::LogCategory::kNone, "Platform overlay movies are not available on this host");
    return kFailure;
}

int CIN_LoadCIN(const char* moviePath)
{
    PlatformCallRecord::Add("CIN_LoadCIN", moviePath ? moviePath : "");
    return kFailure;
}

int CIN_Play(void)
{
    PlatformCallRecord::Add("CIN_Play", "");
    return kFailure;
}

int CIN_Stop(void)
{
    PlatformCallRecord::Add("CIN_Stop", "");
    return kFailure;
}

} // extern "C"
