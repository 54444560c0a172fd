// The HUD tree: one frame step plus one hit test on 1,000 elements (200
// containers of five, spread over the screen), against a plain loop that
// tests the same point against 1,000 screen rectangles and keeps the last
// one hit. Items are elements; the points cycle over a fixed set so that
// most tests enter a container and find a child.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Halvane::EngineCore;

namespace {

const int kColumns = 20, kRows = 10, kChildren = 5;
const int kElements = kColumns * kRows * kChildren;

struct Rect
{
    f32 x0, y0, x1, y1;
};

// The containers' grid cell of index i, in screen space.
Rect Cell(int i)
{
    const f32 w = 2.0f / kColumns, h = 2.0f / kRows;
    const f32 x = -1.0f + (f32)(i % kColumns) * w, y = -1.0f + (f32)(i / kColumns) * h;
    return {x, y, x + w, y + h};
}

// Child k of a container: a horizontal band of its cell, in the cell's
// local space (-1 to 1) and in screen space.
f32 BandY(int k)
{
    return -1.0f + (2.0f * (f32)k + 1.0f) * (2.0f / (2.0f * kChildren));
}

std::vector<Vector2> Points()
{
    std::vector<Vector2> points;
    for (int i = 0; i < 64; ++i)
    {
        const Rect r = Cell((i * 37) % (kColumns * kRows));
        const f32 fy = (f32)((i * 13) % 97) / 97.0f;
        points.emplace_back((r.x0 + r.x1) * 0.5f, r.y0 + (r.y1 - r.y0) * fy);
    }
    return points;
}

void BM_HUDFrameAndHitTest(benchmark::State& state)
{
    HUDTree tree;
    for (int c = 0; c < kColumns * kRows; ++c)
    {
        const Rect r = Cell(c);
        HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
        box->SetPosition(Vector2((r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f));
        box->SetSize(Vector2(r.x1 - r.x0, r.y1 - r.y0));
        for (int k = 0; k < kChildren; ++k)
        {
            HUDElement* e = tree.CreateElement(HUDElement::kTypeButton, nullptr);
            e->SetPosition(Vector2(0.0f, BandY(k)));
            e->SetSize(Vector2(1.8f, 2.0f / kChildren * 0.9f));
            box->ContainerAddChild(e);
        }
    }
    const std::vector<Vector2> points = Points();
    size_t next = 0;
    int found = 0;
    for (auto _ : state)
    {
        tree.RunOneFrame(0.016f);
        u8 sub = 0;
        i32 item = -1;
        const HUDElement* e = tree.FindUnderCursorElement(points[next], sub, item);
        found += e && e->GetType() == HUDElement::kTypeButton;
        benchmark::DoNotOptimize(e);
        next = (next + 1) % points.size();
    }
    state.counters["children hit"] = (double)found / (double)state.iterations();
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_HUDFrameAndHitTest);

void BM_PlainRectangles(benchmark::State& state)
{
    std::vector<Rect> rects;
    for (int c = 0; c < kColumns * kRows; ++c)
    {
        const Rect r = Cell(c);
        const f32 cx = (r.x0 + r.x1) * 0.5f, cy = (r.y0 + r.y1) * 0.5f;
        const f32 hw = (r.x1 - r.x0) * 0.5f, hh = (r.y1 - r.y0) * 0.5f;
        for (int k = 0; k < kChildren; ++k)
        {
            const f32 y = cy + BandY(k) * hh, half = 2.0f / kChildren * 0.9f * 0.5f * hh;
            rects.push_back({cx - 0.9f * hw, y - half, cx + 0.9f * hw, y + half});
        }
    }
    const std::vector<Vector2> points = Points();
    size_t next = 0;
    for (auto _ : state)
    {
        const Vector2 p = points[next];
        int hit = -1;
        for (int i = 0; i < (int)rects.size(); ++i)
            if (rects[i].x0 <= p.x && p.x <= rects[i].x1 && rects[i].y0 <= p.y && p.y <= rects[i].y1)
                hit = i;
        benchmark::DoNotOptimize(hit);
        next = (next + 1) % points.size();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_PlainRectangles);

} // namespace
