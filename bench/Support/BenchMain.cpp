// The main of every benchmark program. Each benchmark first runs untimed
// for a while: a first pass's shader compiles, first-touch page faults and
// cold caches never stand as the figure. A --benchmark_min_warmup_time on
// the command line, or BENCHMARK_MIN_WARMUP_TIME in the environment, says
// otherwise. Before anything else the program sets the allocator policy the
// player sets at start-up (freed memory kept for reuse), so every benchmark
// runs as the player ships; GLIBC_TUNABLES naming a glibc.malloc. setting
// overrides it, e.g. to compare with the C library's defaults.
#include "EngineCore/LowLevel/Core/Memory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

char kDefaultWarmUp[] = "--benchmark_min_warmup_time=0.25";

} // namespace

int main(int argc, char** argv)
{
    Halvane::EngineCore::Memory::KeepFreedMemory();
    std::vector<char*> args(argv, argv + argc);
    // Put first: a flag given on the command line comes later and wins.
    if (!std::getenv("BENCHMARK_MIN_WARMUP_TIME"))
        args.insert(args.begin() + (args.empty() ? 0 : 1), kDefaultWarmUp);
    int count = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
