// The text, table, hash table and HUD list functions of the script packages
// at two sizes (100 KB and 1 MB texts, 100 K and 1 M elements, 10 K and
// 100 K list rows), each run from Lua on a running game's stack as a model's
// script calls them (the text walks also from a plug-in). Growing the input
// ten times should cost about ten times as much (some twelve for n log n);
// the raw counterparts beside the functions whose cost once grew faster show
// the floor. Each case runs its body once per run (its setup is what makes
// the input); --benchmark_repetitions gives a median.
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include "Support/RunningGame.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Halvane::EngineCore;


// A running game whose stack has the text, container and HUD packages, and a
// running instance of a model with a table variable (T in Lua) and a hash
// table variable (H).
struct ScriptGame : RunningGame
{
    AIModel* pModel = nullptr;
    AIInstance* pInstance = nullptr;
    lua_State* L = nullptr;

    bool Start()
    {
        if (!StartGame())
            return false;
        L = pStack->GetLuaState();
        for (const char* name : {"string", "table", "hashtable", "hud"})
            if (!pStack->RegisterScriptAPIPackage(pKernel->GetAIScriptAPI()->FindPackage(name)))
                return false;
        if (!AIModel::Create(pModel))
            return false;
        pModel->SetName(String("Bench"));
        const struct
        {
            const char* name;
            u8 type;
        } variables[] = {{"t", AIVariable::kTypeTable}, {"h", AIVariable::kTypeHashtable}};
        for (const auto& v : variables)
        {
            u32 i;
            if (!pModel->AddVariable(String(v.name)) || !pModel->GetVariableIndex(String(v.name), i))
                return false;
            pModel->SetVariableType(i, v.type);
        }
        Memory::Alloc<AIInstance>(pInstance, true, __FILE__, __LINE__, 0);
        if (!pInstance)
            return false;
        pInstance->SetModel(pModel);
        if (!AIInstance::PushRunningInstance(pInstance))
            return false;
        return pStack->RunCommand("T = ai.set ( 't' ) H = ai.set ( 'h' )");
    }
    void Stop()
    {
        if (pInstance)
        {
            AIInstance::PopRunningInstance();
            Memory::Free(pInstance, true);
        }
        if (pModel)
            pModel->Release();
        StopGame();
    }
    void SetText(const char* global, const std::string& text)
    {
        lua_pushlstring(L, text.data(), text.size());
        lua_setglobal(L, global);
    }
};

// piece repeated up to n bytes (the last copy cut short).
std::string Repeat(const std::string& piece, size_t n)
{
    std::string s;
    s.reserve(n + piece.size());
    while (s.size() < n)
        s += piece;
    s.resize(n);
    return s;
}

// The texts every case may use, n bytes each unless said:
//   A  "a" only;  P  n / 2 "a" then "b" (almost matches A everywhere);
//   F  fields of four letters after a comma;  G  the same after "<->";
//   X  text with spaces and markup;  E  escaped markup;  U  URL-escaped;
//   D  digits;  B  A with "b" last.
void SetTexts(ScriptGame& g, size_t n)
{
    g.SetText("A", std::string(n, 'a'));
    g.SetText("B", std::string(n - 1, 'a') + "b");
    g.SetText("P", std::string(n / 2, 'a') + "b");
    g.SetText("F", Repeat("abcd,", n));
    g.SetText("G", Repeat("abcd<->", n));
    g.SetText("X", Repeat("a <b> & c \"d\" e  f", n));
    g.SetText("E", Repeat("&lt;a&gt;&amp;&#65;", n));
    g.SetText("U", Repeat("a%20b+c%3Cd", n));
    g.SetText("D", Repeat("1234567890", n));
    lua_pushnumber(g.L, (lua_Number)n);
    lua_setglobal(g.L, "N");
}

// One function's work: setup runs untimed before each timed run of body;
// both see N (the size) and the texts.
struct Case
{
    const char* name;
    const char* setup;
    const char* body;
};

const char* const kFill = "table.empty ( T ) for i = 1, N do table.add ( T, i ) end";
const char* const kFillKeys = "hashtable.empty ( H ) for i = 1, N do hashtable.add ( H, 'k' .. i, i ) end";
const char* const kFillRows =
    "if L then hud.destroyComponent ( L ) end L = hud.newComponent ( nil, hud.kComponentTypeList ) "
    "for i = 1, N do hud.addListItem ( L, 'row' ) end";

const char* const kFillRowsSelected =
    "if L then hud.destroyComponent ( L ) end L = hud.newComponent ( nil, hud.kComponentTypeList ) "
    "for i = 1, N do hud.addListItem ( L, 'row' ) end hud.selectListAllItems ( L, true )";

const Case kTextCases[] = {
    {"string.isEmpty", "", "string.isEmpty ( A )"},
    {"string.getLength", "", "string.getLength ( A )"},
    {"string.getByte", "", "string.getByte ( A, N - 1 )"},
    {"string.replace", "", "string.replace ( F, ',', ';;' )"},
    {"string.replace/near-miss", "", "string.replace ( A, P, 'x' )"},
    {"string.contains/near-miss", "", "string.contains ( A, P )"},
    {"string.findFirst/near-miss", "", "string.findFirst ( A, P, 0 )"},
    {"string.findFirst/last", "", "string.findFirst ( B, 'ab', 0 )"},
    {"string.explode", "table.empty ( T )", "string.explode ( F, T, ',' )"},
    {"string.explode/long-delimiter", "table.empty ( T )", "string.explode ( G, T, '<->' )"},
    {"string.explode/near-miss", "table.empty ( T )", "string.explode ( A, T, P )"},
    {"string.lower", "", "string.lower ( X )"},
    {"string.upper", "", "string.upper ( X )"},
    {"string.toNumber", "", "string.toNumber ( D )"},
    {"string.getSubString", "", "string.getSubString ( A, 1, N )"},
    {"string.crc32", "", "string.crc32 ( A )"},
    {"string.md5", "", "string.md5 ( A )"},
    {"string.sha1", "", "string.sha1 ( A )"},
    {"string.reverse", "", "string.reverse ( X )"},
    {"string.compare", "", "string.compare ( A, B )"},
    {"string.encodeHTML", "", "string.encodeHTML ( X )"},
    {"string.decodeHTML", "", "string.decodeHTML ( E )"},
    {"string.encodeURL", "", "string.encodeURL ( X )"},
    {"string.decodeURL", "", "string.decodeURL ( U )"},
    {"string.format", "", "string.format ( '%s', A )"},
    // A text walked call after call: each call costs its answer, not the
    // text (Lua's own sub beside them is the floor).
    {"string.getByte/walk", "", "for i = 0, N - 1 do string.getByte ( A, i ) end"},
    {"string.getSubString/walk", "", "for i = 0, N - 1 do string.getSubString ( A, i, 1 ) end"},
    {"string.getLength/walk", "", "for i = 1, N do string.getLength ( A ) end"},
    {"string.findFirst/walk", "", "local i = string.findFirst ( F, ',', 0 ) while i >= 0 do i = string.findFirst ( F, ',', i + 1 ) end"},
    {"lua string.sub/walk", "", "for i = 1, N do string.sub ( A, i, i ) end"},
    // Two texts walked side by side, Lua's own byte beside it.
    {"string.getByte/walk-two", "",
     "for i = 0, N - 1 do local c = string.getByte ( A, i ) .. string.getByte ( F, i ) end"},
    {"string.getByte+findFirst/walk-two", "",
     "for i = 0, N - 1 do string.getByte ( A, i ) string.findFirst ( F, ',', i ) end"},
    {"lua string.byte/walk-two", "", "for i = 1, N do local c = string.byte ( A, i ) .. string.byte ( F, i ) end"},
};

const Case kTableCases[] = {
    {"table.add", "table.empty ( T )", "for i = 1, N do table.add ( T, i ) end"},
    // Into the room a first filling left: the same calls without growth.
    {"table.add/refill", "table.empty ( T ) for i = 1, N do table.add ( T, i ) end table.empty ( T )",
     "for i = 1, N do table.add ( T, i ) end"},
    {"table.add/text", "table.empty ( T )", "for i = 1, N do table.add ( T, 'element' ) end"},
    {"table.getAt", kFill, "for i = 0, N - 1 do table.getAt ( T, i ) end"},
    {"table.getFirst+getLast", kFill, "for i = 1, N do table.getFirst ( T ) table.getLast ( T ) end"},
    {"table.setAt", kFill, "for i = 0, N - 1 do table.setAt ( T, i, 'x' ) end"},
    {"table.getSize+isEmpty", kFill, "for i = 1, N do table.getSize ( T ) table.isEmpty ( T ) end"},
    {"table.removeLast", kFill, "for i = 1, N do table.removeLast ( T ) end"},
    {"table.contains", kFill, "table.contains ( T, -1 )"},
    {"table.shuffle", kFill, "table.shuffle ( T )"},
    {"table.reverse", kFill, "table.reverse ( T )"},
    {"table.swap", kFill, "for i = 0, N - 2 do table.swap ( T, i, i + 1 ) end"},
    {"table.reserve", "table.empty ( T )", "table.reserve ( T, N )"},
    {"table.getRangeAt", kFill, "for i = 0, N - 100, 100 do table.getRangeAt ( T, i, 100 ) end"},
    {"table.setRangeAt", kFill, "for i = 0, N - 4, 4 do table.setRangeAt ( T, i, 1, 2, 3, 4 ) end"},
    {"table.empty", kFill, "table.empty ( T )"},
    {"table.insertAt/end", "table.empty ( T )", "for i = 0, N - 1 do table.insertAt ( T, i, i ) end"},
};

// Work that moves every later element per call: quadratic in any array.
const Case kShiftingCases[] = {
    {"table.removeFirst", kFill, "for i = 1, N do table.removeFirst ( T ) end"},
    {"table.removeAt/0", kFill, "for i = 1, N do table.removeAt ( T, 0 ) end"},
    {"table.insertAt/0", "table.empty ( T )", "for i = 1, N do table.insertAt ( T, 0, i ) end"},
};

const Case kHashCases[] = {
    {"hashtable.add/ascending", "hashtable.empty ( H )", "for i = 1, N do hashtable.add ( H, i, i ) end"},
    {"hashtable.add/descending", "hashtable.empty ( H )", "for i = N, 1, -1 do hashtable.add ( H, i, i ) end"},
    {"hashtable.add/mixed", "hashtable.empty ( H )", "for i = 1, N do hashtable.add ( H, 'k' .. i, i ) end"},
    {"hashtable.get", kFillKeys, "for i = 1, N do hashtable.get ( H, 'k' .. i ) end"},
    {"hashtable.getAt", kFillKeys, "for i = 0, N - 1 do hashtable.getAt ( H, i ) end"},
    {"hashtable.getIndex", kFillKeys, "for i = 1, N do hashtable.getIndex ( H, 'k' .. i ) end"},
    {"hashtable.getKeyAt", kFillKeys, "for i = 0, N - 1 do hashtable.getKeyAt ( H, i ) end"},
    {"hashtable.set", kFillKeys, "for i = 1, N do hashtable.set ( H, 'k' .. i, 0 ) end"},
    {"hashtable.contains", kFillKeys, "for i = 1, N do hashtable.contains ( H, 'k' .. i ) end"},
    {"hashtable.getSize+isEmpty", kFillKeys, "for i = 1, N do hashtable.getSize ( H ) hashtable.isEmpty ( H ) end"},
    {"hashtable.empty", kFillKeys, "hashtable.empty ( H )"},
};

// Still quadratic in the table (every removal renumbers the whole index; a
// positional read after an addition merges and re-indexes the whole table):
// at smaller sizes, so that a run ends.
const Case kSlowHashCases[] = {
    {"hashtable.add+getAt", "hashtable.empty ( H )",
     "for i = N, 1, -1 do hashtable.add ( H, i, i ) hashtable.getAt ( H, 0 ) end"},
    {"hashtable.remove/first", kFillKeys, "for i = 0, N - 1 do hashtable.remove ( H, hashtable.getKeyAt ( H, 0 ) ) end"},
    {"hashtable.remove/last", kFillKeys,
     "for i = N - 1, 0, -1 do hashtable.remove ( H, hashtable.getKeyAt ( H, i ) ) end"},
    {"hashtable.remove/mixed", kFillKeys, "for i = 1, N do hashtable.remove ( H, 'k' .. i ) end"},
};

const Case kListCases[] = {
    {"hud.addListItem", "if L then hud.destroyComponent ( L ) end L = hud.newComponent ( nil, hud.kComponentTypeList )",
     "for i = 1, N do hud.addListItem ( L, 'row' ) end"},
    {"hud.removeListAllItems", kFillRows, "hud.removeListAllItems ( L )"},
    {"hud.destroyComponent/list", kFillRows, "hud.destroyComponent ( L ) L = nil"},
    {"hud.removeListItemAt/last", kFillRows, "for i = N - 1, 0, -1 do hud.removeListItemAt ( L, i ) end"},
    {"hud.getListItemCount", kFillRows, "for i = 1, N do hud.getListItemCount ( L ) end"},
    {"hud.getListItemTextAt", kFillRows, "for i = 0, N - 1 do hud.getListItemTextAt ( L, i, 0 ) end"},
    {"hud.setListItemTextAt", kFillRows, "for i = 0, N - 1 do hud.setListItemTextAt ( L, i, 1, 'cell' ) end"},
    {"hud.selectListItemAt", kFillRows, "for i = 0, N - 1 do hud.selectListItemAt ( L, i, true ) end"},
    {"hud.selectListItemAt/single", kFillRows,
     "hud.enableListSingleSelection ( L, true ) for i = 0, N - 1 do hud.selectListItemAt ( L, i, true ) end"},
    {"hud.selectListAllItems", kFillRows, "hud.selectListAllItems ( L, true ) hud.selectListAllItems ( L, false )"},
    {"hud.getListSelectedItemCount", kFillRowsSelected, "hud.getListSelectedItemCount ( L )"},
    {"hud.getListSelectedItemAt", kFillRowsSelected, "for i = 0, N - 1 do hud.getListSelectedItemAt ( L, i ) end"},
    {"hud.setListVerticalScrollPos", kFillRows, "for i = 1, N do hud.setListVerticalScrollPos ( L, 50 ) end"},
    {"hud.addListColumn", kFillRows, "for i = 1, 1000 do hud.addListColumn ( L ) end"},
};

// Runs one case at size n: the game starts once, then each iteration runs
// the setup untimed and the body timed.
void RunCase(benchmark::State& state, const Case& c, bool texts)
{
    ScriptGame g;
    if (!g.Start())
    {
        state.SkipWithError("no game");
        g.Stop();
        return;
    }
    const size_t n = (size_t)state.range(0);
    if (texts)
        SetTexts(g, n);
    else
    {
        lua_pushnumber(g.L, (lua_Number)n);
        lua_setglobal(g.L, "N");
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        const bool ready = !*c.setup || g.pStack->RunCommand(c.setup);
        state.ResumeTiming();
        if (!ready || !g.pStack->RunCommand(c.body))
        {
            state.SkipWithError("the script failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    g.Stop();
}

template <size_t k>
void Register(const Case (&cases)[k], bool texts, std::initializer_list<int64_t> sizes)
{
    for (const Case& c : cases)
    {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
            c.name, [&c, texts](benchmark::State& state) { RunCase(state, c, texts); });
        for (int64_t n : sizes)
            b->Arg(n);
        b->Unit(benchmark::kMillisecond)->Iterations(1);
    }
}

const int kRegistered = [] {
    Register(kTextCases, true, {100000, 1000000});
    Register(kTableCases, false, {100000, 1000000});
    Register(kShiftingCases, false, {10000, 100000});
    Register(kHashCases, false, {100000, 1000000});
    Register(kSlowHashCases, false, {3000, 30000});
    Register(kListCases, false, {10000, 100000});
    return 0;
}();

// --- The same walks from a plug-in: the native forms on bare texts --------
// A plug-in's text may change between two calls, so each call reads it up
// to what its answer needs (from its start): a walk reads about n * n / 2
// bytes where the Lua walk above reads n.

enum NativeWalk
{
    kNativeGetByte,
    kNativeGetSubString,
    kNativeFindFirst
};

void RunNativeWalk(benchmark::State& state, NativeWalk walk)
{
    ScriptGame g;
    const ScriptAPIPackage* package = g.Start() ? g.pKernel->GetAIScriptAPI()->FindPackage("string") : nullptr;
    const char* const names[] = {"getByte", "getSubString", "findFirst"};
    QovX::AINativeFunction function = nullptr;
    for (u32 i = 0; package && i < package->GetFunctionsCount(); ++i)
        if (std::strcmp(package->GetFunctionAt(i)->pName, names[walk]) == 0)
            function = package->GetFunctionAt(i)->pNative;
    if (!function)
    {
        state.SkipWithError("no native form");
        g.Stop();
        return;
    }
    const size_t n = (size_t)state.range(0);
    const std::string text = walk == kNativeFindFirst ? Repeat("abcd,", n) : std::string(n, 'a');
    QovX::AIVariable args[3], out[1];
    args[0].SetStringValue(text.c_str());
    ScriptNativeCallScope scope(g.pStack);
    for (auto _ : state)
    {
        if (walk == kNativeFindFirst)
        {
            args[1].SetStringValue(",");
            args[2].SetNumberValue(0.0f);
            while (function(3, args, out) == 1 && out[0].GetNumberValue() >= 0.0f)
                args[2].SetNumberValue(out[0].GetNumberValue() + 1.0f);
            continue;
        }
        args[2].SetNumberValue(1.0f);
        for (size_t i = 0; i < n; ++i)
        {
            args[1].SetNumberValue((float)i);
            function(walk == kNativeGetByte ? 2 : 3, args, out);
        }
        benchmark::DoNotOptimize(out[0].GetNumberValue());
    }
    state.SetComplexityN(state.range(0));
    g.Stop();
}

void NativeGetByteWalk(benchmark::State& state) { RunNativeWalk(state, kNativeGetByte); }
void NativeGetSubStringWalk(benchmark::State& state) { RunNativeWalk(state, kNativeGetSubString); }
void NativeFindFirstWalk(benchmark::State& state) { RunNativeWalk(state, kNativeFindFirst); }

BENCHMARK(NativeGetByteWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NativeGetSubStringWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NativeFindFirstWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- Raw counterparts: the same work on standard containers, sizes alike ---

// A list row as a plain vector would hold it.
struct RawRow
{
    u32 iFlags = 0;
    std::vector<std::string> aTexts;
};

void RawFindNearMiss(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    const std::string text(n, 'a');
    const std::string sub = std::string(n / 2, 'a') + "b";
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), sub.data(), sub.size()));
}

void RawExplode(benchmark::State& state)
{
    const std::string text = Repeat("abcd,", (size_t)state.range(0));
    for (auto _ : state)
    {
        std::vector<std::string> pieces;
        size_t from = 0, at;
        while ((at = text.find(',', from)) != std::string::npos)
        {
            if (at > from)
                pieces.emplace_back(text, from, at - from);
            from = at + 1;
        }
        if (from < text.size())
            pieces.emplace_back(text, from);
        benchmark::DoNotOptimize(pieces.data());
    }
}

// table.add of numbers: a tagged value per element.
void RawVectorPushBack(benchmark::State& state)
{
    struct Value
    {
        u8 iType;
        double fNumber;
    };
    const size_t n = (size_t)state.range(0);
    for (auto _ : state)
    {
        std::vector<Value> values;
        for (size_t i = 1; i <= n; ++i)
            values.push_back(Value{1, (double)i});
        benchmark::DoNotOptimize(values.data());
    }
}

// Texts of the numbers n down to 1 in the hash table's key order (shorter
// first), added in descending order.
std::vector<std::string> DescendingKeys(size_t n)
{
    std::vector<std::string> keys;
    for (size_t i = n; i >= 1; --i)
        keys.push_back(std::to_string(i));
    return keys;
}

struct KeyOrder
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

void RawMapAddDescending(benchmark::State& state)
{
    const std::vector<std::string> keys = DescendingKeys((size_t)state.range(0));
    for (auto _ : state)
    {
        std::map<std::string, double, KeyOrder> map;
        for (const std::string& k : keys)
            map.emplace(k, 1.0);
        benchmark::DoNotOptimize(map.begin()->first.data());
    }
}

// hashtable.add+getAt ( 0 ): an addition, then the first entry in order.
void RawMapAddReadFirst(benchmark::State& state)
{
    const std::vector<std::string> keys = DescendingKeys((size_t)state.range(0));
    for (auto _ : state)
    {
        std::map<std::string, double, KeyOrder> map;
        for (const std::string& k : keys)
        {
            map.emplace(k, 1.0);
            benchmark::DoNotOptimize(map.begin()->second);
        }
    }
}

// hashtable.remove of every key, from the last in order.
void RawMapRemoveLast(benchmark::State& state)
{
    const std::vector<std::string> keys = DescendingKeys((size_t)state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        std::map<std::string, double, KeyOrder> map;
        for (const std::string& k : keys)
            map.emplace(k, 1.0);
        state.ResumeTiming();
        while (!map.empty())
            map.erase(std::prev(map.end()));
    }
}

// table.removeFirst until empty.
void RawVectorEraseFirst(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<std::pair<u8, double>> values(n, {1, 1.0});
        state.ResumeTiming();
        while (!values.empty())
            values.erase(values.begin());
    }
}

std::vector<RawRow> Rows(size_t n)
{
    std::vector<RawRow> rows(n);
    for (RawRow& r : rows)
        r.aTexts.push_back("row");
    return rows;
}

void RawRowsClear(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<RawRow> rows = Rows((size_t)state.range(0));
        state.ResumeTiming();
        rows.clear();
    }
}

// Single selection row after row: the one selected before is cleared.
void RawRowsSingleSelect(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<RawRow> rows = Rows((size_t)state.range(0));
        state.ResumeTiming();
        size_t selected = SIZE_MAX;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (selected != SIZE_MAX)
                rows[selected].iFlags &= ~2u;
            rows[i].iFlags |= 2u;
            selected = i;
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

// Every selected row read in order.
void RawRowsSelectedInOrder(benchmark::State& state)
{
    std::vector<RawRow> rows = Rows((size_t)state.range(0));
    for (RawRow& r : rows)
        r.iFlags = 2u;
    for (auto _ : state)
    {
        size_t sum = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].iFlags & 2u)
                sum += i;
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(RawFindNearMiss)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawExplode)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVectorPushBack)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawMapAddDescending)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawMapAddReadFirst)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawMapRemoveLast)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVectorEraseFirst)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawRowsClear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawRowsSingleSelect)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawRowsSelectedInOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
