// Scene overlays of the editor: the ground grid, the sectors, the navigation
// graph and the paths of navigating objects, the terrain editing aids, the
// paint brush, the distance measure, the rubber-band rectangle, the
// information box, the object tags and the axis in the bottom-left corner.
#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"

#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

// Clears what earlier draws may have left on the device, then lets it draw the grid from the cell
// size and count kept by the edition manager of the given scene. It needs filter bit 0x20000; bit
// 0x40000 only switches an option of the device call.
bool RendererEditionManager::DrawGrid(Scene* scene)
{
    GFXDevice* device = GetDevice();
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    if (!device || !edition || !edition->TestDisplayFilter(0x20000))
        return true;
    const Matrix44 identity;
    // An identity model matrix puts the grid in world space; otherwise it would follow the last
    // object drawn.
    device->SetModelMatrix(&identity, nullptr);
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, true);
    device->SetMaterial(nullptr);
    device->oInput.bFogEnable = false;
    device->RemoveAllLights();
    // Skinning matrices left from an animated mesh must not apply to the grid.
    device->oInput.aSkinningMatrices.RemoveAll(false);
    device->SetVertexSource(nullptr);
    device->SetIndexSource(nullptr);
    device->SetColorSource(nullptr);
    device->DrawGrid(edition->GetGridCellSize(), edition->GetGridCellCount(), edition->TestDisplayFilter(0x40000));
    return true;
}

// Draws sector boxes for the most specific selection there is: the sectors of the selected terrain
// chunks, else those of the selected objects, else every leaf sector. Sectors shared by several
// selected items are drawn once for each of them.
bool RendererEditionManager::DrawSectors(Scene* scene)
{
    GFXDevice* device = GetDevice();
    SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr;
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    GFXMaterial* green = GetHelperMaterial(kMaterialUnlitGreen);
    if (!device || !sectors || !edition || !green || !edition->TestDisplayFilter(0x80000))
        return true;
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    // 51 of 255 is a fifth, so the scene stays readable through the boxes. Double-sided faces keep
    // a box visible from inside, and without depth writes overlapping boxes do not hide one
    // another. The green material is shared, so the three settings are undone at the end.
    green->SetOpacity(51);
    green->SetDoubleSided(true);
    green->SetUseDepthWrite(false);
    device->SetMaterial(green);
    device->oInput.bFogEnable = false;
    device->RemoveAllLights();
    device->oInput.aSkinningMatrices.RemoveAll(false);
    auto drawSector = [&](i32 index) {
        // Objects report their sector as a signed index, and a negative one draws nothing. It is
        // tested before the cast to unsigned.
        if (index < 0 || (u32)index >= sectors->GetSectorCount())
            return;
        const Box& box = sectors->GetSectorAt((u32)index).oBox;
        Matrix44 m;
        // The scale is applied to a fresh matrix and the centre is written afterwards, so the size
        // cannot affect the position. A box from (0, 0, 0) to (4, 2, 6) gives a scale of (4, 2, 6)
        // and a centre of (2, 1, 3).
        m.Scale(box.max - box.min);
        const Vector3 centre = box.GetCenter();
        m[12] = centre.x;
        m[13] = centre.y;
        m[14] = centre.z;
        DrawMesh(kMeshUnitBox, m);
    };
    Terrain* terrain = scene->GetTerrain();
    if (edition->GetSelectedTerrainChunkCount())
    {
        for (u32 i = 0; i < edition->GetSelectedTerrainChunkCount(); ++i)
        {
            const u32 chunk = edition->GetSelectedTerrainChunkAt(i);
            // A selected chunk index may exceed the terrain's count or have no object; either case
            // yields null and is skipped.
            Object* o = terrain && chunk < terrain->GetChunkCount() ? terrain->GetChunkAt(chunk).GetObject() : nullptr;
            if (o)
                drawSector(o->GetSectorIndex());
        }
    }
    else if (edition->GetSelectedObjectCount())
    {
        for (Object* o = edition->GetFirstSelectedObject(Object::kTypeAll, false); o;
             o = edition->GetNextSelectedObject(o, Object::kTypeAll, false))
            drawSector(o->GetSectorIndex());
    }
    else
    {
        // Only sectors without children are shown, as the boxes of their parents would lie over
        // them and thicken the tint.
        for (u32 i = 0; i < sectors->GetSectorCount(); ++i)
            if (sectors->GetSectorAt(i).iFirstChild == SceneSectorManager::kNone)
                drawSector((i32)i);
    }
    green->SetDoubleSided(false);
    green->SetUseDepthWrite(true);
    green->SetOpacity(255);
    return true;
}

// Draws the navigation nodes as coloured points in five passes, one for each state, then the
// current path of each object that carries a navigation controller.
bool RendererEditionManager::DrawNavMesh(Scene* scene)
{
    GFXDevice* device = GetDevice();
    SceneNavigationManager* nav = scene ? scene->GetNavigationManager() : nullptr;
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    GFXMesh* box = GetHelperMesh(kMeshUnitBox);
    if (!device || !nav || !edition || !edition->TestDisplayFilter(0x1000))
        return true;
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    UseMaterial(kMaterialUnlitGreen, 255);
    device->oInput.bFogEnable = false;
    device->RemoveAllLights();
    device->oInput.aSkinningMatrices.RemoveAll(false);
    GFXMeshSubset* subset = box && box->GetSubsetCount() ? box->GetSubset(0) : nullptr;
    device->SetVertexSource(subset ? subset->GetVB() : nullptr);
    device->SetIndexSource(subset ? subset->GetIB() : nullptr);
    device->SetColorSource(nullptr);
    const Matrix44 identity;
    device->SetModelMatrix(&identity, nullptr);

    typedef SceneNavigationManager N;
    // Indexed by the result of passOf, so the rows here and the numbers returned there must change
    // together.
    static const struct
    {
        u32 iColor;
        u32 iSize;
    } kPasses[5] = {{0xFF0000FFu, 5}, {0xFF00FFFFu, 7}, {0x404040FFu, 3}, {0xFFFF00FFu, 3}, {0x00FF00FFu, 5}};
    // The first match wins: selected, then occupied, then disabled, and the border test only
    // splits the remaining nodes. A node both occupied and disabled falls in pass 1 and gets the
    // larger size 7.
    auto passOf = [](const N::Node& n) -> u32 {
        if (n.iSelection & 1u)
            return 0;
        if (n.iFlags & N::kNodeFlagOccupied)
            return 1;
        if (n.iFlags & N::kNodeFlagDisabled)
            return 2;
        return (n.iFlags & N::kNodeFlagBorder) ? 4 : 3;
    };
    // Points go out in groups of 64 from a buffer on the stack. A pass with 150 matching nodes
    // makes two full calls and a last one with 22. The final call is made even when nothing is
    // left, so DrawPoints must accept a count of 0.
    Vector3 batch[64];
    for (u32 pass = 0; pass < 5; ++pass)
    {
        u32 count = 0;
        // Each pass scans all the nodes again, so that one DrawPoints call carries a single colour
        // and size.
        for (u32 i = 0; i < nav->GetNodeCount(); ++i)
        {
            const N::Node& n = nav->GetNode(i);
            if (passOf(n) != pass)
                continue;
            batch[count++] = n.vPosition;
            if (count == 64)
            {
                device->DrawPoints(batch, count, 12, kPasses[pass].iColor, kPasses[pass].iSize);
                count = 0;
            }
        }
        device->DrawPoints(batch, count, 12, kPasses[pass].iColor, kPasses[pass].iSize);
    }

    SceneObjectIterator it(m_pScene ? m_pScene : scene);
    for (Object* o = it.GetFirstObject(Object::kTypeAll); o; o = it.GetNextObject())
        if (o->GetFlags() & Object::kFlagNavController)
            DrawObjectNavPath(o, scene);
    return true;
}

// Draws the walk of one object as a smooth curve through its path nodes, with five short lines for
// each pair of neighbours. A path with fewer than two nodes draws nothing. The filter is tested
// again here, so the method can also be called on its own.
bool RendererEditionManager::DrawObjectNavPath(Object* object, Scene* scene)
{
    NAVController* controller = object ? object->GetNAVController() : nullptr;
    SceneNavigationManager* nav = scene ? scene->GetNavigationManager() : nullptr;
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    if (!controller || !nav || !edition || !edition->TestDisplayFilter(0x1000))
        return true;
    // The controller keeps its path reversed (the target first): position
    // i counts from the start of the walk.
    const Array<u32>& path = controller->GetPath();
    const u32 length = path.GetCount();
    auto position = [&](u32 i) {
        // With a length of 4, i = 0 reads path[3] and i = 3 reads path[0]. Callers must keep i
        // below the length, or the unsigned subtraction wraps. A node index beyond the graph gives
        // a default vector instead of a read out of range.
        const u32 node = path[length - 1 - i];
        return node < nav->GetNodeCount() ? nav->GetNode(node).vPosition : Vector3();
    };
    for (u32 i = 1; i < length; ++i)
    {
        const Vector3 p1 = position(i - 1);
        const Vector3 p2 = position(i);
        // The curve needs a point on either side of the segment. At the two ends there is none, so
        // the end point itself is repeated: for three nodes, i = 1 has p0 equal to p1 and i = 2
        // has p3 equal to p2.
        const Vector3 p0 = i >= 2 ? position(i - 2) : p1;
        const Vector3 p3 = i + 1 < length ? position(i + 1) : p2;
        Vector3 previous;
        // Six samples make five lines. The first sample, at s = 0, only fills previous, so nothing
        // is drawn from an unset point.
        for (u32 s = 0; s <= 5; ++s)
        {
            const f32 t = 0.2f * (f32)s;
            // Only x and z follow the spline. Height is interpolated linearly, so it cannot
            // overshoot between two nodes: from 0 to 2 it is 0.8 at t = 0.4.
            const Vector3 p(Math::EvaluateCatmullRom(p0.x, p1.x, p2.x, p3.x, t), p1.y + (p2.y - p1.y) * t,
                            Math::EvaluateCatmullRom(p0.z, p1.z, p2.z, p3.z, t));
            if (s)
                QueryDraw3DLine(previous, p, 0xFF00FFFFu);
            previous = p;
        }
    }
    return true;
}

// Draws up to four aids in turn: boxes round the selected chunks, layer weights over them in paint
// mode 4, the selected road layers, and the selected road points. It returns false on every path,
// so the result says nothing about whether anything was drawn.
bool RendererEditionManager::DrawTerrainGizmos(Scene* scene)
{
    Terrain* terrain = scene ? scene->GetTerrain() : nullptr;
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = GetDevice();
    if (!terrain || !edition || !device)
        return false;
    const u32 chunkCount = edition->GetSelectedTerrainChunkCount();
    for (u32 i = 0; i < chunkCount; ++i)
    {
        const u32 chunk = edition->GetSelectedTerrainChunkAt(i);
        if (chunk < terrain->GetChunkCount())
        {
            const Box& box = terrain->GetChunkAt(chunk).GetBoundingBox();
            QueryDraw3DAABoxCorners(box.min, box.max, 0x218851FFu);
        }
    }

    if (edition->GetPaintMode() == 4)
    {
        device->SetColorBufferAcces(true);
        device->SetDepthBufferAcces(true, false);
        device->oInput.aSkinningMatrices.RemoveAll(false);
        device->RemoveAllLights();
        // Counts the colour buffers used in this call, across layers and chunks alike, so that
        // each draw has its own. The buffers stay in m_aColorBufferPool afterwards, and the next
        // call reuses them from the start.
        u32 pool = 0;
        for (u32 l = 0; l < edition->GetSelectedTerrainMaterialLayerCount(); ++l)
        {
            const TerrainMaterialLayer* layer = terrain->GetMaterialLayerAt(edition->GetSelectedTerrainMaterialLayerAt(l));
            // A null layer ends the inner loop at once through the loop condition.
            for (u32 c = 0; layer && c < chunkCount; ++c)
            {
                const u32 chunk = edition->GetSelectedTerrainChunkAt(c);
                Object* o = chunk < terrain->GetChunkCount() ? terrain->GetChunkAt(chunk).GetObject() : nullptr;
                const TerrainMaskMap* mask = layer->aMasks.Get(chunk);
                ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
                GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
                GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
                if (!mask || !mesh || !mesh->GetSubsetCount() || !mesh->GetSubset(0)->GetVB())
                    continue;
                const u32 vertexCount = mesh->GetSubset(0)->GetVB()->GetVertexCount();
                GFXVertexBuffer* buffer = pool < m_aColorBufferPool.GetCount() ? m_aColorBufferPool[pool] : nullptr;
                if (!buffer)
                {
                    if (!GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatC1, GFXVertexBuffer::kUsageDynamic,
                                                 vertexCount, &buffer) ||
                        !buffer)
                    {
                        if (buffer)
                            buffer->Release();
                        continue;
                    }
                    // From here the pool holds the buffer, which is why it is released only on the
                    // failure path above.
                    m_aColorBufferPool.Add(buffer);
                }
                if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
                    continue;
                const u32 n = mask->GetSize();
                const Array<u8, 22>& weights = mask->GetWeights();
                const u32 chunkSize = terrain->GetChunkSize();
                for (u32 r = 0; r < n; ++r)
                    for (u32 col = 0; col < n; ++col)
                    {
                        // The mask is read row by row as n by n cells; the test stops reads past
                        // the end when the weight array is shorter than that.
                        if (r * n + col >= weights.GetCount())
                            continue;
                        // Weights are halved and the same byte is written to all four colour
                        // components: 200 becomes 100 in each, and the full 255 becomes 127.
                        const u8 v = (u8)(weights[r * n + col] / 2);
                        u32 vertex = 0xFFFFFFFFu;
                        // Maps a mask cell to a chunk vertex, with one more vertex than cells in
                        // each row: 33, 17 or 9. At size 16, row 5 and column 7 give 3 + 17 * 2 =
                        // 37. On the smaller sizes several cells share a vertex and the last one
                        // written wins. Any other size keeps 0xFFFFFFFF, which the next test
                        // rejects.
                        if (chunkSize == 32)
                            vertex = col + 33 * r;
                        else if (chunkSize == 16)
                            vertex = col / 2 + 17 * (r / 2);
                        else if (chunkSize == 8)
                            vertex = col / 4 + 9 * (r / 4);
                        // Compared with the buffer's own count, because a pooled buffer may have
                        // been created for a different mesh.
                        if (vertex >= buffer->GetVertexCount())
                            continue;
                        if (u8* color = buffer->GetLockedComponent(vertex, GFXVertexBuffer::kComponentColor))
                            std::memset(color, v, 4);
                    }
                // Writing has to end before the renderer uses the buffer as the vertex colours of
                // this chunk.
                buffer->Unlock();
                m_pRenderer->DrawShapeObjectGeometry(scene->GetActiveCamera(), o, 0x000000C0u, false, true, false,
                                                     false, false, 1.0f, buffer);
                // Advanced only after a draw, so a buffer that could not be locked is tried again
                // for the next chunk.
                ++pool;
            }
        }
    }

    // Without a selected road layer the method ends here, and the selected road points further
    // down are not drawn either.
    if (!edition->GetSelectedTerrainRoadLayerCount())
        return false;
    for (u32 l = 0; l < edition->GetSelectedTerrainRoadLayerCount(); ++l)
    {
        const TerrainRoadLayer* layer = terrain->GetRoadLayerAt(edition->GetSelectedTerrainRoadLayerAt(l));
        if (!layer)
            continue;
        const f32 w = layer->fInnerWidth;
        for (u32 r = 0; r < layer->aCurves.GetCount(); ++r)
        {
            const Curve3& curve = layer->aCurves[r];
            const u32 points = curve.GetPointCount();
            // Eight steps for each span between control points: 4 points give 24 segments. With
            // fewer than two points the count is 0, which avoids wrapping points - 1 and keeps the
            // loops below from dividing by zero.
            const u32 segments = points >= 2 ? 8 * (points - 1) : 0;
            // Horizontal vector at a right angle to the direction of travel: (1, 0, 0) gives (0,
            // 0, -1). Height is dropped, so on a slope the result is shorter than 1 and the band
            // is drawn narrower.
            auto sideOf = [](const Vector3& from, const Vector3& to) {
                const Vector3 d = (to - from).GetNormalized();
                return Vector3(d.z, 0.0f, -d.x);
            };
            for (u32 g = 1; g <= segments; ++g)
            {
                const Vector3 p0 = curve.Evaluate((f32)(g - 1) / (f32)segments);
                const Vector3 p1 = curve.Evaluate((f32)g / (f32)segments);
                const Vector3 side = sideOf(p0, p1);
                // The far end uses the side vector of the following segment, the same one that
                // segment uses for its near end, so the edges join without gaps in bends. The last
                // segment has no follower and keeps its own.
                const Vector3 next = g < segments ? sideOf(p1, curve.Evaluate((f32)(g + 1) / (f32)segments)) : side;
                // The width is laid off on both sides of the curve, so the band measures 2 * w
                // across.
                const Vector3 l0 = p0 - side * w, r0 = p0 + side * w;
                const Vector3 l1 = p1 - next * w, r1 = p1 + next * w;
                QueryDraw3DLine(l0, r0, 0x8080807Fu);
                QueryDraw3DLine(l0, l1, 0x808022FFu);
                QueryDraw3DLine(r0, r1, 0x808022FFu);
            }
            // Straight lines between the control points, in a colour of their own, show how the
            // points relate to the smooth curve drawn next.
            for (u32 i = 1; i < points; ++i)
                QueryDraw3DLine(curve.GetPointAt(i - 1), curve.GetPointAt(i), 0x802280FFu);
            for (u32 g = 1; g <= segments; ++g)
                QueryDraw3DLine(curve.Evaluate((f32)(g - 1) / (f32)segments), curve.Evaluate((f32)g / (f32)segments),
                                0x228080FFu);
            for (u32 i = 0; i < points; ++i)
                QueryDraw3DSphere(curve.GetPointAt(i), 0.05f, 0x8022807Fu);
        }
    }
    for (u32 i = 0; i < edition->GetSelectedTerrainRoadPointCount(); ++i)
    {
        u32 layerIndex = 0, road = 0, point = 0;
        // A selected point is one packed value holding layer, road and point index. The three are
        // checked in that order before use, as each is only meaningful within the one before it.
        SceneEditionManager::DecodeTerrainRoadPoint(edition->GetSelectedTerrainRoadPointAt(i), layerIndex, road, point);
        const TerrainRoadLayer* layer = terrain->GetRoadLayerAt(layerIndex);
        // Radius 0.2 against 0.05 for ordinary points, so the marker encloses the small sphere
        // already drawn there.
        if (layer && road < layer->aCurves.GetCount() && point < layer->aCurves[road].GetPointCount())
            QueryDraw3DSphere(layer->aCurves[road].GetPointAt(point), 0.2f, 0x800000FFu);
    }
    return false;
}

// Paint mode 1 shows the brush as a sphere with a circle laid along its normal. Modes 2 to 4
// instead draw two rings from vertices held by the edition manager, which are only joined up here.
// Other modes draw nothing.
bool RendererEditionManager::DrawPaintTool(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    if (!edition)
        return true;
    const u32 mode = edition->GetPaintMode();
    if (mode == 1)
    {
        QueryDraw3DSphere(edition->GetPaintBrushPosition(), edition->GetPaintBrushSize(), 0x80802244u);
        QueryDraw3DCircle(edition->GetPaintBrushPosition(), edition->GetPaintBrushNormal(), edition->GetPaintBrushSize(),
                          0x808022FFu);
    }
    else if (mode >= 2 && mode <= 4)
    {
        const u32 inner = edition->GetPaintBrushInnerCircleVertexCount();
        // Fewer than three vertices cannot enclose anything, so the ring is skipped; this also
        // keeps inner - 1 from wrapping at zero.
        if (inner > 2)
        {
            for (u32 i = 1; i < inner; ++i)
                QueryDraw3DLine(edition->GetPaintBrushInnerCircleVertexAt(i - 1),
                                edition->GetPaintBrushInnerCircleVertexAt(i), 0x808022FFu);
            // The vertex list does not repeat its first entry, so the ring is closed by this extra
            // line.
            QueryDraw3DLine(edition->GetPaintBrushInnerCircleVertexAt(inner - 1),
                            edition->GetPaintBrushInnerCircleVertexAt(0), 0x808022FFu);
        }
        const u32 outer = edition->GetPaintBrushOuterCircleVertexCount();
        if (outer >= 3)
        {
            for (u32 i = 1; i < outer; ++i)
                QueryDraw3DLine(edition->GetPaintBrushOuterCircleVertexAt(i - 1),
                                edition->GetPaintBrushOuterCircleVertexAt(i), 0x808022FFu);
            QueryDraw3DLine(edition->GetPaintBrushOuterCircleVertexAt(outer - 1),
                            edition->GetPaintBrushOuterCircleVertexAt(0), 0x808022FFu);
        }
    }
    return true;
}

// Active only in measure mode 1. The line is drawn in the scene, while its length is printed at a
// fixed place on the screen: points (0, 0, 0) and (3, 4, 0) show 5.
bool RendererEditionManager::DrawMeasureDistance(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    if (!edition || edition->GetMeasureMode() != 1)
        return true;
    const Vector3& a = edition->GetMeasureDistanceStart();
    const Vector3& b = edition->GetMeasureDistanceEnd();
    QueryDraw3DLine(a, b, 0x808022FFu);
    QueryDraw2DValueFloat((b - a).Length(), Vector2(0.0f, -0.75f), 0.05f, 0x808022FFu);
    return true;
}

bool RendererEditionManager::DrawSelectionRectangle(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = GetDevice();
    if (!edition || !device || edition->GetSelectionMode() != SceneEditionManager::kSelectionModeRectangle)
        return true;
    // Draw2DEnd is called only after a Draw2DBegin that returned true; a failed begin leaves
    // without it.
    if (!device->Draw2DBegin(false))
        return true;
    const Vector2& a = edition->GetRectangleSelectionStart();
    const Vector2& b = edition->GetRectangleSelectionEnd();
    // The translucent fill goes first and the outline second, so that the border stays crisp on
    // top. Both use the start and end corners as stored, without sorting them.
    device->Draw2DRectangle(a, b, 0.0f, true, 0x22222244u, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                            1, 1, 1);
    device->Draw2DRectangle(a, b, 0.0f, false, 0xCCCCCCFFu, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                            1, 1, 1);
    device->Draw2DEnd();
    return true;
}

// Shows the edition manager's text in a rounded panel at a fixed place low on the screen. An empty
// text draws no panel at all.
bool RendererEditionManager::DrawInfoBox(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = GetDevice();
    if (!edition || !device || edition->GetInfoBoxText().IsEmpty())
        return true;
    if (!device->Draw2DBegin(false))
        return true;
    const Vector2 a(-0.75f, -0.8f), b(0.75f, -0.6f);
    device->Draw2DRoundRectangle(a, b, 0.0f, true, 0x00000080u, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                 1.0f, 1, 1, 1, 0.05f);
    device->Draw2DRoundRectangle(a, b, 0.0f, false, 0xCCCCCCFFu, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                 1.0f, 1, 1, 1, 0.05f);
    // The text area is as high as the panel but 0.15 narrower on each side, -0.6 to 0.6 against
    // -0.75 to 0.75, which keeps the text clear of the rounded corners.
    device->Draw2DText(Vector2(-0.6f, -0.8f), Vector2(0.6f, -0.6f), 0.0f, edition->GetInfoBoxText().CStr(), false,
                       false, nullptr, 0xFFFFFFFFu, 0, 0.45f, 0, 0, false, 0.05f, 0.05f, 0xFFFF, 0xFFFFFFFFu, 0xFFFF,
                       0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f, true, false, nullptr);
    device->Draw2DEnd();
    return true;
}

// Writes each tag at the projected centre of its object's bounding box. It needs an active camera
// with camera attributes, and it returns false whether or not tags were drawn.
bool RendererEditionManager::DrawObjectTags(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    Object* camera = scene ? scene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    if (!edition || !c)
        return false;
    for (u32 i = 0; i < scene->GetObjectTagCount(); ++i)
    {
        Object* o = scene->GetTaggedObjectAt(i);
        if (!o || !edition->TestObjectVisibility(o))
            continue;
        const Vector3 centre = o->GetBoundingBox().GetCenter();
        // Tested before projecting, since a point behind the camera could still land on screen.
        // Only the centre counts, so an object partly in view loses its tag once its centre leaves
        // the frustum.
        if (!IsInsideFrustum(c->GetFrustum(), centre))
            continue;
        const Vector3 p = SceneEditionManager::ProjectPoint(camera, centre);
        QueryDraw2DText(scene->GetObjectTagAt(i).CStr(), Vector2(p.x, p.y), 0.025f, 0xFFFFFFFFu);
    }
    return false;
}

// Shows how the world axes are turned relative to the camera. Unit axes are placed in front of the
// camera, projected, enlarged and then moved from the middle of the screen to the corner.
bool RendererEditionManager::DrawBottomLeftAxis(Scene* scene)
{
    SceneEditionManager* edition = scene ? scene->GetEditionManager() : nullptr;
    Object* camera = scene ? scene->GetActiveCamera() : nullptr;
    GFXDevice* device = GetDevice();
    if (!edition || !camera || !device || !edition->TestDisplayFilter(0x200000) || !camera->GetCameraAttributes())
        return true;
    if (!device->Draw2DBegin(false))
        return true;
    // The point travels with the camera at a constant 35 units along its direction, so moving the
    // camera leaves the drawing unchanged and only turning it has an effect.
    const Vector3 o =
        camera->GetGlobalTranslation() + camera->GetTransform().GetDirection(Transform::kGlobalSpace) * 35.0f;
    const Vector3 tips[3] = {o + Vector3(1, 0, 0), o + Vector3(0, 1, 0), o + Vector3(0, 0, 1)};
    const Vector3 labels[3] = {o + Vector3(1.5f, 0, 0), o + Vector3(0, 1.5f, 0), o + Vector3(0, 0, 1.5f)};
    const f32 k = 1.5f * GetViewSizeFactor(camera);
    const Vector3 po = SceneEditionManager::ProjectPoint(camera, o);
    const Vector2 base(-0.9f, -0.9f);
    // The point straight ahead projects close to (0, 0), so adding base is enough to bring it to
    // the corner, and it is not multiplied by k as the tips are.
    const Vector2 origin(po.x + base.x, po.y + base.y);
    static const u32 kColors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    static const char* const kNames[3] = {"X", "Y", "Z"};
    for (u32 i = 0; i < 3; ++i)
    {
        const Vector3 p = SceneEditionManager::ProjectPoint(camera, tips[i]);
        // The projected tip is enlarged about the screen centre, then shifted: with k = 1.5,
        // (0.02, 0.01) becomes (-0.87, -0.885).
        device->Draw2DLine(origin, Vector2(base.x + k * p.x, base.y + k * p.y), kColors[i], 0);
    }
    for (u32 i = 0; i < 3; ++i)
    {
        const Vector3 p = SceneEditionManager::ProjectPoint(camera, labels[i]);
        const Vector2 centre(base.x + k * p.x, base.y + k * p.y);
        // Labels sit at 1.5 axis lengths, beyond the line ends, each centred in a square of 0.05
        // and in the colour of its axis.
        device->Draw2DText(Vector2(centre.x - 0.025f, centre.y - 0.025f), Vector2(centre.x + 0.025f, centre.y + 0.025f),
                           0.0f, kNames[i], false, false, nullptr, kColors[i], 0, 1.0f, 0, 0, false, 0.0f, 0.05f,
                           0xFFFF, 0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f, true, false, nullptr);
    }
    device->Draw2DEnd();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
