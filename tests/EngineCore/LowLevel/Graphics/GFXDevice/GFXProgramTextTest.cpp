// Program texts without a GL context: the ARB-to-GLSL translation byte for
// byte, the packing of the program keys, and what the generic generators
// declare and compute for chosen keys.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// One row of the whole-program table: the complete ARB text goes in and the complete GLSL text is
// expected back, declarations and line breaks included.
struct TranslationCase
{
    // Shown only when the row fails, since the texts alone are hard to tell apart.
    const char* sName;
    const char* sInput;
    const char* sExpected;
};

// The first line of the input decides the kind of program. With this header the output opens with
// the precision line, and ATTRIB becomes a varying instead of an attribute.
const char* const kFragmentHeader = "!!ARBfp1.0\n";

// The rows fix the order of the output: the precision line for fragment programs, then parameters,
// attributes, outputs and samplers in the order they are met, then the vTexCoord varyings, then
// main. TEMP declarations go inside main. A PARAM with literal values becomes a const, while one
// bound to state or a program local becomes a uniform.
const TranslationCase kTranslations[] = {
    {"empty input", "", "void main()\n{\n}\n"},
    {"vertex header only", "!!ARBvp1.0\nEND\n", "void main()\n{\n}\n"},
    {"fragment header only", "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nEND\n",
     "precision highp float;\nvoid main()\n{\n}\n"},
    {"literal constant", "!!ARBvp1.0\nPARAM uVPConstant0 = { 3.0, 2.0, 1.0, 0.0 };\n",
     "const vec4 uVPConstant0 = vec4( 3.0, 2.0, 1.0, 0.0 );\nvoid main()\n{\n}\n"},
    {"fragment literal with two spaces", "!!ARBfp1.0\nPARAM  uFPConstant1 = { 2.0, 0.5, 0.01, 1.0 };\n",
     "precision highp float;\nconst vec4 uFPConstant1 = vec4( 2.0, 0.5, 0.01, 1.0 );\nvoid main()\n{\n}\n"},
    {"state parameter", "!!ARBvp1.0\nPARAM uVPEmissive = state.material.emission;\n",
     "uniform vec4 uVPEmissive;\nvoid main()\n{\n}\n"},
    {"indexed palette", "!!ARBvp1.0\nPARAM mMat[] = { program.local[2..121] };\n",
     "uniform vec4 mMat;\nvoid main()\n{\n}\n"},
    {"vertex attributes and outputs",
     "!!ARBvp1.0\nATTRIB aPosition = vertex.position;\nOUTPUT vColor = result.color;\nTEMP rTmp1;\n",
     "attribute vec4 aPosition;\nvarying vec4 vColor;\nvoid main()\n{\nvec4 rTmp1;\n}\n"},
    {"sampler declared once at its first use",
     "!!ARBfp1.0\nPARAM uFPCustom0 = program.local[0];\nTEX a, fragment.texcoord[1], texture[2], 2D;\n"
     "PARAM uFPCustom1 = program.local[1];\nTEX b, fragment.texcoord[1], texture[2], 2D;\n"
     "TXP c, fragment.texcoord[1], texture[2], 2D;\n",
     "precision highp float;\nuniform vec4 uFPCustom0;\nuniform lowp sampler2D uFPTexture2;\nuniform vec4 "
     "uFPCustom1;\nvarying vec4 vTexCoord1;\nvoid main()\n{\na = vec4(texture2D(uFPTexture2, vec2(vTexCoord1)));\n"
     "b = vec4(texture2D(uFPTexture2, vec2(vTexCoord1)));\nc = vec4(texture2DProj(uFPTexture2, vec4(vTexCoord1)));\n}\n"},
    {"rectangle sampler", "!!ARBfp1.0\nTEX a, fragment.texcoord[0], texture[1], RECT;\n",
     "precision highp float;\nuniform lowp sampler2DRect uFPTexture1;\nvarying vec4 vTexCoord0;\nvoid main()\n{\n"
     "a = vec4(texture2DRect(uFPTexture1, vec2(vTexCoord0)));\n}\n"},
    {"a set named only by ATTRIB is no vTexCoord",
     "!!ARBfp1.0\nATTRIB vNormal = fragment.texcoord[0];\nMOV result.color, vNormal;\n",
     "precision highp float;\nvarying vec4 vNormal;\nvoid main()\n{\ngl_FragColor = vec4(vNormal);\n}\n"},
    {"ADD does not declare the set it reads", "!!ARBfp1.0\nADD a, fragment.texcoord[3], b;\n",
     "precision highp float;\nvoid main()\n{\na = vec4(vTexCoord3 + b);\n}\n"},
};

// One instruction, translated inside a vertex or fragment program.
struct InstructionCase
{
    // Chooses the header put before the statement, and so whether it is translated as fragment or
    // vertex code.
    bool bFragment;
    const char* sStatement;
    // The statement's own line with its line break, or an empty string where the translator writes
    // nothing for it.
    const char* sExpected;
};

const InstructionCase kInstructions[] = {
    {false, "DP4 result.position.x, uVPModelViewProjRow0, aPosition;",
     "gl_Position.x = float(dot(uVPModelViewProjRow0, aPosition));\n"},
    {true, "TEX temp, fragment.texcoord[0], texture[0], 2D;",
     "temp = vec4(texture2D(uFPTexture0, vec2(vTexCoord0)));\n"},
    {true, "LRP rOut0.rgb, rTmp0.x, uFPFresnel, rOut0;", "rOut0.rgb = vec3(mix(rOut0, uFPFresnel, rTmp0.x));\n"},
    {true, "DSC rOut0.a, uFPAlphaParams.x;", "if(rOut0.a<=uFPAlphaParams.x) discard;\n"},
    {true, "KIL  rTmpAT.a;", "if(rTmpAT.a<0.0) discard;\n"},
    {false, "NRM rTmp3.xyz, rTmp3.xyz;", "rTmp3.xyz = normalize(rTmp3.xyz);\n"},
    {false, "ARL a0.x,       rTmp1.x;", ""},
    {false, "END", ""},
    {false, "SIN a.x, b.x;", ""},
    {false, "MAD t0.x , a, b, c;", "t0.x = float( * a + b);\n"},
    {false, "MOV rTmp4.zw, uVPConstant0.wzwz;", "rTmp4.zw = vec2(uVPConstant0.wzwz);\n"},
    {false, "MOV result.position, rTmp1;", "gl_Position = vec4(rTmp1);\n"},
    {true, "MOV result.color, rOut0;", "gl_FragColor = vec4(rOut0);\n"},
    {true, "MOV result.color.rgb, rOut0;", "gl_FragColor.rgb = vec3(rOut0);\n"},
    {false, "ADD_SAT a.xyz, b, c;", "a.xyz = vec3(clamp(b + c, 0.0, 1.0));\n"},
    {false, "SUB a, b, -c.y;", "a = vec4(b - -c.y);\n"},
    {false, "MUL a, b, c;", "a = vec4(b * c);\n"},
    {false, "MAD_SAT a, b, c, d;", "a = vec4(clamp(b * c + d, 0.0, 1.0));\n"},
    {false, "DP3 a.y, b, c;", "a.y = float(dot(vec3(b), vec3(c)));\n"},
    {false, "ABS a, b;", "a = vec4(abs(b));\n"},
    {false, "MAX a, b, c;", "a = vec4(max(b, c));\n"},
    {false, "MIN a, b, c;", "a = vec4(min(b, c));\n"},
    {false, "FRC a, b;", "a = vec4(fract(b));\n"},
    {false, "POW a.z, b.z, c.x;", "a.z = float(pow(b.z, c.x));\n"},
    {false, "RSQ a.w, b.w;", "a.w = float(inversesqrt(b.w));\n"},
    {false, "RCP a.w, b.w;", "a.w = float(1.0 / b.w);\n"},
    {false, "EX2_SAT a.x, -b.x;", "a.x = float(clamp(exp2(-b.x), 0.0, 1.0));\n"},
    {false, "XPD a, b, c;", "a = vec4(vec4(cross(vec3(b), vec3(c)), 0.0));\n"},
    {false, "SGE_SAT a.w, b.w, c.z;", "a.w = float(step(c.z, b.w));\n"},
    {false, "SLT a.x, b.x, c.x;", "a.x = float((b.x<c.x)?1.0:0.0);\n"},
    {true, "TXP_SAT a, fragment.texcoord[0], texture[0], RECT;",
     "a = vec4(clamp(texture2DRectProj(uFPTexture0, vec4(vTexCoord0)), 0.0, 1.0));\n"},
    {false, "NRM_SAT a.xyz, b;", ""},
};

// The returned characters are copied into a string at once, so results compare by content and do
// not depend on how long the device keeps its buffer.
std::string Translate(const GFXDevice& device, const std::string& text)
{
    return device.TranslateProgramString_ARB_to_GLSL(text.c_str());
}

// The device is left as constructed, with no capabilities set, because the translation works on
// the text alone.
TEST(GFXProgramTranslation, WholeProgramsTranslateByteForByte)
{
    GFXDevice device;
    for (const TranslationCase& c : kTranslations)
        EXPECT_EQ(Translate(device, c.sInput), c.sExpected) << c.sName;
}

// Each statement is wrapped in a minimal program, translated, and cut out of the resulting main
// again, so a row need only hold the one line it is about.
TEST(GFXProgramTranslation, EachInstructionTranslatesByteForByte)
{
    GFXDevice device;
    for (const InstructionCase& c : kInstructions)
    {
        // The added line break ends statements that carry no semicolon of their own, such as END.
        const std::string input = std::string(c.bFragment ? kFragmentHeader : "!!ARBvp1.0\n") + c.sStatement + "\n";
        std::string out = Translate(device, input);
        // Cut the declarations and the frame around the one statement.
        const std::string open = "void main()\n{\n";
        const size_t body = out.find(open);
        // Without this stop, adding to npos would wrap round to a small offset and the cut would
        // compare unrelated text.
        ASSERT_NE(body, std::string::npos) << c.sStatement;
        out = out.substr(body + open.size());
        // A statement that produces nothing leaves just the closing brace and its line break,
        // exactly two characters. Anything shorter would make the subtraction below wrap round.
        ASSERT_GE(out.size(), 2u);
        // For MUL a, b, c the text here is the assignment, its line break, then the brace and its
        // line break; dropping the last two characters leaves the assignment with its own line
        // break, as the table has it.
        out.resize(out.size() - 2); // "}\n"
        // Sampler and varying declarations come before main; temporaries
        // none here, so what is left is the statement's own text.
        EXPECT_EQ(out, c.sExpected) << c.sStatement;
    }
}

// Both a semicolon and a line break end a statement, and the last one needs neither.
TEST(GFXProgramTranslation, StatementsEndAtLineBreaksAndTabsAreNotSeparators)
{
    GFXDevice device;
    // MOV a, b ends at the line break. The three semicolons after d end one statement and two
    // empty ones, which add nothing, and MOV e, f is ended by the end of the text.
    EXPECT_EQ(Translate(device, "!!ARBvp1.0\nMOV a, b\nMOV c, d;;;MOV e, f"),
              "void main()\n{\na = vec4(b);\nc = vec4(d);\ne = vec4(f);\n}\n");
    // A tab after the opcode is part of the opcode: nothing matches.
    EXPECT_EQ(Translate(device, "!!ARBvp1.0\nMOV\ta, b;"), "void main()\n{\n}\n");
}

// Guards against a fixed-size output buffer: the program is far larger than 8192 characters and
// must come back whole, closing brace included.
TEST(GFXProgramTranslation, LongProgramsAreNotCut)
{
    GFXDevice device;
    std::string input = "!!ARBvp1.0\n";
    std::string expected = "void main()\n{\n";
    for (int i = 0; i < 2000; ++i)
    {
        // The temporaries are never declared. The translator copies names without checking them,
        // so the expected text needs no declarations either.
        input += "MOV rTmp" + std::to_string(i) + ", rTmp" + std::to_string(i + 1) + ";\n";
        expected += "rTmp" + std::to_string(i) + " = vec4(rTmp" + std::to_string(i + 1) + ");\n";
    }
    expected += "}\n";
    // Keeps the test meaningful if the loop is shortened. The shortest line, for rTmp0, is 21
    // characters, so 2000 of them already pass 42000.
    ASSERT_GT(expected.size(), 8192u);
    EXPECT_EQ(Translate(device, input), expected);
}

// --- keys ------------------------------------------------------------------------

struct VertexKeyCase
{
    // A raw offset and not a field name, so adding, removing or reordering fields of VPUConfig
    // means renumbering these rows.
    size_t iOffset; // byte of VPUConfig
    u8 iValue;
    // The value shifted to the lowest bit of its place in the key: 3 in byte 1 is expected as 3 <<
    // 3, which is 24.
    u32 iKey;
};

// Rows with key 0 are bytes that must not influence the key: configurations differing only there
// share one program. Values above 1 show that a field is wider than one bit, such as byte 14,
// whose 3 fills bits 9 and 10.
const VertexKeyCase kVertexKeys[] = {
    {0, 4, 4u << 0},          {1, 3, 3u << 3},          {2, 2, 2u << 5},         {3, 1, 1u << 7},
    {4, 1, 1u << 23},         {5, 1, 1u << 8},          {6, 1, 1u << 21},        {7, 1, 1u << 22},
    {8, 1, 1u << 24},         {9, 1, 1u << 25},         {10, 1, 1u << 26},       {11, 1, 1u << 27},
    {12, 1, 1u << 28},        {13, 1, 1u << 29},        {14, 3, 3u << 9},        {15, 2, 2u << 12},
    {16, 1, 1u << 15},        {17, 3, 3u << 18},        {22, 1, 1u << 11},       {23, 1, 1u << 14},
    {24, 1, 1u << 17},        {25, 1, 1u << 20},        {18, 3, 0},              {21, 3, 0},
    {26, 1, 0},               {29, 1, 0},               {30, 1, 1u << 30},
};

struct FragmentKeyCase
{
    // Offsets into FPUConfig, under the same condition as in the vertex table: a change to the
    // struct's layout changes them.
    size_t iOffset; // byte of FPUConfig
    u8 iValue;
    u32 iKey;
};

// The order of the bytes is not the order of the bits. Byte 2 sits at the bottom of the key, where
// its 9 stays 9, while byte 0 starts at bit 10 and byte 5 lands on bit 30.
const FragmentKeyCase kFragmentKeys[] = {
    {0, 3, 3u << 10}, {1, 2, 2u << 12}, {2, 9, 9u},        {3, 1, 1u << 8},   {4, 1, 1u << 9},   {5, 1, 1u << 30},
    {6, 1, 1u << 14}, {7, 1, 1u << 15}, {8, 1, 1u << 22},  {9, 1, 1u << 21},  {10, 1, 1u << 20}, {11, 1, 1u << 16},
    {12, 1, 1u << 17}, {13, 1, 1u << 18}, {14, 1, 1u << 19}, {15, 1, 1u << 23}, {16, 1, 1u << 24}, {17, 1, 1u << 25},
    {18, 1, 1u << 26}, {19, 1, 1u << 27}, {20, 1, 1u << 28}, {21, 1, 1u << 29},
};

TEST(GFXProgramKeys, EachConfigurationByteLandsOnItsBits)
{
    GFXDevice device;
    // Both capabilities are needed before any key is packed; the next test expects zero from a
    // device left without them.
    device.oCaps.bSupportsVertexPrograms = true;
    device.oCaps.bSupportsFragmentPrograms = true;
    for (const VertexKeyCase& c : kVertexKeys)
    {
        GFXDevice::VPUConfig config;
        // With everything else zero, the key can hold only the bits of the one byte under test, so
        // a field spilling into its neighbour shows up as a wrong key.
        std::memset(&config, 0, sizeof(config));
        reinterpret_cast<u8*>(&config)[c.iOffset] = c.iValue;
        EXPECT_EQ(device.GetGenericVertexProgramID(config), c.iKey) << "vertex byte " << c.iOffset;
    }
    for (const FragmentKeyCase& c : kFragmentKeys)
    {
        GFXDevice::FPUConfig config;
        std::memset(&config, 0, sizeof(config));
        reinterpret_cast<u8*>(&config)[c.iOffset] = c.iValue;
        // The strengths are set to non-zero values on purpose: they are not part of the key, so
        // the expected value stays that of the single byte.
        config.fEffectStrength = 0.5f;
        config.fNormalStrength = 0.25f;
        EXPECT_EQ(device.GetGenericFragmentProgramID(config), c.iKey) << "fragment byte " << c.iOffset;
    }
}

TEST(GFXProgramKeys, ADeviceWithoutGenericProgramsGivesKeyZero)
{
    GFXDevice device;
    GFXDevice::VPUConfig v;
    // Filling every byte with 1 asks for many features at once, so a zero key can come only from
    // the device and not from an empty configuration.
    std::memset(&v, 1, sizeof(v));
    GFXDevice::FPUConfig f;
    std::memset(&f, 1, sizeof(f));
    EXPECT_EQ(device.GetGenericVertexProgramID(v), 0u);
    EXPECT_EQ(device.GetGenericFragmentProgramID(f), 0u);
}

// --- generated texts -------------------------------------------------------------

bool Has(const std::string& text, const char* part)
{
    // A match at position 0 counts too, hence the comparison with npos.
    return text.find(part) != std::string::npos;
}

// Generates program texts on a device given just the limits and driver the generators consult,
// without a GL context. The test framework builds a new fixture for each test, so a test may
// change the capabilities without affecting the next.
class GFXProgramGenerator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.oCaps.iTextureUnits = 8;
        // The bone palette is sized from this limit; the palette test derives its 40 matrices from
        // 128 and then replaces the value.
        device.oCaps.iMaxVertexUniformVectors2 = 128;
        device.eDriver = GFXDevice::kDriverOpenGLES2;
    }
    // The optional matrices pointer receives the number of palette matrices. Returning a string
    // copy lets a test hold several generated texts side by side.
    std::string Vertex(u32 key, u16* matrices = nullptr)
    {
        return device.GenGenericVertexProgramString_ARBVP(key, matrices, true);
    }
    // Passing true gives the alpha test as DSC. The test that needs the KIL form calls the
    // generator directly with false.
    std::string Fragment(u32 key) { return device.GenGenericFragmentProgramString_ARBFP(key, true); }

    GFXDevice device;
};

TEST_F(GFXProgramGenerator, KeyZeroPassesEmissiveAndTheBaseCoordinates)
{
    // Starts at a value the generator would not give, so the zero below proves that the count was
    // written even without a palette.
    u16 matrices = 99;
    const std::string text = Vertex(0, &matrices);
    EXPECT_EQ(matrices, 0);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the header.
    EXPECT_EQ(text.rfind("!!ARBvp1.0\n", 0), 0u);
    for (const char* part :
         {"ATTRIB aPosition = vertex.position;", "ATTRIB aNormal = vertex.normal;",
          "ATTRIB aTexCoord0 = vertex.texcoord[0];", "PARAM uVPModelViewProjRow3 = state.matrix.mvp.row[3];",
          "PARAM uVPConstant0 = { 3.0, 2.0, 1.0, 0.0 };", "PARAM uVPEmissive = state.material.emission;",
          "OUTPUT vColor = result.color;", "OUTPUT vTexCoord3 = result.texcoord[3];", "MOV vColor, uVPEmissive;",
          "MOV vColor.w, uVPConstant0.z;", "MOV vTexCoord2, aTexCoord0;", "END"})
        EXPECT_TRUE(Has(text, part)) << part;
    // Unused inputs must stay undeclared: key zero has no lights, so neither the modelview rows
    // nor the eye position may appear.
    for (const char* part : {"aColor", "uVPModelViewRow", "uVPModelViewITRow", "vEyePos", "vTexCoord4", "uVPLight"})
        EXPECT_FALSE(Has(text, part)) << part;
}

TEST_F(GFXProgramGenerator, LightsAreNumberedDirectionalFirst)
{
    // One point light alone: eye position, half vector, modelview rows.
    const std::string one = Vertex(1u << 5);
    for (const char* part : {"uVPModelViewRow0", "uVPModelViewITRow0", "uVPShininess", "uVPSpecular",
                             "PARAM uVPLight0Pos = state.light[0].position;", "uVPLight0Color", "TEMP rEyePos;",
                             "TEMP rHalf;", "OUTPUT vEyePos = result.texcoord[7];"})
        EXPECT_TRUE(Has(one, part)) << part;

    // One directional light in the field at bit 3 and two point lights in the field at bit 5,
    // which makes key 72. Directional lights take the first numbers, so light 0 has a direction
    // and lights 1 and 2 have positions.
    const std::string mixed = Vertex(1u << 3 | 2u << 5);
    for (const char* part : {"uVPLight0Dir", "uVPLight0Half", "uVPLight0Color", "uVPLight1Pos", "uVPLight1Color",
                             "uVPLight2Pos", "uVPLight2Color"})
        EXPECT_TRUE(Has(mixed, part)) << part;
    // The two absent names catch a numbering that starts again for each kind of light or puts the
    // point lights first.
    EXPECT_FALSE(Has(mixed, "uVPLight1Dir"));
    EXPECT_FALSE(Has(mixed, "uVPLight0Pos"));
}

TEST_F(GFXProgramGenerator, PerPixelNormalMappingSwapsNormalAndTangent)
{
    const std::string text = Vertex(1u << 3 | 1u << 8 | 1u << 21);
    // The normal output is written from rTmp5 and the tangent output from rTmp4; both go through
    // the modelview rows.
    EXPECT_TRUE(Has(text, "DP3 vNormal.x, uVPModelViewRow0, rTmp5;"));
    EXPECT_TRUE(Has(text, "DP3 vTangent.x, uVPModelViewRow0, rTmp4;"));
    // Bit 3 asks for a directional light, yet with bits 8 and 21 also set the vertex text does not
    // declare its direction.
    EXPECT_FALSE(Has(text, "uVPLight0Dir"));
}

TEST_F(GFXProgramGenerator, CoordinateSourcesFollowTheLightMapLayout)
{
    // Bit 22 gives output 0 to the light map and moves the base coordinates to output 1 and the
    // second set to output 2.
    const std::string lightMap = Vertex(1u << 22 | 1u << 26);
    EXPECT_TRUE(Has(lightMap, "MOV vTexCoord0, aLmpCoord;"));
    EXPECT_TRUE(Has(lightMap, "MOV vTexCoord1, aTexCoord0;"));
    EXPECT_TRUE(Has(lightMap, "MOV vTexCoord2, aTexCoord1;"));
    EXPECT_TRUE(Has(lightMap, "MOV vTexCoord3, aTexCoord0;"));
    // The second set is read from vertex set 2 although its name ends in 1, so the vertex data has
    // to supply it there.
    EXPECT_TRUE(Has(lightMap, "ATTRIB aTexCoord1 = vertex.texcoord[2];"));
    // Without the light map the second set moves down to output 1, and output 2 falls back to the
    // base coordinates.
    const std::string plain = Vertex(1u << 26);
    EXPECT_TRUE(Has(plain, "MOV vTexCoord1, aTexCoord1;"));
    EXPECT_TRUE(Has(plain, "MOV vTexCoord2, aTexCoord0;"));
}

TEST_F(GFXProgramGenerator, ThePaletteTakesWhatTheOtherConstantsLeave)
{
    u16 matrices = 0;
    // Each matrix takes three vectors: 40 of them fill 120 locals, numbers 2 to 121, which leaves
    // 8 of the 128 vectors for everything else.
    EXPECT_TRUE(Has(Vertex(2, &matrices), "PARAM mMat[] = { program.local[2..121] };"));
    EXPECT_EQ(matrices, 40);
    device.oCaps.iMaxVertexUniformVectors2 = 1024;
    Vertex(2, &matrices);
    // 1024 vectors would have room for over 300 matrices, so 64 is a fixed upper limit and not a
    // result of the division.
    EXPECT_EQ(matrices, 64);
    // Too few vectors for even one matrix beside the other constants: the count must become 0 and
    // the array must not be declared at all.
    device.oCaps.iMaxVertexUniformVectors2 = 7;
    EXPECT_FALSE(Has(Vertex(2, &matrices), "mMat[] ="));
    EXPECT_EQ(matrices, 0);
}

TEST_F(GFXProgramGenerator, FragmentUnitsAndLocalsFollowTheKey)
{
    const std::string simple = Fragment(1 | 1u << 8);
    for (const char* part : {"TXP rOut0, fragment.texcoord[0], texture[0], 2D;", "MUL rOut0.rgb, rOut0, vColor;",
                             "MUL rOut0.a, rOut0.a, uFPAlphaParams.a;", "MUL rOut0.rgb, rOut0, uFPConstant1.x;",
                             "MOV result.color, rOut0;"})
        EXPECT_TRUE(Has(simple, part)) << part;
    // With no base texture selected, the colour starts from a constant instead of a texture read.
    EXPECT_TRUE(Has(Fragment(0), "MOV rOut0, uFPConstant1.w;"));

    // The light map takes unit 0 and coordinate set 0, so the base texture and the one after it
    // each move up by one unit and one set, matching the vertex layout with bit 22.
    const std::string lightMap = Fragment(2 | 1u << 21);
    EXPECT_TRUE(Has(lightMap, "TEX rLightMap, fragment.texcoord[0], texture[0], 2D;"));
    EXPECT_TRUE(Has(lightMap, "TXP rOut0, fragment.texcoord[1], texture[1], 2D;"));
    EXPECT_TRUE(Has(lightMap, "TXP rTmp0.rgb, fragment.texcoord[2], texture[2], 2D;"));

    const std::string distortion = Fragment(5);
    EXPECT_TRUE(Has(distortion, "TEX rOut0, fragment.texcoord[0], texture[0], 2D;"));
    // The base texture is read through the computed rBaseUV and not an interpolated set, after the
    // first read has filled rOut0.
    EXPECT_TRUE(Has(distortion, "TXP rOut0, rBaseUV, texture[1], 2D;"));

    // Two directional lights (2 << 10) and one point light (1 << 12). Locals are handed out in
    // order from 5: a directional light takes three (direction, half vector, colour), so 5 to 7
    // and 8 to 10, and the point light takes two, 11 and 12. Code that uploads light constants
    // must use the same numbering.
    const std::string lights = Fragment(1 | 1u << 8 | 2u << 10 | 1u << 12 | 1u << 17);
    for (const char* part : {"uFPLight0Dir = program.local[5]", "uFPLight0Half = program.local[6]",
                             "uFPLight0Color = program.local[7]", "uFPLight1Dir = program.local[8]",
                             "uFPLight1Color = program.local[10]", "uFPLight2Pos = program.local[11]",
                             "uFPLight2Color = program.local[12]"})
        EXPECT_TRUE(Has(lights, part)) << part;
}

TEST_F(GFXProgramGenerator, FresnelAlphaAlphaTestAndFog)
{
    // Bits 24 and 26 each concern the fresnel term in alpha. With both set, only the blend towards
    // the constant may be written; the reverse operand order must be absent.
    const std::string both = Fragment(1 | 1u << 24 | 1u << 26);
    EXPECT_TRUE(Has(both, "LRP rOut0.a, rFresnelTerm.x, uFPConstant1.z, rOut0.a;"));
    EXPECT_FALSE(Has(both, "LRP rOut0.a, rFresnelTerm.x, rOut0.a, uFPConstant1.z;"));
    EXPECT_TRUE(Has(Fragment(1 | 1u << 30), "DSC rOut0.a, uFPAlphaParams.x;"));
    // The same key with the last argument false uses KIL on a temporary, because DSC is not a
    // standard ARB instruction.
    EXPECT_TRUE(Has(device.GenGenericFragmentProgramString_ARBFP(1 | 1u << 30, false), "KIL  rTmpAT.a;"));
    const std::string fog = Fragment(1 | 1u << 9);
    // Fog is computed in the program from the fog coordinate and local 2, so the fixed ARB fog
    // option must not be requested as well.
    EXPECT_FALSE(Has(fog, "ARB_fog_exp"));
    EXPECT_TRUE(Has(fog, "ATTRIB vFogCoord = fragment.fogcoord;"));
    EXPECT_TRUE(Has(fog, "PARAM uFPFogParams = program.local[2];"));
}

TEST_F(GFXProgramGenerator, SpecialCataloguesByNumber)
{
    // The GLSL and ARB catalogues share one numbering but not the same entries: 20 and vertex
    // program 3 exist only as ARB text. A number without an entry gives an empty string and not
    // null, which EXPECT_STREQ would tell apart.
    EXPECT_TRUE(Has(device.GenSpecialFragmentProgramString_GLSL(0), "void main()"));
    EXPECT_STREQ(device.GenSpecialFragmentProgramString_GLSL(20), "");
    EXPECT_TRUE(Has(device.GenSpecialFragmentProgramString_ARBFP(20), "!!ARBfp1.0"));
    EXPECT_STREQ(device.GenSpecialVertexProgramString_GLSL(3), "");
    EXPECT_TRUE(Has(device.GenSpecialVertexProgramString_ARBVP(3), "!!ARBvp1.0"));
    EXPECT_STREQ(device.GenSpecialVertexProgramString_GLSL(7), "");
    EXPECT_STREQ(device.GenSpecialVertexProgramString_ARBVP(7), "");
    EXPECT_STREQ(device.GenSpecialFragmentProgramString_GLSL(54), "");
    EXPECT_STREQ(device.GenSpecialFragmentProgramString_ARBFP(54), "");
    // The grass text takes the wind and its sine and cosine series as
    // locals 0 to 2 under names of their own, and its literals likewise.
    const std::string grass = device.TranslateProgramString_ARB_to_GLSL(device.GenSpecialVertexProgramString_ARBVP(0));
    for (const char* name : {"uniform vec4 vWind;", "uniform vec4 vSin;", "uniform vec4 vCos;", "uniform vec4 vWrap;"})
        EXPECT_TRUE(Has(grass, name)) << name;
    // The header-only velocity blur translates to an empty body.
    EXPECT_STREQ(device.TranslateProgramString_ARB_to_GLSL(device.GenSpecialFragmentProgramString_ARBFP(24)),
                 "precision highp float;\nvoid main()\n{\n}\n");

    // Rectangle variants and the heaviest programs depend on the device.
    const u32 gated[] = {1, 35, 36, 42, 43, 44, 46};
    // On the fixture's plain device each of these must come back empty, so callers have to expect
    // an empty text for a valid number.
    for (u32 id : gated)
        EXPECT_STREQ(device.GenSpecialFragmentProgramString_ARBFP(id), "") << id;
    // Rectangle support and the three program limits are raised together, so the loop shows that
    // they suffice as a group, not which program needs which.
    device.oCaps.bRectangleTextures = true;
    device.iFragmentProgramInstructionLimit = 128;
    device.iFragmentProgramTemporariesLimit = 16;
    device.iFragmentProgramLevel = 14;
    for (u32 id : gated)
        EXPECT_TRUE(Has(device.GenSpecialFragmentProgramString_ARBFP(id), "!!ARBfp1.0")) << id;
    // Program 1 is a rectangle variant, as its RECT sampler target shows.
    EXPECT_TRUE(Has(device.GenSpecialFragmentProgramString_ARBFP(1), "texture[0], RECT;"));
}

} // namespace
