#include "EngineCore/LowLevel/Movie/MOVPlayer.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"

#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {

std::atomic<MOVPlayer*> pInstance(nullptr);

} // namespace

// ---------------------------------------------------------------------------
// MOVPlayerThread

MOVPlayerThread::MOVPlayerThread() : m_bStop(false), m_bLoopActive(false), m_bStopRequested(false), m_bManual(false)
{
    SetName("MOVPlayerThread");
    m_aMovies.Reserve(32);
}

MOVPlayerThread::~MOVPlayerThread()
{
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
    m_aMovies.RemoveAll(true);
}

bool MOVPlayerThread::IsMovieRegistered(MOVMovie* movie)
{
    Thread::ScopedLock lock(m_oListLock);
    return m_aMovies.Contains(movie);
}

u32 MOVPlayerThread::GetMovieCount()
{
    Thread::ScopedLock lock(m_oListLock);
    return m_aMovies.GetCount();
}

bool MOVPlayerThread::RegisterMovie(MOVMovie* movie)
{
    // Every pass works on each listed movie: a null one would be
    // dereferenced.
    if (!movie)
        return false;
    m_oListLock.Lock();
    const bool listed = m_aMovies.Contains(movie) || m_aMovies.Add(movie) != kInvalidIndex;
    const bool start = listed && !m_bLoopActive && !m_bManual;
    if (start)
    {
        m_bLoopActive = true;
        m_bStop = false;
    }
    m_oListLock.Unlock();
    if (!listed)
        return false;
    if (!start)
        return true;
    // A loop that has just decided to end is only tearing down.
    while (IsRunning())
        usleep(1000);
    if (Start())
        return true;
    // The movie stays listed: the next registration starts the worker again.
    m_bLoopActive = false;
    return false;
}

void MOVPlayerThread::UnregisterMovie(MOVMovie* movie)
{
    Thread::ScopedLock lock(m_oListLock);
    m_aMovies.Remove(movie);
}

void MOVPlayerThread::HoldOwner(const void* owner, bool hold)
{
    if (!owner)
        return;
    Thread::ScopedLock lock(m_oListLock);
    if (hold)
        m_aHeldOwners.AddIfNotPresent(owner);
    else
        m_aHeldOwners.Remove(owner);
}

void MOVPlayerThread::CarryOutStopRequests()
{
    if (!m_bStopRequested.exchange(false))
        return;
    // Carried out outside the list lock: a stop registers the movie again.
    // Only the main thread destroys movies, so the copies stay valid.
    m_oListLock.Lock();
    for (u32 i = 0; i < m_aMovies.GetCount(); ++i)
        if (m_aMovies[i]->IsStopped())
            m_aStopping.Add(m_aMovies[i]);
    m_oListLock.Unlock();
    for (u32 i = 0; i < m_aStopping.GetCount(); ++i)
    {
        m_aStopping[i]->CarryOutStopRequest();
        // A pass held the movie: tried again at the next frame.
        if (m_aStopping[i]->IsStopped())
            m_bStopRequested = true;
    }
    m_aStopping.RemoveAll(false);
}

void MOVPlayerThread::RunPass(f32 elapsed)
{
    const bool anyHeld = m_aHeldOwners.GetCount() != 0;
    for (u32 i = 0; i < m_aMovies.GetCount(); ++i)
    {
        MOVMovie* movie = m_aMovies[i];
        // A shared movie belongs to no one opener but to the game whose
        // resources loaded it: left running, a paused game's projector or
        // HUD template movie played on and was found further on at resume.
        const void* owner = movie->GetOwner();
        const bool held = anyHeld && (owner ? m_aHeldOwners.Contains(owner) : movie->IsShared());
        if (!held)
            movie->RunPlayerPass(elapsed);
    }
}

void MOVPlayerThread::RunManualPass(f32 elapsed)
{
    Thread::ScopedLock lock(m_oListLock);
    RunPass(elapsed);
}

int MOVPlayerThread::Run()
{
    Timer timer;
    timer.Reset();
    for (;;)
    {
        m_oListLock.Lock();
        if (m_bStop || m_aMovies.GetCount() == 0)
        {
            m_bLoopActive = false;
            m_oListLock.Unlock();
            break;
        }
        timer.Update();
        const f32 elapsed = timer.GetElapsed();
        timer.Reset();
        RunPass(elapsed);
        m_oListLock.Unlock();
        usleep(1000);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// MOVPlayer

MOVPlayer::MOVPlayer() : m_bInitialized(true)
{
    MOVPlayer* none = nullptr;
    pInstance.compare_exchange_strong(none, this);
}

MOVPlayer::~MOVPlayer()
{
    MOVPlayer* self = this;
    pInstance.compare_exchange_strong(self, nullptr);
}

MOVPlayer* MOVPlayer::GetInstance()
{
    return pInstance.load();
}

MOVMovie* MOVPlayer::OpenMovie(const String& name, const void* owner)
{
    ResourceFactory* factory = ResourceOwner::Get()->GetResourceFactory();
    if (!factory)
        return nullptr;
    String full = GFXResourceHost::Get()->GetPackName();
    full += name;
    // Not the factory's shared resource of that name: a HUD clip and an
    // overlay movie of one name shared one stream, so the overlay started
    // where the clip stood (at its end it ended at once) and its end
    // rewound the clip.
    MOVMovie* movie = static_cast<MOVMovie*>(factory->LoadUnsharedResource(Resource::kTypeMovie, full));
    if (movie)
        movie->SetOwner(owner);
    return movie;
}

MOVMovie* MOVPlayer::OpenExternalMovie(const String& path, const void* owner)
{
    ResourceFactory* factory = ResourceOwner::Get()->GetResourceFactory();
    if (!factory)
        return nullptr;
    MOVMovie* movie = static_cast<MOVMovie*>(factory->CreateTemporaryResource(Resource::kTypeMovie));
    if (!movie)
        return nullptr;
    movie->SetOwner(owner);
    if (movie->LoadExternal(path))
        return movie;
    movie->Release();
    return nullptr;
}

// A stop waited for the movie's next showing: a script stopping a clip
// nobody draws (a hidden component's, a projector's out of view) read its
// old position and progress, and its stream stayed open, until someone drew
// it.
void MOVPlayer::Update()
{
    CallTrace::Record("MOVPlayer::Update");
    m_oThread.CarryOutStopRequests();
}

bool MOVPlayer::Reset()
{
    CallTrace::Record("MOVPlayer::Reset");
    return false;
}

} // namespace EngineCore
} // namespace Halvane
