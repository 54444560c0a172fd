// Loading the configuration file "QovClient.cfg" of 1, 4 and 16 MiB (its
// largest), against reading the same file into memory with std::ifstream
// (the work that cannot be avoided). Two shapes: many short lines (comments,
// the keys on the last lines) and one single line. The load reads the file
// straight into its buffer and finds the lines that can hold an entry with
// long searches, so its time must grow with the size, not with its square,
// and stay near the raw read's: compare Config / raw across the sizes.
#include "ClientCore/Engine/Config.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane;

namespace {

enum Shape
{
    kManyLines = 0,
    kOneLine = 1
};

// The files, written once per size and shape in a temporary folder.
struct ConfigFiles
{
    std::string folder;
    std::map<std::pair<long, int>, std::string> paths;

    ConfigFiles()
    {
        char pattern[] = "/tmp/qov-bench-config-XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~ConfigFiles()
    {
        for (const auto& p : paths)
            unlink(p.second.c_str());
        rmdir(folder.c_str());
    }
    const std::string& Get(long bytes, int shape)
    {
        std::string& path = paths[{bytes, shape}];
        if (!path.empty())
            return path;
        path = folder + "/QovClient" + std::to_string(bytes) + (shape == kOneLine ? "-line" : "-lines") + ".cfg";
        std::string text;
        text.reserve((size_t)bytes);
        if (shape == kManyLines)
        {
            // Comment lines (no "="), then the player's keys on the last
            // lines: every line is looked at before the entries are found.
            const std::string keys = "RenderLevel=2\nMusicLevel=80\nSoundLevel=90\nShowLog=1\n";
            while ((long)(text.size() + keys.size()) < bytes)
                text += "# a note the user wrote about this machine\n";
            text.resize((size_t)bytes - keys.size() - 1, '#');
            text += "\n" + keys;
        }
        else
            text = "RenderLevel=" + std::string((size_t)bytes, '2');
        text.resize((size_t)bytes);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

ConfigFiles& Files()
{
    static ConfigFiles files;
    return files;
}

void BM_ConfigLoad(benchmark::State& state)
{
    const long bytes = state.range(0) << 20;
    const std::string& path = Files().Get(bytes, (int)state.range(1));
    const EngineCore::String name(path.c_str());
    for (auto _ : state)
    {
        ClientCore::Config config(true, name);
        benchmark::DoNotOptimize(config.GetEntryCount());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}
BENCHMARK(BM_ConfigLoad)
    ->ArgNames({"MiB", "one_line"})
    ->ArgsProduct({{1, 4, 16}, {kManyLines, kOneLine}})
    ->Unit(benchmark::kMillisecond);

// The raw side: the same file read whole into memory with std::ifstream,
// sized first.
void BM_RawFileRead(benchmark::State& state)
{
    const long bytes = state.range(0) << 20;
    const std::string& path = Files().Get(bytes, (int)state.range(1));
    for (auto _ : state)
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::vector<char> data((size_t)in.tellg());
        in.seekg(0);
        in.read(data.data(), (std::streamsize)data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}
BENCHMARK(BM_RawFileRead)
    ->ArgNames({"MiB", "one_line"})
    ->ArgsProduct({{1, 4, 16}, {kManyLines, kOneLine}})
    ->Unit(benchmark::kMillisecond);

} // namespace
