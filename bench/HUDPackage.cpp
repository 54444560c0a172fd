// 1,000 calls of hud.setComponentPosition from one Lua loop (the row's Lua
// form finds its stack from the state, resolves the component through its
// tree's identity, converts two percents and stores the position) against
// the same loop calling bare C functions with the same three arguments:
// one that takes the component's address as a light handle, reads the two
// numbers and makes the same store (the fair counterpart: the row's price
// over it is the mechanism's), and one that does nothing at all (the price
// of the Lua-to-C call alone).
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include "Support/RunningGame.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

using namespace Halvane::EngineCore;


const char* const kCallLoop = "function loop ( f, c ) for i = 1, 1000 do f ( c, 25, 75 ) end end";

// A running game whose stack has the hud package, the loop and one label
// component: c in Lua, pElement in C++.
struct HUDGame : RunningGame
{
    HUDElement* pElement = nullptr;

    bool Start()
    {
        if (!StartGame())
            return false;
        pStack->RegisterScriptAPIPackage(pKernel->GetAIScriptAPI()->FindPackage("hud"));
        pStack->RunCommand(kCallLoop);
        pStack->RunCommand("c = hud.newComponent ( nil, hud.kComponentTypeLabel )");
        HUDTree* tree = pGame->GetCurrentPlayer()->GetHUDTree();
        pElement = (tree && tree->GetTopLevelElementCount()) ? tree->GetTopLevelElementAt(0) : nullptr;
        return pElement != nullptr;
    }
    void Stop()
    {
        StopGame();
    }
};

// Runs the loop on the game's state with the function and first argument
// that push pushes, then checks the component's position was stored.
template <class Push> void RunLoop(benchmark::State& state, Push push)
{
    HUDGame g;
    if (!g.Start())
    {
        state.SkipWithError("no game");
        g.Stop();
        return;
    }
    lua_State* L = g.pStack->GetLuaState();
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        push(L, g.pElement);
        lua_pcall(L, 2, 0, 0);
    }
    if (g.pElement->GetPosition().x != -0.5f)
        state.SkipWithError("the position was not stored");
    state.SetItemsProcessed(state.iterations() * 1000);
    g.Stop();
}

void BM_HUDSetComponentPosition(benchmark::State& state)
{
    RunLoop(state, [](lua_State* L, HUDElement*) {
        lua_getglobal(L, "hud");
        lua_getfield(L, -1, "setComponentPosition");
        lua_remove(L, -2);
        lua_getglobal(L, "c");
    });
}

// The same store as the row's, on an address the script holds as is.
int SetPositionBare(lua_State* L)
{
    HUDElement* e = static_cast<HUDElement*>(lua_touserdata(L, 1));
    e->SetPosition(Vector2((f32)lua_tonumber(L, 2) * 0.02f - 1.0f, (f32)lua_tonumber(L, 3) * 0.02f - 1.0f));
    return 0;
}

void BM_RawLuaCFunctionSetsPosition(benchmark::State& state)
{
    RunLoop(state, [](lua_State* L, HUDElement* e) {
        lua_pushcfunction(L, &SetPositionBare);
        lua_pushlightuserdata(L, e);
    });
}

int TakeThree(lua_State*)
{
    return 0;
}

void BM_RawLuaCFunctionCalls(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_dostring(L, kCallLoop);
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        lua_pushcfunction(L, &TakeThree);
        lua_pushlightuserdata(L, (void*)1);
        lua_pcall(L, 2, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    lua_close(L);
}

} // namespace

BENCHMARK(BM_HUDSetComponentPosition);
BENCHMARK(BM_RawLuaCFunctionSetsPosition);
BENCHMARK(BM_RawLuaCFunctionCalls);
