// Light maps: textures made from stored texels, the scene file section and
// the TGA import and export of the editing host.
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <vector>

namespace Halvane {
namespace EngineCore {

namespace {

// Each link may be missing: the scene, the object, its shape type, the shape attributes, the mesh
// instance or that instance's mesh. Any gap gives null, so a caller holding a result may use
// GetMesh() without testing it, as RemoveUnusedLightmaps does.
GFXMeshInstance* MeshInstanceOf(Scene* scene, u32 id)
{
    Object* o = scene ? scene->GetObjectWithID(id) : nullptr;
    if (!o || !(o->GetTypeMask() & Object::kTypeShape))
        return nullptr;
    ObjectShapeAttributes* shape = o->GetShapeAttributes();
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance && instance->GetMesh() ? instance : nullptr;
}

bool IsEditor()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel && kernel->GetMode() == Kernel::kModeEditor;
}

// The texels as RGB, decoded from R5G6B5 when needed; false for formats
// that make no texture.
bool ToRGB(u8 format, u16 width, u16 height, const u8* texels, std::vector<u8>& rgb)
{
    // The cast comes before the product because two u16 factors are multiplied as int, which 65535
    // x 65535 would overflow.
    const size_t n = (size_t)width * height;
    if (format == SceneLightmapManager::kFormatRGB)
    {
        rgb.assign(texels, texels + n * 3);
        return true;
    }
    if (format != SceneLightmapManager::kFormatR5G6B5)
        return false;
    rgb.resize(n * 3);
    std::vector<u16> packed(n);
    // Texels are stored low byte first and joined by hand, so neither the alignment of the source
    // nor the byte order of the host matters: 0x34, 0x12 becomes 0x1234.
    for (size_t i = 0; i < n; ++i)
        packed[i] = (u16)(texels[2 * i] | (texels[2 * i + 1] << 8));
    return n == 0 || ImageUtils::DecompressR5G6B5(width, height, 3, packed.data(), rgb.data());
}

} // namespace

// The result is 64-bit because the largest RGB map, 65535 x 65535 x 3 bytes, does not fit in 32
// bits; callers compare it before they narrow it. A 256 x 256 map in R5G6B5 takes 131,072 bytes.
u64 SceneLightmapManager::GetTexelByteSize(u8 format, u16 width, u16 height)
{
    const u64 texel = format == kFormatRGB ? 3 : (format == kFormatR5G6B5 ? 2 : 1);
    return (u64)width * height * texel;
}

bool SceneLightmapManager::AddLightmap(u32 id, u8 format, u16 width, u16 height, const void* texels)
{
    // The old entry goes first, so a call that then fails for want of a mesh still leaves the
    // object without a light map.
    RemoveLightmap(id);
    GFXMeshInstance* instance = MeshInstanceOf(m_pScene, id);
    if (!instance || !m_aLightmaps.AddEmpty(id))
        return false;
    Lightmap& l = *m_aLightmaps.Get(id);
    l.iFormat = format;
    l.iWidth = width;
    l.iHeight = height;
    ResourceFactory* factory = Resource::GetFactory();
    l.pTexture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture)) : nullptr;
    // The mesh instance receives the texture only when every step of the chain below succeeds.
    // With null texels or a format that ToRGB refuses, the entry stays in the table, nothing is
    // handed over and the result is still true.
    std::vector<u8> rgb;
    if (l.pTexture && texels && ToRGB(format, width, height, static_cast<const u8*>(texels), rgb) &&
        l.pTexture->CreateColor24(width, height, GFXTexture::kUsageStatic, 0, rgb.data(), GFXTexture::kFormatR8G8B8,
                                  false))
        instance->SetLightMapTexture(l.pTexture);
    // Only an editing host keeps the texels (to save and export them).
    if (texels && IsEditor())
    {
        // If this size is 0, exceeds 32 bits or cannot be allocated, the entry simply stays
        // without texels, and Save then writes it with size 0.
        const u64 size = GetTexelByteSize(format, width, height);
        if (size && size <= 0xFFFFFFFFu && l.aTexels.AddEmpty((u32)size, false) != kInvalidIndex)
            memcpy(l.aTexels.GetData(), texels, size);
    }
    return true;
}

// Gives back the one texture reference the entry owns before the entry goes. An unknown ID is
// ignored, which lets AddLightmap call this unconditionally.
void SceneLightmapManager::RemoveLightmap(u32 id)
{
    Lightmap* l = m_aLightmaps.Get(id);
    if (!l)
        return;
    if (l->pTexture)
        l->pTexture->Release();
    l->pTexture = nullptr;
    m_aLightmaps.Remove(id);
}

void SceneLightmapManager::RemoveUnusedLightmaps()
{
    // The index advances only past an entry that is kept. After a removal the same index is looked
    // at again, since another entry may have taken that place, and the smaller count ends the
    // loop.
    for (u32 i = 0; i < m_aLightmaps.GetCount();)
    {
        const u32 id = m_aLightmaps.GetKeyAt(i);
        const GFXMeshInstance* instance = MeshInstanceOf(m_pScene, id);
        bool used = false;
        // One subset with a light map vertex buffer is enough to keep the entry. The index is
        // checked against the buffer count too, as that may be lower than the subset count.
        if (instance && (instance->GetState() & GFXMeshInstance::kStateLightMapVBs))
            for (u32 j = 0; j < instance->GetMesh()->GetSubsetCount() && !used; ++j)
                used = j < instance->GetLightMapVBCount() && instance->GetLightMapVB(j);
        if (used)
            ++i;
        else
            RemoveLightmap(id);
    }
}

void SceneLightmapManager::Clear()
{
    CallTrace::Record("SceneLightmapManager::Clear");
    // Entries go one by one through RemoveLightmap because Lightmap has no destructor: emptying
    // the table alone would leak the texture references.
    while (m_aLightmaps.GetCount())
        RemoveLightmap(m_aLightmaps.GetKeyAt(m_aLightmaps.GetCount() - 1));
    m_aLightmaps.RemoveAll(true);
}

bool SceneLightmapManager::Save(File& file)
{
    // Must run before the count is written, or the count would include entries that are then
    // missing from the section.
    RemoveUnusedLightmaps();
    file << kSectionVersion << m_aLightmaps.GetCount();
    for (u32 i = 0; i < m_aLightmaps.GetCount(); ++i)
    {
        const Lightmap& l = m_aLightmaps.GetValueAt(i);
        // Without kept texels the entry is a 13-byte header with size 0 and no data behind it,
        // which Load skips.
        const u32 size = l.aTexels.IsEmpty() ? 0 : (u32)GetTexelByteSize(l.iFormat, l.iWidth, l.iHeight);
        file << m_aLightmaps.GetKeyAt(i) << l.iFormat << l.iWidth << l.iHeight << size;
        if (size)
            file.WriteCompressedBuffer(l.aTexels.GetData(), 1, size);
    }
    return true;
}

bool SceneLightmapManager::Load(File& file)
{
    // One version byte and a four-byte count. A shorter remainder counts as a section without
    // entries, not as a failure.
    if (file.GetRemaining() < 5)
        return true;
    u8 version;
    u32 count;
    file >> version >> count;
    // A count beyond the entries present reads those that are there: the
    // loop ends where the data does.
    for (u32 i = 0; i < count; ++i)
    {
        // The fixed part of an entry: 4 bytes of ID, 1 of format, 2 of width, 2 of height and 4 of
        // size.
        if (file.GetRemaining() < 13)
            break;
        u32 id, size;
        u8 format;
        u16 width, height;
        file >> id >> format >> width >> height >> size;
        if (size == 0)
            continue;
        // The bytes the entry takes in the file, known before its content.
        u32 stored = size;
        if (version >= 2)
        {
            if (file.GetRemaining() < 4)
                break;
            // The compressed block starts with its own length. It is only peeked at here, and the
            // cursor steps back because ReadCompressedBuffer has to start at the block's
            // beginning.
            file >> stored;
            file.SetCursor(file.GetCursor() - 4);
            // The length field itself counts as well, so 100 becomes 104. Values close to the
            // 32-bit limit are raised to the maximum instead of wrapping to a small number that
            // would pass the check below.
            stored = stored < 0xFFFFFFF0u ? stored + 4 : 0xFFFFFFFFu;
        }
        if (stored > file.GetRemaining())
        {
            Log::WarningF(LogCategory::kLoadSave, "Lightmaps: entry of object %u is cut short", id);
            break;
        }
        // Cannot wrap, since stored was just found to fit in the bytes left.
        const u32 next = file.GetCursor() + stored;
        // Fewer bytes than the texels take would be read past by the
        // texture; more are read and only the texels used.
        if ((u64)size < GetTexelByteSize(format, width, height))
        {
            Log::WarningF(LogCategory::kLoadSave, "Lightmaps: entry of object %u holds %u bytes for %u x %u", id,
                          size, width, height);
            file.SetCursor(next);
            continue;
        }
        // zlib cannot inflate more than about 1,032 bytes from one: a larger
        // claim is not trusted with an allocation.
        Array<u8, 0> texels;
        // With 104 stored bytes, up to 114,400 are accepted. Version 1 needs no such test: there
        // stored equals size, which was already checked against the bytes left.
        bool ok = version < 2 || (u64)size <= (u64)stored * 1100;
        ok = ok && texels.AddEmpty(size, false) != kInvalidIndex;
        if (ok && version >= 2)
            ok = file.ReadCompressedBuffer(texels.GetData(), 1, size);
        else if (ok)
            file.ReadBuffer(texels.GetData(), 1, size);
        // Whatever happened, the next entry starts behind this one's bytes.
        file.SetCursor(next);
        if (ok)
            AddLightmap(id, format, width, height, texels.GetData());
        else
            Log::WarningF(LogCategory::kLoadSave, "Lightmaps: entry of object %u does not inflate", id);
    }
    return true;
}

bool SceneLightmapManager::ExportLightmapToFile(u32 id, const String& path) const
{
    // Texels are kept in editor mode alone, so elsewhere this ends here with false.
    const Lightmap* l = m_aLightmaps.Get(id);
    if (!l || l->aTexels.IsEmpty())
        return false;
    std::vector<u8> rgb;
    if (!ToRGB(l->iFormat, l->iWidth, l->iHeight, l->aTexels.GetData(), rgb))
        return false;
    return ImageUtils::WriteTGA(path, l->iWidth, l->iHeight, 3, rgb.data(), true, false);
}

bool SceneLightmapManager::ImportLightmapFromFile(u32 id, const String& path)
{
    File file;
    if (!file.OpenForLoad(path.CStr(), true))
        return false;
    const Buffer& data = file.GetStream();
    u32 width = 0, height = 0, bpp = 0;
    // The header is checked before anything is allocated from it. Both dimensions must fit the u16
    // fields of an entry. In a run-length TGA, a 4-byte packet yields at most 128 pixels, or 384
    // bytes, which is 96 to one; the factor 128 therefore turns away no valid file.
    if (!ImageUtils::ReadHeaderInfosTGA(data.GetData(), data.GetSize(), width, height, bpp) || bpp != 3 ||
        width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF ||
        (u64)width * height * 3 > (u64)data.GetSize() * 128)
    {
        file.Close();
        return false;
    }
    std::vector<u8> rgb((size_t)width * height * 3);
    const bool ok = ImageUtils::DecompressTGA(data.GetData(), data.GetSize(), width, height, rgb.data());
    file.Close();
    if (!ok)
        return false;
    // The decoded texels are RGB: the entry becomes format 0 whatever the
    // previous one held.
    RemoveLightmap(id);
    // The casts lose nothing, as both values were limited to 0xFFFF above.
    return AddLightmap(id, kFormatRGB, (u16)width, (u16)height, rgb.data());
}

bool SceneLightmapManager::CopyLightmap(const SceneLightmapManager& source, u32 sourceID, u32 id)
{
    // A source entry without kept texels is copied too: the new entry has its format and size, but
    // the mesh instance gets no texture.
    const Lightmap* l = source.GetLightmap(sourceID);
    return l && AddLightmap(id, l->iFormat, l->iWidth, l->iHeight, l->aTexels.IsEmpty() ? nullptr : l->aTexels.GetData());
}

} // namespace EngineCore
} // namespace Halvane
