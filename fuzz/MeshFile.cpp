// Fuzz target: the mesh file reader on arbitrary bytes. The first byte
// chooses the file version (1 to 9); the rest is the body after the common
// header. A mesh that loads has its bounds computed, is searched with a
// box and a ray, gets culling trees and is written again.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include <cstdint>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 version = (u8)(data[0] % 9 + 1);
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);

    GFXMesh* mesh = nullptr;
    if (!GFXMesh::Create(mesh))
        return 0;
    if (mesh->LoadBody(file, version))
    {
        mesh->ComputeBoundingVolumes();
        Array<Vector3> triangles;
        mesh->SearchIntersectingTriangles(mesh->GetBoundingBox(), triangles);
        Array<u32> subsets, numbers;
        Array<float> distances;
        const Box& box = mesh->GetBoundingBox();
        mesh->SearchIntersectingSubsets(Ray3::FromPoints(box.max + Vector3(1, 1, 1), box.min), subsets, &distances,
                                        &numbers);
        File out;
        out.OpenForSave("/dev/null", true, 0);
        for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
        {
            GFXMeshSubset* s = mesh->GetSubset(i);
            s->BuildCullingTree(32);
            s->ChooseIB(0.5f);
            s->Save(out);
        }
    }
    mesh->Release();
    return 0;
}
