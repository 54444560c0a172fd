// The scene's render settings (defaults, cleared values, clamps, texture
// references) and the scene factory (persistent and temporary scenes by
// name, callbacks, the dump).
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Checks a scene's render settings and the scene factory through the kernel's own factory, which
// SetUp fetches for each test. The settings tests write through the Scene setters and read back
// through the reference GetSettings gives, so one reference taken at the start shows each later
// change. The factory tests follow names, list order, reference counts and host callbacks. Counts
// are compared exactly, so a test must release each reference it takes.
class SceneSettingsTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // A failed assertion in the base SetUp returns only from that function, so this check
        // stops the set-up before the kernel is used.
        ASSERT_FALSE(HasFatalFailure());
        factory = Kernel::GetInstance()->GetSceneFactory();
        ASSERT_NE(factory, nullptr);
    }

    SceneFactory* factory = nullptr;
};

TEST_F(SceneSettingsTest, SettersClampToTheirBounds)
{
    Scene* s = factory->CreateTemporaryScene();
    ASSERT_NE(s, nullptr);
    const SceneSettings& g = s->GetSettings();
    struct Row
    {
        // Pairing the setter with the field it writes lets one loop cover both, and a setter that
        // writes a neighbouring field fails its own row.
        void (Scene::*set)(f32);
        const f32 SceneSettings::*field;
        f32 in;
        f32 stored;
    };
    // NaN compares false with everything, so a clamp must be written to catch it. The rows expect
    // the lower bound: 0 for motion blur, -1 for contrast.
    const f32 nan = std::nanf("");
    // Bounds differ between settings that look alike: the master level stops at 1, while the red
    // level keeps 1.5 and the green level turns 3 into 2. Red saturation, unlike red level, turns
    // 1.5 into 1.
    const Row rows[] = {
        {&Scene::SetBloomExposure, &SceneSettings::fBloomExposure, 5.0f, 3.0f},
        {&Scene::SetBloomExposure, &SceneSettings::fBloomExposure, 1.5f, 1.5f},
        {&Scene::SetBloomKernelSize, &SceneSettings::fBloomKernelSize, 0.5f, 1.0f},
        {&Scene::SetBloomKernelSize, &SceneSettings::fBloomKernelSize, 9.0f, 3.0f},
        {&Scene::SetBloomThreshold, &SceneSettings::fBloomThreshold, -1.0f, 0.0f},
        {&Scene::SetBloomColoring, &SceneSettings::fBloomColoring, 2.0f, 1.0f},
        {&Scene::SetBloomMotionBlur, &SceneSettings::fBloomMotionBlur, nan, 0.0f},
        {&Scene::SetContrastMaster, &SceneSettings::fContrast, -2.0f, -1.0f},
        {&Scene::SetContrastMaster, &SceneSettings::fContrast, 250.0f, 100.0f},
        {&Scene::SetContrastMaster, &SceneSettings::fContrast, nan, -1.0f},
        {&Scene::SetLevelsMaster, &SceneSettings::fLevelsMaster, 1.5f, 1.0f},
        {&Scene::SetLevelsRed, &SceneSettings::fLevelsRed, 1.5f, 1.5f},
        {&Scene::SetLevelsGreen, &SceneSettings::fLevelsGreen, 3.0f, 2.0f},
        {&Scene::SetLevelsBlue, &SceneSettings::fLevelsBlue, -3.0f, 0.0f},
        {&Scene::SetSaturationRed, &SceneSettings::fSaturationRed, 1.5f, 1.0f},
        {&Scene::SetSaturationMaster, &SceneSettings::fSaturationMaster, 0.25f, 0.25f},
        {&Scene::SetMonochromeBlue, &SceneSettings::fMonochromeBlue, 7.0f, 1.0f},
        {&Scene::SetSSAODistance, &SceneSettings::fSSAODistance, 1.5f, 1.0f},
        {&Scene::SetSSAOGreen, &SceneSettings::fSSAOGreen, -0.5f, 0.0f},
        {&Scene::SetDepthOutlineDistance, &SceneSettings::fDepthOutlineDistance, 0.0f, 0.0f},
        {&Scene::SetDepthOutlineMaster, &SceneSettings::fDepthOutlineMaster, 4.0f, 1.0f},
    };
    for (const Row& row : rows)
    {
        (s->*row.set)(row.in);
        // Exact comparison works here because the stored value is either a bound or the input
        // itself, with no arithmetic between.
        EXPECT_EQ(g.*row.field, row.stored) << row.in;
    }
    s->Release();
}

TEST_F(SceneSettingsTest, DefaultsAndWhatClearResets)
{
    Scene* s = factory->CreateTemporaryScene();
    const SceneSettings& g = s->GetSettings();
    // These defaults are not what Clear writes: fog starts at 0x7F7F7FFF and is 0x808080FF after a
    // clear, and the background goes from 0x8C80A0FF to 0x8C808CFF. The two sets of values must be
    // kept apart.
    EXPECT_EQ(g.iFogColor, 0x7F7F7FFFu);
    EXPECT_EQ(g.iBackgroundColor, 0x8C80A0FFu);
    EXPECT_EQ(g.iShadowAmbientColor, 0x7F7F7FFFu);
    EXPECT_EQ(g.fBloomThreshold, 0.7f);
    EXPECT_EQ(g.fSSAODistance, 0.3f);
    EXPECT_EQ(g.afVisibility[SceneSettings::kVisibility1], 0.025f);
    EXPECT_EQ(g.afVisibility[SceneSettings::kDynamicShadowsFadeDistance], 900.0f);

    // Both kinds of setting are changed before the clear, those it resets and those it keeps, so
    // that each check below can tell the two apart.
    s->SetContrastMaster(3.0f);
    s->SetSSAOMaster(0.5f);
    s->SetDepthOutlineDistance(0.6f);
    s->SetBackgroundTextureUVOffset(Vector2(0.5f, 0.25f));
    s->SetBackgroundTextureFilteringMode(2);
    s->SetBloomExposure(2.0f);
    s->GetSettings().afVisibility[SceneSettings::kVisibility3] = 9.0f;
    s->GetSettings().iShadowByte = 4;
    s->Clear();
    EXPECT_EQ(g.iFogColor, 0x808080FFu);
    EXPECT_EQ(g.iBackgroundColor, 0x8C808CFFu);
    EXPECT_EQ(g.iShadowAmbientColor, 0x808080FFu);
    EXPECT_EQ(g.fBloomExposure, 0.0f);
    EXPECT_EQ(g.afVisibility[SceneSettings::kVisibility3], 0.05f);
    EXPECT_EQ(g.iShadowByte, 0);
    // Kept through a clear.
    EXPECT_EQ(g.fContrast, 3.0f);
    EXPECT_EQ(g.fSSAOMaster, 0.5f);
    EXPECT_EQ(g.fDepthOutlineDistance, 0.6f);
    EXPECT_EQ(g.vBackgroundUVOffset.x, 0.5f);
    EXPECT_EQ(g.iBackgroundFilteringMode, 2);
    s->Release();
}

TEST_F(SceneSettingsTest, TextureSlotsHoldOneReferenceEach)
{
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    GFXTexture* a = static_cast<GFXTexture*>(resources->CreateTemporaryResource(Resource::kTypeTexture));
    GFXTexture* b = static_cast<GFXTexture*>(resources->CreateTemporaryResource(Resource::kTypeTexture));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Scene* s = factory->CreateTemporaryScene();
    // The creator holds one reference and the slot adds one. Setting the same texture again must
    // leave the count at 2, not 3.
    s->SetBackgroundTexture(a);
    s->SetBackgroundTexture(a);
    EXPECT_EQ(a->GetRefCount(), 2u);
    // Replacing a texture gives back the slot's reference to the old one: a falls from 2 to 1
    // while b rises from 1 to 2.
    s->SetBackgroundTexture(b);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 2u);
    // Slots count separately, so the same texture on two faces makes 3 with the creator's
    // reference.
    s->SetSkyBoxTexturePositiveY(a);
    s->SetSkyBoxTextureNegativeZ(a);
    EXPECT_EQ(a->GetRefCount(), 3u);
    EXPECT_EQ(s->GetSkyBoxTexture(SceneSettings::kFacePositiveY), a);
    // Null empties the slot and gives up its reference, while the other face keeps its own.
    s->SetSkyBoxTexturePositiveY(nullptr);
    EXPECT_EQ(a->GetRefCount(), 2u);

    // The copy takes its own references; a clear gives them all back.
    Scene* copy = factory->CreateTemporaryScene();
    // b now has three holders: the creator, the background slot of s and that of the copy.
    ASSERT_TRUE(copy->Copy(*s));
    EXPECT_EQ(copy->GetBackgroundTexture(), b);
    EXPECT_EQ(b->GetRefCount(), 3u);
    copy->Clear();
    // Set to something other than the cleared colour, so the check after Clear proves that the
    // colour is reset along with the textures.
    s->SetSkyBoxColor(0x11223344u);
    s->Clear();
    EXPECT_EQ(s->GetBackgroundTexture(), nullptr);
    EXPECT_EQ(s->GetSkyBoxTexture(SceneSettings::kFaceNegativeZ), nullptr);
    EXPECT_EQ(s->GetSettings().iSkyBoxColor, 0x7F7F7FFFu);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    copy->Release();
    s->Release();
    a->Release();
    b->Release();
}

// ---- Factory ----------------------------------------------------------------------

std::vector<std::string> gLines;

TEST_F(SceneSettingsTest, FactoryKeepsPersistentScenesByName)
{
    // GetScene creates the scene when the name is new. The count of 1 belongs to the caller: the
    // factory's list holds no reference of its own.
    Scene* a = factory->GetScene(String("Harbour"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetRefCount(), 1u);
    // The identifier is the checksum of the name, whose length is the first argument.
    EXPECT_EQ(a->GetID(), Crc32::Compute(7, "Harbour"));
    EXPECT_TRUE(a->GetFlags() & Scene::kFlagPersistent);
    EXPECT_FALSE(a->IsLoaded());
    // Asking again gives the same scene with one more reference, which the caller must release
    // too.
    EXPECT_EQ(factory->GetScene(String("Harbour")), a);
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();

    // Unlike GetScene, creating under a listed name gives null and leaves the list as it was.
    EXPECT_EQ(factory->CreatePersistantScene(String("Harbour")), nullptr);
    EXPECT_EQ(factory->GetSceneCount(), 1u);
    Scene* b = factory->CreatePersistantScene(String("Bay"));
    Scene* c = factory->CreatePersistantScene(String("Cove"));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);

    // A temporary scene given a name is named but not listed.
    Scene* t = factory->CreateTemporaryScene();
    EXPECT_EQ(t->GetID(), 0u);
    EXPECT_FALSE(t->SetPersistant(String("Bay")));
    EXPECT_TRUE(t->SetPersistant(String("Lagoon")));
    EXPECT_EQ(t->GetID(), Crc32::Compute(6, "Lagoon"));
    EXPECT_TRUE(t->GetFlags() & Scene::kFlagPersistent);
    // Since t is not in the list, the lookup does not find it and makes a second scene with the
    // same name.
    Scene* other = factory->GetScene(String("Lagoon"));
    EXPECT_NE(other, t);

    // Destroying a listed scene removes it and keeps the others' order.
    b->Release();
    ASSERT_EQ(factory->GetSceneCount(), 3u);
    EXPECT_EQ(factory->GetSceneAt(0), a);
    EXPECT_EQ(factory->GetSceneAt(1), c);
    EXPECT_EQ(factory->GetSceneAt(2), other);
    // A listed scene has the same name as t, yet nothing is removed: sharing the name is not
    // enough.
    EXPECT_FALSE(factory->RemoveScene(t));

    gLines.clear();
    // The callback is a plain function pointer, so the lambda can capture nothing and writes to a
    // global instead.
    Log::SetMessageCallback([](int, const char* text) { gLines.push_back(text); });
    factory->DumpContent();
    Log::SetMessageCallback(nullptr);
    const std::vector<std::string> expected = {
        "========================", "Dumping Scene Factory :", "========================", "Scenes (3) :",
        "    -> 'Harbour' (1)",     "    -> 'Cove' (1)",        "    -> 'Lagoon' (1)",      "========================"};
    EXPECT_EQ(gLines, expected);
    for (Scene* s : {a, c, other, t})
        s->Release();
    EXPECT_EQ(factory->GetSceneCount(), 0u);
}

TEST_F(SceneSettingsTest, FactoryTellsTheHostOfLoadsAndClears)
{
    // The callbacks cannot capture either; they reach this local through the user pointer they are
    // registered with.
    struct Seen
    {
        std::vector<std::string> loaded, unloaded;
    } seen;
    factory->SetSceneLoadedCallback([](const String& n, void* u) { static_cast<Seen*>(u)->loaded.push_back(n.CStr()); },
                                    &seen);
    factory->SetSceneUnloadedCallback(
        [](const String& n, void* u) { static_cast<Seen*>(u)->unloaded.push_back(n.CStr()); }, &seen);
    Scene* s = factory->GetScene(String("Called"));
    // Saving first gives Load a file to read.
    ASSERT_TRUE(s->Save());
    ASSERT_TRUE(s->Load());
    // A load clears first.
    EXPECT_EQ(seen.unloaded, std::vector<std::string>{"Called"});
    EXPECT_EQ(seen.loaded, std::vector<std::string>{"Called"});
    factory->SetSceneLoadedCallback(nullptr, nullptr);
    // With the loaded callback removed, a reload reports only the unload: loaded stays at 1 and
    // unloaded goes to 2.
    ASSERT_TRUE(s->Reload());
    EXPECT_EQ(seen.loaded.size(), 1u);
    EXPECT_EQ(seen.unloaded.size(), 2u);
    // The callback holds the address of a local, so it is removed before that local goes out of
    // scope.
    factory->SetSceneUnloadedCallback(nullptr, nullptr);
    s->Release();
}

} // namespace
