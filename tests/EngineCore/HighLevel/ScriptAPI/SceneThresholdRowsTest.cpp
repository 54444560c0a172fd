// The scene package's lighting and shadow threshold rows driven by AI model
// scripts, in the Lua form and through the native API table: a new scene's
// values, values stored as they come (no clamp, no check against each
// other), and the failure results on a handle that is not a scene.
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using SceneThresholdRowsTest = SceneScriptGame;

struct Case
{
    const char* pSet; // function and arguments after the scene, or ""
    const char* pGet;
    const char* pExpected;
};

const Case kCases[] = {
    // A new scene, getters in row order.
    {"", "getPerPixelLightingMinScreenSize", "0.03"},
    {"", "getNormalMappingMinScreenSize", "0.03"},
    {"", "getNormalMappingFadeScreenSize", "0.05"},
    {"", "getSpecularLightingMinScreenSize", "0.02"},
    {"", "getSpecularLightingFadeScreenSize", "0.05"},
    {"", "getDynamicShadowsFadeDistance", "900"},
    {"", "getDynamicShadowsMaxDistance", "1000"},
    // Stored unchanged, a minimum above its fade size included.
    {"setPerPixelLightingMinScreenSize, 0.5", "getPerPixelLightingMinScreenSize", "0.5"},
    {"setNormalMappingMinScreenSize, 0.25", "getNormalMappingMinScreenSize", "0.25"},
    {"setNormalMappingFadeScreenSize, 0.125", "getNormalMappingFadeScreenSize", "0.125"},
    {"setSpecularLightingMinScreenSize, -3", "getSpecularLightingMinScreenSize", "-3"},
    {"setSpecularLightingFadeScreenSize, 7", "getSpecularLightingFadeScreenSize", "7"},
    {"setDynamicShadowsFadeDistance, 2000", "getDynamicShadowsFadeDistance", "2000"},
    {"setDynamicShadowsMaxDistance, -1", "getDynamicShadowsMaxDistance", "-1"},
};

// A handle that is not a scene: setters do nothing; sizes read 0, distances
// the largest float.
const Case kNotAScene[] = {
    {"setSpecularLightingFadeScreenSize, 4", "getSpecularLightingFadeScreenSize", "0"},
    {"", "getPerPixelLightingMinScreenSize", "0"},
    {"", "getNormalMappingMinScreenSize", "0"},
    {"", "getNormalMappingFadeScreenSize", "0"},
    {"", "getSpecularLightingMinScreenSize", "0"},
    {"setDynamicShadowsFadeDistance, 4", "getDynamicShadowsFadeDistance", "3.403e+38"},
    {"", "getDynamicShadowsMaxDistance", "3.403e+38"},
};

std::string CaseScript(const Case* cases, size_t count, const char* handle)
{
    std::string body = std::string("\tlocal s = ") + handle + "\n";
    for (size_t i = 0; i < count; ++i)
    {
        const Case& c = cases[i];
        const std::string set = c.pSet;
        const size_t comma = set.find(',');
        const std::string name = set.substr(0, comma);
        const std::string args = comma == std::string::npos ? "" : set.substr(comma);
        if (!set.empty())
            body += "\tscene." + name + " ( s" + args + " )\n";
        body += "\tlog.message ( \"T:\", probe.show ( scene." + std::string(c.pGet) + " ( s ) ) )\n";
        if (!set.empty())
            body += "\tprobe.call ( \"scene\", \"" + name + "\", s" + args + " )\n";
        body += "\tlog.message ( \"T:\", probe.show ( probe.call ( \"scene\", \"" + std::string(c.pGet) +
                "\", s ) ) )\n";
    }
    return body;
}

} // namespace

TEST_F(SceneThresholdRowsTest, DefaultsStoredValuesAndFailuresInBothForms)
{
    static std::string onScene, onObject;
    onScene = CaseScript(kCases, sizeof(kCases) / sizeof(kCases[0]), "probe.scene ( )");
    onObject = CaseScript(kNotAScene, sizeof(kNotAScene) / sizeof(kNotAScene[0]), "probe.object ( \"a\" )");
    Author({{"Runner", {{"onScene", "", onScene.c_str()}, {"onObject", "", onObject.c_str()}}}});
    Play("Runner");
    ASSERT_NE(AddObject("a", Object::kTypeDummy), nullptr);
    Run("onScene");
    ASSERT_EQ(gLines.size(), 2 * (sizeof(kCases) / sizeof(kCases[0])));
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i)
    {
        EXPECT_EQ(gLines[2 * i], kCases[i].pExpected) << "Lua: " << kCases[i].pSet << " " << kCases[i].pGet;
        EXPECT_EQ(gLines[2 * i + 1], kCases[i].pExpected) << "native: " << kCases[i].pSet << " " << kCases[i].pGet;
    }
    // The renderer reads the values the rows wrote.
    const SceneSettings& s = gScene->GetSettings();
    EXPECT_EQ(s.afVisibility[SceneSettings::kDynamicShadowsMaxDistance], -1.0f);
    EXPECT_EQ(s.afVisibility[SceneSettings::kNormalMappingFadeScreenSize], 0.125f);

    gLines.clear();
    Run("onObject");
    ASSERT_EQ(gLines.size(), 2 * (sizeof(kNotAScene) / sizeof(kNotAScene[0])));
    for (size_t i = 0; i < gLines.size(); ++i)
        EXPECT_EQ(gLines[i], kNotAScene[i / 2].pExpected) << (i % 2 ? "native: " : "Lua: ") << kNotAScene[i / 2].pGet;
    EXPECT_EQ(s.afVisibility[SceneSettings::kSpecularLightingFadeScreenSize], 7.0f);
}
