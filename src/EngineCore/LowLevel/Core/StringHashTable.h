// Sorted table keyed by engine Strings.
#pragma once

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace HashTableDetail {

// Shorter strings first (by the length word), equal lengths by unsigned byte
// order; strings without text are equal to each other only.
struct StringOrder
{
    // String::CompareFast's order, inlined: most steps of a search end on
    // the length words, which sit in the key array itself.
    static int Compare(const String& a, const String& b)
    {
        const u32 la = a.IsEmpty() ? 0 : a.GetLength();
        const u32 lb = b.IsEmpty() ? 0 : b.GetLength();
        if (la != lb)
            return la < lb ? -1 : 1;
        if (la == 0)
            return 0;
        const int c = std::memcmp(a.GetBuffer(), b.GetBuffer(), la - 1);
        return (c > 0) - (c < 0);
    }
    static const bool kScalar = false;

    // The index's tag: a hash of the text, eight bytes at a time. Strings
    // without text all hash alike, as they compare equal.
    static u32 Tag(const String& s)
    {
        if (s.IsEmpty())
            return 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.GetBuffer());
        u32 n = s.GetTextLength();
        u64 h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n >= 8; n -= 8, p += 8)
        {
            u64 w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        if (n)
        {
            u64 w = 0;
            for (u32 i = 0; i < n; ++i)
                w |= (u64)p[i] << (8 * i);
            h = (h ^ w) * 0x94D049BB133111EBull;
        }
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return (u32)(h ^ (h >> 32));
    }
    static const bool kTagIsKey = false;
};

} // namespace HashTableDetail

// String keys. Lookups with a const char* build a temporary String.
template <typename V, u8 category = 0>
class StringHashTable : public SortedHashTable<String, V, category, HashTableDetail::StringOrder>
{
};

} // namespace EngineCore
} // namespace Halvane
