// A started kernel whose graphics device draws headlessly into a small
// target that is the kernel's main render target, so that frames go through
// the kernel's render step; read-back of the frame and its comparison with a
// stored golden image (binary PPM under golden/, exact RGB).
#pragma once

#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace QovTest {

// Binary PPM (P6), top row first.
inline bool WritePPM(const std::string& path, const std::vector<RGB>& topFirst, unsigned w, unsigned h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write((const char*)topFirst.data(), (std::streamsize)topFirst.size() * 3);
    return (bool)out;
}

inline bool ReadPPM(const std::string& path, std::vector<RGB>& topFirst, unsigned& w, unsigned& h)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned depth = 0;
    if (!(in >> magic >> w >> h >> depth) || magic != "P6" || depth != 255 || w == 0 || h == 0 || w * h > 1u << 20)
        return false;
    in.get();
    topFirst.resize((size_t)w * h);
    in.read((char*)topFirst.data(), (std::streamsize)topFirst.size() * 3);
    return (bool)in;
}

class FrameFixture : public KernelFixture
{
protected:
    static constexpr unsigned kWidth = 160, kHeight = 96;

    void SetUp() override
    {
        using namespace Halvane::EngineCore;
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kWidth, kHeight));
        device = k->GetGFXDevice();
        // The device's window target is the main render target, as the
        // client shell makes it.
        GFXRenderTarget* target = nullptr;
        device->GetRenderTarget(target);
        ASSERT_NE(target, nullptr);
        target->AddRef();
        k->SetMainRenderTarget(target);
        renderer = k->GetMainRenderer();
        ASSERT_NE(renderer, nullptr);
    }
    void TearDown() override
    {
        Halvane::EngineCore::Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        KernelFixture::TearDown(); // the device goes before its window
    }

    std::vector<RGB> ReadFrame() const
    {
        std::vector<unsigned char> rgba((size_t)kWidth * kHeight * 4);
        std::vector<RGB> topFirst;
        if (!window.Get()->ReadPixels(rgba.data(), rgba.size()))
            return topFirst;
        // Read back bottom row first.
        for (unsigned y = kHeight; y-- > 0;)
            for (unsigned x = 0; x < kWidth; ++x)
            {
                const unsigned char* p = &rgba[((size_t)y * kWidth + x) * 4];
                topFirst.push_back({p[0], p[1], p[2]});
            }
        return topFirst;
    }
    // Frame n of the kernel's render step on scene (drawn, then presented).
    std::vector<RGB> RenderFrames(Halvane::EngineCore::Scene* scene, unsigned n)
    {
        Halvane::EngineCore::Kernel* k = Halvane::EngineCore::Kernel::GetInstance();
        k->SetSceneToRenderOnMainRenderTarget(scene);
        for (unsigned i = 0; i < n; ++i)
            k->Render(false);
        return ReadFrame();
    }
    // Compares frame with golden/<name>.ppm. With QOV_UPDATE_GOLDENS set
    // (scripts/update-goldens) the golden is written instead. A difference
    // fails and leaves <name>.actual.ppm and <name>.difference.ppm in the
    // build folder.
    void ExpectGolden(const std::string& name, const std::vector<RGB>& frame)
    {
        const std::string golden = std::string(QOV_TEST_DATA_DIR) + "/golden/" + name + ".ppm";
        if (std::getenv("QOV_UPDATE_GOLDENS"))
        {
            EXPECT_TRUE(WritePPM(golden, frame, kWidth, kHeight));
            return;
        }
        std::vector<RGB> expected;
        unsigned w = 0, h = 0;
        const bool loaded = ReadPPM(golden, expected, w, h) && w == kWidth && h == kHeight;
        size_t differing = 0;
        std::vector<RGB> difference;
        if (loaded && frame.size() == expected.size())
            for (size_t i = 0; i < frame.size(); ++i)
            {
                const bool same = frame[i] == expected[i];
                differing += same ? 0 : 1;
                difference.push_back(same ? RGB{0, 0, 0} : RGB{255, 255, 255});
            }
        if (loaded && frame.size() == expected.size() && differing == 0)
            return;
        const std::string out = std::string(QOV_BINARY_DIR) + "/" + name;
        WritePPM(out + ".actual.ppm", frame, kWidth, kHeight);
        if (!difference.empty())
            WritePPM(out + ".difference.ppm", difference, kWidth, kHeight);
        ADD_FAILURE() << "the frame differs from " << golden << " (" << (loaded ? "" : "missing or unreadable; ")
                      << differing << " pixels differ); the actual frame is " << out
                      << ".actual.ppm; scripts/update-goldens regenerates the golden images";
    }

    HeadlessWindow window;
    Halvane::EngineCore::GFXDevice* device = nullptr;
    Halvane::EngineCore::Renderer* renderer = nullptr;
};

} // namespace QovTest
