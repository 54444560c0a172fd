// The cost of one save: Buffer::DumpToFile, which writes a file beside the
// target and renames it over it (the old bytes stay whole on a full disk),
// against the plain write in place it replaced (fopen "wb", fwrite,
// fclose), for a small save (a player environment of 256 bytes, 4 KiB) and
// a large one (1 MiB). Both write over an existing file, as a game saving
// every frame does. A small save should cost at most 1.5 times the plain
// write: compare DumpToFile / InPlace at each size. The benchmark folder is
// under TMPDIR: on a memory file system the disk's part does not show.
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "Support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Halvane::EngineCore;

namespace {

Buffer Bytes(long n)
{
    Buffer b;
    b.Reserve((u32)n);
    for (long i = 0; i < n; ++i)
    {
        const u8 c = (u8)(i * 31 + i / 251);
        b.AddData(1, &c);
    }
    return b;
}

void BM_Save_DumpToFile(benchmark::State& state)
{
    QovBench::ScratchFolder folder("qov-bench-saves");
    const std::string path = folder.Path() + "/Player.zrs";
    const Buffer bytes = Bytes(state.range(0));
    bool ok = bytes.DumpToFile(path.c_str());
    for (auto _ : state)
        ok = bytes.DumpToFile(path.c_str()) && ok;
    if (!ok)
        state.SkipWithError("a save failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Save_InPlace(benchmark::State& state)
{
    QovBench::ScratchFolder folder("qov-bench-saves");
    const std::string path = folder.Path() + "/Player.zrs";
    const Buffer bytes = Bytes(state.range(0));
    bool ok = true;
    for (auto _ : state)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ok = file && std::fwrite(bytes.GetData(), 1, bytes.GetSize(), file) == bytes.GetSize() && ok;
        ok = file && std::fclose(file) == 0 && ok;
    }
    if (!ok)
        state.SkipWithError("a save failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_Save_DumpToFile)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Save_InPlace)->Arg(256)->Arg(4096)->Arg(1 << 20);
