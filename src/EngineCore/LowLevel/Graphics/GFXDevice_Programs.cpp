// GPU program management of the device: the packed program keys, the six
// program caches, the find-or-build protocol that makes a program current
// in the current context, and the teardown of the caches.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

#include <type_traits>
#include <utility>

namespace Halvane {
namespace EngineCore {

namespace {

// Turns a pair of vertex and fragment identifiers into shader and program ids in the current
// GFXDeviceContext. Both setup calls go through SetupLinkedProgram, which finds or builds the
// vertex shader, then the fragment shader and, on devices with linked programs, the pair of them.
// Builders hand their results back through the caches, so a lookup is repeated after a build. The
// context borrows the location tables of a linked record, so emptying the linked caches must also
// clear the current context. Teardown only deletes and empties; programs come back with the next
// setup call that asks for them.
void UseLinkedProgram(GFXDeviceContext* ctx, const GFXDevice::LinkedProgram& p)
{
    ctx->iLinkedProgram = p.iProgram;
    ctx->pVertexConstantLocations = p.aVertexConstantLocations;
    ctx->pFragmentConstantLocations = p.aFragmentConstantLocations;
    ctx->pSamplerLocations = p.aSamplerLocations;
}

// Frees every real shader of one cache (neither 0 nor the failed -1) and
// empties it.
template <typename Record>
void DestroyShaderCacheOf(GFXDevice& device, IntegerHashTable<Record>& cache, bool (GFXDevice::*destroy)(u32))
{
    for (u32 i = 0; i < cache.GetCount(); ++i)
    {
        const Record& p = cache.GetValueAt(i);
        // A skipped record owns no shader, so its device memory is not reported as removed either.
        if (p.iShader == 0 || p.iShader == -1)
            continue;
        Memory::RemoveDeviceAlloc(MemoryCategory::kShaders, p.iDeviceMemory);
        (device.*destroy)((u32)p.iShader);
    }
    // Runs whatever the destroy calls returned, so no record outlives its shader and the next
    // lookup builds afresh.
    cache.RemoveAll();
}

} // namespace

// Packs the configuration into bits 0 to 30. One directional light (1 << 3), vertex colours (1 <<
// 7) and fog (1 << 24) give 0x01000088. A field wider than its slot would spill into its neighbour
// and select another program.
u32 GFXDevice::GetGenericVertexProgramID(const VPUConfig& c) const
{
    if (!oCaps.bSupportsVertexPrograms)
        return 0;
    // Bytes are ORed in unmasked: the configuration keeps each in its width.
    return (u32)c.iSkinInfluences | (u32)c.iDirLights << 3 | (u32)c.iPntLights << 5 | (u32)c.bVertexColors << 7 |
           (u32)c.bPerPixelLighting << 8 | (u32)c.aTexGen[0] << 9 | (u32)c.aTexMatrix[0] << 11 |
           (u32)c.aTexGen[1] << 12 | (u32)c.aTexMatrix[1] << 14 | (u32)c.aTexGen[2] << 15 |
           (u32)c.aTexMatrix[2] << 17 | (u32)c.aTexGen[3] << 18 | (u32)c.aTexMatrix[3] << 20 |
           (u32)c.bTangents << 21 | (u32)c.bLightMapCoords << 22 | (u32)c.bVertexAlpha << 23 | (u32)c.bFog << 24 |
           (u32)c.bHeightFog << 25 | (u32)c.bSecondTexCoords << 26 | (u32)c.bEyeNormal << 27 |
           (u32)c.bShadowDrawing << 28 | (u32)c.bShadowNormalAttenuation << 29 | (u32)c.bBlackSpecular << 30;
}

// Same scheme as the vertex key, with the effect mode in the low eight bits. Effect mode 2, one
// directional light (1 << 10) and a normal map (1 << 15) give 0x8402.
u32 GFXDevice::GetGenericFragmentProgramID(const FPUConfig& c) const
{
    // 0 is also the key of an all-zero configuration, so the value alone does not tell the two
    // cases apart.
    if (!oCaps.bSupportsFragmentPrograms)
        return 0;
    return (u32)c.iEffectMode | (u32)c.bVertexColor << 8 | (u32)c.bFog << 9 | (u32)c.iDirLights << 10 |
           (u32)c.iPntLights << 12 | (u32)c.bSpecularMap << 14 | (u32)c.bNormalMap << 15 |
           (u32)c.bSharpLighting << 16 | (u32)c.bSpecular << 17 | (u32)c.bNormalMapOnBaseUVs << 18 |
           (u32)c.bSpecularMapOnBaseUVs << 19 | (u32)c.bParallax << 20 | (u32)c.bLightMap << 21 |
           (u32)c.bTwoChannelNormalMap << 22 | (u32)c.bEffectWeightedByBaseAlpha << 23 |
           (u32)c.bFresnelOpacity << 24 | (u32)c.bFresnelColor << 25 | (u32)c.bFresnelOpacityInverted << 26 |
           (u32)c.bFresnelReserved << 27 | (u32)c.bEffectStrengthBelowOne << 28 |
           (u32)c.bNormalStrengthBelowOne << 29 | (u32)c.bAlphaTest << 30;
}

// Dispatchers: only the GLES2 back end builds programs; every other
// selector has no back end and fails.
#define QOV_PROGRAM_DISPATCH(name, params, args)                                                                       \
    bool GFXDevice::name params { return eDriver == kDriverOpenGLES2 && name##_GLES2 args; }

// Each line defines one member function; the && keeps the GLES2 function from being called under
// another driver. Parameter lists come in their own parentheses so that their commas stay inside
// one macro argument.
QOV_PROGRAM_DISPATCH(CreateGenericVertexProgram, (u32 key), (key))
QOV_PROGRAM_DISPATCH(CreateGenericFragmentProgram, (u32 key), (key))
QOV_PROGRAM_DISPATCH(CreateSpecialVertexProgram, (u32 number), (number))
QOV_PROGRAM_DISPATCH(CreateSpecialFragmentProgram, (u32 number), (number))
QOV_PROGRAM_DISPATCH(CreateGenericLinkedProgram, (u64 key), (key))
QOV_PROGRAM_DISPATCH(CreateSpecialLinkedProgram, (u64 key), (key))
QOV_PROGRAM_DISPATCH(CompileVertexProgram, (VertexProgram & program, const char* text), (program, text))
QOV_PROGRAM_DISPATCH(CompileFragmentProgram, (FragmentProgram & program, const char* text), (program, text))
QOV_PROGRAM_DISPATCH(DestroyVertexProgram, (u32 id), (id))
QOV_PROGRAM_DISPATCH(DestroyFragmentProgram, (u32 id), (id))
QOV_PROGRAM_DISPATCH(DestroyLinkedProgram, (u32 id), (id))

#undef QOV_PROGRAM_DISPATCH

void GFXDevice::DestroyVertexPrograms()
{
    DestroyShaderCacheOf(*this, m_oGenericVertexPrograms, &GFXDevice::DestroyVertexProgram);
    DestroyShaderCacheOf(*this, m_oSpecialVertexPrograms, &GFXDevice::DestroyVertexProgram);
}

void GFXDevice::DestroyFragmentPrograms()
{
    DestroyShaderCacheOf(*this, m_oGenericFragmentPrograms, &GFXDevice::DestroyFragmentProgram);
    DestroyShaderCacheOf(*this, m_oSpecialFragmentPrograms, &GFXDevice::DestroyFragmentProgram);
}

void GFXDevice::DestroyLinkedPrograms()
{
    // Linked records have 64-bit keys and an unsigned program id, so they need their own loop; the
    // failure mark is tested here as 0xFFFFFFFF.
    IntegerHashTable64<LinkedProgram>* caches[2] = {&m_oGenericLinkedPrograms, &m_oSpecialLinkedPrograms};
    for (IntegerHashTable64<LinkedProgram>* cache : caches)
    {
        for (u32 i = 0; i < cache->GetCount(); ++i)
        {
            const u32 id = cache->GetValueAt(i).iProgram;
            if (id != 0 && id != 0xFFFFFFFFu)
                DestroyLinkedProgram(id);
        }
        cache->RemoveAll();
    }
    // A context must not keep pointing into the emptied records.
    if (GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent())
        GFXDevicePass::ClearLinkedProgram(*ctx);
}

// Builds nothing itself: with all six caches empty, the next SetupLinkedProgram misses and
// compiles again. Remembered failures of special programs go too, so those get a new attempt.
bool GFXDevice::ReloadShaders()
{
    DestroyVertexPrograms();
    DestroyFragmentPrograms();
    DestroyLinkedPrograms();
    return true;
}

// Finds key in cache, building it on a miss (a build that fails leaves
// nothing, or a special program's remembered failure, to find).
template <typename Cache, typename Key>
const typename std::remove_reference<decltype(*std::declval<Cache>().Get(Key()))>::type*
FindOrCreate(GFXDevice& device, Cache& cache, Key key, bool (GFXDevice::*create)(Key))
{
    // A remembered failure counts as a hit, which spares a new compilation on each draw.
    if (auto* found = cache.Get(key))
        return found;
    (device.*create)(key);
    // The builder's result is ignored; what it left in the cache decides, and null means that
    // nothing was stored.
    return cache.Get(key);
}

// Makes the pair v and f current. For generic programs they are packed keys, for special ones
// program numbers. A step that finds no record zeroes its own words in the context and returns
// false at once, so later steps do not run.
bool GFXDevice::SetupLinkedProgram(bool special, u32 v, u32 f)
{
    GFXDeviceContext* ctx = GFXDeviceContext::GetCurrent();
    if (!ctx)
        return false;

    // Generic and special programs live in separate tables, so generic key 5 and special number 5
    // do not collide.
    const VertexProgram* vp =
        special ? FindOrCreate(*this, m_oSpecialVertexPrograms, v, &GFXDevice::CreateSpecialVertexProgram)
                : FindOrCreate(*this, m_oGenericVertexPrograms, v, &GFXDevice::CreateGenericVertexProgram);
    if (!vp)
    {
        ctx->iVertexShader = 0;
        return false;
    }
    // May be -1: a special program whose compilation failed stays
    // remembered (its link then fails without another attempt).
    ctx->iVertexShader = (u32)vp->iShader;

    const FragmentProgram* fp =
        special ? FindOrCreate(*this, m_oSpecialFragmentPrograms, f, &GFXDevice::CreateSpecialFragmentProgram)
                : FindOrCreate(*this, m_oGenericFragmentPrograms, f, &GFXDevice::CreateGenericFragmentProgram);
    if (!fp)
    {
        ctx->iFragmentShader = 0;
        return false;
    }
    ctx->iFragmentShader = (u32)fp->iShader;

    // Without linked programs the two separate shader ids are all that is needed.
    if (!oCaps.bLinkedPrograms)
        return true;
    // The vertex half sits in the low 32 bits: v = 0x88 and f = 0x402 give 0x0000040200000088. The
    // builder receives only this key, so both halves must be recoverable from it.
    const u64 key = (u64)v | (u64)f << 32;
    const LinkedProgram* lp =
        special ? FindOrCreate(*this, m_oSpecialLinkedPrograms, key, &GFXDevice::CreateSpecialLinkedProgram)
                : FindOrCreate(*this, m_oGenericLinkedPrograms, key, &GFXDevice::CreateGenericLinkedProgram);
    if (!lp)
    {
        GFXDevicePass::ClearLinkedProgram(*ctx);
        return false;
    }
    // Passes on pointers into the cached record, not copies of its tables.
    UseLinkedProgram(ctx, *lp);
    return true;
}

bool GFXDevice::SetupGenericLinkedProgram(u32 vertexKey, u32 fragmentKey)
{
    return SetupLinkedProgram(false, vertexKey, fragmentKey);
}

bool GFXDevice::SetupSpecialLinkedProgram(u32 vertexNumber, u32 fragmentNumber)
{
    return SetupLinkedProgram(true, vertexNumber, fragmentNumber);
}

// Resets the id and the three table pointers together, so that no table stays set without its
// program. Used after a failed link and when the linked caches are emptied.
void GFXDevicePass::ClearLinkedProgram(GFXDeviceContext& ctx)
{
    ctx.iLinkedProgram = 0;
    ctx.pVertexConstantLocations = nullptr;
    ctx.pFragmentConstantLocations = nullptr;
    ctx.pSamplerLocations = nullptr;
}

} // namespace EngineCore
} // namespace Halvane
