// Values by address in open addressing (linear probing over a power-of-two
// slot array between 1/16 and 1/2 full), so that adding, finding and
// removing an entry each cost constant time whatever the count. Unlike
// PointerHashTable, which keeps its keys sorted and shifts everything behind
// an insertion or removal, it keeps no order and has no index access.
// Not locked: the owner serialises its calls.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Halvane {
namespace EngineCore {

template <typename V, u8 category = 0>
class AddressTable
{
    static_assert(std::is_trivially_copyable<V>::value, "values are moved as bytes");

public:
    AddressTable() : m_pSlots(nullptr), m_iCapacity(0), m_iCount(0), m_iShift(63) {}
    ~AddressTable() { RemoveAll(); }
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;

    // False, with the table unchanged, for a null key, a key already present
    // or when memory is short.
    bool Add(const void* key, const V& value)
    {
        const uintptr_t k = KeyOf(key);
        if (!k)
            return false;
        if ((u64)(m_iCount + 1) * 2 > m_iCapacity)
        {
            if (Find(key) || !Resize(m_iCapacity ? m_iCapacity * 2 : kMinCapacity))
                return false;
        }
        // The key's run: the key itself (present), or the empty slot that
        // ends the run and takes it.
        const u32 mask = m_iCapacity - 1;
        u32 i = Home(k);
        while (m_pSlots[i].iKey != 0)
        {
            if (m_pSlots[i].iKey == k)
                return false;
            i = (i + 1) & mask;
        }
        m_pSlots[i].iKey = k;
        std::memcpy(&m_pSlots[i].oValue, &value, sizeof(V));
        ++m_iCount;
        return true;
    }
    V* Get(const void* key)
    {
        Slot* slot = Find(key);
        return slot ? &slot->oValue : nullptr;
    }
    const V* Get(const void* key) const
    {
        const Slot* slot = Find(key);
        return slot ? &slot->oValue : nullptr;
    }
    bool Contains(const void* key) const { return Find(key) != nullptr; }
    // False when the key is absent. Below 1/16 full the slots shrink to a
    // quarter (when memory for the smaller array is short, the larger one
    // stays).
    bool Remove(const void* key)
    {
        Slot* slot = Find(key);
        if (!slot)
            return false;
        Vacate((u32)(slot - m_pSlots));
        --m_iCount;
        if (m_iCapacity > kMinCapacity && (u64)m_iCount * 16 < m_iCapacity)
            Resize(m_iCapacity / 4);
        return true;
    }
    // Empties the table and gives its storage back.
    void RemoveAll()
    {
        if (m_pSlots)
            Memory::FreeArray(m_pSlots, false);
        m_pSlots = nullptr;
        m_iCapacity = 0;
        m_iCount = 0;
        m_iShift = 63;
    }

    u32 GetCount() const { return m_iCount; }
    bool IsEmpty() const { return m_iCount == 0; }
    // Slots held (0 without storage).
    u32 GetCapacity() const { return m_iCapacity; }

private:
    // iKey 0: an empty slot (null is never a key).
    struct Slot
    {
        uintptr_t iKey;
        V oValue;
    };

    static const u32 kMinCapacity = 16;
    static const u32 kMaxCapacity = 1u << 30;

    static uintptr_t KeyOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    // The home slot keeps nearby objects nearby: within 64 KiB of addresses,
    // one slot to each 16 bytes, in address order, from a place where the
    // block's number puts it by Fibonacci hashing (whose top bits spread
    // consecutive numbers evenly over the array). Objects made one after
    // another and added or removed in that order then walk the slots in
    // order instead of missing the cache on every entry of a large table.
    // Blocks of the C library's allocator lie at least 32 bytes apart, and
    // so fill at most half the slots of their stretch; only keys packed 16
    // bytes apart over a whole stretch would crowd it.
    u32 Home(uintptr_t key) const
    {
        const u64 block = (u64)key >> 16;
        const u64 offset = ((u64)key >> 4) & 4095;
        return (u32)((offset + ((block * 0x9E3779B97F4A7C15ull) >> m_iShift)) & (m_iCapacity - 1));
    }

    Slot* Find(const void* key) const
    {
        const uintptr_t k = KeyOf(key);
        if (!k || !m_iCount)
            return nullptr;
        const u32 mask = m_iCapacity - 1;
        for (u32 i = Home(k);; i = (i + 1) & mask)
        {
            Slot& slot = m_pSlots[i];
            if (slot.iKey == k)
                return &slot;
            if (slot.iKey == 0)
                return nullptr;
        }
    }
    // Puts key in the first empty slot of its run (room is known to exist).
    void Place(uintptr_t key, const V& value)
    {
        const u32 mask = m_iCapacity - 1;
        u32 i = Home(key);
        while (m_pSlots[i].iKey != 0)
            i = (i + 1) & mask;
        m_pSlots[i].iKey = key;
        std::memcpy(&m_pSlots[i].oValue, &value, sizeof(V));
    }
    // Empties slot hole. Backward-shift deletion: each later entry of the
    // run moves into the hole unless its home lies cyclically in
    // (hole, its slot], so every run stays unbroken and no marker is left.
    void Vacate(u32 hole)
    {
        const u32 mask = m_iCapacity - 1;
        for (u32 j = (hole + 1) & mask; m_pSlots[j].iKey != 0; j = (j + 1) & mask)
        {
            const u32 home = Home(m_pSlots[j].iKey);
            if (((j - home) & mask) < ((j - hole) & mask))
                continue;
            m_pSlots[hole] = m_pSlots[j];
            hole = j;
        }
        m_pSlots[hole].iKey = 0;
    }
    // Moves the entries to capacity slots (a power of two, at least
    // kMinCapacity and room for the count at half load); false, with the
    // table unchanged, when memory is short or the capacity too large.
    bool Resize(u32 capacity)
    {
        if (capacity < kMinCapacity)
            capacity = kMinCapacity;
        if (capacity > kMaxCapacity || (u64)m_iCount * 2 > capacity)
            return false;
        Slot* slots = nullptr;
        if (!Memory::AllocArray(slots, capacity, false, __FILE__, __LINE__, category))
            return false;
        std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * capacity);
        Slot* old = m_pSlots;
        const u32 oldCapacity = m_iCapacity;
        m_pSlots = slots;
        m_iCapacity = capacity;
        m_iShift = 64 - (u32)__builtin_ctz(capacity);
        for (u32 i = 0; i < oldCapacity; ++i)
            if (old[i].iKey != 0)
                Place(old[i].iKey, old[i].oValue);
        if (old)
            Memory::FreeArray(old, false);
        return true;
    }

    Slot* m_pSlots;
    u32 m_iCapacity;
    u32 m_iCount;
    u32 m_iShift; // 64 - log2(capacity)
};

} // namespace EngineCore
} // namespace Halvane
