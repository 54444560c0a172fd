// Terrain node textures: loaded lazily for the nodes about to be drawn, at
// most one per load interval; shared between nodes by the CRC-32 the packs
// record; lent by the nearest ready ancestor (with an offset and scale) until
// a node's own arrive; skipped on intermediate levels at low terrain quality.
// With a data URL they are downloaded through the client cache, one file at a
// time. A name that may not become a path is never looked up nor fetched.
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Indexed by map number, in step with aNames, aTextures and aCRCs. A set bit stops further load
// attempts for that map until SetNodeMapNameAt gives it a different name.
const u32 kUnavailableFlag[TerrainChunkTree::kMapCount] = {TerrainChunkTree::kNodeFlagAlbedoUnavailable,
                                                           TerrainChunkTree::kNodeFlagNormalUnavailable,
                                                           TerrainChunkTree::kNodeFlagLightUnavailable};

GFXTexture* LoadTexture(const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    return factory ? static_cast<GFXTexture*>(factory->GetResource(Resource::kTypeTexture, name)) : nullptr;
}

} // namespace

// ---- Texture table --------------------------------------------------------------------

GFXTexture* TerrainChunkTree::SearchForTextureWithSameCrc32(u32 crc) const
{
    // A CRC of 0 stands for no checksum, so unrelated textures are never shared under it.
    if (crc == 0)
        return nullptr;
    const TextureInfo* info = m_aTextures.Get(crc);
    return info ? info->pTexture : nullptr;
}

// Counts the nodes using a texture and takes no reference of its own; each node holds one. A CRC
// already in the table keeps its first texture and only gains a user.
void TerrainChunkTree::RememberTextureWithCrc32(u32 crc, GFXTexture* texture)
{
    if (crc == 0)
        return;
    if (TextureInfo* info = m_aTextures.Get(crc))
    {
        ++info->iUsers;
        return;
    }
    TextureInfo info;
    info.pTexture = texture;
    info.iUsers = 1;
    m_aTextures.Add(crc, info);
}

// Drops one user and removes the entry with the last, so a later search cannot return a pointer no
// node keeps alive.
void TerrainChunkTree::ForgetTextureWithCrc32(u32 crc)
{
    TextureInfo* info = crc ? m_aTextures.Get(crc) : nullptr;
    if (!info)
        return;
    if (--info->iUsers == 0)
        m_aTextures.Remove(crc);
}

u32 TerrainChunkTree::GetTextureUserCount(u32 crc) const
{
    const TextureInfo* info = crc ? m_aTextures.Get(crc) : nullptr;
    return info ? info->iUsers : 0;
}

void TerrainChunkTree::UnloadNodeTexture(u32 node, u32 map)
{
    if (node >= m_aNodes.GetCount() || map >= kMapCount)
        return;
    Node& n = *m_aNodes[node];
    if (!n.aTextures[map])
        return;
    // The table is told before the reference is given up. Root and downloaded maps are stored
    // without a CRC being set for them, and a CRC of 0 skips this step.
    if (n.aCRCs[map])
        ForgetTextureWithCrc32(n.aCRCs[map]);
    n.aCRCs[map] = 0;
    n.aTextures[map]->Release();
    n.aTextures[map] = nullptr;
}

void TerrainChunkTree::SetNodeMapNameAt(u32 node, u32 map, const String& name)
{
    if (node >= m_aNodes.GetCount() || map >= kMapCount)
        return;
    Node& n = *m_aNodes[node];
    // Setting the same name again changes nothing, so a map marked unavailable stays so.
    if (n.aNames[map] == name)
        return;
    n.aNames[map] = name;
    UnloadNodeTexture(node, map);
    n.iFlags &= ~kUnavailableFlag[map];
}

// ---- Quality --------------------------------------------------------------------------

bool TerrainChunkTree::NodeTexturesCanBeIgnored(u32 node) const
{
    const Node& n = *m_aNodes[node];
    const u32 q = m_iTerrainsQuality;
    // Quality 4 keeps every level; below that, inner nodes keep only levels divisible by 5 - q.
    // Quality 3 keeps levels 0, 2, 4 and quality 0 keeps 0, 5, 10. The root and the leaves are
    // exempt.
    if (q != 4 && n.iParent != kNone && !n.IsLeaf() && ((u8)n.iLevel) % (5 - q) != 0)
        return true;
    return (n.iFlags & kNodeFlagsUnavailable) != 0;
}

// A map without a name needs nothing and counts as ready. A named map that was refused or failed
// has no texture, so its node stays unready.
bool TerrainChunkTree::NodeTexturesAreReady(u32 node) const
{
    const Node& n = *m_aNodes[node];
    for (u32 m = 0; m < kMapCount; ++m)
        if (!n.aNames[m].IsEmpty() && !n.aTextures[m])
            return false;
    return true;
}

void TerrainChunkTree::SetTerrainsQuality(u8 quality)
{
    // The clamp also keeps the divisor 5 - q in NodeTexturesCanBeIgnored at 1 or more.
    if (quality > 4)
        quality = 4;
    if (quality == m_iTerrainsQuality)
        return;
    m_iTerrainsQuality = quality;
    HandleVisualQualityChange();
}

// Only unloads. Nodes that become wanted again get their textures back through
// UpdateActiveNodeTextures.
void TerrainChunkTree::HandleVisualQualityChange()
{
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
        if (NodeTexturesCanBeIgnored(i))
            for (u32 m = 0; m < kMapCount; ++m)
                UnloadNodeTexture(i, m);
}

// ---- Borrowing -------------------------------------------------------------------------

i32 TerrainChunkTree::ChooseBestTexturesAndUVsForActiveNode(u32 activeNode)
{
    if (activeNode >= m_aActiveNodes.GetCount())
        return -1;
    ActiveNode& a = m_aActiveNodes[activeNode];
    const Box& p = m_aNodes[a.iNode]->oBox;
    i32 result = -1;
    // Climbs from the parent to the first ready ancestor, which lends its textures. If none is
    // ready, the active node keeps the textures and UVs it had.
    for (u32 q = m_aNodes[a.iNode]->iParent; q != kNone && q < m_aNodes.GetCount(); q = m_aNodes[q]->iParent)
    {
        if (NodeTexturesCanBeIgnored(q))
            continue;
        if (!NodeTexturesAreReady(q))
        {
            // Overwritten on the way up, so the highest unready ancestor below the lender is
            // returned. With a ready root above unready B above unready C, the answer is B: coarse
            // levels load first and soon serve many nodes.
            result = (i32)q;
            continue;
        }
        const Node& ancestor = *m_aNodes[q];
        const Box& b = ancestor.oBox;
        const f32 depth = fabsf(b.max.z - b.min.z), width = fabsf(b.max.x - b.min.x);
        for (u32 m = 0; m < kMapCount; ++m)
            a.aTextures[m] = ancestor.aTextures[m];
        // U runs along z and V along x. For an ancestor spanning z 0 to 100 and a node spanning 50
        // to 75, the U offset is 0.5 and the scale 0.25. A flat extent gives offset 0 and scale 1
        // instead of dividing by zero.
        a.fUOffset = depth > 0.0f ? (p.min.z - b.min.z) / depth : 0.0f;
        a.fVOffset = width > 0.0f ? (p.min.x - b.min.x) / width : 0.0f;
        a.fUScale = depth > 0.0f ? fabsf(p.max.z - p.min.z) / depth : 1.0f;
        a.fVScale = width > 0.0f ? fabsf(p.max.x - p.min.x) / width : 1.0f;
        break;
    }
    return result;
}

// Returns true while a wanted load is still outstanding, and false when the node is ready, has
// nothing to load, or a load has just succeeded.
bool TerrainChunkTree::UpdateActiveNodeTextures(u32 activeNode)
{
    const u32 node = m_aActiveNodes[activeNode].iNode;
    if (NodeTexturesAreReady(node))
        return false;
    i32 target = ChooseBestTexturesAndUVsForActiveNode(activeNode);
    if (target < 0)
    {
        if (NodeTexturesCanBeIgnored(node))
            return false;
        target = (i32)node;
    }
    // Tested after borrowing, so the node has its lent textures even while the interval holds
    // loading back.
    if (m_iFramesSinceLoad < m_iLoadInterval)
        return true;
    if (LoadNodeTextures((u32)target))
    {
        // Only a load that yields a texture restarts the interval; starting a preload or polling a
        // download does not.
        m_iFramesSinceLoad = 0;
        return false;
    }
    return true;
}

// ---- Loading ---------------------------------------------------------------------------

bool TerrainChunkTree::LoadNodeTextures(u32 node)
{
    if (node >= m_aNodes.GetCount())
        return false;
    Node& n = *m_aNodes[node];
    const bool remote = m_pTerrain && !m_pTerrain->GetDatasURL().IsEmpty();
    bool any = false;
    for (u32 m = 0; m < kMapCount; ++m)
    {
        if (n.aTextures[m] || n.aNames[m].IsEmpty() || (n.iFlags & kUnavailableFlag[m]))
            continue;
        if (!ResourceFactory::IsConfinedName(n.aNames[m]))
        {
            Log::WarningF(LogCategory::kLoadSave, "Terrain node texture '%s' refused: not a confined name",
                          n.aNames[m].CStr());
            n.iFlags |= kUnavailableFlag[m];
            continue;
        }
        // The root loads all its maps in one call, without preloading, sharing or downloading,
        // since it is the last lender for every node below. Other nodes return after the first map
        // obtained.
        if (n.iParent == kNone)
        {
            n.aTextures[m] = LoadTexture(Kernel::GetInstance()->GetPackName() + n.aNames[m]);
            if (n.aTextures[m])
                any = true;
            else
                n.iFlags |= kUnavailableFlag[m];
            continue;
        }
        if (remote ? LoadNodeMapFromCache(node, m) : LoadNodeMapLocally(node, m))
            return true;
    }
    return any;
}

bool TerrainChunkTree::LoadNodeMapLocally(u32 node, u32 map)
{
    Node& n = *m_aNodes[node];
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    FileManager* files = kernel->GetFileManager();
    // Must be matched by the PopPackName below, so no path in between may return early.
    kernel->PushPackName(m_sTextureFolder);
    const String pack = kernel->GetPackName();
    String path = kernel->GetHomeDirectory() + pack + ResourceFactory::GetBaseDirectory();
    if (factory)
        path += factory->GetTypeDirectory(Resource::kTypeTexture);
    path += n.aNames[map];
    path += ".dds";
    const u32 crc = File::GetCRC(path);
    bool obtained = false;
    if (GFXTexture* shared = SearchForTextureWithSameCrc32(crc))
    {
        // The node needs its own reference because UnloadNodeTexture releases one per node.
        shared->AddRef();
        n.aTextures[map] = shared;
        n.aCRCs[map] = crc;
        RememberTextureWithCrc32(crc, shared);
        obtained = true;
    }
    else if (files && !files->IsFilePreloading(path))
    {
        const FileManager::FileEntry* entry = files->GetPreloadedFile(path);
        // Spread over several calls: the first starts the preload, those made while it runs do
        // nothing, and a later one finds the entry and creates the texture.
        if (!entry || entry->bState)
            files->PreloadFile(path);
        else if (GFXTexture* texture = LoadTexture(pack + n.aNames[map]))
        {
            n.aTextures[map] = texture;
            n.aCRCs[map] = crc;
            RememberTextureWithCrc32(crc, texture);
            obtained = true;
        }
        else
            n.iFlags |= kUnavailableFlag[map];
    }
    kernel->PopPackName();
    return obtained;
}

bool TerrainChunkTree::LoadNodeMapFromCache(u32 node, u32 map)
{
    Node& n = *m_aNodes[node];
    Kernel* kernel = Kernel::GetInstance();
    const String file = n.aNames[map] + ".dds";
    f32 status;
    if (m_sCurrentDownload.IsEmpty())
    {
        // Claims the single download slot shared by all nodes. A file already in the cache falls
        // through and is loaded in this same call.
        m_sCurrentDownload = file;
        status = kernel->GetCacheFileStatus(file);
        if (status < 0.0f)
        {
            kernel->AddCacheFile(file, m_pTerrain->GetDatasURL() + "Resources/Textures/" + file, String(), false);
            return false;
        }
    }
    // The whole name is compared: a download that merely begins with this
    // map's name ("Map10.dds" for "Map1") is another map's.
    else if (m_sCurrentDownload == file)
    {
        status = kernel->GetCacheFileStatus(file);
        // The slot was already held for this file, so a negative status here means the download
        // failed, not that it has yet to be requested. The slot is freed for other maps.
        if (status < 0.0f)
        {
            m_sCurrentDownload.Empty();
            n.iFlags |= kUnavailableFlag[map];
            return false;
        }
    }
    else
        return false; // another file is on its way
    // A status from 0 up to 1 is a download in progress; the slot stays taken and a later call
    // asks again.
    if (status < 1.0f)
        return false;
    // Downloaded textures are not shared through the CRC table.
    n.aTextures[map] = LoadTexture(n.aNames[map]);
    m_sCurrentDownload.Empty();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
