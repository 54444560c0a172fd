#include "EngineCore/LowLevel/Core/CommandBuffer.h"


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
        return false;
    // Both pieces or neither: reserve first, so a failure leaves no half record.
    if (!Reserve(GetSize() + 4 + (u32)n))
        return false;
    Write_uint32((u32)n);
    return AddData((u32)n, text);
}

// --- Readers ------------------------------------------------------------------

bool CommandBuffer::ReadBytes(void* out, u32 n)
{
    // The byte at p is data[p] inside the data and data[0] past its end; the
    // cursor advances by one either way. An empty buffer has no byte 0: its
    // reads give zeros (its data pointer is null).
    const u8* data = GetData();
    const u32 size = GetSize();
    u8* bytes = static_cast<u8*>(out);
    bool inside = true;
    for (u32 i = 0; i < n; ++i)
    {
        const u64 at = (u64)m_iReadOffset + i;
        if (at < size)
            bytes[i] = data[at];
        else
        {
            bytes[i] = size ? data[0] : 0;
            inside = false;
        }
    }
    m_iReadOffset += n;
    if (!inside)
        m_bReadFailed = true;
    return inside;
}

bool CommandBuffer::Read_uint8(u8& out)
{
    return ReadBytes(&out, 1);
}

bool CommandBuffer::Read_uint16(u16& out)
{
    u8 b[2];
    const bool inside = ReadBytes(b, 2);
    out = (u16)GetLE(b, 2);
    return inside;
}

bool CommandBuffer::Read_uint32(u32& out)
{
    u8 b[4];
    const bool inside = ReadBytes(b, 4);
    out = (u32)GetLE(b, 4);
    return inside;
}

bool CommandBuffer::Read_int32(i32& out)
{
    u32 v;
    const bool inside = Read_uint32(v);
    out = (i32)v;
    return inside;
}

bool CommandBuffer::Read_float(f32& out)
{
    u32 v;
    const bool inside = Read_uint32(v);
    std::memcpy(&out, &v, 4);
    return inside;
}

bool CommandBuffer::Read_pointer(void*& out)
{
    u8 b[kPointerSize];
    const bool inside = ReadBytes(b, kPointerSize);
    out = (void*)(uintptr_t)GetLE(b, kPointerSize);
    return inside;
}

bool CommandBuffer::Read_string(const char*& out)
{
    u32 length;
    bool inside = Read_uint32(length);
    const u32 size = GetSize();
    const char* data = reinterpret_cast<const char*>(GetData());
    const char* text = m_iReadOffset < size ? data + m_iReadOffset : data;
    inside = inside && (u64)m_iReadOffset + length <= size;
    // The text must end inside the data: a text without its zero there would
    // be read past the end of the buffer by whoever uses it.
    if (!size || !std::memchr(text, 0, (size_t)(data + size - text)))
    {
        text = "";
        inside = false;
    }
    out = text;
    m_iReadOffset += length;
    if (!inside)
        m_bReadFailed = true;
    return inside;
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
