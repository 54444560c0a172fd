#include "EngineCore/LowLevel/Core/Compressor.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <zlib.h>

namespace Halvane {
namespace EngineCore {

u32 Compressor::GetCompressBound(u32 n)
{
    const u64 bound = (u64)n + n / 1000 + 32;
    // zlib's own bound is slightly larger for tiny inputs; take the larger.
    const u64 zbound = compressBound((uLong)n);
    const u64 b = bound > zbound ? bound : zbound;
    return b > 0xFFFFFFFFull ? 0 : (u32)b;
}

bool Compressor::CompressZLIB(const void* src, u32 srcLength, void* dst, u32* dstLength)
{
    if (!dstLength || !dst || (!src && srcLength))
        return false;
    uLongf out = *dstLength;
    const int rc = compress2(static_cast<Bytef*>(dst), &out, static_cast<const Bytef*>(src), srcLength, 9);
    if (rc != Z_OK)
        return false;
    *dstLength = (u32)out;
    return true;
}

bool Compressor::DecompressZLIB(const void* src, u32 srcLength, void* dst, u32* dstLength, const char** failure)
{
    if (!dstLength || !src || !srcLength)
    {
        if (failure)
            *failure = "there is no data";
        return false;
    }
    uLongf out = *dstLength;
    // A null destination is only sound for a capacity of 0.
    static Bytef sDummy;
    Bytef* d = dst ? static_cast<Bytef*>(dst) : &sDummy;
    if (!dst)
        out = 0;
    const int rc = uncompress(d, &out, static_cast<const Bytef*>(src), srcLength);
    if (rc != Z_OK)
    {
        // uncompress reports a stream cut short as a data error and a full
        // destination as a buffer error.
        if (failure)
            *failure = rc == Z_DATA_ERROR  ? "the zlib data is corrupt or cut short"
                       : rc == Z_BUF_ERROR ? "the zlib data inflates to more bytes than that"
                       : rc == Z_MEM_ERROR ? "zlib ran out of memory"
                                           : "zlib failed";
        return false;
    }
    *dstLength = (u32)out;
    return true;
}

bool Compressor::CompressUCL(const void*, u32, void*, u32*)
{
    Log::Warning(LogCategory::kNone, "UCL compression not supported anymore, use ZLIB instead...");
    return false;
}

namespace {

// Bit reader of the NRV2B stream: an 8-bit buffer refilled from the source
// one byte at a time; a refill past the end of the source is a failure.
struct BitReader
{
    const u8* src;
    u32 srcLength;
    u32 ip;
    u32 bb;
    bool failed;

    u32 Next()
    {
        if (bb & 0x7F)
            bb *= 2;
        else
        {
            if (ip >= srcLength)
            {
                failed = true;
                return 0;
            }
            bb = (u32)src[ip++] * 2 + 1;
        }
        return (bb >> 8) & 1;
    }

    // An interleaved gamma code: value grows by one data bit per step until
    // a stop bit. False (the stream is bad) when the source runs out or
    // value reaches limit.
    bool Gamma(u32& value, u32 limit)
    {
        for (;;)
        {
            value = value * 2 + Next();
            if (failed || ip >= srcLength || value >= limit)
                return false;
            const u32 stop = Next();
            if (failed)
                return false;
            if (stop)
                return true;
        }
    }
};

} // namespace

bool Compressor::DecompressUCL(const void* srcBytes, u32 srcLength, void* dstBytes, u32* dstLength)
{
    if (!dstLength)
        return false;
    const u32 capacity = dstBytes ? *dstLength : 0;
    u8* dst = static_cast<u8*>(dstBytes);
    BitReader in{static_cast<const u8*>(srcBytes), srcBytes ? srcLength : 0, 0, 0, false};
    u32 op = 0;
    u32 last = 1;

    for (;;)
    {
        // Literals.
        for (;;)
        {
            const u32 bit = in.Next();
            if (in.failed)
                goto fail;
            if (!bit)
                break;
            if (in.ip >= in.srcLength || op >= capacity)
                goto fail;
            dst[op++] = in.src[in.ip++];
        }

        // Offset prefix.
        u32 off = 1;
        if (!in.Gamma(off, 0x1000003u))
            goto fail;

        if (off == 2)
            off = last;
        else
        {
            if (in.ip >= in.srcLength)
                goto fail;
            off = (off - 3) * 256u + in.src[in.ip++];
            if (off == 0xFFFFFFFFu)
                break; // end code
            off += 1;
            last = off;
        }

        // Length.
        u32 len = in.Next();
        len = len * 2 + in.Next();
        if (in.failed)
            goto fail;
        if (len == 0)
        {
            len = 1;
            if (!in.Gamma(len, capacity))
                goto fail;
            len += 2;
        }
        if (off > 0xD00)
            len += 1;

        // The copy below writes len + 1 bytes: all of them must fit.
        if ((u64)op + len + 1 > capacity || off > op)
            goto fail;
        // Byte by byte: source and destination may overlap, which repeats
        // short patterns (offset 1 repeats the last byte).
        {
            const u8* from = dst + op - off;
            for (u32 i = 0; i <= len; ++i)
                dst[op + i] = from[i];
        }
        op += len + 1;
    }

    *dstLength = op;
    return in.ip == in.srcLength;

fail:
    *dstLength = op;
    return false;
}

} // namespace EngineCore
} // namespace Halvane
