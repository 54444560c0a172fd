// A started kernel, a scene with a terrain and a helper that lays out a grid
// of 32-unit chunks (33 x 33 samples each) from a height function.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include <functional>

namespace ObjectTests {

class TerrainFixture : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Halvane::EngineCore::Kernel::GetInstance()->GetSceneFactory()->GetScene(
            Halvane::EngineCore::String("Worlds/Hills"));
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }

    // nx x nz chunks of 32 units (or side) from the origin, chunk (ix, iz)
    // at index ix + iz * nx, heights h(world x, world z); then the box and
    // the tree.
    void MakeGrid(Halvane::EngineCore::u32 nx, Halvane::EngineCore::u32 nz,
                  std::function<float(float, float)> h = [](float, float) { return 0.0f; }, float side = 32.0f)
    {
        using namespace Halvane::EngineCore;
        for (u32 iz = 0; iz < nz; ++iz)
            for (u32 ix = 0; ix < nx; ++ix)
            {
                u32 index;
                ASSERT_TRUE(terrain->AddChunk(index));
                ASSERT_EQ(index, ix + iz * nx);
                TerrainGeometryMap& map = terrain->GetChunkAt(index).GetGeometryMap();
                ASSERT_TRUE(map.SetSize(33));
                map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
                for (u32 j = 0; j < 33; ++j)
                    for (u32 i = 0; i < 33; ++i)
                        map.SetHeight((u8)i, (u8)j, h(side * ix + j * side / 32.0f, side * iz + i * side / 32.0f));
                terrain->SetChunkBoundingBoxAt(index, Box(Vector3(side * ix, 0.0f, side * iz),
                                                          Vector3(side * (ix + 1), 0.0f, side * (iz + 1))));
                terrain->SetChunkPositionAt(index, Vector3(side * ix + side / 2, 0.0f, side * iz + side / 2));
                terrain->UpdateChunkBoundingBoxAt(index);
            }
        terrain->RebuildChunkTree();
    }

    // A frustum whose planes keep everything but what lies beyond x = limit.
    static Halvane::EngineCore::Frustum KeepBelowX(float limit)
    {
        using namespace Halvane::EngineCore;
        Frustum f;
        for (Plane& p : f.planes)
            p = Plane(Vector3(0.0f, 1.0f, 0.0f), 1e6f);
        f.planes[0] = Plane(Vector3(-1.0f, 0.0f, 0.0f), limit);
        return f;
    }

    Halvane::EngineCore::Scene* scene = nullptr;
    Halvane::EngineCore::Terrain* terrain = nullptr;
};

} // namespace ObjectTests
