// The full-screen effect switches and parameters the renderer sets on the
// render target from the scene and the camera.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Support/KernelFixture.h"

#include <functional>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Checks how Renderer::SetupFSFXSwitches turns scene settings and camera factors into switches and
// parameters on a render target. A fixture supplies one scene with one camera. The first test
// walks a table: each row resets scene and camera, applies its change, runs the setup on a new
// target whose switches are all on, and compares what is left on. The second test passes a null
// scene, then a null camera. Starting with everything on matters, because an effect the setup
// forgot to switch off then shows up in the comparison.
typedef GFXRenderTarget RT;

// Holds the scene and camera both tests change. The near and far distances set here are part of
// the expected numbers in the table, so changing them means recalculating the SSAO, depth outline
// and depth blur rows.
class RendererPostEffectsTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // Must come first, since the lines below reach the scene factory through the kernel
        // instance.
        KernelFixture::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Effects"));
        ASSERT_NE(scene, nullptr);
        camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        cam = camera->GetCameraAttributes();
        // Near 1 and far 100 give a view range of 99, the divisor in the depth blur rows.
        cam->SetMinViewDistance(1.0f);
        cam->SetMaxViewDistance(100.0f);
    }
    void TearDown() override
    {
        // The scene is released before the base fixture tears down.
        scene->Release();
        KernelFixture::TearDown();
    }
    // Collects the indices of the switched-on effects in ascending order. Callers compare whole
    // vectors, so an expected list with several effects must follow the enum's order too.
    std::vector<u32> Enabled(const RT& t) const
    {
        std::vector<u32> on;
        for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
            if (t.IsFSFXEnabled((RT::FSFXType)i))
                on.push_back(i);
        return on;
    }

    Scene* scene = nullptr;
    // Created by the scene; the fixture releases only the scene.
    Object* camera = nullptr;
    ObjectCameraAttributes* cam = nullptr;
};

TEST_F(RendererPostEffectsTest, EachSettingSwitchesItsEffect)
{
    SceneSettings& s = scene->GetSettings();
    // What one row changes, the effects then on, and parameters to check.
    struct Param
    {
        RT::FSFXParameter index;
        float value;
    };
    // The lambdas capture by reference and run only at row.change(), so building the table alters
    // nothing. An empty list of effects means all must end up off. The two contrast rows show that
    // a negative value counts as a setting, while one as small as -0.0000005 is treated as none.
    const struct
    {
        // Printed with a failed check to tell which row it was.
        const char* name;
        std::function<void()> change;
        std::vector<u32> on;
        // Only the parameters listed are checked; an empty list checks none.
        std::vector<Param> params;
    } rows[] = {
        {"nothing", [] {}, {}, {}},
        {"bloom at threshold 1 stays off",
         [&] {
             s.fBloomExposure = 2.0f;
             // The exposure is the same as in the next row, so the threshold of 1 is what keeps
             // bloom off here.
             s.fBloomThreshold = 1.0f;
         },
         {},
         {}},
        {"bloom",
         [&] {
             s.fBloomExposure = 2.0f;
             s.fBloomThreshold = 0.5f;
             s.fBloomKernelSize = 3.0f;
             s.fBloomColoring = 0.25f;
             s.fBloomMotionBlur = 0.75f;
         },
         {RT::kFSFXBloom},
         {{RT::kFSFXBloomExposure, 2.0f},
          {RT::kFSFXBloomThreshold, 0.5f},
          {RT::kFSFXBloomKernelSize, 3.0f},
          {RT::kFSFXBloomColoring, 0.25f},
          {RT::kFSFXBloomMotionBlur, 0.75f}}},
        {"levels",
         [&] {
             // Each channel gets a different value, so two swapped parameters would be noticed.
             s.fLevelsMaster = 0.5f;
             s.fLevelsRed = 1.5f;
             s.fLevelsGreen = 0.25f;
             s.fLevelsBlue = 2.0f;
         },
         {RT::kFSFXLevels},
         {{RT::kFSFXLevelsMaster, 0.5f},
          {RT::kFSFXLevelsRed, 1.5f},
          {RT::kFSFXLevelsGreen, 0.25f},
          {RT::kFSFXLevelsBlue, 2.0f}}},
        {"saturation",
         [&] {
             s.fSaturationMaster = 0.5f;
             s.fSaturationBlue = 0.125f;
         },
         {RT::kFSFXSaturation},
         {{RT::kFSFXSaturationMaster, 0.5f}, {RT::kFSFXSaturationBlue, 0.125f}}},
        {"monochrome",
         [&] {
             s.fMonochromeMaster = 1.0f;
             s.fMonochromeGreen = 0.5f;
         },
         {RT::kFSFXMonochrome},
         {{RT::kFSFXMonochromeMaster, 1.0f}, {RT::kFSFXMonochromeGreen, 0.5f}}},
        {"negative contrast", [&] { s.fContrast = -0.5f; }, {RT::kFSFXContrast}, {{RT::kFSFXContrastMaster, -0.5f}}},
        {"tiny contrast stays off", [&] { s.fContrast = -0.0000005f; }, {}, {}},
        {"SSAO with the camera's distances",
         [&] {
             // The row sets no distances: the expected near 1 and far 100 come from the camera in
             // SetUp.
             s.fSSAOMaster = 0.5f;
             s.fSSAODistance = 0.25f;
             s.fSSAORed = 0.1f;
         },
         {RT::kFSFXSSAO},
         {{RT::kFSFXSSAOMaster, 0.5f},
          {RT::kFSFXSSAODistance, 0.25f},
          {RT::kFSFXSSAORed, 0.1f},
          {RT::kFSFXSSAONear, 1.0f},
          {RT::kFSFXSSAOFar, 100.0f}}},
        {"depth outline",
         [&] {
             s.fDepthOutlineMaster = 1.0f;
             s.fDepthOutlineDistance = 0.5f;
             s.fDepthOutlineBlue = 0.75f;
         },
         {RT::kFSFXDepthOutline},
         {{RT::kFSFXDepthOutlineMaster, 1.0f},
          {RT::kFSFXDepthOutlineDistance, 0.5f},
          {RT::kFSFXDepthOutlineBlue, 0.75f},
          {RT::kFSFXDepthOutlineNear, 1.0f},
          {RT::kFSFXDepthOutlineFar, 100.0f}}},
        {"motion blur", [&] { cam->SetMotionBlurFactor(0.5f); }, {RT::kFSFXMotionBlur},
         {{RT::kFSFXMotionBlurFactor, 0.5f}}},
        {"velocity blur", [&] { cam->SetVelocityBlurFactor(0.25f); }, {RT::kFSFXVelocityBlur},
         {{RT::kFSFXVelocityBlurFactor, 0.25f}}},
        {"distortion",
         [&] {
             cam->SetDistortionFactor(0.5f);
             cam->SetDistortionAmplitude(0.25f);
             cam->SetDistortionFrequency(3.0f);
             cam->SetDistortionTiling(2.0f);
         },
         {RT::kFSFXDistortion},
         {{RT::kFSFXDistortionFactor, 0.5f},
          {RT::kFSFXDistortionAmplitude, 0.25f},
          {RT::kFSFXDistortionFrequency, 3.0f},
          {RT::kFSFXDistortionTiling, 2.0f}}},
        {"depth blur focused on the whole range stays off",
         [&] {
             cam->SetDepthBlurFactor(1.0f);
             // This focus range equals the camera's near and far distances, so nothing lies
             // outside it and even a factor of 1 leaves the effect off.
             cam->SetDepthBlurFocusRange(1.0f, 100.0f);
         },
         {},
         {}},
        {"depth blur from 10",
         [&] {
             cam->SetDepthBlurFactor(1.0f);
             // Focus distances are expected as fractions of the view range: start (10 - 1) / 99 =
             // 9 / 99, end (100 - 1) / 99 = 1.
             cam->SetDepthBlurFocusRange(10.0f, 100.0f);
         },
         {RT::kFSFXDepthBlur},
         {{RT::kFSFXDepthBlurFactor, 1.0f},
          {RT::kFSFXDepthBlurFocusStart, 9.0f / 99.0f},
          {RT::kFSFXDepthBlurFocusEnd, 1.0f},
          {RT::kFSFXDepthBlurNear, 1.0f},
          {RT::kFSFXDepthBlurFar, 100.0f}}},
        {"depth blur focus before the near plane is lifted to near + 0.01",
         [&] {
             cam->SetDepthBlurFactor(0.5f);
             // The start of 0.5 lies before the near distance of 1 and becomes 1.01, giving (1.01
             // - 1) / 99 = 0.01 / 99. The end is (50 - 1) / 99 = 49 / 99.
             cam->SetDepthBlurFocusRange(0.5f, 50.0f);
         },
         {RT::kFSFXDepthBlur},
         {{RT::kFSFXDepthBlurFocusStart, 0.01f / 99.0f}, {RT::kFSFXDepthBlurFocusEnd, 49.0f / 99.0f}}},
    };
    for (const auto& row : rows)
    {
        // Every row starts from a scene and camera without effects and a
        // target whose switches are all on.
        const SceneSettings fresh;
        s.CopyValues(fresh);
        // Zeroed by hand, so the starting point does not depend on what the copied defaults hold
        // for these three.
        s.fContrast = 0.0f;
        s.fSSAOMaster = s.fDepthOutlineMaster = 0.0f;
        // Only the four factors are reset. Distortion details and the focus range keep what
        // earlier rows set, so a row that relies on them has to set them itself.
        cam->SetMotionBlurFactor(0.0f);
        cam->SetVelocityBlurFactor(0.0f);
        cam->SetDistortionFactor(0.0f);
        cam->SetDepthBlurFactor(0.0f);
        // A new target for each row keeps parameters from one row out of the next.
        RT target;
        for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
        {
            // Supported as by a device with depth textures.
            target.OverrideFSFXSupport((RT::FSFXType)i, true);
            target.EnableFSFX((RT::FSFXType)i, true);
        }
        row.change();
        Renderer::SetupFSFXSwitches(&target, scene, camera);
        EXPECT_EQ(Enabled(target), row.on) << row.name;
        for (const Param& p : row.params)
            EXPECT_NEAR(target.GetFSFXParameter(p.index), p.value, 1e-6f) << row.name << ", parameter " << p.index;
        // The emptiness test guards on[0]. Velocity blur also needs the camera's current
        // view-projection matrix on the target, which the float parameter list cannot express.
        if (!row.on.empty() && row.on[0] == RT::kFSFXVelocityBlur)
            EXPECT_EQ(target.GetFSFXCurrentViewProjMatrix(), cam->GetViewProjectionMatrix());
    }
}

TEST_F(RendererPostEffectsTest, WithoutASceneEveryEffectIsOff)
{
    SceneSettings& s = scene->GetSettings();
    s.fLevelsMaster = s.fSaturationMaster = s.fMonochromeMaster = 1.0f;
    // A camera effect is requested as well, so the first call shows that a null scene also
    // suppresses what the camera asks for.
    cam->SetMotionBlurFactor(1.0f);
    RT target;
    for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
    {
        target.OverrideFSFXSupport((RT::FSFXType)i, true);
        target.EnableFSFX((RT::FSFXType)i, true);
    }
    // The same target serves both calls: this one leaves everything off, so the effects found
    // after the second call were switched on by it.
    Renderer::SetupFSFXSwitches(&target, nullptr, camera);
    EXPECT_EQ(Enabled(target), std::vector<u32>());
    // With the scene, a missing camera leaves only the scene's effects.
    Renderer::SetupFSFXSwitches(&target, scene, nullptr);
    // Motion blur is absent although its factor is still 1, because no camera was passed.
    EXPECT_EQ(Enabled(target),
              (std::vector<u32>{RT::kFSFXLevels, RT::kFSFXSaturation, RT::kFSFXMonochrome}));
}

} // namespace
