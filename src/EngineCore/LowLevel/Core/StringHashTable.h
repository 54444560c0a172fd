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
};

} // namespace HashTableDetail

// String keys. Lookups with a const char* build a temporary String.
template <typename V, u8 category = 0>
class StringHashTable : public SortedHashTable<String, V, category, HashTableDetail::StringOrder>
{
};

} // namespace EngineCore
} // namespace Halvane
