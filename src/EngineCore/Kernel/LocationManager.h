// The device's last known position and compass heading, polled from the
// platform once per kernel frame. Location and heading share the platform's
// one tracking switch: it is turned on by whichever is enabled first and off
// when the last of the two is disabled. A host with its own location source
// pushes values through the External entry points instead.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class LocationManager
{
public:
    typedef bool (*EnableCallback)(bool enable, void* user);

    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    void Init();
    // Both return the enabled state afterwards.
    bool EnableLocation(bool enable);
    bool EnableHeading(bool enable);
    void Update();
    void Shutdown();

    void ExternalSetEnableLocationCallback(EnableCallback cb, void* user);
    void ExternalSetEnableHeadingCallback(EnableCallback cb, void* user);
    void ExternalUpdateLocation(f32 latitude, f32 longitude, f32 altitude);
    void ExternalUpdateHeading(f32 heading, f32 trueHeading);
    void ExternalSetLocationSupported(bool supported) { m_bLocationSupported = supported ? 1 : 0; }
    void ExternalSetHeadingSupported(bool supported) { m_bHeadingSupported = supported ? 1 : 0; }

    // The script API reads the position only while location is enabled and
    // the headings only while heading is enabled.
    f32 GetLatitude() const { return m_fLatitude; }
    f32 GetLongitude() const { return m_fLongitude; }
    f32 GetAltitude() const { return m_fAltitude; }
    f32 GetHeading() const { return m_fHeading; }
    f32 GetTrueHeading() const { return m_fTrueHeading; }
    bool IsLocationSupported() const { return m_bLocationSupported != 0; }
    bool IsHeadingSupported() const { return m_bHeadingSupported != 0; }
    bool IsLocationEnabled() const { return m_bLocationEnabled != 0; }
    bool IsHeadingEnabled() const { return m_bHeadingEnabled != 0; }

private:
    bool SetTracking(bool on);

    f32 m_fLatitude;
    f32 m_fLongitude;
    f32 m_fAltitude;
    f32 m_fHeading;
    f32 m_fTrueHeading;
    u8 m_bLocationSupported;
    u8 m_bHeadingSupported;
    u8 m_bLocationEnabled;
    u8 m_bHeadingEnabled;
    EnableCallback m_pEnableLocation;
    void* m_pEnableLocationUser;
    EnableCallback m_pEnableHeading;
    void* m_pEnableHeadingUser;
};

} // namespace EngineCore
} // namespace Halvane
