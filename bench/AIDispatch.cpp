// Dispatching onEnterFrame to 1,000 (and 10,000) AI instances through the engine (frame
// step, running-instance stack, call setup, "this" set to the model's table,
// model table lookup, protected call with the error-position handler)
// against a raw Lua state making the same calls: the same handler
// (Ticker.onEnterFrame, an empty body) found the way the engine must find
// it at every call (the model's table read from the globals, "this" set to
// it, then the handler from the table, by names kept on the stack as the
// engine keeps its own), called by lua_pcall with a message handler. The
// ratio of the two is the cost of the engine's dispatch; the times per item
// show whether it stays flat as the instances outgrow the caches.
//
// Run as separate benchmarks, the two sides are timed seconds apart: any
// change of the machine's load or clock between them (other builds, a
// frequency step) lands on one side only, and their ratio swung from 0.89
// to 1.97 within one run. BM_AIDispatchRatio times them frame by frame in
// turn, both on the engine's allocator, and reports the median of the
// per-frame ratios with the 10th and 90th percentiles: a disturbance then
// touches a few frames of both sides, not one whole side.
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <lua.hpp>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const int kInstances = 1000;
const int kManyInstances = 10000;

void Quiet(int, const char*) {}

// 1,000 instances of one model "Ticker" with an onEnterFrame handler (and,
// with a looping state, a state "Idle" whose onLoop runs every frame too).
void EngineFrame(const std::vector<AIInstance*>& instances)
{
    for (AIInstance* instance : instances)
        instance->RunOneFrame();
}

// The timed part, given the set-up instances (default: one frame per
// iteration).
typedef void (*Body)(benchmark::State& state, const std::vector<AIInstance*>& instances);

void FramePerIteration(benchmark::State& state, const std::vector<AIInstance*>& instances)
{
    for (auto _ : state)
        EngineFrame(instances);
    state.SetItemsProcessed(state.iterations() * (int64_t)instances.size());
}

void RunInstances(benchmark::State& state, bool loopingState, int count = kInstances, Body body = &FramePerIteration)
{
    Log::SetMessageCallback(&Quiet);
    Log::SetWarningCallback(&Quiet);
    char folder[] = "/tmp/QovBenchAIDispatch-XXXXXX";
    if (!mkdtemp(folder))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string home = std::string(folder) + "/";
    std::system(("mkdir -p '" + home + "Resources/Scripts' '" + home + "Resources/AIModels'").c_str());
    Kernel* k = Kernel::GetInstance();
    k->Init(Kernel::kModeEditor);
    k->SetHomeDirectory(String(home.c_str()));
    AIModel* model = static_cast<AIModel*>(
        k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String("Ticker")));
    model->AddHandler(String("onEnterFrame"), String(""), false, String("B"), String("\n"));
    model->AddVariable(String("n"));
    if (loopingState)
        model->AddState(String("Idle"), String("B"), String("\n"), String("\n"), String("\n"));
    Game* game = nullptr;
    Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0);
    k->SetCurrentGame(game);
    std::vector<AIInstance*> instances(count);
    for (AIInstance*& instance : instances)
    {
        Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0);
        instance->SetModel(model);
        instance->RunOneFrame(); // initialises (registers the model once)
        if (loopingState)
            instance->SetCurrentState(0);
    }
    body(state, instances);
    for (AIInstance* instance : instances)
        Memory::Free(instance, true);
    k->SetCurrentGame(nullptr);
    game->Release();
    model->Release();
    k->Shutdown();
    std::system(("rm -rf '" + home + "'").c_str());
}

void BM_AIInstancesOnEnterFrame(benchmark::State& state)
{
    RunInstances(state, false);
}

void BM_AIInstancesOnEnterFrame10000(benchmark::State& state)
{
    RunInstances(state, false, kManyInstances);
}

// Two calls per instance and frame: the ratio to compare is against twice
// the raw figure.
void BM_AIInstancesOnEnterFrameAndStateOnLoop(benchmark::State& state)
{
    RunInstances(state, true);
}

// Gives the error value back as it is (never called: the handler does not fail).
int PassError(lua_State*)
{
    return 1;
}

// The raw side's stack: 1 message handler, 2 the model's name, 3 the
// handler's name, 4 "this".
void PushRawNames(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushcfunction(L, &PassError);
    lua_pushliteral(L, "Ticker");
    lua_pushliteral(L, "onEnterFrame");
    lua_pushliteral(L, "this");
}

// One frame of count raw calls, each setting "this" as the engine must.
inline void RawFrame(lua_State* L, int count)
{
    for (int i = 0; i < count; ++i)
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, 4);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, 3);
        lua_rawget(L, -2);
        lua_pcall(L, 0, 0, 1);
        lua_settop(L, 4);
    }
}

void RawLuaPcalls(benchmark::State& state, int count)
{
    lua_State* L = luaL_newstate();
    // The text the engine runs for the model: its table, then the handler's
    // skeleton with an empty body.
    luaL_dostring(L, "Ticker = { }\nfunction Ticker.onEnterFrame ( )\n\nend");
    lua_settop(L, 0);
    PushRawNames(L);
    for (auto _ : state)
        RawFrame(L, count);
    state.SetItemsProcessed(state.iterations() * count);
    lua_close(L);
}

void BM_RawLuaPcalls(benchmark::State& state)
{
    RawLuaPcalls(state, kInstances);
}

void BM_RawLuaPcalls10000(benchmark::State& state)
{
    RawLuaPcalls(state, kManyInstances);
}

// Engine and raw frames of 1,000 calls in turn, each timed on its own; the
// raw state uses the engine's allocator (its pools are up while the kernel
// runs). Counters: the median per-frame ratio and its 10th and 90th
// percentiles.
void InterleavedFrames(benchmark::State& state, const std::vector<AIInstance*>& instances)
{
    lua_State* L = lua_newstate(&LUAMemoryWrapper_LuaAlloc, nullptr);
    luaL_dostring(L, "Ticker = { }\nfunction Ticker.onEnterFrame ( )\n\nend");
    PushRawNames(L);
    const int count = (int)instances.size();
    std::vector<double> ratios;
    typedef std::chrono::steady_clock Clock;
    for (auto _ : state)
    {
        // The side that goes first alternates: neither always runs on the
        // caches the other left.
        const bool engineFirst = (ratios.size() & 1) == 0;
        const Clock::time_point t0 = Clock::now();
        if (engineFirst)
            EngineFrame(instances);
        else
            RawFrame(L, count);
        const Clock::time_point t1 = Clock::now();
        if (engineFirst)
            RawFrame(L, count);
        else
            EngineFrame(instances);
        const Clock::time_point t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        ratios.push_back(engineFirst ? first / second : second / first);
    }
    state.SetItemsProcessed(state.iterations() * count);
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
    {
        state.counters["ratio"] = ratios[ratios.size() / 2];
        state.counters["ratio_p10"] = ratios[ratios.size() / 10];
        state.counters["ratio_p90"] = ratios[ratios.size() * 9 / 10];
    }
    lua_close(L);
}

void BM_AIDispatchRatio(benchmark::State& state)
{
    RunInstances(state, false, kInstances, &InterleavedFrames);
}

// 1,000 calls of a script package function from one Lua loop: the row's Lua
// form finds its stack from the state, reads no argument, calls its body and
// pushes one number (debug.getTotalMemoryUsed). Compare with the same loop
// calling a bare C function that pushes a number.
const char* const kCallLoop = "function loop ( f ) for i = 1, 1000 do f ( ) end end";

void BM_PackageFunctionCalls(benchmark::State& state)
{
    Log::SetMessageCallback(&Quiet);
    Kernel* k = Kernel::GetInstance();
    k->Init(Kernel::kModePlayer);
    Game* game = nullptr;
    Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0);
    k->SetCurrentGame(game);
    AIStack* stack = game->GetAIStack();
    stack->RegisterScriptAPIPackage(k->GetAIScriptAPI()->FindPackage("debug"));
    stack->RunCommand(kCallLoop);
    lua_State* L = stack->GetLuaState();
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        lua_getglobal(L, "debug");
        lua_getfield(L, -1, "getTotalMemoryUsed");
        lua_remove(L, -2);
        lua_pcall(L, 1, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    k->SetCurrentGame(nullptr);
    game->Release();
    k->Shutdown();
}

int PushOne(lua_State* L)
{
    lua_pushnumber(L, 1);
    return 1;
}

void BM_RawLuaCFunctionCalls(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_dostring(L, kCallLoop);
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        lua_pushcfunction(L, &PushOne);
        lua_pcall(L, 1, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    lua_close(L);
}

} // namespace

BENCHMARK(BM_AIInstancesOnEnterFrame);
BENCHMARK(BM_AIInstancesOnEnterFrame10000);
BENCHMARK(BM_AIInstancesOnEnterFrameAndStateOnLoop);
BENCHMARK(BM_RawLuaPcalls);
BENCHMARK(BM_AIDispatchRatio);
BENCHMARK(BM_RawLuaPcalls10000);
BENCHMARK(BM_PackageFunctionCalls);
BENCHMARK(BM_RawLuaCFunctionCalls);
