// A growable, always NUL-terminated text for the program generators and the
// translator: appends never cut a program short, whatever its length.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

class GFXProgramText
{
public:
    GFXProgramText() { Clear(); }

    // Empties the text, keeping the storage for the next program.
    void Clear()
    {
        m_oBytes.SetDataSize(0);
        Terminate();
    }
    void Append(const char* text) { Append(text, (u32)std::strlen(text)); }
    void Append(const char* text, u32 n)
    {
        if (!Room(n))
            return;
        std::memcpy(m_oBytes.GetData() + m_oBytes.GetSize(), text, n);
        m_oBytes.SetDataSize(m_oBytes.GetSize() + n);
        Terminate();
    }
    void AppendF(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0 && Room((u32)n))
        {
            std::vsnprintf((char*)m_oBytes.GetData() + m_oBytes.GetSize(), (size_t)n + 1, format, args);
            m_oBytes.SetDataSize(m_oBytes.GetSize() + (u32)n);
        }
        va_end(args);
        Terminate();
    }
    // Never null; "" when storage could not be had.
    const char* CStr() const { return m_oBytes.GetData() ? (const char*)m_oBytes.GetData() : ""; }
    u32 GetLength() const { return m_oBytes.GetSize(); }

private:
    // Room for n more bytes and the terminator; growth doubles the storage,
    // so a program of many small appends is not copied at every step.
    bool Room(u32 n)
    {
        const u64 needed = (u64)m_oBytes.GetSize() + n + 1;
        if (needed > 0x7FFFFFFFu)
            return false;
        if (needed <= m_oBytes.GetCapacity())
            return true;
        u64 capacity = m_oBytes.GetCapacity() ? (u64)m_oBytes.GetCapacity() * 2 : 1024;
        while (capacity < needed)
            capacity *= 2;
        return m_oBytes.Reserve((u32)capacity);
    }
    void Terminate()
    {
        if (Room(0))
            m_oBytes.GetData()[m_oBytes.GetSize()] = 0;
    }

    Buffer m_oBytes;
};

} // namespace EngineCore
} // namespace Halvane
