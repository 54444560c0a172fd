// The scene's precomputed light maps: one small texture of baked lighting per
// shape object, keyed by object ID, handed to the object's mesh instance. The
// player keeps only the textures; an editing host (editor mode) also keeps
// the texels so that it can save and export them.
//
// Scene file section (written version 2): u8 version, u32 count, then per
// entry u32 object ID, u8 format, u16 width, u16 height, u32 byte size and,
// when the size is not 0, the texels (a compressed block from version 2 on,
// raw bytes in version 1).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;
class Object;
class Scene;

class SceneLightmapManager
{
public:
    enum LightmapFormat : u8
    {
        kFormatRGB = 0,    // 3 bytes per texel
        kFormatR5G6B5 = 1  // 2 bytes per texel; any other value counts 1 and makes no texture
    };
    static constexpr u8 kSectionVersion = 2;

    struct Lightmap
    {
        u8 iFormat;
        u16 iWidth;
        u16 iHeight;
        Array<u8, 0> aTexels;  // editor mode only
        GFXTexture* pTexture;  // one reference
    };

    SceneLightmapManager() : m_pScene(nullptr) {}
    ~SceneLightmapManager() { Clear(); }
    SceneLightmapManager(const SceneLightmapManager&) = delete;
    SceneLightmapManager& operator=(const SceneLightmapManager&) = delete;

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }

    static u64 GetTexelByteSize(u8 format, u16 width, u16 height);

    // Replaces the object's light map. False when the object is missing or
    // has no shape with a mesh. texels (the format's byte size) may be null.
    bool AddLightmap(u32 objectID, u8 format, u16 width, u16 height, const void* texels);
    void RemoveLightmap(u32 objectID);
    // Drops the entries whose object cannot show them.
    void RemoveUnusedLightmaps();
    void Clear();
    u32 GetLightmapCount() const { return m_aLightmaps.GetCount(); }
    const Lightmap* GetLightmap(u32 objectID) const { return m_aLightmaps.Get(objectID); }

    bool Save(File& file);
    // Sizes and counts are checked against the bytes left; an entry whose
    // byte size does not match its format and size is skipped. True.
    bool Load(File& file);

    bool ExportLightmapToFile(u32 objectID, const String& path) const;
    bool ImportLightmapFromFile(u32 objectID, const String& path);

    // The entry another scene's manager holds for sourceID, re-added under
    // id (an object of this scene) with its stored texels. False when there
    // is none or it cannot be added.
    bool CopyLightmap(const SceneLightmapManager& source, u32 sourceID, u32 id);

private:
    Scene* m_pScene;
    IntegerHashTable<Lightmap, 0> m_aLightmaps;
};

} // namespace EngineCore
} // namespace Halvane
