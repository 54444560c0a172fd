// Fixed-order reads and writes of raw bytes: little-endian is the order of
// packs, resource files and network frames; big-endian is SHA-1's.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ByteOrder
{
public:
    static u16 ReadLE16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
    static u32 ReadLE32(const u8* p)
    {
        return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    }
    static u32 ReadBE32(const u8* p)
    {
        return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
    }
    static void WriteLE16(u8* p, u16 v)
    {
        p[0] = (u8)v;
        p[1] = (u8)(v >> 8);
    }
    static void WriteLE32(u8* p, u32 v)
    {
        p[0] = (u8)v;
        p[1] = (u8)(v >> 8);
        p[2] = (u8)(v >> 16);
        p[3] = (u8)(v >> 24);
    }
};

} // namespace EngineCore
} // namespace Halvane
