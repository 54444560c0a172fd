// Uniform upload of a GLES2 draw: the current linked program made active and
// fed from the context (matrices, material colours, texture generation and
// texture matrices, the pass lights, and the constant registers the device
// core filled by semantic). Locations come from the tables linking stored;
// a uniform the program does not use (-1) is skipped.
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2ProgramUniforms.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Vertex constant semantics (index into the vertex name table).
enum : u32
{
    kVSModelViewRow0 = 1,
    kVSModelViewITRow0 = 5,
    kVSModelViewProjRow0 = 8,
    kVSModelMatrixRow1 = 12,
    kVSTexGen = 13, // + 4 x row + stage
    kVSTexMod = 29, // + 4 x row + stage, rows 0 and 1
    kVSHeightFogParams = 37,
    kVSEmissive = 38,
    kVSShininess = 39,
    kVSSpecular = 40,
    kVSLightDir = 41,
    kVSLightHalf = 47,
    kVSLightColor = 53,
    kVSLightPos = 59,
    kVSCustom0 = 65,
    kVSCustom7 = 72
};
const u32 kFSAlphaParams = 3;
// Light slots of the programs: a light past them would address the next
// semantic's location (the device core never passes more than 6).
const u32 kLightSlots = 6;
const u32 kGeneratedStages = 4;

// Channel c (0 red ... 3 alpha) of a colour word, red in the highest byte.
float Channel(u32 color, u32 c)
{
    return (float)((color >> (24 - 8 * c)) & 0xFFu) / 255.0f;
}

// Sends v to the location unless the program holds that value there.
void SendUniform(GLES2ProgramUniforms* program, i32 location, const float* v)
{
    if (location < 0)
        return;
    if (program && (u32)location < GLES2ProgramUniforms::kCount)
    {
        const u32 l = (u32)location;
        const u32 bit = 1u << (l % 32);
        if ((program->aKnown[l / 32] & bit) && std::memcmp(program->aValues[l], v, sizeof(program->aValues[l])) == 0)
            return;
        std::memcpy(program->aValues[l], v, sizeof(program->aValues[l]));
        program->aKnown[l / 32] |= bit;
    }
    glUniform4fv(location, 1, v);
}

// Values are spent once sent, all of them; the semantic bytes stay. Only
// the dirty range can hold unspent values: a register is written through
// the range, and Reset spends the whole file when it empties the range.
void SpendRange(f32 (*registers)[4], u32 count, u32 first, u32 end)
{
    if (end > count)
        end = count;
    if (first < end)
        std::memset(registers[first], 0xFF, sizeof(registers[0]) * (end - first));
}

class Uploader
{
public:
    Uploader(GLES2ProgramUniforms* program, const i32* locations) : m_pProgram(program), m_pLocations(locations) {}
    void Set(u32 semantic, float x, float y, float z, float w) const
    {
        const float v[4] = {x, y, z, w};
        SendUniform(m_pProgram, m_pLocations[semantic], v);
    }
    void Set(u32 semantic, const float* v) const { SendUniform(m_pProgram, m_pLocations[semantic], v); }
    // Element i of each stored row: what the shader reads as its row i.
    void SetShaderRow(u32 semantic, const Matrix44& m, u32 i) const
    {
        Set(semantic, m[i], m[4 + i], m[8 + i], m[12 + i]);
    }
    void SetStoredRow(u32 semantic, const Matrix44& m, u32 i) const { Set(semantic, &m[4 * i]); }

private:
    GLES2ProgramUniforms* m_pProgram;
    const i32* m_pLocations;
};

} // namespace

void GFXDeviceContext::SetupShaders_GLES2()
{
    UseProgram_GLES2(iLinkedProgram);
    // The draws never come here without the tables; without them every
    // location below would be read through a null pointer.
    if (!pVertexConstantLocations || !pFragmentConstantLocations)
        return;
    GLES2ProgramUniforms* program = GetProgramUniforms_GLES2(iLinkedProgram);
    const Uploader vs(program, pVertexConstantLocations);

    // Runs of draws share their matrices: when the three are those the
    // program's rows were last worked out from, they are already in place.
    if (!program || !program->bMatricesKnown || std::memcmp(&program->mModel, &mModel, sizeof(mModel)) != 0 ||
        std::memcmp(&program->mView, &mView, sizeof(mView)) != 0 ||
        std::memcmp(&program->mProjection, &mProjection, sizeof(mProjection)) != 0)
    {
        const Matrix44 modelView = mView * mModel;
        const Matrix44 modelViewProj = mProjection * modelView;
        // Runs of draws share their model-view matrix: its inverse is kept.
        static Matrix44 s_mLastModelView, s_mLastInverse;
        static bool s_bLastValid = false;
        if (!s_bLastValid || std::memcmp(&s_mLastModelView, &modelView, sizeof(modelView)) != 0)
        {
            s_mLastModelView = modelView;
            s_mLastInverse.SetInverse(modelView);
            s_bLastValid = true;
        }
        const Matrix44& inverse = s_mLastInverse;
        for (u32 i = 0; i < 4; ++i)
            vs.SetShaderRow(kVSModelViewProjRow0 + i, modelViewProj, i);
        for (u32 i = 0; i < 3; ++i)
            vs.SetStoredRow(kVSModelViewITRow0 + i, inverse, i);
        for (u32 i = 0; i < 4; ++i)
            vs.SetShaderRow(kVSModelViewRow0 + i, modelView, i);
        if (program)
        {
            program->mView = mView;
            program->mModel = mModel;
            program->mProjection = mProjection;
            program->bMatricesKnown = true;
        }
    }

    const u32 emissive = aRenderStates[kRSEmissive];
    const u32 diffuse = aRenderStates[kRSDiffuse];
    const u32 specular = aRenderStates[kRSSpecular];
    const float shininess = (float)aRenderStates[kRSShininess];
    vs.Set(kVSEmissive, Channel(emissive, 0), Channel(emissive, 1), Channel(emissive, 2), Channel(emissive, 3));
    vs.Set(kVSSpecular, Channel(specular, 0), Channel(specular, 1), Channel(specular, 2), shininess);
    vs.Set(kVSShininess, shininess, 0.0f, 0.0f, 0.0f);

    // Texture generation rows, and the texture matrices of every stage the
    // generated programs address: an effect or light map on stage 2 or 3
    // can carry a texture matrix, and without its rows the program would
    // multiply its coordinates by zero.
    for (u32 s = 0; s < kGeneratedStages; ++s)
        for (u32 r = 0; r < 4; ++r)
            vs.Set(kVSTexGen + 4 * r + s, aStages[s].aTexGen[r]);
    for (u32 s = 0; s < kGeneratedStages; ++s)
    {
        const float* m = aStages[s].aTexMatrix;
        for (u32 r = 0; r < 2; ++r)
            vs.Set(kVSTexMod + 4 * r + s, m[r], m[4 + r], m[8 + r], m[12 + r]);
    }

    if (aRenderStates[kRSLighting])
    {
        u32 slot = 0;
        for (u32 j = 0; j < aDirLights.GetCount() && slot < kLightSlots; ++j, ++slot)
        {
            const DirLight& light = aDirLights[j];
            Vector3 l =
                mView.TransformVector33(Vector3(light.aDirection[0], light.aDirection[1], light.aDirection[2]))
                    .GetNormalized();
            l = Vector3(-l.x, -l.y, -l.z);
            const Vector3 h = Vector3(l.x, l.y, l.z + 1.0f).GetNormalized();
            vs.Set(kVSLightDir + slot, l.x, l.y, l.z, 0.0f);
            vs.Set(kVSLightHalf + slot, h.x, h.y, h.z, 0.0f);
            vs.Set(kVSLightColor + slot, Channel(light.iColor, 0) * Channel(diffuse, 0),
                   Channel(light.iColor, 1) * Channel(diffuse, 1), Channel(light.iColor, 2) * Channel(diffuse, 2),
                   0.0f);
        }
        for (u32 k = 0; k < aPntLights.GetCount() && slot < kLightSlots; ++k, ++slot)
        {
            const PntLight& light = aPntLights[k];
            const Vector3 p =
                mView.TransformVector44(Vector3(light.aPosition[0], light.aPosition[1], light.aPosition[2]));
            // The vertex programs read a point light's position from its Pos
            // slot: left unwritten it would stay at the eye (0, 0, 0) and
            // every point light would shine from the camera. The Dir slot
            // gets the value as well.
            vs.Set(kVSLightDir + slot, p.x, p.y, p.z, light.fRange);
            vs.Set(kVSLightPos + slot, p.x, p.y, p.z, light.fRange);
            vs.Set(kVSLightColor + slot, Channel(light.iColor, 0) * Channel(diffuse, 0),
                   Channel(light.iColor, 1) * Channel(diffuse, 1), Channel(light.iColor, 2) * Channel(diffuse, 2),
                   light.fRange);
        }
    }

    // Vertex registers the device core changed: only these semantics reach
    // the GLES2 programs.
    for (u32 r = iVertexConstantDirtyFirst; r < iVertexConstantDirtyEnd && r < kVertexRegisterCount; ++r)
    {
        if (!(aVertexConstantDirtyMask[r / 32] & (1u << (r % 32))))
            continue;
        const u32 semantic = aVertexConstantSemantics[r];
        if (semantic == kVSModelMatrixRow1 || semantic == kVSHeightFogParams ||
            (semantic >= kVSCustom0 && semantic <= kVSCustom7))
            SendUniform(program, pVertexConstantLocations[semantic], aVertexConstants[r]);
    }
    SpendRange(aVertexConstants, kVertexRegisterCount, iVertexConstantDirtyFirst, iVertexConstantDirtyEnd);
    iVertexConstantDirtyFirst = 0xFFFFFFFFu;
    iVertexConstantDirtyEnd = 0;
    std::memset(aVertexConstantDirtyMask, 0, sizeof(aVertexConstantDirtyMask));

    // The alpha reference travels in x of the alpha parameters.
    if (aFragmentConstantSemantics[0] == kFSAlphaParams)
    {
        aFragmentConstants[0][0] = GetRenderStateF(kRSAlphaRef);
        aFragmentConstantDirtyMask[0] |= 1u;
        iFragmentConstantDirtyFirst = 0;
        if (iFragmentConstantDirtyEnd < 1)
            iFragmentConstantDirtyEnd = 1;
    }
    for (u32 r = iFragmentConstantDirtyFirst; r < iFragmentConstantDirtyEnd && r < kFragmentRegisterCount; ++r)
    {
        if (!(aFragmentConstantDirtyMask[r / 32] & (1u << (r % 32))))
            continue;
        const u32 semantic = aFragmentConstantSemantics[r];
        // A semantic past the 40 names has no uniform (its slot holds -1),
        // and a byte past the table's 48 slots would be read beyond it.
        if (semantic >= kFragmentSemanticCount)
            continue;
        SendUniform(program, pFragmentConstantLocations[semantic], aFragmentConstants[r]);
    }
    SpendRange(aFragmentConstants, kFragmentRegisterCount, iFragmentConstantDirtyFirst, iFragmentConstantDirtyEnd);
    iFragmentConstantDirtyFirst = 0xFFFFFFFFu;
    iFragmentConstantDirtyEnd = 0;
    std::memset(aFragmentConstantDirtyMask, 0, sizeof(aFragmentConstantDirtyMask));
}

} // namespace EngineCore
} // namespace Halvane
