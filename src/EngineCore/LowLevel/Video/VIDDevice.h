// The camera-capture device: requests (device, size, rate, flip), reference
// counting of the users of the capture texture, frame pacing, and copying
// captured frames into a pixel map or a texture. Everything that talks to a
// camera goes through VIDDeviceThread, whose platform operations go to a
// capture source (VIDCaptureSource). The player installs none: no device is
// reported, starting a capture fails and no frame ever arrives. Tests plug
// in a source of their own.
//
// All VIDDevice operations run on the main thread.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class GFXPixelMap;
class GFXTexture;

// The platform side of capture. Frames are delivered as tightly packed rows,
// bottom row first (the row order of textures and pixel maps, so that a
// frame shows upright in both), of 4 bytes (red, green, blue, alpha) or 3
// bytes (red, green, blue) per pixel as asked.
class VIDCaptureSource
{
public:
    virtual ~VIDCaptureSource() {}
    // Names of the capture devices (at most 64, each at most 7 characters
    // kept); the count.
    virtual u32 GetDeviceCount() { return 0; }
    virtual const char* GetDeviceName(u32) { return ""; }
    virtual bool Start(u8 device, u16 width, u16 height, u8 rate) = 0;
    virtual void Stop() = 0;
    // The size of the frames being captured; false while there is none.
    virtual bool GetImageSize(u16& width, u16& height) = 0;
    // Writes the newest frame (the size GetImageSize reported) into dst,
    // which holds capacity bytes; must not write beyond it. False when no
    // frame is available or it does not fit.
    virtual bool GetImageData(u8* dst, u32 capacity, u32 bytesPerPixel, bool horizontalFlip) = 0;
};

class VIDDeviceThread : public Thread
{
public:
    VIDDeviceThread();
    // Sets the stop flag and waits while the thread runs.
    ~VIDDeviceThread() override;

    // The platform back end; null (the player's) answers no device and no
    // frame. Stays the caller's.
    void SetCaptureSource(VIDCaptureSource* source) { m_pSource = source; }
    VIDCaptureSource* GetCaptureSource() const { return m_pSource; }

    bool CaptureStart(u8 device, u16 width, u16 height, u8 rate);
    void CaptureStop();
    bool IsCapturing() const { return m_bCapturing.load(); }
    bool CaptureGetImageSize(u16& width, u16& height);
    // A frame of bytesPerPixel (3 or 4) bytes per pixel into a buffer of
    // capacity bytes; a frame larger than the buffer is refused.
    bool CaptureGetImageData(u8* buffer, u32 capacity, u32 bytesPerPixel);
    void CaptureEnableHorizontalFlip(bool flip) { m_bHorizontalFlip = flip; }
    bool IsHorizontalFlipEnabled() const { return m_bHorizontalFlip.load(); }
    void Lock() { m_oMutex.Lock(); }
    void Unlock() { m_oMutex.Unlock(); }

    // Pixel converters (source, its length in bytes, destination, mirror
    // each row, take rows last to first, row width in pixels). The 24-bit
    // sources are BGR and come out RGB; the 16-bit source is 5-6-5; 32-bit
    // destinations keep their fourth byte. Both flags read the whole buffer
    // backwards.
    static void YUY2ToRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);
    // Only with flip set; otherwise nothing is written.
    static void YUY2ToRGBA32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);
    static void RGB16ToRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);
    static void RGB16ToRGBA32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);
    static void RGB24ToRGB24(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);
    static void RGB24ToRGB32(const u8* src, u32 length, u8* dst, bool mirror, bool flip, u32 rowWidth);

protected:
    // Sleeps in 100 ms steps until stopped. Nothing starts it here.
    int Run() override;

private:
    bool InternalCaptureStart(u8 device, u16 width, u16 height, u8 rate);
    void InternalCaptureStop();

    std::atomic<bool> m_bHorizontalFlip;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bCapturing;
    Thread::Mutex m_oMutex;
    VIDCaptureSource* m_pSource;
};

class VIDDevice
{
public:
    static constexpr u32 kMaxDeviceNames = 64;
    static constexpr u32 kDeviceNameSlot = 8;

    // Device count, then 64 name slots of 8 bytes (NUL-terminated).
    struct Caps
    {
        u8 iDeviceCount;
        char aNames[kMaxDeviceNames * kDeviceNameSlot];
    };

    VIDDevice();
    ~VIDDevice();
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    bool Init();
    bool Shutdown();
    void Reset();
    // The per-frame step: copies a captured frame into the pixel map at
    // the capture rate. False only when the device is not initialised.
    bool Update();
    bool IsInitialized() const { return m_bInitialized; }
    const Caps& GetCaps() const { return m_oCaps; }
    // Reads the device list from the capture source.
    void UpdateCaps();

    // Requests for the next start; a running capture is not changed.
    void CaptureSetDesiredRate(u8 rate) { m_iDesiredRate = rate ? rate : 1; }
    void CaptureSetDesiredWidth(u16 width) { m_iDesiredWidth = width; }
    void CaptureSetDesiredHeight(u16 height) { m_iDesiredHeight = height; }
    void CaptureSetDesiredDevice(u8 device) { m_iDesiredDevice = device; }
    u8 GetDesiredRate() const { return m_iDesiredRate; }
    u16 GetDesiredWidth() const { return m_iDesiredWidth; }
    u16 GetDesiredHeight() const { return m_iDesiredHeight; }
    u8 GetDesiredDevice() const { return m_iDesiredDevice; }
    void CaptureSetHorizontalFlip(bool flip);
    bool CaptureGetHorizontalFlip() const { return m_bHorizontalFlip; }

    bool CaptureStart();
    void CaptureStop();
    bool IsCapturing() const { return m_bCapturing; }
    bool CaptureToTextureAddRef();
    void CaptureToTextureRelease();
    u32 GetTextureUserCount() const { return m_iTextureUsers; }
    bool CaptureToPixelMapStart(GFXPixelMap* pixelMap);
    void CaptureToPixelMapStop();
    GFXPixelMap* CaptureGetPixelMap() const { return m_pPixelMap; }
    bool CaptureGetImageSize(u16& width, u16& height);
    bool CaptureGetImageData(u8* buffer, u32 capacity, u32 bytesPerPixel);
    bool CaptureCheckTexture();
    GFXTexture* CaptureGetTexture();

    VIDDeviceThread& GetThread() { return m_oThread; }

private:
    void ReleaseTexture();

    Caps m_oCaps;
    bool m_bInitialized;
    bool m_bCapturing;
    bool m_bHorizontalFlip;
    VIDDeviceThread m_oThread;
    u32 m_iTextureUsers;
    Buffer m_oTextureStaging;
    GFXTexture* m_pTexture;
    GFXPixelMap* m_pPixelMap;
    Buffer m_oPixelMapStaging;
    Timer m_oTimer;
    u16 m_iDesiredWidth;
    u16 m_iDesiredHeight;
    u8 m_iDesiredRate;
    u8 m_iDesiredDevice;
};

} // namespace EngineCore
} // namespace Halvane
