// Fuzz target: PakFile::LoadPakFile and IsValid on arbitrary bytes, then
// every read a loaded pack offers (whole, windows, the worker's read, the
// checksum query). Half of the inputs first get valid checksums and
// scrambling, so that mutations reach the directory parser and the entry
// readers instead of stopping at the directory checksum.
// With QOV_FUZZ_MAKE_SEEDS=<folder> set, writes seed inputs (packs made by
// the builder) into that folder and exits.
// fuzz-libs: QovCore
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

u32 Load32(const std::vector<u8>& b, size_t at)
{
    return (u32)b[at] | ((u32)b[at + 1] << 8) | ((u32)b[at + 2] << 16) | ((u32)b[at + 3] << 24);
}

void Store32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (u8)(v >> (8 * i));
}

// Treats the input as a pack in the clear and scrambles it the way a
// builder would, with checksums that match.
void FixUp(std::vector<u8>& b)
{
    if (b.size() < 25)
        return;
    const u8 version = b[0];
    u64 dataStart = Load32(b, 21);
    if (dataStart < 25 || dataStart > b.size())
        return;
    const size_t dirLength = (size_t)dataStart - 25;
    // Entry checksums and data scrambling, record by record, as far as the
    // records parse.
    std::vector<u32> done;
    size_t pos = 25;
    const u32 count = Load32(b, 17);
    u32 key = 0;
    std::vector<std::pair<size_t, size_t>> records; // checksum position, record index
    for (u32 i = 0; i < count && i < 4096; ++i)
    {
        if (pos + 4 > dataStart)
            break;
        const u32 n = Load32(b, pos);
        if ((u64)pos + 4 + n + 18 > dataStart)
            break;
        pos += 4 + n;
        const u32 offset = Load32(b, pos), stored = Load32(b, pos + 4);
        const u16 flags = (u16)(b[pos + 16] | (b[pos + 17] << 8));
        if ((u64)dataStart + offset + stored <= b.size())
            Store32(b, pos + 12, Crc32::Compute(stored, b.data() + dataStart + offset));
        records.push_back({pos, (size_t)flags});
        pos += 18;
    }
    key = Crc32::Compute((u32)dirLength, b.data() + 25);
    Store32(b, 13, key);
    const u8 k[4] = {(u8)key, (u8)(key >> 8), (u8)(key >> 16), (u8)(key >> 24)};
    for (const auto& r : records)
    {
        const u32 offset = Load32(b, r.first), stored = Load32(b, r.first + 4);
        if ((u64)dataStart + offset + stored > b.size())
            continue;
        bool seen = false;
        for (u32 d : done)
            seen = seen || d == offset;
        if (seen)
            continue;
        done.push_back(offset);
        size_t n = stored, phase = 0;
        if (version <= 3)
            phase = (dirLength + offset) % 4;
        else if (r.second & 2)
            n = n < 4096 ? n : 4096;
        for (size_t i = 0; i < n; ++i)
            b[dataStart + offset + i] ^= k[(phase + i) % 4];
    }
    for (size_t i = 0; i < dirLength; ++i)
        b[25 + i] ^= k[i % 4];
}

int OpenMemoryFile()
{
    static int fd = -1;
    if (fd < 0)
        fd = memfd_create("qov-fuzz-pack", 0);
    return fd;
}

// Seed inputs: packs from the builder, each behind a mode byte of 0 (the
// pack as it is). The builder writes into a scratch folder beside them.
void MakeSeeds(const char* folder)
{
    std::string scratch = std::string(folder) + "/.build-XXXXXX";
    if (!mkdtemp(&scratch[0]))
        std::exit(1);
    setenv("TEMP", scratch.c_str(), 1);
    const char* texts[] = {"alpha beta gamma delta alpha beta gamma delta", "x", ""};
    for (int variant = 0; variant < 3; ++variant)
    {
        PakFile builder;
        const std::string name = std::string("seed") + std::to_string(variant);
        builder.SetPath(String(name.c_str()));
        for (int i = 0; i < 3; ++i)
        {
            Buffer b;
            b.AddData((u32)std::strlen(texts[i]), texts[i]);
            builder.AddFile(String((std::string("Games/G") + std::to_string(i) + ".gam").c_str()), b, variant == 1);
        }
        std::string big(9000, 'b');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = (char)(i * 7 + variant);
        Buffer b;
        b.AddData((u32)big.size(), big.data());
        builder.AddFile(String("Music/big.ogg"), b, true);
        builder.AddFile(String("Music/copy.ogg"), b, true);
        builder.AddFile(String("Data/packed.bin"), b, false);
        if (!builder.BuildPakFile(String(""), String(scratch.c_str()), false, true))
            std::exit(1);
        const std::string built = scratch + "/" + name + ".qpk";
        FILE* in = std::fopen(built.c_str(), "rb");
        FILE* out = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
        if (!in || !out || std::fputc(0, out) == EOF)
            std::exit(1);
        int c;
        while ((c = std::fgetc(in)) != EOF)
            std::fputc(c, out);
        std::fclose(in);
        if (std::fclose(out) != 0)
            std::exit(1);
        unlink(built.c_str());
    }
    if (rmdir(scratch.c_str()) != 0)
        std::exit(1);
    std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Crc32::Init();
    if (const char* seeds = std::getenv("QOV_FUZZ_MAKE_SEEDS"))
        MakeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = OpenMemoryFile();
    if (fd < 0 || size < 1)
        return 0;
    // The first byte chooses the mode; the rest is the file.
    std::vector<u8> bytes(data + 1, data + size);
    const bool fix = data[0] & 1;
    const u32 baseOffset = (data[0] & 2) ? 3 : 0;
    if (fix)
    {
        std::vector<u8> body(bytes.begin() + (baseOffset < bytes.size() ? baseOffset : bytes.size()), bytes.end());
        FixUp(body);
        bytes.resize(bytes.size() - body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    if (ftruncate(fd, 0) != 0 || (bytes.size() && pwrite(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size()))
        return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

    PakFile::IsValid(String(path), baseOffset);
    PakFile pak;
    String game("Games/");
    if (!pak.LoadPakFile(String(path), &game, String("gam"), baseOffset, nullptr))
        return 0;
    pak.SetUsePakSystem(true);
    static Buffer work;
    work.Reserve(FileManager::kMaxEntrySize);
    for (u32 i = 0; i < pak.GetEntryCount(); ++i)
    {
        const String name = pak.GetEntryNameString(*pak.GetEntryAt(i));
        Buffer out;
        u32 got = 0;
        pak.OpenFile(name, &out, got, 0, 0);
        pak.OpenFile(name, &out, got, 0, 5000);
        pak.OpenFile(name, &out, got, 5000, 300);
        pak.OpenFile(name, &out, got, 100, 300);
        pak.GetCRCFile(name);
        Buffer worker;
        worker.Reserve(FileManager::kMaxEntrySize);
        PakFile::WorkerName wname;
        if (wname.Assign(name.CStr()))
            pak.StaticOpenFile(wname, &worker, 0, 0, work);
    }
    return 0;
}
