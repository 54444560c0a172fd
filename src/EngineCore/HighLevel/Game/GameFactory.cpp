/*
 * Loads games by name and keeps those that loaded in a list that the other calls walk from first
 * to last. GetGame answers from that list when it can, and otherwise creates, loads and lists a
 * new game. The list holds bare pointers, so a listed game lives on the references of its users,
 * and RemoveAllGames empties the list by releasing games until each has been taken out through
 * RemoveGame.
 */
#include "EngineCore/HighLevel/Game/GameFactory.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

GameFactory::GameFactory() : m_sFolder("Games/") {}

GameFactory::~GameFactory()
{
    // The dump comes first, while the games left over and their reference counts can still be
    // printed.
    DumpContent();
    RemoveAllGames();
    m_sFolder.Empty();
    m_aGames.RemoveAll(true);
}

Game* GameFactory::GetGame(const String& name)
{
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        if (m_aGames[i]->GetName() == name)
        {
            m_aGames[i]->AddRef();
            return m_aGames[i];
        }
    // The name becomes a path below the games folder: one that climbs out of
    // it ("..", absolute) would read any file of the system as a game.
    if (!ResourceFactory::IsConfinedName(name))
    {
        Log::WarningF(LogCategory::kLoadSave, "Refused game name '%s' : it must stay inside the games folder",
                      LogBytes(name.CStr()).CStr());
        return nullptr;
    }
    Game* game = nullptr;
    if (!Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0))
        return nullptr;
    // Load builds the file path from the name, so the name has to be set before it.
    game->SetName(name);
    // The game is listed only once it has loaded. If either step fails, Release gives up the
    // creation reference and the caller gets null.
    if (!game->Load() || m_aGames.Add(game) == kInvalidIndex)
    {
        game->Release();
        return nullptr;
    }
    return game;
}

bool GameFactory::RemoveGame(Game* game)
{
    return m_aGames.Remove(game);
}

void GameFactory::RemoveAllGames()
{
    while (m_aGames.GetCount())
    {
        // A game held elsewhere stays first and is released again on the
        // next turn, until its destructor takes it out of the list.
        m_aGames[0]->Release();
    }
}

bool GameFactory::RunAllGames()
{
    bool result = true;
    // A game that fails to run does not end the loop: the later ones are still started, and the
    // result is false.
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        if (!m_aGames[i]->Run())
            result = false;
    return result;
}

void GameFactory::StopAllGames()
{
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        m_aGames[i]->Stop();
}

void GameFactory::RestartAllGames()
{
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
    {
        m_aGames[i]->Stop();
        m_aGames[i]->Run();
    }
}

void GameFactory::PauseAllGames()
{
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        m_aGames[i]->Pause();
}

void GameFactory::ResumeAllGames()
{
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        m_aGames[i]->Resume();
}

void GameFactory::DumpContent() const
{
    static const char* const kLine = "========================";
    Log::Message(LogCategory::kNone, kLine);
    Log::Message(LogCategory::kNone, "Dumping Game Factory :");
    Log::Message(LogCategory::kNone, kLine);
    Log::MessageF(LogCategory::kNone, "Games (%d) :", (int)m_aGames.GetCount());
    for (u32 i = 0; i < m_aGames.GetCount(); ++i)
        Log::MessageF(LogCategory::kNone, "    -> '%s' (%d)",
                      m_aGames[i]->GetName().IsEmpty() ? "Unknown" : m_aGames[i]->GetName().CStr(),
                      (int)m_aGames[i]->GetRefCount());
    Log::Message(LogCategory::kNone, kLine);
}

} // namespace EngineCore
} // namespace Halvane
