#include "EngineCore/LowLevel/Web/WEBBrowser.h"

namespace Halvane {
namespace EngineCore {

const char* const WEBBrowser::kDefaultStartPage = "about:blank";

} // namespace EngineCore
} // namespace Halvane
