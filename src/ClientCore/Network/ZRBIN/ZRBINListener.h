// What the multi-user transport asks of, and tells, the game side. The
// network manager implements it over the game manager; tests implement it
// directly. Every call comes on the main thread (except OnWorkerError);
// the "told" calls come from inside ZRBINConnectionManager::RunOneFrame,
// which must not be asked to SetHost, CreateHost, Reset or search from them
// (those stop the worker and wait for it).
#pragma once

#include "ClientCore/Messaging/MessageBuilder.h"

namespace Halvane {
namespace ClientCore {

class ZRBINListener
{
public:
    virtual ~ZRBINListener() {}

    // ---- Asked ----
    virtual u32 GetGameID() const { return 0; }
    // A host running the remote-control game admits any client when the
    // setting allows it.
    virtual bool IsRemoteControlGame() const { return false; }
    // Name of the session a client joins; false when none is chosen.
    virtual bool GetCurrentSessionName(String&) const { return false; }
    // The local player's current scene (0 for none).
    virtual u32 GetLocalScene() const { return 0; }
    // The local player's voice diffusion list; false without a player.
    virtual bool GetSoundDiffusionList(Array<u32>&) const { return false; }
    // The game's local user, which a host's own connections speak as and a
    // client's stand for until its host gives another; false when no game
    // side answers (the transport keeps the one it has).
    virtual bool GetLocalUserID(u32&) const { return false; }
    // The users the game records (its user table, in its order); false when
    // no game side answers (the transport's own table stands in).
    virtual bool GetGameUsers(Array<u32>&) const { return false; }

    // Tries to bring the device's network up; asked before each connection
    // (a failed one is tried again only when this answered true).
    virtual bool WakeUpConnection() { return false; }
    // This machine's address as others see it (empty when unknown).
    virtual String GetCurrentIP() const { return String(); }

    // ---- Told ----
    // A failure the worker thread met (the proxy's refusal). Called on the
    // worker thread.
    virtual void OnWorkerError(const char*) {}
    // The local user's identifier was given (by the host, or chosen here).
    virtual void OnLocalUserChanged(u32) {}
    // A user joined or changed scene.
    virtual void OnUserScene(u32, u32) {}
    virtual void OnUserLeft(u32) {}
    // A user's scene was reset.
    virtual void OnUserSceneReset(u32) {}
    virtual void OnVoiceList(u32, const Array<u32>&) {}
    // Checked user-message records (type 17) for the local user, back to
    // back; the listener takes them (empties the buffer) or leaves them for
    // the next frame.
    virtual void OnAIMessages(CommandBuffer&) {}
    virtual void OnAudioStream(u32, const u8*, u32, u32, u32) {}
    // A client's view of the host's sessions.
    virtual void OnSessions(const Array<MessageBuilder::SessionEntry>&) {}
    // A client's ping answered: seconds since the request.
    virtual void OnPingReply(f32) {}
};

} // namespace ClientCore
} // namespace Halvane
