// Occlusion culling of a renderer's main camera pass with hardware queries on
// the objects' world boxes: an object whose box showed no visible sample in
// more than 3 results in a row is left out of the display lists, and keeps
// being queried until one sample shows.
//
// Per main pass: CollectResults (the previous frame's results), AddQuery /
// AddOccluder while the lists are built, SubmitQueries once the occluders
// are in the depth buffer. Results that are not ready never block: the
// frame skips its own submission and the next one resumes reading.
//
// Objects are known by their serial (Object::GetSerial), never by address:
// a new object made at a freed object's address starts visible, and a
// destroyed object's count goes at the next submission like any object not
// queried that frame. Without device occlusion-query support (GLES2) no
// query is made and nothing is ever hidden. Main thread only.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXMaterial;
class GFXMesh;
class Object;
class Renderer;

class RendererOcclusionManager
{
public:
    // An object counted hidden more than this many times in a row is culled.
    static const u32 kHiddenLimit = 3;

    RendererOcclusionManager();
    ~RendererOcclusionManager();
    RendererOcclusionManager(const RendererOcclusionManager&) = delete;
    RendererOcclusionManager& operator=(const RendererOcclusionManager&) = delete;

    void SetRenderer(Renderer* renderer);
    // From the game option (any non-zero value enables).
    void SetEnabled(bool on) { m_bEnabled = on; }
    bool IsEnabled() const { return m_bEnabled; }

    // Ignored while the previous results are pending.
    void AddOccluder(Object* object);
    void AddQuery(Object* object);
    void SubmitQueries();
    void CollectResults();
    void DrawObjectAABox(Object* object);

    // Consecutive results without a visible sample (0 when none).
    u32 GetHiddenCount(const Object* object) const;
    // Whether the display lists leave the object out.
    bool IsHidden(const Object* object) const
    {
        return m_bEnabled && GetHiddenCount(object) > kHiddenLimit;
    }
    bool AreResultsPending() const { return m_bResultsPending; }
    u32 GetRequestCount() const { return m_aRequests.GetCount(); }
    u32 GetIssuedQueryCount() const { return m_oIssuedQueries.GetCount(); }
    const Array<u32>& GetQueryPool() const { return m_aQueryPool; }

private:
    bool HasQueries() const;

    Renderer* m_pRenderer;
    bool m_bEnabled;
    bool m_bOccludersDrawn;
    bool m_bResultsPending;
    u32 m_iResumeIndex;
    // Serial to count, and serial to this frame's query id; both ascending.
    IntegerHashTable64<u32> m_oHiddenCounts;
    IntegerHashTable64<u32> m_oIssuedQueries;
    Array<u32> m_aQueryPool;
    Array<Object*> m_aRequests;
    GFXMesh* m_pBoxMesh;         // a unit box centred on the origin (held)
    GFXMaterial* m_pBoxMaterial; // depth writes off, double-sided (held)
};

} // namespace EngineCore
} // namespace Halvane
