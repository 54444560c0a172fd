// The "video" package: the video capture device's device list, desired
// settings (device, size, rate, flip), captured image size and pixel-map
// feeding. Keeps no state and logs nothing: the device's answers are the
// results. The player has no camera, so the list is empty, the captured
// size is 0 x 0 and feeding a pixel map never starts.
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {
VIDDevice* Device()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetVIDDevice() : nullptr;
}

// Truncated toward zero and held in [0, limit]; NaN gives 0.
u32 ClampedWhole(f32 value, u32 limit)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= (f32)limit)
        return limit;
    return (u32)value;
}
} // namespace

void VideoGetCaptureDeviceCount(ScriptCall&, f32& rCount)
{
    VIDDevice* d = Device();
    rCount = d ? (f32)d->GetCaps().iDeviceCount : 0.0f;
}

void VideoGetCaptureDeviceNameAt(ScriptCall&, u32 index, String& rName)
{
    rName.Empty();
    VIDDevice* d = Device();
    const u32 slot = index & 0xFF;
    if (!d || slot >= VIDDevice::kMaxDeviceNames)
        return;
    char name[VIDDevice::kDeviceNameSlot + 1] = {};
    std::memcpy(name, d->GetCaps().aNames + slot * VIDDevice::kDeviceNameSlot, VIDDevice::kDeviceNameSlot);
    rName = String(name);
}

void VideoSetActiveCaptureDevice(ScriptCall&, u32 index)
{
    if (VIDDevice* d = Device())
        d->CaptureSetDesiredDevice((u8)(index & 0xFF));
}

void VideoStartCaptureToPixelMap(ScriptCall&, String name, bool& rOK)
{
    rOK = false;
    VIDDevice* d = Device();
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    if (!d || !factory)
        return;
    Resource* found = factory->GetResource(Resource::kTypePixelMap, AIScriptAPICompleteResourceName(name));
    if (!found)
        return;
    rOK = d->CaptureToPixelMapStart(static_cast<GFXPixelMap*>(found));
    found->Release();
}

void VideoStopCapture(ScriptCall&)
{
    if (VIDDevice* d = Device())
        d->CaptureToPixelMapStop();
}

void VideoGetCaptureWidth(ScriptCall&, f32& rWidth)
{
    u16 w = 0, h = 0;
    if (VIDDevice* d = Device())
        d->CaptureGetImageSize(w, h);
    rWidth = (f32)w;
}

void VideoGetCaptureHeight(ScriptCall&, f32& rHeight)
{
    u16 w = 0, h = 0;
    if (VIDDevice* d = Device())
        d->CaptureGetImageSize(w, h);
    rHeight = (f32)h;
}

void VideoGetCaptureHorizontalFlip(ScriptCall&, bool& rFlip)
{
    VIDDevice* d = Device();
    rFlip = d && d->CaptureGetHorizontalFlip();
}

void VideoSetCaptureWidth(ScriptCall&, f32 width)
{
    if (VIDDevice* d = Device())
        d->CaptureSetDesiredWidth((u16)ClampedWhole(width, 1024));
}

void VideoSetCaptureHeight(ScriptCall&, f32 height)
{
    if (VIDDevice* d = Device())
        d->CaptureSetDesiredHeight((u16)ClampedWhole(height, 1024));
}

void VideoSetCaptureRate(ScriptCall&, f32 rate)
{
    if (VIDDevice* d = Device())
        d->CaptureSetDesiredRate((u8)ClampedWhole(rate, 60));
}

void VideoSetCaptureHorizontalFlip(ScriptCall&, bool flip)
{
    if (VIDDevice* d = Device())
        d->CaptureSetHorizontalFlip(flip);
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE video
#define QOV_PACKAGE_CLASS AIScriptAPI_Video
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/VideoRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
