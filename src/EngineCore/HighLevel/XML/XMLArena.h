// Block store of one parsed document: nodes, attributes and their attribute
// tables are carved out of a few large Memory blocks instead of one block
// each, and the texts they view lie in the document's copy of its input,
// one more block of the arena.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>
#include <cstring>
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

    void Retain(u32 n = 1) { m_iRefs.fetch_add(n, std::memory_order_relaxed); }
    // Drops n references; the last one frees the arena and its blocks.
    void Release(u32 n = 1)
    {
        if (n && m_iRefs.fetch_sub(n, std::memory_order_acq_rel) == n)
            Destroy();
    }

    // Set as soon as an object of the arena may own a block outside it
    // (a String, an array, a node of elsewhere), may sit outside the tree of
    // the document that parsed it, or may be referred to from elsewhere.
    // While it is clear every live object of the arena is in that tree and
    // owns nothing but arena space, so the document may drop the arena whole.
    void MarkLoose() { m_bLoose.store(true, std::memory_order_relaxed); }
    bool IsLoose() const { return m_bLoose.load(std::memory_order_relaxed); }
    // Frees the arena whatever the references (the document's teardown of a
    // tree that is not loose, whose objects all die with it).
    void DropAll() { Destroy(); }

    // size bytes aligned to 8; null when memory is short. Not counted as a
    // reference (the storage belongs to an object that holds one).
    void* Take(u64 size)
    {
        size = (size + 7) & ~(u64)7;
        if (size == 0 || size > 0xFFFFFFFFull)
            return nullptr;
        if ((u64)(m_pEnd - m_pCursor) < size && !AddBlock(size))
            return nullptr;
        void* place = m_pCursor;
        m_pCursor += size;
        return place;
    }
    // size bytes in a block of their own (a document's copy of its input),
    // leaving the space of the current block to the objects; null when
    // memory is short. Not counted as a reference, freed with the arena.
    char* TakeBlock(u64 size);
    // A default-constructed T that holds a reference, or null.
    template <typename T> T* New()
    {
        T* object = Place<T>();
        if (object)
            Retain();
        return object;
    }
    // A default-constructed T, or null; its reference is one the caller
    // took already (a parse retains them in batches).
    template <typename T> T* Place()
    {
        void* place = Take(sizeof(T));
        return place ? new (place) T() : nullptr;
    }

private:
    struct Block
    {
        Block* pNext;
        u64 iSize;
    };

    XMLArena()
        : m_iRefs(1), m_pBlocks(nullptr), m_pCursor(nullptr), m_pEnd(nullptr), m_iNextSize(kFirstBlock), m_bLoose(false)
    {
    }
    void Destroy();
    bool AddBlock(u64 need);

    static const u64 kFirstBlock = 4096;
    static const u64 kLargestBlock = 1u << 20;

    std::atomic<u32> m_iRefs;
    Block* m_pBlocks;
    char* m_pCursor;
    char* m_pEnd;
    u64 m_iNextSize;
    // Readers of a tree may mark it from several threads.
    std::atomic<bool> m_bLoose;
};

// The references of arena objects destroyed in one walk, given back together
// (per run of objects from the same arena) instead of one by one. An object
// is added once it is fully taken apart, so the count never frees an arena
// that a later object of the walk still lives in.
class XMLReleaseBatch
{
public:
    XMLReleaseBatch() : m_pArena(nullptr), m_iCount(0) {}
    ~XMLReleaseBatch() { Flush(); }
    XMLReleaseBatch(const XMLReleaseBatch&) = delete;
    XMLReleaseBatch& operator=(const XMLReleaseBatch&) = delete;

    void Add(XMLArena* arena)
    {
        if (arena != m_pArena)
        {
            Flush();
            m_pArena = arena;
        }
        ++m_iCount;
    }
    void Flush()
    {
        if (m_pArena)
            m_pArena->Release(m_iCount);
        m_iCount = 0;
    }

private:
    XMLArena* m_pArena;
    u32 m_iCount;
};

} // namespace EngineCore
} // namespace Halvane
