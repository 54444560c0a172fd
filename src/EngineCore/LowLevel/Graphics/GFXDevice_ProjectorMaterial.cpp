// The projector material and its two textures: a 32 x 32 mask with clear
// first and last rows (so that clamped lookups past the ends add nothing)
// and the depth fall-off texture the projector passes read in stage 1.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kProjectorTextureSize = 32;

template <typename T> void DropSlot(T*& slot)
{
    if (slot)
        slot->Release();
    slot = nullptr;
}

// Fills 32 x 32 RGBA texels: rows 0 and 31 all zero, the others `inner`.
void FillProjectorTexels(u8* texels, const u8 inner[4])
{
    const u32 rowBytes = kProjectorTextureSize * 4;
    for (u32 y = 0; y < kProjectorTextureSize; ++y)
    {
        u8* row = texels + y * rowBytes;
        if (y == 0 || y == kProjectorTextureSize - 1)
        {
            std::memset(row, 0, rowBytes);
            continue;
        }
        for (u32 x = 0; x < kProjectorTextureSize; ++x)
            std::memcpy(row + 4 * x, inner, 4);
    }
}

} // namespace

bool GFXDevice::CreateProjectorMaterial()
{
    static_assert(sizeof(m_aProjectorScratch) >= kProjectorTextureSize * kProjectorTextureSize * 4,
                  "the scratch area holds one 32 x 32 RGBA texture");
    if (!m_pResourceFactory)
        return true;
    static const u8 kWhite[4] = {255, 255, 255, 255};
    static const u8 kGrey[4] = {127, 127, 127, 255};
    const u8* inners[2] = {kWhite, kGrey};
    GFXTexture** slots[2] = {&m_pProjectorTexture1, &m_pProjectorTexture2};
    for (u32 i = 0; i < 2; ++i)
    {
        if (*slots[i])
            continue;
        Resource* resource = m_pResourceFactory->CreateTemporaryResource(Resource::kTypeTexture);
        if (!resource)
            continue;
        GFXTexture* texture = static_cast<GFXTexture*>(resource);
        FillProjectorTexels(m_aProjectorScratch, inners[i]);
        if (!texture->CreateColor32(kProjectorTextureSize, kProjectorTextureSize, GFXTexture::kUsageStatic, 0,
                                    m_aProjectorScratch, GFXTexture::kFormatR8G8B8A8, false))
        {
            texture->Release();
            continue;
        }
        *slots[i] = texture;
    }

    if (!m_pProjectorMaterial)
    {
        Resource* resource = m_pResourceFactory->CreateTemporaryResource(Resource::kTypeMaterial);
        if (resource)
        {
            GFXMaterial* m = static_cast<GFXMaterial*>(resource);
            m->SetEmissive(0x7f7f7fffu);
            m->SetAmbient(0);
            m->SetDiffuse(0);
            m->SetSpecular(0);
            m->SetUseDepthWrite(false);
            m->SetTextureEffectType(2);
            m->SetTextureAddressingMode(1);
            m->SetTextureFilteringMode(4);
            // Stage 0 projects from the eye, stage 1 reads the object's depth
            // along the projector; the passes replace the generation rows.
            if (m->CreateBaseMapModifier() && m->GetBaseMapModifier())
                m->GetBaseMapModifier()->iMappingType = 5;
            if (m->CreateEffectMapModifier() && m->GetEffectMapModifier())
                m->GetEffectMapModifier()->iMappingType = 4;
            m_pProjectorMaterial = m;
        }
    }
    // A missing piece leaves its member empty; the passes check for them.
    return true;
}

bool GFXDevice::CheckProjectorMaterial()
{
    if (!m_pProjectorMaterial)
        CreateProjectorMaterial();
    return m_pProjectorMaterial != nullptr;
}

bool GFXDevice::ReleaseProjectorMaterial()
{
    DropSlot(m_pProjectorMaterial);
    DropSlot(m_pProjectorTexture1);
    DropSlot(m_pProjectorTexture2);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
