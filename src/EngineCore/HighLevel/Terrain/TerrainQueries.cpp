// Read-only questions asked of the terrain: ground height and normal under a
// point, a ring of ground points, the first shown terrain surface along a ray,
// the nearest point on a visible road, the editor's brush quad and the
// resources and object models the terrain references.
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

const f32 kFloatMax = 3.4028235e38f;

bool Admits(u32 filter, u32 type)
{
    return filter == (u32)Resource::kTypeAll || filter == type;
}

// A resource that exists, when the filter admits its listed type and, for
// modified ones only, it reports itself modified.
bool AddResource(Array<ResourceRef, 0>& result, u32 filter, u32 type, const Resource* r, bool onlyModified)
{
    if (!r || !Admits(filter, type) || (onlyModified && !r->HasBeenModified()))
        return false;
    return result.AddIfNotPresent(ResourceRef(type, r->GetName()));
}

// A stored name, listed only when modified ones are not asked for (a name
// alone cannot tell).
bool AddName(Array<ResourceRef, 0>& result, u32 filter, u32 type, const String& name, bool onlyModified)
{
    if (name.IsEmpty() || onlyModified || !Admits(filter, type))
        return false;
    return result.AddIfNotPresent(ResourceRef(type, name));
}

} // namespace

bool Terrain::SearchReferencedResources(u32 type, Array<ResourceRef, 0>& result, bool onlyModified,
                                        bool skipEditionData) const
{
    bool added = false;
    const TerrainChunkTree& tree = m_oChunkTree;
    const Array<u32, 22>& roots = tree.GetRoots();
    for (u32 i = 0; i < roots.GetCount(); ++i)
    {
        if (roots[i] >= tree.GetNodeCount())
            continue;
        const TerrainChunkTree::Node& node = tree.GetNodeAt(roots[i]);
        for (u32 m = 0; m < TerrainChunkTree::kMapCount; ++m)
            added |= AddResource(result, type, Resource::kTypeTexture, node.aTextures[m], onlyModified);
    }
    if (!(m_iFlags & kFlagNoNodeTextureRefs))
        for (u32 n = 0; n < tree.GetNodeCount(); ++n)
        {
            const TerrainChunkTree::Node& node = tree.GetNodeAt(n);
            if (node.iParent == TerrainChunkTree::kNone)
                continue;
            for (u32 m = 0; m < TerrainChunkTree::kMapCount; ++m)
                added |= AddName(result, type, Resource::kTypeTexture, node.aNames[m], onlyModified);
        }
    if (!skipEditionData)
    {
        for (const GeometryModifier* g : m_aGeometryModifiers)
            for (const Resource* r : g->aResources)
                added |= AddResource(result, type, Resource::kTypeHeightMap, r, onlyModified);
        for (const TerrainMaterialLayer& l : m_aMaterialLayers)
        {
            added |= AddName(result, type, Resource::kTypeTexture, l.sAlbedoMapName, onlyModified);
            added |= AddName(result, type, Resource::kTypeTexture, l.sNormalMapName, onlyModified);
        }
    }
    for (const TerrainVegetationLayer& l : m_aVegetationLayers)
    {
        if (l.iType == TerrainVegetationLayer::kTypeGrass)
            added |= AddResource(result, type, Resource::kTypeTexture, l.pGrassTexture, onlyModified);
        else if (l.iType == TerrainVegetationLayer::kTypeMesh && l.pMeshModel &&
                 l.pMeshModel->SearchReferencedResources(type, result, onlyModified))
            added = true;
    }
    return added;
}

bool Terrain::SearchReferencedObjectModels(u32 type, Array<ObjectModel*, 0>& result) const
{
    bool added = false;
    for (const TerrainVegetationLayer& l : m_aVegetationLayers)
    {
        if (l.iType != TerrainVegetationLayer::kTypeMesh || !l.pMeshModel)
            continue;
        if (result.AddIfNotPresent(l.pMeshModel))
            added = true;
        if (l.pMeshModel->SearchReferencedObjectModels(type, result))
            added = true;
    }
    return added;
}

bool Terrain::GetNormal(f32 x, f32 z, Vector3& normal) const
{
    // Without chunks, or over a removed chunk's cell, there is no ground
    // (as for GetHeight), nor at a NaN coordinate.
    const Box& t = m_oBoundingBox;
    if (m_aChunks.IsEmpty() || !(x >= t.min.x && x <= t.max.x && z >= t.min.z && z <= t.max.z))
        return false;
    return m_oChunkTree.GetInterpolatedGround(x, z, nullptr, &normal);
}

bool Terrain::GetHeightAndNormal(f32 x, f32 z, f32& height, Vector3& normal) const
{
    f32 h;
    Vector3 n;
    if (!GetHeight(x, z, h) || !GetNormal(x, z, n))
        return false;
    height = h;
    normal = n;
    return true;
}

bool Terrain::SearchActiveNodeProjectedCirclePoints(const Vector3& c, f32 r, u32 n, Array<Vector3, 0>& points) const
{
    if (n < 3)
        return false;
    for (u32 i = 0; i < n; ++i)
    {
        const f32 theta = (f32)i * 6.2831855f / (f32)n;
        const f32 x = c.x + r * cosf(theta), z = c.z + r * sinf(theta);
        f32 y = c.y;
        GetHeight(x, z, y);
        points.Add(Vector3(x, y, z));
    }
    return true;
}

bool Terrain::SearchNearestActiveNodeIntersection(const Ray3& ray, f32* distance) const
{
    const Vector3 d = (ray.end - ray.origin).GetNormalized();
    const bool vertical = fabsf(d.y) > 0.99f;
    f32 best = kFloatMax;
    bool hit = false;
    Array<u32> subsets;
    Array<float> distances;
    for (const TerrainChunkTree::ActiveNode& a : m_oChunkTree.GetActiveNodes())
    {
        if (a.iNode >= m_oChunkTree.GetNodeCount())
            continue;
        const Object* o = m_oChunkTree.GetNodeAt(a.iNode).pObject;
        const ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
        const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        const GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh)
            continue;
        const Vector3 shift = o->GetGlobalTranslation();
        const Ray3 local = Ray3::FromPoints(ray.origin - shift, ray.end - shift);
        subsets.RemoveAll(false);
        distances.RemoveAll(false);
        if (!mesh->SearchIntersectingSubsets(local, subsets, &distances, nullptr) || distances.IsEmpty())
            continue;
        for (f32 v : distances)
            best = v < best ? v : best;
        if (distance)
            *distance = best;
        hit = true;
        // A nearly vertical ray meets the ground once: the first node hit is
        // the answer.
        if (vertical)
            break;
    }
    return hit;
}

bool Terrain::FindClosestRoad(const Vector3& p, u32& layer, u32& curve, Vector3& closest, f32 precision,
                              bool ignoreHeight) const
{
    layer = curve = 0xFFFFFFFFu;
    closest = Vector3(kFloatMax, kFloatMax, kFloatMax);
    if (m_aRoadLayers.IsEmpty() || precision < 0.0f || std::isnan(precision))
        return false;
    f32 best = kFloatMax;
    for (u32 i = 0; i < m_aRoadLayers.GetCount(); ++i)
    {
        const TerrainRoadLayer& l = m_aRoadLayers[i];
        if (l.iFlags & TerrainRoadLayer::kFlagHidden)
            continue;
        for (u32 k = 0; k < l.aCurves.GetCount(); ++k)
        {
            const Curve3& c = l.aCurves[k];
            const u32 n = c.GetPointCount();
            if (n < 2)
                continue;
            f32 length = 0.0f;
            for (u32 j = 1; j < n; ++j)
                length += c.GetPointAt(j).DistTo(c.GetPointAt(j - 1));
            // Points that all coincide make a curve of length 0: it is
            // evaluated at its start, as t / 0 is no parameter.
            const f32 inverse = length > 0.0f ? 1.0f / length : 0.0f;
            f32 step = 1.0f / (f32)(n - 1);
            if (precision > step)
                step = precision;
            f32 tBest = 0.0f, start = 0.0f, end = length;
            while (step > precision * 0.5f)
            {
                // t as start + j * step, so that a step below the float
                // spacing of t cannot stall the pass; a pass is bounded.
                for (u32 j = 0; j < (1u << 20); ++j)
                {
                    const f32 t = start + (f32)j * step;
                    if (!(t <= end))
                        break;
                    const Vector3 e = c.Evaluate(t * inverse);
                    Vector3 diff = p - e;
                    if (ignoreHeight)
                        diff.y = 0.0f;
                    const f32 q = diff.SquaredLength();
                    if (q < best)
                    {
                        best = q;
                        tBest = t;
                        layer = i;
                        curve = k;
                        closest = e;
                    }
                }
                start = tBest - step > 0.0f ? tBest - step : 0.0f;
                end = tBest + step < length ? tBest + step : length;
                step *= 0.5f;
            }
        }
    }
    return layer != 0xFFFFFFFFu;
}

bool Terrain::ComputeSplatVertices(const Vector2& c, const Vector2& s, f32, Array<GFXVertexV1N1T2, 0>& vertices) const
{
    vertices.RemoveAll(false);
    if (!vertices.Reserve(4))
        return false;
    // Corner k: signs of (x, z); the first texture pair is (z sign, x sign).
    static const f32 kSigns[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    for (const f32* sign : kSigns)
    {
        GFXVertexV1N1T2 v;
        v.vPosition = Vector3(c.y + sign[0] * s.y * 0.5f, 0.0f, c.x + sign[1] * s.x * 0.5f);
        v.vNormal = Vector3(0.0f, 1.0f, 0.0f);
        v.vTexCoord0 = Vector2(sign[1], sign[0]);
        if (vertices.Add(v) == kInvalidIndex)
            return false;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
