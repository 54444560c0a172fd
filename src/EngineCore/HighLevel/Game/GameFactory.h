// The kernel's list of loaded games, in load order. Games are read from
// home + "Games/" + name + ".gam".
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class Game;

class GameFactory
{
public:
    GameFactory();
    ~GameFactory();
    GameFactory(const GameFactory&) = delete;
    GameFactory& operator=(const GameFactory&) = delete;

    // The game of that name with a reference added, or a newly loaded one
    // with its creation reference; null when it cannot be loaded.
    Game* GetGame(const String& name);
    bool RemoveGame(Game* game);
    void RemoveAllGames();
    bool RunAllGames();
    void StopAllGames();
    void RestartAllGames();
    void PauseAllGames();
    void ResumeAllGames();
    void DumpContent() const;

    const String& GetFolder() const { return m_sFolder; }
    u32 GetGameCount() const { return m_aGames.GetCount(); }
    Game* GetGameAt(u32 i) const { return m_aGames[i]; }

private:
    Array<Game*> m_aGames; // no reference held
    String m_sFolder;
};

} // namespace EngineCore
} // namespace Halvane
