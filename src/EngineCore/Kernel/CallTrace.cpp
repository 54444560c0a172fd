#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

CallTrace::Callback CallTrace::pCallback = nullptr;
void* CallTrace::pUser = nullptr;

} // namespace EngineCore
} // namespace Halvane
