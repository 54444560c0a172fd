// CRC-32 and the zlib and NRV2B paths of Compressor.
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

#include "LogCapture.h"

#include <gtest/gtest.h>
#include <ucl/ucl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// The generator is seeded explicitly, so a failing input can be rebuilt from its seed. Values run
// from 0 to alphabet - 1: 256 allows every byte value, while 4 leaves so few symbols that repeats
// are frequent.
std::vector<u8> RandomBytes(size_t n, u32 seed, int alphabet = 256)
{
    std::mt19937 rng(seed);
    std::vector<u8> v(n);
    for (auto& b : v)
        b = (u8)(rng() % alphabet);
    return v;
}

// Text-like data that compresses with long and short matches.
std::vector<u8> Compressible(size_t n, u32 seed)
{
    static const char* words[] = {"mesh ", "texture ", "scene ", "object ", "a", "bb", "\n", "0123456789 "};
    std::mt19937 rng(seed);
    std::vector<u8> v;
    while (v.size() < n)
    {
        // The divisor has to match the number of entries in words.
        const char* w = words[rng() % 8];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    // Whole words are appended, so v may overshoot n; this cuts the last word short to give
    // exactly n bytes.
    v.resize(n);
    return v;
}

std::vector<u8> UclCompress(const std::vector<u8>& in)
{
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    // Data that does not compress grows slightly, so the buffer has slack: 200000 bytes of input
    // get 225256. The real size comes back in outLen and trims the vector afterwards.
    std::vector<u8> out(in.size() + in.size() / 8 + 256);
    ucl_uint outLen = 0;
    const int rc = ucl_nrv2b_99_compress(in.data(), (ucl_uint)in.size(), out.data(), &outLen, nullptr, 10, nullptr, nullptr);
    EXPECT_EQ(rc, UCL_E_OK);
    out.resize(outLen);
    return out;
}

} // namespace

TEST(Crc32Test, KnownValues)
{
    Crc32::Init();
    struct Case
    {
        const char* text;
        u32 crc;
    } cases[] = {{"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}, {"ABC", 0xA3830348u}, {"", 0u}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Crc32::Compute(c.text), c.crc) << c.text;
        // The same text goes through both overloads, one finding the end by the terminator and one
        // given the length.
        EXPECT_EQ(Crc32::Compute((u32)std::strlen(c.text), c.text), c.crc) << c.text;
    }
    EXPECT_EQ(Crc32::Compute(nullptr), 0u);
    EXPECT_EQ(Crc32::Compute(0, nullptr), 0u);
}

TEST(Crc32Test, MatchesZlibAtEveryLengthAndAlignment)
{
    // The 64 spare bytes keep the longest read, 100013 bytes from offset 8, inside the vector.
    const std::vector<u8> data = RandomBytes(100013 + 64, 7);
    // Both the processor's folding (where there is one) and the tables.
    for (bool folding : {true, false})
    {
        Crc32::UseProcessorFolding(folding);
        // Offsets 0 to 8 start the data at every position within an eight-byte word, and the
        // lengths sit on and beside multiples of 8 and 16, where a block loop hands over to its
        // tail.
        for (u32 offset = 0; offset < 9; ++offset)
            for (u32 len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 1000u, 4096u,
                            100013u})
                EXPECT_EQ(Crc32::Compute(len, data.data() + offset),
                          (u32)crc32(0, data.data() + offset, len))
                    << "offset " << offset << " len " << len;
        // Continuing a checksum equals one pass.
        const u32 a = Crc32::Compute(100, data.data());
        // Update takes the finished checksum of bytes 0 to 99 and carries it over the next 200,
        // which must equal one pass over 300.
        EXPECT_EQ(Crc32::Update(a, 200, data.data() + 100), Crc32::Compute(300, data.data()));
        const u32 b = Crc32::Compute(70001, data.data());
        EXPECT_EQ(Crc32::Update(b, 30000, data.data() + 70001), (u32)crc32(0, data.data(), 100001));
    }
    // The setting outlives the loop, which ends with folding off, so it is put back for the tests
    // that follow.
    Crc32::UseProcessorFolding(true);
}

TEST(CompressorTest, ZlibOutputIsIdenticalToCompress2Level9)
{
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(65536), size_t(300000)})
    {
        for (int kind = 0; kind < 2; ++kind)
        {
            const std::vector<u8> in = kind ? RandomBytes(n, (u32)n) : Compressible(n, (u32)n);
            std::vector<u8> ref(compressBound(n));
            // The length is capacity on the way in and bytes written on the way out, as it is for
            // the Compressor calls below.
            uLongf refLen = ref.size();
            ASSERT_EQ(compress2(ref.data(), &refLen, in.data(), n, 9), Z_OK);

            std::vector<u8> out(Compressor::GetCompressBound((u32)n));
            u32 outLen = (u32)out.size();
            ASSERT_TRUE(Compressor::CompressZLIB(in.data(), (u32)n, out.data(), &outLen));
            // Fatal, because the comparison below reads refLen bytes from both buffers.
            ASSERT_EQ(outLen, refLen);
            EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), refLen));

            // The extra byte gives the vector storage even when n is 0. The capacity passed on is
            // still exactly n, so an exact fit has to be enough.
            std::vector<u8> back(n + 1);
            u32 backLen = (u32)n;
            ASSERT_TRUE(Compressor::DecompressZLIB(out.data(), outLen, back.data(), &backLen));
            EXPECT_EQ(backLen, n);
            EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin()));
        }
    }
}

TEST(CompressorTest, ZlibFailuresAreFalse)
{
    const std::vector<u8> in = RandomBytes(1000, 3);
    std::vector<u8> out(2000);
    u32 small = 10;
    EXPECT_FALSE(Compressor::CompressZLIB(in.data(), 1000, out.data(), &small));

    u32 outLen = (u32)out.size();
    ASSERT_TRUE(Compressor::CompressZLIB(in.data(), 1000, out.data(), &outLen));
    std::vector<u8> back(1000);
    u32 tooSmall = 999;
    EXPECT_FALSE(Compressor::DecompressZLIB(out.data(), outLen, back.data(), &tooSmall));
    u32 room = 1000;
    // A zlib stream ends in an Adler-32 of the unpacked bytes, so damage in the middle is caught
    // even where the decoding itself gets through.
    out[outLen / 2] ^= 0x55;
    EXPECT_FALSE(Compressor::DecompressZLIB(out.data(), outLen, back.data(), &room));
    u32 none = 1000;
    EXPECT_FALSE(Compressor::DecompressZLIB(out.data(), 0, back.data(), &none));
}

TEST(CompressorTest, UclCompressionIsRefused)
{
    QovTest::LogCapture log;
    u8 src[4] = {1, 2, 3, 4};
    u8 dst[16] = {0};
    u32 len = sizeof(dst);
    EXPECT_FALSE(Compressor::CompressUCL(src, 4, dst, &len));
    // The buffer started as zeros, so any byte written by the refused call would show here.
    for (u8 b : dst)
        EXPECT_EQ(b, 0);
    EXPECT_TRUE(log.Has("W0 UCL compression not supported anymore, use ZLIB instead..."));
}

TEST(CompressorTest, Nrv2bRoundTripsAndInsistsOnExactEnd)
{
    for (size_t n : {size_t(1), size_t(50), size_t(5000), size_t(200000)})
    {
        // Kind 0 is word text, kind 1 random bytes from four values, and kind 2 random bytes over
        // the full range, which offer hardly any matches.
        for (int kind = 0; kind < 3; ++kind)
        {
            const std::vector<u8> in = kind == 0 ? Compressible(n, (u32)n) : kind == 1 ? RandomBytes(n, (u32)n, 4)
                                                                                     : RandomBytes(n, (u32)n);
            std::vector<u8> packed = UclCompress(in);

            std::vector<u8> out(n);
            u32 len = (u32)n;
            ASSERT_TRUE(Compressor::DecompressUCL(packed.data(), (u32)packed.size(), out.data(), &len));
            ASSERT_EQ(len, n);
            EXPECT_EQ(out, in);

            // One byte of input left over: same bytes, but false.
            std::vector<u8> extra = packed;
            extra.push_back(0);
            // The previous call overwrote len, so the capacity is set again before each decode.
            len = (u32)n;
            EXPECT_FALSE(Compressor::DecompressUCL(extra.data(), (u32)extra.size(), out.data(), &len));
            EXPECT_EQ(len, n);
            EXPECT_EQ(out, in);

            // One byte too little room: false with a partial count.
            std::vector<u8> tight(n - 1 + 1);
            // The vector holds n bytes but only n - 1 are offered. With n = 1 the decoder is given
            // room for 0 bytes and still gets a real pointer.
            len = (u32)n - 1;
            EXPECT_FALSE(Compressor::DecompressUCL(packed.data(), (u32)packed.size(), tight.data(), &len));
            EXPECT_LT(len, n);
            // Whatever was written before the room ran out must be a correct beginning of the
            // input.
            EXPECT_EQ(0, std::memcmp(tight.data(), in.data(), len));
        }
    }
}

TEST(CompressorTest, Nrv2bOffsetOneRepeatsTheLastByte)
{
    std::vector<u8> in(1000, 'z');
    // After 'q' and one literal 'z', the other 998 bytes can be a single match at distance 1.
    // Source and destination then overlap, so the copy must go byte by byte; a block copy would
    // read bytes not yet written.
    in[0] = 'q';
    std::vector<u8> packed = UclCompress(in);
    ASSERT_LT(packed.size(), 40u);
    std::vector<u8> out(1000);
    u32 len = 1000;
    ASSERT_TRUE(Compressor::DecompressUCL(packed.data(), (u32)packed.size(), out.data(), &len));
    EXPECT_EQ(out, in);
}

TEST(CompressorTest, Nrv2bBadInputNeverOverruns)
{
    u8 dummy[8];
    u32 len = sizeof(dummy);
    EXPECT_FALSE(Compressor::DecompressUCL(nullptr, 0, dummy, &len));
    EXPECT_EQ(len, 0u);

    const std::vector<u8> in = Compressible(20000, 11);
    const std::vector<u8> packed = UclCompress(in);
    // Every truncation and a sweep of single-byte changes: the decoder must
    // stay inside its buffers (ASan watches) and never claim success wrongly.
    for (size_t cut = 0; cut < packed.size(); cut += 97)
    {
        // Each prefix gets a vector of its own size, so a read past the cut leaves the allocation
        // instead of landing in the rest of packed.
        std::vector<u8> src(packed.begin(), packed.begin() + cut);
        std::vector<u8> out(in.size());
        u32 n = (u32)out.size();
        EXPECT_FALSE(Compressor::DecompressUCL(src.data(), (u32)src.size(), out.data(), &n));
        EXPECT_LE(n, out.size());
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i)
    {
        std::vector<u8> src = packed;
        // The mask is 1 to 255, never 0, so the chosen byte really changes.
        src[rng() % src.size()] ^= (u8)(1 + rng() % 255);
        // The room varies from nothing to the full size, mixing damaged input with short output.
        std::vector<u8> out(rng() % (in.size() + 1));
        u32 n = (u32)out.size();
        // The result is ignored because raw NRV2B data carries no checksum: a changed literal can
        // decode to the end and merely give other bytes. Only the size limit can be demanded.
        Compressor::DecompressUCL(src.data(), (u32)src.size(), out.data(), &n);
        EXPECT_LE(n, out.size());
    }
}
