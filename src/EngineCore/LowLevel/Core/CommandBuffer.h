// A Buffer with a read cursor: typed values written at the end and read back
// in order (AI message records, HUD action programs, network payloads).
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// Encoding, little-endian, no padding:
//   8/16/32-bit values and floats: 1, 2 or 4 bytes;
//   pointer: sizeof(void*) bytes, meaningful only inside this process;
//   string: u32 L = text length + 1 (the terminating zero counts), or 0 for
//           a null text; then the L bytes of the text and its zero.
// Readers take each byte at position p from data[p] when p lies inside the
// data and from data[0] past its end (zero in an empty buffer), and always
// advance the cursor by the value's size; a string reader advances by its
// length word L and points at the cursor (at the start of the buffer once
// the cursor is at or past the end). A reader that went past the end returns
// false in the checked forms and raises the read failure flag, which stays
// up until ClearReadFailure. A string pointer always ends inside the data:
// when no zero follows it there, the reader gives "" instead.
class CommandBuffer : public Buffer
{
public:
    static constexpr u32 kPointerSize = (u32)sizeof(void*);

    CommandBuffer() : m_iReadOffset(0), m_bReadFailed(false) {}

    u32 GetReadOffset() const { return m_iReadOffset; }
    // Moves the cursor; past the end every read fails (and reads data[0]).
    void SetReadOffset(u32 offset) { m_iReadOffset = offset; }
    // Bytes between the cursor and the end of the data.
    u32 GetReadRemaining() const { return m_iReadOffset < GetSize() ? GetSize() - m_iReadOffset : 0; }
    bool HasReadFailed() const { return m_bReadFailed; }
    void ClearReadFailure() { m_bReadFailed = false; }

    // Writers append at the end; they return false only when out of memory.
    bool Write_uint8(u32 value);
    bool Write_uint16(u32 value);
    bool Write_uint32(u32 value);
    bool Write_int32(i32 value);
    bool Write_float(f32 value);
    bool Write_pointer(const void* value);
    bool Write_string(const char* text);

    // Checked readers: false (failure flag raised) when the value does not
    // lie inside the data; out and the cursor follow the byte rule anyway.
    bool Read_uint8(u8& out);
    bool Read_uint16(u16& out);
    bool Read_uint32(u32& out);
    bool Read_int32(i32& out);
    bool Read_float(f32& out);
    bool Read_pointer(void*& out);
    // out points into the buffer (owned by it), also for a length word of 0.
    bool Read_string(const char*& out);

    // Value forms of the same readers (see HasReadFailed).
    u8 Read_uint8();
    u16 Read_uint16();
    u32 Read_uint32();
    i32 Read_int32();
    f32 Read_float();
    void* Read_pointer();
    const char* Read_string();

private:
    // Copies n bytes by the byte rule to out and advances; false when one
    // of them lay past the end.
    bool ReadBytes(void* out, u32 n);
    template <typename T> T ValueOf(bool (CommandBuffer::*read)(T&))
    {
        T value{};
        (this->*read)(value);
        return value;
    }

    u32 m_iReadOffset;
    bool m_bReadFailed;
};

} // namespace EngineCore
} // namespace Halvane
