// The "pixelmap" package: scripts and plug-ins draw into a loaded pixel map.
// The map does the drawing; the rows convert arguments: channels are whole
// numbers keeping their low 8 bits (300 gives 44), coordinates keep their
// low 16 bits, modes their low 8 bits, unchecked. Handles come from
// getResourceHandle (or the HUD) and hold no reference.
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXColor ChannelsToColour(u32 r, u32 g, u32 b, u32 a)
{
    return GFXColor::FromBytes((u8)r, (u8)g, (u8)b, (u8)a);
}

} // namespace

bool PixelMapGetWidth(ScriptCall&, GFXPixelMap* map, f32& width)
{
    width = (f32)map->GetWidth();
    return true;
}

bool PixelMapGetHeight(ScriptCall&, GFXPixelMap* map, f32& height)
{
    height = (f32)map->GetHeight();
    return true;
}

// Only while the map's texture has the map's (non-zero) size.
bool PixelMapLock(ScriptCall&, GFXPixelMap* map, bool& ok)
{
    ok = map->Lock();
    return true;
}

// Uploads what changed, then clears the lock in any case.
bool PixelMapUnlock(ScriptCall&, GFXPixelMap* map)
{
    map->Unlock();
    return true;
}

// No blending; coordinates past the map land on its last column or row.
bool PixelMapSetPixel(ScriptCall&, GFXPixelMap* map, u32 x, u32 y, u32 r, u32 g, u32 b, u32 a)
{
    if (!map->GetWidth() || !map->GetHeight())
        return true;
    u16 px = (u16)x, py = (u16)y;
    map->ClampToMap(px, py);
    map->SetPixel(px, py, ChannelsToColour(r, g, b, a));
    return true;
}

// The stored bytes, locked or not.
bool PixelMapGetPixel(ScriptCall&, GFXPixelMap* map, u32 x, u32 y, f32& r, f32& g, f32& b, f32& a)
{
    if (!map->GetWidth() || !map->GetHeight() || !map->GetPixels())
        return false;
    u16 px = (u16)x, py = (u16)y;
    map->ClampToMap(px, py);
    const GFXColor c = map->GetPixel(px, py);
    r = c.GetR(), g = c.GetG(), b = c.GetB(), a = c.GetA();
    return true;
}

// The texture name is used as given (no model namespace); an empty one fails.
bool PixelMapCreateBrushFromTexture(ScriptCall&, GFXPixelMap* map, String brush, String texture, bool& ok)
{
    ok = !texture.IsEmpty() && map->CreateBrushFromTexture(brush, texture);
    return true;
}

bool PixelMapCreateBrushFromRectangle(ScriptCall&, GFXPixelMap* map, String brush, u32 x1, u32 y1, u32 x2, u32 y2,
                                      bool& ok)
{
    ok = !brush.IsEmpty() && map->GetPixels() &&
         map->CreateBrushFromRectangle(brush, (u16)x1, (u16)y1, (u16)x2, (u16)y2);
    return true;
}

bool PixelMapDestroyBrush(ScriptCall&, GFXPixelMap* map, String brush)
{
    map->DestroyBrush(brush);
    return true;
}

bool PixelMapGetBrushCount(ScriptCall&, GFXPixelMap* map, f32& count)
{
    count = (f32)map->GetBrushCount();
    return true;
}

bool PixelMapGetBrushOrigin(ScriptCall&, GFXPixelMap* map, String name, f32& x, f32& y)
{
    const GFXPixelMap::Brush* brush = map->GetBrush(name);
    if (!brush)
        return false;
    x = brush->iOriginX, y = brush->iOriginY;
    return true;
}

// Held to the brush's last column and row by the map.
bool PixelMapSetBrushOrigin(ScriptCall&, GFXPixelMap* map, String name, u32 x, u32 y)
{
    map->SetBrushOrigin(name, (u16)x, (u16)y);
    return true;
}

bool PixelMapGetBrushWidth(ScriptCall&, GFXPixelMap* map, String name, f32& width)
{
    const GFXPixelMap::Brush* brush = map->GetBrush(name);
    return brush && (width = brush->iWidth, true);
}

bool PixelMapGetBrushHeight(ScriptCall&, GFXPixelMap* map, String name, f32& height)
{
    const GFXPixelMap::Brush* brush = map->GetBrush(name);
    return brush && (height = brush->iHeight, true);
}

bool PixelMapSetPenColor(ScriptCall&, GFXPixelMap* map, u32 r, u32 g, u32 b, u32 a)
{
    map->SetPenColor(ChannelsToColour(r, g, b, a));
    return true;
}

bool PixelMapSetPenBrush(ScriptCall&, GFXPixelMap* map, String name)
{
    map->SetPenBrush(name);
    return true;
}

bool PixelMapSetPenMode(ScriptCall&, GFXPixelMap* map, u32 mode)
{
    map->SetPenMode((u8)mode);
    return true;
}

bool PixelMapSetFillColor(ScriptCall&, GFXPixelMap* map, u32 r, u32 g, u32 b, u32 a)
{
    map->SetFillColor(ChannelsToColour(r, g, b, a));
    return true;
}

bool PixelMapSetFillBrush(ScriptCall&, GFXPixelMap* map, String name)
{
    map->SetFillBrush(name);
    return true;
}

bool PixelMapSetFillMode(ScriptCall&, GFXPixelMap* map, u32 mode)
{
    map->SetFillMode((u8)mode);
    return true;
}

bool PixelMapSetBlendMode(ScriptCall&, GFXPixelMap* map, u32 mode)
{
    map->SetBlendMode((u8)mode);
    return true;
}

bool PixelMapDrawPoint(ScriptCall&, GFXPixelMap* map, u32 x, u32 y)
{
    map->DrawPoint((u16)x, (u16)y);
    return true;
}

bool PixelMapDrawLine(ScriptCall&, GFXPixelMap* map, u32 x1, u32 y1, u32 x2, u32 y2)
{
    map->DrawLine((u16)x1, (u16)y1, (u16)x2, (u16)y2);
    return true;
}

bool PixelMapDrawRectangle(ScriptCall&, GFXPixelMap* map, u32 x1, u32 y1, u32 x2, u32 y2)
{
    map->DrawRectangle((u16)x1, (u16)y1, (u16)x2, (u16)y2);
    return true;
}

// A cache file named after sName ("Name.tga", "Name.jpg" in any case, or
// "Name" written as "Name.tga"); the map confines the name to the cache.
bool PixelMapSaveToTexture(ScriptCall&, GFXPixelMap* map, String name, bool& ok)
{
    ok = map->SaveToTexture(name, map->GetWidth(), map->GetHeight());
    return true;
}

// Only a map already loaded, by its plain name: nothing is loaded and no
// reference is kept.
bool PixelMapGetResourceHandle(ScriptCall&, String name, GFXPixelMap*& out)
{
    out = static_cast<GFXPixelMap*>(ScriptFindLoadedResource(Resource::kTypePixelMap, name));
    return out != nullptr;
}

// The filters have a native form only (plug-ins reach them by name, not
// through the key table). Each acts while the map is locked and has the
// whole map uploaded at the unlock.
bool PixelMapApplyLaplace(ScriptCall&, GFXPixelMap* map)
{
    if (map->IsLocked())
        map->ApplyFilterLaplace(), map->MarkAllDirty();
    return true;
}

bool PixelMapApplySharpen(ScriptCall&, GFXPixelMap* map)
{
    if (map->IsLocked())
        map->ApplyFilterSharpen(), map->MarkAllDirty();
    return true;
}

// The radius keeps its low 16 bits; 0 does nothing.
bool PixelMapApplyBoxBlur(ScriptCall&, GFXPixelMap* map, u32 radius)
{
    if (map->IsLocked() && (u16)radius)
        map->ApplyFilterBox((u16)radius), map->MarkAllDirty();
    return true;
}

int AIScriptAPI_pixelmap_applyLaplace(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&PixelMapApplyLaplace>(argc, args, out, "");
}

int AIScriptAPI_pixelmap_applySharpen(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&PixelMapApplySharpen>(argc, args, out, "");
}

int AIScriptAPI_pixelmap_applyBoxBlur(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&PixelMapApplyBoxBlur>(argc, args, out, "");
}

namespace {

// The pixel map named by a plug-in's handle value, for the calling stack.
GFXPixelMap* PluginPixelMap(int argc, const QovX::AIVariable* args)
{
    if (!args || argc < 1 || args[0].GetType() != QovX::AIVariable::eTypeHandle)
        return nullptr;
    const uint64_t value = args[0].GetHandleValue();
    if (value == 0 || value > 0xFFFFFFFFu)
        return nullptr;
    ScriptHandle h;
    h.iValue = (u32)value;
    return ScriptCall::FromNative().Resolve<GFXPixelMap>(h);
}

} // namespace

// Plug-ins exchange whole pixel arrays by address (a handle-typed value):
// getPixels hands out the map's own array, which a plug-in may write
// through (such writes reach the texture with the next upload another
// change causes); setPixels copies width x height pixels from the
// plug-in's array into a locked map and marks the whole map changed.
int AIStack_Callback_pixelmap_getPixels(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    GFXPixelMap* map = PluginPixelMap(argc, args);
    if (!map || !out)
        return 0;
    out[0].SetHandleValue((uint64_t)(uintptr_t)map->GetPixels());
    return 1;
}

int AIStack_Callback_pixelmap_setPixels(int argc, const QovX::AIVariable* args, QovX::AIVariable*)
{
    GFXPixelMap* map = PluginPixelMap(argc, args);
    if (!map || argc < 2 || args[1].GetType() != QovX::AIVariable::eTypeHandle)
        return 0;
    map->SetPixels(reinterpret_cast<const GFXColor*>((uintptr_t)args[1].GetHandleValue()));
    return 0;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE pixelmap
#define QOV_PACKAGE_CLASS AIScriptAPI_PixelMap
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/PixelMapRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
