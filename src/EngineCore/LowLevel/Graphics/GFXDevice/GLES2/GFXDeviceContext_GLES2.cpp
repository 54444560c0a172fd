// The GLES2 side of the context cache: changed render states to GL calls,
// clears, vertex attribute streams and draw calls.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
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

// What was last set of the GL context's viewport, active texture unit,
// program, buffer bindings and attribute arrays, so that a run of draws from
// one vertex buffer sets them once (Mesa revalidates its vertex state
// whenever an array is enabled, disabled or re-pointed). A binding not known
// (another GL context was made current, or the state was forgotten) is set
// again explicitly.
struct GLBindings
{
    const void* pContext = nullptr; // the GL context these belong to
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
};

GLBindings g_oBindings;
u32 g_iProgramGeneration = 1;

GLBindings& Bindings()
{
    const void* context = GLES2Context::GetCurrent();
    if (!g_oBindings.bValid || g_oBindings.pContext != context)
    {
        g_oBindings = GLBindings();
        g_oBindings.pContext = context;
        g_oBindings.bValid = true;
        ++g_iProgramGeneration;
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

void SetEnabled(GLenum cap, u32 on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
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

    u32& dirty = iDirtyRenderStates;
    if (dirty & (1u << kRSBlendEnable))
    {
        dirty &= ~(1u << kRSBlendEnable);
        SetEnabled(GL_BLEND, aRenderStates[kRSBlendEnable]);
    }
    if (dirty & ((1u << kRSBlendSrc) | (1u << kRSBlendDst)))
    {
        dirty &= ~((1u << kRSBlendSrc) | (1u << kRSBlendDst));
        // Codes without a GL factor here (source 2 and 6, destination 3)
        // leave the blend function as it was.
        GLenum src, dst;
        if (MapSourceBlend(aRenderStates[kRSBlendSrc], src) && MapDestinationBlend(aRenderStates[kRSBlendDst], dst))
            glBlendFunc(src, dst);
    }
    if (dirty & (1u << kRSColorWrite))
    {
        dirty &= ~(1u << kRSColorWrite);
        // Alpha is never written: the window's alpha stays opaque.
        const GLboolean on = aRenderStates[kRSColorWrite] ? GL_TRUE : GL_FALSE;
        glColorMask(on, on, on, GL_FALSE);
    }
    if (dirty & (1u << kRSCullEnable))
    {
        dirty &= ~(1u << kRSCullEnable);
        SetEnabled(GL_CULL_FACE, aRenderStates[kRSCullEnable]);
    }
    if (dirty & (1u << kRSCullFace))
    {
        dirty &= ~(1u << kRSCullFace);
        if (aRenderStates[kRSCullFace] == kCullFront)
            glCullFace(GL_FRONT);
        else if (aRenderStates[kRSCullFace] == kCullBack)
            glCullFace(GL_BACK);
    }
    if (dirty & (1u << kRSDepthTest))
    {
        dirty &= ~(1u << kRSDepthTest);
        SetEnabled(GL_DEPTH_TEST, aRenderStates[kRSDepthTest]);
    }
    if (dirty & (1u << kRSDepthFunc))
    {
        dirty &= ~(1u << kRSDepthFunc);
        if (aRenderStates[kRSDepthFunc] == kCompareLessEqual)
            glDepthFunc(GL_LEQUAL);
        else if (aRenderStates[kRSDepthFunc] == kCompareGreater)
            glDepthFunc(GL_GREATER);
    }
    if (dirty & (1u << kRSDepthWrite))
    {
        dirty &= ~(1u << kRSDepthWrite);
        glDepthMask(aRenderStates[kRSDepthWrite] ? GL_TRUE : GL_FALSE);
    }
    if (dirty & (1u << kRSPolygonOffsetEnable))
    {
        dirty &= ~(1u << kRSPolygonOffsetEnable);
        SetEnabled(GL_POLYGON_OFFSET_FILL, aRenderStates[kRSPolygonOffsetEnable]);
    }
    if (dirty & (1u << kRSPolygonOffset))
    {
        dirty &= ~(1u << kRSPolygonOffset);
        const f32 offset = GetRenderStateF(kRSPolygonOffset);
        glPolygonOffset(offset, offset);
    }

    if (iLinkedProgram && pSamplerLocations)
    {
        UseProgram_GLES2(iLinkedProgram);
        const u32 units = pDevice->oCaps.iTextureUnits;
        iTextureStageCount = units > kMaxStages ? kMaxStages : units;
        for (u32 i = 0; i < iTextureStageCount; ++i)
        {
            const TextureStage& stage = aStages[i];
            // A unit the program does not sample and no texture is set on
            // is left as it is.
            if (pSamplerLocations[i] < 0 && !stage.iTexture)
                continue;
            SelectTextureUnit(b, i);
            glBindTexture(GL_TEXTURE_2D, stage.iTexture);
            if (pSamplerLocations[i] < 0)
                continue;
            glUniform1i(pSamplerLocations[i], (GLint)i);
            if (!stage.iTexture)
                continue;
            GLint wrap;
            if (MapWrap(stage.aStates[kSSWrapU], wrap))
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
            if (MapWrap(stage.aStates[kSSWrapV], wrap))
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            const u32 mag = stage.aStates[kSSMagFilter];
            if (mag != kMagPoint && mag != kMagLinear)
                continue;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == kMagLinear ? GL_LINEAR : GL_NEAREST);
            GLint min;
            if (MapMinFilter(stage.aStates[kSSMinFilter], mag == kMagLinear, min))
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        }
    }
    iTextureStageCount = 0;
    // Outside this function unit 0 is the active one (texture uploads bind
    // there).
    SelectTextureUnit(b, 0);
}

void GFXDeviceContext::Clear_GLES2(bool color, bool depth, bool stencil, u32 color32)
{
    const GLboolean c = color ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, GL_FALSE);
    glDepthMask(depth ? GL_TRUE : GL_FALSE);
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
}

void GFXDeviceContext::Flush_GLES2(bool)
{
    glFlush();
}

void GFXDeviceContext::Swap_GLES2()
{
    // The host's GL context presents (the window's buffer swap).
    if (GLES2Context* context = GLES2Context::GetCurrent())
        context->Swap();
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

void GFXDeviceContext::UseProgram_GLES2(u32 program)
{
    GLBindings& b = Bindings();
    if (b.bProgramKnown && b.iProgram == program)
        return;
    b.bProgramKnown = true;
    b.iProgram = program;
    ++g_iProgramGeneration;
    glUseProgram(program);
}

u32 GFXDeviceContext::GetProgramGeneration_GLES2()
{
    Bindings();
    return g_iProgramGeneration;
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
        if (!known || b.aBuffer[slot] != buffer || b.aPointer[slot] != pointer || b.aStride[slot] != stride)
        {
            BindBuffer_GLES2(GL_ARRAY_BUFFER, buffer);
            glVertexAttribPointer(a.iLocation, a.iComponents, a.eType, a.bNormalized, (GLsizei)stride, pointer);
            b.aBuffer[slot] = buffer;
            b.aPointer[slot] = pointer;
            b.aStride[slot] = stride;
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
