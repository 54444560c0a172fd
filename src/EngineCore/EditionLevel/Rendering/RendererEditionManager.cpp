// The renderer edition manager's resources, draw queries and frame.
#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"

#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kBlack = 0x000000FFu;

// Emissive and diffuse colours of the helper materials, by HelperMaterial.
const struct
{
    // Rows follow the order of HelperMaterial. The first five rows put their colour in the diffuse
    // term and need a light to show it; the next seven are emissive and show without one; the last
    // two start black in both.
    u32 iEmissive;
    u32 iDiffuse;
} kMaterialColors[RendererEditionManager::kHelperMaterialCount] = {
    {kBlack, 0x800000FFu}, {kBlack, 0x008000FFu}, {kBlack, 0x000080FFu}, {kBlack, 0x808000FFu},
    {kBlack, 0x404040FFu}, {0x008000FFu, kBlack}, {0x000080FFu, kBlack}, {0x808000FFu, kBlack},
    {0x008080FFu, kBlack}, {0x804000FFu, kBlack}, {0x800080FFu, kBlack}, {0x404040FFu, kBlack},
    {kBlack, kBlack},      {kBlack, kBlack},
};

// The circle's up vector for a normal (or direction): +Z or -Z when it is
// within 0.01 of +Y or -Y, where a look-at with the Y axis up would fail.
Vector3 UpVectorFor(const Vector3& n)
{
    // The comparison is with a unit vector, so n must have length 1: a vertical (0, 5, 0) would
    // miss both tests and get an up vector parallel to itself. Circle normals are normalised when
    // posted, and the cylinder divides by its length.
    if (n.IsEqualTo(Vector3(0.0f, 1.0f, 0.0f), 0.01f))
        return Vector3(0.0f, 0.0f, 1.0f);
    if (n.IsEqualTo(Vector3(0.0f, -1.0f, 0.0f), 0.01f))
        return Vector3(0.0f, 0.0f, -1.0f);
    return Vector3(0.0f, 1.0f, 0.0f);
}

// An object takes precedence over the stored point. Its position is read when the query is drawn,
// not when it is posted, so the shape follows an object that moved in between. The query holds a
// bare pointer, so the object must live until then.
Vector3 PointOf(Object* object, const Vector3& point)
{
    return object ? object->GetGlobalTranslation() : point;
}

} // namespace

RendererEditionManager::RendererEditionManager()
    : m_pRenderer(nullptr), m_pScene(nullptr), m_apMeshes{}, m_apMaterials{}, m_abQueueFullWarned{false, false}
{
    // The result is not checked: helpers that could not be made stay null, and the drawing
    // functions test for that.
    CreateInternalResources();
}

RendererEditionManager::~RendererEditionManager()
{
    m_a3DQueries.RemoveAll(true);
    m_a2DQueries.RemoveAll(true);
    m_aTextPool.RemoveAll(true);
    DestroyInternalResources();
    m_aCallbacks.RemoveAll(true);
}

// ---------------------------------------------------------------------------
// Resources

bool RendererEditionManager::CreateInternalResources()
{
    // Without a factory every slot keeps its value, and a later call can still fill the empty
    // ones.
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory)
        return false;
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
    const Vector3 zero(0.0f, 0.0f, 0.0f);
    const Vector3 one(1.0f, 1.0f, 1.0f);
    const Vector3 z(0.0f, 0.0f, 1.0f);
    bool ok = true;
    for (u32 i = 0; i < kHelperMeshCount; ++i)
    {
        // Filled slots are skipped, so a repeated call neither leaks nor replaces a helper; it
        // creates just the missing ones.
        if (m_apMeshes[i])
            continue;
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        if (!mesh)
        {
            ok = false;
            continue;
        }
        // Stored before its geometry is generated, so DestroyInternalResources releases the mesh
        // even when a generator below fails.
        m_apMeshes[i] = mesh;
        switch (i)
        {
        // Both slots get the same geometry, a box of size 1 centred on the origin. The box queries
        // rely on this: the size they apply as a scale is then the final size. The &= does not
        // short-circuit, so later parts are still generated after one has failed.
        case kMeshHelperBox:
        case kMeshUnitBox: ok &= g->GenerateBox(mesh->CreateSubset(), one, zero); break;
        case kMeshCameraGizmo: ok &= g->GenerateCameraGizmo(mesh); break;
        // Two subsets: the shaft first, then the tip. The shaft's 0.7 is also the tip's offset
        // along Z, so the parts meet; change both together. The cube and ball arrows do the same
        // with 0.8.
        case kMeshArrow:
            ok &= g->GenerateCylinder(mesh->CreateSubset(), 0.05f, 0.7f, z, zero, 8, 2, true, true);
            ok &= g->GenerateCone(mesh->CreateSubset(), 0.8f, 0.3f, z, Vector3(0.0f, 0.0f, 0.7f), 6, 1, true);
            break;
        case kMeshCubeArrow:
            ok &= g->GenerateCylinder(mesh->CreateSubset(), 0.05f, 0.8f, z, zero, 8, 2, true, true);
            ok &= g->GenerateBox(mesh->CreateSubset(), Vector3(1.5f, 1.5f, 0.15f), Vector3(0.0f, 0.0f, 0.8f));
            break;
        case kMeshBallArrow:
            ok &= g->GenerateCylinder(mesh->CreateSubset(), 0.005f, 0.8f, z, zero, 8, 2, true, true);
            ok &= g->GenerateSphere(mesh->CreateSubset(), Vector3(0.0f, 0.0f, 0.8f), 0.1f, 20);
            break;
        case kMeshUnitSphere: ok &= g->GenerateSphere(mesh->CreateSubset(), zero, 1.0f, 20); break;
        case kMeshUnitCircle: ok &= g->GenerateCircle(mesh->CreateSubset(), 1.0f); break;
        case kMeshUnitLine: ok &= g->GenerateLine(mesh->CreateSubset(), 0.0f); break;
        // Radius 1 and length 1 along Z from the origin, so that a cylinder query can scale X and
        // Y by its radius and Z by its length.
        case kMeshUnitCylinder:
            ok &= g->GenerateCylinder(mesh->CreateSubset(), 1.0f, 1.0f, z, zero, 8, 2, true, true);
            break;
        case kMeshUnitCone: ok &= g->GenerateCone(mesh->CreateSubset(), 1.0f, 1.0f, z, zero, 6, 1, true); break;
        case kMeshBoxCorners: ok &= g->GenerateBoxCorners(mesh->CreateSubset(), one, zero); break;
        default: break;
        }
        // Must follow the generators, since the volumes are computed from the subsets they fill.
        mesh->ComputeBoundingVolumes();
    }
    for (u32 i = 0; i < kHelperMaterialCount; ++i)
    {
        if (m_apMaterials[i])
            continue;
        GFXMaterial* m = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial));
        if (!m)
        {
            ok = false;
            continue;
        }
        m_apMaterials[i] = m;
        m->SetEmissive(kMaterialColors[i].iEmissive);
        m->SetDiffuse(kMaterialColors[i].iDiffuse);
        m->SetSpecular(kBlack);
        if (i == kMaterialQuery)
            m->SetAmbient(kBlack);
    }
    // One warning stands for any number of failures in the two loops.
    if (!ok)
        Log::Warning(LogCategory::kRendering, "Could not create every edition helper resource");
    return ok;
}

// Drops this manager's reference on each helper and on each pooled buffer. Slots go back to null,
// so a second call does nothing to them and CreateInternalResources can fill them again.
void RendererEditionManager::DestroyInternalResources()
{
    for (u32 i = 0; i < kHelperMeshCount; ++i)
        if (m_apMeshes[i])
        {
            m_apMeshes[i]->Release();
            m_apMeshes[i] = nullptr;
        }
    for (u32 i = 0; i < kHelperMaterialCount; ++i)
        if (m_apMaterials[i])
        {
            m_apMaterials[i]->Release();
            m_apMaterials[i] = nullptr;
        }
    for (u32 i = 0; i < m_aColorBufferPool.GetCount(); ++i)
        if (m_aColorBufferPool[i])
            m_aColorBufferPool[i]->Release();
    m_aColorBufferPool.RemoveAll(true);
}

GFXDevice* RendererEditionManager::GetDevice() const
{
    // Null until a renderer is set; the drawing functions check for that and do nothing.
    return m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
}

SceneEditionManager* RendererEditionManager::GetSceneEditionManager() const
{
    // Goes through the scene stored by the last Draw that got past its first test, so before such
    // a call there is no edition manager and TestDisplayFilter answers false.
    return m_pScene ? m_pScene->GetEditionManager() : nullptr;
}

bool RendererEditionManager::TestDisplayFilter(u32 bits) const
{
    const SceneEditionManager* m = GetSceneEditionManager();
    return m && m->TestDisplayFilter(bits);
}

void RendererEditionManager::SetupDefaultLight()
{
    GFXDevice* device = GetDevice();
    if (!m_pScene || !device)
        return;
    // The default light replaces the lights already on the device instead of adding to them.
    device->RemoveAllLights();
    m_oDefaultLight.eType = GFXLight::kTypeDirectional;
    m_oDefaultLight.iColor = 0xFFFFFFFFu;
    if (Object* camera = m_pScene->GetActiveCamera())
    {
        // For a directional light vPosition holds a direction: the camera's view direction shifted
        // half a unit against its X and Y axes, then normalised. With axes along X, Y and Z,
        // (-0.5, -0.5, 1) becomes about (-0.41, -0.41, 0.82). Without an active camera the
        // previous direction stays.
        const Transform& t = camera->GetTransform();
        m_oDefaultLight.vPosition = (t.GetDirection(Transform::kGlobalSpace) - t.GetXAxis(Transform::kGlobalSpace) * 0.5f -
                                     t.GetYAxis(Transform::kGlobalSpace) * 0.5f)
                                        .GetNormalized();
    }
    // The device is given the address of the light, which is why it is a member and not a local
    // variable.
    device->AddLight(&m_oDefaultLight);
    // Overwrites the scene ambient, so a caller that wants another value must set it after this
    // call, as Draw does for the preview object.
    device->oInput.iSceneAmbient = 0x000000FFu;
}

f32 RendererEditionManager::GetViewSizeFactor(const Object* camera)
{
    // Times a distance, this factor gives a size that keeps its proportion to the view. A field of
    // view of 0.5 radians gives 2 * 0.546 = 1.09. A null camera, or an object without camera
    // attributes, gives 1.
    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    return c ? 2.0f * tanf(c->GetFov()) : 1.0f;
}

f32 RendererEditionManager::ComputeGlobalSize(Object* camera, const Vector3& point, f32 factor) const
{
    if (!camera)
        return 0.0f;
    // Grows with distance, so a helper of this size looks equally large near and far. With a
    // factor of 0.1 and a view factor of 1.09, the size is 1.09 at distance 10 and 2.18 at
    // distance 20. It is 0 at the camera itself.
    return factor * GetViewSizeFactor(camera) * (camera->GetGlobalTranslation() - point).Length();
}

bool RendererEditionManager::IsInsideFrustum(const Frustum& frustum, const Vector3& point)
{
    // The planes face inward: a negative distance to any one of the six puts the point outside,
    // and a point lying exactly on a plane counts as inside.
    for (u32 i = 0; i < 6; ++i)
        if (frustum.planes[i].DistanceTo(point) < 0.0f)
            return false;
    return true;
}

bool RendererEditionManager::IsSelected(const Object* object)
{
    // Tests the bit of ObjectEditionData::kFlagSelected alone; an object that has just the
    // selected-in-group bit is not reported. Objects without edition data, as outside editor mode,
    // are never selected.
    const ObjectEditionData* data = object ? object->GetEditionData() : nullptr;
    return data && (data->GetFlags() & 0x1u);
}

// ---------------------------------------------------------------------------
// Queries

RendererEditionManager::DrawQuery RendererEditionManager::MakeQuery(u32 kind, GFXColor color)
{
    DrawQuery q;
    // Zeroing makes both object pointers null, so PointOf falls back to the stored points unless a
    // poster sets an object. The rotation is then given its default value again, because four
    // zeros are not a rotation.
    std::memset(static_cast<void*>(&q), 0, sizeof(q));
    q.iKind = kind;
    q.iColor = color.GetValue();
    q.qRotation = Quaternion();
    return q;
}

u32 RendererEditionManager::Post(DrawQuery& query)
{
    // Relies on the enum order: the 2D kinds must start at kQuery2DRectangle, with no 3D kind
    // after it.
    const u32 queue = query.iKind >= kQuery2DRectangle ? 1 : 0;
    Array<DrawQuery>& list = queue ? m_a2DQueries : m_a3DQueries;
    if (list.GetCount() >= kMaxQueriesPerQueue)
    {
        // One warning per queue and frame: Draw clears these marks after it has drained the
        // queues.
        if (!m_abQueueFullWarned[queue])
        {
            Log::WarningF(LogCategory::kRendering, "Edition draw queue full (%u queries): further queries dropped",
                          kMaxQueriesPerQueue);
            m_abQueueFullWarned[queue] = true;
        }
        return kQueryDropped;
    }
    const u32 index = list.Add(query);
    // The index is a position in the query's own queue, so a 3D and a 2D query may get the same
    // number. It means nothing once Draw has emptied the queue.
    return index == kInvalidIndex ? kQueryDropped : index;
}

u32 RendererEditionManager::QueryDraw3DLine(const Vector3& a, const Vector3& b, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DLine, color);
    q.vA = a;
    q.vB = b;
    return Post(q);
}
// In the overloads that take objects, the matching vA or vB stays zero; PointOf uses the object's
// position instead. A null object therefore stands for the origin.
u32 RendererEditionManager::QueryDraw3DLine(Object* a, const Vector3& b, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DLine, color);
    q.pA = a;
    q.vB = b;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DLine(const Vector3& a, Object* b, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DLine, color);
    q.vA = a;
    q.pB = b;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DLine(Object* a, Object* b, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DLine, color);
    q.pA = a;
    q.pB = b;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DFace(const Vector3& a, const Vector3& b, const Vector3& c, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DFace, color);
    q.vA = a;
    q.vB = b;
    q.vC = c;
    return Post(q);
}
// vB carries the normal here, not a second point. It is normalised because UpVectorFor compares it
// with unit vectors.
u32 RendererEditionManager::QueryDraw3DCircle(const Vector3& centre, const Vector3& normal, f32 radius,
                                              GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCircle, color);
    q.vA = centre;
    q.vB = normal.GetNormalized();
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DCircle(Object* centre, const Vector3& normal, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCircle, color);
    q.pA = centre;
    q.vB = normal.GetNormalized();
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DSphere(const Vector3& centre, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DSphere, color);
    q.vA = centre;
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DSphere(Object* centre, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DSphere, color);
    q.pA = centre;
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DCylinder(const Vector3& a, const Vector3& b, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCylinder, color);
    q.vA = a;
    q.vB = b;
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DCylinder(Object* a, const Vector3& b, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCylinder, color);
    q.pA = a;
    q.vB = b;
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DCylinder(const Vector3& a, Object* b, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCylinder, color);
    q.vA = a;
    q.pB = b;
    q.fValue = radius;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DCylinder(Object* a, Object* b, f32 radius, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DCylinder, color);
    q.pA = a;
    q.pB = b;
    q.fValue = radius;
    return Post(q);
}
// vB carries the full size along the box's own axes, not half extents, because it scales a box of
// size 1.
u32 RendererEditionManager::QueryDraw3DBox(const Vector3& centre, const Quaternion& rotation, const Vector3& size,
                                           GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DBox, color);
    q.vA = centre;
    q.vB = size;
    q.qRotation = rotation;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DBoxCorners(const Vector3& centre, const Quaternion& rotation,
                                                  const Vector3& size, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DBoxCorners, color);
    q.vA = centre;
    q.vB = size;
    q.qRotation = rotation;
    return Post(q);
}
// Takes two opposite corners, unlike the oriented box; the centre and size are worked out when the
// query is drawn.
u32 RendererEditionManager::QueryDraw3DAABox(const Vector3& min, const Vector3& max, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DAABox, color);
    q.vA = min;
    q.vB = max;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw3DAABoxCorners(const Vector3& min, const Vector3& max, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery3DAABoxCorners, color);
    q.vA = min;
    q.vB = max;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DRectangle(const Vector2& a, const Vector2& b, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DRectangle, color);
    q.v2A = a;
    q.v2B = b;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DText(const char* text, const Vector2& position, f32 size, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DText, color);
    q.v2A = position;
    q.fValue = size;
    // Tested before the copy, so that a full queue does not let the text pool grow with text that
    // no query refers to.
    if (m_a2DQueries.GetCount() >= kMaxQueriesPerQueue)
        return Post(q); // dropped with its warning; nothing copied
    // The caller's text may go before the frame ends: the query keeps a copy.
    const size_t length = text ? strnlen(text, kMaxQueryTextLength) : 0;
    // An offset and not a pointer, since the pool may move its storage when a later text makes it
    // grow. The bytes have no terminator, so the length goes with them. Text past
    // kMaxQueryTextLength is cut, and a null text counts as empty.
    q.iTextOffset = m_aTextPool.GetCount();
    q.iTextLength = (u32)length;
    // If the pool cannot grow, the query is still posted with an empty text, so nothing reads
    // bytes that were not reserved.
    if (length && m_aTextPool.AddEmpty((u32)length, false) == kInvalidIndex)
        q.iTextLength = 0;
    else if (length)
        std::memcpy(m_aTextPool.GetData() + q.iTextOffset, text, length);
    return Post(q);
}
// In the value queries fValue is the text size, so the value itself travels in vA. It becomes text
// only when GetQueryText is called.
u32 RendererEditionManager::QueryDraw2DValueFloat(f32 value, const Vector2& position, f32 size, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DValueFloat, color);
    q.vA = Vector3(value, 0.0f, 0.0f);
    q.v2A = position;
    q.fValue = size;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DValueU32(u32 value, const Vector2& position, f32 size, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DValueU32, color);
    q.iValue = value;
    q.v2A = position;
    q.fValue = size;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DValueS32(i32 value, const Vector2& position, f32 size, GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DValueS32, color);
    // The cast keeps the bits and GetQueryText casts them back: -5 is stored as 0xFFFFFFFB and
    // printed as -5.
    q.iValue = (u32)value;
    q.v2A = position;
    q.fValue = size;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DValueVector2(const Vector2& value, const Vector2& position, f32 size,
                                                    GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DValueVector2, color);
    q.vA = Vector3(value.x, value.y, 0.0f);
    q.v2A = position;
    q.fValue = size;
    return Post(q);
}
u32 RendererEditionManager::QueryDraw2DValueVector3(const Vector3& value, const Vector2& position, f32 size,
                                                    GFXColor color)
{
    DrawQuery q = MakeQuery(kQuery2DValueVector3, color);
    q.vA = value;
    q.v2A = position;
    q.fValue = size;
    return Post(q);
}

bool RendererEditionManager::GetQueryText(const DrawQuery& query, char* out, u32 outSize) const
{
    // Relies on the text and value kinds being contiguous in the enum, from kQuery2DText to
    // kQuery2DValueVector3. For other kinds the result is false and out is untouched.
    if (!out || outSize == 0 || query.iKind < kQuery2DText || query.iKind > kQuery2DValueVector3)
        return false;
    switch (query.iKind)
    {
    case kQuery2DText:
    {
        u32 n = query.iTextLength;
        // A range that does not lie in the pool gives an empty text, for example when the query
        // was kept after Draw emptied the pool. The sum is made in 64 bits so that it cannot wrap.
        if ((u64)query.iTextOffset + n > m_aTextPool.GetCount())
            n = 0;
        // Leaves room for the terminator: 10 characters into a buffer of 8 copy 7 and put the zero
        // at index 7. snprintf cuts the value kinds in the same way.
        if (n >= outSize)
            n = outSize - 1;
        if (n)
            std::memcpy(out, m_aTextPool.GetData() + query.iTextOffset, n);
        out[n] = 0;
        break;
    }
    case kQuery2DValueFloat: snprintf(out, outSize, "%.2f", (double)query.vA.x); break;
    // "%d" for both: an unsigned value of 2^31 or more prints negative.
    case kQuery2DValueU32:
    case kQuery2DValueS32: snprintf(out, outSize, "%d", (int)(i32)query.iValue); break;
    case kQuery2DValueVector2: snprintf(out, outSize, "[%.2f,%.2f]", (double)query.vA.x, (double)query.vA.y); break;
    default:
        snprintf(out, outSize, "[%.2f,%.2f,%.2f]", (double)query.vA.x, (double)query.vA.y, (double)query.vA.z);
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Drawing helpers

void RendererEditionManager::DrawSubset(GFXMeshSubset* subset, const Matrix44& model)
{
    // The material is not set here: the caller must have put one on the device, through
    // UseMaterial or as ProcessDrawQuery does.
    GFXDevice* device = GetDevice();
    if (!device || !subset)
        return;
    device->iPrimitiveType = subset->GetPrimitiveType();
    device->SetVertexSource(subset->GetVB());
    device->SetIndexSource(subset->GetIB());
    // Removes a colour stream that an earlier draw may have left, so the colour comes from the
    // material.
    device->SetColorSource(nullptr);
    device->SetModelMatrix(&model, nullptr);
    device->Draw(false, false, 15, 1.0f, 0.0f, 1.0f);
}

void RendererEditionManager::DrawMesh(u32 mesh, const Matrix44& model)
{
    GFXMesh* m = GetHelperMesh(mesh);
    // Draws the first subset alone, which is the whole of the one-part unit meshes. For the arrow
    // meshes it is just the shaft; their tips need a DrawSubset call of their own.
    if (m && m->GetSubsetCount())
        DrawSubset(m->GetSubset(0), model);
}

void RendererEditionManager::UseMaterial(u32 material, u8 opacity)
{
    GFXDevice* device = GetDevice();
    GFXMaterial* m = GetHelperMaterial(material);
    if (!device || !m)
        return;
    // The helper material is shared, so the opacity stays on it until the next call, and each use
    // has to state the one it wants. If the helper is missing, the device keeps the material it
    // had.
    m->SetOpacity(opacity);
    device->SetMaterial(m);
}

void RendererEditionManager::DrawThreeCircles(const Vector3& centre, f32 scale)
{
    // The third turn keeps the default rotation. Together with the quarter turns about Y and X it
    // gives three circles at right angles to each other, which outline a sphere of radius scale.
    Quaternion turns[3];
    turns[0].SetAxisAngle(Vector3(0.0f, -1.0f, 0.0f), Math::kHalfPi);
    turns[1].SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), Math::kHalfPi);
    for (u32 i = 0; i < 3; ++i)
    {
        Matrix44 m;
        m.CreateTransfo(centre, turns[i], scale);
        DrawMesh(kMeshUnitCircle, m);
    }
}

void RendererEditionManager::SetupTransparentState()
{
    GFXDevice* device = GetDevice();
    if (!device)
        return;
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    // Matrices left by a skinned object would otherwise deform the helpers drawn next.
    device->oInput.aSkinningMatrices.RemoveAll(false);
}

void RendererEditionManager::DrawStandardText(const Vector2& a, const Vector2& b, const char* text, GFXColor color,
                                              f32 textHeight, f32 letterSpacing, f32 lineSpacing)
{
    GFXDevice* device = GetDevice();
    // Draw2DEnd is reached just when Draw2DBegin succeeded, so the two calls stay paired.
    if (!device || !device->Draw2DBegin(false))
        return;
    device->Draw2DText(a, b, 0.0f, text, false, false, nullptr, color.GetValue(), 0, textHeight, 0, 0, false,
                       letterSpacing, lineSpacing, 0xFFFF, 0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f, true,
                       false, nullptr);
    device->Draw2DEnd();
}

// ---------------------------------------------------------------------------
// One query

void RendererEditionManager::ProcessDrawQuery(const DrawQuery& query)
{
    GFXDevice* device = GetDevice();
    GFXMaterial* material = GetHelperMaterial(kMaterialQuery);
    if (!device || !material)
        return;
    // The state is set afresh for each query, because the passes before it, and the line case
    // below, change it.
    device->oInput.aSkinningMatrices.RemoveAll(false);
    device->RemoveAllLights();
    device->SetMaterial(material);
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    const GFXColor color(query.iColor);
    // The colour goes in the emissive term, with the other terms black and the lights removed, so
    // a query shows the colour it was posted with whatever the scene's lighting. Its alpha becomes
    // the material's opacity.
    material->SetEmissive(query.iColor);
    material->SetAmbient(kBlack);
    material->SetDiffuse(kBlack);
    material->SetSpecular(kBlack);
    material->SetOpacity(color.GetA());
    Matrix44 model;

    switch (query.iKind)
    {
    case kQuery3DLine:
    {
        // Lines are drawn without depth access, so geometry in front does not hide them. The next
        // query turns it back on in the common setup above.
        device->SetDepthBufferAcces(false, false);
        const Vector3 a = PointOf(query.pA, query.vA);
        const Vector3 b = PointOf(query.pB, query.vB);
        if (a == b)
            break;
        model[12] = a.x;
        model[13] = a.y;
        model[14] = a.z;
        // Elements 12 to 14 hold the translation, here a, and the scale stretches the unit line by
        // the difference. From (1, 2, 3) to (4, 2, 8) the scale is (3, 0, 5), so the mesh point
        // (1, 1, 1) lands on (4, 2, 8).
        model.Scale(b - a);
        DrawMesh(kMeshUnitLine, model);
        break;
    }
    case kQuery3DCircle:
    {
        const Vector3 centre = PointOf(query.pA, query.vA);
        // Turns the circle to face along the normal by looking from the centre to a point one unit
        // along it.
        model.CreateLookAt(centre, centre + query.vB, UpVectorFor(query.vB));
        // The mesh already has radius 1, so a radius within epsilon of 1 needs no scaling.
        if (fabsf(query.fValue - 1.0f) >= Math::kEpsilon)
            model.Scale(query.fValue, query.fValue, query.fValue);
        DrawMesh(kMeshUnitCircle, model);
        break;
    }
    case kQuery3DSphere:
    {
        const Vector3 centre = PointOf(query.pA, query.vA);
        model[12] = centre.x;
        model[13] = centre.y;
        model[14] = centre.z;
        if (fabsf(query.fValue - 1.0f) >= Math::kEpsilon)
            model.Scale(query.fValue, query.fValue, query.fValue);
        DrawMesh(kMeshUnitSphere, model);
        break;
    }
    case kQuery3DCylinder:
    {
        const Vector3 a = PointOf(query.pA, query.vA);
        const Vector3 b = PointOf(query.pB, query.vB);
        // Equal ends have no direction, and the division by the length below would be by zero.
        if (a == b)
            break;
        const f32 length = (b - a).Length();
        // Look-at places the mesh's origin at a with its Z axis towards b, and the scale then sets
        // the thickness and length. For a = (0, 0, 0), b = (0, 4, 0) and radius 0.5, the direction
        // is (0, 1, 0), so the up vector is +Z and the scale is (0.5, 0.5, 4).
        model.CreateLookAt(a, b, UpVectorFor((b - a) / length));
        model.Scale(query.fValue, query.fValue, length);
        DrawMesh(kMeshUnitCylinder, model);
        break;
    }
    case kQuery3DBox:
    case kQuery3DBoxCorners:
        model.CreateTransfo(query.vA, query.qRotation, query.vB);
        DrawMesh(query.iKind == kQuery3DBox ? kMeshUnitBox : kMeshBoxCorners, model);
        break;
    case kQuery3DAABox:
    case kQuery3DAABoxCorners:
    {
        // The unit box is centred on its origin, so it needs the size and the midpoint. Corners
        // (1, 0, 2) and (3, 4, 6) give the size (2, 4, 4) and the centre (2, 2, 4).
        model.Scale(query.vB - query.vA);
        const Vector3 centre = (query.vA + query.vB) * 0.5f;
        model[12] = centre.x;
        model[13] = centre.y;
        model[14] = centre.z;
        DrawMesh(query.iKind == kQuery3DAABox ? kMeshUnitBox : kMeshBoxCorners, model);
        break;
    }
    case kQuery2DRectangle:
        if (device->Draw2DBegin(false))
        {
            device->Draw2DRectangle(query.v2A, query.v2B, 0.0f, true, query.iColor, 0, nullptr, 0.0f, 0.0f, 0.0f,
                                    0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 1);
            device->Draw2DEnd();
        }
        break;
    case kQuery2DText:
    case kQuery2DValueFloat:
    case kQuery2DValueU32:
    case kQuery2DValueS32:
    case kQuery2DValueVector2:
    case kQuery2DValueVector3:
    {
        // Holds the longest text a query can store plus its terminator. The result of GetQueryText
        // is not needed, since the kinds listed here are the ones it accepts.
        char text[kMaxQueryTextLength + 1];
        GetQueryText(query, text, sizeof(text));
        const Vector2& p = query.v2A;
        // The text area is centred on the position and reaches 1 to each side and the query's size
        // up and down. Position (0.5, 0.5) with size 0.02 gives (-0.5, 0.48) to (1.5, 0.52).
        DrawStandardText(Vector2(p.x - 1.0f, p.y - query.fValue), Vector2(p.x + 1.0f, p.y + query.fValue), text,
                         color, 1.0f, 0.0f, 0.05f);
        break;
    }
    default: break; // faces and unknown kinds draw nothing
    }
    // The material is shared, so a translucent query must not leave its opacity behind.
    material->SetOpacity(255);
}

// ---------------------------------------------------------------------------
// Callbacks

void RendererEditionManager::RegisterPrepareDrawCallback(PrepareDrawCallback function, void* userData, u8 priority)
{
    // The function and its user data together identify a callback. Registering the same pair again
    // changes nothing, not even its priority; to change that, unregister it first.
    for (u32 i = 0; i < m_aCallbacks.GetCount(); ++i)
        if (m_aCallbacks[i].pFunction == function && m_aCallbacks[i].pUserData == userData)
            return;
    PrepareDrawCallbackInfo info = {function, userData, priority};
    // Keeps the list in descending priority, and equal priorities in the order they were
    // registered. With 10, 5, 5 in the list, a new 7 goes to index 1 and a new 5 to the end.
    for (u32 i = 0; i < m_aCallbacks.GetCount(); ++i)
        if (m_aCallbacks[i].iPriority < priority)
        {
            m_aCallbacks.InsertAt(i, info);
            return;
        }
    m_aCallbacks.Add(info);
}

void RendererEditionManager::UnregisterPrepareDrawCallback(PrepareDrawCallback function, void* userData)
{
    // Stopping at the first match is enough, because registration refuses duplicates. An unknown
    // pair is ignored.
    for (u32 i = 0; i < m_aCallbacks.GetCount(); ++i)
        if (m_aCallbacks[i].pFunction == function && m_aCallbacks[i].pUserData == userData)
        {
            m_aCallbacks.RemoveAt(i);
            return;
        }
}

// ---------------------------------------------------------------------------
// Frame

bool RendererEditionManager::Draw(Scene* scene, Object* camera)
{
    GFXDevice* device = GetDevice();
    // A device implies a renderer, so m_pRenderer needs no test of its own. Leaving here does not
    // empty the query queues: what was posted waits for the next Draw that gets past this point.
    if (!device || m_pRenderer->GetDisplayMode() == Renderer::kDisplayModeNoHelpers)
        return false;
    // Must come first: the edition manager, the display filter and the default light are all
    // reached through m_pScene. A null scene gives no edition manager, and the parts that depend
    // on it are skipped.
    m_pScene = scene;
    SceneEditionManager* edition = GetSceneEditionManager();
    if (edition)
        edition->ComputeToolScale();

    // Clears what the rendering before this may have left on the device, so that material
    // overrides, skinning, projectors and fog do not affect the helpers.
    GFXDeviceInputDatas& in = device->oInput;
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, true);
    device->ResetMaterialOverrides();
    in.aSkinningMatrices.RemoveAll(false);
    in.aProjectors.RemoveAll(false);
    in.bFogEnable = false;

    DrawColliderObjects(camera, scene);
    DrawReflectorObjects(camera, scene);
    DrawNavMesh(scene);
    DrawTerrainGizmos(scene);

    if (Object* preview = edition ? edition->GetTemporaryPreviewObject() : nullptr)
    {
        device->SetColorBufferAcces(true);
        device->SetDepthBufferAcces(true, false);
        in.aSkinningMatrices.RemoveAll(false);
        SetupDefaultLight();
        // Set after SetupDefaultLight, which writes its own ambient value.
        in.iSceneAmbient = 0x302020FFu;
        DrawColliderObject(camera, preview);
    }

    DrawCameraObjects(scene);
    DrawHelperObjects(scene);
    DrawLightObjects(scene);
    DrawSensorObjects(scene);
    DrawGroupObjects(scene);
    DrawOccluderObjects(scene);
    DrawSfxObjects(scene);
    DrawProjectorObjects(scene);

    if (edition)
    {
        // The last selected object gets its own outline colour to set it apart from the rest. When
        // the selection is grayed, every object has the same colour and this distinction is gone.
        Object* last = edition->GetLastSelectedObject(Object::kTypeAll, false);
        for (Object* o = edition->GetFirstSelectedObject(Object::kTypeAll, false); o;
             o = edition->GetNextSelectedObject(o, Object::kTypeAll, false))
        {
            if (o->GetTypeMask() & Object::kTypeShape)
            {
                const u32 color = edition->IsSelectionGrayed() ? 0x44444444u : (o == last ? 0x218851FFu : 0xFFFFFFFFu);
                m_pRenderer->DrawShapeObjectGeometry(camera, o, color, true, false, false, false, false, 3.0f,
                                                     nullptr);
            }
            if (edition->TestDisplayFilter(0x8000))
            {
                DrawObjectBoundingSphere(o);
                DrawObjectBoundingBoxes(o);
            }
            if (edition->TestDisplayFilter(0x2000 | 0x4000))
                DrawObjectSkeleton(o);
            DrawObjectRigidBody(o);
            DrawObject3DSoundAttenuation(o);
        }
    }

    // A callback may register or unregister others: walk a copy.
    const Array<PrepareDrawCallbackInfo> callbacks(m_aCallbacks);
    // Runs before the queues are drained, so queries that a callback posts on this manager appear
    // in the same frame. Since a copy is walked, a callback unregistered meanwhile is still called
    // this time, and a new one is first called in the next frame.
    for (u32 i = 0; i < callbacks.GetCount(); ++i)
        if (callbacks[i].pFunction)
            callbacks[i].pFunction(this, callbacks[i].pUserData);

    if (TestDisplayFilter(0x80000))
        DrawSectors(scene);
    if (TestDisplayFilter(0x100000))
        DrawObjectTags(scene);

    if (edition)
    {
        const u32 filter = edition->GetSelectionFilter();
        if (filter == SceneEditionManager::kSelectionFilterTerrainRoadPoints)
        {
            if (scene && scene->GetTerrain() && edition->GetSelectedTerrainRoadPointCount() > 0)
            {
                // The image stays while the depth is cleared, so that the tool is drawn over the
                // scene and not hidden inside it. The tool scale is computed again because the
                // callbacks have run since the first time.
                device->Clear(false, true, true);
                edition->ComputeToolScale();
                const f32 scale = edition->GetToolScale();
                const u8 axis = edition->GetToolSelectedAxis();
                // Road points have a position but no rotation or size to edit here, so the other
                // tool modes draw nothing. The tool is unrotated and has its three axes enabled.
                if (edition->GetToolMode() == SceneEditionManager::kToolModeTranslation)
                    DrawTranslationTool(edition->GetLastSelectedTerrainRoadPointPosition(), Quaternion(), scale, axis,
                                        true, true, true);
            }
        }
        else if (filter <= 9)
        {
            Object* last = edition->GetLastSelectedObject(Object::kTypeAll, false);
            // The active camera gets no tool, since it would sit right at the viewpoint. Without a
            // scene there is no active camera to compare with.
            if (last && (!scene || last != scene->GetActiveCamera()))
            {
                device->Clear(false, true, true);
                edition->ComputeToolScale();
                const f32 scale = edition->GetToolScale();
                const u8 axis = edition->GetToolSelectedAxis();
                // Axes are numbered from 1: X, Y, Z. The flags tell the tools which axes the
                // selection allows.
                const bool x = edition->IsAxisEnabled(1);
                const bool y = edition->IsAxisEnabled(2);
                const bool z = edition->IsAxisEnabled(3);
                const Vector3 position = last->GetGlobalTranslation();
                const Quaternion rotation = last->GetTransform().GetRotation(Transform::kGlobalSpace);
                switch (edition->GetToolMode())
                {
                case SceneEditionManager::kToolModeRotation:
                    DrawRotationTool(position, rotation, scale, axis, x, y, z);
                    break;
                case SceneEditionManager::kToolModeScaling: DrawScaleTool(position, rotation, scale, axis, x, y, z); break;
                case SceneEditionManager::kToolModeTranslation:
                    // The gravity tool always gets an unrotated frame. The plain translation tool
                    // follows the object's own rotation unless the axis mode is 0, when it stays
                    // on the world axes.
                    if (edition->GetToolOption() == SceneEditionManager::kToolOptionGravity)
                        DrawGravityTool(position, Quaternion(), scale, axis, x, y, z);
                    else
                        DrawTranslationTool(position,
                                            edition->GetTranslationToolAxisMode() != 0 ? rotation : Quaternion(), scale,
                                            axis, x, y, z);
                    break;
                default: break;
                }
            }
        }
    }

    DrawMeasureDistance(scene);
    DrawPaintTool(scene);

    // Drained after the scene helpers and the tool, and 3D before 2D, so rectangles and texts end
    // up on top of the shapes.
    for (u32 i = 0; i < m_a3DQueries.GetCount(); ++i)
        ProcessDrawQuery(m_a3DQueries[i]);
    for (u32 i = 0; i < m_a2DQueries.GetCount(); ++i)
        ProcessDrawQuery(m_a2DQueries[i]);
    // The text pool is emptied together with the 2D queries, because their offsets point into it.
    // Doing this before the loops above would lose the texts.
    m_a3DQueries.RemoveAll(false);
    m_a2DQueries.RemoveAll(false);
    m_aTextPool.RemoveAll(false);
    // Lets each queue warn again if it overflows in the next frame.
    m_abQueueFullWarned[0] = m_abQueueFullWarned[1] = false;

    // These come after the queries and so lie over them. A query posted from here on waits for the
    // next frame, as the queues have already been drained.
    DrawSelectionRectangle(scene);
    DrawInfoBox(scene);
    DrawBottomLeftAxis(scene);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
