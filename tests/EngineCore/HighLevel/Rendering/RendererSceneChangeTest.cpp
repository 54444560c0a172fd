// A long game changes scene again and again: the sample scene (textures,
// meshes, terrain, particles, trail, reflector) loaded from its pack, given
// an ocean, drawn, then given up, several times over. The GL objects the
// driver holds (counted by asking it about every name) come back to what
// they were after the first round: a scene change leaves none behind.
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "FrameFixture.h"
#include "Support/SamplePack.h"

#include <GLES2/gl2.h>

using namespace Halvane::EngineCore;

namespace {

// GL objects alive in the current context, by kind.
struct GLObjectCounts
{
    unsigned textures = 0, buffers = 0, programs = 0, shaders = 0, framebuffers = 0, renderbuffers = 0;
    bool operator==(const GLObjectCounts& o) const
    {
        return textures == o.textures && buffers == o.buffers && programs == o.programs && shaders == o.shaders &&
               framebuffers == o.framebuffers && renderbuffers == o.renderbuffers;
    }
};

std::ostream& operator<<(std::ostream& out, const GLObjectCounts& c)
{
    return out << "textures " << c.textures << ", buffers " << c.buffers << ", programs " << c.programs
               << ", shaders " << c.shaders << ", framebuffers " << c.framebuffers << ", renderbuffers "
               << c.renderbuffers;
}

// Names are small integers handed out from 1: every name up to a bound far
// above what the scene makes is asked about.
GLObjectCounts CountGLObjects()
{
    glFinish();
    GLObjectCounts c;
    for (GLuint name = 1; name <= 8192; ++name)
    {
        c.textures += glIsTexture(name) ? 1 : 0;
        c.buffers += glIsBuffer(name) ? 1 : 0;
        c.programs += glIsProgram(name) ? 1 : 0;
        c.shaders += glIsShader(name) ? 1 : 0;
        c.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        c.renderbuffers += glIsRenderbuffer(name) ? 1 : 0;
    }
    return c;
}

class RendererSceneChangeTest : public QovTest::FrameFixture
{
protected:
    void TearDown() override
    {
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (pak)
        {
            Kernel::GetInstance()->GetFileManager()->RemovePakFile(pak);
            pak->Close();
            PakFile::Destroy(pak);
        }
        FrameFixture::TearDown();
    }

    // One round: the scene loaded from the pack, its sea made, a few frames
    // drawn, the scene given up.
    void PlayOneScene()
    {
        Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(scene->SetPersistant(String("SampleScene")));
        ASSERT_TRUE(scene->Load());
        EXPECT_TRUE(scene->CreateOcean(64, 1.0f, 8.0f));
        RenderFrames(scene, 3);
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        Kernel::GetInstance()->Render(false);
        scene->Release();
    }

    PakFile* pak = nullptr;
};

TEST_F(RendererSceneChangeTest, SceneChangesLeaveNoGLObjectsBehind)
{
    const std::string path = dir.File("QovMain.qpk");
    ASSERT_TRUE(QovTest::MakeSamplePack(path));
    pak = PakFile::Create();
    ASSERT_NE(pak, nullptr);
    String gameName("Games/");
    ASSERT_TRUE(pak->LoadPakFile(String(path.c_str()), &gameName, String("gam"), 0, nullptr));
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pak);
    pak->SetUsePakSystem(true);

    const GLObjectCounts before = CountGLObjects();
    PlayOneScene();
    ASSERT_FALSE(HasFatalFailure());
    const GLObjectCounts first = CountGLObjects();
    // The scene drew something: it made textures and buffers of its own.
    const GLObjectCounts during = [&] {
        Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
        EXPECT_TRUE(scene && scene->SetPersistant(String("SampleScene")) && scene->Load());
        RenderFrames(scene, 1);
        const GLObjectCounts c = CountGLObjects();
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        return c;
    }();
    EXPECT_GT(during.textures, before.textures);
    EXPECT_GT(during.buffers, before.buffers);
    for (int round = 0; round < 4; ++round)
    {
        PlayOneScene();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(CountGLObjects(), first) << "round " << round;
    }
}

} // namespace
