// The device on an X11 window (SDL 1.2 + EGL): its clear colour on the
// screen, seen by a screenshot of the whole screen. Runs where a display is
// given (window-screenshot.sh starts Xvfb for it); skipped elsewhere.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/Screenshot.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

// Drives a GFXDevice through a full clear-and-swap cycle in a 160 x 120 window, then counts the
// cleared pixels in a capture of the screen. The engine reaches the device through the installed
// DeviceHost, which only points at it, so pDevice is set before Install. The two creators let the
// factory build textures and materials, and they are registered before Init.
class DeviceHost : public GFXResourceHost
{
public:
    GFXDevice* pDevice = nullptr;
    GFXDevice* GetGraphicsDevice() const override { return pDevice; }
    String GetPackName() const override { return String(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return false; }
};

// A GFXTexture* cannot bind to Resource*&, so a typed local takes the result and is then upcast;
// out is assigned on failure too.
bool CreateTexture(Resource*& out)
{
    GFXTexture* texture = nullptr;
    const bool ok = GFXTexture::CreateEmpty(texture);
    out = texture;
    return ok;
}

bool CreateMaterial(Resource*& out)
{
    GFXMaterial* material = nullptr;
    const bool ok = GFXMaterial::Create(material);
    out = material;
    return ok;
}

TEST(GFXDeviceWindow, TheClearColourShowsOnTheScreen)
{
    // When set, a missing or empty DISPLAY fails the test instead of skipping it.
    const bool required = std::getenv("QOV_WINDOW_TEST") != nullptr;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
    {
        if (required)
            FAIL() << "no display";
        GTEST_SKIP() << "no display";
    }
    // NOPARACHUTE keeps SDL from catching fatal signals, so a crash reaches the test runner.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    GLES2Context* context = GLES2Context::Open(160, 120);
    ASSERT_NE(context, nullptr);
    ASSERT_FALSE(context->IsHeadless());

    ResourceFactory factory;
    factory.SetCreateFunction(Resource::kTypeTexture, &CreateTexture);
    factory.SetCreateFunction(Resource::kTypeMaterial, &CreateMaterial);
    GFXDevice* device = new GFXDevice();
    device->SetResourceFactory(&factory);
    DeviceHost host;
    host.pDevice = device;
    GFXResourceHost::Install(&host);
    ASSERT_TRUE(device->Init(0, 0, 160, 120, false, true, 0, false, context, false, false));
    GFXDevice::DisplayMode mode = {0, 0};
    EXPECT_TRUE(device->DetectCurrentDisplayMode(mode));
    EXPECT_EQ(mode.iWidth, 160);

    // Red is the high byte and alpha the low one: 0x20, 0xA0, 0x60, 0xFF.
    device->iClearColor = 0x20A060FFu;
    for (int frame = 0; frame < 2; ++frame)
    {
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(device->EndScene());
        ASSERT_TRUE(device->Swap());
    }
    // The X server draws asynchronously, so the swapped frame may reach the screen late.
    SDL_Delay(200);

    QovTest::TempDir dir;
    std::string rgb;
    ASSERT_TRUE(QovTest::Screenshot(dir.File("screen.rgb"), rgb)) << "import failed";
    // Three bytes per pixel, so the screen must be exactly 1024 x 768.
    ASSERT_EQ(rgb.size(), (size_t)1024 * 768 * 3);
    // All 19200 window pixels must be visible, with this colour nowhere else on the screen.
    EXPECT_EQ(QovTest::CountPixels(rgb, 0x20, 0xA0, 0x60), (size_t)160 * 120);

    // The device was initialised with the context, so it goes while that is still open.
    delete device;
    GFXResourceHost::Install(nullptr);
    GLES2Context::Close(context);
    SDL_Quit();
}

} // namespace
