// The world packages' shared conversions are inline (ScriptWorld.h); this
// file keeps the folder's library sources non-empty and checks the header
// stands alone.
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
