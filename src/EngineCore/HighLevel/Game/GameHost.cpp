// A game's host: default answers and the adapter for installed functions.
#include "EngineCore/HighLevel/Game/GameHost.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Both this table and the Call enumerators expand from QOV_GAME_HOST_CALLS in the same order, so a
// call's value is its index here: kCallStop is 6 and entry 6 is "Stop". A call added to the list
// lands in both at once.
const char* const kCallNames[] = {
#define QOV_GAME_HOST_NAME(name) #name,
    QOV_GAME_HOST_CALLS(QOV_GAME_HOST_NAME)
#undef QOV_GAME_HOST_NAME
};
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == GameHost::kCallCount, "one name per call");
// WarnNotProvided shifts 1u by the call's value, so values must stay within 0 to 31.
static_assert(GameHost::kCallCount <= 32, "the warned-once set is one 32-bit word");

// GameHost's constructor is protected, so a plain host needs a derived class; with nothing
// overridden, each call gets the base answer.
class NullGameHost final : public GameHost
{
};

} // namespace

const char* GameHost::GetCallName(Call call)
{
    // The unsigned comparison covers both ends of the range in one test; kCallCount itself gets
    // the empty name.
    return (u32)call < (u32)kCallCount ? kCallNames[call] : "";
}

// The one instance is shared, and its warned-once set with it: a second game on the default host
// that reaches the same call logs nothing new.
GameHost* GameHost::GetDefault()
{
    // Never destroyed: games may outlive static destruction's order.
    static NullGameHost* oDefault = new NullGameHost();
    return oDefault;
}

// A shell that overrides a call must also answer true for it here: Game::RunOneFrame asks
// Provides(kCallStop) first and does not call Stop on a host that says false.
bool GameHost::Provides(Call) const
{
    return false;
}

void GameHost::WarnNotProvided(Call call)
{
    const u32 bit = 1u << (u32)call;
    // fetch_or returns the set as it was before, so of several threads arriving together just one
    // finds the bit clear and logs. For kCallStop the bit is 1 << 6 = 64. Relaxed order is enough,
    // since the set guards no other data.
    if (m_iWarned.fetch_or(bit, std::memory_order_relaxed) & bit)
        return;
    Log::WarningF(LogCategory::kGame, "Game host : %s is not provided", GetCallName(call));
}

void GameHost::PlayerSceneChanged(GamePlayer*)
{
    WarnNotProvided(kCallPlayerSceneChanged);
}

bool GameHost::PlayerEnvironmentSave(GamePlayer*, const String&)
{
    WarnNotProvided(kCallPlayerEnvironmentSave);
    return false;
}

bool GameHost::PlayerEnvironmentLoad(GamePlayer*, const String&)
{
    WarnNotProvided(kCallPlayerEnvironmentLoad);
    return false;
}

bool GameHost::PlayerEnvironmentVariableSave(GamePlayer*, const String&, const String&)
{
    WarnNotProvided(kCallPlayerEnvironmentVariableSave);
    return false;
}

bool GameHost::PlayerEnvironmentVariableLoad(GamePlayer*, const String&, const String&)
{
    WarnNotProvided(kCallPlayerEnvironmentVariableLoad);
    return false;
}

bool GameHost::PlayerFileSave(GamePlayer*, const String&, const Buffer&)
{
    WarnNotProvided(kCallPlayerFileSave);
    return false;
}

void GameHost::Stop(Game*)
{
    WarnNotProvided(kCallStop);
}

bool GameHost::PlayOverlayExternalMovie(Game*, const String&)
{
    WarnNotProvided(kCallPlayOverlayExternalMovie);
    return false;
}

void GameHost::StopOverlayExternalMovie(Game*)
{
    WarnNotProvided(kCallStopOverlayExternalMovie);
}

void GameHost::Option(Game*, u32, u32)
{
    WarnNotProvided(kCallOption);
}

bool GameHost::AIMessageFlush(CommandBuffer*)
{
    // The false below means the record was not consumed.
    WarnNotProvided(kCallAIMessageFlush);
    return false;
}

// ------------------------------------------------------------------ adapter

void GameCallbackHost::InstallUnder(GameHost*& current, GameHost* host)
{
    // A null host becomes the default one, so the owner's pointer is not left null.
    GameHost* const shell = host ? host : GetDefault();
    // With the adapter already in front, just the host beneath it changes and the installed
    // functions keep answering first; overwriting current here would cut them off.
    if (current == this)
        SetNext(shell);
    else
        current = shell;
}

bool GameCallbackHost::Provides(Call call) const
{
    // kCallCount is a Call value but not a call, so it is turned away before it reaches the
    // function table.
    if ((u32)call >= (u32)kCallCount)
        return false;
    // The question goes down the same path as the call itself, so the answer matches where
    // QOV_FORWARD would send it.
    return Has(call) || GetNext()->Provides(call);
}

// Each call goes to its function when one is set, else to the host below.
#define QOV_FORWARD(call, Type, ...)                                                                                   \
    if (Has(call))                                                                                                     \
        return Function<Type>(call)(__VA_ARGS__, User(call));                                                          \
    return GetNext()

void GameCallbackHost::PlayerSceneChanged(GamePlayer* player)
{
    // The macro ends in an unfinished return GetNext(), which the arrow after it completes. It
    // expands to two statements, so it cannot be the body of an unbraced if.
    QOV_FORWARD(kCallPlayerSceneChanged, PlayerSceneChangedCallback, player)->PlayerSceneChanged(player);
}

bool GameCallbackHost::PlayerEnvironmentSave(GamePlayer* player, const String& environment)
{
    QOV_FORWARD(kCallPlayerEnvironmentSave, PlayerEnvironmentCallback, player, environment)
        ->PlayerEnvironmentSave(player, environment);
}

bool GameCallbackHost::PlayerEnvironmentLoad(GamePlayer* player, const String& environment)
{
    QOV_FORWARD(kCallPlayerEnvironmentLoad, PlayerEnvironmentCallback, player, environment)
        ->PlayerEnvironmentLoad(player, environment);
}

bool GameCallbackHost::PlayerEnvironmentVariableSave(GamePlayer* player, const String& environment,
                                                     const String& variable)
{
    QOV_FORWARD(kCallPlayerEnvironmentVariableSave, PlayerEnvironmentVariableCallback, player, environment, variable)
        ->PlayerEnvironmentVariableSave(player, environment, variable);
}

bool GameCallbackHost::PlayerEnvironmentVariableLoad(GamePlayer* player, const String& environment,
                                                     const String& variable)
{
    QOV_FORWARD(kCallPlayerEnvironmentVariableLoad, PlayerEnvironmentVariableCallback, player, environment, variable)
        ->PlayerEnvironmentVariableLoad(player, environment, variable);
}

bool GameCallbackHost::PlayerFileSave(GamePlayer* player, const String& file, const Buffer& content)
{
    QOV_FORWARD(kCallPlayerFileSave, PlayerFileSaveCallback, player, file, content)
        ->PlayerFileSave(player, file, content);
}

void GameCallbackHost::Stop(Game* game)
{
    QOV_FORWARD(kCallStop, StopCallback, game)->Stop(game);
}

bool GameCallbackHost::PlayOverlayExternalMovie(Game* game, const String& movie)
{
    QOV_FORWARD(kCallPlayOverlayExternalMovie, PlayOverlayExternalMovieCallback, game, movie)
        ->PlayOverlayExternalMovie(game, movie);
}

void GameCallbackHost::StopOverlayExternalMovie(Game* game)
{
    QOV_FORWARD(kCallStopOverlayExternalMovie, StopOverlayExternalMovieCallback, game)->StopOverlayExternalMovie(game);
}

void GameCallbackHost::Option(Game* game, u32 option, u32 value)
{
    QOV_FORWARD(kCallOption, OptionCallback, game, option, value)->Option(game, option, value);
}

bool GameCallbackHost::AIMessageFlush(CommandBuffer* queue)
{
    // A set function has the last word: when it returns false, the host beneath is still not asked
    // about the record.
    QOV_FORWARD(kCallAIMessageFlush, AIMessageFlushCallback, queue)->AIMessageFlush(queue);
}

#undef QOV_FORWARD

} // namespace EngineCore
} // namespace Halvane
