/*
 * Keeps the CPU-side cache of GPU state and routes each device operation to its GLES2 version when
 * the shared driver selector asks for it. Setters write a value and mark it dirty, and
 * ApplyChanges or a draw then hands the work to the back end. One file-level pointer names the
 * current context; switching it resets and applies both the context left and the one entered, so
 * state meant for a context has to be set after it becomes current. The name tables turn shader
 * uniform names into semantic numbers, which are simply table positions. BeginScene and EndScene
 * share one flag bit that keeps scenes from nesting.
 */
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Not an owning pointer: SetCurrent_GLES2 sets it, and ForgetCurrent clears it when the context it
// names goes away.
GFXDeviceContext* pCurrentGFXDeviceContext = nullptr;

// The selector is read on every call, so a change of driver takes effect at the next dispatched
// operation.
bool IsGLES2()
{
    return GFXDeviceContext::eDeviceDriver == GFXDevice::kDriverOpenGLES2;
}

// Exact, case-sensitive match by linear search. The result 0 is ambiguous: it stands for a null
// name, for no match and for a match on entry 0.
u32 SearchName(const char* const* table, u32 count, const char* name)
{
    if (!name)
        return 0;
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(table[i], name) == 0)
            return i;
    return 0;
}

// Defaults of the render-state words after Reset (word 24 is not reset).
const u32 kRenderStateDefaults[GFXDeviceContext::kRenderStateCount] = {
    0, 4, 5, 0, 11, 0, 0, 1, 0, 0, 0, 0, 0x000000ffu, 0, 0, 0,
    0, 0, 0, 14, 13, 8, 10, 0, 0, 0x3f800000u /* 1.0f */, 0, 0, 0x000000ffu, 0, 64, 0x000000ffu};

// Defaults of the stage state words: combiner words 0-11, then generation,
// wrap U and V, minification, magnification, anisotropy, bias, matrix, 20.
const u32 kStageStateDefaults[GFXDeviceContext::kStageStateCount] = {
    15, 4, 7, 7, 7, 7, 15, 4, 7, 7, 7, 7, 31, 19, 19, 23, 29, 1, 0, 0, 0};

} // namespace

// Shared by all contexts. Until it is set to the GLES2 driver, the dispatchers below do nothing or
// return false.
u32 GFXDeviceContext::eDeviceDriver = GFXDevice::kDriverNone;

// The position in the list is the semantic number, so "uVPModelViewRow0" is 1 and
// "uVPModelMatrixRow1" is 12. Inserting or reordering names renumbers the ones after them. The
// list has to fill all kVertexSemanticCount entries, because a missing one would be a null pointer
// that the name search passes to strcmp.
const char* const GFXDeviceContext::aVertexProgramConstantNameFromSemantic[kVertexSemanticCount] = {
    "uVPUnknown",
    "uVPModelViewRow0", "uVPModelViewRow1", "uVPModelViewRow2", "uVPModelViewRow3",
    "uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2",
    "uVPModelViewProjRow0", "uVPModelViewProjRow1", "uVPModelViewProjRow2", "uVPModelViewProjRow3",
    "uVPModelMatrixRow1",
    "uVPTexGen0Row0", "uVPTexGen1Row0", "uVPTexGen2Row0", "uVPTexGen3Row0",
    "uVPTexGen0Row1", "uVPTexGen1Row1", "uVPTexGen2Row1", "uVPTexGen3Row1",
    "uVPTexGen0Row2", "uVPTexGen1Row2", "uVPTexGen2Row2", "uVPTexGen3Row2",
    "uVPTexGen0Row3", "uVPTexGen1Row3", "uVPTexGen2Row3", "uVPTexGen3Row3",
    "uVPTexMod0Row0", "uVPTexMod1Row0", "uVPTexMod2Row0", "uVPTexMod3Row0",
    "uVPTexMod0Row1", "uVPTexMod1Row1", "uVPTexMod2Row1", "uVPTexMod3Row1",
    "uVPHeightFogParams", "uVPEmissive", "uVPShininess", "uVPSpecular",
    "uVPLight0Dir", "uVPLight1Dir", "uVPLight2Dir", "uVPLight3Dir", "uVPLight4Dir", "uVPLight5Dir",
    "uVPLight0Half", "uVPLight1Half", "uVPLight2Half", "uVPLight3Half", "uVPLight4Half", "uVPLight5Half",
    "uVPLight0Color", "uVPLight1Color", "uVPLight2Color", "uVPLight3Color", "uVPLight4Color", "uVPLight5Color",
    "uVPLight0Pos", "uVPLight1Pos", "uVPLight2Pos", "uVPLight3Pos", "uVPLight4Pos", "uVPLight5Pos",
    "uVPCustom0", "uVPCustom1", "uVPCustom2", "uVPCustom3", "uVPCustom4", "uVPCustom5", "uVPCustom6",
    "uVPCustom7"};

// Numbered by position like the vertex table, but separately: "uFPLight0Dir" is 6 here, while
// "uVPLight0Dir" is 41 there. Entry 0 is again the unknown name.
const char* const GFXDeviceContext::aFragmentProgramConstantNameFromSemantic[kFragmentSemanticCount] = {
    "uFPUnknown", "uFPEffectParams", "uFPFogParams", "uFPAlphaParams", "uFPSpecular", "uFPFresnel",
    "uFPLight0Dir", "uFPLight1Dir", "uFPLight2Dir", "uFPLight3Dir", "uFPLight4Dir", "uFPLight5Dir",
    "uFPLight0Half", "uFPLight1Half", "uFPLight2Half", "uFPLight3Half", "uFPLight4Half", "uFPLight5Half",
    "uFPLight0Color", "uFPLight1Color", "uFPLight2Color", "uFPLight3Color", "uFPLight4Color", "uFPLight5Color",
    "uFPLight0Pos", "uFPLight1Pos", "uFPLight2Pos", "uFPLight3Pos", "uFPLight4Pos", "uFPLight5Pos",
    "uFPCustom0", "uFPCustom1", "uFPCustom2", "uFPCustom3", "uFPCustom4", "uFPCustom5", "uFPCustom6",
    "uFPCustom7", "uFPCustom8", "uFPCustom9"};

// This table has no unknown entry, so a lookup that fails gives 0, the same answer as
// "uFPTexture0". A caller that must tell the two apart has to compare the name itself.
const char* const GFXDeviceContext::aFragmentProgramSamplerNameFromSemantic[kSamplerSemanticCount] = {
    "uFPTexture0", "uFPTexture1", "uFPTexture2", "uFPTexture3",
    "uFPTexture4", "uFPTexture5", "uFPTexture6", "uFPTexture7"};

GFXDeviceContext::GFXDeviceContext()
    : pDevice(nullptr), iWidth(0), iHeight(0), iReserved(0), iSceneFlags(0), iVertexShader(0),
      iVertexConstantDirtyFirst(0xFFFFFFFFu), iVertexConstantDirtyEnd(0), iFragmentShader(0),
      iFragmentConstantDirtyFirst(0xFFFFFFFFu), iFragmentConstantDirtyEnd(0), iLinkedProgram(0),
      pVertexConstantLocations(nullptr), pFragmentConstantLocations(nullptr), pSamplerLocations(nullptr),
      iTextureStageCount(0), iFixedPointStreams(0), iStreamExtra(0), iDirtyRenderStates(0), iDirtyRenderStates2(0)
{
    std::memset(aVertexConstantDirtyMask, 0, sizeof(aVertexConstantDirtyMask));
    std::memset(aFragmentConstantDirtyMask, 0, sizeof(aFragmentConstantDirtyMask));
    // Needed before Reset runs, because Reset reads the constant colour word in order to preserve
    // it; the word therefore starts at 0.
    std::memset(aRenderStates, 0, sizeof(aRenderStates));
    // Reset clears only word 0 of these, so the fog near and far words get their starting zeros
    // here and keep later values across resets.
    std::memset(aRenderStatesExtra, 0, sizeof(aRenderStatesExtra));
    std::memset(aStages, 0, sizeof(aStages));
    std::memset(aVertexConstants, 0, sizeof(aVertexConstants));
    std::memset(aVertexConstantSemantics, 0, sizeof(aVertexConstantSemantics));
    std::memset(aFragmentConstants, 0, sizeof(aFragmentConstants));
    std::memset(aFragmentConstantSemantics, 0, sizeof(aFragmentConstantSemantics));
    std::memset(aViewport, 0, sizeof(aViewport));
    for (TextureStage& stage : aStages)
    {
        // Identity texture matrices; Reset does not touch them.
        stage.aTexMatrix[0] = stage.aTexMatrix[5] = stage.aTexMatrix[10] = stage.aTexMatrix[15] = 1.0f;
    }
    // Every stage starts with its defaults, whatever the stage count.
    for (TextureStage& stage : aStages)
        std::memcpy(stage.aStates, kStageStateDefaults, sizeof(stage.aStates));
    // pDevice is still null at this point, so this call sets the stage count to 0 and its own
    // stage loop runs no times. That is why the stage defaults are copied above.
    Reset();
}

GFXDeviceContext::~GFXDeviceContext()
{
    // A freed context left current would be written by the next draw.
    ForgetCurrent(this);
}

GFXDeviceContext* GFXDeviceContext::GetCurrent()
{
    return pCurrentGFXDeviceContext;
}

void GFXDeviceContext::ForgetCurrent(const GFXDeviceContext* ctx)
{
    // Only the addresses are compared, so another context that is current stays so, and a null ctx
    // changes nothing.
    if (ctx && pCurrentGFXDeviceContext == ctx)
        pCurrentGFXDeviceContext = nullptr;
}

u32 GFXDeviceContext::GetVertexProgramConstantSemanticFromName(const char* name)
{
    return SearchName(aVertexProgramConstantNameFromSemantic, kVertexSemanticCount, name);
}

u32 GFXDeviceContext::GetFragmentProgramConstantSemanticFromName(const char* name)
{
    return SearchName(aFragmentProgramConstantNameFromSemantic, kFragmentSemanticCount, name);
}

u32 GFXDeviceContext::GetFragmentProgramSamplerSemanticFromName(const char* name)
{
    return SearchName(aFragmentProgramSamplerNameFromSemantic, kSamplerSemanticCount, name);
}

// Stores the float's bit pattern in the u32 word, 1.0f as 0x3f800000. The change test therefore
// compares bits: going from 0.0f to -0.0f marks the word dirty although the two compare equal as
// floats. k must be below kRenderStateCount, as neither this nor SetRenderState checks it.
void GFXDeviceContext::SetRenderStateF(u32 k, f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    SetRenderState(k, bits);
}

f32 GFXDeviceContext::GetRenderStateF(u32 k) const
{
    f32 value;
    std::memcpy(&value, &aRenderStates[k], sizeof(value));
    return value;
}

// Works on the cache alone and makes no GL call; the dirty bits it raises are what lead a later
// ApplyChanges to send the defaults. Some state survives: the constant colour, fog near and far,
// the viewport, the stage texture matrices, the size and the open-scene bit.
void GFXDeviceContext::Reset()
{
    mProjection.SetIdentity();
    mView.SetIdentity();
    mModel.SetIdentity();

    iVertexShader = 0;
    iFragmentShader = 0;
    iLinkedProgram = 0;
    // The location tables go together with the program they describe; they are only let go here,
    // not freed.
    pVertexConstantLocations = nullptr;
    pFragmentConstantLocations = nullptr;
    pSamplerLocations = nullptr;
    std::memset(aVertexConstantDirtyMask, 0, sizeof(aVertexConstantDirtyMask));
    std::memset(aFragmentConstantDirtyMask, 0, sizeof(aFragmentConstantDirtyMask));
    // An empty range: first is above every register and end is 0, so the first write moves both
    // ends without a special case.
    iVertexConstantDirtyFirst = 0xFFFFFFFFu;
    iVertexConstantDirtyEnd = 0;
    iFragmentConstantDirtyFirst = 0xFFFFFFFFu;
    iFragmentConstantDirtyEnd = 0;
    // Registers outside the dirty ranges hold spent values (all ones): the
    // draw's upload then spends no more than the ranges.
    std::memset(aVertexConstants, 0xFF, sizeof(aVertexConstants));
    // As an f32, all ones is a NaN, which is unequal even to itself, so code looking for spent
    // registers has to compare bits rather than floats.
    std::memset(aFragmentConstants, 0xFF, sizeof(aFragmentConstants));

    // The stage count follows the device's texture units, capped by the size of aStages: 16 units
    // give 8 stages, 4 give 4, and no device gives 0.
    u32 units = pDevice ? pDevice->oCaps.iTextureUnits : 0;
    iTextureStageCount = units > kMaxStages ? kMaxStages : units;

    std::memset(aStreamPointers, 0, sizeof(aStreamPointers));
    std::memset(aStreamBuffers, 0, sizeof(aStreamBuffers));
    std::memset(aStreamStrides, 0, sizeof(aStreamStrides));
    std::memset(aStreamOffsets, 0, sizeof(aStreamOffsets));
    iFixedPointStreams = 0;

    // Saved around the copy, since the table covers all 32 words and its 0 for word 24 would
    // otherwise replace the colour.
    const u32 constantColor = aRenderStates[kRSConstantColor];
    std::memcpy(aRenderStates, kRenderStateDefaults, sizeof(aRenderStates));
    aRenderStates[kRSConstantColor] = constantColor;
    aRenderStatesExtra[0] = 0;
    // One bit per render-state word, so all 32 count as changed even where the default equals the
    // old value.
    iDirtyRenderStates = 0xFFFFFFFFu;
    iDirtyRenderStates2 = 0xFFFFFFFFu;

    // Stages at or past the count are left alone, with their old texture name, states and dirty
    // bits.
    for (u32 i = 0; i < iTextureStageCount; ++i)
    {
        TextureStage& stage = aStages[i];
        // Drops only the cached name; the texture itself is not deleted.
        stage.iTexture = 0;
        stage.iDirty = 0xFFFFFFFFu;
        std::memcpy(stage.aStates, kStageStateDefaults, sizeof(stage.aStates));
    }

    // Lights belong to a single draw, so none may carry over into the next use of the context.
    aDirLights.RemoveAll(false);
    aPntLights.RemoveAll(false);
}

// Records the write twice: as a half-open range [first, end) and as one mask bit per register.
// Writing register 37 to a clean context gives the range 37 to 38 and sets bit 5 of mask word 1.
// Writing register 3 next widens the range to 3 to 38, and only the mask still shows that 4 to 36
// were not written.
void GFXDeviceContext::SetVertexProgramConstant(u32 reg, u8 semantic, float x, float y, float z, float w)
{
    // A register past the file would be written beyond the constants and
    // their dirty mask.
    if (reg >= kVertexRegisterCount)
        return;
    aVertexConstants[reg][0] = x;
    aVertexConstants[reg][1] = y;
    aVertexConstants[reg][2] = z;
    aVertexConstants[reg][3] = w;
    // One semantic is kept per register, so a later write with another semantic replaces the
    // earlier one.
    aVertexConstantSemantics[reg] = semantic;
    if (reg < iVertexConstantDirtyFirst)
        iVertexConstantDirtyFirst = reg;
    if (reg + 1 > iVertexConstantDirtyEnd)
        iVertexConstantDirtyEnd = reg + 1;
    aVertexConstantDirtyMask[reg / 32] |= 1u << (reg % 32);
}

// Same bookkeeping as for vertex registers, over 64 registers and two mask words: register 63, the
// last one accepted, is bit 31 of word 1 and makes the range end 64.
void GFXDeviceContext::SetFragmentProgramConstant(u32 reg, u8 semantic, float x, float y, float z, float w)
{
    if (reg >= kFragmentRegisterCount)
        return;
    aFragmentConstants[reg][0] = x;
    aFragmentConstants[reg][1] = y;
    aFragmentConstants[reg][2] = z;
    aFragmentConstants[reg][3] = w;
    aFragmentConstantSemantics[reg] = semantic;
    if (reg < iFragmentConstantDirtyFirst)
        iFragmentConstantDirtyFirst = reg;
    if (reg + 1 > iFragmentConstantDirtyEnd)
        iFragmentConstantDirtyEnd = reg + 1;
    aFragmentConstantDirtyMask[reg / 32] |= 1u << (reg % 32);
}

// Making a context current resets and applies it, so that every state it
// caches reaches the GPU once in full; the context left is flushed.
bool GFXDeviceContext::SetCurrent_GLES2(GFXDeviceContext* ctx)
{
    // Asking for the context that is already current returns early, so its cached state is not
    // reset.
    GFXDeviceContext* old = pCurrentGFXDeviceContext;
    if (ctx == old)
        return true;
    if (old)
    {
        // Runs while old is still the current context: its defaults are applied and its work
        // flushed before the pointer moves on.
        old->Reset();
        old->ApplyChanges_GLES2();
        old->Flush_GLES2(false);
    }
    // A null ctx is valid: the old context has been flushed and none is current afterwards.
    pCurrentGFXDeviceContext = ctx;
    if (ctx)
    {
        // Render states, streams and constants written to ctx before this call are lost here,
        // apart from what Reset preserves.
        ctx->Reset();
        ctx->ApplyChanges_GLES2();
    }
    return true;
}

// Dispatchers: only the GLES2 back end is live; every other selector gives
// the result of an absent back end.

bool GFXDeviceContext::SetCurrent(GFXDeviceContext* ctx)
{
    // With another driver the current context stays as it was.
    if (!IsGLES2())
        return false;
    return SetCurrent_GLES2(ctx);
}

bool GFXDeviceContext::BeginScene()
{
    // Scenes do not nest: a second begin fails and leaves the open scene open.
    if (iSceneFlags & 1u)
        return false;
    const bool ok = IsGLES2() && BeginScene_GLES2();
    if (ok)
        iSceneFlags |= 1u;
    else
        iSceneFlags &= ~1u;
    return ok;
}

bool GFXDeviceContext::EndScene()
{
    if (!(iSceneFlags & 1u))
        return false;
    // If the back end fails, the bit stays set, so the scene still counts as open and EndScene can
    // be called again.
    const bool ok = IsGLES2() && EndScene_GLES2();
    if (ok)
        iSceneFlags &= ~1u;
    else
        iSceneFlags |= 1u;
    return ok;
}

void GFXDeviceContext::ApplyChanges()
{
    if (IsGLES2())
        ApplyChanges_GLES2();
}

void GFXDeviceContext::Clear(bool color, bool depth, bool stencil, u32 color32)
{
    if (IsGLES2())
        Clear_GLES2(color, depth, stencil, color32);
}

void GFXDeviceContext::Flush(bool wait)
{
    if (IsGLES2())
        Flush_GLES2(wait);
}

bool GFXDeviceContext::Swap()
{
    // With another driver this returns false, which callers read as a frame that was not
    // presented.
    return IsGLES2() && Swap_GLES2();
}

void GFXDeviceContext::SetupShaders()
{
    if (IsGLES2())
        SetupShaders_GLES2();
}

void GFXDeviceContext::CloseShaders()
{
    if (IsGLES2())
        CloseShaders_GLES2();
}

void GFXDeviceContext::SetupStreams()
{
    if (IsGLES2())
        SetupStreams_GLES2();
}

void GFXDeviceContext::CloseStreams()
{
    if (IsGLES2())
        CloseStreams_GLES2();
}

void GFXDeviceContext::DrawPrimitive(u32 mode, u32 first, u32 count)
{
    if (IsGLES2())
        DrawPrimitive_GLES2(mode, first, count);
}

// The two unnamed trailing parameters are accepted for the sake of the signature and ignored.
void GFXDeviceContext::DrawIndexedPrimitivePointer(u32 mode, u32 byteOffset, u32 count, u32 indexType,
                                                   const void* indices, u32, u32)
{
    if (IsGLES2())
        DrawIndexedPrimitivePointer_GLES2(mode, byteOffset, count, indexType, indices);
}

// Differs from the pointer version in its index source: indexBuffer is a buffer name, not an
// address in memory. The last two parameters are ignored here too.
void GFXDeviceContext::DrawIndexedPrimitiveBuffer(u32 mode, u32 byteOffset, u32 count, u32 indexType,
                                                  u32 indexBuffer, u32, u32)
{
    if (IsGLES2())
        DrawIndexedPrimitiveBuffer_GLES2(mode, byteOffset, count, indexType, indexBuffer);
}

} // namespace EngineCore
} // namespace Halvane
