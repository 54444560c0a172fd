// Reading every entry of a 20 MB content pack through PakFile::OpenFile,
// against zlib's uncompress of the same compressed bytes already in memory
// (the work that cannot be avoided). The ratio uncompress / OpenFile is the
// share of the pack reader's time spent inflating.
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

struct PackFixture
{
    std::string folder;
    std::string path;
    std::vector<std::string> names;
    std::vector<std::vector<u8>> compressed; // the entries' zlib streams
    std::vector<u32> sizes;
    u64 totalUncompressed = 0;
    u64 totalCompressed = 0;

    PackFixture()
    {
        char pattern[] = "/tmp/qov-bench-pack-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("TEMP", folder.c_str(), 1);
        // Entries of mixed content: text-like runs and noise, about half
        // compressible, so that the pack holds ~20 MB of zlib streams.
        std::mt19937 rng(42);
        static const char* words[] = {"vertex ", "normal ", "texture ", "0.000 ", "1.000 ", "material\n"};
        PakFile builder;
        builder.SetPath(String("Bench"));
        for (int i = 0; i < 92; ++i)
        {
            std::string data;
            const size_t size = 256 * 1024 + (rng() % (512 * 1024));
            while (data.size() < size)
            {
                if (rng() % 3)
                    data += words[rng() % 6];
                else
                    for (int k = 0; k < 8; ++k)
                        data.push_back((char)(rng() & 0xFF));
            }
            data.resize(size);
            const std::string name = "Resources/Entry" + std::to_string(i) + ".bin";
            Buffer b;
            b.AddData((u32)data.size(), data.data());
            builder.AddFile(String(name.c_str()), b, false);
            names.push_back(name);
            sizes.push_back((u32)data.size());
            totalUncompressed += data.size();

            std::vector<u8> z(compressBound(data.size()));
            uLongf n = z.size();
            compress2(z.data(), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
            z.resize(n);
            totalCompressed += n;
            compressed.push_back(std::move(z));
        }
        builder.BuildPakFile(String(""), String(folder.c_str()), false, true);
        path = folder + "/Bench.qpk";
    }
    ~PackFixture()
    {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

PackFixture& Fixture()
{
    static PackFixture fixture;
    return fixture;
}

void BM_PakFileOpenEveryEntry(benchmark::State& state)
{
    PackFixture& fx = Fixture();
    PakFile pak;
    if (!pak.LoadPakFile(String(fx.path.c_str()), nullptr, String(), 0, nullptr))
    {
        state.SkipWithError("pack did not load");
        return;
    }
    pak.SetUsePakSystem(true);
    std::vector<String> names;
    for (const std::string& n : fx.names)
        names.push_back(String(n.c_str()));
    Buffer out;
    for (auto _ : state)
    {
        for (const String& name : names)
        {
            u32 size = 0;
            if (!pak.OpenFile(name, &out, size, 0, 0))
                state.SkipWithError("entry did not read");
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fx.totalUncompressed);
    state.counters["pack_MB"] = fx.totalCompressed / 1048576.0;
}
BENCHMARK(BM_PakFileOpenEveryEntry)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressEveryEntry(benchmark::State& state)
{
    PackFixture& fx = Fixture();
    std::vector<u8> out(1 << 20);
    for (auto _ : state)
    {
        for (size_t i = 0; i < fx.compressed.size(); ++i)
        {
            uLongf n = out.size();
            uncompress(out.data(), &n, fx.compressed[i].data(), fx.compressed[i].size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fx.totalUncompressed);
}
BENCHMARK(BM_ZlibUncompressEveryEntry)->Unit(benchmark::kMillisecond);

// Loading a pack's directory alone: packs of 1,000 and 10,000 tiny entries
// with resource-like names. The directory's work should grow with its entry
// count, not with its square: compare the two arguments' times.
struct DirectoryFixture
{
    std::string folder;
    std::string path;

    explicit DirectoryFixture(u32 entries)
    {
        char pattern[] = "/tmp/qov-bench-dir-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string label = "Dir" + std::to_string(entries);
        PakFile builder;
        builder.SetPath(String(label.c_str()));
        std::mt19937 rng(7);
        static const char* folders[] = {"Resources/Meshes/", "Resources/Textures/", "Resources/AIModels/",
                                        "Resources/Materials/"};
        for (u32 i = 0; i < entries; ++i)
        {
            const std::string name = std::string(folders[i % 4]) + "item_" + std::to_string(rng()) + ".bin";
            Buffer b;
            const u32 value = i;
            b.AddData(4, &value);
            builder.AddFile(String(name.c_str()), b, true);
        }
        builder.BuildPakFile(String(""), String(folder.c_str()), false, true);
        path = folder + "/" + label + ".qpk";
    }
    ~DirectoryFixture()
    {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

void BM_PakFileLoadDirectory(benchmark::State& state)
{
    static DirectoryFixture small(1000), large(10000);
    const DirectoryFixture& fx = state.range(0) == 1000 ? small : large;
    const String path(fx.path.c_str());
    for (auto _ : state)
    {
        PakFile pak;
        if (!pak.LoadPakFile(path, nullptr, String(), 0, nullptr) || pak.GetEntryCount() != (u32)state.range(0))
            state.SkipWithError("pack did not load");
        benchmark::DoNotOptimize(pak.GetEntryCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PakFileLoadDirectory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
