#include "EngineCore/External/LUA/LUAChunkCheck.h"

#include <cstddef>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Sizes of the loader's values on this platform, as its header states them
// (the engine's Lua 5.1 counts in doubles).
const u8 kSizeInt = (u8)sizeof(int);
const u8 kSizeSize = (u8)sizeof(size_t);
const u8 kSizeInstruction = 4;
const u8 kSizeNumber = (u8)sizeof(double);
const u32 kHeaderSize = 12;

// Constant types of Lua 5.1.
enum
{
    kTypeNil = 0,
    kTypeBoolean = 1,
    kTypeNumber = 3,
    kTypeString = 4
};

// The smallest function prototype: an absent source, two line numbers, four
// bytes, then six counts of zero (code, constants, prototypes, line info,
// locals, upvalues).
const u32 kMinFunctionSize = kSizeSize + 2 * kSizeInt + 4 + 6 * kSizeInt;
// The smallest local variable: an absent name and two pcs.
const u32 kMinLocalSize = kSizeSize + 2 * kSizeInt;

class ChunkReader
{
public:
    ChunkReader(const u8* bytes, u32 size) : m_pBytes(bytes), m_iSize(size), m_iPos(0), m_pReason(nullptr) {}

    bool Fail(const char* reason)
    {
        if (!m_pReason)
            m_pReason = reason;
        return false;
    }
    const char* GetReason() const { return m_pReason; }
    u32 Left() const { return m_iSize - m_iPos; }

    bool Skip(u64 n, const char* what)
    {
        if (n > Left())
            return Fail(what);
        m_iPos += (u32)n;
        return true;
    }
    bool Byte(u8& out)
    {
        if (Left() < 1)
            return Fail("truncated");
        out = m_pBytes[m_iPos++];
        return true;
    }
    // A non-negative int, as the loader wants it.
    bool Int(u32& out)
    {
        int v;
        if (Left() < kSizeInt)
            return Fail("truncated");
        std::memcpy(&v, m_pBytes + m_iPos, kSizeInt);
        m_iPos += kSizeInt;
        if (v < 0)
            return Fail("negative count");
        out = (u32)v;
        return true;
    }
    // A count of elements of at least minSize bytes each: all must fit.
    bool Count(u32& out, u32 minSize, const char* what)
    {
        if (!Int(out))
            return false;
        if ((u64)out * minSize > Left())
            return Fail(what);
        return true;
    }
    bool String(const char* what)
    {
        size_t n;
        if (Left() < kSizeSize)
            return Fail("truncated");
        std::memcpy(&n, m_pBytes + m_iPos, kSizeSize);
        m_iPos += kSizeSize;
        return Skip((u64)n, what);
    }

    bool Header()
    {
        static const u8 kExpected[kHeaderSize] = {0x1B, 'L', 'u', 'a', 0x51, 0, 1, kSizeInt, kSizeSize,
                                                  kSizeInstruction, kSizeNumber, 0};
        if (m_iSize < kHeaderSize || std::memcmp(m_pBytes, kExpected, 4) != 0)
            return Fail("not a binary chunk");
        u8 expected[kHeaderSize];
        std::memcpy(expected, kExpected, kHeaderSize);
        const u16 one = 1;
        std::memcpy(&expected[6], &one, 1); // this machine's byte order
        if (std::memcmp(m_pBytes, expected, kHeaderSize) != 0)
            return Fail("header of another Lua version or platform");
        m_iPos = kHeaderSize;
        return true;
    }

    // One prototype and, one level deeper each, the prototypes inside it.
    bool Function(u32 depth)
    {
        if (depth > kLUAChunkMaxNesting)
            return Fail("functions nested too deep");
        u32 n;
        u8 b;
        if (!String("source size past the end") || !Int(n) || !Int(n))
            return false;
        for (int i = 0; i < 4; ++i)
            if (!Byte(b))
                return false;
        if (!Count(n, kSizeInstruction, "code size past the end") || !Skip((u64)n * kSizeInstruction, "truncated"))
            return false;
        // Constants: a type byte each, then its value.
        if (!Count(n, 1, "constant count past the end"))
            return false;
        for (u32 i = 0; i < n; ++i)
        {
            if (!Byte(b))
                return false;
            bool ok = true;
            switch (b)
            {
            case kTypeNil: break;
            case kTypeBoolean: ok = Skip(1, "truncated"); break;
            case kTypeNumber: ok = Skip(kSizeNumber, "truncated"); break;
            case kTypeString: ok = String("constant size past the end"); break;
            default: return Fail("bad constant type");
            }
            if (!ok)
                return false;
        }
        if (!Count(n, kMinFunctionSize, "function count past the end"))
            return false;
        for (u32 i = 0; i < n; ++i)
            if (!Function(depth + 1))
                return false;
        // Debug information: line numbers, locals, upvalue names.
        if (!Count(n, kSizeInt, "line info past the end") || !Skip((u64)n * kSizeInt, "truncated"))
            return false;
        if (!Count(n, kMinLocalSize, "local count past the end"))
            return false;
        u32 pc;
        for (u32 i = 0; i < n; ++i)
            if (!String("local name past the end") || !Int(pc) || !Int(pc))
                return false;
        if (!Count(n, kSizeSize, "upvalue count past the end"))
            return false;
        for (u32 i = 0; i < n; ++i)
            if (!String("upvalue name past the end"))
                return false;
        return true;
    }

private:
    const u8* m_pBytes;
    u32 m_iSize;
    u32 m_iPos;
    const char* m_pReason;
};

} // namespace

bool LUAChunk_Check(const void* bytes, u32 size, const char** reason)
{
    ChunkReader reader(static_cast<const u8*>(bytes), bytes ? size : 0);
    // Bytes after the chunk are never read by the loader: they are left
    // alone, as the loader leaves them.
    const bool ok = reader.Header() && reader.Function(1);
    if (reason)
        *reason = ok ? nullptr : reader.GetReason();
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
