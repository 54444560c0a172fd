// The scene package's ocean rows driven by AI model scripts, in the Lua form
// and through the native API table: settings kept with or without an ocean,
// the grid size's conversion, the rows that need an ocean, colour packing,
// the foam map by name, and the failure results on a handle that is not a
// scene.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using SceneOceanRowsTest = SceneScriptGame;

struct Case
{
    const char* pSet; // function and arguments after the scene, or ""
    const char* pGet; // likewise
    const char* pExpected;
};

// In order on one scene: each setter runs in the Lua form, then again in
// the native form, each followed by the getter in both forms.
const Case kCases[] = {
    // No ocean: the settings read as kept, the ocean-only rows fail.
    {"", "getOceanWavesAmplitude", "2"},
    {"", "getOceanWavesFrequency", "0.2"},
    {"", "getOceanUnderwaterFogColor", "0.251 0.3137 0.3765"},
    {"setOceanSurfaceColor, 0, 1, 0", "getOceanSurfaceColor", "0 0 0"},
    {"setOceanSurfaceColorFactor, 0.5", "getOceanSurfaceColorFactor", "0"},
    {"setOceanSurfaceColorMaxDistance, 5", "getOceanSurfaceColorMaxDistance", "0"},
    {"", "getOceanHeight, 1, 1", "0"},
    {"", "getOceanNormal, 1, 1", "0 1 0"},
    {"setOceanWavesAmplitude, 5", "getOceanWavesAmplitude", "5"},
    // Grid sizes: 100 is not a power of two, -64 converts to 0, 65,600
    // keeps its low 16 bits (64).
    {"", "createOcean, 100, 1, 4", "false"},
    {"", "createOcean, -64, 1, 4", "false"},
    {"", "createOcean, 65600, 2, 4", "true"},
    // With an ocean.
    {"", "getOceanWavesAmplitude", "5"},
    {"", "getOceanSurfaceColor", "1 1 1"},
    {"", "getOceanSurfaceColorFactor", "0.498"},
    {"", "getOceanSurfaceColorMaxDistance", "1000"},
    {"setOceanSurfaceColorFactor, 2", "getOceanSurfaceColorFactor", "1"},
    {"setOceanSurfaceColorFactor, -1", "getOceanSurfaceColorFactor", "0"},
    {"setOceanSurfaceColor, 0.5, 0, 1", "getOceanSurfaceColor", "0.498 0 1"},
    {"", "getOceanSurfaceColorFactor", "0"},
    {"setOceanSurfaceColorMaxDistance, 50", "getOceanSurfaceColorMaxDistance", "50"},
    {"setOceanWavesMeanHeight, 3", "getOceanWavesMeanHeight", "3"},
    {"", "getOceanHeight, 1000, 0", "3"},
    {"", "getOceanHeight, 0, 0", "3"},
    {"", "getOceanNormal, 1000, 0", "0 1 0"},
    {"setOceanUnderwaterFogColor, 1, 0.5, 0", "getOceanUnderwaterFogColor", "1 0.498 0"},
    {"setOceanUnderwaterFogDensity, 0.25", "getOceanUnderwaterFogDensity", "0.25"},
    {"setOceanWavesFrequency, 0.75", "getOceanWavesFrequency", "0.75"},
    {"setOceanFoamMapTiling, 3", "getOceanFoamMapTiling", "3"},
    {"setOceanNormalMapTiling, 4", "getOceanNormalMapTiling", "4"},
    {"setOceanReflectionNoiseScale, 0.375", "getOceanReflectionNoiseScale", "0.375"},
    {"setOceanRefractionNoiseScale, -2", "getOceanRefractionNoiseScale", "-2"},
    {"setOceanFresnelPower, 2", "getOceanFresnelPower", "2"},
    {"setOceanFresnelBias, 0.625", "getOceanFresnelBias", "0.625"},
    {"setOceanReflectorBias, 1.5", "getOceanReflectorBias", "1.5"},
    // A refused size on a scene with an ocean leaves it without one.
    {"", "createOcean, 3, 1, 4", "false"},
    {"", "getOceanSurfaceColor", "0 0 0"},
    {"", "getOceanHeight, 0, 0", "0"},
    {"", "getOceanFresnelBias", "0.625"},
};

// A handle that is not a scene.
const Case kNotAScene[] = {
    {"", "createOcean, 64, 1, 4", "false"},
    {"setOceanWavesAmplitude, 9", "getOceanWavesAmplitude", "0"},
    {"", "getOceanUnderwaterFogColor", "0 0 0"},
    {"", "getOceanHeight, 0, 0", "0"},
    {"", "getOceanNormal, 0, 0", "0 1 0"},
    {"", "getOceanFresnelPower", "0"},
};

std::string Call(const std::string& what, const char* prefix)
{
    const size_t comma = what.find(',');
    const std::string name = what.substr(0, comma);
    const std::string args = comma == std::string::npos ? "" : what.substr(comma);
    return std::string(prefix) + name + "\", s" + args;
}

std::string CaseScript(const Case* cases, size_t count, const char* handle)
{
    std::string body = std::string("\tlocal s = ") + handle + "\n";
    for (size_t i = 0; i < count; ++i)
    {
        const Case& c = cases[i];
        const std::string set = c.pSet, get = c.pGet;
        auto lua = [](const std::string& what) {
            const size_t comma = what.find(',');
            return "scene." + what.substr(0, comma) + " ( s" +
                   (comma == std::string::npos ? "" : what.substr(comma)) + " )";
        };
        auto native = [](const std::string& what) {
            const size_t comma = what.find(',');
            return "probe.call ( \"scene\", \"" + what.substr(0, comma) + "\", s" +
                   (comma == std::string::npos ? "" : what.substr(comma)) + " )";
        };
        if (!set.empty())
            body += "\t" + lua(set) + "\n";
        body += "\tlog.message ( \"T:\", probe.show ( " + lua(get) + " ) )\n";
        if (!set.empty())
            body += "\t" + native(set) + "\n";
        // The native form of a creating row would create again: its answer
        // is the Lua form's.
        if (get.rfind("createOcean", 0) == 0)
            body += "\tlog.message ( \"T:\", probe.show ( " + lua(get) + " ) )\n";
        else
            body += "\tlog.message ( \"T:\", probe.show ( " + native(get) + " ) )\n";
    }
    return body;
}

void Expect(const Case* cases, size_t count)
{
    ASSERT_EQ(gLines.size(), 2 * count);
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(gLines[2 * i], cases[i].pExpected) << "Lua: " << cases[i].pSet << " / " << cases[i].pGet;
        EXPECT_EQ(gLines[2 * i + 1], cases[i].pExpected) << "native: " << cases[i].pSet << " / " << cases[i].pGet;
    }
}

} // namespace

TEST_F(SceneOceanRowsTest, SettingsOceanRowsAndFailuresInBothForms)
{
    static std::string onScene, onObject, onCreate;
    onScene = CaseScript(kCases, sizeof(kCases) / sizeof(kCases[0]), "probe.scene ( )");
    onObject = CaseScript(kNotAScene, sizeof(kNotAScene) / sizeof(kNotAScene[0]), "probe.object ( \"a\" )");
    onCreate = "\tlocal s = probe.scene ( )\n\tlog.message ( \"T:\", probe.show ( scene.createOcean ( s, 65600, 2, 4 ) ) )\n";
    Author({{"Runner", {{"onScene", "", onScene.c_str()}, {"onObject", "", onObject.c_str()},
                        {"onCreate", "", onCreate.c_str()}}}});
    Play("Runner");
    ASSERT_NE(AddObject("a", Object::kTypeDummy), nullptr);
    Run("onScene");
    Expect(kCases, sizeof(kCases) / sizeof(kCases[0]));
    EXPECT_FALSE(gScene->HasOcean());

    // The settings written meanwhile build the next ocean: grid 64 from
    // 65,600, and the reflector takes the under-water fog.
    gLines.clear();
    Run("onCreate");
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], "true");
    ASSERT_TRUE(gScene->HasOcean());
    EXPECT_EQ(gScene->GetOcean().iGridSize, 64);
    EXPECT_EQ(gScene->GetOcean().fUnitSize, 2.0f);
    const ObjectReflectorAttributes* block = gScene->GetOcean().pReflector->GetReflectorAttributes();
    EXPECT_EQ(block->GetRefractionFogColor().GetValue(), 0xFF7F00FFu);
    EXPECT_EQ(block->GetRefractionFogDensity(), 0.25f);

    gLines.clear();
    Run("onObject");
    Expect(kNotAScene, sizeof(kNotAScene) / sizeof(kNotAScene[0]));
    EXPECT_EQ(gScene->GetOcean().fWavesAmplitude, 5.0f);
}

TEST_F(SceneOceanRowsTest, FoamMapByNameAndItsRemoval)
{
    Author({{"Runner",
             {{"onMissing", "", "\tscene.setOceanFoamMap ( probe.scene ( ), \"NoSuchFoam\" )\n"},
              {"onEmpty", "", "\tprobe.call ( \"scene\", \"setOceanFoamMap\", probe.scene ( ), \"\" )\n"},
              {"onDestroy", "", "\tscene.destroyOcean ( probe.scene ( ) )\n"},
              {"onCreate", "", "\tscene.createOcean ( probe.scene ( ), 16, 1, 4 )\n"}}}});
    Play("Runner");
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXTexture* foam = static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture));
    ASSERT_NE(foam, nullptr);

    // A name that finds nothing removes the foam map (the factory says why).
    gScene->SetOceanFoamMap(foam);
    gLines.clear();
    Run("onMissing");
    EXPECT_EQ(gScene->GetOcean().pFoamMap, nullptr);
    ASSERT_FALSE(gLines.empty());
    EXPECT_EQ(gLines[0].rfind("W:", 0), 0u) << gLines[0];
    EXPECT_NE(gLines[0].find("NoSuchFoam"), std::string::npos) << gLines[0];
    // So does an empty name, in the native form.
    gScene->SetOceanFoamMap(foam);
    Run("onEmpty");
    EXPECT_EQ(gScene->GetOcean().pFoamMap, nullptr);
    // createOcean keeps it, destroyOcean releases it (with or without an
    // ocean).
    gScene->SetOceanFoamMap(foam);
    Run("onCreate");
    EXPECT_TRUE(gScene->HasOcean());
    EXPECT_EQ(gScene->GetOcean().pFoamMap, foam);
    Run("onDestroy");
    EXPECT_FALSE(gScene->HasOcean());
    EXPECT_EQ(gScene->GetOcean().pFoamMap, nullptr);
    gScene->SetOceanFoamMap(foam);
    Run("onDestroy");
    EXPECT_EQ(gScene->GetOcean().pFoamMap, nullptr);
    EXPECT_EQ(foam->GetRefCount(), 1u);
    foam->Release();
}

// An ocean whose unit size or waves tiling is not finite, or whose tiling
// spaces its waves infinitely apart (0), would answer NaN for every height
// and normal: it is refused like the other non-finite values, with a line,
// and the scene is left without an ocean; heights then read the mean height.
TEST_F(SceneOceanRowsTest, AnOceanWithoutFiniteWavesIsRefused)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal s = probe.scene ( )\n"
               "\tfor _, a in ipairs ( { { 1, 1 / 0 }, { 1, 0 }, { 0 / 0, 4 }, { -1 / 0, 4 }, { 1, 4 } } ) do\n"
               "\t\tlog.message ( \"T:\", probe.show ( scene.createOcean ( s, 128, a[1], a[2] ) ) )\n"
               "\t\tlog.message ( \"T:\", probe.show ( scene.getOceanHeight ( s, 1, 1 ) ) )\n"
               "\tend\n"}}}});
    Play("Runner");
    Run("onRun");
    std::vector<std::string> seen, warned;
    for (const std::string& l : gLines)
        (l.rfind("W:", 0) == 0 ? warned : seen).push_back(l);
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 0; i < 8; i += 2)
    {
        EXPECT_EQ(seen[i], "false") << i;
        EXPECT_EQ(seen[i + 1], "0") << i;
    }
    EXPECT_EQ(seen[8], "true");
    EXPECT_NE(seen[9], "nan");
    EXPECT_NE(seen[9], "-nan");
    // Refused as every failed creation is: without a line.
    EXPECT_TRUE(warned.empty());
    EXPECT_TRUE(gScene->HasOcean());
}
