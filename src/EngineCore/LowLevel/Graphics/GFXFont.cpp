#include "EngineCore/LowLevel/Graphics/GFXFont.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool GFXFont::Create(u8 fontType, GFXFont*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate font");
        return false;
    }
    out->m_iFontType = fontType;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
