// The renderer edition manager on the Mesa device of an editor-mode kernel,
// shared by its test files: a recorder lists the device's draws (with the
// vertex source, model matrix, material colours and opacity at the moment of
// the draw, the device's ambient colour, first directional light and
// wireframe switch), clears, 2D calls, grid and points; the fixture opens
// the device, makes the scene "Edit" with a camera at (0, 0, 10) looking
// down -Z, and draws the manager's frame or a whole kernel frame.
#pragma once

#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/HighLevel/Terrain/TerrainMaskMap.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "Support/GLDeviceFixture.h"
#include "Support/GoldenImage.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace RendererEditionTests {

using namespace Halvane::EngineCore;
using QovTest::RGB;

// Lets tests look at what the edition manager draws in two ways: as a list of device calls with
// the state behind each one, or as pixels of a rendered frame. Recorder copies the device state
// into a Call whenever the device reports an operation, and RendererEdition attaches it only while
// DrawHelpers runs. SetUp has to restart the kernel in editor mode before it opens the device,
// since device, renderer, manager and scene are all obtained from that kernel. TearDown lets go of
// them in the opposite direction and leaves the kernel for last.
typedef RendererEditionManager REM;

// One device operation and what the device held then.
struct Call
{
    std::string name;
    u32 value;
    // Buffers are kept as pointers and serve as identity: DrawsOf compares this one with a helper
    // mesh's buffer.
    GFXVertexBuffer* vertices;
    GFXVertexBuffer* colors;
    Matrix44 model;
    GFXMaterial* material;
    // Colours and opacity are copied because the material behind the pointer may be changed for
    // the next draw. All three are 0 when no material was bound.
    u32 emissive, diffuse;
    u8 opacity;
    // Directional and point lights added together.
    u32 lights;
    Vector3 lightDirection; // of the first directional light, (0, 0, 0) without one
    u32 ambient; // the device's scene ambient colour
    bool depthTest, depthWrite;
    bool wireframe;
};

class Recorder : public GFXDeviceRecorder
{
public:
    // Reads the device's input state at the moment of the call, so later state changes do not
    // alter calls already listed.
    void Record(GFXDevice& device, const char* call, u32 value) override
    {
        Call c;
        c.name = call;
        c.value = value;
        c.vertices = device.oInput.pVertexSource;
        c.colors = device.oInput.pColorSource;
        c.model = device.oInput.mModel;
        c.material = device.oInput.pMaterial;
        c.emissive = c.material ? c.material->GetEmissive() : 0;
        c.diffuse = c.material ? c.material->GetDiffuse() : 0;
        c.opacity = c.material ? c.material->GetOpacity() : 0;
        c.lights = device.oInput.aDirLights.GetCount() + device.oInput.aPntLights.GetCount();
        // For a directional light the vector is taken from the light's vPosition.
        c.lightDirection =
            device.oInput.aDirLights.GetCount() ? device.oInput.aDirLights[0]->vPosition : Vector3(0.0f, 0.0f, 0.0f);
        c.ambient = device.oInput.iSceneAmbient;
        c.depthTest = device.bDepthTest;
        c.depthWrite = device.bDepthWrite;
        c.wireframe = device.bWireframe;
        calls.push_back(c);
    }
    // Returns copies in call order, which stay valid when the recorder is cleared for the next
    // frame.
    std::vector<Call> Named(const std::string& name) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    std::vector<Call> calls;
};

inline std::vector<std::string>& Warnings()
{
    static std::vector<std::string> w;
    return w;
}

inline bool Near(float a, float b, float eps = 1e-4f)
{
    // The tolerance is absolute and inclusive, so large values may need a wider eps than the
    // default.
    return std::fabs(a - b) <= eps;
}

// First three elements of row r. With row vectors, Row(m, 3) takes elements 12, 13 and 14, the
// translation.
inline Vector3 Row(const Matrix44& m, u32 r)
{
    return Vector3(m[4 * r], m[4 * r + 1], m[4 * r + 2]);
}

class RendererEdition : public QovTest::KernelFixture
{
protected:
    static constexpr unsigned kWidth = 160, kHeight = 96;

    void SetUp() override
    {
        KernelFixture::SetUp();
        // A fatal failure in the base SetUp does not stop this function by itself.
        ASSERT_FALSE(HasFatalFailure());
        Kernel* k = Kernel::GetInstance();
        k->Shutdown();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kWidth, kHeight));
        device = k->GetGFXDevice();
        GFXRenderTarget* target = nullptr;
        device->GetRenderTarget(target);
        ASSERT_NE(target, nullptr);
        target->AddRef();
        k->SetMainRenderTarget(target);
        renderer = k->GetMainRenderer();
        ASSERT_NE(renderer, nullptr);
        manager = renderer->GetEditionManager();
        ASSERT_NE(manager, nullptr);
        scene = k->GetSceneFactory()->GetScene(String("Edit"));
        ASSERT_NE(scene, nullptr);
        edition = scene->GetEditionManager();
        ASSERT_NE(edition, nullptr);
        // LitBounds counts every pixel that is not black as lit, so the background has to come out
        // black.
        scene->GetSettings().iBackgroundColor = 0x000000FFu;
        edition->SetDisplayFilter(0);
        camera = Add(Object::kTypeCamera, Vector3(0, 0, 10));
        camera->GetCameraAttributes()->SetMinViewDistance(0.5f);
        camera->GetCameraAttributes()->SetMaxViewDistance(100.0f);
        scene->SetActiveCamera(camera);
        Warnings().clear();
        // Hooked up last, so the list holds only what the test itself causes and not warnings from
        // the set-up.
        Log::SetWarningCallback([](int, const char* t) { Warnings().push_back(t); });
    }
    void TearDown() override
    {
        Log::SetWarningCallback(nullptr);
        // Still null when SetUp stopped before the device was fetched; TearDown runs in that case
        // too.
        if (device)
        {
            // The recorder is a member of the fixture, so the device must not keep a pointer to it
            // past the test.
            device->pRecorder = nullptr;
            // The font is one of the resources released below, so the device gives it up first.
            device->SetDefaultFont(nullptr);
        }
        // Done before the release, so the kernel no longer refers to the scene when it goes.
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        for (Resource* r : resources)
            r->Release();
        // Comes last because it ends the kernel that the scene and the resources belong to.
        KernelFixture::TearDown();
    }

    Object* Add(u32 type, const Vector3& at)
    {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(type, 0);
        EXPECT_NE(o, nullptr);
        o->AddFlags(Object::kFlagVisible);
        o->GetTransform().SetTranslation(at, Transform::kParentSpace);
        o->Update(true);
        EXPECT_TRUE(scene->AddObject(o));
        // Gives up the creator's reference once the scene has the object. The returned pointer is
        // borrowed, so callers must not release it and may use it only while the object stays in
        // the scene.
        o->Release();
        return o;
    }
    // The camera pass's set-up, then the manager's frame, recorded.
    bool DrawHelpers()
    {
        // Starts an empty list, so counts taken afterwards concern this frame alone. Calls made by
        // SetupCamera are listed as well, as the recorder is attached before it.
        recorder.calls.clear();
        device->pRecorder = &recorder;
        scene->UpdateAllObjects();
        EXPECT_TRUE(renderer->SetupCamera(camera, nullptr));
        const bool drawn = manager->Draw(scene, camera);
        // Detached again so that later frames, such as those of RenderFrame, add nothing to the
        // list.
        device->pRecorder = nullptr;
        return drawn;
    }
    // A frame through the kernel's render step, read back top row first.
    std::vector<RGB> RenderFrame()
    {
        Kernel* k = Kernel::GetInstance();
        k->SetSceneToRenderOnMainRenderTarget(scene);
        k->Render(false);
        return QovTest::ReadFrameRGB(window.Get(), kWidth, kHeight);
    }
    // Null when the manager has no such mesh or the mesh has no such subset.
    GFXVertexBuffer* MeshVB(u32 mesh, u32 subset = 0) const
    {
        GFXMesh* m = manager->GetHelperMesh(mesh);
        return m && subset < m->GetSubsetCount() ? m->GetSubset(subset)->GetVB() : nullptr;
    }
    // Recognises a helper by the vertex buffer bound at the draw; each match adds 1 through the
    // bool.
    u32 DrawsOf(u32 mesh, u32 subset = 0) const
    {
        u32 n = 0;
        for (const Call& c : recorder.calls)
            n += c.name == "Draw" && c.vertices == MeshVB(mesh, subset);
        return n;
    }
    // Projects world points with numpy through the camera's view-projection
    // matrix (row vectors) to pixel positions (x right, y down from the top).
    std::vector<Vector2> ProjectWithNumpy(const std::vector<Vector3>& points)
    {
        // The matrices of the camera pass for this target.
        EXPECT_TRUE(renderer->SetupCamera(camera, nullptr));
        const Matrix44& vp = camera->GetCameraAttributes()->GetViewProjectionMatrix();
        std::ostringstream in;
        // Nine significant digits are enough to bring any 32-bit float back unchanged from text.
        in.precision(9);
        // The script's input is a line with the 16 matrix values and the target size, then one
        // line per point.
        for (u32 i = 0; i < 16; ++i)
            in << vp[i] << ' ';
        in << kWidth << ' ' << kHeight << '\n';
        for (const Vector3& p : points)
            in << p.x << ' ' << p.y << ' ' << p.z << '\n';
        // The process id keeps test processes running side by side from overwriting each other's
        // file.
        const std::string file = ::testing::TempDir() + "edition_points_" + std::to_string(getpid()) + ".txt";
        {
            // The inner block closes the stream, so the text is on disk before the script is
            // started.
            std::ofstream f(file);
            f << in.str();
        }
        std::vector<Vector2> out;
        const std::string command =
            "/usr/bin/python3 " QOV_TEST_DATA_DIR "/project_points.py < '" + file + "'";
        if (FILE* p = popen(command.c_str(), "r"))
        {
            float x = 0, y = 0;
            // Stops at the end of the output or at the first text that is not a pair of numbers. A
            // script that fails gives fewer points than were passed in, or none.
            while (fscanf(p, "%f %f", &x, &y) == 2)
                out.push_back(Vector2(x, y));
            pclose(p);
        }
        return out;
    }
    // The bounds of the pixels that differ from black: min x, min y, max x,
    // max y (top row 0); false when none.
    static bool LitBounds(const std::vector<RGB>& frame, int& x0, int& y0, int& x1, int& y1)
    {
        // Starts with the bounds inverted so that the first lit pixel sets all four. A single
        // pixel at (5, 7) gives 5, 7, 5, 7, as both ends are inclusive. With no lit pixel x1 stays
        // -1 and the outputs hold these starting values.
        x0 = y0 = 1 << 30;
        x1 = y1 = -1;
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                if (frame[y * kWidth + x] != RGB{0, 0, 0})
                {
                    x0 = std::min(x0, (int)x);
                    y0 = std::min(y0, (int)y);
                    x1 = std::max(x1, (int)x);
                    y1 = std::max(y1, (int)y);
                }
        return x1 >= 0;
    }
    // The font of the text tests as the device's default font.
    void UseFixtureFont()
    {
        const std::string dir = QOV_SOURCE_DIR "/tests/EngineCore/LowLevel/Graphics/FontFixtures/";
        std::ifstream in(dir + "atlas.tga", std::ios::binary);
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        u32 w = 0, h = 0, bpp = 0;
        ASSERT_TRUE(ImageUtils::ReadHeaderInfosTGA(bytes.data(), (u32)bytes.size(), w, h, bpp));
        // Sized for three bytes per pixel, and the loop below steps through it by three.
        std::vector<u8> pixels((size_t)w * h * 3);
        ASSERT_TRUE(ImageUtils::DecompressTGA(bytes.data(), (u32)bytes.size(), w, h, pixels.data()));
        std::vector<u8> rgba;
        // Turns the atlas into white glyphs whose alpha is the first channel: a pixel (128, 128,
        // 128) becomes (255, 255, 255, 128).
        for (size_t i = 0; i < pixels.size(); i += 3)
            rgba.insert(rgba.end(), {255, 255, 255, pixels[i]});
        GFXTexture* texture = nullptr;
        ASSERT_TRUE(GFXTexture::CreateEmpty(texture));
        // Listed as soon as it exists, so TearDown releases it even if a later ASSERT leaves this
        // function early.
        resources.push_back(texture);
        ASSERT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, (u16)w, (u16)h,
                                              rgba.data(), 1, false, 0));
        GFXFont* font = nullptr;
        ASSERT_TRUE(GFXFont::Create(GFXFont::kFontTypeTexture, font));
        resources.push_back(font);
        font->StaticFontSetTexture(texture);
        std::ifstream widths(dir + "widths.txt");
        // Read as u32 because a stream would take a u8 for a single character and not a number.
        u32 glyph = 0, width = 0;
        // Widths become fractions of 255. The added half guards against rounding down: 10 gives
        // 10.5 / 255, and multiplying by 255 and dropping the fraction yields 10 again.
        while (widths >> glyph >> width)
            font->StaticFontSetGlyphWidth((u8)glyph, ((float)width + 0.5f) / 255.0f);
        ASSERT_TRUE(device->SetDefaultFont(font));
    }

    QovTest::HeadlessWindow window;
    GFXDevice* device = nullptr;
    Renderer* renderer = nullptr;
    REM* manager = nullptr;
    Scene* scene = nullptr;
    SceneEditionManager* edition = nullptr;
    // Borrowed from the scene, which Add put it into, so it is not released separately.
    Object* camera = nullptr;
    Recorder recorder;
    // Resources a test creates itself; TearDown releases each entry once.
    std::vector<Resource*> resources;
};

} // namespace RendererEditionTests
