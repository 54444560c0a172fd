// What the authoring tool draws over a scene: the tool gizmos, a helper for
// every object kind without visible geometry of its own, the highlight and
// helpers of the selection, scene overlays (grid, sectors, navigation,
// terrain aids, brush, measure, selection rectangle, info box, tags, axis)
// and an immediate-drawing service: lines, boxes, spheres, circles,
// cylinders, rectangles and texts posted as draw queries during the frame
// and drawn all at once at the end of the manager's frame.
//
// A renderer owns one only in editor mode (the player never makes it). The
// renderer's main camera pass calls DrawGrid before the terrain and Draw
// (through Renderer::DrawEditionHelpers) at its end; both do nothing in
// display mode 3. Everything goes through the renderer's GFXDevice; the
// editor state comes from the scene's SceneEditionManager.
//
// Files: RendererEditionManager.cpp (resources, queries, frame),
// RendererEditionManager_Tools.cpp (gizmos and selection helpers),
// RendererEditionManager_Overlays.cpp (scene overlays),
// RendererEditionManager_Kinds.cpp (object-kind helpers).
// Main thread only.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;
class GFXMaterial;
class GFXMesh;
class GFXMeshSubset;
class GFXVertexBuffer;
struct Frustum;
class Object;
class Renderer;
class Scene;
class SceneEditionManager;

class RendererEditionManager
{
public:
    enum QueryKind : u32
    {
        kQuery3DLine = 0,
        kQuery3DFace = 1,
        kQuery3DCircle = 2,
        kQuery3DSphere = 3,
        kQuery3DCylinder = 4,
        kQuery3DBox = 5,
        kQuery3DBoxCorners = 6,
        kQuery3DAABox = 7,
        kQuery3DAABoxCorners = 8,
        kQuery2DRectangle = 9,
        kQuery2DText = 10,
        kQuery2DValueFloat = 11,
        kQuery2DValueU32 = 12,
        kQuery2DValueS32 = 13,
        kQuery2DValueVector2 = 14,
        kQuery2DValueVector3 = 15
    };
    // Each queue keeps at most this many queries; later posts are dropped
    // (one warning until the queue is drawn) and answer kQueryDropped.
    // Unbounded, the queues would grow for as long as display mode 3 keeps
    // Draw from running.
    static constexpr u32 kMaxQueriesPerQueue = 65536;
    static constexpr u32 kQueryDropped = 0xFFFFFFFFu;
    // A text query keeps at most this many bytes of its text.
    static constexpr u32 kMaxQueryTextLength = 4095;
    // Room for "[%.2f,%.2f,%.2f]" of any three floats (each at most 39 digits
    // before the point, a sign, the point and two decimals) and the NUL.
    static constexpr u32 kValueTextSize = 3 * 44 + 4 + 1;

    // One queued drawing. Points replaced by an object are left zero; the
    // text of a kind 10 query lives in the manager's text pool (a copy made
    // when posted) at iTextOffset, iTextLength bytes.
    struct DrawQuery
    {
        u32 iKind;
        u32 iColor; // GFXColor; its alpha byte is the opacity
        Vector3 vA; // line/cylinder A, centre, minimum corner, 3D value
        Vector3 vB; // line/cylinder B, normal, size, maximum corner
        Vector3 vC; // the face's third corner
        Object* pA;
        Object* pB;
        Quaternion qRotation;
        f32 fValue;      // radius, text size, float value
        u32 iValue;      // u32 / s32 value bits
        Vector2 v2A;     // 2D corner A, text position
        Vector2 v2B;     // 2D corner B, 2D value
        u32 iTextOffset;
        u32 iTextLength;
    };

    typedef void (*PrepareDrawCallback)(RendererEditionManager* manager, void* userData);
    struct PrepareDrawCallbackInfo
    {
        PrepareDrawCallback pFunction;
        void* pUserData;
        u8 iPriority;
    };

    enum HelperMesh : u32
    {
        kMeshHelperBox = 0,
        kMeshCameraGizmo,
        kMeshArrow,
        kMeshCubeArrow,
        kMeshBallArrow,
        kMeshUnitSphere,
        kMeshUnitCircle,
        kMeshUnitLine,
        kMeshUnitCylinder,
        kMeshUnitCone,
        kMeshUnitBox,
        kMeshBoxCorners,
        kHelperMeshCount
    };
    enum HelperMaterial : u32
    {
        kMaterialLitRed = 0,
        kMaterialLitGreen,
        kMaterialLitBlue,
        kMaterialLitYellow,
        kMaterialLitDarkGrey,
        kMaterialUnlitGreen,
        kMaterialUnlitBlue,
        kMaterialUnlitYellow,
        kMaterialUnlitCyan,
        kMaterialUnlitOrange,
        kMaterialUnlitPurple,
        kMaterialUnlitDarkGrey,
        kMaterialUnlitBlack,
        kMaterialQuery,
        kHelperMaterialCount
    };

    RendererEditionManager();
    ~RendererEditionManager();
    RendererEditionManager(const RendererEditionManager&) = delete;
    RendererEditionManager& operator=(const RendererEditionManager&) = delete;

    // --- Construction and resources -----------------------------------------------
    void SetRenderer(Renderer* renderer) { m_pRenderer = renderer; }
    Renderer* GetRenderer() const { return m_pRenderer; }
    Scene* GetScene() const { return m_pScene; }
    bool CreateInternalResources();
    void DestroyInternalResources();
    GFXMesh* GetHelperMesh(u32 which) const { return which < kHelperMeshCount ? m_apMeshes[which] : nullptr; }
    GFXMaterial* GetHelperMaterial(u32 which) const
    {
        return which < kHelperMaterialCount ? m_apMaterials[which] : nullptr;
    }
    const GFXLight& GetDefaultLight() const { return m_oDefaultLight; }
    u32 GetColorBufferPoolSize() const { return m_aColorBufferPool.GetCount(); }
    void SetupDefaultLight();
    // factor x the camera's view-size factor x its distance to point.
    f32 ComputeGlobalSize(Object* camera, const Vector3& point, f32 factor) const;
    // Twice the tangent of the camera's field of view (1 without a camera).
    static f32 GetViewSizeFactor(const Object* camera);

    // --- Draw queries (the index in its queue, kQueryDropped when full) ------------
    u32 QueryDraw3DLine(const Vector3& a, const Vector3& b, GFXColor color);
    u32 QueryDraw3DLine(Object* a, const Vector3& b, GFXColor color);
    u32 QueryDraw3DLine(const Vector3& a, Object* b, GFXColor color);
    u32 QueryDraw3DLine(Object* a, Object* b, GFXColor color);
    u32 QueryDraw3DFace(const Vector3& a, const Vector3& b, const Vector3& c, GFXColor color);
    u32 QueryDraw3DCircle(const Vector3& centre, const Vector3& normal, f32 radius, GFXColor color);
    u32 QueryDraw3DCircle(Object* centre, const Vector3& normal, f32 radius, GFXColor color);
    u32 QueryDraw3DSphere(const Vector3& centre, f32 radius, GFXColor color);
    u32 QueryDraw3DSphere(Object* centre, f32 radius, GFXColor color);
    u32 QueryDraw3DCylinder(const Vector3& a, const Vector3& b, f32 radius, GFXColor color);
    u32 QueryDraw3DCylinder(Object* a, const Vector3& b, f32 radius, GFXColor color);
    u32 QueryDraw3DCylinder(const Vector3& a, Object* b, f32 radius, GFXColor color);
    u32 QueryDraw3DCylinder(Object* a, Object* b, f32 radius, GFXColor color);
    u32 QueryDraw3DBox(const Vector3& centre, const Quaternion& rotation, const Vector3& size, GFXColor color);
    u32 QueryDraw3DBoxCorners(const Vector3& centre, const Quaternion& rotation, const Vector3& size,
                              GFXColor color);
    u32 QueryDraw3DAABox(const Vector3& min, const Vector3& max, GFXColor color);
    u32 QueryDraw3DAABoxCorners(const Vector3& min, const Vector3& max, GFXColor color);
    u32 QueryDraw2DRectangle(const Vector2& a, const Vector2& b, GFXColor color);
    // The text is copied (null counts as empty).
    u32 QueryDraw2DText(const char* text, const Vector2& position, f32 size, GFXColor color);
    u32 QueryDraw2DValueFloat(f32 value, const Vector2& position, f32 size, GFXColor color);
    u32 QueryDraw2DValueU32(u32 value, const Vector2& position, f32 size, GFXColor color);
    u32 QueryDraw2DValueS32(i32 value, const Vector2& position, f32 size, GFXColor color);
    u32 QueryDraw2DValueVector2(const Vector2& value, const Vector2& position, f32 size, GFXColor color);
    u32 QueryDraw2DValueVector3(const Vector3& value, const Vector2& position, f32 size, GFXColor color);
    u32 Get3DQueryCount() const { return m_a3DQueries.GetCount(); }
    u32 Get2DQueryCount() const { return m_a2DQueries.GetCount(); }
    const DrawQuery& Get3DQueryAt(u32 i) const { return m_a3DQueries[i]; }
    const DrawQuery& Get2DQueryAt(u32 i) const { return m_a2DQueries[i]; }
    // The text a text query (10 to 15) draws, into out (kValueTextSize bytes
    // at least, always terminated); false for another kind.
    bool GetQueryText(const DrawQuery& query, char* out, u32 outSize) const;

    // --- Frame ------------------------------------------------------------------------
    // Every helper of scene for camera; false (nothing drawn, queues kept) in
    // display mode 3.
    bool Draw(Scene* scene, Object* camera);
    void ProcessDrawQuery(const DrawQuery& query);
    void RegisterPrepareDrawCallback(PrepareDrawCallback function, void* userData, u8 priority);
    void UnregisterPrepareDrawCallback(PrepareDrawCallback function, void* userData);
    u32 GetPrepareDrawCallbackCount() const { return m_aCallbacks.GetCount(); }
    const PrepareDrawCallbackInfo& GetPrepareDrawCallbackAt(u32 i) const { return m_aCallbacks[i]; }
    bool DrawSoundObjects(Scene*) { return true; }
    bool DrawSoundObject(Object*) { return true; }
    bool DrawObjectAxis(Object*) { return true; }

    // --- Tool gizmos and selection helpers (RendererEditionManager_Tools.cpp) --------
    bool DrawTranslationTool(const Vector3& position, const Quaternion& rotation, f32 scale, u8 selectedAxis, bool x,
                             bool y, bool z);
    bool DrawRotationTool(const Vector3& position, const Quaternion& rotation, f32 scale, u8 selectedAxis, bool x,
                          bool y, bool z);
    bool DrawScaleTool(const Vector3& position, const Quaternion& rotation, f32 scale, u8 selectedAxis, bool x,
                       bool y, bool z);
    // The y switch is not used: the gravity tool has no Y handle.
    bool DrawGravityTool(const Vector3& position, const Quaternion& rotation, f32 scale, u8 selectedAxis, bool x,
                         bool y, bool z);
    bool DrawObjectBoundingSphere(Object* object);
    bool DrawObjectBoundingBoxes(Object* object);
    // False when the object's shape is not skinned.
    bool DrawObjectSkeleton(Object* object);
    bool DrawObjectRigidBody(Object* object);
    bool DrawObject3DSoundAttenuation(Object* object);

    // --- Scene overlays (RendererEditionManager_Overlays.cpp) -------------------------
    bool DrawGrid(Scene* scene);
    bool DrawSectors(Scene* scene);
    bool DrawNavMesh(Scene* scene);
    bool DrawObjectNavPath(Object* object, Scene* scene);
    bool DrawTerrainGizmos(Scene* scene);
    bool DrawPaintTool(Scene* scene);
    bool DrawMeasureDistance(Scene* scene);
    bool DrawSelectionRectangle(Scene* scene);
    bool DrawInfoBox(Scene* scene);
    bool DrawObjectTags(Scene* scene);
    bool DrawBottomLeftAxis(Scene* scene);

    // --- Object-kind helpers (RendererEditionManager_Kinds.cpp) -----------------------
    bool DrawCameraObjects(Scene* scene);
    bool DrawHelperObjects(Scene* scene);
    bool DrawLightObjects(Scene* scene);
    bool DrawSensorObjects(Scene* scene);
    bool DrawGroupObjects(Scene* scene);
    bool DrawOccluderObjects(Scene* scene);
    bool DrawSfxObjects(Scene* scene);
    bool DrawProjectorObjects(Scene* scene);
    bool DrawColliderObjects(Object* camera, Scene* scene);
    bool DrawReflectorObjects(Object* camera, Scene* scene);
    bool DrawCameraObject(Object* object);
    bool DrawHelperObject(Object* object);
    bool DrawLightObject(Object* object);
    // False when a sensor of another shape than 1, 2 and 3 ends the helper.
    bool DrawSensorObject(Object* object);
    bool DrawGroupObject(Object* object);
    bool DrawOccluderObject(Object* object);
    bool DrawSfxObject(Object* object);
    bool DrawProjectorObject(Object* object);
    bool DrawColliderObject(Object* camera, Object* object);
    bool DrawReflectorObject(Object* camera, Object* object);

private:
    GFXDevice* GetDevice() const;
    SceneEditionManager* GetSceneEditionManager() const;
    bool TestDisplayFilter(u32 bits) const;
    static bool IsSelected(const Object* object);
    // On the inner side of all six planes.
    static bool IsInsideFrustum(const Frustum& frustum, const Vector3& point);
    // Appends to the queue of the kind; kQueryDropped when it is full.
    u32 Post(DrawQuery& query);
    static DrawQuery MakeQuery(u32 kind, GFXColor color);
    // The common step: the subset's primitive type, buffers and no colour
    // source, the model matrix, then the draw with (false, false, 15, 1, 0, 1).
    void DrawSubset(GFXMeshSubset* subset, const Matrix44& model);
    void DrawMesh(u32 mesh, const Matrix44& model);
    // The material with that opacity made current.
    void UseMaterial(u32 material, u8 opacity);
    // The unit circle three times at centre with uniform scale, turned by a
    // quarter turn about (0, -1, 0), one about (1, 0, 0), and none.
    void DrawThreeCircles(const Vector3& centre, f32 scale);
    // Colour writes on, depth test on without writes, no skinning source.
    void SetupTransparentState();
    void DrawToolHandles(u32 mesh, const Vector3& position, const Quaternion& rotation, const Vector3& scale,
                         u8 selectedAxis, bool x, bool y, bool z, bool drawY);
    // The standard text call in the box a-b.
    void DrawStandardText(const Vector2& a, const Vector2& b, const char* text, GFXColor color, f32 textHeight,
                          f32 letterSpacing, f32 lineSpacing);
    void PostBoxEdges(const Vector3 corners[8], GFXColor color);
    void DrawColliderLike(Object* camera, Object* object);
    typedef bool (RendererEditionManager::*KindHelper)(Object*);
    bool DrawKindLoop(u32 filter, u32 type, bool skipActiveCamera, KindHelper helper);

    Renderer* m_pRenderer;
    Scene* m_pScene;
    GFXMesh* m_apMeshes[kHelperMeshCount];
    GFXMaterial* m_apMaterials[kHelperMaterialCount];
    Array<GFXVertexBuffer*> m_aColorBufferPool;
    Array<DrawQuery> m_a3DQueries;
    Array<DrawQuery> m_a2DQueries;
    // The texts of the queued text queries, one after another.
    Array<char> m_aTextPool;
    GFXLight m_oDefaultLight;
    Array<PrepareDrawCallbackInfo> m_aCallbacks;
    // Set once a queue has dropped a post, until that queue is drawn.
    bool m_abQueueFullWarned[2];
};

} // namespace EngineCore
} // namespace Halvane
