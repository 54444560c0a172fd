// Checksums and digests of 1 MB: Crc32::Compute against zlib's crc32, and
// Md5 / Sha1 against OpenSSL's (when OpenSSL is there).
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/Sha1.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#if QOV_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const std::vector<u8>& Data()
{
    // Built once, on the first call, and shared by the benchmarks here, so both sides of a
    // comparison hash the same bytes. The fixed seed 7 repeats those bytes on every run.
    static std::vector<u8> data = [] {
        std::vector<u8> d(1 << 20);
        std::mt19937 rng(7);
        for (u8& b : d)
            b = (u8)rng();
        return d;
    }();
    return data;
}

void BM_Crc32Compute(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32::Compute((u32)d.size(), d.data()));
    // Bytes are iterations times buffer size: 100 iterations count as 104,857,600 bytes, from
    // which the library derives the throughput.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_Crc32Compute);

// The eight-table loop, for processors without carry-less multiplication.
void BM_Crc32Tables(benchmark::State& state)
{
    // The switch is a static call that outlives this function, so it is set back to true
    // afterwards; otherwise a later BM_Crc32Compute run would time the tables. Both calls sit
    // outside the timed loop.
    Crc32::UseProcessorFolding(false);
    BM_Crc32Compute(state);
    Crc32::UseProcessorFolding(true);
}
BENCHMARK(BM_Crc32Tables);

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& d = Data();
    // 0 is zlib's starting value for a new checksum, so no iteration continues from the last one.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, d.data(), (uInt)d.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_ZlibCrc32);

void BM_Md5(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
    {
        // A new context each time makes every iteration a whole digest, with set-up and final
        // padding included in the time.
        Md5::MD5_CTX ctx;
        u8 digest[16];
        Md5::MD5Init(&ctx);
        Md5::MD5Update(&ctx, d.data(), (u32)d.size());
        Md5::MD5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_Md5);

void BM_Sha1(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
    {
        SHA1Context ctx;
        SHA1Reset(&ctx);
        SHA1Input(&ctx, d.data(), (u32)d.size());
        benchmark::DoNotOptimize(SHA1Result(&ctx));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_Sha1);

// The portable rounds, for processors without SHA instructions.
void BM_Sha1Portable(benchmark::State& state)
{
    // Same pattern as BM_Crc32Tables: switch off, run the shared body, switch back on.
    Sha1::UseProcessorExtensions(false);
    BM_Sha1(state);
    Sha1::UseProcessorExtensions(true);
}
BENCHMARK(BM_Sha1Portable);

#if QOV_HAVE_OPENSSL
void Digest(benchmark::State& state, const EVP_MD* md)
{
    const auto& d = Data();
    // Room for the longest digest EVP supports; MD5 fills 16 bytes and SHA-1 fills 20, and n
    // receives that length.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state)
    {
        EVP_Digest(d.data(), d.size(), out, &n, md, nullptr);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
void BM_OpensslMd5(benchmark::State& state) { Digest(state, EVP_md5()); }
void BM_OpensslSha1(benchmark::State& state) { Digest(state, EVP_sha1()); }
BENCHMARK(BM_OpensslMd5);
BENCHMARK(BM_OpensslSha1);
#endif

} // namespace
