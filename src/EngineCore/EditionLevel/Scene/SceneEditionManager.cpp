/*
 * Keeps the editing state of a scene: object layers, selections, the picked item, tool settings
 * and the section stored with the scene. The mouse ray is set first; picking turns it into an
 * object, terrain chunk or mesh face, and the tools use it to find the axis under the pointer,
 * then turn two rays into a movement. Layer and object selection are held twice, in each object's
 * edition data and in lists here, and both must change together. Selected faces are copied to a
 * temporary preview object, and the same face list later splits the mesh in two.
 */
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"

#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/EditionLevel/Private/EditionReader.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

using EditionDetail::Reader;

namespace {

// This value means that an object has no layer, so it can't be a real index; AddLayer stops before
// reaching it.
const u16 kNoLayer = ObjectEditionData::kNoLayer;

// Squared distances at or below this are too close to the ray's origin to
// count as a hit.
const f32 kMinPickDistance = 0.0025f;

// Accepts null, so callers can pass an unchecked object and test just the result.
ObjectEditionData* EditionOf(const Object* o)
{
    return o ? o->GetEditionData() : nullptr;
}

// The object must not be null. Both the flag and the pointer are needed, so a set flag without a
// parent does not count as grouped.
bool IsGrouped(const Object* o)
{
    return (o->GetFlags() & Object::kFlagHasParent) != 0 && o->GetParent();
}

// The group at the top of the chain of groups holding the object; null for
// an object outside any group.
Object* OutermostGroup(Object* o)
{
    if (!IsGrouped(o))
        return nullptr;
    Object* g = o->GetParent();
    while (IsGrouped(g))
        g = g->GetParent();
    return g;
}

// Mask 0 selects the objects that carry no type bit. The test for all types comes first because
// such objects would fail the bitwise test at the end.
bool MatchesType(const Object* o, u32 mask)
{
    if (mask == Object::kTypeAll)
        return true;
    if (mask == 0)
        return o->GetTypeMask() == 0;
    return (o->GetTypeMask() & mask) != 0;
}

u8 Channel(u32 c, u32 shift)
{
    return (u8)(c >> shift);
}

// Each channel is cut to eight bits, so a value past 255 wraps inside its own channel instead of
// spilling into the next one: a green of 274 becomes 18.
u32 MakeColor(u32 r, u32 g, u32 b, u32 a)
{
    return ((r & 0xFF) << 24) | ((g & 0xFF) << 16) | ((b & 0xFF) << 8) | (a & 0xFF);
}

// Offers a squared distance: it wins when past the minimum and nearer than
// the best so far.
void Offer(f32 d, Object* o, f32& best, Object*& candidate)
{
    // Both comparisons are strict, so of two hits at the same distance the one offered first
    // stays. The limit of 0.0025 is squared and means 0.05 units.
    if (d > kMinPickDistance && d < best)
    {
        best = d;
        candidate = o;
    }
}

// Removes one occurrence only and ignores a value that is absent; a list that holds duplicates
// keeps the others.
void RemoveFirst(Array<u32>& a, u32 v)
{
    u32 i;
    if (a.Search(v, i))
        a.RemoveAt(i);
}

void RemoveFirst(Array<Object*>& a, Object* v)
{
    u32 i;
    if (a.Search(v, i))
        a.RemoveAt(i);
}

// The point shared by three planes (n . x + d = 0); false when two are
// parallel.
bool PlanesMeet(const Plane& a, const Plane& b, const Plane& c, Vector3& out)
{
    // Solves the three plane equations by Cramer's rule. For x = 1, y = 2 and z = 3 the distances
    // are -1, -2 and -3, the determinant is 1 and the point is (1, 2, 3). The determinant is the
    // triple product of the normals, so it also vanishes when all three lie in one plane.
    const Vector3 bc = b.normal.Cross(c.normal);
    const f32 det = a.normal.Dot(bc);
    if (fabsf(det) < 1e-12f)
        return false;
    out = (bc * -a.d + c.normal.Cross(a.normal) * -b.d + a.normal.Cross(b.normal) * -c.d) / det;
    return true;
}

// The eight corners of a frustum (planes right, left, bottom, top, far,
// near): bit 0 picks left over right, bit 1 top over bottom, bit 2 near
// over far, so corners one bit apart share an edge.
bool FrustumCorners(const Frustum& f, Vector3 (&corners)[8])
{
    // Corner 5 is binary 101, so it takes planes 1, 2 and 5: left, bottom and near.
    for (u32 i = 0; i < 8; ++i)
        if (!PlanesMeet(f.planes[(i & 1) ? 1 : 0], f.planes[(i & 2) ? 3 : 2], f.planes[(i & 4) ? 5 : 4], corners[i]))
            return false;
    return true;
}

} // namespace

// ---- Construction ------------------------------------------------------------------

SceneEditionManager::SceneEditionManager()
    : m_pScene(nullptr), m_pMainObject(nullptr), m_pPreviewObject(nullptr), m_pTemporaryPreviewObject(nullptr),
      m_iNextSelectedCursor(0), m_iDefaultLayer(0), m_pPickedObject(nullptr), m_pPickedMaterial(nullptr),
      m_pPickedParticleSystem(nullptr), m_vPickedPoint(0, 0, 0), m_iPickedMeshSubset(kNone), m_iPickedMeshFace(kNone),
      m_iPickedTerrainChunk(kNone), m_iPickedTerrainRoadPoint(kNone), m_iToolMode(0), m_iToolOption(0),
      m_fToolScale(1.0f), m_iToolSelectedAxis(0), m_bToolDisabled(0), m_bToolInUse(0), m_iGroupMode(0),
      m_iSelectionMode(0), m_iSelectionFilter(0), m_iDisplayFilter(kDisplayFilterNew), m_iTranslationAxisMode(0),
      m_iTranslationSnapMode(0), m_vRectangleStart(0, 0), m_vRectangleEnd(0, 0), m_iMeasureMode(0),
      m_vMeasureStart(0, 0, 0), m_vMeasureEnd(0, 0, 0), m_iPaintMode(0), m_fPaintBrushSize(1.0f),
      m_vPaintBrushPosition(0, 0, 0), m_vPaintBrushNormal(0, 1, 0), m_pSplatVB(nullptr), m_bSelectionGrayed(0),
      m_fGridCellSize(1.0f), m_iGridCellCount(20), m_fPrelightingClipDistance(10.0f), m_iPrelightingSkylightColor(0),
      m_bPrelightingUseBackfaceRayCasting(1), m_bPrelightingUseAmbientOcclusion(0),
      m_iPrelightingAmbientOcclusionQuality(50), m_fPrelightingAmbientOcclusionSurfaceOffset(0.01f),
      m_fPrelightingAmbientOcclusionAmount(0.5f), m_fPrelightingAmbientOcclusionDistance(10.0f),
      m_bPrelightingAmbientOcclusionUseDistanceAttenuation(0), m_iPrelightingLightmapResolution(5),
      m_iPrelightingLightmapCompression(1), m_iPrelightingLightmapSubsampling(2), m_bPrelightingLightmapUseQuantizer(1),
      m_iPrelightingLightmapQuantizerDecimals(3), m_bPrelightingLightmapUseBlur(0),
      m_fPrelightingLightmapSurfaceOffset(0.01f), m_fTerrainPrelightingAmbientOcclusionAmount(0.0f),
      m_fTerrainPrelightingAmbientOcclusionDistance(10.0f)
{
    for (u8& f : m_abAxisEnabled)
        f = 0;
    // A manager starts with one layer at index 0, which is what the default layer index names.
    // RemoveLayer refuses the default layer, so at least one layer remains afterwards.
    u16 index;
    AddLayer(index);
}

SceneEditionManager::~SceneEditionManager()
{
    // Clear comes first because it releases the objects held by the copy and deletion lists and
    // walks the scene's objects. The lists must still be filled, and the scene, if set, still
    // alive.
    Clear();
    m_sInfoBoxText.Empty();
    m_aPaintBrushInner.RemoveAll(true);
    m_aPaintBrushOuter.RemoveAll(true);
    m_aLayers.RemoveAll(true);
    m_aSelectedNavigationNodes.RemoveAll(true);
    m_aSelectedFaces.RemoveAll(true);
    m_aToBeDeleted.RemoveAll(true);
    m_aCopyBuffer.RemoveAll(true);
    m_aSelectedObjects.RemoveAll(true);
}

bool SceneEditionManager::TestObjectVisibility(const Object* object) const
{
    if (!object || !(object->GetFlags() & Object::kFlagVisible))
        return false;
    // Only the direct parent is asked, through its own IsVisible.
    if (IsGrouped(object) && !object->GetParent()->IsVisible())
        return false;
    // Bit 0 of the display filter stands for objects without a type, so each type bit is found one
    // place higher: type 0x4 is tested against filter bit 0x8. With several types, one shown type
    // is enough.
    const u32 types = object->GetTypeMask();
    if (types == 0)
        return (m_iDisplayFilter & 0x1) != 0;
    return ((types << 1) & m_iDisplayFilter) != 0;
}

// ---- Layers ----------------------------------------------------------------------------

bool SceneEditionManager::AddLayer(u16& index)
{
    // Indices are u16 and kNoLayer is reserved, so the count stops there and the cast below can't
    // lose bits.
    const u32 i = m_aLayers.GetCount();
    if (i >= kNoLayer)
        return false;
    static const u32 kBase[4] = {0x575757FFu, 0x57CC57FFu, 0x5757CCFFu, 0x575700FFu};
    const u32 base = kBase[i % 4];
    // Four base colours repeat, and each round shifts green by 35 and blue by 51. Layer 5 takes
    // base 1 (0x57CC57) with step 1, which gives 0x57EF8AFF. Later rounds wrap around within a
    // channel.
    const u32 step = i / 4;
    const u32 color = MakeColor(Channel(base, 24), Channel(base, 16) + step * 35, Channel(base, 8) + step * 51, 0xFF);
    const u32 at = m_aLayers.AddEmpty(1, true);
    if (at == kInvalidIndex)
        return false;
    m_aLayers[at].iColor = color;
    m_aLayers[at].iFlags = 0;
    // The output is written on success only.
    index = (u16)at;
    return true;
}

void SceneEditionManager::RemoveLayer(u16 index)
{
    // The default layer takes in the objects of removed layers, so it can't be removed itself.
    if (index == m_iDefaultLayer || index >= m_aLayers.GetCount())
        return;
    Layer& removed = m_aLayers[index];
    Layer& target = m_aLayers[m_iDefaultLayer];
    // The objects change lists while both references are valid; RemoveAt below moves the layers,
    // so neither reference may be used after it.
    for (Object* o : removed.aObjects)
    {
        if (ObjectEditionData* e = EditionOf(o))
            e->SetLayer(m_iDefaultLayer);
        target.aObjects.Add(o);
    }
    m_aLayers.RemoveAt(index);
    // Layers past the removed one move down by one, the default included. With default 3 and layer
    // 1 removed, the default becomes 2.
    if (index < m_iDefaultLayer)
        --m_iDefaultLayer;
    // Objects store their layer's index, so every layer that moved rewrites it. This also corrects
    // the objects just handed to a default layer that stood after the removed one.
    for (u32 l = index; l < m_aLayers.GetCount(); ++l)
        for (Object* o : m_aLayers[l].aObjects)
            if (ObjectEditionData* e = EditionOf(o))
                e->SetLayer((u16)l);
}

// The index passed is never the default, so each turn removes a layer and the loop ends. With four
// layers and default 2, it removes 0, then 0 again, then 1, and the old default is left at index 0
// with all the objects.
void SceneEditionManager::RemoveAllLayers()
{
    // Removing the layer at index 0 until only the default layer is left
    // removes them in index order.
    while (m_aLayers.GetCount() > 1)
        RemoveLayer(m_iDefaultLayer == 0 ? 1 : 0);
}

void SceneEditionManager::SwapLayers(u16 a, u16 b)
{
    if (a == b || a >= m_aLayers.GetCount() || b >= m_aLayers.GetCount())
        return;
    // The swap moves whole layers, so the objects of both lists then need their stored index
    // rewritten.
    m_aLayers.Swap(a, b);
    for (u16 l : {a, b})
        for (Object* o : m_aLayers[l].aObjects)
            if (ObjectEditionData* e = EditionOf(o))
                e->SetLayer(l);
}

// Moves an object between layers, keeping the stored index and the layer lists in step. It fails
// only for an object without edition data.
bool SceneEditionManager::SetObjectLayer(Object* object, u16 layer)
{
    ObjectEditionData* e = EditionOf(object);
    if (!e)
        return false;
    const u16 current = e->GetLayer();
    // A copy of an object carries the original's layer index without being
    // in that layer's list: only an object that is really listed is done.
    const Layer* listed = GetLayer(current);
    if (current == layer && (!listed || listed->aObjects.Contains(object)))
        return true;
    // Reached only when the layer exists but does not list the object, so the index into the array
    // is valid and adding makes no duplicate.
    if (current == layer)
    {
        m_aLayers[layer].aObjects.Add(object);
        return true;
    }
    // Either index may name no layer. The object then just leaves its old list or joins none, and
    // still stores the new index.
    if (Layer* from = GetLayer(current))
        RemoveFirst(from->aObjects, object);
    if (Layer* to = GetLayer(layer))
        to->aObjects.Add(object);
    e->SetLayer(layer);
    return true;
}

u16 SceneEditionManager::GetObjectLayer(Object* object) const
{
    const ObjectEditionData* e = EditionOf(object);
    // An object without edition data counts as part of the default layer, so it also follows that
    // layer's frozen state in IsInFrozenLayer.
    return e ? e->GetLayer() : m_iDefaultLayer;
}

u32 SceneEditionManager::GetLayerColor(u16 layer) const
{
    const Layer* l = GetLayer(layer);
    return l ? l->iColor : 0x808080FFu;
}

u32 SceneEditionManager::NormalizeLayerColor(u32 color)
{
    // Keeps layer colours opaque and away from black and white.
    const u32 r = Channel(color, 24), g = Channel(color, 16), b = Channel(color, 8), a = Channel(color, 0);
    const u32 hi = std::max(r, std::max(g, b));
    const u32 lo = std::min(r, std::min(g, b));
    // Lightness as (max + min) / 2 on a scale that ends near 240, rounded. White gives 239 and
    // black gives 0.
    const u32 lightness = ((hi + lo) * 240 + 256) >> 9;
    if (a == 255 && lightness > 14 && lightness <= 220)
        return color;
    // The sum of the largest and smallest channel is at most 30 here, so adding 16 can't overflow
    // a channel. Black becomes 0x101010FF.
    if (lightness <= 14)
        return MakeColor(r + 16, g + 16, b + 16, 0xFF);
    // Here the smallest channel is at least 216, so taking away 16 can't go below zero. White
    // becomes 0xEFEFEFFF.
    if (lightness > 220)
        return MakeColor(r - 16, g - 16, b - 16, 0xFF);
    return MakeColor(r, g, b, 0xFF);
}

bool SceneEditionManager::SetLayerColor(u16 layer, u32 color)
{
    Layer* l = GetLayer(layer);
    if (!l)
        return false;
    l->iColor = NormalizeLayerColor(color);
    return true;
}

bool SceneEditionManager::SetLayerName(u16 layer, const String& name)
{
    Layer* l = GetLayer(layer);
    if (!l)
        return false;
    l->sName = name;
    return true;
}

String SceneEditionManager::GetLayerName(u16 layer) const
{
    const Layer* l = GetLayer(layer);
    return l ? l->sName : String();
}

bool SceneEditionManager::SetLayerHide(u16 layer, bool hide)
{
    Layer* l = GetLayer(layer);
    if (!l)
        return false;
    // Only the hidden bit changes, so the frozen bit in the same field survives.
    l->iFlags = hide ? (l->iFlags | kLayerHidden) : (l->iFlags & ~(u32)kLayerHidden);
    return true;
}

bool SceneEditionManager::SetLayerFreeze(u16 layer, bool freeze)
{
    Layer* l = GetLayer(layer);
    if (!l)
        return false;
    l->iFlags = freeze ? (l->iFlags | kLayerFrozen) : (l->iFlags & ~(u32)kLayerFrozen);
    return true;
}

bool SceneEditionManager::GetLayerHide(u16 layer) const
{
    const Layer* l = GetLayer(layer);
    return l && (l->iFlags & kLayerHidden);
}

bool SceneEditionManager::GetLayerFreeze(u16 layer) const
{
    const Layer* l = GetLayer(layer);
    return l && (l->iFlags & kLayerFrozen);
}

u32 SceneEditionManager::GetLayerObjectCount(u16 layer) const
{
    const Layer* l = GetLayer(layer);
    return l ? l->aObjects.GetCount() : 0;
}

Object* SceneEditionManager::GetLayerObjectAt(u16 layer, u32 index) const
{
    const Layer* l = GetLayer(layer);
    // An unknown layer and an index past its list both give null.
    return l && index < l->aObjects.GetCount() ? l->aObjects[index] : nullptr;
}

bool SceneEditionManager::IsInFrozenLayer(Object* object) const
{
    return GetLayerFreeze(GetObjectLayer(object));
}

// ---- Housekeeping ----------------------------------------------------------------------

void SceneEditionManager::ReleaseTemporaryPreviewObject()
{
    // Drops the reference that came with the object's creation. Clearing the pointer makes a
    // second call harmless and lets SetTemporaryPreviewObject create a new one.
    if (m_pTemporaryPreviewObject)
    {
        m_pTemporaryPreviewObject->Release();
        m_pTemporaryPreviewObject = nullptr;
    }
}

bool SceneEditionManager::ComputePaintBrushSplatVB(const Vector2& a, const Vector2& b, f32 value)
{
    // Emptied before any test, so without a scene or terrain the caller finds no vertices left
    // from an earlier brush position.
    m_aSplatVertices.RemoveAll(false);
    const Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    return terrain && terrain->ComputeSplatVertices(a, b, value, m_aSplatVertices);
}

void SceneEditionManager::ReleaseSplatVB()
{
    if (m_pSplatVB)
    {
        m_pSplatVB->Release();
        m_pSplatVB = nullptr;
    }
}

void SceneEditionManager::Clear()
{
    // Objects are gathered in the default layer and not dropped from the layers: that layer stays,
    // with its name, colour and flags.
    RemoveAllLayers();
    for (u8& f : m_abAxisEnabled)
        f = 0;
    // The whole scene is walked, so flags set on objects that are not in the selection list are
    // removed too.
    ClearObjectSelection(true);
    ClearTerrainChunkSelection();
    ClearTerrainMaterialLayerSelection();
    ClearTerrainModifierSelection();
    ClearTerrainRoadLayerSelection();
    ClearTerrainRoadPointSelection();
    ClearTerrainVegetationLayerSelection();
    ClearObjectSelectionBackup();
    ReleaseToBeDeletedObjects();
    ReleaseSplatVB();
    ReleaseTemporaryPreviewObject();
    m_iMeasureMode = 0;
    m_iPickedTerrainChunk = kNone;
    // The cleared filter is a separate constant from the one the constructor uses. The grid and
    // prelighting settings are left as they are.
    m_iDisplayFilter = kDisplayFilterCleared;
    m_iToolMode = 0;
    m_iToolOption = 0;
    m_iToolSelectedAxis = 0;
    m_bToolDisabled = 0;
    m_iTranslationAxisMode = 0;
    m_iTranslationSnapMode = 0;
    m_pPickedObject = nullptr;
    m_pPickedMaterial = nullptr;
    m_pPickedParticleSystem = nullptr;
    m_iPickedMeshSubset = kNone;
    m_iGroupMode = 0;
    m_bSelectionGrayed = 0;
    m_bToolInUse = 0;
    m_iSelectionMode = 0;
    m_iSelectionFilter = 0;
}

void SceneEditionManager::BackupObjectSelection()
{
    // The old backup goes first, so without a factory the backup ends up empty instead of stale.
    ClearObjectSelectionBackup();
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    if (!factory)
        return;
    for (Object* o : m_aSelectedObjects)
    {
        // In group mode 0 a group is handled as a whole, so members are skipped and the outermost
        // object alone is copied.
        if (m_iGroupMode == 0 && IsGrouped(o))
            continue;
        Object* copy = factory->CreateObject(o->GetTypeMask(), 0);
        if (!copy)
            continue;
        copy->Copy(*o, true);
        // The buffer keeps the reference from the creation, and ClearObjectSelectionBackup
        // releases it.
        m_aCopyBuffer.Add(copy);
    }
}

void SceneEditionManager::ClearObjectSelectionBackup()
{
    for (Object* o : m_aCopyBuffer)
        o->Release();
    m_aCopyBuffer.RemoveAll(false);
}

bool SceneEditionManager::SetObjectAsToBeDeleted(Object* object)
{
    if (!object)
        return false;
    // The list takes its own reference before the scene lets go of the object, as the scene's
    // could be the last one.
    m_aToBeDeleted.Add(object);
    object->AddRef();
    if (m_pScene)
        m_pScene->RemoveObject(object, true);
    return true;
}

Object* SceneEditionManager::RestoreLastToBeDeletedObject()
{
    if (!m_pScene || m_aToBeDeleted.IsEmpty())
        return nullptr;
    // Works as a stack: the object deleted last comes back first.
    Object* o = m_aToBeDeleted.GetLast();
    m_aToBeDeleted.RemoveLast();
    m_pScene->RestoreObject(o);
    // The list's reference is given up only after the scene has taken the object back. The
    // returned pointer carries no reference for the caller.
    o->Release();
    return o;
}

void SceneEditionManager::ReleaseToBeDeletedObjects()
{
    for (Object* o : m_aToBeDeleted)
        o->Release();
    m_aToBeDeleted.RemoveAll(true);
}

// ---- Stored section ------------------------------------------------------------------------

bool SceneEditionManager::Save(File& file) const
{
    // The order of these writes is the file format. LoadBody reads the same fields in the same
    // order, so a new field needs a higher version and a matching guarded read there.
    file << kVersion;
    // Face selection depends on a preview object that is not stored, so this filter is written as
    // 0.
    file << (m_iSelectionFilter == kSelectionFilterFaces ? 0u : m_iSelectionFilter);
    file << m_iDisplayFilter;
    file << m_iGridCellCount << m_fGridCellSize;
    file << m_fPrelightingClipDistance << m_iPrelightingSkylightColor << m_bPrelightingUseAmbientOcclusion;
    file << m_iPrelightingAmbientOcclusionQuality << m_fPrelightingAmbientOcclusionSurfaceOffset
         << m_fPrelightingAmbientOcclusionDistance;
    file << m_bPrelightingAmbientOcclusionUseDistanceAttenuation << m_iPrelightingLightmapResolution
         << m_iPrelightingLightmapCompression << m_iPrelightingLightmapSubsampling << m_bPrelightingLightmapUseQuantizer
         << m_iPrelightingLightmapQuantizerDecimals << m_bPrelightingLightmapUseBlur;
    file << m_fPrelightingLightmapSurfaceOffset;
    file << m_fPrelightingAmbientOcclusionAmount;
    // These two values belong to version 7 but stand before the layers of version 5; LoadBody
    // keeps the same unusual order.
    file << m_fTerrainPrelightingAmbientOcclusionAmount << m_fTerrainPrelightingAmbientOcclusionDistance;
    // AddLayer keeps the count at or below kNoLayer, so it fits in sixteen bits.
    file << m_iDefaultLayer << (u16)m_aLayers.GetCount();
    for (const Layer& l : m_aLayers)
    {
        file << l.sName << l.iColor << l.iFlags;
        // Every object of the layer; loading skips an identifier that names
        // no object of the scene.
        file << l.aObjects.GetCount();
        for (const Object* o : l.aObjects)
            file << o->GetID();
    }
    file << m_bPrelightingUseBackfaceRayCasting;
    return true;
}

bool SceneEditionManager::Load(File& file)
{
    Reader r = Reader::InCurrentSection(file);
    return LoadBody(r);
}

bool SceneEditionManager::Load(File& file, u32 size)
{
    // The end of the section is computed in 64 bits, so a large cursor plus a large size can't
    // wrap around.
    Reader r(file, (u64)file.GetCursor() + size);
    return LoadBody(r);
}

bool SceneEditionManager::LoadBody(Reader& r)
{
    // Reads what the version provides and keeps the current values for the rest. Truncated data
    // gives a warning, not a failure: the answer is true on every path.
    u8 version = 0;
    u32 selection = 0, display = 0;
    if (!r.Get(version) || !r.Get(selection) || !r.Get(display))
    {
        Log::Warning(LogCategory::kLoadSave, "The scene's edition data is truncated");
        return true;
    }
    m_iSelectionFilter = selection;
    // The axis bit is forced on whatever the file holds.
    m_iDisplayFilter = display | kDisplayFilterAxis;
    bool ok = true;
    // Once a read fails, ok stays false and all later blocks are skipped, because the cursor no
    // longer stands at a known field.
    if (version >= 1)
        ok = r.Get(m_iGridCellCount) && r.Get(m_fGridCellSize);
    // The block's 26 bytes are checked before the first read, so a short file changes none of
    // these settings instead of only some.
    if (ok && version >= 2)
        ok = r.Need(4 + 4 + 1 + 2 + 4 + 4 + 7) && r.Get(m_fPrelightingClipDistance) &&
             r.Get(m_iPrelightingSkylightColor) && r.Get(m_bPrelightingUseAmbientOcclusion) &&
             r.Get(m_iPrelightingAmbientOcclusionQuality) && r.Get(m_fPrelightingAmbientOcclusionSurfaceOffset) &&
             r.Get(m_fPrelightingAmbientOcclusionDistance) && r.Get(m_bPrelightingAmbientOcclusionUseDistanceAttenuation) &&
             r.Get(m_iPrelightingLightmapResolution) && r.Get(m_iPrelightingLightmapCompression) &&
             r.Get(m_iPrelightingLightmapSubsampling) && r.Get(m_bPrelightingLightmapUseQuantizer) &&
             r.Get(m_iPrelightingLightmapQuantizerDecimals) && r.Get(m_bPrelightingLightmapUseBlur);
    if (ok && version >= 3)
        ok = r.Get(m_fPrelightingLightmapSurfaceOffset);
    if (ok && version >= 4)
        ok = r.Get(m_fPrelightingAmbientOcclusionAmount);
    // Version 7 is tested before version 5 because its fields come earlier in the file. In a file
    // of version 5 or 6, the layers directly follow the version 4 value.
    if (ok && version >= 7)
        ok = r.Get(m_fTerrainPrelightingAmbientOcclusionAmount) && r.Get(m_fTerrainPrelightingAmbientOcclusionDistance);
    if (ok && version >= 5)
    {
        u16 defaultLayer = 0, count = 0;
        // Each stored layer takes at least its name length, colour, flags and
        // object count.
        ok = r.Get(defaultLayer) && r.Get(count) && r.Need((u64)count * 16);
        if (ok)
            m_iDefaultLayer = defaultLayer; // checked once the layers are in
        // The first stored layer fills the one the manager already has, and the others are
        // appended. Stored and real indices therefore match only if the manager holds a single
        // layer when loading starts.
        for (u32 i = 0; ok && i < count; ++i)
        {
            u16 index = 0;
            if (i > 0 && !AddLayer(index))
            {
                ok = false;
                break;
            }
            String name;
            u32 color = 0, flags = 0, objects = 0;
            // The room for the identifiers is checked here, so the reads in the inner loop need no
            // test of their own.
            ok = r.GetString(name) && r.Get(color) && r.Get(flags) && r.Get(objects) && r.Need((u64)objects * 4);
            if (!ok)
                break;
            // The reference stays valid through the loop below, as SetObjectLayer changes object
            // lists but adds no layer.
            Layer& l = m_aLayers[index];
            l.sName = name;
            l.iColor = NormalizeLayerColor(color);
            l.iFlags = flags;
            for (u32 k = 0; k < objects; ++k)
            {
                u32 id = 0;
                // The scene's objects must be loaded before this section, as they are looked up by
                // identifier. SetObjectLayer also takes each one out of the layer it was in.
                r.Get(id);
                // Identifiers that name no object of the scene are skipped.
                if (Object* o = m_pScene ? m_pScene->GetObjectWithID(id) : nullptr)
                    SetObjectLayer(o, index);
            }
        }
    }
    // Runs for truncated data as well: with a stored default of 3 and only two layers read, the
    // default goes back to 0.
    if (version >= 5)
    {
        // A stored default layer that names none of the layers would leave
        // objects without a list: the first layer stands in for it.
        if (m_iDefaultLayer >= m_aLayers.GetCount())
        {
            Log::Warning(LogCategory::kLoadSave, "The scene's edition data names a default layer it does not hold");
            m_iDefaultLayer = 0;
        }
    }
    if (ok && version >= 8)
        ok = r.Get(m_bPrelightingUseBackfaceRayCasting);
    if (!ok)
        Log::Warning(LogCategory::kLoadSave, "The scene's edition data is truncated");
    return true;
}

// ---- Object selection ----------------------------------------------------------------------

bool SceneEditionManager::IsObjectSelected(Object* object) const
{
    // Reads the flag, which avoids a search in the list. Code that changes the list must therefore
    // change the flag too.
    const ObjectEditionData* e = EditionOf(object);
    return e && (e->GetFlags() & ObjectEditionData::kFlagSelected);
}

u32 SceneEditionManager::SearchSelectedObjectCount(u32 typeMask) const
{
    u32 n = 0;
    for (const Object* o : m_aSelectedObjects)
        n += MatchesType(o, typeMask);
    return n;
}

bool SceneEditionManager::AreAllSelectedObjectsOfClass(u32 typeMask) const
{
    // An empty selection answers true, since 0 equals 0.
    return SearchSelectedObjectCount(typeMask) == m_aSelectedObjects.GetCount();
}

Object* SceneEditionManager::GetFirstSelectedObject(u32 typeMask, bool skipGrouped) const
{
    for (Object* o : m_aSelectedObjects)
        if (MatchesType(o, typeMask) && !(skipGrouped && IsGrouped(o)))
            return o;
    return nullptr;
}

Object* SceneEditionManager::GetLastSelectedObject(u32 typeMask, bool skipGrouped) const
{
    // The index is tested before it is lowered, so an empty list ends the loop at once and the
    // unsigned value is not used after wrapping.
    for (u32 i = m_aSelectedObjects.GetCount(); i-- > 0;)
    {
        Object* o = m_aSelectedObjects[i];
        if (MatchesType(o, typeMask) && !(skipGrouped && IsGrouped(o)))
            return o;
    }
    return nullptr;
}

Object* SceneEditionManager::GetNextSelectedObject(Object* current, u32 typeMask, bool skipGrouped)
{
    // Continues a walk through the selection. The cursor remembers where the last returned object
    // stood, so a full walk does not search the list again for each step; it is used only if that
    // place still holds the current object.
    u32 at = kInvalidIndex;
    if (m_iNextSelectedCursor < m_aSelectedObjects.GetCount() && m_aSelectedObjects[m_iNextSelectedCursor] == current)
        at = m_iNextSelectedCursor;
    else if (!m_aSelectedObjects.Search(current, at))
        return nullptr;
    for (u32 i = at + 1; i < m_aSelectedObjects.GetCount(); ++i)
    {
        Object* o = m_aSelectedObjects[i];
        if (MatchesType(o, typeMask) && !(skipGrouped && IsGrouped(o)))
        {
            m_iNextSelectedCursor = i;
            return o;
        }
    }
    return nullptr;
}

bool SceneEditionManager::IsSelectionMatchingPattern(u32 pattern) const
{
    const u32 count = m_aSelectedObjects.GetCount();
    switch (pattern)
    {
    case kPatternNone: return count == 0;
    case kPatternOne: return count == 1;
    // True when one selected group is an ancestor of everything else selected. A group selected
    // alone also passes, while a group, its member and an unrelated object do not.
    case kPatternGroupAndMembers:
        for (Object* g : m_aSelectedObjects)
        {
            if (!(g->GetTypeMask() & Object::kTypeGroup))
                continue;
            bool all = true;
            for (Object* o : m_aSelectedObjects)
                if (o != g && !g->IsAncestorOf(o))
                {
                    all = false;
                    break;
                }
            if (all)
                return true;
        }
        return false;
    case kPatternMany: return count > 1;
    case kPatternMainObjectSelected: return m_pMainObject && m_aSelectedObjects.Contains(m_pMainObject);
    case kPatternAnyGroup:
        for (Object* o : m_aSelectedObjects)
            if (o->GetTypeMask() & Object::kTypeGroup)
                return true;
        return false;
    default: return false;
    }
}

void SceneEditionManager::ToggleObjectSelection(Object* object)
{
    ObjectEditionData* e = EditionOf(object);
    if (!e)
        return;
    // In group mode 0 a member can't be toggled by itself. In single selection mode the toggle
    // goes to its outermost group; in other selection modes the member stays as it is.
    Object* group = OutermostGroup(object);
    const bool isGroup = (object->GetTypeMask() & Object::kTypeGroup) != 0;
    // Taken for an object outside any group, or for any object once the group mode is not 0.
    if (!group || m_iGroupMode != 0)
    {
        if (e->GetFlags() & ObjectEditionData::kFlagSelected)
        {
            // In group mode 0 a group takes its whole content along. In other modes the group is
            // handled like a plain object.
            if (isGroup && m_iGroupMode == 0)
                SetGroupSelected(object, false);
            else
            {
                RemoveFirst(m_aSelectedObjects, object);
                e->RemoveFlags(ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagSelectedInGroup);
            }
        }
        else if (isGroup && m_iGroupMode == 0)
            SetGroupSelected(object, true);
        else
        {
            m_aSelectedObjects.Add(object);
            e->AddFlags(ObjectEditionData::kFlagSelected);
        }
    }
    else if (m_iSelectionMode == kSelectionModeSingle)
    {
        // The outermost group has no group above it, so this call takes the first branch and the
        // recursion stops after one level.
        ToggleObjectSelection(group);
        return; // the group's toggle recomputed the constraints
    }
    ComputeToolConstraints();
}

void SceneEditionManager::ForgetObject(Object* object)
{
    if (!object)
        return;
    bool wasSelected = false;
    // Walks backwards because RemoveAt shifts the later entries, and takes out every occurrence.
    for (u32 i = m_aSelectedObjects.GetCount(); i-- > 0;)
        if (m_aSelectedObjects[i] == object)
        {
            m_aSelectedObjects.RemoveAt(i);
            wasSelected = true;
        }
    if (ObjectEditionData* e = EditionOf(object))
        e->RemoveFlags(ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagSelectedInGroup);
    if (m_pPickedObject == object)
        m_pPickedObject = nullptr;
    if (m_pMainObject == object)
        m_pMainObject = nullptr;
    if (m_pPreviewObject == object)
    {
        // The call empties the face list while the preview is still known. It clears the preview
        // pointer only when a temporary object exists, so the pointer is cleared here as well.
        SetTemporaryPreviewObject(nullptr);
        m_pPreviewObject = nullptr;
    }
    // The constraints combine the permissions of all selected objects, so losing one may free some
    // axes again.
    if (wasSelected)
        ComputeToolConstraints();
}

// Marks or unmarks a group with everything below it. Members are added before their group, so a
// newly selected outer group ends up last in the list, where GetToolTargetObject finds it and the
// tools act on the group.
void SceneEditionManager::SetGroupSelected(Object* group, bool select)
{
    if (!group)
        return;
    const u32 bits = ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagSelectedInGroup;
    for (u32 i = 0; i < group->GetSubObjectCount(); ++i)
    {
        Object* child = group->GetSubObjectAt(i);
        ObjectEditionData* e = EditionOf(child);
        if (!e)
            continue;
        // The earlier state decides whether the list changes, so a member that was already
        // selected is not listed twice.
        const bool was = (e->GetFlags() & ObjectEditionData::kFlagSelected) != 0;
        if (select)
        {
            e->AddFlags(bits);
            if (!was)
                m_aSelectedObjects.Add(child);
        }
        else
        {
            e->RemoveFlags(bits);
            if (was)
                RemoveFirst(m_aSelectedObjects, child);
        }
        // A nested group was flagged and listed just above. The recursive call sees the flag and
        // does not add it again.
        if (child->GetTypeMask() & Object::kTypeGroup)
            SetGroupSelected(child, select);
    }
    ObjectEditionData* e = EditionOf(group);
    if (!e)
        return;
    if (select)
    {
        if (!(e->GetFlags() & ObjectEditionData::kFlagSelected))
            m_aSelectedObjects.Add(group);
        // The top group gets the plain selected flag only; the in-group flag marks objects
        // selected as part of a group.
        e->AddFlags(ObjectEditionData::kFlagSelected);
    }
    else
    {
        e->RemoveFlags(bits);
        RemoveFirst(m_aSelectedObjects, group);
    }
}

void SceneEditionManager::ClearObjectSelection(bool wholeScene)
{
    // Removes the flags either from every object of the scene or from the listed ones alone, then
    // empties the list in both cases. The first way costs a walk of the whole table but also
    // reaches flagged objects that the list lacks.
    const u32 bits = ObjectEditionData::kFlagSelected | ObjectEditionData::kFlagSelectedInGroup;
    if (wholeScene)
    {
        if (m_pScene)
        {
            const Scene::ObjectTable& t = m_pScene->GetObjectTable();
            for (u32 i = 0; i < t.GetCount(); ++i)
                if (ObjectEditionData* e = EditionOf(t.GetValueAt(i)))
                    e->RemoveFlags(bits);
        }
    }
    else
        for (Object* o : m_aSelectedObjects)
            if (ObjectEditionData* e = EditionOf(o))
                e->RemoveFlags(bits);
    m_aSelectedObjects.RemoveAll(false);
}

void SceneEditionManager::RebuildObjectSelectionFromScene()
{
    // Objects in the current list lose their flag first. What the loop then collects are scene
    // objects that carry the flag without being listed.
    ClearObjectSelection(false);
    if (!m_pScene)
        return;
    const Scene::ObjectTable& t = m_pScene->GetObjectTable();
    for (u32 i = 0; i < t.GetCount(); ++i)
    {
        Object* o = t.GetValueAt(i);
        const ObjectEditionData* e = EditionOf(o);
        if (e && (e->GetFlags() & ObjectEditionData::kFlagSelected))
        {
            m_aSelectedObjects.Add(o);
            UpdateToolConstraints(o);
        }
    }
}

// ---- Terrain and navigation selections --------------------------------------------------------

void SceneEditionManager::SetTerrainChunkSelected(u32 chunk, bool select, bool allowDuplicate)
{
    // Duplicates are kept when the caller allows them, and deselecting removes one occurrence at a
    // time.
    if (!select)
        RemoveFirst(m_aSelectedTerrainChunks, chunk);
    else if (allowDuplicate || !m_aSelectedTerrainChunks.Contains(chunk))
        m_aSelectedTerrainChunks.Add(chunk);
}

void SceneEditionManager::ToggleTerrainChunkSelection(u32 chunk)
{
    u32 i;
    if (m_aSelectedTerrainChunks.Search(chunk, i))
        m_aSelectedTerrainChunks.RemoveAt(i);
    else
        m_aSelectedTerrainChunks.Add(chunk);
}

namespace {
// Shared by the selections that hold no duplicates: selecting twice leaves one entry, and
// deselecting an absent value does nothing.
void SetInList(Array<u32>& a, u32 v, bool select)
{
    if (select)
        a.AddIfNotPresent(v);
    else
        RemoveFirst(a, v);
}
} // namespace

void SceneEditionManager::SetTerrainRoadPointSelected(u32 code, bool select)
{
    SetInList(m_aSelectedTerrainRoadPoints, code, select);
}

void SceneEditionManager::ToggleTerrainRoadPointSelection(u32 code)
{
    u32 i;
    if (m_aSelectedTerrainRoadPoints.Search(code, i))
        m_aSelectedTerrainRoadPoints.RemoveAt(i);
    else
        m_aSelectedTerrainRoadPoints.Add(code);
}

void SceneEditionManager::SetTerrainModifierSelected(u32 index, bool select)
{
    SetInList(m_aSelectedTerrainModifiers, index, select);
}

void SceneEditionManager::SetTerrainVegetationLayerSelected(u32 index, bool select)
{
    SetInList(m_aSelectedTerrainVegetationLayers, index, select);
}

void SceneEditionManager::SetTerrainMaterialLayerSelected(u32 index, bool select)
{
    SetInList(m_aSelectedTerrainMaterialLayers, index, select);
}

void SceneEditionManager::SetTerrainRoadLayerSelected(u32 index, bool select)
{
    SetInList(m_aSelectedTerrainRoadLayers, index, select);
}

void SceneEditionManager::ClearNavigationNodeSelection()
{
    if (m_pScene && m_pScene->GetNavigationManager())
    {
        SceneNavigationManager* nav = m_pScene->GetNavigationManager();
        // Bit 0 marks a selected node, and the other bits are kept. Every node is cleared, not
        // just the listed ones.
        for (u32 i = 0; i < nav->GetNodeCount(); ++i)
            nav->GetNode(i).iSelection &= (u8)~1u;
    }
    m_aSelectedNavigationNodes.RemoveAll(false);
}

u32 SceneEditionManager::EncodeTerrainRoadPoint(u32 layer, u32 road, u32 point)
{
    // Packs a road point in one u32: 12 bits of layer, 12 of road and 8 of point. Layer 1, road 2,
    // point 3 gives 0x00100203. Layers and roads must stay below 4096 and points below 256, or the
    // code names another point.
    return (layer << 20) | ((road & 0xFFF) << 8) | (point & 0xFF);
}

void SceneEditionManager::DecodeTerrainRoadPoint(u32 code, u32& layer, u32& road, u32& point)
{
    layer = code >> 20;
    road = (code >> 8) & 0xFFF;
    point = code & 0xFF;
}

u32 SceneEditionManager::GetLastSelectedTerrainRoadPoint() const
{
    return m_aSelectedTerrainRoadPoints.IsEmpty() ? kNone : m_aSelectedTerrainRoadPoints.GetLast();
}

Vector3 SceneEditionManager::GetSelectedTerrainRoadPointPositionAt(u32 index) const
{
    Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    if (!terrain || index >= m_aSelectedTerrainRoadPoints.GetCount())
        return Vector3(0, 0, 0);
    u32 layer, road, point;
    DecodeTerrainRoadPoint(m_aSelectedTerrainRoadPoints[index], layer, road, point);
    const TerrainRoadLayer* l = terrain->GetRoadLayerAt(layer);
    // A stored code can outlive its point, for example after an edit of the road. It then gives
    // the zero vector, as does a missing terrain.
    if (!l || road >= l->aCurves.GetCount() || point >= l->aCurves[road].GetPointCount())
        return Vector3(0, 0, 0);
    return l->aCurves[road].GetPointAt(point);
}

Vector3 SceneEditionManager::GetLastSelectedTerrainRoadPointPosition() const
{
    if (m_aSelectedTerrainRoadPoints.IsEmpty())
        return Vector3(0, 0, 0);
    return GetSelectedTerrainRoadPointPositionAt(m_aSelectedTerrainRoadPoints.GetCount() - 1);
}

void SceneEditionManager::DeleteSelectedTerrainRoadPoints()
{
    Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    if (terrain)
    {
        Array<u32> codes(m_aSelectedTerrainRoadPoints);
        // Removing a point shifts the later ones, so the highest codes go first. The layer is in
        // the top bits, then the road, then the point: with points 2 and 5 of one road selected, 5
        // is removed first and 2 still names the right one.
        std::sort(codes.begin(), codes.end(), [](u32 a, u32 b) { return a > b; });
        for (u32 code : codes)
        {
            u32 layer, road, point;
            DecodeTerrainRoadPoint(code, layer, road, point);
            const TerrainRoadLayer* l = terrain->GetRoadLayerAt(layer);
            if (!l || road >= l->aCurves.GetCount() || point >= l->aCurves[road].GetPointCount())
                continue;
            terrain->RemoveRoadLayerCurvePointAt(layer, road, point);
            // The layer is fetched again after the removal before its curve is read. A curve left
            // without points is removed too, which shifts only roads that the descending order has
            // already handled.
            l = terrain->GetRoadLayerAt(layer);
            if (l && road < l->aCurves.GetCount() && l->aCurves[road].GetPointCount() == 0)
                terrain->RemoveRoadLayerCurveAt(layer, road);
        }
    }
    // The codes name positions that have moved or gone, so the selection is emptied even when
    // there is no terrain.
    m_aSelectedTerrainRoadPoints.RemoveAll(false);
}

void SceneEditionManager::SetSelectionFilter(u32 filter)
{
    if (filter == m_iSelectionFilter)
        return;
    // Leaving the face filter drops the selected faces, as they refer to the preview of that mode.
    if (m_iSelectionFilter == kSelectionFilterFaces)
        SetTemporaryPreviewObject(nullptr);
    m_iSelectionFilter = filter;
    // Face mode keeps the object selection, since it needs the first selected shape as its
    // subject. With no shape selected, null is passed and no new preview starts.
    if (filter == kSelectionFilterFaces)
        SetTemporaryPreviewObject(GetFirstSelectedObject(Object::kTypeShape, false));
    else
        ClearObjectSelection(false);
    ClearNavigationNodeSelection();
}

// ---- Picking -----------------------------------------------------------------------------------------

void SceneEditionManager::SetMouseRay(const Ray3& ray)
{
    // Keeps the last two rays, so the old one must be saved before it is overwritten.
    m_oPreviousMouseRay = m_oMouseRay;
    m_oMouseRay = ray;
}

bool SceneEditionManager::SearchCollidingObjectsInFrustum(u32 typeMask, const Ray3& ray, Array<Object*>& out) const
{
    return m_pScene && m_pScene->SearchCollidingObjects(typeMask, ray, out);
}

f32 SceneEditionManager::GetCameraViewSizeFactor() const
{
    const Object* camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    // Grows with the field of view, so helpers sized with it keep a similar size on screen.
    // Without a camera it is 1 and leaves products unchanged.
    return c ? 2.0f * tanf(c->GetFov()) : 1.0f;
}

bool SceneEditionManager::PassesPickFilter(u32 type) const
{
    // Filter 0 lets through every type handled here. Filters 7, 8, 9 and 11 let none through, so
    // with them ComputePickedObject can hit the terrain only.
    const u32 f = m_iSelectionFilter;
    switch (type)
    {
    case Object::kTypeShape: return f == 0 || f == 5 || f == 10 || (f >= 12 && f <= 14);
    case Object::kTypeLight: return f == 0 || f == 3;
    case Object::kTypeSensor: return f == 0 || f == 6;
    case Object::kTypeGroup: return f == 0 || f == 2;
    case Object::kTypeDummy: return f == 0;
    case Object::kTypeSfx: return f == 0 || f == 4;
    case Object::kTypeCamera: return f == 0 || f == 1;
    case Object::kTypeProjector: return f == 0 || f >= 15;
    default: return false;
    }
}

void SceneEditionManager::ComputePickedObject()
{
    if (!m_pScene)
        return;
    const Ray3& ray = m_oMouseRay;
    Array<Object*> list;
    // The scene gives a first list of candidates along the ray. Each is then tested against the
    // shape that stands for its type, and Offer keeps the nearest hit.
    m_pScene->SearchCollidingObjects(Object::kTypeAll, ray, list);
    Object* camera = m_pScene->GetActiveCamera();
    f32 best = FLT_MAX;
    Object* candidate = nullptr;
    for (Object* o : list)
    {
        // The active camera is left out, as are hidden objects and those in a frozen layer.
        if (!o || o == camera || !TestObjectVisibility(o) || IsInFrozenLayer(o))
            continue;
        const u32 types = o->GetTypeMask();
        const Vector3 position = o->GetGlobalTranslation();
        // Intersection distances are squared throughout. An object with several types is tested
        // once for each, and all the hits compete in the same best value.
        f32 d = 0;
        if ((types & Object::kTypeShape) && PassesPickFilter(Object::kTypeShape) && o->GetShapeAttributes())
        {
            u32 subset = 0;
            if (o->GetShapeAttributes()->SearchNearestIntersectingMeshSubset(ray, subset, &d, nullptr))
                Offer(d, o, best, candidate);
        }
        if ((types & Object::kTypeLight) && PassesPickFilter(Object::kTypeLight) && o->GetLightAttributes())
        {
            const u32 kind = o->GetLightAttributes()->GetType();
            // A light has no surface to hit. A point light is picked by a sphere of radius 0.2, a
            // directional one by a cylinder one unit long that runs from its position against its
            // Z axis.
            if (kind == ObjectLightAttributes::kTypePoint && ray.Intersect(Sphere(position, 0.2f), d))
                Offer(d, o, best, candidate);
            else if (kind == ObjectLightAttributes::kTypeDirectional &&
                     ray.Intersect(Cylinder(position, position - o->GetGlobalZAxis().Normalize(), 0.2f), d))
                Offer(d, o, best, candidate);
        }
        if ((types & Object::kTypeSensor) && PassesPickFilter(Object::kTypeSensor) && o->GetSensorAttributes())
        {
            const ObjectSensorAttributes* sensors = o->GetSensorAttributes();
            const Quaternion q = o->GetTransform().GetRotation(Transform::kGlobalSpace);
            // The box is tested in the object's frame (already scaled, so the
            // distance stays in world units), the sphere in the scene.
            const Ray3 local = Ray3::FromPoints(q.TransformVector(ray.origin - position), q.TransformVector(ray.end - position));
            for (u32 k = 0; k < sensors->GetSensorCount(); ++k)
            {
                const u8 shape = sensors->GetSensorAt(k).iShape;
                if (shape == kShapeTypeBox && local.Intersect(sensors->GetSensorLocalBoxScaledAt(k), d))
                    Offer(d, o, best, candidate);
                else if (shape == kShapeTypeSphere && ray.Intersect(sensors->GetSensorSphereAt(k), d))
                    Offer(d, o, best, candidate);
                else if (shape == kShapeTypeCylinder && ray.Intersect(sensors->GetSensorCylinderAt(k), d))
                    Offer(d, o, best, candidate);
            }
        }
        if ((types & Object::kTypeGroup) && PassesPickFilter(Object::kTypeGroup) && ray.Intersect(Sphere(position, 0.1f), d))
            Offer(d, o, best, candidate);
        if (types == 0 && PassesPickFilter(Object::kTypeDummy))
        {
            // Without an active camera the sphere keeps its smallest size.
            f32 radius = 0.001f;
            // The radius grows with the distance to the camera, so the object stays as easy to hit
            // from far away: 10 units away with a view factor of 1 gives 0.15.
            if (camera)
                radius = std::max(0.001f, 0.015f * (camera->GetGlobalTranslation() - position).Length() *
                                              GetCameraViewSizeFactor());
            if (ray.Intersect(Sphere(o->GetBoundingBox().GetCenter(), radius), d))
                Offer(d, o, best, candidate);
        }
        if ((types & Object::kTypeSfx) && PassesPickFilter(Object::kTypeSfx))
        {
            f32 radius = 0.001f;
            // The same idea without the view factor: 10 units away gives a radius of 0.25.
            if (camera)
                radius = std::max(0.001f, 0.025f * (camera->GetGlobalTranslation() - position).Length());
            if (ray.Intersect(Sphere(o->GetBoundingBox().GetCenter(), radius), d))
                Offer(d, o, best, candidate);
        }
        if ((types & Object::kTypeCamera) && PassesPickFilter(Object::kTypeCamera) &&
            ray.Intersect(Sphere(position, 0.5f), d))
            Offer(d, o, best, candidate);
        if ((types & Object::kTypeProjector) && PassesPickFilter(Object::kTypeProjector) && o->GetProjectorAttributes())
        {
            Vector3 corners[8];
            if (FrustumCorners(o->GetProjectorAttributes()->GetFrustum(), corners))
                for (u32 a = 0; a < 8; ++a)
                    for (u32 bit = 1; bit < 8; bit <<= 1)
                    {
                        // Setting a bit that is already set gives the same corner and is skipped.
                        // Each of the 12 edges is therefore tested once, from its end with the bit
                        // clear.
                        const u32 b = a | bit;
                        if (b != a && ray.Intersect(Cylinder(corners[a], corners[b], 0.1f), d))
                            Offer(d, o, best, candidate);
                    }
        }
    }
    // Kept apart from the candidate because a terrain hit counts as a hit without an object.
    bool hit = candidate != nullptr;
    m_iPickedTerrainChunk = kNone;
    if (Terrain* terrain = m_pScene->GetTerrain())
    {
        f32 d = 0;
        // The terrain wins only when it is nearer than the best object, and then no object is
        // picked. Its chunk stays kNone when an object is in front or no chunk is found near the
        // point.
        if (terrain->SearchNearestActiveNodeIntersection(ray, &d) && d > kMinPickDistance && d < best)
        {
            candidate = nullptr;
            best = d;
            hit = true;
            // The distance is squared, so its root is taken before moving along the ray.
            const Vector3 point = ray.origin + ray.GetDirection() * sqrtf(d);
            u32 chunk;
            if (terrain->GetNearestChunk(chunk, point))
                m_iPickedTerrainChunk = chunk;
        }
    }
    m_pPickedObject = candidate;
    if (hit)
        m_vPickedPoint = ray.origin + ray.GetDirection() * sqrtf(best);
    else if (camera)
        m_vPickedPoint = camera->GetGlobalTranslation() + ray.GetDirection() * 10.0f;
    // Reset for every pick. The face index is not, so it has a meaning only while the subset
    // differs from kNone.
    m_iPickedMeshSubset = kNone;
    m_pPickedMaterial = nullptr;
    if (candidate && (candidate->GetTypeMask() & Object::kTypeShape) && candidate->GetShapeAttributes())
    {
        u32 subset = 0, face = 0;
        f32 d = 0;
        // The first pass kept only the distance, so the winning shape is tested again to learn
        // which subset and face were hit.
        if (candidate->GetShapeAttributes()->SearchNearestIntersectingMeshSubset(ray, subset, &d, &face))
        {
            m_iPickedMeshSubset = subset;
            m_iPickedMeshFace = face;
            const GFXMeshInstance* instance = candidate->GetShapeAttributes()->GetMeshInstance();
            if (instance && subset < instance->GetMaterialCount())
                m_pPickedMaterial = instance->GetMaterial(subset);
        }
    }
}

Vector3 SceneEditionManager::ProjectPoint(const Object* camera, const Vector3& point)
{
    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    // Without a camera the result is zero, whose z fails the 0 < z test of the rectangle
    // selection.
    return c ? c->GetViewProjectionMatrix().TransformVector44(point) : Vector3(0, 0, 0);
}

void SceneEditionManager::ToggleInRectangleSelection()
{
    Object* camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    if (!c)
        return;
    // The rectangle can be drawn in any direction, so its corners are sorted before use.
    const f32 x0 = std::min(m_vRectangleStart.x, m_vRectangleEnd.x);
    const f32 x1 = std::max(m_vRectangleStart.x, m_vRectangleEnd.x);
    const f32 y0 = std::min(m_vRectangleStart.y, m_vRectangleEnd.y);
    const f32 y1 = std::max(m_vRectangleStart.y, m_vRectangleEnd.y);
    const Frustum& frustum = c->GetFrustum();
    auto inside = [&](const Vector3& p) {
        // The planes point inwards, so a negative value is outside. This test precedes the
        // projection because a point behind the camera can also project into the rectangle.
        for (const Plane& plane : frustum.planes)
            if (plane.normal.Dot(p) + plane.d < 0.0f)
                return false;
        const Vector3 q = ProjectPoint(camera, p);
        // The bounds are strict, so a rectangle without width or height contains nothing.
        return x0 < q.x && q.x < x1 && y0 < q.y && q.y < y1 && 0.0f < q.z && q.z < 1.0f;
    };
    const u32 f = m_iSelectionFilter;
    if (f == kSelectionFilterNavigationNodes)
    {
        SceneNavigationManager* nav = m_pScene->GetNavigationManager();
        for (u32 i = 0; nav && i < nav->GetNodeCount(); ++i)
        {
            SceneNavigationManager::Node& node = nav->GetNode(i);
            if (!inside(node.vPosition))
                continue;
            // The node's bit and the list change together, which keeps them equal after each
            // toggle.
            node.iSelection ^= 1;
            if (node.iSelection & 1)
                m_aSelectedNavigationNodes.Add(i);
            else
                RemoveFirst(m_aSelectedNavigationNodes, i);
        }
    }
    else if (f == kSelectionFilterTerrainChunks)
    {
        Terrain* terrain = m_pScene->GetTerrain();
        // A chunk counts as inside by the centre of its box, not by its whole surface.
        for (u32 i = 0; terrain && i < terrain->GetChunkCount(); ++i)
            if (inside(terrain->GetChunkAt(i).GetBoundingBox().GetCenter()))
                ToggleTerrainChunkSelection(i);
    }
    else if (f == kSelectionFilterTerrainRoadPoints)
    {
        Terrain* terrain = m_pScene->GetTerrain();
        for (u32 l = 0; terrain && l < terrain->GetRoadLayerCount(); ++l)
        {
            const TerrainRoadLayer* layer = terrain->GetRoadLayerAt(l);
            for (u32 r = 0; layer && r < layer->aCurves.GetCount(); ++r)
                for (u32 p = 0; p < layer->aCurves[r].GetPointCount(); ++p)
                    if (inside(layer->aCurves[r].GetPointAt(p)))
                        ToggleTerrainRoadPointSelection(EncodeTerrainRoadPoint(l, r, p));
        }
    }
    else if (f <= kSelectionFilterOccluders)
    {
        // Indexed by the filter value, so it needs an entry for every filter up to
        // kSelectionFilterOccluders; a filter added in that range must be added here too.
        static const u32 kMasks[8] = {Object::kTypeAll,  Object::kTypeCamera, Object::kTypeGroup,  Object::kTypeLight,
                                      Object::kTypeSfx,  Object::kTypeShape,  Object::kTypeSensor, Object::kTypeOccluder};
        // The toggles below change group memberships of the selection, not
        // the scene's table: walk a copy of it all the same.
        Array<Object*> objects;
        const Scene::ObjectTable& t = m_pScene->GetObjectTable();
        for (u32 i = 0; i < t.GetCount(); ++i)
            objects.Add(t.GetValueAt(i));
        for (Object* o : objects)
        {
            if (!MatchesType(o, kMasks[f]) || o == camera || !TestObjectVisibility(o) || IsInFrozenLayer(o))
                continue;
            // The origin is tried as well because it can lie far from the centre of the box. One
            // of the two inside is enough.
            if (inside(o->GetBoundingBox().GetCenter()) || inside(o->GetGlobalTranslation()))
                ToggleObjectSelection(o);
        }
    }
}

bool SceneEditionManager::ComputeSelectionBoundingSphere(Sphere& out) const
{
    SceneNavigationManager* nav = m_pScene ? m_pScene->GetNavigationManager() : nullptr;
    Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    Array<Vector3> nodes, points;
    Array<Box> chunks;
    // Indices that no longer exist are left out here, so they count neither in the average nor in
    // the total.
    for (u32 i : m_aSelectedNavigationNodes)
        if (nav && i < nav->GetNodeCount())
            nodes.Add(nav->GetNode(i).vPosition);
    for (u32 i : m_aSelectedTerrainChunks)
        if (terrain && i < terrain->GetChunkCount())
            chunks.Add(terrain->GetChunkAt(i).GetBoundingBox());
    for (u32 i = 0; i < m_aSelectedTerrainRoadPoints.GetCount(); ++i)
        points.Add(GetSelectedTerrainRoadPointPositionAt(i));
    const u32 n = m_aSelectedObjects.GetCount() + nodes.GetCount() + chunks.GetCount() + points.GetCount();
    // Prevents a division by zero below, and leaves the output untouched.
    if (n == 0)
        return false;
    Vector3 centre(0, 0, 0);
    for (const Object* o : m_aSelectedObjects)
        centre += o->GetBoundingBox().GetCenter();
    for (const Vector3& p : nodes)
        centre += p;
    for (const Box& b : chunks)
        centre += b.GetCenter();
    for (const Vector3& p : points)
        centre += p;
    // The centre is the average of all item centres, and the radius starts at zero and grows to
    // take in each item. Two nodes at x = 0 and x = 4 give a centre at 2 and a radius of 2.
    Sphere s(centre / (f32)n, 0.0f);
    auto reach = [&s](const Vector3& p) {
        const f32 d = (p - s.centre).Length();
        if (d > s.radius)
            s.radius = d;
    };
    for (const Object* o : m_aSelectedObjects)
        s.Extend(o->GetBoundingSphere());
    for (const Vector3& p : nodes)
        reach(p);
    // A box fits inside the sphere around its centre with half its diagonal as radius.
    for (const Box& b : chunks)
        s.Extend(Sphere(b.GetCenter(), b.GetDiagonal() * 0.5f));
    for (const Vector3& p : points)
        reach(p);
    out = s;
    return true;
}

// ---- Faces ---------------------------------------------------------------------------------------

namespace {

GFXMeshSubset* SubsetOf(const Object* o, u32 index)
{
    // Any missing link between the object and its mesh, or an index past the subsets, gives null,
    // so callers have one result to test.
    const ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh && index < mesh->GetSubsetCount() ? mesh->GetSubset(index) : nullptr;
}

// Position, normal and the first three texture coordinate pairs, each when
// the destination has it; what the source lacks reads as zeros.
void CopyVertex(const GFXVertexBuffer* from, u32 i, GFXVertexBuffer* to, u32 j)
{
    // The two tables go together: entry c gives a component and its number of floats. Both buffers
    // must be locked before the call, as the pointers come from the locked data.
    static const u32 kComponents[5] = {GFXVertexBuffer::kComponentPosition, GFXVertexBuffer::kComponentNormal,
                                       GFXVertexBuffer::kComponentTexCoord0, GFXVertexBuffer::kComponentTexCoord1,
                                       GFXVertexBuffer::kComponentTexCoord2};
    static const u32 kFloats[5] = {3, 3, 2, 2, 2};
    for (u32 c = 0; c < 5; ++c)
    {
        f32* d = to->GetLockedFloats(j, kComponents[c]);
        if (!d)
            continue;
        const f32* s = from->GetLockedFloats(i, kComponents[c]);
        for (u32 k = 0; k < kFloats[c]; ++k)
            d[k] = s ? s[k] : 0.0f;
    }
}

} // namespace

void SceneEditionManager::SetTemporaryPreviewObject(Object* object)
{
    // Null ends the face selection but keeps the temporary object, which the next shape reuses.
    if (!object)
    {
        if (m_pTemporaryPreviewObject)
        {
            m_aSelectedFaces.RemoveAll(true);
            m_pPreviewObject = nullptr;
        }
        return;
    }
    // The same object again changes nothing, so its selected faces survive the call.
    if (object == m_pPreviewObject || !(object->GetTypeMask() & Object::kTypeShape))
        return;
    // Faces are indices into the previous object's mesh and mean nothing for the new one.
    m_aSelectedFaces.RemoveAll(true);
    m_pPreviewObject = object;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    if (!m_pTemporaryPreviewObject && factory)
        m_pTemporaryPreviewObject = factory->CreateObject(object->GetTypeMask(), 0);
    if (!m_pTemporaryPreviewObject)
        return;
    m_pTemporaryPreviewObject->Copy(*object, true);
    ObjectShapeAttributes* shape = m_pTemporaryPreviewObject->GetShapeAttributes();
    if (!shape)
        return;
    // The copy must show only the selected faces, so it gives up the mesh instance it was copied
    // with and gets a mesh of its own below.
    shape->DestroyMeshInstance();
    const GFXMeshSubset* source = SubsetOf(object, 0);
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    // From here on a failure leaves the copy without a buffer. ToggleObjectFaceSelection finds no
    // target then and returns.
    if (!source || !source->GetVB() || !resources)
        return;
    GFXMesh* mesh = static_cast<GFXMesh*>(resources->CreateTemporaryResource(Resource::kTypeMesh));
    if (!mesh)
        return;
    GFXMeshSubset* subset = mesh->CreateSubset();
    GFXVertexBuffer* vb = nullptr;
    // The buffer has the vertex format and size of the source's first subset, so triangles can be
    // copied and moved as whole vertices. It is dynamic because each face toggle writes to it.
    if (subset && GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)source->GetVB()->GetVertexFormat(),
                                          GFXVertexBuffer::kUsageDynamic, source->GetVB()->GetVertexCount(), &vb))
    {
        // All the vertices are allocated but none is in use, so the preview starts empty.
        vb->SetUsedVertexCount(0);
        subset->SetVB(vb);
    }
    if (vb)
        vb->Release();
    shape->CreateMeshInstance(mesh);
    // The mesh instance keeps the mesh, so the creation reference is given back here.
    mesh->Release();
}

void SceneEditionManager::ToggleObjectFaceSelection(u32 subset, u32 face)
{
    // The face list holds plain indices without a subset, so faces are accepted for the picked
    // subset alone.
    if (subset != m_iPickedMeshSubset || !m_pPreviewObject)
        return;
    GFXMeshSubset* source = SubsetOf(m_pPreviewObject, subset);
    GFXMeshSubset* target = SubsetOf(m_pTemporaryPreviewObject, 0);
    GFXVertexBuffer* from = source ? source->GetVB() : nullptr;
    GFXVertexBuffer* to = target ? target->GetVB() : nullptr;
    if (!from || !to)
        return;
    GFXIndexBuffer* ib = source->GetIB();
    // Without an index buffer, each run of three vertices is a triangle.
    const u64 triangles = ib ? ib->GetIndexCount() / 3 : from->GetVertexCount() / 3;
    // A face past the subset's triangles would read indices or vertices
    // past the end of its buffers.
    if ((u64)face >= triangles)
        return;
    const bool selected = m_aSelectedFaces.Contains(face);
    const u32 used = std::min(to->GetUsedVertexCount(), to->GetVertexCount());
    // Up to three buffers are locked one after the other, and each failure releases those already
    // held.
    if (!to->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return;
    if (!from->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        to->Unlock();
        return;
    }
    if (ib && !ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        from->Unlock();
        to->Unlock();
        return;
    }
    // A corner an index buffer names past the source's vertices would be
    // read from past the end of its buffer: such a face toggles nothing.
    u32 corner[3];
    bool valid = true;
    for (u32 k = 0; k < 3; ++k)
    {
        // With an index buffer, face 4 reads entries 12 to 14; without one, it uses vertices 12 to
        // 14 directly.
        corner[k] = ib ? ib->GetLockedIndex(face * 3 + k) : face * 3 + k;
        valid = valid && corner[k] < from->GetVertexCount();
    }
    u32 newUsed = used;
    bool changed = false;
    if (valid && selected)
    {
        // The copy does not record which face filled which slot, so the triangle is searched by
        // comparing its three positions in order, with a small tolerance.
        for (u32 t = 0; t + 3 <= used && !changed; t += 3)
        {
            bool same = true;
            for (u32 k = 0; k < 3 && same; ++k)
            {
                const f32* a = to->GetLockedFloats(t + k, GFXVertexBuffer::kComponentPosition);
                const f32* b = from->GetLockedFloats(corner[k], GFXVertexBuffer::kComponentPosition);
                same = a && b && fabsf(a[0] - b[0]) < 1e-6f && fabsf(a[1] - b[1]) < 1e-6f && fabsf(a[2] - b[2]) < 1e-6f;
            }
            if (!same)
                continue;
            const u32 size = to->GetVertexSize();
            u8* data = to->GetLockedVertex(0);
            // Closes the gap so that the used vertices stay contiguous. With 9 in use and the
            // match at 3, vertices 6 to 8 move to 3 and 6 remain. The ranges can overlap, hence
            // memmove.
            memmove(data + (size_t)t * size, data + (size_t)(t + 3) * size, (size_t)(used - t - 3) * size);
            newUsed = used - 3;
            changed = true;
        }
    }
    else if (valid)
    {
        // The copy's buffer is only as large as the first subset's: vertices
        // past its end are not written (they would land past the block);
        // the face still joins the list and the active count stays capped.
        for (u32 k = 0; k < 3; ++k)
            if ((u64)used + k < to->GetVertexCount())
                CopyVertex(from, corner[k], to, used + k);
        newUsed = used + 3;
        changed = true;
    }
    if (ib)
        ib->Unlock(false);
    from->Unlock();
    to->Unlock();
    // The face list changes only together with the buffer, so a face that was rejected or not
    // found leaves both as they were.
    if (!changed)
        return;
    to->SetUsedVertexCount(std::min(newUsed, to->GetVertexCount()));
    // The temporary object is refreshed after its vertex count changed.
    m_pTemporaryPreviewObject->Update(true);
    if (selected)
        RemoveFirst(m_aSelectedFaces, face);
    else
        m_aSelectedFaces.Add(face);
}

bool SceneEditionManager::ExplodeMeshFromSelection(GFXMesh** rest, GFXMesh** selected, const String& restName,
                                                   const String& selectedName)
{
    // Splits the picked subset into a mesh of the unselected faces and one of the selected faces.
    // On success the caller receives the new meshes with their creation reference.
    if (m_aSelectedFaces.IsEmpty() || !m_pPreviewObject || !rest || !selected)
        return false;
    GFXMeshSubset* source = SubsetOf(m_pPreviewObject, m_iPickedMeshSubset);
    const GFXMeshSubset* first = SubsetOf(m_pPreviewObject, 0);
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    if (!source || !first || !first->GetVB() || !resources)
        return false;
    // The copy loop reads triangle t as vertices 3t to 3t + 2, so the index buffer has to go
    // first. The vertex buffer and its count are fetched after that step.
    if (source->GetIB())
        source->RemoveIB();
    GFXVertexBuffer* from = source->GetVB();
    if (!from || !from->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const u32 total = from->GetVertexCount();
    const u32 triangles = total / 3;
    // Only faces of this subset's triangles count: a face of another
    // subset's list counted here would leave the rest mesh too small for the
    // triangles copied into it, which would be written past its end.
    u32 chosen = 0;
    // Adds 1 for each face in range. With 12 vertices and one chosen face, the buffers hold 9 and
    // 3 vertices.
    for (u32 f : m_aSelectedFaces)
        chosen += f < triangles;
    const auto format = (GFXVertexBuffer::VertexFormat)first->GetVB()->GetVertexFormat();
    GFXMesh* meshes[2] = {nullptr, nullptr};
    GFXVertexBuffer* vbs[2] = {nullptr, nullptr};
    const String* names[2] = {&restName, &selectedName};
    const u32 counts[2] = {total - chosen * 3, chosen * 3};
    for (u32 i = 0; i < 2; ++i)
    {
        meshes[i] = static_cast<GFXMesh*>(resources->CreatePersistantResource(Resource::kTypeMesh, *names[i]));
        GFXMeshSubset* subset = meshes[i] ? meshes[i]->CreateSubset() : nullptr;
        // An empty part gets no buffer, and its mesh is released. With every face selected, the
        // rest therefore comes back as null, which the caller has to expect.
        if (subset && counts[i] > 0 && GFXVertexBuffer::Create(format, GFXVertexBuffer::kUsageStatic, counts[i], &vbs[i]))
        {
            subset->SetVB(vbs[i]);
            vbs[i]->Release(); // the subset holds it
        }
        else
        {
            if (vbs[i])
                vbs[i]->Release();
            vbs[i] = nullptr;
            if (meshes[i])
                meshes[i]->Release();
            meshes[i] = nullptr;
        }
    }
    // The selected mesh is required, while a missing rest mesh does not make the call fail.
    bool ok = meshes[1] != nullptr;
    // With every face selected the rest holds no vertex and has no buffer to
    // lock; the selected faces are still copied, or the call would answer
    // true and hand back an empty selected mesh.
    const bool restLocked = !vbs[0] || vbs[0]->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
    const bool selectedLocked =
        vbs[1] && vbs[1]->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
    if (restLocked && selectedLocked)
    {
        // Each output has its own write position, since the triangles are split between the two in
        // source order.
        u32 next[2] = {0, 0};
        for (u32 t = 0; t < triangles; ++t)
        {
            const u32 i = m_aSelectedFaces.Contains(t) ? 1 : 0;
            // A part without a buffer has nowhere to put its triangles, so they are passed over.
            if (!vbs[i])
                continue;
            for (u32 k = 0; k < 3; ++k)
                CopyVertex(from, t * 3 + k, vbs[i], next[i] + k);
            next[i] += 3;
        }
    }
    for (u32 i = 0; i < 2; ++i)
        if (vbs[i] && vbs[i]->GetLockMode() != GFXVertexBuffer::kLockModeNone)
            vbs[i]->Unlock();
    if (restLocked && selectedLocked)
    {
        // Done after the unlocking above, when the vertices are complete.
        for (GFXMesh* mesh : meshes)
            if (mesh)
                mesh->Optimize();
        *rest = meshes[0];
        *selected = meshes[1];
    }
    else
    {
        ok = false;
        // Nothing was copied: answering true would report as made meshes
        // whose vertices were never written, with the outputs left unset.
        // The new meshes are released instead of handed out.
        for (GFXMesh* mesh : meshes)
            if (mesh)
                mesh->Release();
    }
    from->Unlock();
    // The source mesh lost its index buffer above, so it is optimized again as well.
    if (const ObjectShapeAttributes* shape = m_pPreviewObject->GetShapeAttributes())
        if (shape->GetMeshInstance() && shape->GetMeshInstance()->GetMesh())
            shape->GetMeshInstance()->GetMesh()->Optimize();
    return ok;
}

// ---- Tools -----------------------------------------------------------------------------------------

void SceneEditionManager::SetToolMode(u32 mode)
{
    // The constraints come first, because the axis choice reads the enabled flags they set.
    m_iToolMode = mode;
    ComputeToolConstraints();
    ComputeToolSelectedAxis();
}

void SceneEditionManager::SetToolOption(u32 option)
{
    m_iToolOption = option;
    ComputeToolConstraints();
    ComputeToolSelectedAxis();
}

void SceneEditionManager::ResetToolConstraints(bool value)
{
    for (u8& f : m_abAxisEnabled)
        f = value ? 1 : 0;
}

void SceneEditionManager::UpdateToolConstraints(Object* object)
{
    const ObjectEditionData* e = EditionOf(object);
    if (!e)
        return;
    // Permission bit i matches axis flag i: 0 to 2 translation, 3 to 5 rotation, 6 to 8 scaling.
    // Flags are only switched off, so calling this for each object leaves the axes that all of
    // them permit. An object without edition data sets no limit.
    for (u32 i = 0; i < 9; ++i)
        if (!(e->GetToolPermissions() & (1u << i)))
            m_abAxisEnabled[i] = 0;
}

void SceneEditionManager::ComputeToolConstraints()
{
    // When the main object is selected, only scaling is available, whatever the other selected
    // objects permit.
    if (EditionOf(m_pMainObject) && IsObjectSelected(m_pMainObject))
    {
        for (u32 i = 0; i < 9; ++i)
            m_abAxisEnabled[i] = i >= 6 ? 1 : 0;
        return;
    }
    // All flags must be on before the loop, as UpdateToolConstraints can only remove axes.
    ResetToolConstraints(true);
    // A group selected with its members keeps all axes, and the permissions of the single members
    // are not consulted.
    if (IsSelectionMatchingPattern(kPatternGroupAndMembers))
        return;
    for (Object* o : m_aSelectedObjects)
        UpdateToolConstraints(o);
}

bool SceneEditionManager::IsAxisEnabled(u8 axis) const
{
    if (m_bToolDisabled || m_iToolMode < 1 || m_iToolMode > 3 || axis < 1 || axis > 3)
        return false;
    // Modes and axes count from 1, with three flags per mode: rotation (2) on axis 3 reads flag 5.
    if (!m_abAxisEnabled[(m_iToolMode - 1) * 3 + (axis - 1)])
        return false;
    if (!m_bToolInUse)
        return true;
    // During a drag only the held axis stays enabled. Uniform scaling, axis 4, keeps the three of
    // them.
    return m_iToolSelectedAxis == axis || (m_iToolMode == kToolModeScaling && m_iToolSelectedAxis == 4);
}

Object* SceneEditionManager::GetToolTargetObject() const
{
    // The tools are placed on the object selected last.
    return m_aSelectedObjects.IsEmpty() ? nullptr : m_aSelectedObjects.GetLast();
}

bool SceneEditionManager::GetToolTargetRoadPoint(Vector3& point) const
{
    // Objects take precedence: a road point is the target only when no object is selected.
    if (!m_aSelectedObjects.IsEmpty() || m_aSelectedTerrainRoadPoints.IsEmpty() ||
        m_aSelectedTerrainRoadPoints.GetLast() == kNone)
        return false;
    point = GetLastSelectedTerrainRoadPointPosition();
    return true;
}

void SceneEditionManager::ComputeToolScale()
{
    m_fToolScale = 1.0f;
    Vector3 target;
    bool hasTarget = false;
    if (Object* o = GetToolTargetObject())
    {
        target = o->GetGlobalTranslation();
        hasTarget = true;
    }
    else
        hasTarget = GetToolTargetRoadPoint(target);
    // The scale follows the distance from the ray's origin to the target, so the gizmo keeps its
    // size on screen. A target 8 units away gives 1, and with a view factor of 1 the camera term
    // makes it 1.5.
    if (m_iToolMode != 0 && hasTarget)
        m_fToolScale = 0.125f * (target - m_oMouseRay.origin).Length();
    if (m_pScene && m_pScene->GetActiveCamera() && m_pScene->GetActiveCamera()->GetCameraAttributes())
        m_fToolScale *= 1.5f * GetCameraViewSizeFactor();
}

void SceneEditionManager::ComputeToolSelectedAxis()
{
    // Finds the axis under the mouse ray, then drops it if the constraints forbid it. It uses the
    // current tool scale, so ComputeToolScale has to run before it when the target or the ray has
    // changed.
    m_iToolSelectedAxis = 0;
    const f32 s = m_fToolScale;
    const Ray3& ray = m_oMouseRay;
    if (Object* o = GetToolTargetObject())
    {
        const Vector3 p = o->GetGlobalTranslation();
        // The whole gizmo fits in a sphere of radius s, so a ray that misses it can't touch a
        // handle.
        if (m_iToolMode < 1 || m_iToolMode > 3 || !ray.Intersect(Sphere(p, s)))
            return;
        Vector3 axes[3];
        // The gravity option and the default translation mode use the scene's axes; the other
        // cases follow the object's own axes.
        if (m_iToolOption == kToolOptionGravity || (m_iToolMode == kToolModeTranslation && m_iTranslationAxisMode == 0))
        {
            axes[0] = Vector3(s, 0, 0);
            axes[1] = Vector3(0, s, 0);
            axes[2] = Vector3(0, 0, s);
        }
        else
        {
            axes[0] = o->GetGlobalXAxis() * s;
            axes[1] = o->GetGlobalYAxis() * s;
            axes[2] = o->GetGlobalZAxis() * s;
        }
        // Tested before the axes because their cylinders all start at this centre and would
        // otherwise win there.
        if (m_iToolMode == kToolModeScaling && ray.Intersect(Sphere(p, 0.175f * s)))
            m_iToolSelectedAxis = 4;
        else
            for (u8 i = 0; i < 3; ++i)
                if (ray.Intersect(Cylinder(p, p + axes[i], 0.1f * s)))
                {
                    m_iToolSelectedAxis = (u8)(i + 1);
                    break;
                }
    }
    else
    {
        Vector3 q;
        // Road points can be moved only, so other modes select no axis for them.
        if (!GetToolTargetRoadPoint(q) || !ray.Intersect(Sphere(q, s)) || m_iToolMode != kToolModeTranslation)
            return;
        const Vector3 axes[3] = {Vector3(s, 0, 0), Vector3(0, s, 0), Vector3(0, 0, s)};
        for (u8 i = 0; i < 3; ++i)
            if (ray.Intersect(Cylinder(q, q + axes[i], 0.1f * s)))
            {
                m_iToolSelectedAxis = (u8)(i + 1);
                break;
            }
    }
    // A reference to the member: setting it to 0 below cancels the selection made above.
    u8& a = m_iToolSelectedAxis;
    const u8* en = m_abAxisEnabled;
    switch (m_iToolMode)
    {
    case kToolModeRotation:
        if ((a >= 1 && a <= 3 && !en[3 + a - 1]) || (a == 4 && !(en[3] && en[4] && en[5])))
            a = 0;
        break;
    case kToolModeScaling:
    {
        const Object* target = GetToolTargetObject();
        const ObjectEditionData* e = EditionOf(target);
        // An object that permits only uniform scaling turns any handle into the uniform one. This
        // precedes the check below, which then requires all three scaling axes to be enabled.
        if (a != 0 && e && (e->GetToolPermissions() & ObjectEditionData::kPermissionUniformScaling))
            a = 4;
        if ((a >= 1 && a <= 3 && !en[6 + a - 1]) || (a == 4 && !(en[6] && en[7] && en[8])))
            a = 0;
        break;
    }
    case kToolModeTranslation:
        // The gravity option refuses axis 2 because the height is computed from the surface below,
        // and the gizmo shows no Y handle for it.
        if ((a == 1 && !en[0]) || (a == 2 && (!en[1] || m_iToolOption == kToolOptionGravity)) || (a == 3 && !en[2]) ||
            (a == 4 && !(en[0] && en[1] && en[2])))
            a = 0;
        break;
    default: break;
    }
}

void SceneEditionManager::ComputeToolAxisOnMouseRay()
{
    // The order matters: the axis test uses handles sized by the new scale.
    ComputeToolScale();
    ComputeToolSelectedAxis();
}

Vector3 SceneEditionManager::ComputeTranslationVector(const Ray3& first, const Ray3& second) const
{
    const u8 axis = m_iToolSelectedAxis;
    if (axis < 1 || axis > 3)
        return Vector3(0, 0, 0);
    static const Vector3 kWorld[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    Vector3 p, a;
    if (Object* o = GetToolTargetObject())
    {
        p = o->GetGlobalTranslation();
        // Translation mode 1 moves along the object's own axis; a road point has no axes of its
        // own and moves along the scene's.
        if (m_iTranslationAxisMode == 1)
            a = axis == 1 ? o->GetGlobalXAxis() : axis == 2 ? o->GetGlobalYAxis() : o->GetGlobalZAxis();
        else
            a = kWorld[axis - 1];
    }
    else if (GetToolTargetRoadPoint(p))
        a = kWorld[axis - 1];
    else
        return Vector3(0, 0, 0);
    const Vector3 d = second.end - first.end;
    // A first ray of no length would divide by zero and move the target to
    // an infinite or undefined position.
    const f32 reach = (first.end - first.origin).Length();
    if (reach == 0.0f)
        return Vector3(0, 0, 0);
    // Brings the movement at the ray's end back to the target's distance by similar triangles.
    // Ends 10 units apart on a ray of length 1000, with the target 50 away, move it by 0.5.
    f32 amount = d.Length() / reach * (first.origin - p).Length();
    // The axis gives only the direction and the sign; the amount is the full length of the mouse
    // movement.
    if (a.Dot(d) < 0.0f)
        amount = -amount;
    return a * amount;
}

Vector3 SceneEditionManager::ComputeGravityVector(const Ray3& first, const Ray3& second) const
{
    Vector3 result(0, 0, 0);
    Object* o = GetToolTargetObject();
    const u8 axis = m_iToolSelectedAxis;
    if (!o || axis == 0 || !m_pScene)
        return result;
    const Vector3 p = o->GetGlobalTranslation();
    // A first ray of no length would divide by zero and move the object to
    // an infinite or undefined position.
    const f32 reach = (first.end - first.origin).Length();
    if (reach == 0.0f)
        return result;
    // The same similar triangles as in ComputeTranslationVector, applied to x and z separately.
    const f32 k = (first.origin - p).Length() / reach;
    if (axis == 1 || axis == 4)
        result.x = (second.end.x - first.end.x) * k;
    if (axis == 3 || axis == 4)
        result.z = (second.end.z - first.end.z) * k;
    // Without a sector around the object, the probe runs from a height of 250 down to -50.
    f32 top = 250.0f, height = 300.0f;
    if (const SceneSectorManager* sectors = m_pScene->GetSectorManager())
    {
        const u32 s = sectors->FindSector(p);
        // An index at or past the sector count means that no sector holds the point.
        if (s < sectors->GetSectorCount())
        {
            const Box& box = sectors->GetSectorAt(s).oBox;
            top = box.max.y;
            height = fabsf(box.max.y - box.min.y);
        }
    }
    // The probe falls straight down at the position after the horizontal move, so the object lands
    // on what lies below its new place.
    const Ray3 probe = Ray3::FromPoints(Vector3(p.x + result.x, top, p.z + result.z),
                                        Vector3(p.x + result.x, top - height, p.z + result.z));
    f32 nearest = FLT_MAX;
    bool found = false;
    const Scene::ObjectTable& shapes = m_pScene->GetFastAccessTable(4); // the shape table
    for (u32 i = 0; i < shapes.GetCount(); ++i)
    {
        Object* s = shapes.GetValueAt(i);
        // The object, its descendants and the rest of the selection are skipped, or it would come
        // to rest on itself or on something moving with it.
        if (!s || s == o || IsObjectSelected(s) || o->IsAncestorOf(s) || !s->GetShapeAttributes())
            continue;
        u32 subset;
        f32 d;
        if (s->GetShapeAttributes()->SearchNearestIntersectingMeshSubset(probe, subset, &d, nullptr) &&
            sqrtf(d) < nearest)
        {
            nearest = sqrtf(d);
            found = true;
        }
    }
    if (Terrain* terrain = m_pScene->GetTerrain())
    {
        f32 d;
        if (terrain->SearchNearestActiveNodeIntersection(probe, &d) && sqrtf(d) < nearest)
        {
            nearest = sqrtf(d);
            found = true;
        }
    }
    // With nothing below, the horizontal part of the movement is kept and the height does not
    // change.
    if (!found)
        return result;
    Box box = o->GetBoundingBox();
    f32 h = box.max.y - box.min.y;
    const ObjectShapeAttributes* shape = o->GetShapeAttributes();
    // For a shape, the height is taken from its mesh box, with two opposite corners carried to the
    // scene, in place of the object's bounding box.
    if (shape && shape->GetMeshInstance() && shape->GetMeshInstance()->GetMesh())
    {
        const Box& local = shape->GetMeshInstance()->GetMesh()->GetBoundingBox();
        Vector3 a = local.min, b = local.max;
        o->GetTransform().LocalToGlobal(a, true, true, true, true);
        o->GetTransform().LocalToGlobal(b, true, true, true, true);
        h = fabsf(b.y - a.y);
    }
    const f32 centre = box.GetCenter().y;
    // Moves the centre to half a height above the surface. With top 250 and a hit at 240 the
    // surface is at 10; a height of 2 and a centre at 15 give -4, so the centre ends at 11.
    result.y = (top - nearest) + h * 0.5f - centre;
    return result;
}

Quaternion SceneEditionManager::ComputeRotationQuaternion(const Ray3& first, const Ray3& second, const Vector3&) const
{
    Quaternion q;
    const u8 axis = m_iToolSelectedAxis;
    Object* o = GetToolTargetObject();
    // Only the three single axes rotate: axis 4 (never selected by the
    // rotation tool) gives the identity.
    if (!o || axis < 1 || axis > 3)
        return q;
    static const Vector3 kWorld[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    const Vector3 move = second.end - first.end;
    // The angle is in radians and follows the movement of the ray's end: 1000 units give 0.1.
    f32 angle = move.Length() * 0.0001f;
    const Vector3 own = axis == 1 ? o->GetGlobalXAxis() : axis == 2 ? o->GetGlobalYAxis() : o->GetGlobalZAxis();
    // The sign depends on which side of the object's axis the mouse moves, as seen along the first
    // ray.
    if (first.GetDirection().Cross(own).Dot(move) > 0.0f)
        angle = -angle;
    // The rotation is built about the plain unit axis; the object's own axis only served to choose
    // the sign.
    q.SetAxisAngle(kWorld[axis - 1], angle);
    return q;
}

Vector3 SceneEditionManager::ComputeScaleVector(const Ray3& first, const Ray3& second, const Vector3& direction) const
{
    // The result holds factors, so (1, 1, 1) means no change and is returned when there is no
    // target or no selected axis.
    Vector3 result(1, 1, 1);
    const u8 axis = m_iToolSelectedAxis;
    Object* o = GetToolTargetObject();
    if (!o || axis < 1 || axis > 4)
        return result;
    const Vector3 v = axis == 1   ? o->GetGlobalXAxis()
                      : axis == 2 ? o->GetGlobalYAxis()
                      : axis == 3 ? o->GetGlobalZAxis()
                                  : direction;
    const Vector3 move = second.end - first.end;
    // 2000 units of movement along the axis give 0.2, thus a factor of 1.2; against the axis, the
    // factor is 0.8.
    f32 amount = move.Length() * 0.0001f;
    if (v.Dot(move) < 0.0f)
        amount = -amount;
    if (axis == 1)
        result.x += amount;
    else if (axis == 2)
        result.y += amount;
    else if (axis == 3)
        result.z += amount;
    else
    {
        // Limits the uniform factor to 0.1 at the least, so a long drag can't flatten or invert
        // the object.
        amount = std::max(amount, -0.9f);
        result += Vector3(amount, amount, amount);
    }
    return result;
}

} // namespace EngineCore
} // namespace Halvane
