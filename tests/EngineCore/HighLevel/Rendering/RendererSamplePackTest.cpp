// The sample game's scene as the player shows it: the pack made by the
// sample-pack tool, its scene loaded from the pack with its textures,
// materials and meshes, and frame 3 of the kernel's render step compared
// with its golden image.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "FrameFixture.h"
#include "Support/SamplePack.h"

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

class RendererSamplePackTest : public QovTest::FrameFixture
{
protected:
    void TearDown() override
    {
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        if (pak)
        {
            Kernel::GetInstance()->GetFileManager()->RemovePakFile(pak);
            pak->Close();
            PakFile::Destroy(pak);
        }
        FrameFixture::TearDown();
    }
    // Opens the pack as the game's and loads its scene from it.
    void LoadSampleScene()
    {
        OpenSamplePack();
        ASSERT_FALSE(HasFatalFailure());
        LoadScene();
    }
    void OpenSamplePack()
    {
        const std::string path = dir.File("QovMain.qpk");
        ASSERT_TRUE(QovTest::MakeSamplePack(path));
        pak = PakFile::Create();
        ASSERT_NE(pak, nullptr);
        String gameName("Games/");
        ASSERT_TRUE(pak->LoadPakFile(String(path.c_str()), &gameName, String("gam"), 0, nullptr));
        Kernel::GetInstance()->GetFileManager()->AddPakFile(pak);
        pak->SetUsePakSystem(true);
    }
    // A fresh copy of the pack's scene in scene.
    void LoadScene()
    {
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(scene->SetPersistant(String("SampleScene")));
        ASSERT_TRUE(scene->Load());
    }

    PakFile* pak = nullptr;
    Scene* scene = nullptr;
};

TEST_F(RendererSamplePackTest, SampleSceneMatchesItsGoldenFrame)
{
    LoadSampleScene();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(scene->GetActiveCamera(), nullptr);
    const std::vector<RGB> frame = RenderFrames(scene, 3);
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    // The ground, both boxes, the sphere, the pillar and the player's ball
    // are drawn with their materials and textures from the pack (TGA, DDS
    // and JPEG), lit by the sun and the lamp.
    const Array<RenderInfo>& opaque = renderer->GetOpaqueList();
    ASSERT_EQ(opaque.GetCount(), 6u);
    for (const RenderInfo& r : opaque)
        EXPECT_NE(r.pMaterial, renderer->GetDefaultMaterial());
    EXPECT_EQ(renderer->GetLightList().GetCount(), 2u);
    ExpectGolden("SamplePackFrame3", frame);
    // Only the sounds and the music stay unloaded: they need the sound
    // device, which this fixture does not start.
    for (const std::string& w : QovTest::gWarnings)
        EXPECT_TRUE(w == "Cannot load Resource 'SampleStep'" || w == "Cannot load Resource 'SampleBump'" ||
                    w == "Cannot load Resource 'SampleMusic'")
            << w;
}

// The device skips a GL call whose value GL holds already: the same scene
// drawn from a fresh load with every call sent gives the same picture, to
// the byte, and both are the golden frame.
TEST_F(RendererSamplePackTest, SampleSceneIsTheSameWithEveryGLCallSent)
{
    LoadSampleScene();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<RGB> mirrored = RenderFrames(scene, 3);
    LoadScene();
    ASSERT_FALSE(HasFatalFailure());
    GFXDeviceContext::SetStateMirror_GLES2(false);
    const std::vector<RGB> plain = RenderFrames(scene, 3);
    GFXDeviceContext::SetStateMirror_GLES2(true);
    ASSERT_EQ(plain.size(), (size_t)kWidth * kHeight);
    EXPECT_TRUE(plain == mirrored);
    ExpectGolden("SamplePackFrame3", plain);
}

} // namespace
