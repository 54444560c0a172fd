// The scene's FFT ocean: creation of the grid mesh, spectra and reflector,
// the per-frame wave update (spectrum evolution, one inverse FFT for the
// heights and two for the normal texture), the height and normal queries,
// the setters that reach the reflector, and the ocean section of the scene
// file.
#include "EngineCore/HighLevel/Scene/SceneOcean.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

const f32 kPi = 3.14159265f;
const f32 kTwoPi = 6.28318531f;
const f32 kHalfPi = 1.57079633f;
const char* const kImportPrefix = "@@ImPOrT@@";
// Must equal the character count of kImportPrefix, since SaveOceanSettings cuts this many
// characters off the name without measuring the prefix.
const u32 kImportPrefixLength = 10;
const u8 kMemCategory = 0;

// Phase of the update, x in [-pi, pi]: a parabola and one correction step.
inline f32 S(f32 x)
{
    // The parabola is 4x/pi - 4x|x|/pi^2, which is exact at 0, pi/2 and pi. Outside [-pi, pi] it
    // runs away from the sine, so callers wrap their argument first.
    const f32 y = 1.2732395f * x - 0.4052847f * x * fabsf(x);
    // For x = pi/6 the parabola gives 0.5556, and the correction of 0.225 * (0.3086 - 0.5556) =
    // -0.0556 brings it to 0.5, the true sine.
    return y + 0.225f * (y * fabsf(y) - y);
}

// Takes off one turn above pi and has no lower wrap. That is enough for UpdateOcean, where an
// angle in [-pi, pi] plus a quarter turn lies between -pi/2 and 3 pi/2; 3 pi/2 becomes -pi/2.
inline f32 W(f32 x)
{
    return x > kPi ? x - kTwoPi : x;
}

// The device draws only 16-bit indices, which address 65,536 vertices: a
// grid of 256 x 256. A larger one answered true but never drew ("Bad Index
// Size" every frame), and a scene file's 16-bit size of 32,768 made loading
// allocate gigabytes of spectrum and vertices.
const u32 kMaxDrawableGridSize = 256;

// Accepts powers of two, 1 included: 8 & 7 is 0, while 6 & 5 is 4. UpdateOcean wraps its cell
// indices with & (n - 1), which equals a modulo for such sizes alone.
bool IsValidGridSize(u32 n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// trunc(128 + 127 v) of a unit component; one that is no number (waves
// from a tiling of 0) gives 128 instead of an undefined conversion.
inline u8 NormalByte(f32 v)
{
    const f32 b = 128.0f + 127.0f * v;
    // NaN fails both b >= 0 and b == b and so reaches 128. The range is tested before the cast,
    // because converting an out-of-range float to an integer is undefined. A component of 0 gives
    // 128, 1 gives 255 and -1 gives 1.
    return b >= 0.0f ? (b < 255.0f ? (u8)(u32)b : 255) : (b == b ? 0 : 128);
}

GFXDevice* Device()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetGFXDevice() : nullptr;
}

// Chooses between the two forms of the ocean: vertex normals plus a normal texture, or vertex
// colours computed on the CPU. A missing device counts as having no programs.
bool DeviceRunsPrograms()
{
    const GFXDevice* device = Device();
    return device && device->bUseVertexPrograms && device->bUseFragmentPrograms;
}

ResourceFactory* Resources()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetResourceFactory() : nullptr;
}

// The grid line's edge coordinate e and stretched coordinate s.
void GridLine(u32 a, u32 n, f32& e, f32& s)
{
    // The coordinate is counted from the middle of the grid, so 256 lines run from -127.5 to 127.5
    // in steps of 1.
    const f32 c = (f32)a - (f32)(n - 1) * 0.5f;
    // The first and last lines are thrown far out, so that the border cells stretch the water
    // towards the horizon without extra vertices.
    e = a == 0 ? -50000.0f : (a == n - 1 ? 50000.0f : c);
    const f32 q = (f32)(n - 1) * 0.25f;
    // The inner half keeps its spacing and the outer half gets twice that. With n = 256, q is
    // 63.75: c = 100.5 becomes 201 - 63.75 = 137.25, and the last line lands at 99936.25. At |c| =
    // q both formulas agree, so there is no jump between the halves.
    s = fabsf(c) <= q ? e : 2.0f * e - q * (e > 0.0f ? 1.0f : (e < 0.0f ? -1.0f : 0.0f));
}

// Nulls the caller's pointer through the reference, so DestroyOcean can run on a half-built ocean
// or twice in a row without freeing anything again.
template <class T> void FreeArrayOf(T*& p)
{
    if (p)
        Memory::FreeArray(p, false);
    p = nullptr;
}

void DeleteTransform(IFFTransform*& t)
{
    if (t)
        Memory::Free<IFFTransform>(t, true);
    t = nullptr;
}

// When Initialize fails, t still points to the allocated transform. The caller must then free it
// with DeleteTransform or DestroyOcean, as both failure paths of CreateOcean do.
bool NewTransform(IFFTransform*& t, u32 n)
{
    if (!Memory::Alloc<IFFTransform>(t, true, __FILE__, __LINE__, kMemCategory))
    {
        t = nullptr;
        return false;
    }
    return t->Initialize((int)n);
}

// The ocean mesh has a single subset, made in CreateOcean. Null comes back when the instance, its
// mesh or the subset is absent, so callers test the result.
GFXMeshSubset* OceanSubset(const GFXMeshInstance* instance)
{
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh && mesh->GetSubsetCount() ? mesh->GetSubset(0) : nullptr;
}

// Builds the vertex and index buffers of the grid into subset.
void BuildGrid(GFXMeshSubset* subset, u32 n, f32 unit, bool programmable)
{
    const u64 vertexCount = (u64)n * n;
    GFXVertexBuffer* vb = nullptr;
    // The normal component doubles as the mark of the form: UpdateOcean and SampleOcean ask the
    // buffer for it instead of keeping a separate flag.
    const GFXVertexBuffer::VertexFormat format =
        programmable ? GFXVertexBuffer::kVertexFormatV1N1T1 : GFXVertexBuffer::kVertexFormatV1C1T1;
    // Usage is dynamic because UpdateOcean rewrites heights and normals or colours in place. The
    // buffer reaches the subset only if it could also be locked and filled.
    if (GFXVertexBuffer::Create(format, GFXVertexBuffer::kUsageDynamic, (u32)vertexCount, &vb) &&
        vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        const f32 inv = n > 1 ? 1.0f / (f32)(n - 1) : 0.0f;
        for (u32 ix = 0; ix < n; ++ix)
        {
            f32 ex, sx;
            GridLine(ix, n, ex, sx);
            for (u32 iz = 0; iz < n; ++iz)
            {
                f32 ez, sz;
                GridLine(iz, n, ez, sz);
                // Vertices run along z first, then x. UpdateOcean and SampleOcean address them
                // with the same iz + n * ix, so a change of layout has to be made in all of them.
                const u32 v = iz + n * ix;
                f32* p = vb->GetLockedFloats(v, GFXVertexBuffer::kComponentPosition);
                // Positions use the stretched coordinate and are relative to the ocean's centre.
                // The height starts at 0 and is filled in by UpdateOcean.
                p[0] = sx * unit;
                p[1] = 0.0f;
                p[2] = sz * unit;
                f32* t = vb->GetLockedFloats(v, GFXVertexBuffer::kComponentTexCoord0);
                // Texture coordinates come from the unstretched coordinate, with z in the first
                // component and x in the second. For n = 256, c = 100.5 gives 100.5 / 255 = 0.394.
                t[0] = ez * inv;
                t[1] = ex * inv;
                if (programmable)
                {
                    f32* nn = vb->GetLockedFloats(v, GFXVertexBuffer::kComponentNormal);
                    nn[0] = 0.0f;
                    nn[1] = 1.0f;
                    nn[2] = 0.0f;
                }
                else
                {
                    u8* c = vb->GetLockedComponent(v, GFXVertexBuffer::kComponentColor);
                    c[0] = c[1] = c[2] = c[3] = 0xFF;
                }
            }
        }
        vb->Unlock();
        subset->SetVB(vb);
    }
    // Gives up the reference from Create, on the filled path as well as after a failed lock.
    if (vb)
        vb->Release();

    // Counted in 64 bits so the product cannot wrap before the range test below. A grid of one
    // line has no quads and gets no index buffer.
    const u64 quads = n > 1 ? (u64)(n - 1) * (n - 1) : 0;
    GFXIndexBuffer* ib = nullptr;
    // With 65536 vertices the highest index is 65535, which still fits 16 bits.
    const u8 indexSize = vertexCount <= 65536 ? 2 : 4;
    // An index count past 32 bits cannot be made: the mesh goes without.
    if (quads && quads * 6 <= 0xFFFFFFFFull && GFXIndexBuffer::Create(indexSize, GFXIndexBuffer::kUsageStatic, (u32)(quads * 6), &ib) &&
        ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        u8* out = ib->GetLockedData();
        u32 k = 0;
        auto put = [&](u32 i) {
            if (indexSize == 2)
                reinterpret_cast<u16*>(out)[k++] = (u16)i;
            else
                reinterpret_cast<u32*>(out)[k++] = i;
        };
        for (u32 iz = 0; iz + 1 < n; ++iz)
            for (u32 ix = 0; ix + 1 < n; ++ix)
            {
                // Two triangles share the diagonal from a to a + n + 1. For n = 256 the first quad
                // is 0, 1, 257 and 257, 256, 0. Reversing the order would flip the side the
                // triangles face.
                const u32 a = iz + n * ix;
                put(a);
                put(a + 1);
                put(a + n + 1);
                put(a + n + 1);
                put(a + n);
                put(a);
            }
        ib->Unlock();
        subset->SetIB(ib);
    }
    if (ib)
        ib->Release();
}

} // namespace

// ---- Wave model ---------------------------------------------------------------------

f32 SceneOcean_ApproxSin(f32 x)
{
    return S(x);
}

// Phillips spectrum: amplitude * exp(-1 / (kL)^2) / k^4 * cos^power, with L = wind^2 / 9.81. For k
// = (1, 0) and a wind along x with a square of 9.81, L is 1 and the cosine is -1, so amplitude 1
// and power 2 give 0.368.
f32 SceneOcean_GetPhillipsSpectrum(const Vector2& k, const Vector2& wind, f32 power, f32 amplitude)
{
    const f32 kLength = sqrtf(k.x * k.x + k.y * k.y);
    // Drops the longest waves, k = 0 among them, before the divisions by the length and its fourth
    // power.
    if (kLength < 0.1f)
        return 0.0f;
    const f32 w2 = wind.x * wind.x + wind.y * wind.y;
    // Without wind the spectrum has no direction and no length scale: calm.
    if (!(w2 > 0.0f))
        return 0.0f;
    const f32 L = w2 / 9.81f;
    const f32 x = kLength * L;
    const f32 wLength = sqrtf(w2);
    // The cosine is negative for waves that run with the wind. An even power removes the sign; an
    // odd one would give negative energy, and a fractional one NaN, both of which break the square
    // root in CreateOcean.
    const f32 c = -(k.x * wind.x + k.y * wind.y) / (kLength * wLength);
    const f64 k2 = (f64)kLength * kLength;
    const f64 r = (f64)amplitude * exp(-1.0 / ((f64)x * x)) / (k2 * k2) * pow((f64)c, (f64)power);
    return (f32)r;
}

// Polar method: draws points in the square until one falls inside the unit circle, then scales its
// first coordinate. For u1 = u2 = 0.5, s is 0.5 and the result 0.5 * sqrt(2.7726) = 0.833. It
// draws from the shared rand() sequence, so the waves depend on its state.
f32 SceneOcean_GetGaussianRandomFloat()
{
    f32 u1, u2, s;
    do
    {
        u1 = 2.0f * ((f32)rand() * 4.656612873077392578125e-10f) - 1.0f;
        u2 = 2.0f * ((f32)rand() * 4.656612873077392578125e-10f) - 1.0f;
        s = u1 * u1 + u2 * u2;
        // s == 0 is drawn again too: log(0) / 0 would make the wave NaN.
    } while (s >= 1.0f || s == 0.0f);
    return u1 * sqrtf(-2.0f * logf(s) / s);
}

// ---- Creation and destruction ---------------------------------------------------------

bool Scene::CreateOcean(u16 gridSize, f32 unitSize, f32 wavesTiling)
{
    SceneOcean& o = m_oOcean;
    // Runs before the checks, so a refused size or tiling also leaves the scene without its former
    // ocean. The foam map stays, being a setting and not part of what is built here.
    DestroyOcean(true);
    const u32 n = gridSize;
    // Zero and sizes that are not powers of two are refused; the cell wrapping in UpdateOcean
    // relies on this.
    if (!IsValidGridSize(n))
        return false;
    if (n > kMaxDrawableGridSize)
        return false;
    // A unit size or waves tiling that is not finite (or a tiling whose wave
    // spacing 2 pi / tiling is not) makes every wave, and every height and
    // normal asked of the ocean, NaN: such an ocean is refused (as every
    // failed creation, without a line).
    if (!std::isfinite(unitSize) || !std::isfinite(wavesTiling) || !std::isfinite(kTwoPi / wavesTiling))
        return false;
    // So is a finite unit size whose grid leaves the floats: the outer lines
    // (the farthest vertices) or the half extent would be infinite, and the
    // heights read there NaN.
    f32 edge, outer;
    // The last line is the farthest vertex, so testing it covers the other lines too.
    GridLine(n - 1, n, edge, outer);
    if (!std::isfinite(outer * unitSize) || !std::isfinite((f32)n * unitSize))
        return false;
    // Stored only once the arguments have passed, so a refused call leaves the previous settings
    // in place.
    o.iGridSize = gridSize;
    o.fUnitSize = unitSize;
    o.fWavesTiling = wavesTiling;
    const bool programmable = DeviceRunsPrograms();
    const u32 cells = n * n;

    if (!NewTransform(o.pHeightTransform, n) ||
        !Memory::AllocArray(o.pInitialSpectrum, cells, true, __FILE__, __LINE__, kMemCategory) ||
        !Memory::AllocArray(o.pCurrentSpectrum, cells, true, __FILE__, __LINE__, kMemCategory) ||
        !Memory::AllocArray(o.pDispersion, cells, false, __FILE__, __LINE__, kMemCategory))
    {
        // Any of the four may have failed, the transform even after its allocation. DestroyOcean
        // handles each mixture, because it tests every pointer.
        DestroyOcean(true);
        return false;
    }

    // The initial spectrum, h0(k) = (g1, g2) sqrt(P(k) / 2).
    const f32 step = kTwoPi / wavesTiling;
    // Shifts the indices so that k = 0 sits at i = j = n / 2. For n = 256 the wave numbers run
    // from -128 to 127 steps.
    const f32 half = (f32)n * 0.5f;
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j)
        {
            const Vector2 k(((f32)i - half) * step, ((f32)j - half) * step);
            // The wind enters the ocean only through this call. A new wind direction shows in the
            // waves after the ocean has been created again.
            const f32 p = SceneOcean_GetPhillipsSpectrum(k, o.vWindDirection, 2.0f, 1.0f);
            const f32 a = sqrtf(p * 0.5f);
            const f32 g1 = SceneOcean_GetGaussianRandomFloat();
            const f32 g2 = SceneOcean_GetGaussianRandomFloat();
            // Two independent random factors give each wave a random amplitude and phase. Division
            // by 2 under the root shares the energy between the real and imaginary parts.
            o.pInitialSpectrum[i * n + j] = Vector2(g1 * a, g2 * a);
            // Deep-water dispersion, w = sqrt(g |k|): a wave with |k| = 1 turns at 3.13 radians
            // per unit of wave time. UpdateOcean reads this table instead of taking the roots
            // again each frame.
            o.pDispersion[i * n + j] = sqrtf(9.81f * sqrtf(k.x * k.x + k.y * k.y));
        }

    // The mesh.
    ResourceFactory* resources = Resources();
    GFXMesh* mesh = resources ? static_cast<GFXMesh*>(resources->CreateTemporaryResource(Resource::kTypeMesh)) : nullptr;
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    if (mesh && subset && Memory::Alloc<GFXMeshInstance>(o.pMeshInstance, true, __FILE__, __LINE__, kMemCategory))
    {
        // A buffer that cannot be made does not fail the creation. The mesh instance then exists
        // without it, and UpdateOcean returns early when the vertex buffer is absent.
        BuildGrid(subset, n, unitSize, programmable);
        o.pMeshInstance->SetMesh(mesh);
        mesh->ComputeBoundingVolumes();
    }
    else
        o.pMeshInstance = nullptr;
    // Gives up the creation reference whether or not an instance took the mesh.
    if (mesh)
        mesh->Release();
    // The mesh instance is the mark that an ocean exists, tested by the update, the queries,
    // saving and copying. What follows is optional: a missing reflector or normal texture still
    // leaves a created ocean.
    if (!o.pMeshInstance)
    {
        DestroyOcean(true);
        return false;
    }

    // The reflector.
    if (ObjectFactory* factory = Object::GetFactory())
        o.pReflector = factory->CreateObject(Object::kTypeReflector, 0);
    if (o.pReflector)
    {
        Transform& t = o.pReflector->GetTransform();
        Quaternion q;
        // A quarter turn lays the reflector flat. UpdateOcean picks the sign again each frame from
        // the side of the water the camera is on.
        q.SetAngles(-kHalfPi, 0.0f, 0.0f);
        t.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.SetRotation(q, Transform::kParentSpace);
        t.SetScale(Vector3(100000.0f, 100000.0f, 100000.0f));
        o.pReflector->Update(true);
        // The setters are called with the values already stored, because their other half, passing
        // the value on to the reflector, had no reflector to reach until now.
        SetOceanReflectionColor(o.oSurfaceColor);
        SetOceanUnderwaterFogColor(o.oUnderwaterFogColor);
        SetOceanUnderwaterFogDensity(o.fUnderwaterFogDensity);
        ObjectReflectorAttributes* block = o.pReflector->GetReflectorAttributes();
        // The first map takes the reflection. The second, for the refraction, is made only when
        // the device runs programs. A map that cannot be created is skipped.
        for (u32 m = 0; block && resources && m < (programmable ? 2u : 1u); ++m)
        {
            GFXRenderMap* map = static_cast<GFXRenderMap*>(resources->CreateTemporaryResource(Resource::kTypeRenderMap));
            if (!map)
                continue;
            map->SetDesiredWidth(512);
            map->SetDesiredHeight(512);
            if (m == 0)
                block->SetReflectionRenderMap(map);
            else
                block->SetRefractionRenderMap(map);
            map->Release();
        }
    }

    // The normal texture and its two slope transforms.
    if (programmable && resources)
    {
        GFXTexture* texture = static_cast<GFXTexture*>(resources->CreateTemporaryResource(Resource::kTypeTexture));
        // A texel size of 0 is turned away, since the pixel buffer below is sized as texel size
        // times cells.
        if (texture && texture->CreateColor32((u16)n, (u16)n, GFXTexture::kUsageDynamic, 0, nullptr,
                                              GFXTexture::kFormatNone, false) &&
            texture->GetTexelSize())
        {
            o.pNormalTexture = texture;
            // The ocean now owns the reference. Clearing the local pointer limits the release
            // further down to a texture that was not accepted.
            texture = nullptr;
            const u64 bytes = (u64)o.pNormalTexture->GetTexelSize() * cells;
            // The size test comes first, so the cast of bytes to 32 bits cannot cut it. The &&
            // chain stops at the first failure and leaves the later pointers null.
            const bool ok = bytes < 0xFFFFFFF0ull && NewTransform(o.pSlopeTransformX, n) &&
                            NewTransform(o.pSlopeTransformZ, n) &&
                            Memory::AllocArray(o.pSlopeSpectrumX, cells, true, __FILE__, __LINE__, kMemCategory) &&
                            Memory::AllocArray(o.pSlopeSpectrumZ, cells, true, __FILE__, __LINE__, kMemCategory) &&
                            Memory::AllocArray(o.pNormalPixels, (u32)bytes, false, __FILE__, __LINE__, kMemCategory);
            // All or nothing: UpdateOcean fills the normal texture only when every one of these
            // pointers is set, so a partial set would hold memory for no use.
            if (!ok)
            {
                DeleteTransform(o.pSlopeTransformX);
                DeleteTransform(o.pSlopeTransformZ);
                FreeArrayOf(o.pSlopeSpectrumX);
                FreeArrayOf(o.pSlopeSpectrumZ);
                FreeArrayOf(o.pNormalPixels);
                o.pNormalTexture->Release();
                o.pNormalTexture = nullptr;
            }
            else
                std::memset(o.pNormalPixels, 0, (size_t)bytes);
        }
        if (texture)
            texture->Release();
    }
    return o.pMeshInstance != nullptr;
}

// Frees what CreateOcean built and nulls each pointer, so it also serves as the clean-up of a
// creation that stopped halfway. Grid size, colours, wave time and the other settings stay, which
// lets the ocean be rebuilt from them.
void Scene::DestroyOcean(bool keepFoamMap)
{
    SceneOcean& o = m_oOcean;
    if (o.pMeshInstance)
        Memory::Free<GFXMeshInstance>(o.pMeshInstance, true);
    o.pMeshInstance = nullptr;
    DeleteTransform(o.pHeightTransform);
    FreeArrayOf(o.pInitialSpectrum);
    FreeArrayOf(o.pCurrentSpectrum);
    FreeArrayOf(o.pDispersion);
    DeleteTransform(o.pSlopeTransformX);
    DeleteTransform(o.pSlopeTransformZ);
    FreeArrayOf(o.pSlopeSpectrumX);
    FreeArrayOf(o.pSlopeSpectrumZ);
    FreeArrayOf(o.pNormalPixels);
    if (o.pReflector)
        o.pReflector->Release();
    o.pReflector = nullptr;
    if (o.pNormalTexture)
        o.pNormalTexture->Release();
    o.pNormalTexture = nullptr;
    // Goes through the setter, which releases the texture and clears the pointer.
    if (!keepFoamMap)
        SetOceanFoamMap(nullptr);
}

// ---- Setters ------------------------------------------------------------------------------

void Scene::SetOceanFoamMap(GFXTexture* texture)
{
    SceneOcean& o = m_oOcean;
    // Without this return, setting the same texture again would release it before adding the new
    // reference, and that release could destroy it.
    if (texture == o.pFoamMap)
        return;
    if (o.pFoamMap)
        o.pFoamMap->Release();
    o.pFoamMap = texture;
    // The ocean holds its own reference; the caller keeps, and must release, the one it has.
    if (texture)
        texture->AddRef();
}

// The colour is stored even without a reflector. CreateOcean hands the stored value over once
// there is one.
void Scene::SetOceanReflectionColor(GFXColor color)
{
    m_oOcean.oSurfaceColor = color;
    if (ObjectReflectorAttributes* block = m_oOcean.pReflector ? m_oOcean.pReflector->GetReflectorAttributes() : nullptr)
        block->SetReflectionBackgroundColor(color);
}

// One colour serves as both the background and the fog of the refraction image, so distant things
// under water fade into what lies behind them.
void Scene::SetOceanUnderwaterFogColor(GFXColor color)
{
    m_oOcean.oUnderwaterFogColor = color;
    if (ObjectReflectorAttributes* block = m_oOcean.pReflector ? m_oOcean.pReflector->GetReflectorAttributes() : nullptr)
    {
        block->SetRefractionBackgroundColor(color);
        block->SetRefractionFogColor(color);
    }
}

void Scene::SetOceanUnderwaterFogDensity(f32 density)
{
    m_oOcean.fUnderwaterFogDensity = density;
    if (ObjectReflectorAttributes* block = m_oOcean.pReflector ? m_oOcean.pReflector->GetReflectorAttributes() : nullptr)
        block->SetRefractionFogDensity(density);
}

// ---- Per-frame update ---------------------------------------------------------------------

void Scene::UpdateOcean(f32 dt)
{
    CallTrace::Record("Scene::UpdateOcean");
    SceneOcean& o = m_oOcean;
    if (!o.pMeshInstance)
        return;
    // Time advances before the camera test, so the waves move on while no camera is active. The
    // frequency scales the speed of all waves alike.
    o.fWavesTime += dt * o.fWavesFrequency;
    GFXMeshSubset* subset = OceanSubset(o.pMeshInstance);
    GFXVertexBuffer* vb = subset ? subset->GetVB() : nullptr;
    if (!vb)
        return;

    // The device's program switches changed: rebuild in the other form.
    const bool hasNormals = vb->HasComponent(GFXVertexBuffer::kComponentNormal);
    // Normals in the vertex buffer mean the program form. When that no longer matches the device,
    // the buffers have the wrong layout and the whole ocean is rebuilt.
    if (DeviceRunsPrograms() != hasNormals)
    {
        GFXTexture* foam = o.pFoamMap;
        // Holds the foam map for the length of the rebuild; the matching release follows on both
        // outcomes.
        if (foam)
            foam->AddRef();
        if (CreateOcean(o.iGridSize, o.fUnitSize, o.fWavesTiling))
        {
            SetOceanFoamMap(foam);
            UpdateOcean(dt);
        }
        if (foam)
            foam->Release();
        // The rebuild destroyed the mesh that vb and subset came from, so this call must not go on
        // with them.
        return;
    }

    if (!m_pActiveCamera)
        return;
    const Vector3 eye = m_pActiveCamera->GetTransform().GetTranslation(Transform::kGlobalSpace);
    const f32 unit = o.fUnitSize;
    // Moves the grid with the camera in whole units: an eye at 10.7 with unit 2 gives 10.7 - 0.7 =
    // 10. Vertices of the evenly spaced inner part thus land on the same world positions, and the
    // waves do not swim as the camera moves.
    o.vPosition.x = eye.x - fmodf(eye.x, unit);
    o.vPosition.z = eye.z - fmodf(eye.z, unit);

    if (o.pReflector)
    {
        Transform& t = o.pReflector->GetTransform();
        Quaternion q;
        // At or above the water level the reflector faces one way, below it the other, so the
        // reflection suits the side being looked at.
        q.SetAngles(eye.y >= o.vPosition.y ? -kHalfPi : kHalfPi, 0.0f, 0.0f);
        t.SetTranslation(Vector3(o.vPosition.x, o.vPosition.y + o.fReflectorBias, o.vPosition.z),
                         Transform::kParentSpace);
        t.SetRotation(q, Transform::kParentSpace);
        o.pReflector->Update(true);
    }

    if (!vb->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionDiscard))
        return;
    const u32 n = o.iGridSize;
    const u32 cells = n * n;
    // From the unit's size: a negative unit made the weights grow without
    // end away from the centre, infinite (and the heights NaN) where the
    // distance overflows.
    const f32 radius = 1.5f * fabsf(unit) * (f32)n * 0.5f;
    // A radius near 0 gives a factor of 0, which switches the distance fade off instead of
    // dividing by zero. For n = 256 and unit 1 the radius is 192.
    const f32 invRadius = fabsf(radius) < 1e-6f ? 0.0f : 1.0f / radius;

    // Evolution: h(k, t) = h0(k) e^(i w t) + conj(h0(-k)) e^(-i w t).
    const f32 time = o.fWavesTime;
    for (u32 c = 0; c < cells; ++c)
    {
        // Reduces the phase to [-pi, pi], the range S needs. fmodf keeps the sign of its input, so
        // both ends need a correction: 5 becomes -1.283.
        f32 phi = fmodf(time * o.pDispersion[c], kTwoPi);
        if (phi < -kPi)
            phi += kTwoPi;
        else if (phi > kPi)
            phi -= kTwoPi;
        // D and G are the cosine of phi, E its sine and F the negated sine. The cosines are sines
        // shifted by a quarter turn, which can pass pi, hence W.
        const f32 D = S(W(phi + kHalfPi)), E = S(phi), F = S(-phi), G = S(W(kHalfPi - phi));
        const Vector2& h = o.pInitialSpectrum[c];
        const Vector2& m = o.pInitialSpectrum[cells - 1 - c];
        // Written out as two complex products: h times (D, E) plus the conjugate of m times (G,
        // F).
        o.pCurrentSpectrum[c] = Vector2(h.x * D - h.y * E + m.x * G + m.y * F, h.y * D + h.x * E + m.x * F - m.y * G);
    }

    // The eye relative to the grid centre, matching the vertex positions, which are stored
    // relative to that centre too.
    const Vector3 v(eye.x - o.vPosition.x, eye.y - o.vPosition.y, eye.z - o.vPosition.z);
    IFFTransform* ht = o.pHeightTransform;
    if (ht && ht->SetSource(o.pCurrentSpectrum) && ht->Execute() && ht->Normalize(0.0f))
    {
        const f32* data = ht->GetData();
        const f32 sn = (f32)n;
        // A centre that is no number (a unit size of none, from a script)
        // takes cell 0: converting it would be undefined.
        const f32 fx = fmodf(truncf(unit != 0.0f ? o.vPosition.x / unit : 0.0f), sn);
        const f32 fz = fmodf(truncf(unit != 0.0f ? o.vPosition.z / unit : 0.0f), sn);
        // fx == fx is false only for NaN. Otherwise fmodf has already brought the value within n
        // of zero, so the conversion fits.
        i32 cx = fx == fx ? (i32)fx : 0;
        i32 cz = fz == fz ? (i32)fz : 0;
        // fmodf of a negative centre is negative: -3 units with n = 256 becomes 253, a valid cell.
        if (cx < 0)
            cx += (i32)n;
        if (cz < 0)
            cz += (i32)n;
        const f32 amplitude = o.fWavesAmplitude;
        for (u32 ix = 0; ix < n; ++ix)
        {
            const u32 row = ((ix + (u32)cx) & (n - 1)) * n;
            for (u32 iz = 0; iz < n; ++iz)
            {
                f32* p = vb->GetLockedFloats(iz + n * ix, GFXVertexBuffer::kComponentPosition);
                const f32 dx = p[0] - v.x, dy = v.y, dz = p[2] - v.z;
                // Waves fade linearly with the distance from the eye, its height over the water
                // included. At 96 of a radius of 192 the weight is 0.5; beyond the radius the
                // water is flat.
                f32 w = 1.0f - sqrtf(dx * dx + dy * dy + dz * dz) * invRadius;
                if (w < 0.0f)
                    w = 0.0f;
                // A sample of 0.5 lies at the water level. With amplitude 2 and full weight, 0.75
                // raises the vertex by 0.5.
                p[1] = w * amplitude * (data[row + ((iz + (u32)cz) & (n - 1))] - 0.5f);
            }
        }
    }

    if (o.pNormalTexture && o.pNormalPixels && o.pSlopeSpectrumX && o.pSlopeSpectrumZ && o.pSlopeTransformX &&
        o.pSlopeTransformZ)
    {
        const f32 k0 = kTwoPi / (f32)n, half = (f32)n * 0.5f;
        for (u32 i = 0; i < n; ++i)
        {
            const f32 kx = k0 * ((f32)i - half);
            for (u32 j = 0; j < n; ++j)
            {
                const f32 kz = k0 * ((f32)j - half);
                const Vector2& h = o.pCurrentSpectrum[i * n + j];
                o.pSlopeSpectrumX[i * n + j] = Vector2(h.x * kx, -h.y * kx);
                o.pSlopeSpectrumZ[i * n + j] = Vector2(h.x * kz, -h.y * kz);
            }
        }
        // Both transforms must succeed; otherwise the texture keeps its last contents instead of
        // mixing a new slope with an old one.
        if (o.pSlopeTransformX->SetSource(o.pSlopeSpectrumX) && o.pSlopeTransformX->Execute() &&
            o.pSlopeTransformZ->SetSource(o.pSlopeSpectrumZ) && o.pSlopeTransformZ->Execute())
        {
            const f32* xs = o.pSlopeTransformX->GetData();
            const f32* zs = o.pSlopeTransformZ->GetData();
            const u32 texel = o.pNormalTexture->GetTexelSize();
            u8* out = o.pNormalPixels;
            for (u32 c = 0; c < cells; ++c, out += texel)
            {
                // Flat water has two zero slopes and gives (0, 0, 1), stored as the bytes 128,
                // 128, 255.
                Vector3 nn(zs[c], xs[c], 1.0f);
                nn.Normalize();
                // Three bytes are written per texel. Any further byte keeps the zero it got in
                // CreateOcean.
                out[0] = NormalByte(nn.x);
                out[1] = NormalByte(nn.y);
                out[2] = NormalByte(nn.z);
            }
            o.pNormalTexture->UpdateData(o.pNormalPixels, 0, 0, 0, 0);
        }
    }

    // Reads from the locked buffer, so it may be used only before the Unlock at the end.
    auto pos = [&](u32 ix, u32 iz) {
        const f32* p = vb->GetLockedFloats(iz + n * ix, GFXVertexBuffer::kComponentPosition);
        return Vector3(p[0], p[1], p[2]);
    };
    const bool programmable = vb->HasComponent(GFXVertexBuffer::kComponentNormal);
    Vector3 cameraZ;
    f32 invMaxDistance = 0.0f;
    bool blueFirst = false;
    if (!programmable)
    {
        cameraZ = m_pActiveCamera->GetTransform().GetZAxis(Transform::kParentSpace);
        // A maximum distance near 0 turns the distance share of the opacity off instead of
        // dividing by zero.
        invMaxDistance = fabsf(o.fSurfaceColorMaxDistance) < 1e-6f ? 0.0f : 1.0f / o.fSurfaceColorMaxDistance;
        const GFXDevice* device = Device();
        blueFirst = device && device->oCaps.bBlueFirstColors;
    }
    // The border lines are left out because each normal needs a neighbour on both sides. They keep
    // the upright normal or white colour from BuildGrid. The heights must be complete by now,
    // hence a second pass over the grid.
    for (u32 ix = 1; ix + 1 < n; ++ix)
        for (u32 iz = 1; iz + 1 < n; ++iz)
        {
            Vector3 a = pos(ix + 1, iz) - pos(ix - 1, iz);
            Vector3 b = pos(ix, iz + 1) - pos(ix, iz - 1);
            a.Normalize();
            b.Normalize();
            // b runs along z and a along x, and z cross x points up; swapping the operands would
            // turn the normals down.
            const Vector3 nn = b.Cross(a);
            const u32 vi = iz + n * ix;
            if (programmable)
            {
                f32* out = vb->GetLockedFloats(vi, GFXVertexBuffer::kComponentNormal);
                out[0] = nn.x;
                out[1] = nn.y;
                out[2] = nn.z;
                continue;
            }
            const Vector3 p = pos(ix, iz);
            // Water seen at a shallow angle becomes more opaque: the power shapes the rise and the
            // bias lifts the whole curve, before the clamp to 0..1.
            f32 fresnel = powf(1.0f - nn.Dot(cameraZ), o.fFresnelPower) + o.fFresnelBias;
            fresnel = fresnel < 0.0f ? 0.0f : (fresnel > 1.0f ? 1.0f : fresnel);
            const f32 dx = p.x - v.x, dy = v.y, dz = p.z - v.z;
            f32 d = sqrtf(dx * dx + dy * dy + dz * dz) * invMaxDistance;
            d = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
            // The angle and distance shares add up, capped at 1: 0.5 and 0.25 give 0.75 * 255 =
            // 191.25, stored as 191. The second clamp keeps the conversion to a byte in range.
            f32 alpha = fminf(fresnel + d, 1.0f) * 255.0f;
            alpha = alpha < 0.0f ? 0.0f : (alpha > 255.0f ? 255.0f : alpha);
            const GFXColor fog = o.oUnderwaterFogColor;
            u8* c = vb->GetLockedComponent(vi, GFXVertexBuffer::kComponentColor);
            // Red and blue change places on devices that store blue first; green and alpha keep
            // their positions.
            c[0] = blueFirst ? fog.GetB() : fog.GetR();
            c[1] = fog.GetG();
            c[2] = blueFirst ? fog.GetR() : fog.GetB();
            c[3] = (u8)(u32)alpha;
        }
    vb->Unlock();
}

// ---- Queries -------------------------------------------------------------------------------

bool Scene::SampleOcean(f32 x, f32 z, bool normal, Vector3& out) const
{
    const SceneOcean& o = m_oOcean;
    if (!o.pMeshInstance)
        return false;
    const u32 n = o.iGridSize;
    const f32 d = (f32)(n >> 1) * o.fUnitSize;
    const f32 cx = o.vPosition.x, cz = o.vPosition.z;
    // Written as a negated test, so NaN coordinates count as outside too.
    if (!(x > cx - d && x < cx + d && z > cz - d && z < cz + d))
        return false;
    GFXMeshSubset* subset = OceanSubset(o.pMeshInstance);
    GFXVertexBuffer* vb = subset ? subset->GetVB() : nullptr;
    // The vertex colour form has no normals, so a normal query on it fails here and the caller
    // falls back to straight up.
    if (!vb || (normal && !vb->HasComponent(GFXVertexBuffer::kComponentNormal)))
        return false;
    const f32 inv = fabsf(o.fUnitSize) < 1e-6f ? 0.0f : 1.0f / o.fUnitSize;
    const f32 gx = (x - cx + d) * inv, gz = (z - cz + d) * inv;
    // Near the +x and +z edges the ceiling would leave the grid: it stays
    // on the last line.
    const u32 last = n - 1;
    auto clampIndex = [last](f32 g) {
        const f32 c = g < 0.0f ? 0.0f : g;
        // With 256 lines a coordinate of 255.5 has the ceiling 256, which becomes 255; both
        // neighbours are then the same line.
        return c > (f32)last ? last : (u32)c;
    };
    const u32 x0 = clampIndex(floorf(gx)), x1 = clampIndex(ceilf(gx));
    const u32 z0 = clampIndex(floorf(gz)), z1 = clampIndex(ceilf(gz));
    const f32 tx = gx - floorf(gx), tz = gz - floorf(gz);
    if (!vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const u32 component = normal ? GFXVertexBuffer::kComponentNormal : GFXVertexBuffer::kComponentPosition;
    auto at = [&](u32 ix, u32 iz) {
        const f32* p = vb->GetLockedFloats(iz + n * ix, component);
        return Vector3(p[0], p[1], p[2]);
    };
    // The four vertices are copied out, so the buffer can be unlocked before the blend.
    const Vector3 a = at(x0, z0), b = at(x0, z1), c = at(x1, z0), e = at(x1, z1);
    vb->Unlock();
    // Bilinear blend, first along z, then along x. The four weights add up to 1: tx = tz = 0.5
    // gives each corner a quarter.
    out = (a * (1.0f - tz) + b * tz) * (1.0f - tx) + (c * (1.0f - tz) + e * tz) * tx;
    return true;
}

// Without an ocean the answer is 0. Outside the grid, or when the vertices cannot be read, it is
// the still water level.
f32 Scene::GetOceanHeightAtPoint(f32 x, f32 z) const
{
    if (!m_oOcean.pMeshInstance)
        return 0.0f;
    Vector3 v;
    return SampleOcean(x, z, false, v) ? m_oOcean.vPosition.y + v.y : m_oOcean.vPosition.y;
}

Vector3 Scene::GetOceanNormalAtPoint(f32 x, f32 z) const
{
    Vector3 v;
    return SampleOcean(x, z, true, v) ? v : Vector3(0.0f, 1.0f, 0.0f);
}

// ---- Scene file section ------------------------------------------------------------------

bool Scene::SaveOceanSettings(File& file)
{
    const SceneOcean& o = m_oOcean;
    if (!file.BeginWriteSection())
        return false;
    String foam = o.pFoamMap ? o.pFoamMap->GetNameForSave() : String();
    // Strips the import marker so that the file holds the bare name, to which LoadOceanSettings
    // puts the current pack name in front.
    if (foam.BeginsBy(String(kImportPrefix)))
        foam = foam.Mid(kImportPrefixLength, foam.GetTextLength() - kImportPrefixLength);
    // The order and types must match the reads in LoadOceanSettings, as no field carries a tag.
    // The leading byte records whether an ocean was created; the settings are written either way.
    file << (u8)(o.pMeshInstance ? 1 : 0) << o.vPosition << o.iGridSize << o.fUnitSize << o.fWavesAmplitude
         << o.fWavesTiling << o.fWavesFrequency << o.vWindDirection << o.oSurfaceColor.GetValue()
         << o.oUnderwaterFogColor.GetValue() << o.fUnderwaterFogDensity << o.fReflectionNoiseScale
         << o.fRefractionNoiseScale << o.fSurfaceColorMaxDistance << o.fNormalMapTiling << o.fFoamMapTiling
         << o.fFresnelPower << o.fFresnelBias << foam << o.fReflectorBias;
    return file.EndWriteSection();
}

bool Scene::LoadOceanSettings(File& file, u8 version)
{
    // The fields are read as the stream gives them, as the rest of the scene
    // file is: a section larger than the data (a file cut short) is read up
    // to the end of the data and keeps what it holds.
    if (!file.BeginReadSection())
        return false;
    SceneOcean& o = m_oOcean;
    u8 present = 0;
    u32 surface = 0, fog = 0;
    String foam;
    file >> present >> o.vPosition >> o.iGridSize >> o.fUnitSize >> o.fWavesAmplitude >> o.fWavesTiling >>
        o.fWavesFrequency >> o.vWindDirection >> surface >> fog >> o.fUnderwaterFogDensity >>
        o.fReflectionNoiseScale >> o.fRefractionNoiseScale >> o.fSurfaceColorMaxDistance >> o.fNormalMapTiling >>
        o.fFoamMapTiling >> o.fFresnelPower >> o.fFresnelBias >> foam;
    // Stored directly rather than through the setters; CreateOcean at the end passes both colours
    // to the new reflector.
    o.oSurfaceColor = GFXColor(surface);
    o.oUnderwaterFogColor = GFXColor(fog);
    // Sections of version 32 and below end before this field, and the bias then keeps its current
    // value.
    if (version > 32)
        file >> o.fReflectorBias;
    file.EndReadSection();
    if (!foam.IsEmpty())
    {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* resources = Resources();
        // The kernel pointer needs no test of its own, because Resources() returns null without a
        // kernel.
        Resource* texture =
            resources ? resources->GetResource(Resource::kTypeTexture, kernel->GetPackName() + foam) : nullptr;
        if (texture)
        {
            SetOceanFoamMap(static_cast<GFXTexture*>(texture));
            // The setter took its own reference, so the one from the lookup is given back.
            texture->Release();
        }
        else
            Log::Warning(LogCategory::kLoadSave, "Could not load ocean foam texture");
    }
    // Comes last, since creation uses the wind, colours and fog read above. Its result is not
    // passed on: a refused grid size leaves no ocean, yet the settings count as loaded.
    if (present)
        CreateOcean(o.iGridSize, o.fUnitSize, o.fWavesTiling);
    return true;
}

// Settings of another scene, as a scene copy takes them (not the wind).
void Scene::CopyOceanSettings(const Scene& source)
{
    const SceneOcean& s = source.m_oOcean;
    SceneOcean& o = m_oOcean;
    o.fReflectorBias = s.fReflectorBias;
    o.fNormalMapTiling = s.fNormalMapTiling;
    // The texture is shared, not duplicated; the setter adds a reference for this scene.
    SetOceanFoamMap(s.pFoamMap);
    o.fFoamMapTiling = s.fFoamMapTiling;
    // The setters also update a reflector this scene already has, which plain assignments would
    // miss.
    SetOceanUnderwaterFogColor(s.oUnderwaterFogColor);
    SetOceanUnderwaterFogDensity(s.fUnderwaterFogDensity);
    SetOceanReflectionColor(s.oSurfaceColor);
    o.fSurfaceColorMaxDistance = s.fSurfaceColorMaxDistance;
    o.fReflectionNoiseScale = s.fReflectionNoiseScale;
    o.fRefractionNoiseScale = s.fRefractionNoiseScale;
    o.fFresnelPower = s.fFresnelPower;
    o.fFresnelBias = s.fFresnelBias;
    // Only the height is taken, because UpdateOcean derives x and z from this scene's own camera.
    o.vPosition.y = s.vPosition.y;
    o.fWavesAmplitude = s.fWavesAmplitude;
    o.fWavesFrequency = s.fWavesFrequency;
    // Grid size, unit size and tiling are taken over through this call alone. The new spectrum is
    // drawn afresh with this scene's wind, so the waves differ from those of the source.
    if (s.pMeshInstance)
        CreateOcean(s.iGridSize, s.fUnitSize, s.fWavesTiling);
}

} // namespace EngineCore
} // namespace Halvane
