// Texture clips (frame by time, references, the version 2 file and version
// 1) and texture cubes (the header-only file).
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Halvane::EngineCore;

namespace {

// Checks texture clips and cubes in memory and through files under the test's home folder. The
// helpers put each object they make into one list, which teardown releases before the base
// fixture's own teardown. Textures are created by name and stay in that list, so a clip loaded
// from a file is expected to find the very objects the test made. The file tests make the folder
// first, then save or write the bytes by hand, and only then load.
class GFXTextureClipTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        for (Resource* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    GFXTexture* Texture(const char* name)
    {
        // The cast relies on kTypeTexture being the type asked for. The list keeps the one
        // reference the creation gives, which is why a texture in no clip has a count of 1.
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeTexture,
                                                                                            String(name));
        held.push_back(r);
        return static_cast<GFXTexture*>(r);
    }
    GFXTextureClip* Clip(const char* name)
    {
        GFXTextureClip* c = nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // helper has to return the clip.
        EXPECT_TRUE(GFXTextureClip::Create(c));
        c->SetName(String(name));
        held.push_back(c);
        return c;
    }
    std::vector<Resource*> held;
};

TEST_F(GFXTextureClipTest, FrameByTime)
{
    GFXTextureClip* clip = Clip("c");
    EXPECT_EQ(clip->GetTextureAtTime(0.5f), nullptr);
    GFXTexture* frames[4] = {Texture("f0"), Texture("f1"), Texture("f2"), Texture("f3")};
    for (GFXTexture* f : frames)
        ASSERT_TRUE(clip->AddTexture(f));
    // The frames share the range 0 to 1 equally and whole parts are dropped: 0.3 * 4 = 1.2 gives
    // frame 1, while -0.4 has the fraction 0.6, and 0.6 * 4 = 2.4 gives frame 2, as 7.6 does.
    const struct
    {
        f32 time;
        int frame;
    } rows[] = { // -1e-9 - floor(-1e-9) rounds to 1.0: frame 4 of 4 wraps to 0
        {0.0f, 0}, {0.3f, 1}, {0.99f, 3}, {1.0f, 0}, {-0.4f, 2}, {7.6f, 2}, {-1e-9f, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(clip->GetTextureAtTime(r.time), frames[r.frame]) << r.time;
}

TEST_F(GFXTextureClipTest, FramesHoldReferences)
{
    GFXTextureClip* clip = Clip("c");
    GFXTexture* t = Texture("t");
    EXPECT_FALSE(clip->AddTexture(nullptr));
    clip->AddTexture(t);
    u32 unused = 0;
    clip->AddTexture(t, unused);
    EXPECT_EQ(clip->GetTextureCount(), 2u);
    // One reference is the test's own and two belong to the clip, one per entry, even though both
    // entries are the same texture.
    EXPECT_EQ(t->GetRefCount(), 3u);
    // One call removes both entries and gives back both references.
    clip->RemoveTexture(t);
    EXPECT_EQ(clip->GetTextureCount(), 0u);
    EXPECT_EQ(t->GetRefCount(), 1u);
}

TEST_F(GFXTextureClipTest, FilesOfBothVersions)
{
    GFXTexture* a = Texture("a");
    GFXTexture* b = Texture("b");
    GFXTextureClip* clip = Clip("saved");
    clip->AddTexture(a);
    clip->AddTexture(b);
    clip->SetValue(2.5f);
    MakeFolder("Resources/TextureClips");
    ASSERT_TRUE(clip->Save());
    GFXTextureClip* back = Clip("saved");
    ASSERT_TRUE(back->Load());
    ASSERT_EQ(back->GetTextureCount(), 2u);
    // Compares pointers: the file's names must lead to the existing textures, not to new ones.
    EXPECT_EQ(back->GetTextureAt(1), b);
    EXPECT_EQ(back->GetValue(), 2.5f);
    ASSERT_TRUE(back->Reload());
    // Reloading must replace the frames; appending them would give 4.
    EXPECT_EQ(back->GetTextureCount(), 2u);

    // Version 1: no value, the clip keeps its own; a missing frame is
    // skipped with one warning; a count beyond the file is cut to what it can
    // hold.
    MakeFolder("Resources/TextureClips");
    for (const char* name : {"old", "huge"})
    {
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/TextureClips/" + name + ".txc").c_str()));
        // Both files hold the same three names. "old" gives the true count of 3, "huge" claims
        // 1000000.
        f << String("NcX") << (u8)1 << (u32)(name[0] == 'o' ? 3 : 1000000) << String("a") << String("gone")
          << String("b");
        ASSERT_TRUE(f.Close());
    }
    GFXTextureClip* old = Clip("old");
    EXPECT_EQ(old->GetValue(), 1.0f);
    // Moved off the default of 1, so that a load which reset the value would show.
    old->SetValue(4.0f);
    QovTest::gWarnings.clear();
    ASSERT_TRUE(old->Load());
    EXPECT_EQ(old->GetTextureCount(), 2u);
    EXPECT_EQ(old->GetTextureAt(0), a);
    EXPECT_EQ(old->GetTextureAt(1), b);
    EXPECT_EQ(old->GetValue(), 4.0f);
    EXPECT_EQ(std::count(QovTest::gWarnings.begin(), QovTest::gWarnings.end(), std::string("Could not load texture")),
              1);
    GFXTextureClip* huge = Clip("huge");
    ASSERT_TRUE(huge->Load());
    EXPECT_EQ(huge->GetTextureCount(), 2u);

    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(old->SearchReferencedResources(Resource::kTypeTexture, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 2u);
    EXPECT_FALSE(old->SearchReferencedResources(Resource::kTypeMesh, refs, false, false));
}

TEST_F(GFXTextureClipTest, CubeFileIsTheHeaderAlone)
{
    GFXTextureCube* cube = nullptr;
    ASSERT_TRUE(GFXTextureCube::Create(cube));
    held.push_back(cube);
    cube->SetName(String("sky"));
    EXPECT_FALSE(cube->Load()); // no file yet
    MakeFolder("Resources/TextureCubes");
    ASSERT_TRUE(cube->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/TextureCubes/sky.tcm", bytes));
    EXPECT_EQ(bytes.size(), 8u); // the tag record and the version
    EXPECT_EQ((u8)bytes[7], 1);
    EXPECT_TRUE(cube->Load());
    EXPECT_FALSE(cube->HasBeenModified());
    EXPECT_FALSE(cube->CreateNormalizationCubemap(64, GFXTextureCube::kUsageStatic));
}

} // namespace
