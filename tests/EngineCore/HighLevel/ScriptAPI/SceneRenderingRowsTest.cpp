// The scene package's rendering rows driven by AI model scripts: colours
// packed and read back, the post-effect values clamped by the scene's
// setters (NaN included), defaults, failure results on a handle that is not
// a scene, the background texture and sky box faces by name, and modes kept
// as bytes; each in the Lua form and through the native API table.
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using SceneRenderingRowsTest = SceneScriptGame;

// Each case is a setter call (may be empty) and a getter whose results are
// shown, run once in Lua and once through the native table.
struct Case
{
    const char* pSet;  // function and arguments after the scene, or ""
    const char* pGet;  // getter name
    const char* pExpected;
};

const Case kCases[] = {
    // Defaults of a scene before its file sets them.
    {"", "getColorLevels", "1 1 1 0"},
    {"", "getColorSaturation", "0 0 0 0"},
    {"", "getMonochromeFilter", "1 1 1 0"},
    {"", "getBloomThreshold", "0.7"},
    {"", "getBloomColoring", "0.5"},
    {"", "getBloomMotionBlurFactor", "0.25"},
    {"", "getAmbientColor", "0.502 0.502 0.502"},
    // Colours: x 255 truncated and saturated, read back x 1/255.
    {"setBackgroundColor, 2, -1, 0.5", "getBackgroundColor", "1 0 0.498"},
    {"setSkyBoxColor, 0.5, 1, -0.3", "getSkyBoxColor", "0.498 1 0"},
    {"setAmbientColor, 0.25, 0.5, 0.75", "getAmbientColor", "0.2471 0.498 0.749"},
    {"setShadowAmbientColor, 1, 1, 0", "getShadowAmbientColor", "1 1 0"},
    {"setFogColor, 0.1, 0.2, 0.3", "getFogColor", "0.09804 0.2 0.298"},
    {"setFogDensity, -2", "getFogDensity", "-2"},
    // Filters: the master first, each value clamped to its range.
    {"setColorLevels, 3, -1, 0.5, 2", "getColorLevels", "2 0 0.5 1"},
    {"setColorSaturation, 1.5, 0.2, 0.3, 0.5", "getColorSaturation", "1 0.2 0.3 0.5"},
    {"setMonochromeFilter, 0.1, 2, -3, 0.9", "getMonochromeFilter", "0.1 1 0 0.9"},
    {"setColorContrast, -5", "getColorContrast", "-1"},
    {"setColorContrast, 250", "getColorContrast", "100"},
    {"setColorContrast, 50", "getColorContrast", "50"},
    {"setColorContrast, 0 / 0", "getColorContrast", "-1"},
    {"setBloomIntensity, 5", "getBloomIntensity", "3"},
    {"setBloomIntensity, 0 / 0", "getBloomIntensity", "0"},
    {"setBloomThreshold, -0.2", "getBloomThreshold", "0"},
    {"setBloomColoring, 0.3", "getBloomColoring", "0.3"},
    {"setBloomMotionBlurFactor, 2", "getBloomMotionBlurFactor", "1"},
};

// A handle that is not a scene: setters do nothing, getters give zeros.
const Case kNotAScene[] = {
    {"", "getBackgroundColor", "0 0 0"}, {"", "getSkyBoxColor", "0 0 0"},     {"", "getAmbientColor", "0 0 0"},
    {"", "getFogDensity", "0"},          {"", "getColorLevels", "0 0 0 0"},   {"", "getColorSaturation", "0 0 0 0"},
    {"", "getMonochromeFilter", "0 0 0 0"}, {"", "getColorContrast", "0"},   {"", "getBloomIntensity", "0"},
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

TEST_F(SceneRenderingRowsTest, ColoursFiltersAndBloomInBothForms)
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
    const SceneSettings& s = gScene->GetSettings();
    EXPECT_EQ(s.iBackgroundColor, 0xFF007FFFu);
    EXPECT_EQ(s.fFogDensity, -2.0f);

    gLines.clear();
    Run("onObject");
    ASSERT_EQ(gLines.size(), 2 * (sizeof(kNotAScene) / sizeof(kNotAScene[0])));
    for (size_t i = 0; i < gLines.size(); ++i)
        EXPECT_EQ(gLines[i], kNotAScene[i / 2].pExpected) << kNotAScene[i / 2].pGet;
}

TEST_F(SceneRenderingRowsTest, TexturesFacesAndModes)
{
    // Each step runs in Lua (odd steps through the native table) and the
    // scene is checked after it.
    const struct
    {
        const char* pLua;
        const char* pNative;
    } steps[] = {
        {"scene.setBackgroundTexture ( s, \"Sky\" )", "probe.call ( \"scene\", \"setBackgroundTexture\", s, \"Sky\" )"},
        {"scene.setBackgroundTexture ( s, \"Missing\" )",
         "probe.call ( \"scene\", \"setBackgroundTexture\", s, \"Missing\" )"},
        {"scene.setBackgroundTexture ( s, \"\" )", "probe.call ( \"scene\", \"setBackgroundTexture\", s, \"\" )"},
        {"scene.setBackgroundTexture ( s, \"Missing\" )",
         "probe.call ( \"scene\", \"setBackgroundTexture\", s, \"Missing\" )"},
        {"scene.setSkyBoxFaceMap ( s, scene.kSkyBoxFaceTop, \"Sky\" )",
         "probe.call ( \"scene\", \"setSkyBoxFaceMap\", s, 4, \"Sky\" )"},
        {"scene.setSkyBoxFaceMap ( s, scene.kSkyBoxFaceTop, \"Missing\" )",
         "probe.call ( \"scene\", \"setSkyBoxFaceMap\", s, 4, \"Missing\" )"},
        {"scene.setSkyBoxFaceMap ( s, -1, \"Sky\" ) scene.setSkyBoxFaceMap ( s, 257, \"Sky\" )"
         " scene.setSkyBoxFaceMap ( s, 6, \"Sky\" )",
         "probe.call ( \"scene\", \"setSkyBoxFaceMap\", s, -1, \"Sky\" )"
         " probe.call ( \"scene\", \"setSkyBoxFaceMap\", s, 257, \"Sky\" )"
         " probe.call ( \"scene\", \"setSkyBoxFaceMap\", s, 6, \"Sky\" )"},
        {"scene.setBackgroundTextureAddressingMode ( s, scene.kAddressingModeRepeat, scene.kAddressingModeClamp )"
         " scene.setBackgroundTextureFilteringMode ( s, scene.kFilteringModeTrilinear + 256 )"
         " scene.setBackgroundTextureUVOffset ( s, 0.25, -3 ) scene.setBackgroundTextureUVScale ( s, 2, 0.5 )",
         "probe.call ( \"scene\", \"setBackgroundTextureAddressingMode\", s, 0, 1 )"
         " probe.call ( \"scene\", \"setBackgroundTextureFilteringMode\", s, 258 )"
         " probe.call ( \"scene\", \"setBackgroundTextureUVOffset\", s, 0.25, -3 )"
         " probe.call ( \"scene\", \"setBackgroundTextureUVScale\", s, 2, 0.5 )"},
    };
    static std::vector<std::string> bodies;
    bodies.clear();
    std::vector<Handler> handlers;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
        for (int form = 0; form < 2; ++form)
            bodies.push_back(std::string("\tlocal s = probe.scene ( )\n\t") + (form ? steps[i].pNative : steps[i].pLua) +
                             "\n");
    static std::vector<std::string> names;
    names.clear();
    for (size_t i = 0; i < bodies.size(); ++i)
        names.push_back("onStep" + std::to_string(i));
    for (size_t i = 0; i < bodies.size(); ++i)
        handlers.push_back({names[i].c_str(), "", bodies[i].c_str()});
    Author({{"Runner", handlers}});
    Play("Runner");
    Resource* sky = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeTexture,
                                                                                           String("Sky"));
    ASSERT_NE(sky, nullptr);
    GFXTexture* texture = static_cast<GFXTexture*>(sky);
    const u32 references = sky->GetRefCount();

    for (int form = 0; form < 2; ++form)
    {
        SCOPED_TRACE(form ? "native" : "Lua");
        auto step = [&](size_t i) {
            gLines.clear();
            Run(names[2 * i + form].c_str());
        };
        step(0);
        EXPECT_EQ(gScene->GetBackgroundTexture(), texture);
        // A name that finds nothing keeps the background texture.
        step(1);
        EXPECT_EQ(gScene->GetBackgroundTexture(), texture);
        ASSERT_FALSE(gLines.empty());
        EXPECT_EQ(gLines.back(), "W:Cannot load Resource 'Missing'");
        step(2);
        EXPECT_EQ(gScene->GetBackgroundTexture(), nullptr);
        step(3);
        EXPECT_EQ(gScene->GetBackgroundTexture(), nullptr);
        step(4);
        EXPECT_EQ(gScene->GetSkyBoxTexture(SceneSettings::kFacePositiveY), texture);
        // A sky face loses its texture to a name that finds nothing.
        step(5);
        EXPECT_EQ(gScene->GetSkyBoxTexture(SceneSettings::kFacePositiveY), nullptr);
        // -1 counts as 0 (front, -Z), 257 keeps its low byte (right, +X),
        // 6 is no face.
        for (u32 f = 0; f < SceneSettings::kFaceCount; ++f)
            gScene->SetSkyBoxTexture(f, nullptr);
        step(6);
        for (u32 f = 0; f < SceneSettings::kFaceCount; ++f)
            EXPECT_EQ(gScene->GetSkyBoxTexture(f) != nullptr,
                      f == SceneSettings::kFaceNegativeZ || f == SceneSettings::kFacePositiveX)
                << "face " << f;
        step(7);
        const SceneSettings& s = gScene->GetSettings();
        EXPECT_EQ(s.iBackgroundWrapU, 0);
        EXPECT_EQ(s.iBackgroundWrapV, 1);
        EXPECT_EQ(s.iBackgroundFilteringMode, 2);
        EXPECT_EQ(s.vBackgroundUVOffset.x, 0.25f);
        EXPECT_EQ(s.vBackgroundUVOffset.y, -3.0f);
        EXPECT_EQ(s.vBackgroundUVScale.x, 2.0f);
        EXPECT_EQ(s.vBackgroundUVScale.y, 0.5f);
        for (u32 f = 0; f < SceneSettings::kFaceCount; ++f)
            gScene->SetSkyBoxTexture(f, nullptr);
    }
    // Every reference the rows took was given back with the slots.
    EXPECT_EQ(sky->GetRefCount(), references);
    sky->Release();
}
