// Preallocated set of fixed-size blocks with a free list and a used list.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstdint>
#include <new>

namespace Halvane {
namespace EngineCore {

// Pool<Block, category>: Create takes one counted block of capacity nodes;
// each node is a link header (next, previous) followed by a Block payload,
// constructed once at Create and destroyed at Destroy. Take and Delete only
// move nodes between the two doubly linked lists: no allocation, no
// construction. A user that finds the pool exhausted falls back to Memory.
// Not locked: the owner guards a pool shared between threads.
template <typename Block, u8 category = 0>
class Pool
{
    struct Node
    {
        Node* next;
        Node* prev;
        Block payload;
    };

public:
    Pool() : m_pNodes(nullptr), m_pUsedHead(nullptr), m_pFreeHead(nullptr), m_iCapacity(0), m_iUsedCount(0) {}
    ~Pool() { Destroy(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // capacity nodes, every one on the free list in array order. A pool that
    // already exists is destroyed first. False for 0 or when out of memory.
    bool Create(u32 capacity)
    {
        Destroy();
        if (capacity == 0)
            return false;
        if (!Memory::AllocArray(m_pNodes, capacity, false, __FILE__, __LINE__, category))
            return false;
        for (u32 i = 0; i < capacity; ++i)
        {
            Node& n = m_pNodes[i];
            new (&n.payload) Block();
            n.next = (i + 1 < capacity) ? &m_pNodes[i + 1] : nullptr;
            n.prev = FreeMark();
        }
        m_pFreeHead = m_pNodes;
        m_pUsedHead = nullptr;
        m_iCapacity = capacity;
        m_iUsedCount = 0;
        return true;
    }

    // Gives the node array back (payloads destroyed); all fields 0.
    void Destroy()
    {
        if (m_pNodes)
        {
            for (u32 i = 0; i < m_iCapacity; ++i)
                m_pNodes[i].payload.~Block();
            Memory::FreeArray(m_pNodes, false);
        }
        m_pNodes = nullptr;
        m_pUsedHead = nullptr;
        m_pFreeHead = nullptr;
        m_iCapacity = 0;
        m_iUsedCount = 0;
    }

    // The payload of the first free node, moved to the front of the used
    // list; null when the pool is exhausted (or was never created).
    Block* Take()
    {
        Node* n = m_pFreeHead;
        if (!n)
            return nullptr;
        m_pFreeHead = n->next;
        n->prev = nullptr;
        n->next = m_pUsedHead;
        if (m_pUsedHead)
            m_pUsedHead->prev = n;
        m_pUsedHead = n;
        ++m_iUsedCount;
        return &n->payload;
    }

    // Returns a taken payload to the front of the free list. False, with
    // nothing changed, for an address that is not a payload of this pool or
    // whose node is already free (a double Delete would corrupt the lists).
    bool Delete(Block* payload)
    {
        if (m_iUsedCount == 0)
            return false;
        Node* n = NodeOf(payload);
        if (!n || n->prev == FreeMark())
            return false;
        if (n->prev)
            n->prev->next = n->next;
        else
            m_pUsedHead = n->next;
        if (n->next)
            n->next->prev = n->prev;
        n->next = m_pFreeHead;
        n->prev = FreeMark();
        m_pFreeHead = n;
        --m_iUsedCount;
        return true;
    }

    // Whether address is the payload of one of this pool's nodes (taken or
    // free): tells a user which pool a block came from.
    bool Owns(const void* address) const { return NodeOf(address) != nullptr; }

    bool IsCreated() const { return m_pNodes != nullptr; }
    u32 GetCapacity() const { return m_iCapacity; }
    u32 GetUsedCount() const { return m_iUsedCount; }
    u32 GetFreeCount() const { return m_iCapacity - m_iUsedCount; }
    // Most recently taken first.
    Block* GetFirstUsed() const { return m_pUsedHead ? &m_pUsedHead->payload : nullptr; }
    // The taken payload after this one in the used list, or null (also for
    // an address that is not a taken payload of this pool).
    Block* GetNextUsed(const Block* payload) const
    {
        const Node* n = NodeOf(payload);
        if (!n || n->prev == FreeMark() || !n->next)
            return nullptr;
        return &n->next->payload;
    }

private:
    // Marks a node on the free list (the free list is only used as a stack,
    // so its previous links carry this mark instead).
    Node* FreeMark() const { return reinterpret_cast<Node*>(const_cast<Pool*>(this)); }

    Node* NodeOf(const void* address) const
    {
        if (!m_pNodes || !address)
            return nullptr;
        const uintptr_t first = reinterpret_cast<uintptr_t>(&m_pNodes[0].payload);
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (a < first)
            return nullptr;
        const uintptr_t offset = a - first;
        if (offset % sizeof(Node) != 0 || offset / sizeof(Node) >= m_iCapacity)
            return nullptr;
        return &m_pNodes[offset / sizeof(Node)];
    }

    Node* m_pNodes;
    Node* m_pUsedHead;
    Node* m_pFreeHead;
    u32 m_iCapacity;
    u32 m_iUsedCount;
};

} // namespace EngineCore
} // namespace Halvane
