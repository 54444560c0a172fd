// The terrain of the drawing tests: a scene's n x n chunks of 32 units
// (33 x 33 samples each) from a corner, with heights from a function of the
// world position, boxes fitting them, and the chunk tree built.
#pragma once

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <functional>

namespace QovTest {

inline Halvane::EngineCore::Terrain* MakeGround(
    Halvane::EngineCore::Scene* scene, Halvane::EngineCore::u32 n, const Halvane::EngineCore::Vector3& corner,
    std::function<float(float, float)> h = [](float, float) { return 0.0f; })
{
    using namespace Halvane::EngineCore;
    EXPECT_TRUE(scene->CreateTerrain());
    Terrain* t = scene->GetTerrain();
    for (u32 iz = 0; iz < n; ++iz)
        for (u32 ix = 0; ix < n; ++ix)
        {
            u32 index;
            EXPECT_TRUE(t->AddChunk(index));
            TerrainGeometryMap& map = t->GetChunkAt(index).GetGeometryMap();
            EXPECT_TRUE(map.SetSize(33));
            map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
            const float x0 = corner.x + 32.0f * ix, z0 = corner.z + 32.0f * iz;
            float lo = 1e9f, hi = -1e9f;
            // The first sample index runs along z.
            for (u32 j = 0; j < 33; ++j)
                for (u32 i = 0; i < 33; ++i)
                {
                    const float y = h(x0 + j, z0 + i);
                    map.SetHeight((u8)i, (u8)j, y);
                    lo = y < lo ? y : lo;
                    hi = y > hi ? y : hi;
                }
            t->SetChunkBoundingBoxAt(index, Box(Vector3(x0, lo, z0), Vector3(x0 + 32.0f, hi, z0 + 32.0f)));
            t->SetChunkPositionAt(index, Vector3(x0 + 16.0f, 0.0f, z0 + 16.0f));
            t->UpdateChunkBoundingBoxAt(index);
        }
    t->RebuildChunkTree();
    return t;
}

// The model of a mesh vegetation layer: a shape whose default object shows
// a 2-unit box standing on the origin. The caller releases the model and
// the mesh (null both on failure).
inline Halvane::EngineCore::ObjectModel* MakeBoxModel(Halvane::EngineCore::GFXMesh*& mesh)
{
    using namespace Halvane::EngineCore;
    mesh = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
    EXPECT_NE(mesh, nullptr);
    ObjectModel* model = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeShape);
    EXPECT_NE(model, nullptr);
    if (mesh && model && GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(2.0f, 2.0f, 2.0f),
                                                                      Vector3(0.0f, 1.0f, 0.0f)))
    {
        mesh->ComputeBoundingVolumes();
        if (model->GetDefaultObject()->GetShapeAttributes()->CreateMeshInstance(mesh))
            return model;
    }
    ADD_FAILURE() << "no box model";
    if (model)
        model->Release();
    if (mesh)
        mesh->Release();
    mesh = nullptr;
    return nullptr;
}

} // namespace QovTest
