// Fixed-capacity ring of elements.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// Queue<T>: Create takes capacity slots once (each slot a constructed T,
// counted under category 0); Push and Pop then only copy elements and move
// the head. The element i places behind the oldest lies at slot
// (head + i) mod capacity. Not locked: the owner guards a shared queue.
template <typename T>
class Queue
{
public:
    Queue() : m_pSlots(nullptr), m_iCount(0), m_iCapacity(0), m_iHead(0) {}
    ~Queue() { Destroy(); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // A queue that already exists is destroyed first. Capacity 0 takes
    // nothing (every push is then refused).
    bool Create(u32 capacity)
    {
        Destroy();
        if (capacity == 0)
            return true;
        if (!Memory::AllocArray(m_pSlots, capacity, true, __FILE__, __LINE__, 0))
            return false;
        m_iCapacity = capacity;
        return true;
    }

    // Refused (false) when full; the caller keeps the item.
    bool Push(const T& item)
    {
        if (m_iCount >= m_iCapacity)
            return false;
        u32 slot = m_iHead + m_iCount;
        if (slot >= m_iCapacity)
            slot -= m_iCapacity;
        m_pSlots[slot] = item;
        ++m_iCount;
        return true;
    }

    // The oldest item into out; false when empty. The slot is reset to a
    // fresh T so that it holds nothing once popped.
    bool Pop(T& out)
    {
        if (m_iCount == 0)
            return false;
        out = m_pSlots[m_iHead];
        m_pSlots[m_iHead] = T();
        m_iHead = (m_iHead + 1 == m_iCapacity) ? 0 : m_iHead + 1;
        --m_iCount;
        return true;
    }

    // The oldest item, or null when empty.
    T* Peek() { return m_iCount ? &m_pSlots[m_iHead] : nullptr; }
    const T* Peek() const { return m_iCount ? &m_pSlots[m_iHead] : nullptr; }

    // The element i places behind the oldest one (i < GetCount()).
    T& GetAt(u32 i) { return m_pSlots[(u32)(((u64)m_iHead + i) % m_iCapacity)]; }
    const T& GetAt(u32 i) const { return m_pSlots[(u32)(((u64)m_iHead + i) % m_iCapacity)]; }

    // Drops every waiting element (each slot is reset to a fresh T).
    void Empty()
    {
        for (u32 i = 0; i < m_iCount; ++i)
            GetAt(i) = T();
        m_iCount = 0;
        m_iHead = 0;
    }

    // Empty, then gives the slots back; all fields 0.
    void Destroy()
    {
        Empty();
        if (m_pSlots)
            Memory::FreeArray(m_pSlots, true);
        m_iCapacity = 0;
    }

    u32 GetCount() const { return m_iCount; }
    u32 GetCapacity() const { return m_iCapacity; }
    u32 GetHeadIndex() const { return m_iHead; }
    bool IsEmpty() const { return m_iCount == 0; }
    bool IsFull() const { return m_iCount >= m_iCapacity; }

private:
    T* m_pSlots;
    u32 m_iCount;
    u32 m_iCapacity;
    u32 m_iHead;
};

} // namespace EngineCore
} // namespace Halvane
