#include "EngineCore/HighLevel/XML/XMLArena.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

XMLArena* XMLArena::Create()
{
    void* place = Memory::OptimizedMalloc((u32)sizeof(XMLArena), kMemoryCategory, __FILE__, __LINE__);
    return place ? new (place) XMLArena() : nullptr;
}

namespace {

u32 HashName(const char* text, u32 n)
{
    u32 hash = 2166136261u;
    for (u32 i = 0; i < n; ++i)
        hash = (hash ^ (u8)text[i]) * 16777619u;
    return hash;
}

u32 NameLength(const char* name)
{
    u32 n;
    std::memcpy(&n, name - sizeof(u32), sizeof(u32));
    return n;
}

} // namespace

bool XMLArena::GrowNames()
{
    const u32 slots = m_iNameSlots ? m_iNameSlots * 2 : 64;
    char** table = nullptr;
    if (!Memory::AllocArray(table, slots, false, __FILE__, __LINE__, kMemoryCategory))
        return false;
    std::memset(table, 0, (size_t)slots * sizeof(char*));
    for (u32 i = 0; i < m_iNameSlots; ++i)
    {
        char* name = m_pNames[i];
        if (!name)
            continue;
        u32 slot = HashName(name, NameLength(name)) & (slots - 1);
        while (table[slot])
            slot = (slot + 1) & (slots - 1);
        table[slot] = name;
    }
    if (m_pNames)
        Memory::FreeArray(m_pNames, false);
    m_pNames = table;
    m_iNameSlots = slots;
    return true;
}

char* XMLArena::InternText(const char* text, u32 n)
{
    if (n > kInternMax)
        return CopyText(text, n);
    if (m_iNameSlots)
    {
        const u32 mask = m_iNameSlots - 1;
        for (u32 slot = HashName(text, n) & mask; m_pNames[slot]; slot = (slot + 1) & mask)
        {
            char* name = m_pNames[slot];
            if (NameLength(name) == n && std::memcmp(name, text, n) == 0)
                return name;
        }
    }
    char* copy = CopyText(text, n);
    // Past the limit (or short of memory for the table) names are copied
    // one by one.
    if (!copy || m_iNameCount >= kInternCount)
        return copy;
    if ((m_iNameCount + 1) * 2 > m_iNameSlots && !GrowNames())
        return copy;
    const u32 mask = m_iNameSlots - 1;
    u32 slot = HashName(text, n) & mask;
    while (m_pNames[slot])
        slot = (slot + 1) & mask;
    m_pNames[slot] = copy;
    ++m_iNameCount;
    return copy;
}

void XMLArena::Destroy()
{
    if (m_pNames)
        Memory::FreeArray(m_pNames, false);
    for (Block* block = m_pBlocks; block;)
    {
        Block* next = block->pNext;
        Memory::OptimizedFree(block, (u32)block->iSize);
        block = next;
    }
    this->~XMLArena();
    Memory::OptimizedFree(this, (u32)sizeof(XMLArena));
}

bool XMLArena::AddBlock(u64 need)
{
    // Blocks double up to 1 MB, so that a small document takes one small
    // block and a large one a few dozen; a request larger than that gets a
    // block of its own size.
    u64 size = m_iNextSize;
    if (m_iNextSize < kLargestBlock)
        m_iNextSize *= 2;
    const u64 header = (sizeof(Block) + 7) & ~(u64)7;
    if (size < need + header)
        size = need + header;
    if (size > 0xFFFFFFFFull)
        return false;
    Block* block = static_cast<Block*>(Memory::OptimizedMalloc((u32)size, kMemoryCategory, __FILE__, __LINE__));
    if (!block)
        return false;
    block->pNext = m_pBlocks;
    block->iSize = size;
    m_pBlocks = block;
    m_pCursor = reinterpret_cast<char*>(block) + header;
    m_pEnd = reinterpret_cast<char*>(block) + size;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
