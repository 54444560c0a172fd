// The web-view device: renders pages into textures for the HUD's web-view
// elements, one instance per element, addressed by a 16-bit identifier.
// The pages come from a web engine plugged into the device
// (WEBBrowserEngine); this player has none, so creating an instance fails,
// web-view elements show no texture and every other operation does nothing.
// Nothing here ever starts a browser or a shell.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;

// The engine side of the web view (tests plug in one of their own). Runs on
// the main thread.
class WEBBrowserEngine
{
public:
    virtual ~WEBBrowserEngine() {}
    // A new instance of width x height pixels; false when none can be made.
    virtual bool CreateInstance(u16& identifier, u16 width, u16 height) = 0;
    virtual void DestroyInstance(u16 identifier) = 0;
    virtual bool OpenURL(u16 identifier, const String& url) = 0;
    virtual bool GoBack(u16 identifier) = 0;
    virtual bool GoForward(u16 identifier) = 0;
    virtual bool GoHome(u16 identifier) = 0;
    virtual bool Refresh(u16 identifier) = 0;
    // The instance's page as a texture (the engine's), or null.
    virtual GFXTexture* GetTexture(u16 identifier) = 0;
};

class WEBBrowser
{
public:
    // The start page an element opens once its instance exists.
    static const char* const kDefaultStartPage; // "about:blank"

    WEBBrowser() : m_iState(0), m_pEngine(nullptr) {}
    ~WEBBrowser() {}

    // The web engine (not owned; null: none, the fixed answers).
    void SetEngine(WEBBrowserEngine* engine) { m_pEngine = engine; }
    WEBBrowserEngine* GetEngine() const { return m_pEngine; }

    // False without an engine.
    bool Init() { return m_pEngine != nullptr; }
    bool Shutdown() { return true; }
    // False without an engine: no instance, the identifier is not written.
    bool CreateInstance(u16& identifier, u16 width, u16 height)
    {
        return m_pEngine && m_pEngine->CreateInstance(identifier, width, height);
    }
    void DestroyInstance(u16 identifier)
    {
        if (m_pEngine)
            m_pEngine->DestroyInstance(identifier);
    }
    bool OpenURL(u16 identifier, const String& url) { return m_pEngine && m_pEngine->OpenURL(identifier, url); }
    bool GoBack(u16 identifier) { return m_pEngine && m_pEngine->GoBack(identifier); }
    bool GoForward(u16 identifier) { return m_pEngine && m_pEngine->GoForward(identifier); }
    bool GoHome(u16 identifier) { return m_pEngine && m_pEngine->GoHome(identifier); }
    bool Refresh(u16 identifier) { return m_pEngine && m_pEngine->Refresh(identifier); }
    GFXTexture* GetTexture(u16 identifier) { return m_pEngine ? m_pEngine->GetTexture(identifier) : nullptr; }

    // The start page of new instances (a setting).
    const String& GetStartPage() const { return m_sStartPage; }
    void SetStartPage(const String& address) { m_sStartPage = address; }

private:
    u8 m_iState;
    WEBBrowserEngine* m_pEngine;
    String m_sStartPage = String(kDefaultStartPage);
};

} // namespace EngineCore
} // namespace Halvane
