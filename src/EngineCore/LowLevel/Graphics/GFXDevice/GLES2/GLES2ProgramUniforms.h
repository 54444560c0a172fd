// What a linked GLES2 program holds, as the device last sent it: the sampler
// uniforms set to their units, the values of its low uniform locations, and
// the matrices its matrix rows were last worked out from. Kept per program
// while it lives (GFXDeviceContext::GetProgramUniforms_GLES2).
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct GLES2ProgramUniforms
{
    static const u32 kCount = 128;
    u32 iSamplersSet = 0; // sampler semantics whose uniform holds its unit
    u32 aKnown[kCount / 32] = {};
    float aValues[kCount][4] = {};
    bool bMatricesKnown = false;
    Matrix44 mView, mModel, mProjection;
};

} // namespace EngineCore
} // namespace Halvane
