// Welding of a subset's duplicate vertices: a 80 x 100-quad grid stored as
// 48,000 separate corners (position, normal, texture coordinates), indexed
// one by one as BuildIB does, welded by OptimizeIB down to its 8,181 grid
// points. The raw side does the same work the plain way: a copy of the
// vertices and an identity index list, a sort of the vertex indices by the
// vertices' bytes, a merge of equal neighbours into one vertex each, the
// indices rewritten and the vertices compacted. The engine should stay
// within 1.5x the raw side's time.
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kQuadsX = 80, kQuadsY = 100;
const f32 kSpacing = 0.1f;

struct Corner
{
    f32 p[3];
    f32 n[3];
    f32 uv[2];
};
static_assert(sizeof(Corner) == 32, "the layout of vertex format 1");

// Two triangles per quad, each corner a vertex of its own.
const std::vector<Corner>& Corners()
{
    static std::vector<Corner> corners;
    if (!corners.empty())
        return corners;
    auto corner = [](u32 x, u32 y) {
        Corner c;
        c.p[0] = x * kSpacing;
        c.p[1] = 0.0f;
        c.p[2] = y * kSpacing;
        c.n[0] = 0.0f;
        c.n[1] = 1.0f;
        c.n[2] = 0.0f;
        c.uv[0] = (f32)x / kQuadsX;
        c.uv[1] = (f32)y / kQuadsY;
        return c;
    };
    for (u32 y = 0; y < kQuadsY; ++y)
        for (u32 x = 0; x < kQuadsX; ++x)
        {
            const u32 q[6][2] = {{x, y}, {x, y + 1}, {x + 1, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
            for (const auto& c : q)
                corners.push_back(corner(c[0], c[1]));
        }
    return corners;
}

void BM_Welding_OptimizeIB(benchmark::State& state)
{
    const std::vector<Corner>& corners = Corners();
    const u32 count = (u32)corners.size();
    u32 welded = 0;
    for (auto _ : state)
    {
        GFXVertexBuffer* vb = nullptr;
        if (!GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, count,
                                     &vb) ||
            !vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        {
            state.SkipWithError("no vertex buffer");
            break;
        }
        std::memcpy(vb->GetLockedVertex(0), corners.data(), sizeof(Corner) * count);
        vb->Unlock();
        GFXMeshSubset subset;
        subset.SetVB(vb);
        vb->Release();
        subset.BuildIB();
        subset.OptimizeIB();
        welded = subset.GetVB()->GetVertexCount();
        benchmark::DoNotOptimize(welded);
    }
    state.counters["vertices"] = welded;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Welding_OptimizeIB)->Unit(benchmark::kMillisecond);

void BM_Welding_RawSortAndMerge(benchmark::State& state)
{
    const std::vector<Corner>& corners = Corners();
    const u32 count = (u32)corners.size();
    u32 welded = 0;
    for (auto _ : state)
    {
        std::vector<Corner> vertices(corners);
        std::vector<u32> indices(count);
        for (u32 i = 0; i < count; ++i)
            indices[i] = i;
        std::vector<u32> order(indices);
        std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
            const int c = std::memcmp(&vertices[a], &vertices[b], sizeof(Corner));
            return c < 0 || (c == 0 && a < b);
        });
        // Each run of equal vertices becomes the vertex of its first member.
        std::vector<u32> remap(count);
        std::vector<Corner> kept;
        kept.reserve(count);
        for (u32 r = 0; r < count; ++r)
        {
            if (r == 0 || std::memcmp(&vertices[order[r]], &vertices[order[r - 1]], sizeof(Corner)) != 0)
                kept.push_back(vertices[order[r]]);
            remap[order[r]] = (u32)kept.size() - 1;
        }
        for (u32& i : indices)
            i = remap[i];
        vertices.assign(kept.begin(), kept.end());
        std::vector<u16> narrow(indices.begin(), indices.end());
        welded = (u32)vertices.size();
        benchmark::DoNotOptimize(narrow.data());
        benchmark::DoNotOptimize(welded);
    }
    state.counters["vertices"] = welded;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Welding_RawSortAndMerge)->Unit(benchmark::kMillisecond);

} // namespace
