// What the physics world needs of a terrain to build one static triangle
// mesh per chunk: the chunk count and, per chunk, its square sample grid.
// The terrain side implements it where both terrain and physics are visible
// (the runtime layer, e.g. the scene), since the two subsystems do not
// include each other; the physics world only reads through it, on the main
// thread, while it builds or rebuilds its terrain geoms.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

// One chunk's sample grid, valid until the next call on its source.
struct DYNTerrainChunkGrid
{
    // Edge length of the chunk along x (and z): |box max x - box min x|.
    f32 fWidth = 0.0f;
    // Global translation of the chunk's object: the grid is centred on it.
    Vector3 vTranslation;
    // Samples per side n; the grid holds n * n samples.
    u32 iSamplesPerSide = 0;
    // Height of sample (j, i) (j the column along x, i the row along z) is
    // the f32 at pSamples + (j * n + i) * iSampleStride bytes.
    const u8* pSamples = nullptr;
    u32 iSampleStride = 8;
};

class DYNTerrainGrid
{
public:
    virtual ~DYNTerrainGrid() {}
    // False when the terrain wants no collision geometry (its flags word
    // lacks the physics bit): no chunk geom is then built.
    virtual bool IsPhysicsGeometryWanted() const = 0;
    virtual u32 GetChunkCount() const = 0;
    // Fills out for one chunk; false when the chunk has no geometry map.
    virtual bool GetChunkGrid(u32 chunkIndex, DYNTerrainChunkGrid& out) const = 0;
};

} // namespace EngineCore
} // namespace Halvane
