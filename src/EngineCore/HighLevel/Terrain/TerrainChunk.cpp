// Terrain chunks: their object, mesh, vegetation anchor sorting and record.
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdlib>

namespace Halvane {
namespace EngineCore {

// Without an object, GetPosition answers the origin and SetPosition, SetMesh and
// UpdateVegetationLayer return early, so SetObject has to come first.
TerrainChunk::TerrainChunk() : m_iFlags(0), m_oBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)), m_pObject(nullptr)
{
}

TerrainChunk::~TerrainChunk()
{
    SetObject(nullptr);
}

void TerrainChunk::SetObject(Object* object)
{
    if (object == m_pObject)
        return;
    // The new object's reference is taken before the old one is dropped, so a release that tears
    // down the old object cannot take the new one with it.
    if (object)
        object->AddRef();
    if (m_pObject)
        m_pObject->Release();
    m_pObject = object;
}

Vector3 TerrainChunk::GetPosition() const
{
    return m_pObject ? m_pObject->GetGlobalTranslation() : Vector3(0.0f, 0.0f, 0.0f);
}

void TerrainChunk::SetPosition(const Vector3& position)
{
    if (!m_pObject)
        return;
    // Set in global space because GetPosition, and through it Save, reads the global translation
    // back.
    m_pObject->GetTransform().SetTranslation(position, Transform::kGlobalSpace);
    m_pObject->Update(true);
}

void TerrainChunk::SetMesh(GFXMesh* mesh)
{
    ObjectShapeAttributes* shape = m_pObject ? m_pObject->GetShapeAttributes() : nullptr;
    // A chunk without shape attributes, or a mesh instance that cannot be made, leaves the
    // material untouched.
    if (!shape || !shape->CreateMeshInstance(mesh))
        return;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXMaterial* material =
        factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial)) : nullptr;
    if (material)
    {
        material->SetDynLightingShadowCaster(true);
        material->SetDynLightingShadowReceiver(true);
    }
    m_pObject->Update(true);
    if (material)
    {
        if (GFXMeshInstance* instance = shape->GetMeshInstance())
            instance->SetMaterial(0, material);
        // Gives up the reference from creation, whether or not there was an instance to take the
        // material.
        material->Release();
    }
}

// Descending order for qsort: keys 9 and 4 give -1, so the farther anchor comes first.
int TerrainChunk::VegetationAnchorSortFunc(const void* a, const void* b)
{
    const f32 ka = static_cast<const EntityAnchor*>(a)->fSortKey;
    const f32 kb = static_cast<const EntityAnchor*>(b)->fSortKey;
    return (ka > kb) ? -1 : (ka < kb) ? 1 : 0;
}

// Decides from the camera's horizontal movement whether the stored order is still good enough, and
// only then recomputes the keys and sorts.
void TerrainChunk::UpdateVegetationLayer(const Vector3& p, u32 entry)
{
    if (!m_pObject || entry >= m_aVegetation.GetCount())
        return;
    VegetationInfos& infos = m_aVegetation.GetValueAt(entry);
    const Vector3 cp = m_pObject->GetGlobalTranslation();
    const f32 dx = m_oBox.max.x - m_oBox.min.x, dz = m_oBox.max.z - m_oBox.min.z;
    // Squared like the distances it is compared with: a 32 by 32 chunk gives 2048, a reach of
    // about 45 units.
    const f32 diagonal2 = dx * dx + dz * dz;
    const Vector3& last = infos.vLastSortPosition;
    const f32 moved2 = (p.x - last.x) * (p.x - last.x) + (p.z - last.z) * (p.z - last.z);
    bool sort;
    if (p.IsNull())
        sort = true;
    else if ((p.x - cp.x) * (p.x - cp.x) + cp.y * cp.y + (p.z - cp.z) * (p.z - cp.z) < diagonal2)
        sort = moved2 > 1e-4f; // the camera's ground point is near the chunk
    else
    {
        // Far away, order depends mostly on the viewing direction, so a sort waits for a turn of
        // about 26 degrees (dot below 0.9) or a move longer than the diagonal. For a 32 by 32
        // chunk 100 units away, a sideways step of 40 gives a dot of 0.93 and 1600 against 2048:
        // no sort. A step of 50 gives 2500 and sorts.
        Vector3 toCamera(p.x - cp.x, 0.0f, p.z - cp.z);
        Vector3 toLast(last.x - cp.x, 0.0f, last.z - cp.z);
        toCamera.Normalize();
        toLast.Normalize();
        sort = toCamera.Dot(toLast) < 0.9f || moved2 > diagonal2;
    }
    if (!sort)
        return;
    // Anchor positions are relative to the chunk, so its position is added. Unlike the tests
    // above, the key includes height.
    for (EntityAnchor& a : infos.aAnchors)
        a.fSortKey = p.SqrDistTo(cp + a.vPosition);
    // qsort moves the anchors as raw bytes, so EntityAnchor must stay trivially copyable.
    if (infos.aAnchors.GetCount() > 1)
        qsort(infos.aAnchors.GetData(), infos.aAnchors.GetCount(), sizeof(EntityAnchor), &VegetationAnchorSortFunc);
    // Stored only after a sort, so small moves add up until they cross a threshold.
    infos.vLastSortPosition = p;
}

bool TerrainChunk::Save(File& file)
{
    // Load reads the fields back in exactly this order, so any change here needs a new section
    // version and a matching branch there.
    file << m_iFlags << GetPosition() << m_oBox.min << m_oBox.max;
    m_oGeometryMap.Save(file);
    file << m_sAlbedoMapName << m_sNormalMapName << m_sLightMapName;
    file << m_aVegetation.GetCount();
    for (u32 e = 0; e < m_aVegetation.GetCount(); ++e)
    {
        const VegetationInfos& infos = m_aVegetation.GetValueAt(e);
        file << m_aVegetation.GetKeyAt(e) << infos.aAnchors.GetCount();
        for (const EntityAnchor& a : infos.aAnchors)
        {
            // An anchor takes 25 bytes: 12 for the position, 9 for the axes, 4 for the colour. The
            // sort key is left out because it depends on the camera.
            file << a.vPosition;
            file.WriteBuffer(a.aFirstAxis, 1, 3);
            file.WriteBuffer(a.aSecondAxis, 1, 3);
            file.WriteBuffer(a.aThirdAxis, 1, 3);
            file << a.oColor.GetValue();
        }
    }
    return true;
}

// Everything is read into locals and assigned only at the end, so each early return leaves the
// chunk unchanged.
bool TerrainChunk::Load(File& file, u8 version, u32 end)
{
    const auto left = [&file, end]() -> u32 {
        const u32 cursor = file.GetCursor(), rest = file.GetRemaining();
        // Testing the cursor first keeps the unsigned subtraction from wrapping once reading has
        // passed end.
        return end <= cursor ? 0 : (end - cursor < rest ? end - cursor : rest);
    };
    // A record whose fixed fields the file cuts short is refused: a chunk
    // placed and sized from bytes the file does not hold would stand where
    // nothing was stored. Its map follows the same rule. Its vegetation is a
    // list: counts larger than the bytes left before end are cut to what
    // they hold, so the entries and anchors stored whole load and the chunk
    // keeps its ground.
    if (left() < 4 + 36)
    {
        Log::Warning(LogCategory::kLoadSave, "Terrain chunk: truncated record");
        return false;
    }
    u32 flags;
    Vector3 position;
    Box box;
    file >> flags >> position >> box.min >> box.max;
    TerrainGeometryMap map;
    if (!map.Load(file))
        return false;
    String albedo, normal, light;
    file >> albedo >> normal;
    if (version > 17)
        file >> light;
    u32 entries = 0;
    if (left() >= 4)
        file >> entries;
    // 8 bytes is the smallest entry, a layer index and an anchor count with no anchors.
    entries = CapCountToData(entries, 8, left());
    // Up to version 29 the size scale is a separate byte before the colour, making 26 bytes
    // instead of 25.
    const u32 anchorBytes = 12 + 9 + (version > 29 ? 4 : 5);
    VegetationTable vegetation;
    for (u32 e = 0; e < entries && left() >= 8; ++e)
    {
        u32 layer, count;
        file >> layer >> count;
        count = CapCountToData(count, anchorBytes, left());
        VegetationInfos infos;
        if (count && infos.aAnchors.AddEmpty(count, false) == kInvalidIndex)
            return false;
        for (u32 k = 0; k < count; ++k)
        {
            EntityAnchor& a = infos.aAnchors[k];
            file >> a.vPosition;
            file.ReadBuffer(a.aFirstAxis, 1, 3);
            file.ReadBuffer(a.aSecondAxis, 1, 3);
            file.ReadBuffer(a.aThirdAxis, 1, 3);
            u32 color;
            if (version > 29)
                file >> color;
            else
            {
                u8 scale;
                file >> scale >> color;
                // Moves the old scale byte into the colour's low byte, where the current form
                // keeps it: colour 0x11223344 with scale 0x80 becomes 0x11223380.
                color = (color & 0xFFFFFF00u) | scale;
            }
            a.oColor = GFXColor(color);
            a.fSortKey = 0.0f;
        }
        // A layer listed twice keeps its first entry.
        vegetation.Add(layer, infos);
    }
    // Loaded chunks never count as modified.
    m_iFlags = flags & ~(u32)kFlagsModified;
    // The object must already be attached, otherwise the stored position is lost.
    SetPosition(position);
    m_oBox = box;
    m_oGeometryMap.Copy(map);
    m_sAlbedoMapName = albedo;
    m_sNormalMapName = normal;
    m_sLightMapName = light;
    m_aVegetation.RemoveAll(true);
    m_aVegetation.Copy(vegetation);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
