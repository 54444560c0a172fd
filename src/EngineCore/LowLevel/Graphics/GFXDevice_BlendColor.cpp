// The renderer's fade: a flat colour over the whole target.
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace Halvane {
namespace EngineCore {

namespace {

u8 ClampByte(float v)
{
    const int i = (int)v;
    return (u8)(i < 0 ? 0 : (i > 255 ? 255 : i));
}

} // namespace

bool GFXDevice::BlendColor(u32 color, float opacity)
{
    if (!Draw2DBegin(false))
        return true;
    // The 2D program doubles the colour: each channel is halved first.
    const GFXColor c(color);
    const float a = opacity < 0.0f ? 0.0f : (opacity > 1.0f ? 1.0f : opacity);
    const u8 r = ClampByte(c.GetR() * GFXColor::kInv255 * 255.0f * 0.5f);
    const u8 g = ClampByte(c.GetG() * GFXColor::kInv255 * 255.0f * 0.5f);
    const u8 b = ClampByte(c.GetB() * GFXColor::kInv255 * 255.0f * 0.5f);
    const u32 flat = GFXColor::FromBytes(r, g, b, ClampByte(a * 255.0f)).GetValue();
    Draw2DRectangle(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), 0.0f, true, flat, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f,
                    0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 1);
    Draw2DEnd();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
