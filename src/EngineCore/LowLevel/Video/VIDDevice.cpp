/*
 * Carries camera frames from a plugged-in capture source to a pixel map or a texture, and holds
 * converters that turn raw camera pixel formats into RGB. A consumer registers first, which starts
 * the capture if needed; Update then feeds the pixel map at a paced rate, while CaptureGetTexture
 * pulls a frame each time it is called. Both paths ask the thread object for the frame size, then
 * have the pixels written into a staging buffer that was sized beforehand. Texture users and the
 * pixel map share one capture, and when either side lets go the other keeps it running.
 */
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"

#include <unistd.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Doubles p until it exceeds v, so an exact power moves up as well: 320 gives 512, 256 gives 512
// and 0 gives 1. The bound on p stops the shift from overflowing to 0, which would loop forever.
u32 PowerOfTwoAbove(u32 v)
{
    u32 p = 1;
    while (p <= v && p < 0x80000000u)
        p <<= 1;
    return p;
}

inline u8 Clamp255(i32 v)
{
    return (u8)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Index of the source pixel that output pixel i comes from, for n pixels in
// rows of width w.
inline u32 SourcePixel(u32 i, u32 n, u32 w, bool mirror, bool flip)
{
    // With n = 8 and w = 4, output pixel 1 reads source pixel 2 when mirrored, 5 when flipped and
    // 6 with both. The divisions below need w above 0 and n a multiple of w, which PixelCount
    // provides.
    if (mirror && flip)
        return n - 1 - i;
    const u32 row = i / w, col = i % w;
    if (mirror)
        return row * w + (w - 1 - col);
    if (flip)
        return (n / w - 1 - row) * w + col;
    return i;
}

// Whole rows of pixels of bytesPerPixel in length bytes.
inline u32 PixelCount(u32 length, u32 bytesPerPixel, u32& rowWidth)
{
    u32 n = length / bytesPerPixel;
    // A width of 0, or one wider than the data, makes the whole buffer a single row. The corrected
    // width goes back through the reference because SourcePixel must use the same one.
    if (rowWidth == 0 || rowWidth > n)
        rowWidth = n;
    // Drops an incomplete last row: 20 bytes at 2 per pixel are 10 pixels, and with rows of 4 the
    // result is 8. Data shorter than one pixel leaves rowWidth at 0, so this test also prevents a
    // division by zero.
    return rowWidth ? n / rowWidth * rowWidth : 0;
}

// Fixed-point conversion with factors scaled by 65536, hence the shift by 16. Luma 16 with both
// chroma values at 128 gives 0 for all three bytes; luma 235 gives 76283 * 219 >> 16 = 254. Other
// combinations can leave the byte range, so each result is clamped. Writes three bytes only.
void YUVToRGB(i32 y, i32 u, i32 v, u8* dst)
{
    const i32 c = 76283 * (y - 16), d = u - 128, e = v - 128;
    dst[0] = Clamp255((c + 104595 * e) >> 16);
    dst[1] = Clamp255((c - 53280 * e - 25624 * d) >> 16);
    dst[2] = Clamp255((c + 132251 * d) >> 16);
}

template <u32 kDstBytes>
void ConvertRGB16(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    const u32 n = PixelCount(length, 2, w);
    for (u32 i = 0; i < n; ++i, dst += kDstBytes)
    {
        const u8* s = src + 2 * SourcePixel(i, n, w, mirror, flip);
        // The low byte comes first in memory. Each field is scaled up by a plain multiplication,
        // so full white 0xFFFF becomes 248, 252, 248 and not 255.
        const u32 v = (u32)s[0] | (u32)s[1] << 8;
        dst[0] = (u8)((v >> 11) * 8);
        dst[1] = (u8)(((v >> 5) & 63) * 4);
        dst[2] = (u8)((v & 31) * 8);
    }
}

template <u32 kDstBytes>
void ConvertRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    const u32 n = PixelCount(length, 3, w);
    for (u32 i = 0; i < n; ++i, dst += kDstBytes)
    {
        const u8* s = src + 3 * SourcePixel(i, n, w, mirror, flip);
        // Source and destination must be different buffers: dst[0] is written before s[0] is read,
        // and mirrored or flipped output would read pixels already overwritten.
        dst[0] = s[2];
        dst[1] = s[1];
        dst[2] = s[0];
    }
}

} // namespace

// ---------------------------------------------------------------------------
// VIDDeviceThread

VIDDeviceThread::VIDDeviceThread() : m_bHorizontalFlip(false), m_bStop(false), m_bCapturing(false), m_pSource(nullptr)
{
    SetName("VIDDeviceThread");
}

VIDDeviceThread::~VIDDeviceThread()
{
    // The flag has to be set before the wait, since Run leaves its loop only when it sees it.
    // Waiting keeps the members alive for as long as Run may still read them.
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
}

int VIDDeviceThread::Run()
{
    while (!m_bStop)
        usleep(100000);
    return 0;
}

bool VIDDeviceThread::InternalCaptureStart(u8 device, u16 width, u16 height, u8 rate)
{
    return m_pSource && m_pSource->Start(device, width, height, rate);
}

void VIDDeviceThread::InternalCaptureStop()
{
    if (m_pSource)
        m_pSource->Stop();
}

// While a capture is running the arguments are ignored and the result is true; new settings need a
// CaptureStop first.
bool VIDDeviceThread::CaptureStart(u8 device, u16 width, u16 height, u8 rate)
{
    if (!m_bCapturing)
        m_bCapturing = InternalCaptureStart(device, width, height, rate);
    return m_bCapturing;
}

void VIDDeviceThread::CaptureStop()
{
    if (!m_bCapturing)
        return;
    InternalCaptureStop();
    m_bCapturing = false;
}

bool VIDDeviceThread::CaptureGetImageSize(u16& width, u16& height)
{
    width = height = 0;
    Lock();
    const bool ok = m_bCapturing && m_pSource && m_pSource->GetImageSize(width, height) && width && height;
    Unlock();
    // The source may have written one or both values before failing or reporting a zero side, so
    // they are cleared again and a failed call always yields 0 x 0.
    if (!ok)
        width = height = 0;
    return ok;
}

bool VIDDeviceThread::CaptureGetImageData(u8* buffer, u32 capacity, u32 bytesPerPixel)
{
    if (!buffer || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    Lock();
    u16 w = 0, h = 0;
    // The size is asked again under the same lock as the copy, so the capacity test applies to the
    // frame about to be written. The product is taken in 64 bits because 65535 x 65535 x 4 does
    // not fit in 32; a 320 x 240 frame at 4 bytes needs 307,200.
    bool ok = m_bCapturing && m_pSource && m_pSource->GetImageSize(w, h) && w && h &&
              (u64)w * h * bytesPerPixel <= capacity;
    if (ok)
        ok = m_pSource->GetImageData(buffer, capacity, bytesPerPixel, m_bHorizontalFlip);
    Unlock();
    return ok;
}

void VIDDeviceThread::YUY2ToRGB24(const u8*, u32, u8*, bool, bool, u32) {}

void VIDDeviceThread::YUY2ToRGBA32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    if (!flip)
        return;
    // Two neighbouring pixels share a 4-byte group, so the length is cut to whole groups. With 6
    // bytes, the third pixel would otherwise read its second chroma value from byte 7, past the
    // end.
    const u32 n = PixelCount(length & ~3u, 2, w);
    for (u32 i = 0; i < n; ++i, dst += 4)
    {
        const u32 s = SourcePixel(i, n, w, mirror, flip);
        // A group holds luma, u, luma, v. Source pixel 5 lies in the group at byte 8 and, being
        // odd, takes its luma from byte 10.
        const u8* group = src + (s / 2) * 4;
        YUVToRGB(group[(s & 1) ? 2 : 0], group[1], group[3], dst);
    }
}

void VIDDeviceThread::RGB16ToRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    ConvertRGB16<3>(src, length, dst, mirror, flip, w);
}

void VIDDeviceThread::RGB16ToRGBA32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    ConvertRGB16<4>(src, length, dst, mirror, flip, w);
}

void VIDDeviceThread::RGB24ToRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    ConvertRGB24<3>(src, length, dst, mirror, flip, w);
}

void VIDDeviceThread::RGB24ToRGB32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 w)
{
    ConvertRGB24<4>(src, length, dst, mirror, flip, w);
}

// ---------------------------------------------------------------------------
// VIDDevice

VIDDevice::VIDDevice()
    : m_bInitialized(false), m_bCapturing(false), m_bHorizontalFlip(true), m_iTextureUsers(0), m_pTexture(nullptr),
      m_pPixelMap(nullptr), m_iDesiredWidth(320), m_iDesiredHeight(240), m_iDesiredRate(15), m_iDesiredDevice(0)
{
    std::memset(&m_oCaps, 0, sizeof(m_oCaps));
    // No capture source can be set yet at this point, so the device list starts out empty. After
    // installing one through GetThread, UpdateCaps must be called again to fill it.
    Init();
}

VIDDevice::~VIDDevice()
{
    // Runs before the members are destroyed, because stopping the capture still needs m_oThread
    // and the staging buffers.
    if (m_bInitialized)
        Shutdown();
}

bool VIDDevice::Init()
{
    UpdateCaps();
    m_bInitialized = true;
    return true;
}

void VIDDevice::UpdateCaps()
{
    std::memset(&m_oCaps, 0, sizeof(m_oCaps));
    VIDCaptureSource* source = m_oThread.GetCaptureSource();
    if (!source)
        return;
    u32 count = source->GetDeviceCount();
    if (count > kMaxDeviceNames)
        count = kMaxDeviceNames;
    m_oCaps.iDeviceCount = (u8)count;
    for (u32 i = 0; i < count; ++i)
    {
        const char* name = source->GetDeviceName(i);
        // strncpy adds no terminator when the name fills its 7 characters; the zeroed eighth byte
        // from the memset above provides it. A null name leaves its slot empty but the device
        // still counts, so slot i stays device i, at byte i * 8.
        if (name)
            std::strncpy(m_oCaps.aNames + i * kDeviceNameSlot, name, kDeviceNameSlot - 1);
    }
}

bool VIDDevice::Shutdown()
{
    CallTrace::Record("VIDDevice::Shutdown");
    if (m_bInitialized)
        CaptureStop();
    return true;
}

// Puts the requests back to the constructor's values but keeps the flip setting. Texture users are
// not dropped: a capture they hold goes on as it was started, and the restored size and device
// apply from the next start.
void VIDDevice::Reset()
{
    CallTrace::Record("VIDDevice::Reset");
    CaptureToPixelMapStop();
    m_iDesiredRate = 15;
    m_iDesiredWidth = 320;
    m_iDesiredHeight = 240;
    m_iDesiredDevice = 0;
}

void VIDDevice::CaptureSetHorizontalFlip(bool flip)
{
    m_bHorizontalFlip = flip;
    // The thread passes its flag along with every frame request, so a change shows from the next
    // frame without a restart.
    m_oThread.CaptureEnableHorizontalFlip(flip);
}

bool VIDDevice::CaptureStart()
{
    if (m_bInitialized && !m_bCapturing)
    {
        // The thread's flag starts off and the device's on: without this a
        // capture started before any flip request would be mirrored
        // otherwise than the device reports.
        m_oThread.CaptureEnableHorizontalFlip(m_bHorizontalFlip);
        m_bCapturing = m_oThread.CaptureStart(m_iDesiredDevice, m_iDesiredWidth, m_iDesiredHeight, m_iDesiredRate);
    }
    return m_bCapturing;
}

void VIDDevice::ReleaseTexture()
{
    if (m_pTexture)
    {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
    m_oTextureStaging.Empty(true);
}

// Ends the capture for everyone, whatever the user count: the texture and the pixel map reference
// are released and the count returns to 0. Calling it again is harmless, as the thread ignores a
// stop when it is not capturing.
void VIDDevice::CaptureStop()
{
    m_bCapturing = false;
    ReleaseTexture();
    if (m_pPixelMap)
    {
        m_pPixelMap->Release();
        m_pPixelMap = nullptr;
    }
    m_iTextureUsers = 0;
    m_oPixelMapStaging.Empty(true);
    m_oThread.CaptureStop();
}

// The first user starts the capture. On failure the count is unchanged, so only a call that
// returned true is to be paired with CaptureToTextureRelease.
bool VIDDevice::CaptureToTextureAddRef()
{
    if (!m_bInitialized || (!m_bCapturing && !CaptureStart()))
        return false;
    ++m_iTextureUsers;
    return true;
}

void VIDDevice::CaptureToTextureRelease()
{
    if (m_iTextureUsers > 1)
    {
        --m_iTextureUsers;
        return;
    }
    // With a pixel map still attached the capture continues and the texture stays for now; the
    // next CaptureCheckTexture finds no users and releases it.
    m_iTextureUsers = 0;
    if (!m_pPixelMap)
        CaptureStop();
}

bool VIDDevice::CaptureToPixelMapStart(GFXPixelMap* pixelMap)
{
    if (!pixelMap || !m_bInitialized || (!m_bCapturing && !CaptureStart()))
        return false;
    if (m_pPixelMap)
    {
        m_pPixelMap->Release();
        m_pPixelMap = nullptr;
    }
    pixelMap->AddRef();
    m_pPixelMap = pixelMap;
    // The buffer is sized for the map, not for the camera frame, whose size may differ. Update
    // therefore skips frames wider or higher than the map.
    const u64 bytes = (u64)pixelMap->GetWidth() * pixelMap->GetHeight() * 4;
    m_oPixelMapStaging.Empty(true);
    if (!m_oPixelMapStaging.Reserve((u32)bytes) || !m_oPixelMapStaging.SetDataSize((u32)bytes))
    {
        m_pPixelMap->Release();
        m_pPixelMap = nullptr;
        m_oPixelMapStaging.Empty(true);
        return false;
    }
    u8* p = m_oPixelMapStaging.GetData();
    for (u64 i = 0; i < bytes; i += 4)
    {
        p[i] = p[i + 1] = p[i + 2] = 0;
        p[i + 3] = 255;
    }
    return true;
}

void VIDDevice::CaptureToPixelMapStop()
{
    if (!m_pPixelMap)
        return;
    m_pPixelMap->Release();
    m_pPixelMap = nullptr;
    m_oPixelMapStaging.Empty(true);
    // Texture users keep the capture alive; without them nobody needs it any more.
    if (m_iTextureUsers == 0)
        CaptureStop();
}

bool VIDDevice::CaptureGetImageSize(u16& width, u16& height)
{
    if (m_bInitialized && m_bCapturing)
        return m_oThread.CaptureGetImageSize(width, height);
    width = height = 0;
    return false;
}

bool VIDDevice::CaptureGetImageData(u8* buffer, u32 capacity, u32 bytesPerPixel)
{
    return m_bInitialized && m_bCapturing && m_oThread.CaptureGetImageData(buffer, capacity, bytesPerPixel);
}

bool VIDDevice::Update()
{
    CallTrace::Record("VIDDevice::Update");
    if (!m_bInitialized)
        return false;
    if (!m_bCapturing || !m_pPixelMap || m_oPixelMapStaging.GetSize() == 0)
        return true;
    m_oTimer.Update();
    const f32 rate = (f32)m_iDesiredRate;
    // At the default rate of 15 the period is about 0.067. It is computed from the requested rate
    // on each call, so a new request changes this pacing at once, even during a running capture.
    const f32 period = (rate < 1e-6f && rate > -1e-6f) ? 0.0f : 1.0f / rate;
    if (m_oTimer.GetElapsed() < period)
        return true;
    // Reset before the frame is fetched, so a missing or oversized frame is retried only after
    // another full period.
    m_oTimer.Reset();
    u16 w = 0, h = 0;
    if (!CaptureGetImageSize(w, h) || m_pPixelMap->GetWidth() < w || m_pPixelMap->GetHeight() < h)
        return true;
    if (!CaptureGetImageData(m_oPixelMapStaging.GetData(), m_oPixelMapStaging.GetSize(), 4))
        return true;
    // The map's entries hold their red, green, blue and alpha bytes in
    // memory order, as the staging buffer does.
    Array<GFXColor, 0> colours;
    if (colours.AddEmpty((u32)w * h, false) == kInvalidIndex)
        return true;
    std::memcpy(colours.GetData(), m_oPixelMapStaging.GetData(), (size_t)w * h * 4);
    if (m_pPixelMap->Lock())
    {
        m_pPixelMap->SetPixels(colours.GetData(), w, h);
        m_pPixelMap->Unlock();
    }
    return true;
}

// Makes sure a texture large enough for the current frame exists, creating or replacing it when
// needed. Without a capture, users or a frame size, the existing texture is released too.
bool VIDDevice::CaptureCheckTexture()
{
    u16 w = 0, h = 0;
    if (!m_bCapturing || m_iTextureUsers == 0 || !CaptureGetImageSize(w, h))
    {
        ReleaseTexture();
        return false;
    }
    // A larger texture is kept: one of 512 x 256 made for 320 x 240 also serves a later 160 x 120
    // frame.
    if (m_pTexture && m_pTexture->GetWidth() >= w && m_pTexture->GetHeight() >= h)
        return true;
    ReleaseTexture();
    const u32 tw = PowerOfTwoAbove(w), th = PowerOfTwoAbove(h);
    // An image 32,768 or more wide or high would need a texture side of
    // 65,536, which the texture's 16-bit size would turn into 0.
    if (tw > 0xFFFF || th > 0xFFFF)
        return false;
    ResourceFactory* factory = ResourceOwner::Get()->GetResourceFactory();
    GFXTexture* texture = nullptr;
    if (factory)
        texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture));
    if (!texture)
        return false;
    if (!texture->CreateColor32((u16)tw, (u16)th, GFXTexture::kUsageDynamic, 0, nullptr, GFXTexture::kFormatNone,
                                false))
    {
        texture->Release();
        return false;
    }
    const u32 texel = texture->GetTexelSize();
    const u64 bytes = (u64)w * h * texel;
    // Frames are asked for at 4 bytes per pixel and the buffer is filled 4
    // bytes at a time: with another texel size no frame would fit it, and
    // the fill would run past its end.
    if (texel != 4 || !m_oTextureStaging.Reserve((u32)bytes) || !m_oTextureStaging.SetDataSize((u32)bytes))
    {
        texture->Release();
        m_oTextureStaging.Empty(true);
        return false;
    }
    u8* p = m_oTextureStaging.GetData();
    for (u64 i = 0; i < bytes; i += 4)
    {
        p[i] = p[i + 1] = p[i + 2] = 0;
        p[i + 3] = 255;
    }
    // Stored only once the texture and its buffer are both ready, so after any failure above the
    // member is null and the next call tries again.
    m_pTexture = texture;
    return true;
}

// Copies a frame on every call, without Update's pacing. If none is available the texture is
// returned with its previous content. The frame fills only part of it: 320 x 240 in 512 x 256
// covers 0.625 of the width and 0.9375 of the height. No reference is added for the caller, and
// CaptureStop releases the device's own.
GFXTexture* VIDDevice::CaptureGetTexture()
{
    if (!CaptureCheckTexture())
        return nullptr;
    u16 w = 0, h = 0;
    if (CaptureGetImageSize(w, h) && CaptureGetImageData(m_oTextureStaging.GetData(), m_oTextureStaging.GetSize(), 4))
        m_pTexture->UpdateData(m_oTextureStaging.GetData(), 0, 0, w, h);
    return m_pTexture;
}

} // namespace EngineCore
} // namespace Halvane
