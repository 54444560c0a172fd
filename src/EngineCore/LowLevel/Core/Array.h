// Growable sequence stored in one counted block taken from Memory.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

// Array<T, category>: elements live in a counted block (Memory::AllocArray)
// whose stored count is the capacity. Elements are relocated by byte copy
// (growth, insertion, removal, Swap), so T must stay valid when its bytes are
// moved; the engine's String, pointers, numbers and plain records all do.
// Slots from the count up to the capacity are raw storage: an element is
// constructed only when it becomes part of the array.
//
// Growth when full: 0 -> 4, doubling below 1,024, then by half again with at
// least 1,024 more (4, 8, ..., 512, 1,024, 2,048, 3,072, 4,608, 6,912 ...).
// A fixed step of 1,024 would make an array filled one element at a time
// copy itself count / 1,024 times: quadratic time for large arrays.
//
// Failures (no memory, u32 overflow) leave the array as it was: Add and
// AddEmpty return kInvalidIndex, the bool operations false.
template <typename T, u8 category = 0>
class Array
{
public:
    Array() : m_pData(nullptr), m_iCount(0) {}
    Array(const Array& other) : m_pData(nullptr), m_iCount(0) { Copy(other); }
    Array(Array&& other) noexcept : m_pData(other.m_pData), m_iCount(other.m_iCount)
    {
        other.m_pData = nullptr;
        other.m_iCount = 0;
    }
    ~Array() { RemoveAll(true); }

    Array& operator=(const Array& other)
    {
        Copy(other);
        return *this;
    }
    Array& operator=(Array&& other) noexcept
    {
        if (this != &other)
        {
            RemoveAll(true);
            m_pData = other.m_pData;
            m_iCount = other.m_iCount;
            other.m_pData = nullptr;
            other.m_iCount = 0;
        }
        return *this;
    }

    u32 GetCount() const { return m_iCount; }
    u32 GetCapacity() const { return Memory::GetArrayCount(m_pData); }
    bool IsEmpty() const { return m_iCount == 0; }
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }

    // Unchecked element access (index < GetCount()).
    T& operator[](u32 index) { return m_pData[index]; }
    const T& operator[](u32 index) const { return m_pData[index]; }
    T& GetAt(u32 index) { return m_pData[index]; }
    const T& GetAt(u32 index) const { return m_pData[index]; }
    T& GetLast() { return m_pData[m_iCount - 1]; }
    const T& GetLast() const { return m_pData[m_iCount - 1]; }

    T* begin() { return m_pData; }
    T* end() { return m_pData + m_iCount; }
    const T* begin() const { return m_pData; }
    const T* end() const { return m_pData + m_iCount; }

    // The capacity that Grow(0) moves to from the given one.
    static u32 NextCapacity(u32 capacity)
    {
        if (capacity == 0)
            return 4;
        if (capacity < 1024)
            return capacity * 2;
        const u32 step = capacity / 2 > 1024 ? capacity / 2 : 1024;
        if (capacity <= 0xFFFFFFFFu - step)
            return capacity + step;
        return (capacity > 0xFFFFFFFFu - 1024) ? 0 : capacity + 1024;
    }

    // extra > 0: exactly extra more slots; 0: the growth rule. The elements
    // are byte-copied into the new block; the old one is given back.
    bool Grow(u32 extra)
    {
        T* old = nullptr;
        if (!GrowKeepingOld(extra, old))
            return false;
        Memory::FreeArray(old, false);
        return true;
    }

    bool Reserve(u32 n)
    {
        const u64 need = (u64)m_iCount + n;
        if (need > 0xFFFFFFFFull)
            return false;
        const u32 capacity = GetCapacity();
        if (capacity >= need)
            return true;
        return Grow((u32)need - capacity);
    }

    // Appends a copy of value; its index, or kInvalidIndex when the array
    // cannot grow. value may be an element of this array.
    u32 Add(const T& value)
    {
        if (m_iCount < GetCapacity())
        {
            new (&m_pData[m_iCount]) T(value);
            return m_iCount++;
        }
        // Keep the old block alive until value (which may live in it) has
        // been copied into the new one.
        T* old = nullptr;
        if (!GrowKeepingOld(0, old))
            return kInvalidIndex;
        new (&m_pData[m_iCount]) T(value);
        Memory::FreeArray(old, false);
        return m_iCount++;
    }

    // Appends n elements (constructed when construct is set, raw bytes
    // otherwise); the index of the first one, or kInvalidIndex when the
    // array cannot grow (nothing is added then).
    u32 AddEmpty(u32 n, bool construct)
    {
        const u32 first = m_iCount;
        if (n == 0)
            return first;
        if ((u64)m_iCount + n > 0xFFFFFFFFull)
            return kInvalidIndex;
        // Follow the growth rule step by step, as n single additions would.
        u32 capacity = GetCapacity();
        while (capacity < m_iCount + n)
        {
            const u32 next = NextCapacity(capacity);
            if (next == 0)
                return kInvalidIndex;
            capacity = next;
        }
        if (capacity != GetCapacity() && !Grow(capacity - GetCapacity()))
            return kInvalidIndex;
        if (construct)
            for (u32 i = 0; i < n; ++i)
                new (&m_pData[first + i]) T();
        m_iCount += n;
        return first;
    }

    // index == count appends. value may be an element of this array. An
    // index past the count is refused: the move would read and write outside
    // the block.
    bool InsertAt(u32 index, const T& value)
    {
        if (index > m_iCount)
            return false;
        if (index == m_iCount)
            return Add(value) != kInvalidIndex;
        if (&value >= m_pData && &value < m_pData + m_iCount)
        {
            const T copy(value);
            return InsertAt(index, copy);
        }
        if (!OpenGap(index))
            return false;
        new (&m_pData[index]) T(value);
        return true;
    }

    // One more element at index, default-constructed; the ones from index on
    // move one place up. An index past the count is refused, as for InsertAt.
    bool InsertEmptyAt(u32 index)
    {
        if (index > m_iCount)
            return false;
        if (index == m_iCount)
            return AddEmpty(1, true) != kInvalidIndex;
        if (!OpenGap(index))
            return false;
        new (&m_pData[index]) T();
        return true;
    }

    void SetAt(u32 index, const T& value) { m_pData[index] = value; }

    // Destroys the n elements from index and closes the gap; nothing when the
    // range reaches past the last element.
    void RemoveAt(u32 index, u32 n = 1)
    {
        if (n == 0 || (u64)index + n > m_iCount)
            return;
        for (u32 i = 0; i < n; ++i)
            m_pData[index + i].~T();
        const u32 tail = m_iCount - index - n;
        if (tail)
            std::memmove(static_cast<void*>(&m_pData[index]), static_cast<const void*>(&m_pData[index + n]),
                         (size_t)tail * sizeof(T));
        m_iCount -= n;
    }

    // Drops the last element without destroying it (arrays of pointers).
    bool RemoveLast()
    {
        if (m_iCount == 0)
            return false;
        --m_iCount;
        return true;
    }

    // Destroys every element; release also gives the block back, otherwise it
    // is kept for reuse.
    void RemoveAll(bool release = true)
    {
        for (u32 i = 0; i < m_iCount; ++i)
            m_pData[i].~T();
        m_iCount = 0;
        if (release && m_pData)
            Memory::FreeArray(m_pData, false);
    }

    // Shrinks the block to exactly the count (no block when empty).
    void FreeExtra()
    {
        if (m_iCount == 0)
        {
            if (m_pData)
                Memory::FreeArray(m_pData, false);
            return;
        }
        if (m_iCount >= GetCapacity())
            return;
        T* block = nullptr;
        if (!Memory::AllocArray(block, m_iCount, false, __FILE__, __LINE__, category))
            return;
        std::memcpy(static_cast<void*>(block), static_cast<const void*>(m_pData), (size_t)m_iCount * sizeof(T));
        Memory::FreeArray(m_pData, false);
        m_pData = block;
    }

    // Replaces the content by copies of other's elements (the block is kept
    // when large enough). Stops at the first element that cannot be added.
    bool Copy(const Array& other)
    {
        // Copying itself would empty the source before reading it.
        if (&other == this)
            return true;
        RemoveAll(false);
        if (GetCapacity() < other.m_iCount && !Grow(other.m_iCount - GetCapacity()))
            return false;
        for (u32 i = 0; i < other.m_iCount; ++i)
            if (Add(other.m_pData[i]) == kInvalidIndex)
                return false;
        return true;
    }

    // The first element equal to value (T's ==), walking from index 0.
    bool Search(const T& value, u32& index) const
    {
        for (u32 i = 0; i < m_iCount; ++i)
            if (m_pData[i] == value)
            {
                index = i;
                return true;
            }
        return false;
    }

    bool Contains(const T& value) const
    {
        u32 index;
        return Search(value, index);
    }

    bool AddIfNotPresent(const T& value)
    {
        u32 index;
        if (Search(value, index))
            return false;
        return Add(value) != kInvalidIndex;
    }

    // Removes the first element equal to value.
    bool Remove(const T& value)
    {
        u32 index;
        if (!Search(value, index))
            return false;
        RemoveAt(index, 1);
        return true;
    }

    // Exchanges the bytes of two elements.
    void Swap(u32 a, u32 b)
    {
        if (a == b)
            return;
        alignas(T) unsigned char tmp[sizeof(T)];
        std::memcpy(tmp, static_cast<const void*>(&m_pData[a]), sizeof(T));
        std::memcpy(static_cast<void*>(&m_pData[a]), static_cast<const void*>(&m_pData[b]), sizeof(T));
        std::memcpy(static_cast<void*>(&m_pData[b]), tmp, sizeof(T));
    }

private:
    // Moves to a larger block; on success old is the previous block, which
    // the caller gives back (Memory::FreeArray(old, false)).
    bool GrowKeepingOld(u32 extra, T*& old)
    {
        const u32 capacity = GetCapacity();
        u32 next;
        if (extra > 0)
        {
            if ((u64)capacity + extra > 0xFFFFFFFFull)
                return false;
            next = capacity + extra;
        }
        else
        {
            next = NextCapacity(capacity);
            if (next == 0)
                return false;
        }
        T* block = nullptr;
        if (!Memory::AllocArray(block, next, false, __FILE__, __LINE__, category))
            return false;
        if (m_iCount)
            std::memcpy(static_cast<void*>(block), static_cast<const void*>(m_pData), (size_t)m_iCount * sizeof(T));
        old = m_pData;
        m_pData = block;
        return true;
    }

    // Makes room for one element at index < count: grows when full and moves
    // the elements from index on one place up. The slot at index is raw.
    bool OpenGap(u32 index)
    {
        if (m_iCount == GetCapacity() && !Grow(0))
            return false;
        std::memmove(static_cast<void*>(&m_pData[index + 1]), static_cast<const void*>(&m_pData[index]),
                     (size_t)(m_iCount - index) * sizeof(T));
        ++m_iCount;
        return true;
    }

    T* m_pData;
    u32 m_iCount;
};

} // namespace EngineCore
} // namespace Halvane
