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
#include "Support/GoldenImage.h"
#include "Support/KernelFixture.h"

#include <string>
#include <vector>

namespace QovTest {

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

    std::vector<RGB> ReadFrame() const { return ReadFrameRGB(window.Get(), kWidth, kHeight); }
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
        ExpectGoldenImage(QOV_TEST_DATA_DIR, name, frame, kWidth, kHeight);
    }

    HeadlessWindow window;
    Halvane::EngineCore::GFXDevice* device = nullptr;
    Halvane::EngineCore::Renderer* renderer = nullptr;
};

} // namespace QovTest
