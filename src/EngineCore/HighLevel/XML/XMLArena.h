// Block store of one parsed document: nodes, attributes, their attribute
// tables and texts are carved out of a few large Memory blocks instead of
// one block each.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>
#include <new>

namespace Halvane {
namespace EngineCore {

// Every object built in the arena holds one reference, and so does the
// document that owns it; the blocks go back to Memory when the last
// reference goes. A node detached from its document therefore stays valid
// (with its texts) after the document is gone, and is freed on its own.
// Space is never reused before that: an arena only grows.
class XMLArena
{
public:
    // Memory category of the arena's blocks (the XML tree's).
    static const u8 kMemoryCategory = 0;

    // A new arena holding one reference (the caller's); null when memory is
    // short.
    static XMLArena* Create();

    void Retain() { m_iRefs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the arena and its blocks.
    void Release()
    {
        if (m_iRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Destroy();
    }

    // size bytes aligned to 8; null when memory is short. Not counted as a
    // reference (the storage belongs to an object that holds one).
    void* Take(u64 size);
    // A zero-terminated copy of n bytes of text, or null.
    char* CopyText(const char* text, u32 n);
    // A default-constructed T that holds a reference, or null.
    template <typename T> T* New()
    {
        void* place = Take(sizeof(T));
        if (!place)
            return nullptr;
        Retain();
        return new (place) T();
    }

private:
    struct Block
    {
        Block* pNext;
        u64 iSize;
    };

    XMLArena() : m_iRefs(1), m_pBlocks(nullptr), m_pCursor(nullptr), m_pEnd(nullptr), m_iNextSize(kFirstBlock) {}
    void Destroy();
    bool AddBlock(u64 need);

    static const u64 kFirstBlock = 4096;
    static const u64 kLargestBlock = 1u << 20;

    std::atomic<u32> m_iRefs;
    Block* m_pBlocks;
    char* m_pCursor;
    char* m_pEnd;
    u64 m_iNextSize;
};

} // namespace EngineCore
} // namespace Halvane
