// What a game asks of the program around it (the client shell): player
// environments and files, the user's scene changes, the AI messages on their
// way to delivery, the end of the game, external overlay movies and option
// changes. The shell derives from GameHost and installs it with
// Game::SetHost; every call it does not override does nothing, returns the
// neutral value and logs one warning the first time it is reached.
#pragma once

#include "EngineCore/LowLevel/Core/CallbackTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

// X(name): one line per call of the host; the name is the method's.
#define QOV_GAME_HOST_CALLS(X)                                                                                         \
    X(PlayerSceneChanged)                                                                                              \
    X(PlayerEnvironmentSave)                                                                                           \
    X(PlayerEnvironmentLoad)                                                                                           \
    X(PlayerEnvironmentVariableSave)                                                                                   \
    X(PlayerEnvironmentVariableLoad)                                                                                   \
    X(PlayerFileSave)                                                                                                  \
    X(Stop)                                                                                                            \
    X(PlayOverlayExternalMovie)                                                                                        \
    X(StopOverlayExternalMovie)                                                                                        \
    X(Option)                                                                                                          \
    X(AIMessageFlush)

namespace Halvane {
namespace EngineCore {

class Buffer;
class CommandBuffer;
class Game;
class GamePlayer;

class GameHost
{
public:
    enum Call
    {
#define QOV_GAME_HOST_ENUM(name) kCall##name,
        QOV_GAME_HOST_CALLS(QOV_GAME_HOST_ENUM)
#undef QOV_GAME_HOST_ENUM
            kCallCount
    };

    virtual ~GameHost() {}

    // Whether the host answers the call; the game takes its own path for an
    // unanswered one (an option applied locally, a save reported failed).
    virtual bool Provides(Call call) const;

    virtual void PlayerSceneChanged(GamePlayer* player);
    virtual bool PlayerEnvironmentSave(GamePlayer* player, const String& environment);
    virtual bool PlayerEnvironmentLoad(GamePlayer* player, const String& environment);
    virtual bool PlayerEnvironmentVariableSave(GamePlayer* player, const String& environment, const String& variable);
    virtual bool PlayerEnvironmentVariableLoad(GamePlayer* player, const String& environment, const String& variable);
    virtual bool PlayerFileSave(GamePlayer* player, const String& file, const Buffer& content);
    virtual void Stop(Game* game);
    virtual bool PlayOverlayExternalMovie(Game* game, const String& movie);
    virtual void StopOverlayExternalMovie(Game* game);
    virtual void Option(Game* game, u32 option, u32 value);
    // Sees every AI message record before delivery, the queue's read position
    // at the record's start. True: the record was consumed.
    virtual bool AIMessageFlush(CommandBuffer* queue);

    static const char* GetCallName(Call call);
    // The host that answers nothing; a game's host when none is set.
    static GameHost* GetDefault();

protected:
    GameHost() : m_iWarned(0) {}
    // The default answer of every call: one warning per call name.
    void WarnNotProvided(Call call);

private:
    std::atomic<u32> m_iWarned;
};

// Adapter for the function-pointer installers of Game and MessageManager:
// each call is answered by its function (with its user pointer) when one is
// set, else by the host underneath.
class GameCallbackHost : public GameHost, private CallbackTable<GameHost::kCallCount>
{
public:
    typedef void (*PlayerSceneChangedCallback)(GamePlayer*, void*);
    typedef bool (*PlayerEnvironmentCallback)(GamePlayer*, const String&, void*);
    typedef bool (*PlayerEnvironmentVariableCallback)(GamePlayer*, const String&, const String&, void*);
    typedef bool (*PlayerFileSaveCallback)(GamePlayer*, const String&, const Buffer&, void*);
    typedef void (*StopCallback)(Game*, void*);
    typedef bool (*PlayOverlayExternalMovieCallback)(Game*, const String&, void*);
    typedef void (*StopOverlayExternalMovieCallback)(Game*, void*);
    typedef void (*OptionCallback)(Game*, u32, u32, void*);
    typedef bool (*AIMessageFlushCallback)(CommandBuffer* queue, void* user);

    GameCallbackHost() : m_pNext(nullptr) {}

    // Null restores the host that answers nothing.
    void SetNext(GameHost* next) { m_pNext = next; }
    GameHost* GetNext() const { return m_pNext ? m_pNext : GetDefault(); }
    using CallbackTable<GameHost::kCallCount>::IsEmpty;
    using CallbackTable<GameHost::kCallCount>::Clear;

    // Replaces the call's entry (a null function removes it) and keeps
    // current, the owner's host pointer, right: this adapter in front of the
    // owner's host while it holds a function, the host alone otherwise. The
    // function's type must be the call's typedef above.
    template <typename F> void Install(GameHost*& current, Call call, F cb, void* user)
    {
        Store(call, cb, user);
        if (current != this)
        {
            SetNext(current);
            current = this;
        }
        if (IsEmpty())
            current = GetNext();
    }
    // Sets the owner's host: under the functions while there are any.
    void InstallUnder(GameHost*& current, GameHost* host);
    // The owner's host without the functions in front of it.
    GameHost* GetShellHost(GameHost* current) const { return current == this ? GetNext() : current; }

    bool Provides(Call call) const override;
    void PlayerSceneChanged(GamePlayer* player) override;
    bool PlayerEnvironmentSave(GamePlayer* player, const String& environment) override;
    bool PlayerEnvironmentLoad(GamePlayer* player, const String& environment) override;
    bool PlayerEnvironmentVariableSave(GamePlayer* player, const String& environment,
                                       const String& variable) override;
    bool PlayerEnvironmentVariableLoad(GamePlayer* player, const String& environment,
                                       const String& variable) override;
    bool PlayerFileSave(GamePlayer* player, const String& file, const Buffer& content) override;
    void Stop(Game* game) override;
    bool PlayOverlayExternalMovie(Game* game, const String& movie) override;
    void StopOverlayExternalMovie(Game* game) override;
    void Option(Game* game, u32 option, u32 value) override;
    bool AIMessageFlush(CommandBuffer* queue) override;

private:
    GameHost* m_pNext;
};

} // namespace EngineCore
} // namespace Halvane
