// Pixel maps: a solid rectangle filled over a whole 256 x 256 map in the
// decal blend mode (a half-transparent fill colour, so every pixel takes the
// blend, not the plain copy of an opaque one) through
// GFXPixelMap::DrawRectangle, against a plain loop doing the same integer
// blend on the same bytes. Items are pixels. The map's texture lives on the
// headless device (Mesa, EGL surfaceless); nothing is uploaded while the
// map stays locked, so the figures are the CPU fill alone.
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u16 kSide = 256;
const u32 kPixels = (u32)kSide * kSide;
// Fill colour: R, G, B, alpha 128.
const u8 kFill[4] = {200, 100, 50, 128};

struct Setup
{
    QovBench::HeadlessDevice oDevice;
    GFXPixelMap* pMap = nullptr;
    bool bOk = false;
    const char* sError = nullptr;

    Setup()
    {
        sError = oDevice.Open(64, 64);
        if (sError)
            return;
        sError = "the pixel map could not be made";
        if (!GFXPixelMap::Create(pMap) || !pMap->Resize(kSide, kSide) || !pMap->Lock())
            return;
        pMap->SetBlendMode(GFXPixelMap::kBlendModeDecal);
        pMap->SetPenMode(GFXPixelMap::kPenModeNone);
        pMap->SetFillMode(GFXPixelMap::kFillModeSolid);
        pMap->SetFillColor(GFXColor::FromBytes(kFill[0], kFill[1], kFill[2], kFill[3]));
        bOk = true;
    }
    ~Setup()
    {
        // Before the device goes: the map's texture lives on it.
        if (pMap)
        {
            pMap->Unlock();
            pMap->Release();
        }
    }
};

Setup& Shared()
{
    static Setup s;
    return s;
}

void BM_PixelMap_DecalRectangle(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.bOk)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        s.pMap->DrawRectangle(0, 0, kSide - 1, kSide - 1);
        benchmark::DoNotOptimize(s.pMap->GetPixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kPixels);
}
BENCHMARK(BM_PixelMap_DecalRectangle)->Unit(benchmark::kMicrosecond);

// The same blend written out over R, G, B, A bytes: d + (s - d) * a / 255
// on the three colour bytes, alpha kept.
void BM_PixelMap_PlainDecalLoop(benchmark::State& state)
{
    std::vector<u8> pixels((size_t)kPixels * 4, 0);
    // The colour is a run-time value, as the map's fill colour is.
    u8 fill[4];
    std::memcpy(fill, kFill, 4);
    benchmark::DoNotOptimize(fill);
    const i32 a = fill[3];
    for (auto _ : state)
    {
        u8* p = pixels.data();
        for (u32 i = 0; i < kPixels; ++i, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = (u8)(p[c] + ((i32)fill[c] - (i32)p[c]) * a / 255);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kPixels);
}
BENCHMARK(BM_PixelMap_PlainDecalLoop)->Unit(benchmark::kMicrosecond);

} // namespace
