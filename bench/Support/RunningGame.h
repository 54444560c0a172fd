// A game running on the kernel in player mode, as the player starts one, with
// the log's messages dropped: the start the script benchmarks share.
#pragma once

#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

struct RunningGame
{
    Halvane::EngineCore::Kernel* pKernel = nullptr;
    Halvane::EngineCore::Game* pGame = nullptr;
    Halvane::EngineCore::AIStack* pStack = nullptr;

    static void Quiet(int, const char*) {}

    // False when the game does not run with a player.
    bool StartGame()
    {
        using namespace Halvane::EngineCore;
        Log::SetMessageCallback(&Quiet);
        pKernel = Kernel::GetInstance();
        pKernel->Init(Kernel::kModePlayer);
        Memory::Alloc<Game>(pGame, true, __FILE__, __LINE__, 0);
        pKernel->SetCurrentGame(pGame);
        if (!pGame->Run() || !pGame->GetCurrentPlayer())
            return false;
        pStack = pGame->GetAIStack();
        return true;
    }
    void StopGame()
    {
        pKernel->SetCurrentGame(nullptr);
        if (pGame)
        {
            pGame->Stop();
            pGame->Release();
        }
        pKernel->Shutdown();
    }
};
