// Small pack fixtures for the file-layer tests: built with the engine's own
// builder, or assembled byte by byte where a test needs a malformed or old
// pack that the builder does not write.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace QovTest {

using Halvane::EngineCore::u16;
using Halvane::EngineCore::u32;
using Halvane::EngineCore::u8;

inline Halvane::EngineCore::Buffer MakeBuffer(const std::string& bytes)
{
    Halvane::EngineCore::Buffer b;
    b.AddData((u32)bytes.size(), bytes.data());
    return b;
}

inline std::string ToString(const Halvane::EngineCore::Buffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// n random bytes from a seed.
inline std::string Random(size_t n, u32 seed)
{
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

// A level-9 zlib stream of in.
inline std::string Zlib(const std::string& in)
{
    std::string out(Halvane::EngineCore::Compressor::GetCompressBound((u32)in.size()), 0);
    u32 n = (u32)out.size();
    Halvane::EngineCore::Compressor::CompressZLIB(in.data(), (u32)in.size(), &out[0], &n);
    out.resize(n);
    return out;
}

// One record of a hand-made pack; data holds the bytes as stored (before
// scrambling).
struct RawRecord
{
    std::string name;
    std::string data;
    u32 uncompressedSize;
    u16 flags;
    // Overrides for malformed records (kept when 0xFFFFFFFF).
    u32 offset = 0xFFFFFFFFu;
    u32 storedSize = 0xFFFFFFFFu;
    u32 checksum = 0xFFFFFFFFu;
    bool share = false; // reuse the previous record's bytes and offset
    bool headOnly = false; // scramble the first 4,096 bytes only, whatever the flags say
};

inline void PutU32(std::string& s, u32 v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back((char)(v >> (8 * i)));
}

// Assembles a pack: version, records, scrambling as the version does it.
// headerTweak may change the 25 header bytes after they are made.
struct RawPack
{
    u8 version = 5;
    u32 labelLength = 8;
    std::vector<RawRecord> records;
    bool scramble = true;
    bool badDirectoryChecksum = false;
    u32 countOverride = 0xFFFFFFFFu;
    u32 dataStartOverride = 0xFFFFFFFFu;

    std::string Build() const
    {
        std::string directory, data;
        std::vector<u32> offsets;
        for (const RawRecord& r : records)
        {
            u32 offset = (u32)data.size();
            if (r.share && !offsets.empty())
                offset = offsets.back();
            else
                data += r.data;
            offsets.push_back(offset);
            PutU32(directory, (u32)r.name.size());
            directory += r.name;
            PutU32(directory, r.offset != 0xFFFFFFFFu ? r.offset : offset);
            PutU32(directory, r.storedSize != 0xFFFFFFFFu ? r.storedSize : (u32)r.data.size());
            PutU32(directory, r.uncompressedSize);
            PutU32(directory, r.checksum != 0xFFFFFFFFu ? r.checksum
                                                        : Halvane::EngineCore::Crc32::Compute((u32)r.data.size(), r.data.data()));
            directory.push_back((char)(r.flags & 0xFF));
            directory.push_back((char)(r.flags >> 8));
        }
        u32 checksum = Halvane::EngineCore::Crc32::Compute((u32)directory.size(), directory.data());
        if (badDirectoryChecksum)
            checksum ^= 1;
        const u8 key[4] = {(u8)checksum, (u8)(checksum >> 8), (u8)(checksum >> 16), (u8)(checksum >> 24)};
        if (scramble)
        {
            for (size_t i = 0; i < directory.size(); ++i)
                directory[i] ^= key[i % 4];
            // Entry data: versions 1 to 3 continue the key through the data;
            // version 4 on scramble compressed entries whole and stored ones
            // in their first 4,096 bytes.
            for (size_t k = 0; k < records.size(); ++k)
            {
                const RawRecord& r = records[k];
                if (r.share)
                    continue;
                const size_t at = offsets[k];
                size_t n = r.data.size();
                size_t phase = 0;
                if (version <= 3)
                    phase = (directory.size() + at) % 4;
                else if ((r.flags & 2) || r.headOnly)
                    n = n < 4096 ? n : 4096;
                for (size_t i = 0; i < n; ++i)
                    data[at + i] ^= key[(phase + i) % 4];
            }
        }
        std::string pack;
        pack.push_back((char)version);
        PutU32(pack, labelLength);
        pack += "    test";
        PutU32(pack, checksum);
        PutU32(pack, countOverride != 0xFFFFFFFFu ? countOverride : (u32)records.size());
        PutU32(pack, dataStartOverride != 0xFFFFFFFFu ? dataStartOverride : (u32)(25 + directory.size()));
        return pack + directory + data;
    }
};

} // namespace QovTest
