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
// Every reader first checks that the whole value (for a string: its length
// word, its bytes and its terminating zero) lies between the cursor and the
// end of the data. When it does not, the reader returns 0 / null (or false
// in the checked forms), leaves the cursor where it was and raises the read
// failure flag, which stays up until ClearReadFailure; records that arrive
// from the network or from files are never read past their end.
class CommandBuffer : public Buffer
{
public:
    static constexpr u32 kPointerSize = (u32)sizeof(void*);

    CommandBuffer() : m_iReadOffset(0), m_bReadFailed(false) {}

    u32 GetReadOffset() const { return m_iReadOffset; }
    // Moves the cursor; a cursor past the end makes every read fail.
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

    // Checked readers: false (cursor unchanged, failure flag raised) when
    // the value does not lie inside the data.
    bool Read_uint8(u8& out);
    bool Read_uint16(u16& out);
    bool Read_uint32(u32& out);
    bool Read_int32(i32& out);
    bool Read_float(f32& out);
    bool Read_pointer(void*& out);
    // out points into the buffer (owned by it) or is null for a null text.
    bool Read_string(const char*& out);

    // Value forms of the same readers: 0 / null on failure (see HasReadFailed).
    u8 Read_uint8();
    u16 Read_uint16();
    u32 Read_uint32();
    i32 Read_int32();
    f32 Read_float();
    void* Read_pointer();
    const char* Read_string();

private:
    // Copies n bytes at the cursor to out and advances, or fails.
    bool ReadBytes(void* out, u32 n);
    bool Fail();
    // The value of a checked reader, or a zero value when it fails.
    template <typename T> T ValueOf(bool (CommandBuffer::*read)(T&))
    {
        T value{};
        return (this->*read)(value) ? value : T{};
    }

    u32 m_iReadOffset;
    bool m_bReadFailed;
};

} // namespace EngineCore
} // namespace Halvane
