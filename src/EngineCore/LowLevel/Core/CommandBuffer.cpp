#include "EngineCore/LowLevel/Core/CommandBuffer.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Little-endian bytes of value into out (n bytes).
void PutLE(u8* out, u64 value, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        out[i] = (u8)(value >> (8 * i));
}

u64 GetLE(const u8* in, u32 n)
{
    u64 v = 0;
    for (u32 i = 0; i < n; ++i)
        v |= (u64)in[i] << (8 * i);
    return v;
}

} // namespace

// --- Writers ------------------------------------------------------------------

bool CommandBuffer::Write_uint8(u32 value)
{
    const u8 b = (u8)value;
    return AddData(1, &b);
}

bool CommandBuffer::Write_uint16(u32 value)
{
    u8 b[2];
    PutLE(b, value, 2);
    return AddData(2, b);
}

bool CommandBuffer::Write_uint32(u32 value)
{
    u8 b[4];
    PutLE(b, value, 4);
    return AddData(4, b);
}

bool CommandBuffer::Write_int32(i32 value)
{
    return Write_uint32((u32)value);
}

bool CommandBuffer::Write_float(f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return Write_uint32(bits);
}

bool CommandBuffer::Write_pointer(const void* value)
{
    u8 b[kPointerSize];
    PutLE(b, (u64)(uintptr_t)value, kPointerSize);
    return AddData(kPointerSize, b);
}

bool CommandBuffer::Write_string(const char* text)
{
    if (!text)
        return Write_uint32(0);
    const size_t n = std::strlen(text) + 1;
    if ((u64)n + 4 > 0xFFFFFFFFull)
    {
        Log::ErrorF(LogCategory::kNone, "CommandBuffer : text of %zu bytes is too long", n);
        return false;
    }
    // Both pieces or neither: reserve first, so a failure leaves no half record.
    if (!Reserve(GetSize() + 4 + (u32)n))
        return false;
    Write_uint32((u32)n);
    return AddData((u32)n, text);
}

// --- Readers ------------------------------------------------------------------

bool CommandBuffer::Fail()
{
    if (!m_bReadFailed)
        Log::WarningF(LogCategory::kNone, "CommandBuffer : read past the end of the data (cursor %u, %u bytes)",
                      m_iReadOffset, GetSize());
    m_bReadFailed = true;
    return false;
}

bool CommandBuffer::ReadBytes(void* out, u32 n)
{
    if (GetReadRemaining() < n || m_iReadOffset > GetSize())
        return Fail();
    std::memcpy(out, GetData() + m_iReadOffset, n);
    m_iReadOffset += n;
    return true;
}

bool CommandBuffer::Read_uint8(u8& out)
{
    return ReadBytes(&out, 1);
}

bool CommandBuffer::Read_uint16(u16& out)
{
    u8 b[2];
    if (!ReadBytes(b, 2))
        return false;
    out = (u16)GetLE(b, 2);
    return true;
}

bool CommandBuffer::Read_uint32(u32& out)
{
    u8 b[4];
    if (!ReadBytes(b, 4))
        return false;
    out = (u32)GetLE(b, 4);
    return true;
}

bool CommandBuffer::Read_int32(i32& out)
{
    u32 v;
    if (!Read_uint32(v))
        return false;
    out = (i32)v;
    return true;
}

bool CommandBuffer::Read_float(f32& out)
{
    u32 v;
    if (!Read_uint32(v))
        return false;
    std::memcpy(&out, &v, 4);
    return true;
}

bool CommandBuffer::Read_pointer(void*& out)
{
    u8 b[kPointerSize];
    if (!ReadBytes(b, kPointerSize))
        return false;
    out = (void*)(uintptr_t)GetLE(b, kPointerSize);
    return true;
}

bool CommandBuffer::Read_string(const char*& out)
{
    const u32 start = m_iReadOffset;
    u32 length;
    if (!Read_uint32(length))
        return false;
    if (length == 0)
    {
        out = nullptr;
        return true;
    }
    // The text and its terminating zero must both lie inside the data.
    if (GetReadRemaining() < length || GetData()[m_iReadOffset + length - 1] != 0)
    {
        m_iReadOffset = start;
        return Fail();
    }
    out = reinterpret_cast<const char*>(GetData() + m_iReadOffset);
    m_iReadOffset += length;
    return true;
}

u8 CommandBuffer::Read_uint8()
{
    return ValueOf<u8>(&CommandBuffer::Read_uint8);
}

u16 CommandBuffer::Read_uint16()
{
    return ValueOf<u16>(&CommandBuffer::Read_uint16);
}

u32 CommandBuffer::Read_uint32()
{
    return ValueOf<u32>(&CommandBuffer::Read_uint32);
}

i32 CommandBuffer::Read_int32()
{
    return ValueOf<i32>(&CommandBuffer::Read_int32);
}

f32 CommandBuffer::Read_float()
{
    return ValueOf<f32>(&CommandBuffer::Read_float);
}

void* CommandBuffer::Read_pointer()
{
    return ValueOf<void*>(&CommandBuffer::Read_pointer);
}

const char* CommandBuffer::Read_string()
{
    return ValueOf<const char*>(&CommandBuffer::Read_string);
}

} // namespace EngineCore
} // namespace Halvane
