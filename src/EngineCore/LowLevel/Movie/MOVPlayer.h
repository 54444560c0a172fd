// The movie player: opens movies (from the pack through the resource
// factory, or outside files) and owns the worker that advances, buffers and
// decodes every movie whose picture is set up. Its per-frame step carries
// out the stops that no showing or Play has; all other movie work happens on
// the worker, and pictures are uploaded when a movie's texture is asked for
// (MOVMovie::GetTexture).
//
// The worker runs while at least one movie is registered. It decides to end
// under its list lock on the first pass that finds the list empty, so a
// registration either lands before that decision (and is serviced) or sees
// the loop gone and starts the worker again.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class MOVMovie;

class MOVPlayerThread : public Thread
{
public:
    MOVPlayerThread();
    // Stops the worker and waits until it has ended.
    ~MOVPlayerThread() override;

    // Main thread. Appends the movie unless it is listed (and starts the
    // worker when it is not running); false when the worker cannot start.
    bool RegisterMovie(MOVMovie* movie);
    // Removes the first entry equal to the movie; the rest keep their order.
    void UnregisterMovie(MOVMovie* movie);
    bool IsMovieRegistered(MOVMovie* movie);
    u32 GetMovieCount();
    bool IsLoopActive() const { return m_bLoopActive.load(); }
    // Movies of a held owner are passed over: their clocks stand still and
    // they keep their picture until the owner is let go. Held once however
    // often it is held; a null owner is never held. The factory's shared
    // movies (IsShared) are held while any owner is: the resources of the
    // kernel's game share them, and that game is the one held.
    void HoldOwner(const void* owner, bool hold);

    // Main thread: carries out the stop requests of the listed movies, when
    // a stop was asked for since (the list lock, which a pass holds
    // throughout, is not waited for on every frame).
    void CarryOutStopRequests();
    void NoteStopRequest() { m_bStopRequested = true; }

    // Passes driven by the caller instead of the worker (tests): set before
    // any registration; RunManualPass does what the worker does each pass
    // after elapsed seconds.
    void SetManualPasses(bool manual) { m_bManual = manual; }
    void RunManualPass(f32 elapsed);

protected:
    int Run() override;

private:
    // Under the list lock: every listed movie's pass.
    void RunPass(f32 elapsed);

    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bLoopActive;
    std::atomic<bool> m_bStopRequested;
    Thread::Mutex m_oListLock;
    Array<MOVMovie*, 0> m_aMovies;
    Array<const void*, 0> m_aHeldOwners;
    // Main thread's copy of the movies with a stop request.
    Array<MOVMovie*, 0> m_aStopping;
    bool m_bManual;
};

class MOVPlayer
{
public:
    // The first player constructed is the one movies register with.
    MOVPlayer();
    ~MOVPlayer();
    MOVPlayer(const MOVPlayer&) = delete;
    MOVPlayer& operator=(const MOVPlayer&) = delete;

    // The player movies register with; null when none exists.
    static MOVPlayer* GetInstance();

    // A movie of the current pack ("<pack name><name>"), a stream of its
    // own for each opening; the caller owns the reference. Null when there
    // is none. owner: see HoldMovies.
    MOVMovie* OpenMovie(const String& name, const void* owner = nullptr);
    // An outside ".ogg" file below the home directory, as a temporary
    // resource; null (and nothing left behind) when it cannot be loaded.
    MOVMovie* OpenExternalMovie(const String& path, const void* owner = nullptr);
    // Holds (a paused game) or lets go every movie opened for owner, and
    // the factory's shared movies with them: held movies keep their clock
    // and picture and go on from there once let go.
    void HoldMovies(const void* owner, bool hold) { m_oThread.HoldOwner(owner, hold); }

    bool RegisterMovie(MOVMovie* movie) { return m_oThread.RegisterMovie(movie); }
    void UnregisterMovie(MOVMovie* movie) { m_oThread.UnregisterMovie(movie); }

    bool Init()
    {
        m_bInitialized = true;
        return true;
    }
    bool Shutdown() { return true; }
    void Update();
    bool Reset();
    bool IsInitialized() const { return m_bInitialized; }
    MOVPlayer* GetCaps() { return this; }

    MOVPlayerThread& GetThread() { return m_oThread; }

private:
    MOVPlayerThread m_oThread;
    bool m_bInitialized;
};

} // namespace EngineCore
} // namespace Halvane
