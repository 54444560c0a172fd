// A headless GLES2 context (EGL surfaceless, offscreen framebuffer) with the
// engine's graphics device opened on it, RGB read-back of what was drawn, and
// a small linked program installed the way the device's program cache does
// (fixed attribute locations, uniform and sampler location tables).
//
// llvmpipe draws exactly: compare RGB (the engine never writes alpha).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Halvane {
namespace EngineCore {
class GFXDevice;
class GFXDeviceContext;
class GLES2Context;
} // namespace EngineCore
} // namespace Halvane

namespace QovTest {

struct RGB
{
    unsigned char r, g, b;
    bool operator==(const RGB& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const RGB& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& out, const RGB& c);

// Every RGBA texel of a GL texture (row 0 first), read through a
// framebuffer; empty when the texture cannot be attached.
std::vector<unsigned char> ReadTextureRGBA(unsigned texture, unsigned width, unsigned height);

// A headless GL context standing for the host's window, for a device that
// someone else (the kernel) owns: closed when this object goes, which must
// be after the device has been shut down.
class HeadlessWindow
{
public:
    HeadlessWindow() {}
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;
    ~HeadlessWindow();
    // Opens the context (once) and makes it current, as the host does.
    bool Open(unsigned width, unsigned height);
    // Opens the context (width x height) and initialises device over it,
    // making its own resources in factory.
    bool OpenDevice(Halvane::EngineCore::GFXDevice* device, Halvane::EngineCore::ResourceFactory* factory,
                    unsigned width, unsigned height);
    Halvane::EngineCore::GLES2Context* Get() const { return m_pContext; }
    // Frames the window has presented so far.
    unsigned GetSwapCount() const;

private:
    Halvane::EngineCore::GLES2Context* m_pContext = nullptr;
};

// The texture resources reach the fixture's device through this host while
// the fixture runs (installed before the device starts: it makes its own
// textures).
class GLDeviceFixture : public ::testing::Test
{
public:
    static constexpr unsigned kWidth = 32;
    static constexpr unsigned kHeight = 32;

    // The vertex shader of UseTextureProgram and UseColorProgram: clip-space
    // positions from "aPosition", texture coordinates from "aTexCoord0".
    static const char* const kPassThroughVertexShader;

protected:
    void SetUp() override;
    void TearDown() override;

    // The offscreen target's size; a derived fixture may change it before
    // SetUp runs.
    unsigned targetWidth = kWidth;
    unsigned targetHeight = kHeight;

    // Every pixel of the offscreen target, bottom row first.
    std::vector<RGB> ReadRGB() const;
    RGB Pixel(unsigned x, unsigned y) const;
    // Writes the actual picture as a PPM into the test output folder (for a
    // failing comparison).
    void SavePicture(const std::string& name) const;

    // Compiles and links vertex + fragment text with the engine's attribute
    // locations and makes it the current context's linked program with its
    // location tables. False (with the compiler's log) when it fails.
    bool UseProgram(const char* vertexText, const char* fragmentText);
    // Texel of "uFPTexture0" at "aTexCoord0".
    bool UseTextureProgram();
    // One flat colour (r, g, b in 0..1).
    bool UseColorProgram(float r, float g, float b);

    Halvane::EngineCore::GFXDeviceContext* Context() const;

    Halvane::EngineCore::GLES2Context* context = nullptr;
    Halvane::EngineCore::ResourceFactory factory;
    Halvane::EngineCore::GFXDevice* device = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> warnings;

private:
    class FixtureHost;
    FixtureHost* m_pHost = nullptr;
    unsigned m_iProgram = 0;
    int m_aVertexLocations[73];
    int m_aFragmentLocations[40];
    int m_aSamplerLocations[8];
};

} // namespace QovTest
