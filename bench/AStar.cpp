// A* on a 256 x 256 navigation grid with 10 % of the nodes disabled: the
// grid's own search (stamped nodes, retained open list) against a textbook
// A* (std::priority_queue, fresh cost and parent arrays per search) over
// the same links, costs and heuristic.
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <queue>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kSide = 256;

struct Grid
{
    SceneNavigationManager nav;
    std::vector<std::pair<u32, u32>> queries;

    Grid()
    {
        Log::SetMessageCallback([](int, const char*) {});
        for (u32 x = 0; x < kSide; ++x)
            for (u32 z = 0; z < kSide; ++z)
                nav.AddNode(Vector3((float)x, 0.0f, (float)z));
        nav.Remesh();
        Log::SetMessageCallback(nullptr);
        std::mt19937 rng(5);
        std::uniform_int_distribution<u32> pick(0, nav.GetNodeCount() - 1);
        for (u32 i = 0; i < nav.GetNodeCount() / 10; ++i)
            nav.GetNode(pick(rng)).iFlags |= SceneNavigationManager::kNodeFlagDisabled;
        // Far apart pairs of enabled nodes, the same for both searches.
        while (queries.size() < 64)
        {
            const u32 a = pick(rng), b = pick(rng);
            const Vector3 d = nav.GetNode(a).vPosition - nav.GetNode(b).vPosition;
            if (fabsf(d.x) + fabsf(d.z) < kSide / 2 ||
                (nav.GetNode(a).iFlags | nav.GetNode(b).iFlags) & SceneNavigationManager::kNodeFlagDisabled)
                continue;
            queries.push_back({a, b});
        }
    }
};

Grid& TheGrid()
{
    static Grid grid;
    return grid;
}

// The textbook form: a binary heap of (f, node) with lazy deletion, fresh
// arrays for g, parent and closed each search; it also stops once the goal
// is first reached, as the grid's search does.
bool TextbookAStar(const SceneNavigationManager& nav, u32 start, u32 goal, std::vector<u32>& path)
{
    const u32 n = nav.GetNodeCount();
    std::vector<float> g(n, INFINITY);
    std::vector<u32> parent(n, SceneNavigationManager::kNone);
    std::vector<char> closed(n, 0);
    typedef std::pair<float, u32> Entry;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    const Vector3 target = nav.GetNode(goal).vPosition;
    auto h = [&](u32 i) {
        const Vector3& p = nav.GetNode(i).vPosition;
        return 10.0f * (fabsf(p.x - target.x) + fabsf(p.z - target.z));
    };
    g[start] = 0.0f;
    open.push({h(start), start});
    bool found = false;
    while (!open.empty() && !found)
    {
        const u32 cur = open.top().second;
        open.pop();
        if (closed[cur])
            continue;
        closed[cur] = 1;
        const SceneNavigationManager::Node& node = nav.GetNode(cur);
        for (u32 s = 0; s < 8; ++s)
        {
            const u32 m = node.aNeighbours[s];
            if (m >= n || closed[m] || (nav.GetNode(m).iFlags & SceneNavigationManager::kNodeFlagDisabled))
                continue;
            const float c = g[cur] + (s < 4 ? 10.0f : 14.0f);
            if (c < g[m])
            {
                g[m] = c;
                parent[m] = cur;
                open.push({c + h(m), m});
                if (m == goal)
                    found = true;
            }
        }
    }
    if (!found)
        return false;
    for (u32 i = goal; i != SceneNavigationManager::kNone; i = parent[i])
        path.push_back(i);
    return true;
}

void GridAStar(benchmark::State& state)
{
    Grid& grid = TheGrid();
    Array<u32> path;
    size_t q = 0;
    for (auto _ : state)
    {
        const auto& query = grid.queries[q++ % grid.queries.size()];
        path.RemoveAll(false);
        benchmark::DoNotOptimize(grid.nav.FindPath(query.first, query.second, path));
    }
}

void TextbookAStarSameLinks(benchmark::State& state)
{
    Grid& grid = TheGrid();
    std::vector<u32> path;
    size_t q = 0;
    for (auto _ : state)
    {
        const auto& query = grid.queries[q++ % grid.queries.size()];
        path.clear();
        benchmark::DoNotOptimize(TextbookAStar(grid.nav, query.first, query.second, path));
    }
}

} // namespace

BENCHMARK(GridAStar)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextbookAStarSameLinks)->Unit(benchmark::kMicrosecond);
