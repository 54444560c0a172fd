// The GPU-side state of one render target: a cache of render states, texture
// stages, vertex streams, program constants, lights, matrices and viewport,
// with dirty bits, sent to the GPU in one step (ApplyChanges) before
// primitives are drawn. The device talks to one context at a time, the
// current one (GetCurrent); GFXDevice::SetRenderTarget changes it.
//
// Draw paths write the public members directly and set the matching dirty
// bits; SetRenderState and SetStageState do both in one call.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;
struct GLES2ProgramUniforms;

class GFXDeviceContext
{
public:
    // Render-state words (index = dirty bit).
    enum RenderState
    {
        kRSBlendEnable = 0,
        kRSBlendSrc = 1,
        kRSBlendDst = 2,
        kRSAlphaTest = 3,
        kRSAlphaFunc = 4,
        kRSAlphaRef = 5, // f32
        kRSVertexColor = 6,
        kRSColorWrite = 7,
        kRSCullEnable = 8,
        kRSDepthTest = 9,
        kRSDepthWrite = 10,
        kRSFogEnable = 11,
        kRSFogColor = 12,
        kRSFogDensity = 13, // f32
        kRSLighting = 14,
        kRSNormalize = 15,
        kRSPolygonOffsetEnable = 16,
        kRSStencilTest = 17,
        kRSStencilWrite = 18,
        kRSColorSource = 19,
        kRSCullFace = 20,
        kRSFillMode = 21,
        kRSDepthFunc = 22,
        kRSPolygonOffset = 23, // f32, factor and units alike
        kRSConstantColor = 24,
        kRSLineWidth = 25, // f32
        kRSEmissive = 26,
        kRSAmbient = 27,
        kRSDiffuse = 28,
        kRSSpecular = 29,
        kRSShininess = 30,
        kRSColor2D = 31,
        kRenderStateCount = 32
    };

    // State codes shared with the device core.
    enum Code
    {
        kBlendZero = 0,
        kBlendOne = 1,
        kBlendSrcColor = 2,
        kBlendDstColor = 3,
        kBlendSrcAlpha = 4,
        kBlendInvSrcAlpha = 5,
        kBlendInvSrcColor = 6,
        kFillSolid = 8,
        kFillWireframe = 9,
        kCompareLessEqual = 10,
        kCompareGreater = 11,
        kCullFront = 12,
        kCullBack = 13,
        kColorSourceConstant = 14,
        kColorSourceMaterial = 15,
        kWrapRepeat = 19,
        kWrapMirror = 20,
        kWrapClamp = 21,
        kWrapClampBorder = 22,
        kMinPoint = 23,
        kMinPointMipPoint = 24,
        kMinPointMipLinear = 25,
        kMinLinear = 26,
        kMinLinearMipPoint = 27,
        kMinLinearMipLinear = 28,
        kMagPoint = 29,
        kMagLinear = 30,
        kTexGenNone = 31
    };

    // Texture stage state words (index = bit of the stage's dirty mask).
    // Words 0-5 combine the stage's colour, 6-11 its alpha, for back ends
    // with fixed-function combiners (GLES2 applies none): the result
    // register, the operation, then arguments 1 to 4 (CombinerCode).
    enum StageState
    {
        kSSColorResult = 0,
        kSSColorOp = 1,
        kSSColorArg1 = 2,
        kSSColorArg2 = 3,
        kSSColorArg3 = 4,
        kSSColorArg4 = 5,
        kSSAlphaResult = 6,
        kSSAlphaOp = 7,
        kSSAlphaArg1 = 8,
        kSSAlphaArg2 = 9,
        kSSAlphaArg3 = 10,
        kSSAlphaArg4 = 11,
        kSSTexGen = 12,
        kSSWrapU = 13,
        kSSWrapV = 14,
        kSSMinFilter = 15,
        kSSMagFilter = 16,
        kSSAnisotropy = 17,
        kSSLodBias = 18, // f32
        kSSTextureMatrix = 19,
        kSSExtra = 20,
        kStageStateCount = 21
    };

    // Codes of the combiner words. Operations on the arguments, each
    // channel in 0-1, results saturated: the bump lookup offsets the next
    // stage's coordinates by this stage's red and green through the
    // stage's bump matrix and passes argument 1 on.
    enum CombinerCode
    {
        kCombineBumpEnvMap = 0,
        kCombineModulate2X = 1,       // arg1 x arg2 x 2
        kCombineAdd = 2,              // arg1 + arg2
        kCombineSelectArg1 = 3,       // arg1
        kCombineModulate = 4,         // arg1 x arg2
        kCombineBlendByArg3Alpha = 5, // arg1 x a + arg2 x (1 - a), a = arg3's alpha
        kCombineModulate3 = 6,        // arg1 x arg2 x arg3
        kArgPrevious = 7,             // the previous stage's result (stage 0: the diffuse colour)
        kArgTexture = 8,              // this stage's texel
        kArgDiffuse = 9,              // the interpolated vertex colour
        kArgFactor = 10,              // the texture factor (render-state word 31)
        kResultCurrent = 15           // the register the next stage reads as previous
    };

    // Vertex stream slots, in table order.
    enum Stream
    {
        kStreamPosition = 0,
        kStreamNormal = 1,
        kStreamColor = 2,
        kStreamTexCoord0 = 3,
        kStreamTexCoord1 = 4,
        kStreamLightMap = 5,
        kStreamWeights = 6,
        kStreamIndices = 7,
        kStreamTangent = 8,
        kStreamCount = 9
    };

    static const u32 kMaxStages = 8;
    static const u32 kVertexRegisterCount = 256;
    static const u32 kFragmentRegisterCount = 64;
    static const u32 kVertexSemanticCount = 73;
    static const u32 kFragmentSemanticCount = 40;
    static const u32 kSamplerSemanticCount = 8;

    struct TextureStage
    {
        u32 iTexture; // back-end texture name, 0 none
        u8 aExtra[2];
        f32 aTexGen[4][4];
        f32 aTexMatrix[16];
        u32 iDirty;
        u32 aStates[kStageStateCount];
        // 2 x 2 matrix of a bump lookup stage (kCombineBumpEnvMap), row
        // by row.
        f32 aBumpMatrix[4];
    };

    // Lights of the current draw (filled by the lighting set-up).
    struct DirLight
    {
        f32 aDirection[3];
        u32 iColor;
    };
    struct PntLight
    {
        f32 aPosition[3];
        f32 fRange;
        u32 iColor;
    };

    GFXDeviceContext();
    ~GFXDeviceContext();
    GFXDeviceContext(const GFXDeviceContext&) = delete;
    GFXDeviceContext& operator=(const GFXDeviceContext&) = delete;

    // The context every device operation talks to (null when none).
    static GFXDeviceContext* GetCurrent();
    // Forgets ctx as the current context without touching the GPU (its
    // render target is going away).
    static void ForgetCurrent(const GFXDeviceContext* ctx);

    // Back-end selector of every context (GFXDevice::Driver values).
    static u32 eDeviceDriver;

    static const char* const aVertexProgramConstantNameFromSemantic[kVertexSemanticCount];
    static const char* const aFragmentProgramConstantNameFromSemantic[kFragmentSemanticCount];
    static const char* const aFragmentProgramSamplerNameFromSemantic[kSamplerSemanticCount];
    // Index of the first table entry equal to name; 0 when none.
    static u32 GetVertexProgramConstantSemanticFromName(const char* name);
    static u32 GetFragmentProgramConstantSemanticFromName(const char* name);
    static u32 GetFragmentProgramSamplerSemanticFromName(const char* name);

    // Dispatching operations (back end chosen by eDeviceDriver).
    static bool SetCurrent(GFXDeviceContext* ctx);
    bool BeginScene();
    bool EndScene();
    void ApplyChanges();
    void Clear(bool color, bool depth, bool stencil, u32 color32);
    void Flush(bool wait);
    // False when the frame could not be presented.
    bool Swap();
    void SetupShaders();
    void CloseShaders();
    void SetupStreams();
    void CloseStreams();
    // mode and indexType are GL values (GL_TRIANGLES, GL_UNSIGNED_SHORT ...).
    void DrawPrimitive(u32 mode, u32 first, u32 count);
    void DrawIndexedPrimitivePointer(u32 mode, u32 byteOffset, u32 count, u32 indexType, const void* indices,
                                     u32 unused0 = 0, u32 unused1 = 0);
    void DrawIndexedPrimitiveBuffer(u32 mode, u32 byteOffset, u32 count, u32 indexType, u32 indexBuffer,
                                    u32 unused0 = 0, u32 unused1 = 0);

    // Every cached state back to its default, all dirty.
    void Reset();
    void SetVertexProgramConstant(u32 reg, u8 semantic, float x, float y, float z, float w);
    // The same for a fragment register (a register past the file is ignored).
    void SetFragmentProgramConstant(u32 reg, u8 semantic, float x, float y, float z, float w);
    void Dump() {}

    // Writes a render-state word, flagging it dirty only on change.
    void SetRenderState(u32 k, u32 value)
    {
        if (aRenderStates[k] != value)
        {
            aRenderStates[k] = value;
            iDirtyRenderStates |= 1u << k;
        }
    }
    void SetRenderStateF(u32 k, f32 value);
    f32 GetRenderStateF(u32 k) const;
    void SetStageState(u32 stage, u32 s, u32 value)
    {
        TextureStage& st = aStages[stage];
        if (st.aStates[s] != value)
        {
            st.aStates[s] = value;
            st.iDirty |= 1u << s;
        }
    }
    void SetViewport(u32 x, u32 y, u32 width, u32 height)
    {
        aViewport[0] = x;
        aViewport[1] = y;
        aViewport[2] = width;
        aViewport[3] = height;
    }

    // GLES2 back end (reached through the dispatchers above).
    static bool SetCurrent_GLES2(GFXDeviceContext* ctx);
    // A scene keeps what is known of the GL state: between the device's
    // presents only the device touches it (see Swap_GLES2 for what the host
    // may change after a present).
    bool BeginScene_GLES2() { return true; }
    bool EndScene_GLES2() { return true; }
    void ApplyChanges_GLES2();
    void Clear_GLES2(bool color, bool depth, bool stencil, u32 color32);
    void Flush_GLES2(bool wait);
    bool Swap_GLES2();
    void SetupShaders_GLES2();
    void CloseShaders_GLES2() {}
    void SetupStreams_GLES2();
    void CloseStreams_GLES2();
    // The bindings and render states of the current GL context are kept
    // between draws and changed only where the next draw needs other ones;
    // so are the parameters of each texture and the uniforms of each linked
    // program. Every GL buffer and texture binding goes through
    // BindBuffer_GLES2 / BindTexture_GLES2, every deleted buffer, texture or
    // program (or relinked program) through its Forget call, and anything
    // that may have touched the GL context's state behind the device's back
    // calls ForgetBindings_GLES2 (bindings and render states) or
    // ForgetAll_GLES2 (texture parameters and uniforms as well).
    static void BindBuffer_GLES2(u32 target, u32 name);
    // Rows of uploaded pixels are packed as tightly as alignment says.
    static void SetUnpackAlignment_GLES2(u32 alignment);
    static void UseProgram_GLES2(u32 program);
    // Makes the texture unit active and binds name on it.
    static void BindTexture_GLES2(u32 unit, u32 name);
    // Binds name on the unit and sets the GL values of its parameters that
    // differ from what it holds (a value below 0 leaves one as it is).
    static void SetTextureParameters_GLES2(u32 unit, u32 name, i32 wrapS, i32 wrapT, i32 mag, i32 min);
    // What the program holds, made on first use (null only without memory).
    static GLES2ProgramUniforms* GetProgramUniforms_GLES2(u32 program);
    static void ForgetBuffer_GLES2(u32 name);
    static void ForgetTexture_GLES2(u32 name);
    static void ForgetProgram_GLES2(u32 program);
    // A deleted program: its uniforms, and the program in use when it is
    // that one (GL keeps using it until another is, and its name may come
    // back for a new program).
    static void ForgetDeletedProgram_GLES2(u32 program);
    static void ForgetBindings_GLES2();
    static void ForgetAll_GLES2();
    // On (the default), calls whose value GL holds already are skipped; off,
    // every call the steps make goes out. Either way what is known is
    // forgotten.
    static void SetStateMirror_GLES2(bool on);
    void DrawPrimitive_GLES2(u32 mode, u32 first, u32 count);
    void DrawIndexedPrimitivePointer_GLES2(u32 mode, u32 byteOffset, u32 count, u32 indexType, const void* indices);
    void DrawIndexedPrimitiveBuffer_GLES2(u32 mode, u32 byteOffset, u32 count, u32 indexType, u32 indexBuffer);

    // Members, in declared order.
    GFXDevice* pDevice;
    u16 iWidth;
    u16 iHeight;
    u32 iReserved;
    u32 iSceneFlags; // bit 0: a scene is open
    u32 iVertexShader;
    u32 iVertexConstantDirtyFirst;
    u32 iVertexConstantDirtyEnd;
    u32 aVertexConstantDirtyMask[8];
    u32 iFragmentShader;
    u32 iFragmentConstantDirtyFirst;
    u32 iFragmentConstantDirtyEnd;
    u32 aFragmentConstantDirtyMask[2];
    u32 iLinkedProgram;
    const i32* pVertexConstantLocations;   // kVertexSemanticCount entries
    const i32* pFragmentConstantLocations; // kFragmentSemanticCount entries
    const i32* pSamplerLocations;          // kSamplerSemanticCount entries
    u32 iTextureStageCount;
    const void* aStreamPointers[kStreamCount];
    u32 aStreamBuffers[kStreamCount];
    u32 aStreamStrides[kStreamCount];
    u32 aStreamOffsets[kStreamCount];
    u32 iFixedPointStreams; // bit per slot: its floats are 16.16 fixed point
    u32 iStreamExtra;
    u32 iDirtyRenderStates;
    u32 iDirtyRenderStates2; // bits 1, 2: fog near and far
    u32 aRenderStates[kRenderStateCount];
    u32 aRenderStatesExtra[3]; // [1] fog near, [2] fog far (f32)
    TextureStage aStages[kMaxStages];
    f32 aVertexConstants[kVertexRegisterCount][4];
    u8 aVertexConstantSemantics[kVertexRegisterCount];
    f32 aFragmentConstants[kFragmentRegisterCount][4];
    u8 aFragmentConstantSemantics[kFragmentRegisterCount];
    Array<DirLight, 0> aDirLights;
    Array<PntLight, 0> aPntLights;
    Matrix44 mProjection;
    Matrix44 mView;
    Matrix44 mModel;
    u32 aViewport[4];
};

} // namespace EngineCore
} // namespace Halvane
