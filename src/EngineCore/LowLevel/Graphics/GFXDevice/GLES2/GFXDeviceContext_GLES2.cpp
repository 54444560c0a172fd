// The GLES2 side of the context cache: changed render states to GL calls,
// clears, vertex attribute streams and draw calls.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2ProgramUniforms.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Attribute of each stream slot: location, components, type, normalised.
struct StreamAttribute
{
    GLuint iLocation;
    GLint iComponents;
    GLenum eType;
    GLboolean bNormalized;
};

const StreamAttribute kStreamAttributes[GFXDeviceContext::kStreamCount] = {
    {0, 3, GL_FLOAT, GL_FALSE},        // position  "aPosition"
    {1, 3, GL_FLOAT, GL_FALSE},        // normal    "aNormal"
    {2, 4, GL_UNSIGNED_BYTE, GL_TRUE}, // colour    "aColor"
    {5, 2, GL_FLOAT, GL_FALSE},        // texture 0 "aTexCoord0"
    {6, 2, GL_FLOAT, GL_FALSE},        // texture 1 "aTexCoord1"
    {4, 2, GL_FLOAT, GL_FALSE},        // light map "aLmpCoord"
    {7, 4, GL_UNSIGNED_BYTE, GL_TRUE}, // weights   "aWeight"
    {8, 4, GL_UNSIGNED_BYTE, GL_FALSE},// indices   "aMatrix"
    {3, 4, GL_FLOAT, GL_FALSE},        // tangent   "aTangent"
};

// The order in which the slots are bound and unbound.
const u32 kStreamOrder[GFXDeviceContext::kStreamCount] = {
    GFXDeviceContext::kStreamWeights,   GFXDeviceContext::kStreamNormal,    GFXDeviceContext::kStreamTangent,
    GFXDeviceContext::kStreamLightMap,  GFXDeviceContext::kStreamTexCoord0, GFXDeviceContext::kStreamTexCoord1,
    GFXDeviceContext::kStreamIndices,   GFXDeviceContext::kStreamColor,     GFXDeviceContext::kStreamPosition};

bool MapSourceBlend(u32 code, GLenum& out)
{
    switch (code)
    {
    case GFXDeviceContext::kBlendZero: out = GL_ZERO; return true;
    case GFXDeviceContext::kBlendOne: out = GL_ONE; return true;
    case GFXDeviceContext::kBlendDstColor: out = GL_DST_COLOR; return true;
    case GFXDeviceContext::kBlendSrcAlpha: out = GL_SRC_ALPHA; return true;
    case GFXDeviceContext::kBlendInvSrcAlpha: out = GL_ONE_MINUS_SRC_ALPHA; return true;
    default: return false;
    }
}

bool MapDestinationBlend(u32 code, GLenum& out)
{
    switch (code)
    {
    case GFXDeviceContext::kBlendZero: out = GL_ZERO; return true;
    case GFXDeviceContext::kBlendOne: out = GL_ONE; return true;
    case GFXDeviceContext::kBlendSrcColor: out = GL_SRC_COLOR; return true;
    case GFXDeviceContext::kBlendSrcAlpha: out = GL_SRC_ALPHA; return true;
    case GFXDeviceContext::kBlendInvSrcAlpha: out = GL_ONE_MINUS_SRC_ALPHA; return true;
    case GFXDeviceContext::kBlendInvSrcColor: out = GL_ONE_MINUS_SRC_COLOR; return true;
    default: return false;
    }
}

bool MapWrap(u32 code, GLint& out)
{
    switch (code)
    {
    case GFXDeviceContext::kWrapRepeat: out = GL_REPEAT; return true;
    case GFXDeviceContext::kWrapMirror: out = GL_MIRRORED_REPEAT; return true;
    case GFXDeviceContext::kWrapClamp:
    case GFXDeviceContext::kWrapClampBorder: out = GL_CLAMP_TO_EDGE; return true;
    default: return false;
    }
}

// The minification filter takes its texel filtering from the magnification
// code (linear when it is kMagLinear).
bool MapMinFilter(u32 code, bool linear, GLint& out)
{
    switch (code)
    {
    case GFXDeviceContext::kMinPoint:
    case GFXDeviceContext::kMinLinear: out = linear ? GL_LINEAR : GL_NEAREST; return true;
    case GFXDeviceContext::kMinPointMipPoint:
    case GFXDeviceContext::kMinLinearMipPoint:
        out = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        return true;
    case GFXDeviceContext::kMinPointMipLinear:
    case GFXDeviceContext::kMinLinearMipLinear:
        out = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        return true;
    default: return false;
    }
}

// Pieces of GL context state mirrored below, one word each.
enum GLStateWord : u32
{
    kGLBlend,
    kGLBlendFunc,
    kGLColorMask,
    kGLCullFace,
    kGLCullMode,
    kGLDepthTest,
    kGLDepthFunc,
    kGLDepthMask,
    kGLPolygonOffsetFill,
    kGLPolygonOffset,
    kGLClearColor,
    kGLUnpackAlignment,
    kGLStateWordCount
};

// What was last set of the GL context's viewport, active texture unit,
// program, buffer bindings, attribute arrays, texture bindings and the
// render states above, so that a run of draws sets each once (Mesa
// revalidates its vertex state whenever an array is enabled, disabled or
// re-pointed). A binding not known (another GL context was made current, or
// the state was forgotten) is set again explicitly.
struct GLBindings
{
    const void* pContext = nullptr; // the GL context these belong to
    u32 iGeneration = 0;            // and the making current they were known in
    bool bValid = false;
    bool bArrayBufferKnown = false;
    bool bElementBufferKnown = false;
    bool bProgramKnown = false;
    u32 iProgram = 0;
    u32 iArrayBuffer = 0;
    u32 iElementBuffer = 0;
    bool bViewportKnown = false;
    bool bActiveUnitKnown = false;
    u32 aViewport[4] = {};
    u32 iActiveUnit = 0; // index of the active texture unit
    u32 iKnownSlots = 0;   // slots whose array state below is what GL has
    u32 iEnabledSlots = 0; // of the known slots, those enabled
    u32 aBuffer[GFXDeviceContext::kStreamCount] = {};
    const void* aPointer[GFXDeviceContext::kStreamCount] = {};
    u32 aStride[GFXDeviceContext::kStreamCount] = {};
    u32 iFixedSlots = 0; // of the known slots, those pointed at as GL_FIXED
    u32 iKnownUnits = 0; // units whose 2D texture binding below is what GL has
    u32 aTexture[GFXDeviceContext::kMaxStages] = {};
    u32 iKnownStates = 0; // GLStateWord bits
    u32 aState[kGLStateWordCount] = {};
};

// The 2D texture parameters GL holds for a texture object.
enum : u32
{
    kTexWrapS,
    kTexWrapT,
    kTexMagFilter,
    kTexMinFilter,
    kTexParameterCount
};
const GLenum kTexParameterNames[kTexParameterCount] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MAG_FILTER,
                                                       GL_TEXTURE_MIN_FILTER};
struct TextureParameters
{
    GLint aValue[kTexParameterCount];
};

// Object state of the GL context: parameters of the textures and uniforms of
// the programs, kept from draw to draw and frame to frame. An object made,
// deleted or relinked drops its entry; another GL context drops them all.
struct GLObjects
{
    const void* pContext = nullptr;
    u32 iGeneration = 0;
    IntegerHashTable<TextureParameters> aTextures;
    IntegerHashTable<GLES2ProgramUniforms*> aPrograms;

    void RemoveAll()
    {
        for (u32 i = 0; i < aPrograms.GetCount(); ++i)
            QOV_FREE(GLES2ProgramUniforms, aPrograms.GetValueAt(i));
        aPrograms.RemoveAll();
        aTextures.RemoveAll();
    }
    void RemoveProgram(u32 program)
    {
        if (GLES2ProgramUniforms** p = aPrograms.Get(program))
        {
            QOV_FREE(GLES2ProgramUniforms, *p);
            aPrograms.Remove(program);
        }
    }
};

GLBindings g_oBindings;
GLObjects g_oObjects;
// Off, nothing is taken as known: every call goes out (pictures drawn both
// ways compare the mirror against the plain stream).
bool g_bMirror = true;

GLObjects& Objects()
{
    // Another context, or one made current again (the host may have
    // changed its objects in between), holds nothing known here.
    const void* context = GLES2Context::GetCurrent();
    const u32 generation = GLES2Context::GetCurrentGeneration();
    if (g_oObjects.pContext != context || g_oObjects.iGeneration != generation)
    {
        g_oObjects.RemoveAll();
        g_oObjects.pContext = context;
        g_oObjects.iGeneration = generation;
    }
    return g_oObjects;
}

GLBindings& Bindings()
{
    const void* context = GLES2Context::GetCurrent();
    const u32 generation = GLES2Context::GetCurrentGeneration();
    if (!g_oBindings.bValid || !g_bMirror || g_oBindings.pContext != context || g_oBindings.iGeneration != generation)
    {
        g_oBindings = GLBindings();
        g_oBindings.pContext = context;
        g_oBindings.iGeneration = generation;
        g_oBindings.bValid = true;
    }
    return g_oBindings;
}

void SelectTextureUnit(GLBindings& b, u32 unit)
{
    if (b.bActiveUnitKnown && b.iActiveUnit == unit)
        return;
    glActiveTexture(GL_TEXTURE0 + unit);
    b.bActiveUnitKnown = true;
    b.iActiveUnit = unit;
}

void BindTexture(GLBindings& b, u32 unit, u32 name)
{
    const u32 bit = 1u << unit;
    if ((b.iKnownUnits & bit) && b.aTexture[unit] == name)
        return;
    SelectTextureUnit(b, unit);
    glBindTexture(GL_TEXTURE_2D, name);
    b.iKnownUnits |= bit;
    b.aTexture[unit] = name;
}

// Sends the parameters of the texture bound on unit that it does not hold
// yet; a value below 0 leaves that parameter as it is.
void SetTextureParameters(GLBindings& b, u32 unit, u32 name, const GLint (&values)[kTexParameterCount])
{
    GLObjects& objects = Objects();
    TextureParameters* known = objects.aTextures.Get(name);
    if (!known)
    {
        TextureParameters unknown;
        for (GLint& v : unknown.aValue)
            v = -1;
        objects.aTextures.Add(name, unknown);
        known = objects.aTextures.Get(name);
        if (!known)
            return;
    }
    for (u32 i = 0; i < kTexParameterCount; ++i)
    {
        if (values[i] < 0 || (g_bMirror && known->aValue[i] == values[i]))
            continue;
        SelectTextureUnit(b, unit);
        glTexParameteri(GL_TEXTURE_2D, kTexParameterNames[i], values[i]);
        known->aValue[i] = values[i];
    }
}

// True (and the value noted) when the GL state word differs from value.
bool StateChanges(GLBindings& b, u32 word, u32 value)
{
    const u32 bit = 1u << word;
    if ((b.iKnownStates & bit) && b.aState[word] == value)
        return false;
    b.iKnownStates |= bit;
    b.aState[word] = value;
    return true;
}

void SetEnabled(GLBindings& b, u32 word, GLenum cap, u32 on)
{
    if (!StateChanges(b, word, on ? 1u : 0u))
        return;
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void SetColorMask(GLBindings& b, bool on)
{
    // Alpha is never written: the window's alpha stays opaque.
    if (StateChanges(b, kGLColorMask, on ? 1u : 0u))
        glColorMask(on, on, on, GL_FALSE);
}

void SetDepthMask(GLBindings& b, bool on)
{
    if (StateChanges(b, kGLDepthMask, on ? 1u : 0u))
        glDepthMask(on ? GL_TRUE : GL_FALSE);
}

} // namespace

void GFXDeviceContext::ApplyChanges_GLES2()
{
    if (!pDevice)
        return;
    GLBindings& b = Bindings();
    if (!b.bViewportKnown || std::memcmp(b.aViewport, aViewport, sizeof(aViewport)) != 0)
    {
        glViewport((GLint)aViewport[0], (GLint)aViewport[1], (GLsizei)aViewport[2], (GLsizei)aViewport[3]);
        std::memcpy(b.aViewport, aViewport, sizeof(aViewport));
        b.bViewportKnown = true;
    }

    // A dirty state reaches GL only where GL holds another value.
    u32& dirty = iDirtyRenderStates;
    if (dirty & (1u << kRSBlendEnable))
    {
        dirty &= ~(1u << kRSBlendEnable);
        SetEnabled(b, kGLBlend, GL_BLEND, aRenderStates[kRSBlendEnable]);
    }
    if (dirty & ((1u << kRSBlendSrc) | (1u << kRSBlendDst)))
    {
        dirty &= ~((1u << kRSBlendSrc) | (1u << kRSBlendDst));
        // Codes without a GL factor here (source 2 and 6, destination 3)
        // leave the blend function as it was.
        GLenum src, dst;
        if (MapSourceBlend(aRenderStates[kRSBlendSrc], src) && MapDestinationBlend(aRenderStates[kRSBlendDst], dst) &&
            StateChanges(b, kGLBlendFunc, (u32)src << 16 | (u32)dst))
            glBlendFunc(src, dst);
    }
    if (dirty & (1u << kRSColorWrite))
    {
        dirty &= ~(1u << kRSColorWrite);
        SetColorMask(b, aRenderStates[kRSColorWrite] != 0);
    }
    if (dirty & (1u << kRSCullEnable))
    {
        dirty &= ~(1u << kRSCullEnable);
        SetEnabled(b, kGLCullFace, GL_CULL_FACE, aRenderStates[kRSCullEnable]);
    }
    if (dirty & (1u << kRSCullFace))
    {
        dirty &= ~(1u << kRSCullFace);
        const u32 face = aRenderStates[kRSCullFace];
        if ((face == kCullFront || face == kCullBack) && StateChanges(b, kGLCullMode, face))
            glCullFace(face == kCullFront ? GL_FRONT : GL_BACK);
    }
    if (dirty & (1u << kRSDepthTest))
    {
        dirty &= ~(1u << kRSDepthTest);
        SetEnabled(b, kGLDepthTest, GL_DEPTH_TEST, aRenderStates[kRSDepthTest]);
    }
    if (dirty & (1u << kRSDepthFunc))
    {
        dirty &= ~(1u << kRSDepthFunc);
        const u32 func = aRenderStates[kRSDepthFunc];
        if ((func == kCompareLessEqual || func == kCompareGreater) && StateChanges(b, kGLDepthFunc, func))
            glDepthFunc(func == kCompareLessEqual ? GL_LEQUAL : GL_GREATER);
    }
    if (dirty & (1u << kRSDepthWrite))
    {
        dirty &= ~(1u << kRSDepthWrite);
        SetDepthMask(b, aRenderStates[kRSDepthWrite] != 0);
    }
    if (dirty & (1u << kRSPolygonOffsetEnable))
    {
        dirty &= ~(1u << kRSPolygonOffsetEnable);
        SetEnabled(b, kGLPolygonOffsetFill, GL_POLYGON_OFFSET_FILL, aRenderStates[kRSPolygonOffsetEnable]);
    }
    if (dirty & (1u << kRSPolygonOffset))
    {
        dirty &= ~(1u << kRSPolygonOffset);
        if (StateChanges(b, kGLPolygonOffset, aRenderStates[kRSPolygonOffset]))
        {
            const f32 offset = GetRenderStateF(kRSPolygonOffset);
            glPolygonOffset(offset, offset);
        }
    }

    if (iLinkedProgram && pSamplerLocations)
    {
        UseProgram_GLES2(iLinkedProgram);
        GLES2ProgramUniforms* program = GetProgramUniforms_GLES2(iLinkedProgram);
        const u32 units = pDevice->oCaps.iTextureUnits;
        iTextureStageCount = units > kMaxStages ? kMaxStages : units;
        for (u32 i = 0; i < iTextureStageCount; ++i)
        {
            const TextureStage& stage = aStages[i];
            BindTexture(b, i, stage.iTexture);
            if (pSamplerLocations[i] < 0)
                continue;
            // Sampler i reads unit i: set once in the program's life.
            if (!program || !(program->iSamplersSet & (1u << i)))
            {
                glUniform1i(pSamplerLocations[i], (GLint)i);
                if (program)
                    program->iSamplersSet |= 1u << i;
            }
            if (!stage.iTexture)
                continue;
            GLint values[kTexParameterCount] = {-1, -1, -1, -1};
            MapWrap(stage.aStates[kSSWrapU], values[kTexWrapS]);
            MapWrap(stage.aStates[kSSWrapV], values[kTexWrapT]);
            const u32 mag = stage.aStates[kSSMagFilter];
            if (mag == kMagPoint || mag == kMagLinear)
            {
                values[kTexMagFilter] = mag == kMagLinear ? GL_LINEAR : GL_NEAREST;
                MapMinFilter(stage.aStates[kSSMinFilter], mag == kMagLinear, values[kTexMinFilter]);
            }
            SetTextureParameters(b, i, stage.iTexture, values);
        }
    }
    iTextureStageCount = 0;
    // Outside this function unit 0 is the active one (texture uploads bind
    // there); switching costs a call only where a higher unit changed.
    SelectTextureUnit(b, 0);
}

void GFXDeviceContext::Clear_GLES2(bool color, bool depth, bool stencil, u32 color32)
{
    GLBindings& b = Bindings();
    SetColorMask(b, color);
    SetDepthMask(b, depth);
    if (StateChanges(b, kGLClearColor, color32))
        glClearColor((float)((color32 >> 24) & 0xFF) / 255.0f, (float)((color32 >> 16) & 0xFF) / 255.0f,
                     (float)((color32 >> 8) & 0xFF) / 255.0f, (float)(color32 & 0xFF) / 255.0f);
    GLbitfield mask = 0;
    if (color)
        mask |= GL_COLOR_BUFFER_BIT;
    if (depth)
        mask |= GL_DEPTH_BUFFER_BIT;
    if (stencil)
        mask |= GL_STENCIL_BUFFER_BIT;
    if (mask)
        glClear(mask);
    // The clear's masks stay in GL, and the context's own are marked for the
    // next apply: a draw after a clear in mid-frame (the HUD's depth clear)
    // would otherwise run with the clear's masks while the context believes
    // its own are in place, writing colour or depth it was told not to.
    iDirtyRenderStates |= (1u << kRSColorWrite) | (1u << kRSDepthWrite);
}

void GFXDeviceContext::Flush_GLES2(bool)
{
    glFlush();
}

bool GFXDeviceContext::Swap_GLES2()
{
    // The host's GL context presents (the window's buffer swap).
    GLES2Context* context = GLES2Context::GetCurrent();
    const bool presented = !context || context->Swap();
    // Between frames the host may present a frame of its own (the launcher
    // blanks the window when a movie starts), clearing with its colour and a
    // mask that writes alpha: those two are set again by the next frame.
    // Nothing else of the GL state is touched outside the device.
    g_oBindings.iKnownStates &= ~((1u << kGLColorMask) | (1u << kGLClearColor));
    return presented;
}

void GFXDeviceContext::BindBuffer_GLES2(u32 target, u32 name)
{
    GLBindings& b = Bindings();
    if (target == GL_ARRAY_BUFFER)
    {
        if (b.bArrayBufferKnown && b.iArrayBuffer == name)
            return;
        b.bArrayBufferKnown = true;
        b.iArrayBuffer = name;
    }
    else if (target == GL_ELEMENT_ARRAY_BUFFER)
    {
        if (b.bElementBufferKnown && b.iElementBuffer == name)
            return;
        b.bElementBufferKnown = true;
        b.iElementBuffer = name;
    }
    glBindBuffer((GLenum)target, name);
}

void GFXDeviceContext::SetUnpackAlignment_GLES2(u32 alignment)
{
    if (StateChanges(Bindings(), kGLUnpackAlignment, alignment))
        glPixelStorei(GL_UNPACK_ALIGNMENT, (GLint)alignment);
}

void GFXDeviceContext::UseProgram_GLES2(u32 program)
{
    GLBindings& b = Bindings();
    if (b.bProgramKnown && b.iProgram == program)
        return;
    b.bProgramKnown = true;
    b.iProgram = program;
    glUseProgram(program);
}

GLES2ProgramUniforms* GFXDeviceContext::GetProgramUniforms_GLES2(u32 program)
{
    // Without a record every value is sent.
    if (!program || !g_bMirror)
        return nullptr;
    GLObjects& objects = Objects();
    if (GLES2ProgramUniforms** known = objects.aPrograms.Get(program))
        return *known;
    GLES2ProgramUniforms* record = nullptr;
    if (!QOV_ALLOC(GLES2ProgramUniforms, record, 0) || !record)
        return nullptr;
    if (!objects.aPrograms.Add(program, record))
    {
        QOV_FREE(GLES2ProgramUniforms, record);
        return nullptr;
    }
    return record;
}

void GFXDeviceContext::BindTexture_GLES2(u32 unit, u32 name)
{
    if (unit >= kMaxStages)
        return;
    GLBindings& b = Bindings();
    SelectTextureUnit(b, unit);
    BindTexture(b, unit, name);
}

void GFXDeviceContext::SetTextureParameters_GLES2(u32 unit, u32 name, i32 wrapS, i32 wrapT, i32 mag, i32 min)
{
    if (unit >= kMaxStages)
        return;
    GLBindings& b = Bindings();
    SelectTextureUnit(b, unit);
    BindTexture(b, unit, name);
    const GLint values[kTexParameterCount] = {wrapS, wrapT, mag, min};
    SetTextureParameters(b, unit, name, values);
}

void GFXDeviceContext::ForgetTexture_GLES2(u32 name)
{
    // A deleted texture is unbound from every unit, and its name may come
    // back for another texture with GL's default parameters.
    Objects().aTextures.Remove(name);
    GLBindings& b = Bindings();
    for (u32 unit = 0; unit < kMaxStages; ++unit)
        if (b.aTexture[unit] == name)
            b.aTexture[unit] = 0;
}

void GFXDeviceContext::ForgetProgram_GLES2(u32 program)
{
    // A relinked or deleted program holds no uniform value known here; a
    // deleted current program stays in use until another one is.
    Objects().RemoveProgram(program);
}

void GFXDeviceContext::ForgetDeletedProgram_GLES2(u32 program)
{
    Objects().RemoveProgram(program);
    GLBindings& b = Bindings();
    if (b.iProgram == program)
        b.bProgramKnown = false;
}

void GFXDeviceContext::ForgetBuffer_GLES2(u32 name)
{
    // Deleting a buffer unbinds it from the binding points and the
    // attribute arrays of the current context.
    GLBindings& b = Bindings();
    if (b.iArrayBuffer == name)
        b.iArrayBuffer = 0;
    if (b.iElementBuffer == name)
        b.iElementBuffer = 0;
    for (u32 slot = 0; slot < kStreamCount; ++slot)
        if (b.aBuffer[slot] == name)
            b.iKnownSlots &= ~(1u << slot);
}

void GFXDeviceContext::ForgetBindings_GLES2()
{
    g_oBindings.bValid = false;
}

void GFXDeviceContext::ForgetAll_GLES2()
{
    g_oBindings.bValid = false;
    g_oObjects.RemoveAll();
}

void GFXDeviceContext::SetStateMirror_GLES2(bool on)
{
    ForgetAll_GLES2();
    g_bMirror = on;
}

void GFXDeviceContext::SetupStreams_GLES2()
{
    GLBindings& b = Bindings();
    for (u32 slot : kStreamOrder)
    {
        const StreamAttribute& a = kStreamAttributes[slot];
        const u32 bit = 1u << slot;
        const bool known = (b.iKnownSlots & bit) != 0;
        const bool enabled = (b.iEnabledSlots & bit) != 0;
        const u32 buffer = aStreamBuffers[slot];
        const void* pointer = nullptr;
        if (buffer)
            pointer = reinterpret_cast<const void*>((uintptr_t)aStreamOffsets[slot]);
        else if (aStreamPointers[slot])
            pointer = static_cast<const u8*>(aStreamPointers[slot]) + aStreamOffsets[slot];
        else
        {
            // Not used by this draw: off, so that no array points at memory
            // the draw does not own.
            if (!known || enabled)
                glDisableVertexAttribArray(a.iLocation);
            b.iKnownSlots |= bit;
            b.iEnabledSlots &= ~bit;
            continue;
        }
        const u32 stride = aStreamStrides[slot];
        const u32 fixed = iFixedPointStreams & bit;
        if (!known || b.aBuffer[slot] != buffer || b.aPointer[slot] != pointer || b.aStride[slot] != stride ||
            (b.iFixedSlots & bit) != fixed)
        {
            BindBuffer_GLES2(GL_ARRAY_BUFFER, buffer);
            glVertexAttribPointer(a.iLocation, a.iComponents, fixed ? (GLenum)GL_FIXED : a.eType, a.bNormalized,
                                  (GLsizei)stride, pointer);
            b.aBuffer[slot] = buffer;
            b.aPointer[slot] = pointer;
            b.aStride[slot] = stride;
            b.iFixedSlots = (b.iFixedSlots & ~bit) | fixed;
        }
        if (!known || !enabled)
            glEnableVertexAttribArray(a.iLocation);
        b.iKnownSlots |= bit;
        b.iEnabledSlots |= bit;
    }
}

void GFXDeviceContext::CloseStreams_GLES2()
{
    // Arrays that read the caller's memory are switched off after the draw:
    // that memory may be gone before the next one. Arrays in buffers stay
    // as they are for the next draw.
    GLBindings& b = Bindings();
    for (u32 slot : kStreamOrder)
    {
        const u32 bit = 1u << slot;
        if ((b.iEnabledSlots & bit) && !b.aBuffer[slot])
        {
            glDisableVertexAttribArray(kStreamAttributes[slot].iLocation);
            b.iEnabledSlots &= ~bit;
        }
    }
}

void GFXDeviceContext::DrawPrimitive_GLES2(u32 mode, u32 first, u32 count)
{
    if (!iLinkedProgram || !pVertexConstantLocations || !pFragmentConstantLocations)
        return;
    SetupStreams_GLES2();
    SetupShaders_GLES2();
    glDrawArrays(mode, (GLint)first, (GLsizei)count);
    CloseStreams_GLES2();
}

void GFXDeviceContext::DrawIndexedPrimitivePointer_GLES2(u32 mode, u32 byteOffset, u32 count, u32 indexType,
                                                         const void* indices)
{
    // No index pointer draws nothing: with no index buffer bound GL would
    // read the indices at the address the byte offset makes.
    if (!iLinkedProgram || !pVertexConstantLocations || !pFragmentConstantLocations || !indices)
        return;
    SetupStreams_GLES2();
    SetupShaders_GLES2();
    BindBuffer_GLES2(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDrawElements(mode, (GLsizei)count, indexType, static_cast<const u8*>(indices) + byteOffset);
    CloseStreams_GLES2();
}

void GFXDeviceContext::DrawIndexedPrimitiveBuffer_GLES2(u32 mode, u32 byteOffset, u32 count, u32 indexType,
                                                        u32 indexBuffer)
{
    if (!iLinkedProgram || !pVertexConstantLocations || !pFragmentConstantLocations)
        return;
    SetupStreams_GLES2();
    SetupShaders_GLES2();
    BindBuffer_GLES2(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glDrawElements(mode, (GLsizei)count, indexType, reinterpret_cast<const void*>((uintptr_t)byteOffset));
    CloseStreams_GLES2();
}

} // namespace EngineCore
} // namespace Halvane
