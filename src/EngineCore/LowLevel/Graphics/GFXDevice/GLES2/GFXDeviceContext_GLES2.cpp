// The GLES2 side of the context cache: changed render states to GL calls,
// clears, vertex attribute streams and draw calls.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>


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

void SetEnabled(GLenum cap, u32 on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void SetColorMask(bool on)
{
    // Alpha is never written: the window's alpha stays opaque.
    glColorMask(on, on, on, GL_FALSE);
}

} // namespace

void GFXDeviceContext::ApplyChanges_GLES2()
{
    if (!pDevice)
        return;
    glViewport((GLint)aViewport[0], (GLint)aViewport[1], (GLsizei)aViewport[2], (GLsizei)aViewport[3]);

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
        SetColorMask(aRenderStates[kRSColorWrite] != 0);
    }
    if (dirty & (1u << kRSCullEnable))
    {
        dirty &= ~(1u << kRSCullEnable);
        SetEnabled(GL_CULL_FACE, aRenderStates[kRSCullEnable]);
    }
    if (dirty & (1u << kRSCullFace))
    {
        dirty &= ~(1u << kRSCullFace);
        const u32 face = aRenderStates[kRSCullFace];
        if (face == kCullFront || face == kCullBack)
            glCullFace(face == kCullFront ? GL_FRONT : GL_BACK);
    }
    if (dirty & (1u << kRSDepthTest))
    {
        dirty &= ~(1u << kRSDepthTest);
        SetEnabled(GL_DEPTH_TEST, aRenderStates[kRSDepthTest]);
    }
    if (dirty & (1u << kRSDepthFunc))
    {
        dirty &= ~(1u << kRSDepthFunc);
        const u32 func = aRenderStates[kRSDepthFunc];
        if (func == kCompareLessEqual || func == kCompareGreater)
            glDepthFunc(func == kCompareLessEqual ? GL_LEQUAL : GL_GREATER);
    }
    if (dirty & (1u << kRSDepthWrite))
    {
        dirty &= ~(1u << kRSDepthWrite);
        glDepthMask(aRenderStates[kRSDepthWrite] != 0 ? GL_TRUE : GL_FALSE);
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
        glUseProgram(iLinkedProgram);
        const u32 units = pDevice->oCaps.iTextureUnits;
        iTextureStageCount = units > kMaxStages ? kMaxStages : units;
        for (u32 i = 0; i < iTextureStageCount; ++i)
        {
            const TextureStage& stage = aStages[i];
            glActiveTexture(GL_TEXTURE0 + i);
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
            if (mag == kMagPoint || mag == kMagLinear)
            {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == kMagLinear ? GL_LINEAR : GL_NEAREST);
                GLint min;
                if (MapMinFilter(stage.aStates[kSSMinFilter], mag == kMagLinear, min))
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            }
        }
        glActiveTexture(GL_TEXTURE0);
    }
    iTextureStageCount = 0;
}

void GFXDeviceContext::Clear_GLES2(bool color, bool depth, bool stencil, u32 color32)
{
    SetColorMask(color);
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
    glClear(mask);
    // The clear leaves GL's write masks as it set them, while the context's
    // words keep their values: without their dirty bits the next draws
    // would write colour or depth against what the context holds.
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
    return !context || context->Swap();
}

void GFXDeviceContext::SetupStreams_GLES2()
{
    for (u32 slot : kStreamOrder)
    {
        const StreamAttribute& a = kStreamAttributes[slot];
        const u32 bit = 1u << slot;
        const u32 buffer = aStreamBuffers[slot];
        const void* pointer = nullptr;
        if (buffer)
            pointer = reinterpret_cast<const void*>((uintptr_t)aStreamOffsets[slot]);
        else if (aStreamPointers[slot])
            pointer = static_cast<const u8*>(aStreamPointers[slot]) + aStreamOffsets[slot];
        else
            continue;
        const u32 stride = aStreamStrides[slot];
        const u32 fixed = iFixedPointStreams & bit;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glVertexAttribPointer(a.iLocation, a.iComponents, fixed ? (GLenum)GL_FIXED : a.eType, a.bNormalized,
                              (GLsizei)stride, pointer);
        glEnableVertexAttribArray(a.iLocation);
    }
}

void GFXDeviceContext::CloseStreams_GLES2()
{
    for (u32 slot : kStreamOrder)
        if (aStreamBuffers[slot] || aStreamPointers[slot])
            glDisableVertexAttribArray(kStreamAttributes[slot].iLocation);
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
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glDrawElements(mode, (GLsizei)count, indexType, reinterpret_cast<const void*>((uintptr_t)byteOffset));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    CloseStreams_GLES2();
}

} // namespace EngineCore
} // namespace Halvane
