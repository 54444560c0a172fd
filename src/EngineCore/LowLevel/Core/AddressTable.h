// Values by address in open addressing (linear probing over a power-of-two
// slot array between 1/32 and 1/2 full), so that adding, finding and
// removing an entry each cost constant time whatever the count. Unlike
// PointerHashTable, which keeps its keys sorted and shifts everything behind
// an insertion or removal, it keeps no order and has no index access.
// Beside the slots lies a byte per slot with the distance of its entry from
// the entry's home slot (0 for an empty slot): runs are walked and mended
// on those bytes alone, and a slot is read only where its byte says the
// entry shares the key's home, so an operation on a table larger than the
// cache reads about one slot besides the bytes. The slots are not cleared
// as the table grows; a slot is only read once its byte says it holds an
// entry.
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
    AddressTable() : m_pSlots(nullptr), m_pDistances(nullptr), m_iCapacity(0), m_iCount(0), m_iShift(63) {}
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
            if (Find(key) != kNone || !Resize(m_iCapacity ? m_iCapacity * 2 : kMinCapacity))
                return false;
        }
        u32 distance = 0;
        const u32 i = Seek(k, distance);
        if (m_pDistances[i] != kEmpty)
            return false;
        Fill(i, distance, k, value);
        ++m_iCount;
        return true;
    }
    V* Get(const void* key)
    {
        const u32 i = Find(key);
        return i != kNone ? &m_pSlots[i].oValue : nullptr;
    }
    const V* Get(const void* key) const
    {
        const u32 i = Find(key);
        return i != kNone ? &m_pSlots[i].oValue : nullptr;
    }
    bool Contains(const void* key) const { return Find(key) != kNone; }
    // False when the key is absent. Below 1/32 full the slots shrink to a
    // quarter (when memory for the smaller array is short, the larger one
    // stays): a table being emptied is moved a few times over, not on every
    // halving of its count.
    bool Remove(const void* key)
    {
        const u32 i = Find(key);
        if (i == kNone)
            return false;
        Vacate(i);
        --m_iCount;
        if (m_iCapacity > kMinCapacity && (u64)m_iCount * 32 < m_iCapacity)
            Resize(m_iCapacity / 4);
        return true;
    }
    // Empties the table and gives its storage back.
    void RemoveAll()
    {
        if (m_pSlots)
            Memory::FreeArray(m_pSlots, false);
        m_pSlots = nullptr;
        m_pDistances = nullptr;
        m_iCapacity = 0;
        m_iCount = 0;
        m_iShift = 63;
    }

    u32 GetCount() const { return m_iCount; }
    bool IsEmpty() const { return m_iCount == 0; }
    // Slots held (0 without storage).
    u32 GetCapacity() const { return m_iCapacity; }

private:
    struct Slot
    {
        uintptr_t iKey;
        V oValue;
    };

    static const u32 kMinCapacity = 16;
    // Slots and their bytes stay within one counted array's 4 GiB.
    static const u32 kMaxCapacity = 1u << 27;
    static const u32 kNone = 0xFFFFFFFFu;
    // A slot's byte: kEmpty, or 1 + the distance of its entry from the
    // entry's home, with kFar for every distance from kFar - 1 on (the key
    // itself then says where its home is).
    static const u8 kEmpty = 0;
    static const u8 kFar = 255;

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
    // The distance of slot i's entry from its home (the slot is filled).
    u32 DistanceAt(u32 i) const
    {
        const u8 d = m_pDistances[i];
        return d != kFar ? d - 1u : ((i - Home(m_pSlots[i].iKey)) & (m_iCapacity - 1));
    }
    // Whether slot i's entry may have its home distance slots back.
    bool MayShareHome(u32 i, u32 distance) const
    {
        const u8 d = m_pDistances[i];
        return d == kFar || d - 1u == distance;
    }
    void Fill(u32 i, u32 distance, uintptr_t key, const V& value)
    {
        m_pSlots[i].iKey = key;
        std::memcpy(&m_pSlots[i].oValue, &value, sizeof(V));
        m_pDistances[i] = distance < kFar - 1u ? (u8)(distance + 1) : kFar;
    }

    // Walks k's run (the table has slots): the slot that holds k, or else
    // the empty slot that ends the run, distance slots past k's home. Only
    // an entry at the key's own distance shares its home and may be it.
    u32 Seek(uintptr_t k, u32& distance) const
    {
        const u32 mask = m_iCapacity - 1;
        u32 i = Home(k);
        for (distance = 0; m_pDistances[i] != kEmpty; i = (i + 1) & mask, ++distance)
        {
            if (MayShareHome(i, distance) && m_pSlots[i].iKey == k)
                break;
        }
        return i;
    }
    // The slot that holds key, or kNone.
    u32 Find(const void* key) const
    {
        const uintptr_t k = KeyOf(key);
        if (!k || !m_iCount)
            return kNone;
        u32 distance = 0;
        const u32 i = Seek(k, distance);
        return m_pDistances[i] != kEmpty ? i : kNone;
    }
    // Puts key in the first empty slot of its run (room is known to exist,
    // and the key is absent).
    void Place(uintptr_t key, const V& value)
    {
        const u32 mask = m_iCapacity - 1;
        u32 i = Home(key);
        u32 distance = 0;
        for (; m_pDistances[i] != kEmpty; i = (i + 1) & mask)
            ++distance;
        Fill(i, distance, key, value);
    }
    // Empties slot hole. Backward-shift deletion: each later entry of the
    // run moves into the hole unless its home lies cyclically in
    // (hole, its slot], so every run stays unbroken and no marker is left.
    void Vacate(u32 hole)
    {
        const u32 mask = m_iCapacity - 1;
        for (u32 j = (hole + 1) & mask; m_pDistances[j] != kEmpty; j = (j + 1) & mask)
        {
            const u32 distance = DistanceAt(j);
            const u32 back = (j - hole) & mask;
            if (distance < back)
                continue;
            Fill(hole, distance - back, m_pSlots[j].iKey, m_pSlots[j].oValue);
            hole = j;
        }
        m_pDistances[hole] = kEmpty;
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
        // One block: the slots, then a byte for each.
        const u32 words = capacity + (capacity + sizeof(Slot) - 1) / sizeof(Slot);
        Slot* slots = nullptr;
        if (!Memory::AllocArray(slots, words, false, __FILE__, __LINE__, category))
            return false;
        u8* distances = reinterpret_cast<u8*>(slots + capacity);
        std::memset(distances, kEmpty, capacity);
        Slot* old = m_pSlots;
        const u8* oldDistances = m_pDistances;
        const u32 oldCapacity = m_iCapacity;
        m_pSlots = slots;
        m_pDistances = distances;
        m_iCapacity = capacity;
        m_iShift = 64 - (u32)__builtin_ctz(capacity);
        // Eight bytes at a time, each filled slot found from the word's
        // non-zero bytes, the lowest address first on the little-endian
        // machines the player runs on (capacities are multiples of 8).
        for (u32 at = 0; at < oldCapacity; at += 8)
        {
            u64 word;
            std::memcpy(&word, oldDistances + at, sizeof(word));
            const u64 low = 0x7F7F7F7F7F7F7F7Full;
            for (u64 filled = (((word & low) + low) | word) & ~low; filled; filled &= filled - 1)
            {
                const u32 i = at + (u32)__builtin_ctzll(filled) / 8;
                Place(old[i].iKey, old[i].oValue);
            }
        }
        if (old)
            Memory::FreeArray(old, false);
        return true;
    }

    Slot* m_pSlots;
    u8* m_pDistances; // in the same block, after the slots
    u32 m_iCapacity;
    u32 m_iCount;
    u32 m_iShift; // 64 - log2(capacity)
};

} // namespace EngineCore
} // namespace Halvane
