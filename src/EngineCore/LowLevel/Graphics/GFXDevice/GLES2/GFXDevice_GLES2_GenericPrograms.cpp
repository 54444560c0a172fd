// The generic vertex and fragment programs, written as ARB program text from
// the packed feature keys alone (the translator turns them into GLSL).
//
// The two generators agree on the varyings: vColor, vTexCoord<k> for the
// first min(units, 4) stages, vNormal and vTangent (the vertex program puts
// the eye-space tangent in vNormal and the normal in vTangent when it passes
// both), vEyePos and vFogCoord.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXProgramText.h"

#include <cstdio>

namespace Halvane {
namespace EngineCore {

namespace {

// Texture-coordinate sets the vertex program writes.
const u32 kMaxGeneratedStages = 4;

// The count must stay below 32, since the mask shifts 1 by it. Taking a vertex key of 0x2A:
// Bits(key, 0, 3) gives 2 influences, Bits(key, 3, 2) gives 1 directional light and Bits(key, 5,
// 2) gives 1 point light.
u32 Bits(u32 key, u32 first, u32 count)
{
    return (key >> first) & ((1u << count) - 1u);
}

bool Bit(u32 key, u32 bit)
{
    return ((key >> bit) & 1u) != 0;
}

// Indexed both by matrix row, to name the destination component, and by influence number, to pick
// a weight or matrix index. Four entries is the hard limit for either use.
const char* const kComponents[4] = {"x", "y", "z", "w"};

// Effect modes that read the base map and then the effect map: where the
// effect sample goes, its change with the base alpha as mask (bit 23), its
// weighting by the effect intensity (bit 28), and the combine. Burst (7)
// and overlay (9) finish after the lighting.
struct TwoMapCombine
{
    // Destination of the effect sample, with its write mask. A mask of .rgb leaves rTmp0.w unset,
    // so the other strings of such a row must not read it.
    const char* sEffect;
    // Runs before sWeighted and reads the base alpha from rOut0.w, so it has to be emitted while
    // rOut0 still holds the untouched base texel. Null where masking happens elsewhere.
    const char* sMasked;
    const char* sWeighted;
    // Folds the effect into rOut0 and therefore comes last. Null for burst, whose sample waits in
    // its own register until the lighting is done.
    const char* sCombine;
};
// Indexed directly by effect mode. The empty rows hold null pointers and belong to modes the
// fragment generator handles in other switch cases, so a mode must have its row filled before it
// is routed to the table. Where the combine is a multiply, masking fades towards 1: an effect of
// 0.4 under a mask of 0.5 becomes 0.5 x 0.4 + 0.5 x 1 = 0.7, and a mask of 0 leaves the base
// unchanged.
const TwoMapCombine kTwoMapCombines[10] = {
    {},
    {},
    {"rTmp0.rgb", "LRP rTmp0.rgb, rOut0.w, rTmp0, uFPConstant1.wwww;\n",
     "LRP rTmp0.rgb, uFPEffectParams.x, rTmp0, uFPConstant1.wwww;\n", "MUL rOut0.rgb, rOut0, rTmp0;\n"},
    {"rTmp0.rgb", "LRP rTmp0.rgb, rOut0.w, rTmp0, rOut0;\n", "LRP rTmp0.rgb, uFPEffectParams.x, rTmp0, rOut0;\n",
     "LRP rOut0.rgb, vColor.a, rOut0, rTmp0;\n"},
    {"rTmp0", "MUL rTmp0.a, rOut0.w, rTmp0.w;\n", "MUL rTmp0.a, uFPEffectParams.x, rTmp0.w;\n",
     "LRP rOut0.rgb, rTmp0.a, rTmp0, rOut0;\n"},
    {},
    {},
    {"rBurstMap", nullptr, nullptr, nullptr},
    {"rTmp0", "LRP rTmp0.a, rOut0.w, rTmp0.w, uFPConstant1.w;\n",
     "LRP rTmp0.a, uFPEffectParams.x, rTmp0.w, uFPConstant1.w;\n", "MUL rOut0.a, rOut0.w, rTmp0.w;\n"},
    {"rOverlayMap", nullptr, nullptr, "MUL rOut0.a, rOut0.w, rOverlayMap.w;\n"},
};

// dst.xyz = normalise(src) with the normalise instruction, else through a
// dot product, reciprocal square root and multiply (dst.w is then lost).
void Normalize(GFXProgramText& t, const char* dst, const char* src, bool allowNormalize)
{
    // NRM is not part of the base ARB program instruction sets, so it may be emitted only when the
    // caller knows the consumer of the text accepts it.
    if (allowNormalize)
        t.AppendF("NRM %s.xyz, %s.xyz;\n", dst, src);
    else
    {
        // dst and src may be the same register: DP3 reads x, y and z only, so overwriting w first
        // does not disturb the vector being normalised.
        t.AppendF("DP3 %s.w, %s, %s;\n", dst, src, src);
        t.AppendF("RSQ %s.w, %s.w;\n", dst, dst);
        t.AppendF("MUL %s.xyz, %s, %s.w;\n", dst, src, dst);
    }
}

// dst.xyz = v in the tangent frame whose rows are rNormal, rBitangent and
// rTangent (the normal is the third axis: see the varyings above).
void ToTangentSpace(GFXProgramText& t, const char* dst, const char* v)
{
    // dst and v must be different registers, because x is written before v is read again for y and
    // z. dst.w is left alone, which lets callers keep a scalar there.
    t.AppendF("DP3 %s.x, rNormal, %s;\n", dst, v);
    t.AppendF("DP3 %s.y, rBitangent, %s;\n", dst, v);
    t.AppendF("DP3 %s.z, rTangent, %s;\n", dst, v);
}

// A name with one number filled in (light or stage).
struct Name
{
    // A temporary of this type lives until the end of the full expression, so it can be passed
    // straight to a generator helper, but its pointer must not be kept. Names longer than 31
    // characters are cut.
    char sText[32];
    Name(const char* format, u32 n) { std::snprintf(sText, sizeof(sText), format, n); }
    operator const char*() const { return sText; }
};

} // namespace

// Decodes the key, derives which intermediate values are needed, sizes the bone palette, then
// emits declarations, skinning, transform, fog, lighting and texture coordinates in that order.
// The text is built in a static buffer, so the result holds only until the next call and must be
// used or copied before then. matrixCount may be null.
const char* GFXDevice::GenGenericVertexProgramString_ARBVP(u32 key, u16* matrixCount, bool allowNormalize) const
{
    static GFXProgramText t;
    t.Clear();

    u32 influences = Bits(key, 0, 3);
    // Three key bits can say up to 7, but the weights and matrix indices are four-component
    // attributes and kComponents has four names.
    if (influences > 4)
        influences = 4;
    const u32 D = Bits(key, 3, 2);
    const u32 P = Bits(key, 5, 2);
    // Lights are numbered with the directional ones first: 0 to D-1 are directional, D to L-1 are
    // point lights. Both fields are two bits wide, so L is at most 6.
    const u32 L = D + P;
    const bool vertexColor = Bit(key, 7);
    const bool perPixel = Bit(key, 8);
    const bool tangent = Bit(key, 21);
    const bool lightMapLayout = Bit(key, 22);
    const bool vertexAlpha = Bit(key, 23);
    const bool fog = Bit(key, 24);
    const bool heightFog = Bit(key, 25);
    const bool secondSet = Bit(key, 26);
    const bool eyeNormal = Bit(key, 27);
    const bool shadow = Bit(key, 28);
    const bool shadowNormal = Bit(key, 29);
    const bool blackSpecular = Bit(key, 30);

    const u32 units = oCaps.iTextureUnits;
    // Stages at or past S get no output and no parameters. Capping at four also keeps the
    // coordinate outputs clear of texcoord 4, 6 and 7, which carry the normal, tangent and eye
    // position.
    const u32 S = units < kMaxGeneratedStages ? units : kMaxGeneratedStages;
    u32 texGen[kMaxGeneratedStages] = {};
    bool texMatrix[kMaxGeneratedStages] = {};
    bool anyGen = false, sphereOrEye = false;
    for (u32 k = 0; k < kMaxGeneratedStages; ++k)
    {
        // Three bits per stage starting at bit 9: two select the generator (0 none, 1 sphere map,
        // 2 object planes, 3 eye planes) and the third enables the texture matrix. Stage 2, for
        // example, uses bits 15 to 17.
        texGen[k] = Bits(key, 9 + 3 * k, 2);
        texMatrix[k] = Bit(key, 11 + 3 * k);
        if (k < S)
        {
            anyGen = anyGen || texGen[k] != 0;
            sphereOrEye = sphereOrEye || texGen[k] == 1 || texGen[k] == 3;
        }
    }
    // N decides whether rTmp3 is filled with the unit eye-space normal, E whether rEyePos and
    // vEyePos exist. Code further down that reads one of these registers relies on its condition
    // being included here, so a new reader must be added to the matching line.
    const bool N = L > 0 || anyGen || shadowNormal || eyeNormal;
    const bool E = P > 0 || shadow || sphereOrEye || tangent;
    const bool modelView = E || (perPixel && tangent && L > 0);
    const bool vertexLighting = L > 0 && !perPixel;

    // Palette size: what the other parameters leave of the vertex constants.
    u32 M = 0;
    if (influences > 0)
    {
        // Signed 64-bit arithmetic lets the budget go below zero on a small device instead of
        // wrapping to a huge palette. Each subtraction mirrors a group of PARAM declarations
        // below; a parameter added there has to be deducted here too.
        i64 R = (i64)oCaps.iMaxVertexUniformVectors2;
        R -= modelView ? 4 : 0;
        R -= N ? 3 : 0;
        // Four rows of the model-view-projection matrix and uVPConstant0.
        R -= 5;
        R -= heightFog ? 2 : 0;
        for (u32 k = 0; k < S; ++k)
        {
            R -= texGen[k] == 2 ? 2 : texGen[k] == 3 ? 4 : 0;
            R -= texMatrix[k] ? 2 : 0;
        }
        R -= 1;
        // Shininess and specular are shared by the lights; a directional light adds direction,
        // half vector and colour, a point light adds position and colour.
        if (vertexLighting)
            R -= 2 + 3 * (i64)D + 2 * (i64)P;
        // A matrix takes three vectors and the palette stops at 64. With 128 vectors, a
        // transformed normal and one directional vertex light, 128 - 3 - 5 - 1 - 5 leaves 114, so
        // 38 matrices fit.
        if (R >= 3)
            M = (u32)(R / 3 < 64 ? R / 3 : 64);
    }
    // Tells the caller how many matrices the palette holds; an unskinned program reports 0.
    if (matrixCount)
        *matrixCount = (u16)M;

    t.Append("!!ARBvp1.0\n");
    t.Append("ATTRIB aPosition = vertex.position;\n");
    t.Append("ATTRIB aNormal = vertex.normal;\n");
    // In this layout the mesh stores the light-map coordinates as set 0, so the base set moves to
    // 1 and the optional second set to 2. The names hide the shift from the code that picks a
    // stage's source.
    if (lightMapLayout)
    {
        t.Append("ATTRIB aTexCoord0 = vertex.texcoord[1];\n");
        t.Append("ATTRIB aLmpCoord = vertex.texcoord[0];\n");
        if (secondSet)
            t.Append("ATTRIB aTexCoord1 = vertex.texcoord[2];\n");
    }
    else
    {
        t.Append("ATTRIB aTexCoord0 = vertex.texcoord[0];\n");
        if (secondSet)
            t.Append("ATTRIB aTexCoord1 = vertex.texcoord[1];\n");
    }
    if (vertexColor || vertexAlpha)
        t.Append("ATTRIB aColor = vertex.color;\n");
    if (influences > 0)
    {
        t.Append("ATTRIB aWeight = vertex.attrib[1];\n");
        t.Append("ATTRIB aMatrix = vertex.attrib[5];\n");
    }
    if (tangent)
        t.Append("ATTRIB aTangent = vertex.attrib[6];\n");

    if (modelView)
        for (u32 r = 0; r < 4; ++r)
            t.AppendF("PARAM uVPModelViewRow%u = state.matrix.modelview.row[%u];\n", r, r);
    if (N)
        for (u32 r = 0; r < 3; ++r)
            t.AppendF("PARAM uVPModelViewITRow%u = state.matrix.modelview.invtrans.row[%u];\n", r, r);
    for (u32 r = 0; r < 4; ++r)
        t.AppendF("PARAM uVPModelViewProjRow%u = state.matrix.mvp.row[%u];\n", r, r);
    // A pool of small constants reached by swizzle: x is the row count of a palette matrix, y the
    // factor 2 of the reflection, z is 1 and w is 0. For instance .wwwz yields (0, 0, 0, 1).
    t.Append("PARAM uVPConstant0 = { 3.0, 2.0, 1.0, 0.0 };\n");
    // Locals 0 and 1 stay set aside for height fog even when it is off, so the palette starts at
    // local 2 in every variant.
    if (heightFog)
    {
        t.Append("PARAM uVPModelMatrixRow1 = program.local[0];\n");
        t.Append("PARAM uVPHeightFogParams = program.local[1];\n");
    }
    static const char* const kEyeRows[4] = {"s", "t", "r", "q"};
    for (u32 k = 0; k < S; ++k)
    {
        if (texGen[k] == 2)
        {
            t.AppendF("PARAM uVPTexGen%uRow0 = state.texgen[%u].object.s ;\n", k, k);
            t.AppendF("PARAM uVPTexGen%uRow1 = state.texgen[%u].object.t ;\n", k, k);
        }
        else if (texGen[k] == 3)
            for (u32 r = 0; r < 4; ++r)
                t.AppendF("PARAM uVPTexGen%uRow%u = state.texgen[%u].eye.%s ;\n", k, r, k, kEyeRows[r]);
        if (texMatrix[k])
        {
            t.AppendF("PARAM uVPTexMod%uRow0 = state.matrix.texture[%u].row[0] ;\n", k, k);
            t.AppendF("PARAM uVPTexMod%uRow1 = state.matrix.texture[%u].row[1] ;\n", k, k);
        }
    }
    t.Append("PARAM uVPEmissive = state.material.emission;\n");
    if (vertexLighting)
    {
        t.Append("PARAM uVPShininess = state.material.shininess;\n");
        t.Append("PARAM uVPSpecular = state.material.specular;\n");
        for (u32 i = 0; i < D; ++i)
        {
            t.AppendF("PARAM uVPLight%uDir = state.light[%u].position;\n", i, i);
            t.AppendF("PARAM uVPLight%uHalf = state.light[%u].half;\n", i, i);
            t.AppendF("PARAM uVPLight%uColor = state.light[%u].diffuse;\n", i, i);
        }
        for (u32 i = D; i < L; ++i)
        {
            t.AppendF("PARAM uVPLight%uPos = state.light[%u].position;\n", i, i);
            t.AppendF("PARAM uVPLight%uColor = state.light[%u].diffuse;\n", i, i);
        }
    }
    // The last index is 2 + 3M - 1: 38 matrices occupy locals 2 to 115.
    if (influences > 0 && M > 0)
        t.AppendF("PARAM mMat[] = { program.local[2..%u] };\n", 3 * M + 1);

    t.Append("OUTPUT vColor = result.color;\n");
    if (fog)
        t.Append("OUTPUT vFogCoord = result.fogcoord;\n");
    if (perPixel)
    {
        t.Append("OUTPUT vNormal = result.texcoord[4];\n");
        if (tangent)
            t.Append("OUTPUT vTangent = result.texcoord[6];\n");
    }
    else if (shadowNormal || eyeNormal)
        t.Append("OUTPUT vNormal = result.texcoord[4];\n");
    for (u32 k = 0; k < S; ++k)
        t.AppendF("OUTPUT vTexCoord%u = result.texcoord[%u];\n", k, k);
    if (E)
        t.Append("OUTPUT vEyePos = result.texcoord[7];\n");

    // Register roles: rObjPos, rTmp4 and rTmp5 hold the object-space position, normal and tangent
    // after skinning, and rTmp3 the eye-space normal. rTmp1 is first the clip position, then the
    // colour sum. rTmp2 is scratch. Lighting and texture generation reuse rTmp4, so the
    // object-space normal must be consumed before them.
    t.Append("TEMP rTmp1;\nTEMP rTmp2;\nTEMP rTmp3;\nTEMP rTmp4;\nTEMP rObjPos;\n");
    if (tangent)
        t.Append("TEMP rTmp5;\n");
    if (E)
        t.Append("TEMP rEyePos;\n");
    if (P > 0 && !perPixel)
        t.Append("TEMP rHalf;\n");

    if (influences > 0)
    {
        // Relative addressing into the palette: three rows per matrix.
        t.Append("ADDRESS a0;\n");
        // Turns matrix numbers into row numbers: matrix 5 becomes 15, and the reads below then use
        // mMat[15] to mMat[17].
        t.Append("MUL rTmp1, aMatrix, uVPConstant0.x;\n");
        for (u32 j = 0; j < influences; ++j)
        {
            const char* c = kComponents[j];
            t.AppendF("ARL a0.x, rTmp1.%s;\n", c);
            for (u32 r = 0; r < 3; ++r)
                t.AppendF("DP4 rTmp2.%s, mMat[a0.x+%u], aPosition;\n", kComponents[r], r);
            // The first influence initialises the sum and later ones add to it. The weights are
            // used as given, without being renormalised, so they need to sum to 1 in the vertex
            // data.
            t.AppendF(j == 0 ? "MUL rObjPos, rTmp2, aWeight.%s;\n" : "MAD rObjPos, rTmp2, aWeight.%s, rObjPos;\n", c);
            if (N)
            {
                // DP3 leaves out the fourth column of the rows, so the bone's translation moves
                // positions but not directions.
                for (u32 r = 0; r < 3; ++r)
                    t.AppendF("DP3 rTmp2.%s, mMat[a0.x+%u], aNormal;\n", kComponents[r], r);
                t.AppendF(j == 0 ? "MUL rTmp4, rTmp2, aWeight.%s;\n" : "MAD rTmp4, rTmp2, aWeight.%s, rTmp4;\n", c);
            }
            if (tangent)
            {
                for (u32 r = 0; r < 3; ++r)
                    t.AppendF("DP3 rTmp2.%s, mMat[a0.x+%u], aTangent;\n", kComponents[r], r);
                t.AppendF(j == 0 ? "MUL rTmp5, rTmp2, aWeight.%s;\n" : "MAD rTmp5, rTmp2, aWeight.%s, rTmp5;\n", c);
            }
        }
        // The palette has no fourth row, so the blended w is meaningless. It is restored from the
        // attribute before the four-component products below read it.
        t.Append("MOV rObjPos.w, aPosition.w;\n");
        t.Append("MOV rTmp4.w, aNormal.w;\n");
    }
    else
    {
        t.Append("MOV rObjPos, aPosition;\n");
        t.Append("MOV rTmp4, aNormal;\n");
        if (tangent)
            t.Append("MOV rTmp5, aTangent;\n");
    }

    // The clip position goes through rTmp1 because ARB program outputs cannot be read back, and
    // the distance fog still needs its w.
    for (u32 r = 0; r < 4; ++r)
        t.AppendF("DP4 rTmp1.%s, uVPModelViewProjRow%u, rObjPos;\n", kComponents[r], r);
    if (E)
    {
        for (u32 r = 0; r < 4; ++r)
            t.AppendF("DP4 rEyePos.%s, uVPModelViewRow%u, rObjPos;\n", kComponents[r], r);
        t.Append("MOV vEyePos, rEyePos;\n");
    }
    if (N)
    {
        // Rows of the inverse transpose keep the normal perpendicular to the surface when the
        // model-view matrix scales unevenly.
        for (u32 r = 0; r < 3; ++r)
            t.AppendF("DP3 rTmp3.%s, uVPModelViewITRow%u, rTmp4;\n", kComponents[r], r);
        Normalize(t, "rTmp3", "rTmp3", allowNormalize);
        // A weighted sum of differently rotated unit vectors comes out shorter than 1, so skinned
        // vectors are brought back to unit length. Unskinned ones are passed on as the mesh stores
        // them.
        if (tangent && influences > 0)
        {
            Normalize(t, "rTmp4", "rTmp4", allowNormalize);
            Normalize(t, "rTmp5", "rTmp5", allowNormalize);
        }
    }
    t.Append("MOV result.position, rTmp1;\n");

    if (fog)
    {
        // Height fog grows as the vertex sinks below the reference height: with a reference of 10,
        // a row-1 height of 4 gives a coordinate of 6 and a height of 12 is clamped to 0. The
        // scratch writes to rTmp1 are harmless here because result.position has been written
        // already.
        if (heightFog)
        {
            t.Append("DP4 rTmp1.y, uVPModelMatrixRow1, rObjPos;\n");
            t.Append("SUB rTmp1.x, uVPHeightFogParams.x, rTmp1.y;\n");
            t.Append("MAX vFogCoord.x, rTmp1.x, uVPConstant0.w;\n");
        }
        else
            t.Append("MOV vFogCoord.x, rTmp1.w;\n");
    }

    if (L > 0)
    {
        // From here rTmp1 is the running light sum, starting from the vertex colour or the
        // material emission.
        t.Append(vertexColor ? "MOV rTmp1, aColor;\n" : "MOV rTmp1, uVPEmissive;\n");
        if (perPixel)
        {
            if (tangent)
            {
                for (u32 r = 0; r < 3; ++r)
                    t.AppendF("DP3 vNormal.%s, uVPModelViewRow%u, rTmp5;\n", kComponents[r], r);
                for (u32 r = 0; r < 3; ++r)
                    t.AppendF("DP3 vTangent.%s, uVPModelViewRow%u, rTmp4;\n", kComponents[r], r);
            }
            else
                t.Append("MOV vNormal, rTmp3;\n");
        }
        else
        {
            if (shadowNormal || eyeNormal)
                t.Append("MOV vNormal, rTmp3;\n");
            // Per light, rTmp4.y carries the diffuse factor and rTmp4.z the specular one.
            for (u32 i = 0; i < D; ++i)
            {
                t.AppendF("DP3 rTmp4.y, rTmp3, uVPLight%uDir;\n", i);
                t.AppendF("DP3 rTmp4.z, rTmp3, uVPLight%uHalf;\n", i);
                // Must come before the POW, whose result is undefined for a negative base. It also
                // removes light arriving from behind the surface.
                t.Append("MAX rTmp4, rTmp4, uVPConstant0.w;\n");
                if (!blackSpecular)
                    t.Append("POW rTmp4.z, rTmp4.z, uVPShininess.x;\n");
                t.AppendF("MUL rTmp2, rTmp4.y, uVPLight%uColor;\n", i);
                if (blackSpecular)
                    t.Append("ADD rTmp1, rTmp1, rTmp2;\n");
                else
                {
                    t.Append("MAD rTmp4, rTmp4.z, uVPSpecular, rTmp2;\n");
                    t.Append("ADD rTmp1, rTmp1, rTmp4;\n");
                }
            }
            for (u32 i = D; i < L; ++i)
            {
                // Unit light direction, distance and range attenuation.
                t.AppendF("SUB rTmp4, uVPLight%uPos, rEyePos;\n", i);
                // RSQ gives the inverse distance, which first normalises the light vector; RCP
                // then turns it back into the distance for the attenuation, saving a second dot
                // product.
                t.Append("DP3 rTmp2.w, rTmp4, rTmp4;\n");
                t.Append("RSQ rTmp2.w, rTmp2.w;\n");
                t.Append("MUL rTmp4, rTmp4, rTmp2.w;\n");
                t.Append("RCP rTmp2.w, rTmp2.w;\n");
                // The w of the light colour acts as the inverse range. At distance 5 with 0.1
                // there, 0.5 squared is 0.25 and the factor is 0.75; from distance 10 onwards the
                // MAX holds it at 0.
                t.AppendF("MUL rTmp2.z, rTmp2.w, uVPLight%uColor.w;\n", i);
                t.Append("MUL rTmp2.z, rTmp2.z, rTmp2.z;\n");
                t.Append("SUB rTmp2.z, uVPConstant0.z, rTmp2.z;\n");
                t.Append("MAX rTmp2.z, rTmp2.z, uVPConstant0.w;\n");
                // Half vector between the light and the eye.
                t.Append("DP3 rHalf.w, rEyePos, rEyePos;\n");
                t.Append("RSQ rHalf.w, rHalf.w;\n");
                t.Append("MUL rHalf, rEyePos, rHalf.w;\n");
                // The eye sits at the origin of eye space, so the vector to the viewer is minus
                // the unit eye position; subtracting it from the light direction adds the two.
                t.Append("SUB rHalf, rTmp4, rHalf;\n");
                t.Append("DP3 rHalf.w, rHalf, rHalf;\n");
                t.Append("RSQ rHalf.w, rHalf.w;\n");
                t.Append("MUL rHalf, rHalf, rHalf.w;\n");
                t.Append("DP3 rTmp4.y, rTmp3, rTmp4;\n");
                t.Append("DP3 rTmp4.z, rTmp3, rHalf;\n");
                t.Append("MAX rTmp4, rTmp4, uVPConstant0.w;\n");
                if (!blackSpecular)
                    t.Append("POW rTmp4.z, rTmp4.z, uVPShininess.x;\n");
                // Scales the diffuse and specular factors together. It follows the POW so that the
                // attenuation itself is not raised to the shininess.
                t.Append("MUL rTmp4, rTmp4, rTmp2.z;\n");
                t.AppendF("MUL rTmp2, rTmp4.y, uVPLight%uColor;\n", i);
                if (blackSpecular)
                    t.Append("ADD rTmp1, rTmp1, rTmp2;\n");
                else
                {
                    t.Append("MAD rTmp4, rTmp4.z, uVPSpecular, rTmp2;\n");
                    t.Append("ADD rTmp1, rTmp1, rTmp4;\n");
                }
            }
        }
        // The colour operations above also summed into w, so alpha is set last: vertex alpha when
        // asked for, otherwise 1.
        t.Append(vertexAlpha ? "MOV rTmp1.w, aColor.w;\n" : "MOV rTmp1.w, uVPConstant0.z;\n");
        t.Append("MOV vColor, rTmp1;\n");
    }
    else
    {
        if (shadowNormal || eyeNormal)
            t.Append("MOV vNormal, rTmp3;\n");
        t.Append(vertexColor ? "MOV vColor, aColor;\n" : "MOV vColor, uVPEmissive;\n");
        t.Append(vertexAlpha ? "MOV vColor.w, aColor.w;\n" : "MOV vColor.w, uVPConstant0.z;\n");
    }

    for (u32 k = 0; k < S; ++k)
    {
        if (texGen[k] == 0)
        {
            // Without the light-map layout, stage 1 takes the second set if there is one. With it,
            // stage 0 takes the light-map set, stage 1 the base set and stage 2 the second set.
            // Any stage without a set of its own falls back to the base set.
            const char* source = "aTexCoord0";
            if (k == 0 && lightMapLayout)
                source = "aLmpCoord";
            else if (secondSet && k == (lightMapLayout ? 2u : 1u))
                source = "aTexCoord1";
            // The whole coordinate is copied first so that z and w stay defined; the texture
            // matrix then replaces x and y alone.
            t.AppendF("MOV vTexCoord%u, %s;\n", k, source);
            if (texMatrix[k])
            {
                t.AppendF("DP4 vTexCoord%u.x, %s, uVPTexMod%uRow0;\n", k, source, k);
                t.AppendF("DP4 vTexCoord%u.y, %s, uVPTexMod%uRow1;\n", k, source, k);
            }
            continue;
        }
        if (texGen[k] == 1)
        {
            // Sphere map: s, t = r'.xy / (2 |r'|) + 1/2 with r' = r + (0, 0, 1)
            // and r the eye vector reflected about the normal.
            Normalize(t, "rTmp2", "rEyePos", allowNormalize);
            // Reflects the unit eye vector u as u - 2(n.u)n. With u = (0, 0, -1) and n = (0, 0, 1)
            // the result is (0, 0, 1); adding 1 to z gives length 2, and s and t both end at 0.5,
            // the centre of the map.
            t.Append("DP3 rTmp4.w, -rTmp2, rTmp3;\n");
            t.Append("MUL rTmp4.w, rTmp4.w, uVPConstant0.y;\n");
            t.Append("MAD rTmp4, rTmp4.w, rTmp3, rTmp2;\n");
            t.Append("ADD rTmp4, rTmp4, uVPConstant0.wwzw;\n");
            t.Append("DP3 rTmp2.w, rTmp4, rTmp4;\n");
            t.Append("RSQ rTmp2.w, rTmp2.w;\n");
            t.Append("MUL rTmp4.xy, rTmp4, rTmp2.w;\n");
            t.Append("RCP rTmp2.x, uVPConstant0.y;\n");
            t.Append("MAD rTmp4.xy, rTmp4, rTmp2.x, rTmp2.x;\n");
            // Sets z to 0 and w to 1, so a projective lookup divides by 1.
            t.Append("MOV rTmp4.zw, uVPConstant0.wzwz;\n");
        }
        else if (texGen[k] == 2)
        {
            // Only s and t have object planes; r stays 0 and q stays 1. The planes are applied to
            // rObjPos, so the pattern is computed from the skinned position.
            t.Append("MOV rTmp4, uVPConstant0.wwwz;\n");
            t.AppendF("DP4 rTmp4.x, rObjPos, uVPTexGen%uRow0;\n", k);
            t.AppendF("DP4 rTmp4.y, rObjPos, uVPTexGen%uRow1;\n", k);
        }
        else
            for (u32 r = 0; r < 4; ++r)
                t.AppendF("DP4 rTmp4.%s, rEyePos, uVPTexGen%uRow%u;\n", kComponents[r], k, r);
        // Generated coordinates are collected in rTmp4 because the texture matrix has to read them
        // and vTexCoord is write-only.
        t.AppendF("MOV vTexCoord%u, rTmp4;\n", k);
        if (texMatrix[k])
        {
            t.AppendF("DP4 vTexCoord%u.x, rTmp4, uVPTexMod%uRow0;\n", k, k);
            t.AppendF("DP4 vTexCoord%u.y, rTmp4, uVPTexMod%uRow1;\n", k, k);
        }
    }
    t.Append("END\n");
    return t.CStr();
}

// Emits the surface colour, then the per-pixel normal, Fresnel term and lights, then the late
// effects, alpha, alpha test, doubling and fog. A key of 0x401 means effect mode 1 with one
// directional light. As in the vertex generator, the returned text is in a static buffer that the
// next call clears.
const char* GFXDevice::GenGenericFragmentProgramString_ARBFP(u32 key, bool allowOwnOpcodes) const
{
    static GFXProgramText t;
    t.Clear();

    const u32 mode = Bits(key, 0, 8);
    const bool vertexColor = Bit(key, 8);
    const bool fog = Bit(key, 9);
    const u32 D = Bits(key, 10, 2);
    const u32 P = Bits(key, 12, 2);
    const u32 L = D + P;
    const bool specularMap = Bit(key, 14);
    const bool normalMap = Bit(key, 15);
    const bool sharp = Bit(key, 16);
    const bool specular = Bit(key, 17);
    const bool normalOnBase = Bit(key, 18);
    const bool specularOnBase = Bit(key, 19);
    const bool parallax = Bit(key, 20);
    const bool lightMap = Bit(key, 21);
    const bool twoChannel = Bit(key, 22);
    const bool baseAlphaMask = Bit(key, 23);
    const bool fresnelAlpha = Bit(key, 24);
    const bool inverseFresnelAlpha = Bit(key, 26);
    const bool effectIntensity = Bit(key, 28);
    const bool normalIntensity = Bit(key, 29);
    const bool alphaTest = Bit(key, 30);
    // Any of the four bits turns on the Fresnel term and its colour blend. Bits 24 and 26
    // additionally steer alpha, so including them here guarantees that rFresnelTerm exists when
    // the alpha code reads it.
    const bool F = Bit(key, 24) || Bit(key, 25) || Bit(key, 26) || Bit(key, 27);
    // A normal map counts only when there are lights. Otherwise it is neither sampled nor given a
    // texture unit.
    const bool T = L > 0 && normalMap;
    // Only the desktop back end fogs with the fixed-function option.
    const bool fixedFog = eDriver == kDriverOpenGL;
    const bool programFog = fog && !fixedFog;

    // A light map takes unit 0 and pushes the other maps up by one.
    const u32 h = lightMap ? 1 : 0;
    // The vertex program writes coordinate sets 0 to 3 only; a map on a
    // later unit reads the base map's set (its own set, never written,
    // would fail to link and the draw would be skipped).
    auto set = [h](u32 unit) { return unit < kMaxGeneratedStages ? unit : h; };

    t.Append("!!ARBfp1.0\n");
    t.Append("OPTION ARB_precision_hint_fastest;\n");
    if (fog && fixedFog)
        t.Append("OPTION ARB_fog_exp;\n");
    // x doubles and expands texels to signed range, z is a small value used as a threshold and
    // near-zero filler, and w is 1. The swizzle .zzwz gives (0.01, 0.01, 1, 0.01), close to the z
    // axis.
    t.Append("PARAM  uFPConstant1 = { 2.0, 0.5, 0.01, 1.0 };\n");
    t.Append("PARAM uFPAlphaParams = program.local[0];\n");
    t.Append("PARAM uFPEffectParams = program.local[1];\n");
    if (programFog)
    {
        t.Append("ATTRIB vFogCoord = fragment.fogcoord;\n");
        t.Append("PARAM uFPFogParams = program.local[2];\n");
    }
    t.Append("TEMP rOut0;\nTEMP rTmp0;\n");
    if (mode == 5)
        t.Append("TEMP rBaseUV;\n");
    t.Append("ATTRIB vColor = fragment.color;\n");

    if (L > 0)
    {
        if (P > 0 || parallax)
            t.Append("ATTRIB vEyePos = fragment.texcoord[7];\n");
        if (normalMap)
        {
            t.Append("TEMP rHalf;\nTEMP rNormal;\nTEMP rBitangent;\nTEMP rTangent;\n");
            t.Append("ATTRIB vNormal    = fragment.texcoord[4];\n");
            t.Append("ATTRIB vTangent   = fragment.texcoord[6];\n");
            // Interpolation shortens the vectors between vertices, so both are normalised per
            // pixel before they serve as axes. The third axis is their cross product and needs no
            // varying of its own.
            Normalize(t, "rNormal", "vNormal", allowOwnOpcodes);
            Normalize(t, "rTangent", "vTangent", allowOwnOpcodes);
            t.Append("XPD rBitangent, rNormal, rTangent;\n");
        }
        else
            t.Append("TEMP rHalf;\n");
    }
    if (lightMap)
    {
        t.Append("TEMP rLightMap;\n");
        t.Append("TEX rLightMap, fragment.texcoord[0], texture[0], 2D;\n");
    }
    if (mode == 7)
        t.Append("TEMP rBurstMap;\n");
    if (mode == 9)
        t.Append("TEMP rOverlayMap;\n");

    // Surface colour from the base and effect maps.
    const u32 base = mode == 5 ? h + 1 : h;
    // Distortion has to read its effect map before the base map, and the two swap units
    // accordingly: with a light map the effect is on unit 1 and the base on unit 2.
    const u32 effect = mode == 5 ? h : h + 1;
    // TXP divides by the fourth coordinate, which projected coordinates from eye-plane generation
    // need; TEX skips the division.
    auto sample = [&set](const char* opcode, const char* dst, u32 unit) {
        t.AppendF("%s %s, fragment.texcoord[%u], texture[%u], 2D;\n", opcode, dst, set(unit), unit);
    };
    switch (mode)
    {
    case 1:
        if (parallax)
        {
            // Offset mapping along the tangent-space eye vector.
            t.Append("DP3 rTmp0.x, -rNormal, vEyePos;\n");
            t.Append("DP3 rTmp0.y, rBitangent, vEyePos;\n");
            t.Append("DP3 rTmp0.z, rTangent, vEyePos;\n");
            Normalize(t, "rTmp0", "rTmp0", allowOwnOpcodes);
            t.AppendF("TEX rOut0, fragment.texcoord[%u], texture[%u], 2D;\n", set(h), h + 1);
            // Maps the height in alpha to an offset scale from -0.01 to 0.01: an alpha of 1 gives
            // 0.01, 0.5 gives 0 and 0 gives -0.01. The height comes from unit h + 1, the same unit
            // the normal map uses in this mode.
            t.Append("MUL rOut0, rOut0.a, uFPConstant1.z;\n");
            t.Append("MAD rOut0, rOut0, uFPConstant1.x, -uFPConstant1.z;\n");
            t.AppendF("MAD rBaseUV, rOut0, rTmp0, fragment.texcoord[%u];\n", set(h));
            t.AppendF("TEX rOut0, rBaseUV, texture[%u], 2D;\n", h);
        }
        else
            sample("TXP", "rOut0", base);
        break;
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    {
        const TwoMapCombine& c = kTwoMapCombines[mode];
        sample("TXP", "rOut0", base);
        sample("TXP", c.sEffect, effect);
        // The order matters: the mask and the intensity both adjust the effect sample, and the
        // combine then overwrites part of rOut0, whose alpha the mask still needed.
        if (baseAlphaMask && c.sMasked)
            t.Append(c.sMasked);
        if (effectIntensity && c.sWeighted)
            t.Append(c.sWeighted);
        if (c.sCombine)
            t.Append(c.sCombine);
        break;
    }
    case 5:
        // Distortion: the effect texel's (r - g) moves the base coordinates.
        sample("TEX", "rOut0", effect);
        // A texel with r = 0.75 and g = 0.25 gives (0.5, -0.5, 0, 0). The zeros leave the third
        // and fourth coordinates as they were, so the TXP below still divides by the original
        // value.
        t.Append("SUB rBaseUV, rOut0.xyzw, rOut0.yxzw;\n");
        t.AppendF("MAD rBaseUV, rBaseUV, uFPEffectParams.xyzz, fragment.texcoord[%u];\n", set(base));
        t.AppendF("TXP rOut0, rBaseUV, texture[%u], 2D;\n", base);
        break;
    case 6:
        sample("TXP", "rOut0", base);
        sample("TXP", "rTmp0.rgb", effect);
        if (!baseAlphaMask)
            t.Append(effectIntensity ? "MAD rOut0.rgb, rTmp0, uFPEffectParams.x, rOut0;\n"
                                     : "ADD rOut0.rgb, rOut0, rTmp0;\n");
        else
        {
            // Scaling the base alpha here does not leak into the output, because with a mask the
            // final alpha is replaced by the material value further down.
            if (effectIntensity)
                t.Append("MUL rOut0.a, rOut0.w, uFPEffectParams.x;\n");
            t.Append("MAD rOut0.rgb, rOut0.w, rTmp0, rOut0;\n");
        }
        break;
    default: t.Append("MOV rOut0, uFPConstant1.w;\n"); break;
    }
    // First unit free after the colour maps. The normal map and then the specular map take the
    // next ones, each advancing o. With a light map and two colour maps they land on units 3 and
    // 4, and unit 4, having no coordinate set of its own, reads set 1.
    u32 o = (mode == 0 || mode > 9) ? h : mode == 1 ? h + 1 : h + 2;

    // Unlit result: the base times the vertex colour, the light map, or their clamped sum. Since
    // the colour is doubled at the end, a vertex colour of 0.5 leaves the base as it is. Vertex
    // alpha does not enter here.
    auto simplePath = [&]() {
        if (vertexColor)
        {
            if (lightMap)
            {
                t.Append("ADD_SAT rTmp0.rgb, vColor, rLightMap;\n");
                t.Append("MUL rOut0.rgb, rOut0, rTmp0;\n");
            }
            else
                t.Append("MUL rOut0.rgb, rOut0, vColor;\n");
        }
        else if (lightMap)
            t.Append("MUL rOut0.rgb, rOut0, rLightMap;\n");
    };
    // A map sampled at the base coordinates (or the distorted ones). Normal
    // and specular maps read them too: with a light map, set 0 holds the
    // light map's coordinates, not the maps' own.
    auto sampleMap = [&](const char* dst, u32 unit, bool onBase) {
        // With distortion, a map on the base coordinates must follow the shifted ones, or its
        // detail would slide against the base texture.
        if (onBase && mode == 5)
            t.AppendF("TEX %s, rBaseUV, texture[%u], 2D;\n", dst, unit);
        else
            t.AppendF("TEX %s, fragment.texcoord[%u], texture[%u], 2D;\n", dst, onBase ? set(h) : set(unit), unit);
    };

    if (!F && L == 0)
        simplePath();
    else
    {
        t.Append("TEMP rEyeSpaceNormal;\n");
        if (T)
        {
            sampleMap("rEyeSpaceNormal", o, normalOnBase);
            if (twoChannel)
            {
                // Two-channel maps keep x in alpha and y in green, and z is rebuilt as the root of
                // 1 - x² - y². An alpha of 0.8 and a green of 0.5 give x = 0.6 and y = 0; z² is
                // 0.64, RSQ gives 1.25 and RCP 0.8.
                t.Append("MAD rEyeSpaceNormal.xy, rEyeSpaceNormal.wy, uFPConstant1.x, -uFPConstant1.w;\n");
                t.Append("MAD rEyeSpaceNormal.z, -rEyeSpaceNormal.x, rEyeSpaceNormal.x, uFPConstant1.w;\n");
                t.Append("MAD rEyeSpaceNormal.z, -rEyeSpaceNormal.y, rEyeSpaceNormal.y, rEyeSpaceNormal.z;\n");
                t.Append("RSQ rEyeSpaceNormal.z, rEyeSpaceNormal.z;\n");
                t.Append("RCP rEyeSpaceNormal.z, rEyeSpaceNormal.z;\n");
            }
            else
                t.Append("MAD rEyeSpaceNormal, rEyeSpaceNormal, uFPConstant1.x, -uFPConstant1.w;\n");
            // Blends from a nearly flat normal at intensity 0 to the full map at 1. The blend
            // changes the length, which the normalise below corrects.
            if (normalIntensity)
                t.Append("LRP rEyeSpaceNormal, uFPEffectParams.w, rEyeSpaceNormal, uFPConstant1.zzwz;\n");
            ++o;
        }
        else
        {
            // Texcoord 4 is filled only if the vertex key asked for a normal, so the two keys must
            // be chosen together. Declaring vNormal here cannot clash with the declaration above,
            // which is made only when the normal map is in use.
            t.Append("ATTRIB vNormal = fragment.texcoord[4];\n");
            t.Append("MOV rEyeSpaceNormal, vNormal;\n");
        }
        Normalize(t, "rEyeSpaceNormal", "rEyeSpaceNormal", allowOwnOpcodes);

        if (F)
        {
            t.Append("TEMP rFresnelTerm;\n");
            if (T)
            {
                // With a normal map, rEyeSpaceNormal is really in tangent space, so the view axis
                // is moved there before the two are compared.
                ToTangentSpace(t, "rTmp0", "uFPConstant1.zzwz");
                t.Append("DP3_SAT rFresnelTerm.x, rEyeSpaceNormal, rTmp0;\n");
            }
            else
                t.Append("DP3_SAT rFresnelTerm.x, rEyeSpaceNormal, uFPConstant1.zzww;\n");
            // The term is (1 - n.z) squared, near 0 facing the viewer and rising to 1 at the
            // silhouette: a dot product of 0.6 gives 0.16. It stays in its own register because
            // the colour and alpha steps use it after the lights have reused rTmp0.
            t.Append("SUB rFresnelTerm.x, uFPConstant1.w, rFresnelTerm.x;\n");
            t.Append("POW rFresnelTerm.x, rFresnelTerm.x, uFPConstant1.x;\n");
        }

        if (L == 0)
            simplePath();
        else
        {
            t.Append("TEMP rTmp1;\nTEMP rTmp2;\n");
            t.Append("PARAM uFPSpecular = program.local[3];\n");
            if (P > 0)
                t.Append("TEMP rTmp4;\n");
            if (specularMap)
            {
                t.Append("TEMP rSpecularMap;\n");
                sampleMap("rSpecularMap", o, specularOnBase);
                ++o;
            }
            // rTmp2.rgb gathers the light over the whole loop while rTmp2.w is recomputed for each
            // light, so writes to the sum must keep the .rgb mask.
            t.Append(vertexColor ? "MOV rTmp2.rgb, vColor;\n" : "MOV rTmp2.rgb, uFPAlphaParams.z;\n");

            // Diffuse factor in rTmp2.w, specular factor in rHalf.w.
            for (u32 n = 0; n < L; ++n)
            {
                const bool point = n >= D;
                if (!point)
                {
                    // Lights start at local 5, three slots per directional light and then two per
                    // point light. With D = 2 and P = 1, the directional lights use 5 to 7 and 8
                    // to 10, and the point light has its position in 11 and colour in 12. The
                    // half-vector slot stays reserved when specular is off, so the caller's layout
                    // does not depend on that bit.
                    t.AppendF("PARAM uFPLight%uDir = program.local[%u];\n", n, 5 + 3 * n);
                    if (specular)
                        t.AppendF("PARAM uFPLight%uHalf = program.local[%u];\n", n, 6 + 3 * n);
                    if (T)
                    {
                        ToTangentSpace(t, "rTmp0", Name("uFPLight%uDir", n));
                        t.Append("DP3_SAT rTmp2.w, rEyeSpaceNormal, rTmp0;\n");
                        if (specular)
                        {
                            ToTangentSpace(t, "rHalf", Name("uFPLight%uHalf", n));
                            t.Append("DP3_SAT rHalf.w, rEyeSpaceNormal, rHalf;\n");
                        }
                    }
                    else
                    {
                        t.AppendF("DP3_SAT rTmp2.w, rEyeSpaceNormal, uFPLight%uDir;\n", n);
                        if (specular)
                            t.AppendF("DP3_SAT rHalf.w, rEyeSpaceNormal, uFPLight%uHalf;\n", n);
                    }
                    if (specular)
                        t.Append("POW rHalf.w, rHalf.w, uFPSpecular.w;\n");
                }
                else
                {
                    const u32 q = n - D;
                    t.AppendF("PARAM uFPLight%uPos = program.local[%u];\n", n, 5 + 3 * D + 2 * q);
                    t.AppendF("SUB rTmp4, uFPLight%uPos, vEyePos;\n", n);
                    t.Append("DP3 rTmp4.w, rTmp4, rTmp4;\n");
                    // The inverse distance stays in rTmp4.w until the attenuation step, so nothing
                    // in between may write that component.
                    t.Append("RSQ rTmp4.w, rTmp4.w;\n");
                    t.Append("MUL rTmp1.xyz, rTmp4, rTmp4.w;\n");
                    if (T)
                    {
                        ToTangentSpace(t, "rTmp0", "rTmp1");
                        t.Append("DP3_SAT rTmp2.w, rEyeSpaceNormal, rTmp0;\n");
                        if (specular)
                        {
                            Normalize(t, "rHalf", "vEyePos", allowOwnOpcodes);
                            t.Append("SUB rHalf.xyz, rTmp1, rHalf;\n");
                            Normalize(t, "rHalf", "rHalf", allowOwnOpcodes);
                            // The half vector is built in eye space and then moved to rTmp0, which
                            // is free again because the diffuse factor has already been taken from
                            // it.
                            ToTangentSpace(t, "rTmp0", "rHalf");
                            t.Append("DP3_SAT rHalf.w, rEyeSpaceNormal, rTmp0;\n");
                        }
                    }
                    else
                    {
                        t.Append("DP3_SAT rTmp2.w, rEyeSpaceNormal, rTmp1;\n");
                        if (specular)
                        {
                            Normalize(t, "rHalf", "vEyePos", false);
                            t.Append("SUB rHalf.xyz, rTmp1, rHalf;\n");
                            Normalize(t, "rHalf", "rHalf", false);
                            t.Append("DP3_SAT rHalf.w, rEyeSpaceNormal, rHalf;\n");
                        }
                    }
                    if (specular)
                        t.Append("POW rHalf.w, rHalf.w, uFPSpecular.w;\n");
                    // Attenuation saturate(1 - (distance x inverse range)^2).
                    t.Append("RCP rTmp4.w, rTmp4.w;\n");
                    // The w of the light position is the inverse range. At distance 8 with 0.1
                    // there, 0.8 squared is 0.64 and the factor is 0.36; beyond distance 10 the
                    // saturate gives 0.
                    t.AppendF("MUL rTmp4.w, rTmp4.w, uFPLight%uPos.w;\n", n);
                    t.Append("MUL rTmp4.w, rTmp4.w, rTmp4.w;\n");
                    t.Append("SUB_SAT rTmp4.w, uFPConstant1.w, rTmp4.w;\n");
                    t.Append("MUL rTmp2.w, rTmp2.w, rTmp4.w;\n");
                    if (specular)
                        t.Append("MUL rHalf.w, rHalf.w, rTmp4.w;\n");
                }
                if (sharp)
                {
                    // Turns the factors into 0 or 1 at the 0.01 threshold. Coming after the
                    // attenuation, it also gives a point light a hard edge where its faded factor
                    // drops below 0.01.
                    t.Append("SGE rTmp2.w, rTmp2.w, uFPConstant1.z;\n");
                    if (specular)
                        t.Append("SGE rHalf.w, rHalf.w, uFPConstant1.z;\n");
                }
                const u32 colorLocal = point ? 6 + 3 * D + 2 * (n - D) : 7 + 3 * n;
                t.AppendF("PARAM uFPLight%uColor = program.local[%u];\n", n, colorLocal);
                t.AppendF("MUL rTmp1, uFPLight%uColor, rTmp2.w;\n", n);
                if (!specular)
                    t.Append("ADD_SAT rTmp2.rgb, rTmp1, rTmp2;\n");
                else if (!specularMap)
                {
                    t.Append("MAD_SAT rTmp0.rgb, rHalf.w, uFPSpecular, rTmp1;\n");
                    t.Append("ADD_SAT rTmp2.rgb, rTmp0, rTmp2;\n");
                }
                else
                {
                    t.Append("ADD_SAT rTmp2.rgb, rTmp1, rTmp2;\n");
                    // rTmp1 is reused for the tinted specular map, so the diffuse part it held
                    // must be added to the sum first.
                    t.Append("MUL rTmp1.rgb, rSpecularMap, uFPSpecular;\n");
                    t.Append("MAD_SAT rTmp2.rgb, rHalf.w, rTmp1, rTmp2;\n");
                }
            }
            // Among dynamic lights the light map is one more light added to the sum, not a factor
            // on the result.
            if (lightMap)
                t.Append("ADD_SAT rTmp2.rgb, rTmp2, rLightMap;\n");
            t.Append("MUL rOut0.rgb, rOut0, rTmp2;\n");
        }
    }

    if (F)
    {
        t.Append("PARAM uFPFresnel = program.local[4];\n");
        // The Fresnel colour is blended in after lighting, so shadowed surfaces still show the
        // rim. Its w sets the strength: a term of 0.16 with 0.5 blends in 8 percent.
        t.Append("MUL rTmp0.x, rFresnelTerm.x, uFPFresnel.w;\n");
        t.Append("LRP rOut0.rgb, rTmp0.x, uFPFresnel, rOut0;\n");
    }

    if (mode == 7)
    {
        // Burst is added to the lit colour, so the lights do not darken it.
        if (!baseAlphaMask)
            t.Append(effectIntensity ? "MAD_SAT rOut0.rgb, uFPEffectParams.x, rBurstMap, rOut0;\n"
                                     : "ADD_SAT rOut0.rgb, rBurstMap, rOut0;\n");
        else
        {
            if (effectIntensity)
                t.Append("MUL rOut0.a, rOut0.w, uFPEffectParams.x;\n");
            t.Append("MAD_SAT rOut0.rgb, rOut0.w, rBurstMap, rOut0;\n");
        }
    }

    // When the base alpha serves as the effect mask it is no opacity, and the material alpha
    // replaces it. Otherwise the two are multiplied.
    if (baseAlphaMask)
    {
        // The inverse form fades to 0.01 at the silhouette, the plain one fades to 0.01 where the
        // surface faces the viewer. If both bits are set, the inverse form wins.
        if (inverseFresnelAlpha)
            t.Append("LRP rOut0.a, rFresnelTerm.x, uFPConstant1.z, uFPAlphaParams.a;\n");
        else if (fresnelAlpha)
            t.Append("LRP rOut0.a, rFresnelTerm.x, uFPAlphaParams.a, uFPConstant1.z;\n");
        else
            t.Append("MOV rOut0.a, uFPAlphaParams.a;\n");
    }
    else
    {
        t.Append("MUL rOut0.a, rOut0.a, uFPAlphaParams.a;\n");
        if (inverseFresnelAlpha)
            t.Append("LRP rOut0.a, rFresnelTerm.x, uFPConstant1.z, rOut0.a;\n");
        else if (fresnelAlpha)
            t.Append("LRP rOut0.a, rFresnelTerm.x, rOut0.a, uFPConstant1.z;\n");
    }

    if (alphaTest)
    {
        if (allowOwnOpcodes)
            t.Append("DSC rOut0.a, uFPAlphaParams.x;\n");
        else
        {
            t.Append("TEMP rTmpAT;\n");
            // KIL discards on a negative value, so a pixel whose alpha equals the reference
            // survives. The test follows all alpha changes and therefore sees the value that will
            // be written.
            t.Append("SUB rTmpAT.a, rOut0.a, uFPAlphaParams.x;\n");
            t.Append("KIL  rTmpAT.a;\n");
        }
    }

    // Colours are carried at half intensity: double at the end.
    if (mode == 9)
    {
        // The overlay is blended after the doubling because its texel is already at full
        // intensity. Where the final alpha is low, the overlay shows through.
        t.Append("MUL_SAT rOut0.rgb, rOut0, uFPConstant1.x;\n");
        t.Append("LRP rOut0.rgb, rOut0.a, rOut0, rOverlayMap;\n");
    }
    else
        t.Append(programFog ? "MUL_SAT rOut0.rgb, rOut0, uFPConstant1.x;\n" : "MUL rOut0.rgb, rOut0, uFPConstant1.x;\n");
    if (programFog)
    {
        t.Append("MUL rTmp0.x, vFogCoord.x, uFPFogParams.w;\n");
        // The factor is 2 to the power of minus coordinate times density: a coordinate of 100 with
        // a density of 0.01 keeps half the surface colour, and 0 keeps all of it. The doubled
        // colour was clamped first, or a value such as 1.6 would resist the fog longer than white
        // does. Alpha is not fogged.
        t.Append("EX2_SAT rTmp0.x, -rTmp0.x;\n");
        t.Append("LRP rOut0.rgb, rTmp0.x, rOut0, uFPFogParams;\n");
    }
    t.Append("MOV result.color, rOut0;\n");
    t.Append("END\n");
    return t.CStr();
}

} // namespace EngineCore
} // namespace Halvane
