// Associative containers over two parallel arrays: keys kept in ascending
// order (index access walks them sorted). Small tables are searched by
// halving; from kIndexedCount entries on, a sorted table also keeps an
// open-addressing index of (hash, position) slots beside its arrays, so that
// a lookup reads one slot and one key instead of a dozen scattered ones.
// An indexed table told to (KeepAdditionsAside) keeps additions that do not
// go at the end aside and merges them in one sorted pass before anything
// reads positions, so that adding n keys in any order costs n log n, not n
// moves of the whole table.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace HashTableDetail {

// Three-way order of unsigned integer keys.
template <typename K> struct UnsignedOrder
{
    static int Compare(const K& a, const K& b) { return (a < b) ? -1 : (b < a) ? 1 : 0; }
    // Plain numbers: the search runs without branches on the key values.
    static const bool kScalar = true;
    // The index's 32-bit tag; for 32-bit keys it is the key itself, so a
    // matching tag is a matching key.
    static u32 Tag(const K& k) { return (u32)k ^ (u32)((u64)k >> 32); }
    static const bool kTagIsKey = sizeof(K) <= 4;
};

// One slot of a table's index: the key's tag and its position + 1 in the
// sorted arrays (0: empty slot).
struct IndexSlot
{
    u32 iTag;
    u32 iPosition;
};

// Open addressing with linear probing over a power-of-two slot array, at
// most half full. It holds positions, not keys: an insertion or removal in
// the middle of the sorted arrays renumbers the slots behind it (a walk of
// the slots, as the arrays' own shift is a walk of the entries). Kept up to
// date by every change of the table, never built lazily by a lookup, so
// const lookups stay free of writes.
template <u8 category>
class PositionIndex
{
public:
    // Tables below this many entries are searched by halving alone.
    static const u32 kIndexedCount = 16;

    PositionIndex() : m_iShift(32) {}

    bool IsActive() const { return m_aSlots.GetCount() != 0; }
    void Clear() { m_aSlots.RemoveAll(true); }
    // The entries the slots have room for.
    u32 GetRoom() const { return m_aSlots.GetCount() / 2; }

    // keys[position] matching key, by the index; false when absent.
    template <typename Order, typename KeyArray, typename K>
    bool Find(const KeyArray& keys, const K& key, u32& position) const
    {
        const u32 tag = Order::Tag(key);
        const IndexSlot* slots = m_aSlots.GetData();
        const u32 mask = m_aSlots.GetCount() - 1;
        for (u32 i = Home(tag);; i = (i + 1) & mask)
        {
            const IndexSlot& slot = slots[i];
            if (slot.iPosition == 0)
                return false;
            if (slot.iTag == tag && (Order::kTagIsKey || Order::Compare(key, keys[slot.iPosition - 1]) == 0))
            {
                position = slot.iPosition - 1;
                return true;
            }
        }
    }

    // Room for total entries without a rebuild on the way there.
    template <typename Order, typename KeyArray>
    void Prepare(const KeyArray& keys, u32 total)
    {
        if (total >= kIndexedCount && (u64)total * 2 > m_aSlots.GetCount())
            Rebuild<Order>(keys, total);
    }

    // keys[at] has just been inserted (the keys behind it moved up by one).
    template <typename Order, typename KeyArray>
    void Inserted(const KeyArray& keys, u32 at)
    {
        const u32 count = keys.GetCount();
        if (!IsActive() && count < kIndexedCount)
            return;
        if (!IsActive() || (u64)count * 2 > m_aSlots.GetCount())
        {
            Rebuild<Order>(keys);
            return;
        }
        if (at + 1 < count)
            for (IndexSlot& slot : m_aSlots) // without branches: the loop vectorises
                slot.iPosition += (u32)(slot.iPosition > at);
        Place(Order::Tag(keys[at]), at);
    }

    // The most entries Merged renumbers; more are rebuilt.
    static const u32 kMostMerged = 8;

    // A few entries kept aside (at positions count + i) have been merged
    // into the sorted ones of keys: the i-th of them is now at placed[i],
    // and the j-th merged in key order has below[j] sorted entries before
    // it, so a sorted entry at p moves up by the merged ones whose
    // below[j] <= p. The merged entries' slots are found first by their
    // tags; then one walk without branches renumbers every slot (empty ones
    // stay 0), and the merged slots get their places.
    template <typename Order, typename KeyArray>
    void Merged(const KeyArray& keys, u32 count, const u32* below, const u32* placed, u32 merged)
    {
        IndexSlot* slots = m_aSlots.GetData();
        const u32 mask = m_aSlots.GetCount() - 1;
        u32 found[kMostMerged];
        for (u32 i = 0; i < merged; ++i)
        {
            u32 s = Home(Order::Tag(keys[placed[i]]));
            while (slots[s].iPosition != count + i + 1)
            {
                if (slots[s].iPosition == 0)
                {
                    Rebuild<Order>(keys); // cannot happen while the index is kept up to date
                    return;
                }
                s = (s + 1) & mask;
            }
            found[i] = s;
        }
        if (merged == 1)
        {
            const u32 b = below[0];
            for (IndexSlot& slot : m_aSlots)
                slot.iPosition += (u32)(slot.iPosition > b);
        }
        else
            for (IndexSlot& slot : m_aSlots)
            {
                u32 shift = 0;
                for (u32 j = 0; j < merged; ++j)
                    shift += (u32)(slot.iPosition > below[j]);
                slot.iPosition += shift;
            }
        for (u32 i = 0; i < merged; ++i)
            slots[found[i]].iPosition = placed[i] + 1;
    }

    // keys[at] (still present) is about to be removed.
    template <typename Order, typename KeyArray>
    void Removing(const KeyArray& keys, u32 at)
    {
        if (!IsActive())
            return;
        const u32 mask = m_aSlots.GetCount() - 1;
        IndexSlot* slots = m_aSlots.GetData();
        u32 i = Home(Order::Tag(keys[at]));
        while (slots[i].iPosition != at + 1)
        {
            if (slots[i].iPosition == 0)
            {
                Clear(); // cannot happen while the index is kept up to date
                return;
            }
            i = (i + 1) & mask;
        }
        // Backward-shift deletion: later slots of the run move into the hole
        // unless their home lies cyclically in (hole, slot].
        for (u32 j = (i + 1) & mask; slots[j].iPosition != 0; j = (j + 1) & mask)
        {
            const u32 home = Home(slots[j].iTag);
            const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
            if (stays)
                continue;
            slots[i] = slots[j];
            i = j;
        }
        slots[i].iPosition = 0;
        if (at + 1 < keys.GetCount())
            for (IndexSlot& slot : m_aSlots)
                slot.iPosition -= (u32)(slot.iPosition > at + 1);
    }

    // Rebuilds from the keys (no index below kIndexedCount entries, or when
    // no memory is left: lookups then halve the sorted keys). The slots have
    // room for expected entries when that is more than the keys' count, so
    // that adding up to that many rebuilds nothing.
    template <typename Order, typename KeyArray>
    void Rebuild(const KeyArray& keys, u32 expected = 0)
    {
        const u32 count = keys.GetCount();
        const u32 room = expected > count ? expected : count;
        if (room < kIndexedCount || room > 0x3FFFFFFFu)
        {
            Clear();
            return;
        }
        u32 capacity = 64;
        u32 shift = 26;
        while (capacity < room * 2)
        {
            capacity *= 2;
            --shift;
        }
        // Slots of the same size are reused (a merge of set-aside entries
        // renumbers every position but needs no more room).
        if (m_aSlots.GetCount() != capacity)
        {
            Clear();
            if (!m_aSlots.Reserve(capacity) || m_aSlots.AddEmpty(capacity, false) == kInvalidIndex)
            {
                Clear();
                return;
            }
        }
        std::memset(m_aSlots.GetData(), 0, sizeof(IndexSlot) * capacity);
        m_iShift = shift;
        // The slots are met in no order: the home slot of a key a little
        // further on is fetched while this one is placed.
        const IndexSlot* slots = m_aSlots.GetData();
        const u32 ahead = 16;
        for (u32 p = 0; p < count; ++p)
        {
            if (p + ahead < count)
                __builtin_prefetch(&slots[Home(Order::Tag(keys[p + ahead]))], 1);
            Place(Order::Tag(keys[p]), p);
        }
    }

private:
    u32 Home(u32 tag) const { return (u32)(tag * 0x9E3779B9u) >> m_iShift; }
    void Place(u32 tag, u32 position)
    {
        const u32 mask = m_aSlots.GetCount() - 1;
        IndexSlot* slots = m_aSlots.GetData();
        u32 i = Home(tag);
        while (slots[i].iPosition != 0)
            i = (i + 1) & mask;
        slots[i].iTag = tag;
        slots[i].iPosition = position + 1;
    }

    Array<IndexSlot, category> m_aSlots;
    u32 m_iShift; // 32 - log2(slot count)
};

// A sorted table's keys followed by the keys it keeps aside, as one array
// for the index: positions past the sorted keys name the set-aside ones.
template <typename KeyArray> struct JoinedKeys
{
    const KeyArray& oSorted;
    const KeyArray& oAside;
    u32 GetCount() const { return oSorted.GetCount() + oAside.GetCount(); }
    const auto& operator[](u32 position) const
    {
        const u32 n = oSorted.GetCount();
        return position < n ? oSorted[position] : oAside[position - n];
    }
};

// Capacity for need elements, grown by the array's own rule (never to the
// exact need, which would copy the array at every addition).
template <typename A> bool RoomFor(A& a, u32 need)
{
    while (a.GetCapacity() < need)
        if (!a.Grow(0))
            return false;
    return true;
}

// Moves an element's bytes into raw storage (the arrays relocate elements
// this way; the source is left as raw storage).
template <typename T> void Relocate(T& to, T& from)
{
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(T));
}

// Binary search of a sorted key array; Order::Compare gives -1, 0 or 1.
template <typename Order, typename KeyArray, typename K>
bool SearchSorted(const KeyArray& keys, const K& key, u32& index)
{
    const u32 count = keys.GetCount();
    if (count == 0)
        return false;
    if constexpr (Order::kScalar)
    {
        // The same halving as below (the last key not above the searched
        // one), written so that the compiler picks with a conditional move
        // instead of a mispredicted branch at every step.
        const K* first = keys.GetData();
        const K* base = first;
        u32 n = count;
        while (n > 1)
        {
            const u32 half = n / 2;
            base = (base[half] <= key) ? base + half : base;
            n -= half;
        }
        if (*base != key)
            return false;
        index = (u32)(base - first);
        return true;
    }
    u32 lo = 0, hi = count;
    while (hi != lo + 1)
    {
        const u32 mid = lo + (hi - lo) / 2;
        const int c = Order::Compare(key, keys[mid]);
        if (c == 0)
        {
            index = mid;
            return true;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    if (Order::Compare(key, keys[lo]) != 0)
        return false;
    index = lo;
    return true;
}

// False when key is present; otherwise true and the index at which it keeps
// the order. Keys arriving in ascending order are placed after comparing
// with the last key only.
template <typename Order, typename KeyArray, typename K>
bool SearchInsertionSorted(const KeyArray& keys, const K& key, u32& index)
{
    const u32 count = keys.GetCount();
    if (count == 0)
    {
        index = 0;
        return true;
    }
    const int last = Order::Compare(key, keys[count - 1]);
    if (last > 0)
    {
        index = count;
        return true;
    }
    if (last == 0)
        return false;
    const int first = Order::Compare(key, keys[0]);
    if (first < 0)
    {
        index = 0;
        return true;
    }
    if (first == 0)
        return false;
    // keys[0] < key < keys[count - 1]: find the last key below it.
    u32 lo = 0, hi = count - 1;
    while (hi != lo + 1)
    {
        const u32 mid = lo + (hi - lo) / 2;
        const int c = Order::Compare(key, keys[mid]);
        if (c == 0)
            return false;
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    index = hi;
    return true;
}

// Puts key and value (or a fresh value when value is null) at index in both
// arrays; on failure neither array changes.
template <typename KeyArray, typename ValueArray, typename K, typename V>
bool InsertEntry(KeyArray& keys, ValueArray& values, u32 index, const K& key, const V* value)
{
    if (!keys.InsertAt(index, key))
        return false;
    const bool ok = value ? values.InsertAt(index, *value) : values.InsertEmptyAt(index);
    if (!ok)
        keys.RemoveAt(index, 1);
    return ok;
}

} // namespace HashTableDetail

// HashTable<K, V, category>: the base with the virtual interface. Its own
// search is a walk by equality and its Add appends; the sorted tables below
// replace both. keys[i] has its value at values[i]; an index stays valid
// until the next insertion or removal, and a pointer from Get until then or
// until a read by position (GetKeyAt, GetValueAt, GetKeys, GetValues,
// SearchIndex, SearchInsertionIndex, a copy from the table), which merges
// the entries a sorted table keeps aside. Such a read writes the table, so
// it needs the same exclusion between threads as an addition.
template <typename K, typename V, u8 category = 0>
class HashTable
{
public:
    HashTable() {}
    // Copies go through Copy: a copy that runs out of memory leaves the
    // table whole or empty, never keys, values and index of different sizes.
    HashTable(const HashTable& other) { HashTable::Copy(other); }
    HashTable& operator=(const HashTable& other)
    {
        Copy(other);
        return *this;
    }
    virtual ~HashTable()
    {
        m_aValues.RemoveAll(true);
        m_aKeys.RemoveAll(true);
    }

    // False, with the table unchanged, when the key is present or no memory.
    virtual bool Add(const K& key, const V& value)
    {
        u32 index;
        if (SearchIndex(key, index))
            return false;
        return HashTableDetail::InsertEntry(m_aKeys, m_aValues, m_aKeys.GetCount(), key, &value);
    }
    // As Add with a freshly constructed value.
    virtual bool AddEmpty(const K& key)
    {
        u32 index;
        if (SearchIndex(key, index))
            return false;
        return HashTableDetail::InsertEntry(m_aKeys, m_aValues, m_aKeys.GetCount(), key, (const V*)nullptr);
    }
    virtual void Remove(const K& key)
    {
        u32 index;
        if (SearchIndex(key, index))
            RemoveAt(index);
    }
    // Nothing for an index at or past the count.
    virtual void RemoveAt(u32 index)
    {
        if (index >= m_aKeys.GetCount())
            return;
        m_aKeys.RemoveAt(index, 1);
        m_aValues.RemoveAt(index, 1);
    }
    virtual void RemoveAll(bool release = true)
    {
        m_aKeys.RemoveAll(release);
        m_aValues.RemoveAll(release);
    }
    // On failure (no memory) the table is left empty and false returned, so
    // keys and values never disagree.
    virtual bool Copy(const HashTable& other)
    {
        if (&other == this)
            return true;
        other.Settled();
        if (m_aKeys.Copy(other.m_aKeys) && m_aValues.Copy(other.m_aValues))
            return true;
        RemoveAll(false);
        return false;
    }
    virtual bool SearchIndex(const K& key, u32& index) const
    {
        return m_aKeys.Search(key, index);
    }
    // Room for n more entries in both arrays (a loader that knows its count
    // saves the growth steps).
    bool Reserve(u32 n) { return m_aKeys.Reserve(n) && m_aValues.Reserve(n); }

    V* Get(const K& key)
    {
        u32 index;
        return SearchIndex(key, index) ? &m_aValues[index] : nullptr;
    }
    const V* Get(const K& key) const
    {
        u32 index;
        return SearchIndex(key, index) ? &m_aValues[index] : nullptr;
    }
    // False, and nothing added, when the key is absent.
    bool Set(const K& key, const V& value)
    {
        V* slot = Get(key);
        if (!slot)
            return false;
        *slot = value;
        return true;
    }
    bool Contains(const K& key) const
    {
        u32 index;
        return SearchIndex(key, index);
    }

    u32 GetCount() const { return m_aKeys.GetCount() + m_iAside; }
    bool IsEmpty() const { return GetCount() == 0; }
    const K& GetKeyAt(u32 index) const { return Settled().m_aKeys[index]; }
    V& GetValueAt(u32 index)
    {
        Settled();
        return m_aValues[index];
    }
    const V& GetValueAt(u32 index) const { return Settled().m_aValues[index]; }
    const Array<K, category>& GetKeys() const { return Settled().m_aKeys; }
    Array<V, category>& GetValues()
    {
        Settled();
        return m_aValues;
    }
    const Array<V, category>& GetValues() const { return Settled().m_aValues; }

protected:
    // Merges the entries kept aside into the arrays (a sorted table's work;
    // the base keeps none).
    virtual void MergeAside() const {}
    const HashTable& Settled() const
    {
        if (m_iAside != 0)
            MergeAside();
        return *this;
    }

    Array<K, category> m_aKeys;
    Array<V, category> m_aValues;
    u32 m_iAside = 0; // entries kept aside, not yet in the arrays
};

// A HashTable whose keys are kept strictly ascending by Order::Compare,
// with the position index once it has kIndexedCount entries.
//
// While the index is active, a key that does not go after the last one is
// kept aside (unsorted, in its own arrays, the index naming it by position
// count + i) instead of moving every entry behind its place; the arrays keep
// room for it. The first read by position sorts what is aside and merges it
// in one pass from the back, then renumbers the index: every result and
// position is the one adding the keys one by one in place would give.
template <typename K, typename V, u8 category, typename Order>
class SortedHashTable : public HashTable<K, V, category>
{
    typedef HashTable<K, V, category> Base;
    typedef HashTableDetail::JoinedKeys<Array<K, category>> Joined;

public:
    SortedHashTable() {}
    SortedHashTable(const SortedHashTable& other) : Base() { Copy(other); }
    SortedHashTable& operator=(const SortedHashTable& other)
    {
        Copy(other);
        return *this;
    }

    bool Add(const K& key, const V& value) override { return Insert(key, &value); }
    bool AddEmpty(const K& key) override { return Insert(key, (const V*)nullptr); }
    // Lets additions out of order be kept aside and merged before the next
    // read by position (off by default). Only for a table one thread uses:
    // that read then writes the table, and a pointer from Get to an entry
    // kept aside lasts only until it. Scripts' hash tables turn it on, where
    // keys added in descending order would otherwise move the whole table
    // at every addition.
    void KeepAdditionsAside(bool keep) { m_bKeepAside = keep; }
    void RemoveAt(u32 index) override
    {
        this->Settled();
        if (index >= this->m_aKeys.GetCount())
            return;
        m_oIndex.template Removing<Order>(this->m_aKeys, index);
        Base::RemoveAt(index);
    }
    void RemoveAll(bool release = true) override
    {
        m_oIndex.Clear();
        DropAside(true);
        Base::RemoveAll(release);
        if (release)
        {
            m_aAsideKeys.RemoveAll(true);
            m_aAsideValues.RemoveAll(true);
            m_aAsideOrder.RemoveAll(true);
        }
    }
    bool Copy(const Base& other) override
    {
        if (&other == this)
            return true;
        RemoveAll(false);
        const bool ok = Base::Copy(other);
        m_oIndex.template Rebuild<Order>(this->m_aKeys);
        return ok;
    }
    bool SearchIndex(const K& key, u32& index) const override
    {
        this->Settled();
        return Find(key, index);
    }
    // Room for n more entries in both arrays and in the index: adding them
    // grows and rebuilds nothing.
    bool Reserve(u32 n)
    {
        this->Settled();
        if (!Base::Reserve(n))
            return false;
        m_oIndex.template Prepare<Order>(this->m_aKeys, this->m_aKeys.GetCount() + n);
        return true;
    }
    // Appends n freshly constructed values under the keys keyAt(0) to
    // keyAt(n - 1), which must ascend strictly and follow the table's last
    // key; the index is built once for them all. False, with the table
    // unchanged, when they do not or memory runs out.
    template <typename KeyAt> bool AppendEmpty(u32 n, KeyAt keyAt)
    {
        this->Settled();
        const u32 count = this->m_aKeys.GetCount();
        for (u32 i = 0; i < n; ++i)
        {
            const K key = keyAt(i);
            if (i == 0 ? count && Order::Compare(this->m_aKeys[count - 1], key) >= 0
                       : Order::Compare(keyAt(i - 1), key) >= 0)
                return false;
        }
        if (n == 0)
            return true;
        if (!Base::Reserve(n) || this->m_aKeys.AddEmpty(n, false) == kInvalidIndex)
            return false;
        if (this->m_aValues.AddEmpty(n, true) == kInvalidIndex)
        {
            this->m_aKeys.RemoveAt(count, n);
            return false;
        }
        for (u32 i = 0; i < n; ++i)
            this->m_aKeys[count + i] = keyAt(i);
        m_oIndex.template Rebuild<Order>(this->m_aKeys);
        return true;
    }
    // The search without the virtual call; an entry kept aside is found
    // where it is kept.
    V* Get(const K& key)
    {
        u32 position;
        return Find(key, position) ? ValueAt(position) : nullptr;
    }
    const V* Get(const K& key) const
    {
        u32 position;
        return Find(key, position) ? const_cast<SortedHashTable*>(this)->ValueAt(position) : nullptr;
    }
    bool Contains(const K& key) const
    {
        u32 position;
        return Find(key, position);
    }
    bool Set(const K& key, const V& value)
    {
        V* slot = Get(key);
        if (!slot)
            return false;
        *slot = value;
        return true;
    }

    // False when the key is present; otherwise true and the index at which
    // it would keep the order (0 in an empty table).
    bool SearchInsertionIndex(const K& key, u32& index) const
    {
        this->Settled();
        return HashTableDetail::SearchInsertionSorted<Order>(this->m_aKeys, key, index);
    }

protected:
    void MergeAside() const override { const_cast<SortedHashTable*>(this)->Merge(); }

private:
    bool Insert(const K& key, const V* value)
    {
        // Small tables and keys past the last one go in place.
        u32 index;
        if (m_bKeepAside && m_oIndex.IsActive())
        {
            if (this->m_iAside != 0 || !PastTheLastKey(key))
                return InsertAside(key, value);
            index = this->m_aKeys.GetCount();
        }
        else if (!SearchInsertionIndex(key, index))
            return false;
        if (!HashTableDetail::InsertEntry(this->m_aKeys, this->m_aValues, index, key, value))
            return false;
        m_oIndex.template Inserted<Order>(this->m_aKeys, index);
        return true;
    }
    bool PastTheLastKey(const K& key) const
    {
        const u32 count = this->m_aKeys.GetCount();
        return count != 0 && Order::Compare(this->m_aKeys[count - 1], key) < 0;
    }
    // Out of line, so that the in-place addition above stays small enough
    // for its array insertions to be inlined.
    __attribute__((noinline)) bool InsertAside(const K& key, const V* value)
    {
        Array<K, category>& keys = this->m_aKeys;
        Array<V, category>& values = this->m_aValues;
        const u32 count = keys.GetCount();
        const u32 aside = this->m_iAside;
        u32 index;
        if (Find(key, index))
            return false;
        // The arrays keep room for every entry aside, so the merge cannot
        // fail for want of memory.
        if (!HashTableDetail::RoomFor(keys, count + aside + 1) ||
            !HashTableDetail::RoomFor(values, count + aside + 1) ||
            !HashTableDetail::InsertEntry(m_aAsideKeys, m_aAsideValues, aside, key, value))
            return false;
        if (m_aAsideOrder.Add(aside) == kInvalidIndex)
        {
            m_aAsideKeys.RemoveAt(aside, 1);
            m_aAsideValues.RemoveAt(aside, 1);
            return false;
        }
        ++this->m_iAside;
        m_oIndex.template Inserted<Order>(Joined{keys, m_aAsideKeys}, count + aside);
        // Without an index (no memory for it) nothing could find what is aside.
        if (!m_oIndex.IsActive())
            Merge();
        return true;
    }

    V* ValueAt(u32 position)
    {
        const u32 count = this->m_aKeys.GetCount();
        return position < count ? &this->m_aValues[position] : &m_aAsideValues[position - count];
    }

    bool Find(const K& key, u32& position) const
    {
        if (this->m_iAside != 0)
            return FindWithAside(key, position);
        if (m_oIndex.IsActive())
            return m_oIndex.template Find<Order>(this->m_aKeys, key, position);
        return HashTableDetail::SearchSorted<Order>(this->m_aKeys, key, position);
    }
    // Out of line, so that the plain lookup above stays small enough to be
    // inlined at every Get. Entries are aside only while the index is active.
    __attribute__((noinline)) bool FindWithAside(const K& key, u32& position) const
    {
        return m_oIndex.template Find<Order>(Joined{this->m_aKeys, m_aAsideKeys}, key, position);
    }

    // The entries aside, sorted, merged into the arrays from the back: each
    // step moves the greater of the last unplaced sorted entry and the
    // greatest unplaced aside entry into the last free place.
    void Merge()
    {
        const u32 aside = this->m_iAside;
        if (aside == 0)
            return;
        u32* order = m_aAsideOrder.GetData();
        K* asideKeys = m_aAsideKeys.GetData();
        V* asideValues = m_aAsideValues.GetData();
        std::sort(order, order + aside,
                  [asideKeys](u32 a, u32 b) { return Order::Compare(asideKeys[a], asideKeys[b]) < 0; });
        const u32 count = this->m_aKeys.GetCount();
        // Within the room kept at each addition: no allocation.
        this->m_aKeys.AddEmpty(aside, false);
        this->m_aValues.AddEmpty(aside, false);
        K* keys = this->m_aKeys.GetData();
        V* values = this->m_aValues.GetData();
        // For a few entries, where each went: the index is renumbered in
        // one walk instead of being rebuilt from every key (an addition
        // read back by position at once merges one entry each time).
        const bool few = aside <= Index::kMostMerged && m_oIndex.IsActive();
        u32 below[Index::kMostMerged];
        u32 placed[Index::kMostMerged];
        u32 sorted = count; // sorted entries not yet placed
        u32 to = count + aside;
        for (u32 j = aside; j-- > 0;)
        {
            const u32 a = order[j];
            // The sorted entries greater than this one (found by halving)
            // move up behind it as one block.
            u32 lo = 0;
            for (u32 hi = sorted; lo < hi;)
            {
                const u32 mid = lo + (hi - lo) / 2;
                if (Order::Compare(keys[mid], asideKeys[a]) > 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            if (const u32 n = sorted - lo)
            {
                to -= n;
                std::memmove(static_cast<void*>(&keys[to]), static_cast<const void*>(&keys[lo]), sizeof(K) * n);
                std::memmove(static_cast<void*>(&values[to]), static_cast<const void*>(&values[lo]), sizeof(V) * n);
                sorted = lo;
            }
            --to;
            HashTableDetail::Relocate(keys[to], asideKeys[a]);
            HashTableDetail::Relocate(values[to], asideValues[a]);
            if (few)
            {
                below[j] = sorted;
                placed[a] = to;
            }
        }
        DropAside(false);
        // Positions all change; the slots keep their size.
        if (few)
            m_oIndex.template Merged<Order>(this->m_aKeys, count, below, placed, aside);
        else
            m_oIndex.template Rebuild<Order>(this->m_aKeys, m_oIndex.GetRoom());
    }

    // Empties the aside arrays, destroying their entries or (once they have
    // been moved into the sorted arrays) not.
    void DropAside(bool destroy)
    {
        if (destroy)
        {
            m_aAsideKeys.RemoveAll(false);
            m_aAsideValues.RemoveAll(false);
        }
        else
        {
            while (m_aAsideKeys.RemoveLast())
            {
            }
            while (m_aAsideValues.RemoveLast())
            {
            }
        }
        m_aAsideOrder.RemoveAll(false);
        this->m_iAside = 0;
    }

    typedef HashTableDetail::PositionIndex<category> Index;
    Index m_oIndex;
    Array<K, category> m_aAsideKeys;
    Array<V, category> m_aAsideValues;
    Array<u32, category> m_aAsideOrder; // positions in the aside arrays, sorted by key when merging
    bool m_bKeepAside = false;          // see KeepAdditionsAside
};

// Unsigned 32-bit keys (most often the Crc32 of a name, or an identifier).
template <typename V, u8 category = 0>
class IntegerHashTable : public SortedHashTable<u32, V, category, HashTableDetail::UnsignedOrder<u32>>
{
};

// Unsigned 64-bit keys.
template <typename V, u8 category = 0>
class IntegerHashTable64 : public SortedHashTable<u64, V, category, HashTableDetail::UnsignedOrder<u64>>
{
};

// Addresses as keys, ordered as unsigned numbers of the pointer's full width.
template <typename V, u8 category = 0>
class PointerHashTable
{
    typedef HashTableDetail::UnsignedOrder<uintptr_t> Order;
    static uintptr_t KeyOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

public:
    PointerHashTable() {}
    virtual ~PointerHashTable()
    {
        m_aValues.RemoveAll(true);
        m_aKeys.RemoveAll(true);
    }

    bool Add(const void* key, const V& value)
    {
        u32 index;
        if (!HashTableDetail::SearchInsertionSorted<Order>(m_aKeys, KeyOf(key), index))
            return false;
        return HashTableDetail::InsertEntry(m_aKeys, m_aValues, index, KeyOf(key), &value);
    }
    bool AddEmpty(const void* key)
    {
        u32 index;
        if (!HashTableDetail::SearchInsertionSorted<Order>(m_aKeys, KeyOf(key), index))
            return false;
        return HashTableDetail::InsertEntry(m_aKeys, m_aValues, index, KeyOf(key), (const V*)nullptr);
    }
    void Remove(const void* key)
    {
        u32 index;
        if (SearchIndex(key, index))
            RemoveAt(index);
    }
    void RemoveAt(u32 index)
    {
        if (index >= m_aKeys.GetCount())
            return;
        m_aKeys.RemoveAt(index, 1);
        m_aValues.RemoveAt(index, 1);
    }
    void RemoveAll(bool release = true)
    {
        m_aKeys.RemoveAll(release);
        m_aValues.RemoveAll(release);
    }
    bool SearchIndex(const void* key, u32& index) const
    {
        return HashTableDetail::SearchSorted<Order>(m_aKeys, KeyOf(key), index);
    }
    V* Get(const void* key)
    {
        u32 index;
        return SearchIndex(key, index) ? &m_aValues[index] : nullptr;
    }
    const V* Get(const void* key) const
    {
        u32 index;
        return SearchIndex(key, index) ? &m_aValues[index] : nullptr;
    }
    bool Set(const void* key, const V& value)
    {
        V* slot = Get(key);
        if (!slot)
            return false;
        *slot = value;
        return true;
    }
    bool Contains(const void* key) const
    {
        u32 index;
        return SearchIndex(key, index);
    }

    u32 GetCount() const { return m_aKeys.GetCount(); }
    bool IsEmpty() const { return m_aKeys.GetCount() == 0; }
    void* GetKeyAt(u32 index) const { return reinterpret_cast<void*>(m_aKeys[index]); }
    V& GetValueAt(u32 index) { return m_aValues[index]; }
    const V& GetValueAt(u32 index) const { return m_aValues[index]; }
    Array<V, category>& GetValues() { return m_aValues; }
    const Array<V, category>& GetValues() const { return m_aValues; }

private:
    Array<uintptr_t, category> m_aKeys;
    Array<V, category> m_aValues;
};

} // namespace EngineCore
} // namespace Halvane
