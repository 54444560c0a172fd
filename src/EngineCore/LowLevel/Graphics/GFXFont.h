// Font resource and the global set-up of the font system.
// Not loaded yet: Load reports failure.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXFont : public Resource
{
public:
    // Global set-up and tear-down; nothing to do on this platform.
    static void Init() {}
    static void Shutdown() {}

    // An empty font of that font type with count 1.
    static bool Create(u8 fontType, GFXFont*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    GFXFont() : Resource(kTypeFont), m_iFontType(1) {}
    ~GFXFont() override {}

    u8 GetFontType() const { return m_iFontType; }

private:
    u8 m_iFontType;
};

} // namespace EngineCore
} // namespace Halvane
