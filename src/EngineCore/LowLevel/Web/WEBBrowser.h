// The web-view device. It would render pages into textures for the HUD's
// web-view elements, one instance per element; this player has no web
// engine, so creating an instance always fails and every other operation
// does nothing. Nothing here ever starts a browser or a shell.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;

class WEBBrowser
{
public:
    // The start page an element opens once its instance exists.
    static const char* const kDefaultStartPage; // "about:blank"

    WEBBrowser() : m_iState(0) {}
    ~WEBBrowser() {}

    bool Init() { return false; }
    bool Shutdown() { return true; }
    // False: no instance; the identifier is not written.
    bool CreateInstance(u16& identifier, u16 width, u16 height)
    {
        (void)identifier;
        (void)width;
        (void)height;
        return false;
    }
    void DestroyInstance(u16) {}
    bool OpenURL(u16, const String&) { return false; }
    bool GoBack(u16) { return false; }
    bool GoForward(u16) { return false; }
    bool GoHome(u16) { return false; }
    bool Refresh(u16) { return false; }
    GFXTexture* GetTexture(u16) { return nullptr; }

    // The start page of new instances (a setting).
    const String& GetStartPage() const { return m_sStartPage; }
    void SetStartPage(const String& address) { m_sStartPage = address; }

private:
    u8 m_iState;
    String m_sStartPage = String(kDefaultStartPage);
};

} // namespace EngineCore
} // namespace Halvane
