/*
 * Keeps the latest position and headings as plain floats and decides when the platform's tracking
 * is switched. The two enable methods consult each other's flag before calling SetTracking, so
 * neither turns tracking off under the other. Update and the External setters write the same
 * fields, so the last writer wins.
 */
#include "EngineCore/Kernel/LocationManager.h"

#include "Platform/PDL.h"

namespace Halvane {
namespace EngineCore {

// Position starts at 0 and both headings at -1; they keep these values until a fix or an external
// update arrives.
LocationManager::LocationManager()
    : m_fLatitude(0.0f), m_fLongitude(0.0f), m_fAltitude(0.0f), m_fHeading(-1.0f), m_fTrueHeading(-1.0f),
      m_bLocationSupported(0), m_bHeadingSupported(0), m_bLocationEnabled(0), m_bHeadingEnabled(0),
      m_pEnableLocation(nullptr), m_pEnableLocationUser(nullptr), m_pEnableHeading(nullptr),
      m_pEnableHeadingUser(nullptr)
{
    Init();
}

LocationManager::~LocationManager()
{
    Shutdown();
}

void LocationManager::Init()
{
    m_bLocationSupported = 1;
    m_bHeadingSupported = 1;
}

bool LocationManager::SetTracking(bool on)
{
    return PDL_EnableLocationTracking(on ? 1 : 0) == kPDLOk;
}

bool LocationManager::EnableLocation(bool enable)
{
    if (enable)
    {
        // With heading already enabled, the short circuit skips the platform call. If SetTracking
        // fails, the flag stays 0, so the caller gets false and may try again.
        if (!m_bLocationEnabled && (m_bHeadingEnabled || SetTracking(true)))
            m_bLocationEnabled = 1;
    }
    else
    {
        // Tracking stays on while heading updates use it.
        if (!m_bHeadingEnabled)
            SetTracking(false);
        // Cleared whatever the platform answered, so disabling returns false.
        m_bLocationEnabled = 0;
    }
    return m_bLocationEnabled != 0;
}

bool LocationManager::EnableHeading(bool enable)
{
    if (enable)
    {
        if (!m_bHeadingEnabled && (m_bLocationEnabled || SetTracking(true)))
            m_bHeadingEnabled = 1;
    }
    else
    {
        if (!m_bLocationEnabled)
            SetTracking(false);
        m_bHeadingEnabled = 0;
    }
    return m_bHeadingEnabled != 0;
}

void LocationManager::Update()
{
    if (!m_bLocationSupported && !m_bHeadingEnabled)
        return;
    PDL_Location fix;
    // A failed poll leaves before any field is written, so the previous values stay readable.
    if (PDL_GetLocation(&fix) != kPDLOk)
        return;
    m_fLatitude = (f32)fix.latitude;
    m_fLongitude = (f32)fix.longitude;
    m_fAltitude = (f32)fix.altitude;
    m_fHeading = (f32)fix.heading;
    m_fTrueHeading = (f32)fix.heading;
}

void LocationManager::Shutdown()
{
    if (!m_bLocationSupported && !m_bHeadingEnabled)
        return;
    // Switches off directly: with both flags set, EnableLocation(false) would leave tracking on
    // for heading.
    SetTracking(false);
    m_bLocationEnabled = 0;
    m_bHeadingEnabled = 0;
}

void LocationManager::ExternalSetEnableLocationCallback(EnableCallback cb, void* user)
{
    m_pEnableLocation = cb;
    m_pEnableLocationUser = user;
}

void LocationManager::ExternalSetEnableHeadingCallback(EnableCallback cb, void* user)
{
    m_pEnableHeading = cb;
    m_pEnableHeadingUser = user;
}

void LocationManager::ExternalUpdateLocation(f32 latitude, f32 longitude, f32 altitude)
{
    m_fLatitude = latitude;
    m_fLongitude = longitude;
    m_fAltitude = altitude;
}

void LocationManager::ExternalUpdateHeading(f32 heading, f32 trueHeading)
{
    m_fHeading = heading;
    m_fTrueHeading = trueHeading;
}

} // namespace EngineCore
} // namespace Halvane
