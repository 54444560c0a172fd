// A game served by the client shell's network parts as a hosting player on
// 127.0.0.1 (its game manager, network manager and game link, as the client
// engine wires them), and a joining user's transport connecting to it: the
// set-up shared by the tests that put two players on loopback.
#pragma once

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameNetworkLink.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINPeers.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"

#include <functional>

namespace QovTest {

class HostedGameLoopback
{
public:
    // The game side lets go of the network before it goes (declared first,
    // it outlives it), as the client does at its end.
    ~HostedGameLoopback()
    {
        Detach();
        games.Init(nullptr);
    }

    // Makes game (owned by the caller) the kernel's current game and the one
    // the network parts serve; they listen on 127.0.0.1 once hosting.
    bool Attach(Halvane::EngineCore::Game* game)
    {
        Halvane::EngineCore::Kernel* k = Halvane::EngineCore::Kernel::GetInstance();
        m_pGame = game;
        k->SetCurrentGame(game);
        games.SetGame(game);
        if (!network.Init(k, &games))
            return false;
        games.Init(&network);
        link.Init(&games, &network);
        network.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
        return true;
    }
    // Hosts on a free loopback port, as a script's network.createServer
    // would.
    bool Host()
    {
        port = FreeLoopbackPort();
        return network.CreateHost((Halvane::EngineCore::u32)port);
    }
    // The game manager answers the game's own calls, as it does once the
    // client starts a game: the records the game flushes for other users
    // leave through the game link.
    void ServeGameCalls()
    {
        m_pGame->SetHost(&games);
        m_bServing = true;
    }
    void Detach()
    {
        if (!m_pGame)
            return;
        if (m_bServing)
            m_pGame->SetHost(nullptr);
        m_bServing = false;
        link.Shutdown();
        network.GetZRBINConnectionManager()->SetHost(Halvane::EngineCore::String(), 0xFFFF);
        games.SetGame(nullptr);
        Halvane::EngineCore::Kernel::GetInstance()->SetCurrentGame(nullptr);
        m_pGame = nullptr;
    }

    Halvane::ClientCore::GameManager games;
    Halvane::ClientCore::NetworkManager network;
    Halvane::ClientCore::GameNetworkLink link;
    int port = 0;

private:
    Halvane::EngineCore::Game* m_pGame = nullptr;
    bool m_bServing = false;
};

// A joining user's transport for the hosted game (same game key), on
// loopback; its listener records what reaches it.
template <class Listener = ZRBINTest::Recorder> struct LoopbackJoiner
{
    Listener listener;
    Halvane::ClientCore::ZRBINConnectionManager transport;

    void Join(HostedGameLoopback& host)
    {
        listener.game = host.games.GetApplicationKey();
        transport.Settings().sListenAddress = "127.0.0.1";
        transport.Settings().iConnectTimeoutMs = 500;
        transport.SetListener(&listener);
        transport.SetHost(Halvane::EngineCore::String("127.0.0.1"), (Halvane::EngineCore::u32)host.port);
    }
    // Frames of both sides (more, run between them) until done or the time-out.
    bool RunBoth(HostedGameLoopback& host, const std::function<bool()>& done, const std::function<void()>& more = {})
    {
        return ZRBINTest::RunUntil(transport, [&] {
            host.network.RunOneFrame();
            if (more)
                more();
            return done();
        });
    }
};

} // namespace QovTest
