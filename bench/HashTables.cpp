// Lookups in the sorted tables against std::unordered_map with the same keys,
// and an Array filled one element at a time against std::vector.
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Distinct pseudo-random keys, as CRC-32 name hashes would be.
std::vector<u32> IntegerKeys(size_t n)
{
    // The fixed seed gives the same keys in each run and to each benchmark that asks for the same
    // n.
    std::mt19937 rng(1234);
    std::vector<u32> keys;
    keys.reserve(n);
    while (keys.size() < n)
        keys.push_back(rng());
    // unique drops only equal neighbours, so the keys have to be sorted first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Counting up from the largest key keeps the list ascending and free of duplicates, provided
    // that key is below 0xFFFFFFFF.
    while (keys.size() < n) // top up the few duplicates
        keys.push_back(keys.back() + 1);
    return keys;
}

// Resource-like names of varied length.
std::vector<std::string> StringKeys(size_t n)
{
    std::vector<std::string> keys;
    keys.reserve(n);
    char buffer[64];
    const char* folders[] = {"Meshes/", "Materials/", "AIModels/", "Textures/UI/", ""};
    for (size_t i = 0; i < n; ++i)
    {
        // i = 0 gives Meshes/item_0 and i = 1 gives Materials/item_54435579. The longest folder,
        // item_ and nine digits take 26 characters, well inside the buffer.
        std::snprintf(buffer, sizeof(buffer), "%sitem_%zu", folders[i % 5], i * 2654435761u % 100000007u);
        keys.push_back(buffer);
    }
    return keys;
}

// Lookup order: every key once, shuffled.
template <typename T> std::vector<T> Shuffled(std::vector<T> v)
{
    // Same seed and same length give the same permutation, so the compared containers are probed
    // in the same order.
    std::mt19937 rng(99);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// Times lookups only: the table is filled before the loop, and each probe is a key that was added.
void IntegerTable(benchmark::State& state)
{
    const std::vector<u32> keys = IntegerKeys((size_t)state.range(0));
    IntegerHashTable<u32> table;
    for (u32 k : keys) // ascending: appended without a search
        table.Add(k, k);
    const std::vector<u32> probes = Shuffled(keys);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.Get(probes[i]));
        // Wraps round by a comparison, which is cheaper than a remainder on each lookup.
        if (++i == probes.size())
            i = 0;
    }
}

// Same keys and same probe order as IntegerTable, from the same seeds.
void IntegerUnorderedMap(benchmark::State& state)
{
    const std::vector<u32> keys = IntegerKeys((size_t)state.range(0));
    std::unordered_map<u32, u32> map;
    for (u32 k : keys)
        map.emplace(k, k);
    const std::vector<u32> probes = Shuffled(keys);
    size_t i = 0;
    for (auto _ : state)
    {
        // The iterator is not dereferenced, so the time is that of the search alone.
        benchmark::DoNotOptimize(map.find(probes[i]));
        if (++i == probes.size())
            i = 0;
    }
}

void StringTable(benchmark::State& state)
{
    // Names become String objects here, outside the timed loop, so the conversion is not counted.
    const std::vector<std::string> names = StringKeys((size_t)state.range(0));
    std::vector<String> keys;
    keys.reserve(names.size());
    for (const std::string& n : names)
        keys.push_back(String(n.c_str()));
    // The table is filled from a sorted copy; keys itself stays in the order of StringKeys, so
    // that shuffling it gives the same sequence of names as in StringUnorderedMap.
    std::vector<String> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const String& a, const String& b) { return a.CompareFast(b) < 0; });
    StringHashTable<u32> table;
    for (u32 i = 0; i < sorted.size(); ++i)
        table.Add(sorted[i], i);
    const std::vector<String> probes = Shuffled(keys);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.Get(probes[i]));
        if (++i == probes.size())
            i = 0;
    }
}

void StringUnorderedMap(benchmark::State& state)
{
    const std::vector<std::string> keys = StringKeys((size_t)state.range(0));
    std::unordered_map<std::string, u32> map;
    // The value is the position in generation order, while StringTable stores the sorted position;
    // the timed lookups read neither.
    for (u32 i = 0; i < keys.size(); ++i)
        map.emplace(keys[i], i);
    const std::vector<std::string> probes = Shuffled(keys);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(map.find(probes[i]));
        if (++i == probes.size())
            i = 0;
    }
}

void ArrayAddOneByOne(benchmark::State& state)
{
    const u32 n = (u32)state.range(0);
    for (auto _ : state)
    {
        // A new array in each iteration, so growth from empty is timed each time.
        Array<u32> a;
        for (u32 i = 0; i < n; ++i)
            a.Add(i);
        benchmark::DoNotOptimize(a.GetData());
    }
    state.SetComplexityN(state.range(0));
}

// The std::vector counterpart: no reserve, so reallocation as it grows is part of the time.
void VectorPushBackOneByOne(benchmark::State& state)
{
    const u32 n = (u32)state.range(0);
    for (auto _ : state)
    {
        std::vector<u32> a;
        for (u32 i = 0; i < n; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetComplexityN(state.range(0));
}

// Keys to add, by state.range(0): 0 ascending, 1 descending, 2 shuffled.
std::vector<u32> KeysInOrder(int order, size_t n)
{
    // Already ascending, so order 0 needs no step of its own.
    std::vector<u32> keys = IntegerKeys(n);
    if (order == 1)
        std::reverse(keys.begin(), keys.end());
    else if (order == 2)
        keys = Shuffled(keys);
    return keys;
}

// Must agree with the codes in KeysInOrder; a value other than 0 or 1 is labelled random.
const char* OrderName(int order)
{
    return order == 0 ? "ascending" : order == 1 ? "descending" : "random";
}

// n keys added one at a time, then the first one read by position (which
// takes in any additions still kept aside).
void IntegerTableAdd(benchmark::State& state)
{
    const std::vector<u32> keys = KeysInOrder((int)state.range(0), (size_t)state.range(1));
    for (auto _ : state)
    {
        // Made inside the loop, so each iteration starts from an empty table; its construction and
        // destruction are timed too.
        IntegerHashTable<u32> table;
        table.KeepAdditionsAside(true); // as scripts' hash tables are
        for (u32 k : keys)
            table.Add(k, k);
        benchmark::DoNotOptimize(table.GetKeyAt(0));
    }
    state.SetLabel(OrderName((int)state.range(0)));
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

// The same additions into std::map (sorted, as the table) and then the
// first key in order.
void IntegerMapAdd(benchmark::State& state)
{
    const std::vector<u32> keys = KeysInOrder((int)state.range(0), (size_t)state.range(1));
    for (auto _ : state)
    {
        std::map<u32, u32> map;
        for (u32 k : keys)
            map.emplace(k, k);
        // begin() is the smallest key, the counterpart of GetKeyAt(0) on the table.
        benchmark::DoNotOptimize(map.begin()->first);
    }
    state.SetLabel(OrderName((int)state.range(0)));
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

// The same additions into std::unordered_map (no order to keep).
void IntegerUnorderedMapAdd(benchmark::State& state)
{
    const std::vector<u32> keys = KeysInOrder((int)state.range(0), (size_t)state.range(1));
    for (auto _ : state)
    {
        std::unordered_map<u32, u32> map;
        for (u32 k : keys)
            map.emplace(k, k);
        // Which key comes first here is unspecified; the read only keeps the map in use.
        benchmark::DoNotOptimize(map.begin()->first);
    }
    state.SetLabel(OrderName((int)state.range(0)));
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

// Names added as the script package adds them (an empty value, then the
// value found and written), then the first one read by position.
void StringTableAdd(benchmark::State& state)
{
    std::vector<String> keys;
    for (const std::string& n : StringKeys((size_t)state.range(1)))
        keys.push_back(String(n.c_str()));
    // Ascending here means the order of CompareFast, not the order in which StringKeys made the
    // names.
    std::sort(keys.begin(), keys.end(), [](const String& a, const String& b) { return a.CompareFast(b) < 0; });
    if (state.range(0) == 1)
        std::reverse(keys.begin(), keys.end());
    else if (state.range(0) == 2)
        keys = Shuffled(keys);
    for (auto _ : state)
    {
        StringHashTable<u32> table;
        table.KeepAdditionsAside(true); // as scripts' hash tables are
        u32 i = 0;
        // AddEmpty's result guards the write: when it is false the value is left alone and i does
        // not advance, so the numbers stored run 0, 1, 2 without gaps.
        for (const String& k : keys)
            if (table.AddEmpty(k))
                *table.Get(k) = i++;
        benchmark::DoNotOptimize(table.GetKeyAt(0));
    }
    state.SetLabel(OrderName((int)state.range(0)));
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

void StringMapAdd(benchmark::State& state)
{
    std::vector<std::string> keys = StringKeys((size_t)state.range(1));
    // Shorter names first, then by characters: Meshes/item_0 and item_17742302 both have 13, so M
    // before i puts the former first. The map itself keeps plain string order.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (state.range(0) == 1)
        std::reverse(keys.begin(), keys.end());
    else if (state.range(0) == 2)
        keys = Shuffled(keys);
    for (auto _ : state)
    {
        std::map<std::string, u32> map;
        u32 i = 0;
        for (const std::string& k : keys)
            map.emplace(k, i++);
        benchmark::DoNotOptimize(map.begin()->first);
    }
    state.SetLabel(OrderName((int)state.range(0)));
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}

} // namespace

// Each add benchmark runs once per order code, three in all, with 100,000 keys.
BENCHMARK(IntegerTableAdd)->ArgsProduct({{0, 1, 2}, {100000}})->Unit(benchmark::kMillisecond);
BENCHMARK(IntegerMapAdd)->ArgsProduct({{0, 1, 2}, {100000}})->Unit(benchmark::kMillisecond);
BENCHMARK(IntegerUnorderedMapAdd)->ArgsProduct({{0, 1, 2}, {100000}})->Unit(benchmark::kMillisecond);
BENCHMARK(StringTableAdd)->ArgsProduct({{0, 1, 2}, {100000}})->Unit(benchmark::kMillisecond);
BENCHMARK(StringMapAdd)->ArgsProduct({{0, 1, 2}, {100000}})->Unit(benchmark::kMillisecond);
// The argument is the number of keys; the steps from 100 to 1,000,000 show how lookup time grows
// with size.
BENCHMARK(IntegerTable)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(IntegerUnorderedMap)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(StringTable)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(StringUnorderedMap)->Arg(100)->Arg(10000)->Arg(1000000);
// Complexity(oN) fits the times of the two sizes to linear growth, using the value given to
// SetComplexityN.
BENCHMARK(ArrayAddOneByOne)->Arg(100000)->Arg(1000000)->Complexity(benchmark::oN);
BENCHMARK(VectorPushBackOneByOne)->Arg(100000)->Arg(1000000)->Complexity(benchmark::oN);
