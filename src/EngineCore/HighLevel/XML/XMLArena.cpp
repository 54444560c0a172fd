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

void XMLArena::Destroy()
{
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

char* XMLArena::TakeBlock(u64 size)
{
    const u64 header = (sizeof(Block) + 7) & ~(u64)7;
    if (size == 0 || size > 0xFFFFFFFFull - header)
        return nullptr;
    Block* block = static_cast<Block*>(Memory::OptimizedMalloc((u32)(size + header), kMemoryCategory, __FILE__, __LINE__));
    if (!block)
        return nullptr;
    block->pNext = m_pBlocks;
    block->iSize = size + header;
    m_pBlocks = block;
    return reinterpret_cast<char*>(block) + header;
}

} // namespace EngineCore
} // namespace Halvane
