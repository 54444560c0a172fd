// Small rules shared by the per-pass set-up steps of the device (render
// states, texture stages, program configurations).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

class GFXDeviceContext;
class GFXTexture;

struct GFXDevicePass
{
    // Binds texture on stage 0 of ctx (marking the stage dirty when its
    // texture changes); stage 0 is in use from then on.
    static void BindStage0(GFXDeviceContext& ctx, const GFXTexture* texture);
    // No linked program on ctx, and no location tables of one.
    static void ClearLinkedProgram(GFXDeviceContext& ctx);
    // Texture formats whose texels carry alpha (the first of each
    // with/without-alpha pair, DXT3/5 and the RGBA PVRTC forms).
    static bool FormatCarriesAlpha(u32 format);
    // A material colour faded towards its override by the override's alpha.
    static GFXColor MixedColor(u32 materialColor, u32 overrideColor);
    // Specular exponent of a material shininess byte: byte / 255 x 128,
    // truncated, at least 1.
    static u32 Shininess(u8 byte)
    {
        const u32 s = (u32)(byte / 255.0f * 128.0f);
        return s < 1 ? 1 : s;
    }
    // Red, green and blue doubled, saturated at 255; alpha kept.
    static GFXColor DoubledRGB(GFXColor c)
    {
        auto twice = [](u8 v) -> u8 { return v >= 128 ? 255 : (u8)(v * 2); };
        return GFXColor::FromBytes(twice(c.GetR()), twice(c.GetG()), twice(c.GetB()), c.GetA());
    }
};

} // namespace EngineCore
} // namespace Halvane
