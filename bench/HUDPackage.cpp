// 1,000 calls of hud.setComponentPosition from one Lua loop (the row's Lua
// form finds its stack from the state, resolves the component through its
// tree's identity, converts two percents and stores the position) against
// the same loop calling a bare C function that takes the same three
// arguments and does nothing. The ratio is the package's cost per call.
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

using namespace Halvane::EngineCore;

void Quiet(int, const char*) {}

const char* const kCallLoop = "function loop ( f, c ) for i = 1, 1000 do f ( c, 25, 75 ) end end";

void BM_HUDSetComponentPosition(benchmark::State& state)
{
    Log::SetMessageCallback(&Quiet);
    Kernel* k = Kernel::GetInstance();
    k->Init(Kernel::kModePlayer);
    Game* game = nullptr;
    Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0);
    k->SetCurrentGame(game);
    if (!game->Run() || !game->GetCurrentPlayer())
    {
        state.SkipWithError("no game");
        return;
    }
    AIStack* stack = game->GetAIStack();
    stack->RegisterScriptAPIPackage(k->GetAIScriptAPI()->FindPackage("hud"));
    stack->RunCommand(kCallLoop);
    stack->RunCommand("c = hud.newComponent ( nil, hud.kComponentTypeLabel )");
    lua_State* L = stack->GetLuaState();
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        lua_getglobal(L, "hud");
        lua_getfield(L, -1, "setComponentPosition");
        lua_remove(L, -2);
        lua_getglobal(L, "c");
        lua_pcall(L, 2, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    k->SetCurrentGame(nullptr);
    game->Stop();
    game->Release();
    k->Shutdown();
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
BENCHMARK(BM_RawLuaCFunctionCalls);
