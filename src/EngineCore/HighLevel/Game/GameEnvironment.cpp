// The game's initial player environment and the current user's environment
// requests, which go to the host's callbacks: the game itself stores nothing.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"

namespace Halvane {
namespace EngineCore {

namespace {
}

// ---------------------------------------------------------------------------
// Initial environment (names sorted: shorter first, then byte order)

AIVariable* Game::AddPlayerInitialEnvironmentVariable(const String& name)
{
    // A name already in the table gives back its present variable with the value untouched, so
    // adding the same name twice leaves one entry. SetPlayerInitialEnvironmentVariable relies on
    // this to find or create in one call.
    if (AIVariable* existing = m_aPlayerInitialEnvironment.Get(name))
        return existing;
    if (!m_aPlayerInitialEnvironment.AddEmpty(name))
        return nullptr;
    return m_aPlayerInitialEnvironment.Get(name);
}

const String* Game::GetPlayerInitialEnvironmentVariableNameAt(u32 index) const
{
    // The range check comes before the table is touched: with three variables, 0 to 2 give a name
    // and 3 gives null. The pointer is to the table's own key, not to a copy.
    return index < m_aPlayerInitialEnvironment.GetCount() ? &m_aPlayerInitialEnvironment.GetKeyAt(index) : nullptr;
}

AIVariable* Game::GetPlayerInitialEnvironmentVariableAt(u32 index)
{
    return index < m_aPlayerInitialEnvironment.GetCount() ? &m_aPlayerInitialEnvironment.GetValueAt(index) : nullptr;
}

const AIVariable* Game::GetPlayerInitialEnvironmentVariableAt(u32 index) const
{
    return index < m_aPlayerInitialEnvironment.GetCount() ? &m_aPlayerInitialEnvironment.GetValueAt(index) : nullptr;
}

AIVariable* Game::GetPlayerInitialEnvironmentVariable(const String& name)
{
    return m_aPlayerInitialEnvironment.Get(name);
}

const AIVariable* Game::GetPlayerInitialEnvironmentVariable(const String& name) const
{
    return m_aPlayerInitialEnvironment.Get(name);
}

AIVariable* Game::SetPlayerInitialEnvironmentVariable(const String& name, const AIVariable& value)
{
    AIVariable* variable = AddPlayerInitialEnvironmentVariable(name);
    // The value may be a reference to this same entry, obtained from one of the getters; it is
    // then already in place and the copy is skipped. A null variable means the entry could not be
    // added, and the caller gets that null.
    if (variable && variable != &value)
        *variable = value;
    return variable;
}

void Game::RemovePlayerInitialEnvironmentVariableAt(u32 index)
{
    m_aPlayerInitialEnvironment.RemoveAt(index);
}

void Game::RemovePlayerInitialEnvironmentVariable(const String& name)
{
    m_aPlayerInitialEnvironment.Remove(name);
}

void Game::RemoveAllPlayerInitialEnvironmentVariables()
{
    m_aPlayerInitialEnvironment.RemoveAll(true);
}

void Game::AffectPlayerInitialEnvironment(GamePlayer* player)
{
    if (!player)
        return;
    // Clearing first makes this a replacement and not a merge: a player holding a and b, given
    // initial variables b and c, ends with b and c only.
    player->RemoveAllEnvironmentVariables();
    for (u32 i = 0; i < m_aPlayerInitialEnvironment.GetCount(); ++i)
        player->SetEnvironmentVariable(m_aPlayerInitialEnvironment.GetKeyAt(i),
                                       m_aPlayerInitialEnvironment.GetValueAt(i));
}

// ---------------------------------------------------------------------------
// Current user's environment

// The environment's name goes to the host as it is: the client shell
// confines the path it builds from it, and a server-stored environment is no
// path at all.

bool Game::SaveCurrentPlayerEnvironment()
{
    GamePlayer* player = GetCurrentPlayer();
    // False can mean no current player, no host callback or a failed save; the caller cannot tell
    // these apart.
    if (!player || !m_pHost->Provides(GameHost::kCallPlayerEnvironmentSave))
        return false;
    return m_pHost->PlayerEnvironmentSave(player, player->GetEnvironment().sName);
}

bool Game::LoadCurrentPlayerEnvironment(const String& name)
{
    GamePlayer* player = GetCurrentPlayer();
    if (!player)
        return false;
    // The name is stored before the host is asked, so it stays changed even when this returns
    // false. Later saves and single-variable requests then go out under the new name.
    player->GetEnvironment().sName = name;
    if (!m_pHost->Provides(GameHost::kCallPlayerEnvironmentLoad))
        return false;
    return m_pHost->PlayerEnvironmentLoad(player, player->GetEnvironment().sName);
}

bool Game::SaveCurrentPlayerEnvironmentVariable(const String& variable)
{
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_pHost->Provides(GameHost::kCallPlayerEnvironmentVariableSave))
        return false;
    // The variable travels with the environment name held by the player, the one
    // LoadCurrentPlayerEnvironment sets.
    return m_pHost->PlayerEnvironmentVariableSave(player, player->GetEnvironment().sName, variable);
}

bool Game::LoadCurrentPlayerEnvironmentVariable(const String& variable)
{
    GamePlayer* player = GetCurrentPlayer();
    // Loading one variable is a separate host capability from loading the whole environment, so a
    // host may offer either without the other.
    if (!player || !m_pHost->Provides(GameHost::kCallPlayerEnvironmentVariableLoad))
        return false;
    return m_pHost->PlayerEnvironmentVariableLoad(player, player->GetEnvironment().sName, variable);
}

u8 Game::GetCurrentPlayerEnvironmentMethod() const
{
    // The method is kept in the kernel's network state, not in the game or the player. Without
    // that state the answer is 0, the same as a stored 0.
    const Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos();
    return state ? state->iEnvironmentMethod : 0;
}

bool Game::SetCurrentPlayerEnvironmentMethod(u8 method)
{
    if (Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos())
        state->iEnvironmentMethod = method;
    // True is returned even when there is no network state and nothing was stored.
    return true;
}

String Game::GetCurrentPlayerEnvironmentURL() const
{
    const Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos();
    // The URL is returned by value, so a caller's string does not follow later changes; without a
    // network state it is empty.
    return state ? state->sEnvironmentURL : String();
}

bool Game::SetCurrentPlayerEnvironmentURL(const String& url)
{
    if (Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos())
        state->sEnvironmentURL = url;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
