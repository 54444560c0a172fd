// String creation and destruction through the StringManager's pools, against
// std::string of the same lengths, and the pools' buffers against the
// general allocator. The argument is the buffer size in bytes (text + zero).
// Also String::Replace on long texts against the same work on std::string,
// and String::FindFirst of a long pattern that almost matches everywhere
// against the C library's memmem.
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const int kBatch = 256;

std::string TextOf(int bytes)
{
    return std::string((size_t)bytes - 1, 'x');
}

// One string made and destroyed per iteration.
void BM_String_OneByOne(benchmark::State& state)
{
    const std::string text = TextOf((int)state.range(0));
    for (auto _ : state)
    {
        String s(text.c_str());
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}

void BM_StdString_OneByOne(benchmark::State& state)
{
    const std::string text = TextOf((int)state.range(0));
    for (auto _ : state)
    {
        std::string s(text.c_str());
        benchmark::DoNotOptimize(s.data());
    }
}

// kBatch strings alive at once, then all destroyed (a loader's pattern).
void BM_String_Batch(benchmark::State& state)
{
    const std::string text = TextOf((int)state.range(0));
    std::vector<String> held(kBatch);
    for (auto _ : state)
    {
        for (String& s : held)
            s = text.c_str();
        for (String& s : held)
            s.Empty();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_StdString_Batch(benchmark::State& state)
{
    const std::string text = TextOf((int)state.range(0));
    std::vector<std::string> held(kBatch);
    for (auto _ : state)
    {
        for (std::string& s : held)
            s.assign(text.c_str());
        for (std::string& s : held)
        {
            s.clear();
            s.shrink_to_fit();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The buffers alone: a pool block against a block from the general allocator.
void BM_PoolBuffer_Batch(benchmark::State& state)
{
    const u32 size = (u32)state.range(0);
    StringManager* m = StringManager::GetInstance();
    std::vector<char*> held(kBatch);
    for (auto _ : state)
    {
        for (char*& b : held)
            b = m->GetBuffer(size);
        for (char*& b : held)
            m->ReleaseBuffer(size, b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocBuffer_Batch(benchmark::State& state)
{
    const u32 size = (u32)state.range(0);
    std::vector<void*> held(kBatch);
    for (auto _ : state)
    {
        for (void*& b : held)
            b = Memory::OptimizedMalloc(size, StringManager::kMemoryCategory, __FILE__, __LINE__);
        for (void*& b : held)
            Memory::OptimizedFree(b, size);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Replacing a word that makes up one byte in fifty of a long text (1 MB
// holds some 20,000 occurrences); the argument is the text's length. The
// fitted complexity shows the cost growing linearly with the length.
std::string ReplaceText(int bytes)
{
    std::string text;
    text.reserve((size_t)bytes);
    while (text.size() + 50 <= (size_t)bytes)
        text += "name ";
    text.resize((size_t)bytes, 'x');
    for (size_t i = 0; i + 4 < text.size(); i += 50)
        text.replace(i, 4, "item");
    return text;
}

void BM_String_Replace(benchmark::State& state)
{
    const std::string text = ReplaceText((int)state.range(0));
    const String what("item"), with("element"), none;
    for (auto _ : state)
    {
        String s(text.c_str());
        s.Replace(what, with, false, none);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StdString_Replace(benchmark::State& state)
{
    const std::string text = ReplaceText((int)state.range(0));
    const std::string what("item"), with("element");
    for (auto _ : state)
    {
        std::string s(text);
        std::string out;
        size_t from = 0, at;
        while ((at = s.find(what, from)) != std::string::npos)
        {
            out.append(s, from, at - from).append(with);
            from = at + what.size();
        }
        out.append(s, from, std::string::npos);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A text of n "a" and a pattern of n / 2 "a" then "b": every candidate
// position matches all but the pattern's last byte.
void BM_String_FindFirstNearMiss(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    const String text(std::string(n, 'a').c_str());
    const std::string sub = std::string(n / 2, 'a') + "b";
    for (auto _ : state)
        benchmark::DoNotOptimize(text.FindFirst(sub.c_str(), 0, kInvalidIndex, true, false));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Memmem_FindFirstNearMiss(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    const std::string text(n, 'a');
    const std::string sub = std::string(n / 2, 'a') + "b";
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), sub.data(), sub.size()));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define QOV_STRING_SIZES ->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)

BENCHMARK(BM_String_OneByOne) QOV_STRING_SIZES;
BENCHMARK(BM_StdString_OneByOne) QOV_STRING_SIZES;
BENCHMARK(BM_String_Batch) QOV_STRING_SIZES;
BENCHMARK(BM_StdString_Batch) QOV_STRING_SIZES;
BENCHMARK(BM_PoolBuffer_Batch) QOV_STRING_SIZES;
BENCHMARK(BM_MallocBuffer_Batch) QOV_STRING_SIZES;
BENCHMARK(BM_String_Replace)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK(BM_StdString_Replace)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity(benchmark::oN);

} // namespace
BENCHMARK(BM_String_FindFirstNearMiss)->Arg(100000)->Arg(1000000)->Complexity(benchmark::oN);
BENCHMARK(BM_Memmem_FindFirstNearMiss)->Arg(100000)->Arg(1000000)->Complexity(benchmark::oN);
