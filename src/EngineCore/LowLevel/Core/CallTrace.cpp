/*
 * Holds the single callback and user pointer that all recorded calls share.
 */
#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

#if defined(QOV_CALL_TRACE)
CallTrace::Callback CallTrace::pCallback = nullptr;
void* CallTrace::pUser = nullptr;
#endif

} // namespace EngineCore
} // namespace Halvane
