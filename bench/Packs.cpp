// Reading every entry of a 20 MB content pack through PakFile::OpenFile,
// against zlib's uncompress of the same compressed bytes already in memory
// (the work that cannot be avoided). The ratio uncompress / OpenFile is the
// share of the pack reader's time spent inflating.
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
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

// Loading a pack's directory alone: packs of 1,000, 10,000 and 100,000 tiny
// entries with resource-like names, against a plain reader doing the same
// work (read, unscramble, checksum, parse, key by name CRC, sort). The
// directory's work should grow with its entry count, not with its square:
// compare the arguments' times. The program runs under the player's
// allocator policy, which keeps freed memory for reuse (Support/
// BenchMain.cpp). How the C library's allocator hands memory back under its
// own default settings shows when they are asked for through the
// environment, which then wins over the policy:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072:glibc.malloc.top_pad=131072
// (the defaults pinned: unpinned, the earlier fixtures' large blocks raise
// them for the rest of the run; glibc.malloc.perturb=0 alone leaves them
// unpinned).
struct DirectoryFixture
{
    std::string folder;
    std::string path;
    u32 count = 0; // entries the builder took (two names may share a CRC-32)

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
        count = builder.GetEntryCount();
        builder.BuildPakFile(String(""), String(folder.c_str()), false, true);
        path = folder + "/" + label + ".qpk";
    }
    ~DirectoryFixture()
    {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

// Each pack is made once, on first use, for both sides.
const DirectoryFixture& DirectoryOf(int64_t entries)
{
    static DirectoryFixture small(1000), large(10000), huge(100000);
    return entries == 1000 ? small : entries == 10000 ? large : huge;
}

void BM_PakFileLoadDirectory(benchmark::State& state)
{
    const DirectoryFixture& fx = DirectoryOf(state.range(0));
    const String path(fx.path.c_str());
    for (auto _ : state)
    {
        PakFile pak;
        if (!pak.LoadPakFile(path, nullptr, String(), 0, nullptr) || pak.GetEntryCount() != fx.count)
            state.SkipWithError("pack did not load");
        benchmark::DoNotOptimize(pak.GetEntryCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PakFileLoadDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The plain reader: the same pack, read whole into a vector, unscrambled,
// checked against zlib's CRC-32, its records parsed into entries keyed by
// the CRC-32 of their names and sorted by key, the first of a key kept.
struct RawEntry
{
    u32 key;
    std::string name;
    u32 offset, storedSize, uncompressedSize, checksum;
    u16 flags;
};

u32 LoadLE32(const u8* p)
{
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

bool RawLoadDirectory(const std::string& path, std::vector<RawEntry>& entries)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    u8 header[25];
    bool ok = pread(fd, header, 25, 0) == 25;
    const u32 checksum = LoadLE32(header + 13), count = LoadLE32(header + 17), length = LoadLE32(header + 21) - 25;
    std::vector<u8> directory(length);
    ok = ok && pread(fd, directory.data(), length, 25) == (ssize_t)length;
    close(fd);
    if (!ok)
        return false;
    for (u32 i = 0; i < length; ++i)
        directory[i] ^= (u8)(checksum >> (8 * (i % 4)));
    if (crc32(0, directory.data(), length) != checksum)
        return false;
    entries.clear();
    entries.reserve(count);
    u32 pos = 0;
    for (u32 i = 0; i < count; ++i)
    {
        if (length - pos < 4)
            return false;
        const u32 n = LoadLE32(&directory[pos]);
        pos += 4;
        if ((u64)n + 18 > length - pos)
            return false;
        const u8* name = &directory[pos];
        const u8* f = name + n;
        entries.push_back({(u32)crc32(0, name, n), std::string(reinterpret_cast<const char*>(name), n), LoadLE32(f),
                           LoadLE32(f + 4), LoadLE32(f + 8), LoadLE32(f + 12), (u16)(f[16] | (f[17] << 8))});
        pos += n + 18;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) { return a.key < b.key; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const RawEntry& a, const RawEntry& b) { return a.key == b.key; }),
                  entries.end());
    return true;
}

void BM_RawLoadDirectory(benchmark::State& state)
{
    const DirectoryFixture& fx = DirectoryOf(state.range(0));
    for (auto _ : state)
    {
        std::vector<RawEntry> entries;
        if (!RawLoadDirectory(fx.path, entries) || entries.size() != fx.count)
            state.SkipWithError("pack did not load");
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawLoadDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
