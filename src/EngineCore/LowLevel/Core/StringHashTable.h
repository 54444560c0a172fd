// Sorted table keyed by engine Strings.
#pragma once

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

namespace HashTableDetail {

// Shorter strings first (by the length word), equal lengths by unsigned byte
// order; strings without text are equal to each other only.
struct StringOrder
{
    static int Compare(const String& a, const String& b) { return a.CompareFast(b); }
};

} // namespace HashTableDetail

// String keys. Lookups with a const char* build a temporary String.
template <typename V, u8 category = 0>
class StringHashTable : public SortedHashTable<String, V, category, HashTableDetail::StringOrder>
{
};

} // namespace EngineCore
} // namespace Halvane
