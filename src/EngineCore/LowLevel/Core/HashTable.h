// Associative containers over two parallel arrays: keys kept in ascending
// order and found by halving (index access walks them sorted).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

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
};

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
// replace both. keys[i] has its value at values[i]; an index (and a pointer
// from Get) stays valid until the next insertion or removal.
template <typename K, typename V, u8 category = 0>
class HashTable
{
public:
    HashTable() {}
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

    u32 GetCount() const { return m_aKeys.GetCount(); }
    bool IsEmpty() const { return m_aKeys.GetCount() == 0; }
    const K& GetKeyAt(u32 index) const { return m_aKeys[index]; }
    V& GetValueAt(u32 index) { return m_aValues[index]; }
    const V& GetValueAt(u32 index) const { return m_aValues[index]; }
    const Array<K, category>& GetKeys() const { return m_aKeys; }
    Array<V, category>& GetValues() { return m_aValues; }
    const Array<V, category>& GetValues() const { return m_aValues; }

protected:
    Array<K, category> m_aKeys;
    Array<V, category> m_aValues;
};

// A HashTable whose keys are kept strictly ascending by Order::Compare.
template <typename K, typename V, u8 category, typename Order>
class SortedHashTable : public HashTable<K, V, category>
{
    typedef HashTable<K, V, category> Base;

public:
    bool Add(const K& key, const V& value) override
    {
        u32 index;
        if (!SearchInsertionIndex(key, index))
            return false;
        return HashTableDetail::InsertEntry(this->m_aKeys, this->m_aValues, index, key, &value);
    }
    bool AddEmpty(const K& key) override
    {
        u32 index;
        if (!SearchInsertionIndex(key, index))
            return false;
        return HashTableDetail::InsertEntry(this->m_aKeys, this->m_aValues, index, key, (const V*)nullptr);
    }
    bool SearchIndex(const K& key, u32& index) const override { return Find(key, index); }
    // Appends n freshly constructed values under the keys keyAt(0) to
    // keyAt(n - 1), which must ascend strictly and follow the table's last
    // key. False, with the table
    // unchanged, when they do not or memory runs out.
    template <typename KeyAt> bool AppendEmpty(u32 n, KeyAt keyAt)
    {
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
        return true;
    }
    // The search without the virtual call.
    V* Get(const K& key)
    {
        u32 index;
        return Find(key, index) ? &this->m_aValues[index] : nullptr;
    }
    const V* Get(const K& key) const
    {
        u32 index;
        return Find(key, index) ? &this->m_aValues[index] : nullptr;
    }

    // False when the key is present; otherwise true and the index at which
    // it would keep the order (0 in an empty table).
    bool SearchInsertionIndex(const K& key, u32& index) const
    {
        return HashTableDetail::SearchInsertionSorted<Order>(this->m_aKeys, key, index);
    }

private:
    bool Find(const K& key, u32& index) const
    {
        return HashTableDetail::SearchSorted<Order>(this->m_aKeys, key, index);
    }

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
