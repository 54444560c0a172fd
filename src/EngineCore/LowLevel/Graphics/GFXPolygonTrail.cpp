/*
 * Creates, edits, loads and saves the stored definition of a polygon trail. Save writes the fixed
 * fields and then the texture's name, and LoadBody reads them back in that same order, so the two
 * must change together. Load wraps LoadBody with the header check and clears the modified flag
 * afterwards. The texture is held by one counted reference, which SetTexture swaps and the
 * destructor drops.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXEffectFiles.h"

namespace Halvane {
namespace EngineCore {

bool GFXPolygonTrail::Create(GFXPolygonTrail*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate polygon trail");
        return false;
    }
    return true;
}

// The default middle time 127 is half the life, the same byte that SetSegmentMiddleTime(0.5)
// stores. The three default colours differ only in their low byte, which falls from 0x80 through
// 0x40 to 0.
GFXPolygonTrail::GFXPolygonTrail()
    : Resource(kTypeTrail), m_iTrailFlags(0), m_pTexture(nullptr), m_oStartColor(0x80808080u),
      m_oMiddleColor(0x80808040u), m_oEndColor(0x80808000u), m_fEndSpacing(0.0f), m_fGenerationStep(0.1f),
      m_iMaxSegmentCount(32), m_iMiddleTime(127), m_fLifeTime(1.0f)
{
    AddFlags(kFlagSaveable);
}

GFXPolygonTrail::~GFXPolygonTrail()
{
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = nullptr;
}

GFXPolygonTrail& GFXPolygonTrail::SetSegmentMiddleTime(f32 v)
{
    // The product truncated keeps its low 8 bits. One that no 32-bit integer
    // holds (NaN, or far outside 0-1) stores 0: converting it would be
    // undefined.
    const f32 x = v * 255.0f;
    // NaN fails both comparisons and so stores 0. Going through i32 first keeps negative values
    // defined. 0.5 gives 127, while 1.5 gives 382, whose low byte is 126.
    m_iMiddleTime = (x > -2147483648.0f && x < 2147483648.0f) ? (u8)(u32)(i32)x : 0;
    return Modified();
}

GFXPolygonTrail& GFXPolygonTrail::SetTexture(GFXTexture* texture)
{
    // Setting the texture already held must not reach the Release below: if this were its last
    // reference, the texture would be gone before AddRef. The resource is marked modified either
    // way.
    if (texture != m_pTexture)
    {
        if (m_pTexture)
            m_pTexture->Release();
        m_pTexture = texture;
        if (m_pTexture)
            m_pTexture->AddRef();
    }
    return Modified();
}

bool GFXPolygonTrail::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                                bool) const
{
    return GFXEffectFiles::AddTextureReference(m_pTexture, typeFilter, out, onlyModified);
}

bool GFXPolygonTrail::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    const bool loaded = LoadBody(file);
    file.Close();
    // LoadBody may go through SetTexture, which marks the resource modified, so the flag can only
    // be cleared after it.
    if (loaded)
        RemoveFlags(kFlagModified);
    return loaded;
}

bool GFXPolygonTrail::LoadBody(File& file)
{
    // Fixed fields: 4 + 2 + 4 + 1 + 4 + 12 + 4 bytes, then the name.
    u32 flags = 0, start = 0, middle = 0, end = 0;
    u16 maxCount = 0;
    f32 life = 0.0f, step = 0.0f, spacing = 0.0f;
    u8 middleTime = 0;
    String textureName;
    // Everything is read into locals first, so a refused file leaves the definition unchanged. The
    // 31 bytes cover the fixed fields; the name has its own check.
    bool complete = file.GetRemaining() >= 31;
    if (complete)
    {
        file >> flags >> maxCount >> life >> middleTime >> step >> start >> middle >> end >> spacing;
        complete = GFXEffectFiles::ReadCheckedString(file, textureName);
    }
    // A file that ends inside its fixed fields is refused: a trail made of
    // values the file does not hold would draw what nobody stored.
    if (!complete)
        return false;
    m_iTrailFlags = flags;
    m_iMaxSegmentCount = maxCount;
    m_fLifeTime = life;
    m_iMiddleTime = middleTime;
    m_fGenerationStep = step;
    m_oStartColor = GFXColor(start);
    m_oMiddleColor = GFXColor(middle);
    m_oEndColor = GFXColor(end);
    m_fEndSpacing = spacing;
    // An empty name leaves the current texture alone. Reload therefore clears the texture first.
    if (!textureName.IsEmpty())
    {
        GFXTexture* texture = GFXEffectFiles::FindTexture(textureName);
        SetTexture(texture);
        // The lookup's own reference is given back here, since SetTexture has taken one for the
        // trail.
        if (texture)
            texture->Release();
    }
    return true;
}

bool GFXPolygonTrail::Reload()
{
    // If Load then fails, the other fields keep their values but the texture stays null.
    SetTexture(nullptr);
    return Load();
}

bool GFXPolygonTrail::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    file << m_iTrailFlags << m_iMaxSegmentCount << m_fLifeTime << m_iMiddleTime << m_fGenerationStep
         << m_oStartColor.GetValue() << m_oMiddleColor.GetValue() << m_oEndColor.GetValue() << m_fEndSpacing;
    // A trail without a texture still writes an empty name, because LoadBody expects a string
    // after the fixed fields.
    file << (m_pTexture ? m_pTexture->GetNameForSave() : String());
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
