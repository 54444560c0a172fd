// GPU programs on Mesa through the device: every generic program pair the
// device configurations reach on GLES2 is valid GLSL ES 1.00 and compiles
// and links; special programs by number, their failures remembered; the
// caches and their teardown; the pixels of the 2D pair; the uniforms the
// draw uploads, read back with glGetUniformfv.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/ReachablePrograms.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

typedef GFXDeviceContext Ctx;

std::string HexKey(u64 key)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%#.8llx", (unsigned long long)key);
    return text;
}

bool ToolAvailable(const char* tool)
{
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs glslangValidator over the files (stage from the extension) and
// returns the files it rejects with its messages.
std::map<std::string, std::string> RejectedByValidator(const std::vector<std::string>& files)
{
    std::map<std::string, std::string> rejected;
    std::set<std::string> names(files.begin(), files.end());
    // A few hundred files per run keeps the command line short.
    for (size_t first = 0; first < files.size(); first += 200)
    {
        std::string command = "glslangValidator";
        for (size_t i = first; i < files.size() && i < first + 200; ++i)
            command += " " + files[i];
        command += " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
        {
            rejected["(validator)"] = "could not run";
            return rejected;
        }
        std::string current;
        char line[4096];
        while (std::fgets(line, sizeof(line), pipe))
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (names.count(text))
                current = text;
            else if (text.rfind("ERROR", 0) == 0)
                rejected[current.empty() ? "(unknown)" : current] += text + "\n";
        }
        pclose(pipe);
    }
    return rejected;
}

class GFXPrograms : public QovTest::GLDeviceFixture
{
protected:
    size_t CountContaining(const std::vector<std::string>& lines, const char* part) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }
    GLint Location(const char* name) const { return glGetUniformLocation(Context()->iLinkedProgram, name); }
    std::vector<float> Uniform(const char* name) const
    {
        std::vector<float> v(4, -999.0f);
        const GLint l = Location(name);
        if (l >= 0)
            glGetUniformfv(Context()->iLinkedProgram, l, v.data());
        return v;
    }
};

void ExpectUniform(const std::vector<float>& got, float x, float y, float z, float w, const char* name)
{
    const float want[4] = {x, y, z, w};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << name << " component " << i;
}

TEST_F(GFXPrograms, EveryReachableGenericPairIsValidAndLinks)
{
    std::set<std::pair<u32, u32>> pairs;
    for (const QovPrograms::Pass& pass : QovPrograms::ReachablePasses())
    {
        GFXDevice::VPUConfig v;
        GFXDevice::FPUConfig f;
        pass.Configure(v, f);
        pairs.insert({device->GetGenericVertexProgramID(v), device->GetGenericFragmentProgramID(f)});
    }
    std::set<u32> vertexKeys, fragmentKeys;
    for (const auto& p : pairs)
    {
        vertexKeys.insert(p.first);
        fragmentKeys.insert(p.second);
    }
    // Every key field takes part somewhere in the set.
    u32 vertexBits = 0, fragmentBits = 0;
    for (u32 k : vertexKeys)
        vertexBits |= k;
    for (u32 k : fragmentKeys)
        fragmentBits |= k;
    EXPECT_EQ(vertexBits, 0x3FFFFFF8u) << "skinning never reaches the GLES2 programs";
    // Modes stop at 9; parallax and the reserved Fresnel bit are never set.
    EXPECT_EQ(fragmentBits, 0x7FFFFFFFu & ~0xF0u & ~(1u << 20) & ~(1u << 27));

    // GLSL ES 1.00 as the reference compiler reads it.
    if (!ToolAvailable("glslangValidator"))
        std::printf("glslangValidator is not installed (package glslang-tools): only Mesa checks the texts\n");
    else
    {
        char folder[] = "/tmp/qov-programs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        std::vector<std::string> files;
        std::map<std::string, std::string> keyOfFile;
        auto write = [&](const std::string& name, const char* text, const std::string& what) {
            const std::string path = std::string(folder) + "/" + name;
            std::ofstream(path) << text;
            files.push_back(path);
            keyOfFile[path] = what;
        };
        for (u32 k : vertexKeys)
            write("v" + HexKey(k) + ".vert",
                  device->TranslateProgramString_ARB_to_GLSL(device->GenGenericVertexProgramString_ARBVP(k, nullptr, true)),
                  "vertex key " + HexKey(k));
        for (u32 k : fragmentKeys)
            write("f" + HexKey(k) + ".frag",
                  device->TranslateProgramString_ARB_to_GLSL(device->GenGenericFragmentProgramString_ARBFP(k, true)),
                  "fragment key " + HexKey(k));
        const std::map<std::string, std::string> rejected = RejectedByValidator(files);
        for (const auto& r : rejected)
            ADD_FAILURE() << (keyOfFile.count(r.first) ? keyOfFile[r.first] : r.first) << ":\n" << r.second;
        for (const std::string& f : files)
            unlink(f.c_str());
        rmdir(folder);
    }

    // Mesa compiles and links each pair through the device's own path.
    std::vector<std::string> failing;
    for (const auto& p : pairs)
        if (!device->SetupGenericLinkedProgram(p.first, p.second) || !Context()->iLinkedProgram)
            failing.push_back(HexKey(p.first) + " + " + HexKey(p.second));
    std::string list;
    for (const std::string& f : failing)
        list += f + "\n";
    EXPECT_TRUE(failing.empty()) << failing.size() << " of " << pairs.size() << " pairs fail:\n"
                                 << list << (warnings.empty() ? "" : warnings.front());
    EXPECT_EQ(device->GetGenericVertexPrograms().GetCount(), vertexKeys.size());
    EXPECT_EQ(device->GetGenericFragmentPrograms().GetCount(), fragmentKeys.size());
    EXPECT_EQ(device->GetGenericLinkedPrograms().GetCount(), pairs.size());
}

TEST_F(GFXPrograms, CachedProgramsAreFoundAndLogBuildsOnce)
{
    const u32 vk = 1u << 3, fk = 1u | 1u << 8;
    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk));
    const u32 program = Context()->iLinkedProgram;
    EXPECT_NE(program, 0u);
    EXPECT_EQ(CountContaining(messages, "Created generic vertex program"), 1u);
    EXPECT_EQ(CountContaining(messages, "Created generic fragment program"), 1u);
    ASSERT_EQ(CountContaining(messages, "Created generic linked program"), 1u);
    // Identifiers in hexadecimal with eight digits, fragment half first.
    char line[128];
    std::snprintf(line, sizeof(line), ": 0x00000101 - 0x00000008 (");
    EXPECT_EQ(CountContaining(messages, line), 1u);
    EXPECT_EQ(CountContaining(messages, ": 0x00000008 (Mat:0)"), 1u);

    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk));
    EXPECT_EQ(Context()->iLinkedProgram, program);
    EXPECT_EQ(CountContaining(messages, "Created generic"), 3u);

    // A reload empties every cache; the next use builds and logs again.
    ASSERT_TRUE(device->SetupSpecialLinkedProgram(5, 49));
    EXPECT_TRUE(device->ReloadShaders());
    EXPECT_EQ(device->GetGenericVertexPrograms().GetCount(), 0u);
    EXPECT_EQ(device->GetGenericFragmentPrograms().GetCount(), 0u);
    EXPECT_EQ(device->GetGenericLinkedPrograms().GetCount(), 0u);
    EXPECT_EQ(device->GetSpecialVertexPrograms().GetCount(), 0u);
    EXPECT_EQ(device->GetSpecialFragmentPrograms().GetCount(), 0u);
    EXPECT_EQ(device->GetSpecialLinkedPrograms().GetCount(), 0u);
    EXPECT_EQ(Context()->iLinkedProgram, 0u);
    EXPECT_FALSE(glIsProgram(program));
    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk));
    EXPECT_EQ(CountContaining(messages, "Created generic vertex program"), 2u);
}

TEST_F(GFXPrograms, AGenericProgramThatFailsIsTriedAgain)
{
    // Skinning keys use relative addressing, which GLSL ES cannot take.
    const u32 skinned = 2;
    EXPECT_FALSE(device->SetupGenericLinkedProgram(skinned, 1));
    EXPECT_EQ(Context()->iVertexShader, 0u);
    EXPECT_EQ(Context()->iLinkedProgram, 0u);
    EXPECT_FALSE(device->SetupGenericLinkedProgram(skinned, 1));
    EXPECT_EQ(CountContaining(warnings, "Error compiling vertex shader : "), 2u);
    EXPECT_EQ(CountContaining(warnings, "Shader source :\n"), 2u);
    EXPECT_EQ(device->GetGenericVertexPrograms().GetCount(), 0u);
}

struct SpecialPair
{
    u32 v, f;
};

// The pairs the draws use, and the spare programs, all of which build.
const SpecialPair kWorkingSpecials[] = {{5, 49}, {4, 49}, {5, 51}, {5, 14}, {5, 20}, {5, 12}, {1, 6},  {2, 6},
                                        {5, 16}, {5, 0},  {5, 4},  {5, 2},  {3, 48}, {6, 53}, {5, 52}, {5, 24},
                                        {5, 25}, {5, 26}, {5, 28}, {5, 8},  {5, 10}, {0, 55}};

TEST_F(GFXPrograms, SpecialProgramsBuildByNumber)
{
    for (const SpecialPair& p : kWorkingSpecials)
    {
        EXPECT_TRUE(device->SetupSpecialLinkedProgram(p.v, p.f)) << p.v << " + " << p.f;
        EXPECT_NE(Context()->iLinkedProgram, 0u) << p.v << " + " << p.f;
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(CountContaining(messages, "Created special linked program"),
              sizeof(kWorkingSpecials) / sizeof(kWorkingSpecials[0]));
    size_t fragment49 = 0;
    for (const std::string& m : messages)
        if (m.find("Created special fragment program") == 0 && m.find(": 0x00000031") != std::string::npos)
            ++fragment49;
    EXPECT_EQ(fragment49, 1u);
}

TEST_F(GFXPrograms, SpecialsWithoutTextFailWithoutTrace)
{
    // Vertex 7 and fragment 54 are outside the catalogues; the rectangle
    // variants and the heaviest programs have no text on this device.
    const SpecialPair missing[] = {{7, 49}, {5, 54}, {5, 50}, {5, 1}, {5, 35}, {5, 36}, {5, 44}, {5, 45}};
    for (const SpecialPair& p : missing)
        EXPECT_FALSE(device->SetupSpecialLinkedProgram(p.v, p.f)) << p.v << " + " << p.f;
    EXPECT_EQ(device->GetSpecialVertexPrograms().Get(7), nullptr);
    EXPECT_EQ(device->GetSpecialFragmentPrograms().Get(54), nullptr);
    EXPECT_EQ(device->GetSpecialFragmentPrograms().Get(50), nullptr);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Context()->iLinkedProgram, 0u);
}

TEST_F(GFXPrograms, SpecialsThatCannotCompileFailOnceAndStayCached)
{
    // The shadow receivers use bindings the translation leaves behind.
    const SpecialPair failing[] = {{5, 30}, {5, 31}, {5, 32}, {5, 33}, {5, 34},
                                   {5, 37}, {5, 38}, {5, 39}, {5, 40}, {5, 41}};
    for (int round = 0; round < 3; ++round)
        for (const SpecialPair& p : failing)
        {
            EXPECT_FALSE(device->SetupSpecialLinkedProgram(p.v, p.f)) << p.v << " + " << p.f;
            EXPECT_EQ(Context()->iLinkedProgram, 0u);
        }
    const size_t n = sizeof(failing) / sizeof(failing[0]);
    EXPECT_EQ(CountContaining(warnings, "Error compiling vertex shader : "), 0u);
    EXPECT_EQ(CountContaining(warnings, "Error compiling fragment shader : "), n);
    // The failed half is not compiled again, but every request links it.
    EXPECT_EQ(CountContaining(warnings, "Error linking program : "), 3 * n);
    for (u32 id : {30u, 34u, 37u, 41u})
    {
        const GFXDevice::FragmentProgram* shadow = device->GetSpecialFragmentPrograms().Get(id);
        ASSERT_NE(shadow, nullptr) << id;
        EXPECT_EQ(shadow->iShader, -1) << id;
    }
    // The context keeps the remembered failure of the fragment half.
    device->SetupSpecialLinkedProgram(5, 30);
    EXPECT_EQ(Context()->iFragmentShader, 0xFFFFFFFFu);
    EXPECT_EQ(CountContaining(warnings, "Error linking program : "), 3 * n + 1);
    EXPECT_EQ(device->GetSpecialLinkedPrograms().GetCount(), 0u);
}

struct PixelCase
{
    const char* sName;
    bool bSpecial;
    u32 iVertex, iFragment; // numbers or keys
    u32 iEmissive;
    bool bLit; // one white-diffuse directional light along -z, colour (128, 64, 32)
    RGB oWant;
};

// Colours are carried at half intensity and doubled by the fragment side.
const PixelCase kPixelCases[] = {
    // 2 x texel (60, 100, 120) x colour (128, 255, 64) / 255.
    {"2D pair 5 + 49", true, 5, 49, 0x80FF40FFu, false, {60, 200, 60}},
    {"generic textured, vertex colour", false, 0, 1u | 1u << 8, 0x80FF40FFu, false, {60, 200, 60}},
    // White x 2 x (N.L = 1) x light x diffuse.
    {"generic lit per vertex", false, 1u << 3, 1u << 8, 0x000000FFu, true, {255, 128, 64}},
};

// A quad of texture drawn in a scene of its own with a program pair, the
// emissive colour given and, when lit, one white-diffuse directional light
// along -z of colour (128, 64, 32). The model moves the quad right by a
// quarter of the target, so the left quarter stays clear.
void DrawPair(GFXDevice& device, u32 texture, bool special, u32 vertex, u32 fragment, u32 emissive, bool lit,
              const char* name)
{
    // x, y, z, u, v, normal.
    static const float quad[4][8] = {{-1, -1, 0, 0, 0, 0, 0, 1}, {1, -1, 0, 1, 0, 0, 0, 1},
                                     {-1, 1, 0, 0, 1, 0, 0, 1},  {1, 1, 0, 1, 1, 0, 0, 1}};
    ASSERT_TRUE(device.BeginScene(true)) << name;
    ASSERT_TRUE(special ? device.SetupSpecialLinkedProgram(vertex, fragment)
                        : device.SetupGenericLinkedProgram(vertex, fragment))
        << name;
    Ctx* ctx = GFXDeviceContext::GetCurrent();
    ASSERT_NE(ctx, nullptr);
    ctx->aStages[0].iTexture = texture;
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagPoint);
    ctx->SetStageState(0, Ctx::kSSMinFilter, Ctx::kMinPoint);
    ctx->SetRenderState(Ctx::kRSEmissive, emissive);
    ctx->SetRenderState(Ctx::kRSDiffuse, 0xFFFFFFFFu);
    ctx->SetRenderState(Ctx::kRSSpecular, 0);
    ctx->SetRenderState(Ctx::kRSLighting, lit ? 1 : 0);
    ctx->aDirLights.RemoveAll(false);
    if (lit)
    {
        const Ctx::DirLight light = {{0.0f, 0.0f, -1.0f}, 0x80402000u};
        ctx->aDirLights.Add(light);
    }
    // Special 2D coordinates = aTexCoord0 x custom 1 + custom 0.
    ctx->SetVertexProgramConstant(0, 65, 0.0f, 0.0f, 0.0f, 0.0f);
    ctx->SetVertexProgramConstant(1, 66, 1.0f, 1.0f, 0.0f, 0.0f);
    const u32 offsets[3] = {0, 3 * sizeof(float), 5 * sizeof(float)};
    const u32 slots[3] = {Ctx::kStreamPosition, Ctx::kStreamTexCoord0, Ctx::kStreamNormal};
    for (int i = 0; i < 3; ++i)
    {
        ctx->aStreamPointers[slots[i]] = quad;
        ctx->aStreamStrides[slots[i]] = sizeof(quad[0]);
        ctx->aStreamOffsets[slots[i]] = offsets[i];
    }
    // The matrices reach the program the right way round.
    ctx->mModel.SetIdentity();
    ctx->mModel[12] = 0.5f;
    ctx->SetViewport(0, 0, QovTest::GLDeviceFixture::kWidth, QovTest::GLDeviceFixture::kHeight);
    ctx->ApplyChanges();
    ctx->DrawPrimitive(GL_TRIANGLE_STRIP, 0, 4);
    ASSERT_TRUE(device.EndScene()) << name;
}

TEST_F(GFXPrograms, ProgramsDrawTheirColours)
{
    // One texel, stretched over the target.
    const u8 texel[4] = {60, 100, 120, 255};
    u32 texture = 0, second = 0;
    ASSERT_TRUE(device->CreateHardwareTexture2D(texture, 3, 1, 1, 1, 0, texel, 3, second, 0));
    for (const PixelCase& c : kPixelCases)
    {
        DrawPair(*device, texture, c.bSpecial, c.iVertex, c.iFragment, c.iEmissive, c.bLit, c.sName);
        if (HasFatalFailure())
            return;

        bool same = true;
        for (unsigned y : {0u, kHeight / 2, kHeight - 1})
            for (unsigned x : {1u, kWidth / 2, kWidth - 1})
            {
                const RGB want = x < kWidth / 4 ? RGB{0, 0, 0} : c.oWant;
                const RGB got = Pixel(x, y);
                EXPECT_NEAR(got.r, want.r, 1) << c.sName << " at " << x << "," << y;
                EXPECT_NEAR(got.g, want.g, 1) << c.sName << " at " << x << "," << y;
                EXPECT_NEAR(got.b, want.b, 1) << c.sName << " at " << x << "," << y;
                same = same && std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 &&
                       std::abs(got.b - want.b) <= 1;
            }
        if (!same)
            SavePicture(std::string("programs-") + c.sName);
    }
    device->DestroyHardwareTexture2D(texture, second);
}

// A uniform value is sent to a program only when that program does not hold
// it already: a colour the last program drew with still reaches another
// program that holds its own, and programs built anew after the cache is
// dropped (their names may be those of the dropped ones) hold nothing yet.
TEST_F(GFXPrograms, EachProgramDrawsWithItsOwnUniformValues)
{
    // A white texel: both pairs draw twice the emissive colour.
    const u8 texel[4] = {255, 255, 255, 255};
    u32 texture = 0, second = 0;
    ASSERT_TRUE(device->CreateHardwareTexture2D(texture, 3, 1, 1, 1, 0, texel, 3, second, 0));
    const u32 first = 0x600000FFu;  // (96, 0, 0): draws (192, 0, 0)
    const u32 other = 0x004020FFu;  // (0, 64, 32): draws (0, 128, 64)
    struct Step
    {
        const char* sName;
        bool bSpecial; // the 2D pair 5 + 49, else the generic textured pair with vertex colour
        bool bReloadFirst;
        u32 iEmissive;
        RGB oWant;
    };
    const Step steps[] = {
        {"generic, first colour", false, false, first, {192, 0, 0}},
        {"2D pair, other colour", true, false, other, {0, 128, 64}},
        {"generic again, the colour the 2D pair holds", false, false, other, {0, 128, 64}},
        {"2D pair again, the colour it holds", true, false, other, {0, 128, 64}},
        {"generic built anew, the colour the old one held", false, true, other, {0, 128, 64}},
        {"2D pair built anew, first colour", true, false, first, {192, 0, 0}},
        {"generic, first colour again", false, false, first, {192, 0, 0}},
    };
    for (const Step& step : steps)
    {
        if (step.bReloadFirst)
        {
            ASSERT_TRUE(device->ReloadShaders());
        }
        DrawPair(*device, texture, step.bSpecial, step.bSpecial ? 5 : 0, step.bSpecial ? 49 : 1u | 1u << 8,
                 step.iEmissive, false, step.sName);
        if (HasFatalFailure())
            return;
        const RGB got = Pixel(kWidth * 3 / 4, kHeight / 2);
        EXPECT_NEAR(got.r, step.oWant.r, 1) << step.sName;
        EXPECT_NEAR(got.g, step.oWant.g, 1) << step.sName;
        EXPECT_NEAR(got.b, step.oWant.b, 1) << step.sName;
        // The left quarter is outside the quad.
        EXPECT_EQ(Pixel(1, kHeight / 2), (RGB{0, 0, 0})) << step.sName;
    }
    device->DestroyHardwareTexture2D(texture, second);
}

TEST_F(GFXPrograms, TheDrawUploadsMatricesMaterialLightsAndRegisters)
{
    // Two directional and one point light lit per vertex; alpha test in the
    // fragment program.
    const u32 vk = 2u << 3 | 1u << 5;
    const u32 fk = 1u | 1u << 8 | 1u << 30;
    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk));
    Ctx* ctx = Context();
    ctx->mView.SetIdentity();
    ctx->mView[12] = 1.0f; // view moves x by 1
    ctx->mModel.SetIdentity();
    ctx->mModel[13] = 2.0f; // model moves y by 2
    ctx->mProjection.SetIdentity();
    ctx->mProjection[0] = 0.5f;
    ctx->SetRenderState(Ctx::kRSEmissive, 0x336699FFu);
    ctx->SetRenderState(Ctx::kRSDiffuse, 0xFF800000u);
    ctx->SetRenderState(Ctx::kRSSpecular, 0x00FF0080u);
    ctx->SetRenderState(Ctx::kRSShininess, 32);
    ctx->SetRenderState(Ctx::kRSLighting, 1);
    ctx->SetRenderStateF(Ctx::kRSAlphaRef, 0.25f);
    Ctx::DirLight d0 = {{0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu};
    // A direction too short to normalise is null: L = 0, H = (0, 0, 1).
    Ctx::DirLight d1 = {{0.0f, 0.0f, -1e-6f}, 0x80808080u};
    Ctx::PntLight p0 = {{3.0f, 4.0f, 5.0f}, 0.125f, 0x00FF00FFu};
    ctx->aDirLights.Add(d0);
    ctx->aDirLights.Add(d1);
    ctx->aPntLights.Add(p0);
    // Registers: fog height reaches its uniform, specular (semantic 40) is
    // not taken from the register file, alpha parameters carry the alpha
    // reference even when not flagged.
    ctx->SetVertexProgramConstant(3, 40, 9.0f, 9.0f, 9.0f, 9.0f);
    ctx->aFragmentConstantSemantics[0] = 3;
    ctx->aFragmentConstants[0][1] = 0.0f;
    ctx->aFragmentConstants[0][2] = 0.0f;
    ctx->aFragmentConstants[0][3] = 0.75f;

    ctx->SetupShaders();

    // View x model composes model first: translation (1, 2, 0).
    ExpectUniform(Uniform("uVPModelViewRow0"), 1, 0, 0, 1, "uVPModelViewRow0");
    ExpectUniform(Uniform("uVPModelViewRow1"), 0, 1, 0, 2, "uVPModelViewRow1");
    ExpectUniform(Uniform("uVPModelViewProjRow0"), 0.5f, 0, 0, 0.5f, "uVPModelViewProjRow0");
    ExpectUniform(Uniform("uVPModelViewITRow0"), 1, 0, 0, 0, "uVPModelViewITRow0");
    ExpectUniform(Uniform("uVPEmissive"), 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1, "uVPEmissive");
    ExpectUniform(Uniform("uVPSpecular"), 0, 1, 0, 32, "uVPSpecular");
    ExpectUniform(Uniform("uVPShininess"), 32, 0, 0, 0, "uVPShininess");
    // A light along -z in view space: L = H = (0, 0, 1).
    ExpectUniform(Uniform("uVPLight0Dir"), 0, 0, 1, 0, "uVPLight0Dir");
    ExpectUniform(Uniform("uVPLight0Half"), 0, 0, 1, 0, "uVPLight0Half");
    ExpectUniform(Uniform("uVPLight0Color"), 1, 128 / 255.0f, 0, 0, "uVPLight0Color");
    ExpectUniform(Uniform("uVPLight1Dir"), 0, 0, 0, 0, "uVPLight1Dir");
    ExpectUniform(Uniform("uVPLight1Half"), 0, 0, 1, 0, "uVPLight1Half");
    ExpectUniform(Uniform("uVPLight1Color"), 128 / 255.0f, (128 / 255.0f) * (128 / 255.0f), 0, 0, "uVPLight1Color");
    // The point light takes slot 2: its view position and inverse range in
    // Pos, which the program reads, with the colour's w the same range.
    ExpectUniform(Uniform("uVPLight2Pos"), 4, 4, 5, 0.125f, "uVPLight2Pos");
    ExpectUniform(Uniform("uVPLight2Color"), 0, 128 / 255.0f, 0, 0.125f, "uVPLight2Color");
    ExpectUniform(Uniform("uFPAlphaParams"), 0.25f, 0, 0, 0.75f, "uFPAlphaParams");
    // Registers are spent: ranges empty, values all ones.
    EXPECT_EQ(ctx->iVertexConstantDirtyEnd, 0u);
    EXPECT_EQ(ctx->iFragmentConstantDirtyEnd, 0u);
    u32 bits;
    std::memcpy(&bits, &ctx->aFragmentConstants[0][3], sizeof(bits));
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->aFragmentConstantSemantics[0], 3u);

    // Custom registers reach the special programs.
    ASSERT_TRUE(device->SetupSpecialLinkedProgram(5, 0));
    ctx->SetVertexProgramConstant(7, 66, 1.0f, 2.0f, 3.0f, 4.0f);
    ctx->aFragmentConstantSemantics[2] = 30;
    ctx->aFragmentConstants[2][0] = 0.5f;
    ctx->aFragmentConstants[2][1] = 0.25f;
    ctx->aFragmentConstants[2][2] = 0.125f;
    ctx->aFragmentConstants[2][3] = 1.0f;
    ctx->aFragmentConstantDirtyMask[0] |= 1u << 2;
    ctx->iFragmentConstantDirtyFirst = 2;
    ctx->iFragmentConstantDirtyEnd = 3;
    ctx->SetupShaders();
    ExpectUniform(Uniform("uVPCustom1"), 1, 2, 3, 4, "uVPCustom1");
    ExpectUniform(Uniform("uFPCustom0"), 0.5f, 0.25f, 0.125f, 1.0f, "uFPCustom0");
}

TEST_F(GFXPrograms, TheDrawUploadsTheTextureMatricesOfFourStages)
{
    // Light map, base and effect maps and a normal map read coordinate sets
    // 0 to 3, each through its stage's texture matrix.
    const u32 vk = 1u << 3 | 1u << 8 | 1u << 11 | 1u << 14 | 1u << 17 | 1u << 20 | 1u << 21 | 1u << 22;
    const u32 fk = 2u | 1u << 8 | 1u << 10 | 1u << 15 | 1u << 17 | 1u << 21;
    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk));
    Ctx* ctx = Context();
    for (u32 s = 0; s < 4; ++s)
        for (u32 i = 0; i < 16; ++i)
            ctx->aStages[s].aTexMatrix[i] = (float)(s * 100 + i);
    ctx->SetupShaders();
    for (u32 s = 0; s < 4; ++s)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "uVPTexMod%uRow0", s);
        ASSERT_GE(Location(name), 0) << name;
        const float b = (float)(s * 100);
        ExpectUniform(Uniform(name), b + 0, b + 4, b + 8, b + 12, name);
        std::snprintf(name, sizeof(name), "uVPTexMod%uRow1", s);
        ExpectUniform(Uniform(name), b + 1, b + 5, b + 9, b + 13, name);
    }
}

TEST_F(GFXPrograms, TheUploadLeavesEveryRegisterSpent)
{
    // Registers written at the files' ends, and some written before a
    // reset that the upload after it no longer sends: once uploaded, every
    // value of both files is all ones.
    struct Case
    {
        const char* sName;
        std::vector<u32> aVertexBeforeReset, aFragmentBeforeReset, aVertex, aFragment;
    };
    const Case cases[] = {
        {"both ends of each file", {}, {}, {0, 255}, {1, 63}},
        {"only before a reset", {200}, {40}, {}, {}},
        {"before a reset and after it", {250, 9}, {62}, {3}, {5}},
    };
    const u32 vk = 1u << 3, fk = 1u | 1u << 8;
    for (const Case& c : cases)
    {
        Ctx* ctx = Context();
        for (u32 r : c.aVertexBeforeReset)
            ctx->SetVertexProgramConstant(r, 66, 1.0f, 2.0f, 3.0f, 4.0f);
        for (u32 r : c.aFragmentBeforeReset)
            ctx->SetFragmentProgramConstant(r, 30, 1.0f, 2.0f, 3.0f, 4.0f);
        ctx->Reset();
        ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, fk)) << c.sName;
        for (u32 r : c.aVertex)
            ctx->SetVertexProgramConstant(r, 66, 1.0f, 2.0f, 3.0f, 4.0f);
        for (u32 r : c.aFragment)
            ctx->SetFragmentProgramConstant(r, 30, 1.0f, 2.0f, 3.0f, 4.0f);
        ctx->SetupShaders();
        const std::vector<u8> ones(sizeof(ctx->aVertexConstants), 0xFF);
        EXPECT_EQ(std::memcmp(ctx->aVertexConstants, ones.data(), sizeof(ctx->aVertexConstants)), 0) << c.sName;
        EXPECT_EQ(std::memcmp(ctx->aFragmentConstants, ones.data(), sizeof(ctx->aFragmentConstants)), 0)
            << c.sName;
    }
}

TEST_F(GFXPrograms, LightsAreNotSentWithLightingOff)
{
    const u32 vk = 1u << 3;
    ASSERT_TRUE(device->SetupGenericLinkedProgram(vk, 1u | 1u << 8));
    Ctx* ctx = Context();
    Ctx::DirLight d0 = {{0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu};
    ctx->aDirLights.Add(d0);
    ctx->SetRenderState(Ctx::kRSLighting, 0);
    ctx->SetupShaders();
    ExpectUniform(Uniform("uVPLight0Dir"), 0, 0, 0, 0, "uVPLight0Dir");
}

} // namespace
