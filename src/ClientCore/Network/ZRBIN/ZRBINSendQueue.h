// A receiver's send queue: the frames waiting for one connection's socket
// (messages and system frames, and voice, which share that socket) and the
// bound it is held to. Any thread queues under its lock (the main thread,
// or the worker when it relays); the worker takes what the socket accepts.
//
// The rule: a frame is queued whole or not at all, and a sender never waits
// for it. On a host, a receiver whose messages would pass its bound is
// dropped rather than served with a gap; voice, of no use late, is refused
// first, past a smaller bound; and every queue's bytes count in the host's
// total, each copy before it is made (when it would pass the total, room
// is made by dropping the receiver holding the most). A client's queue has
// a fixed bound, past which its records are refused (and said so).
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Network/ZRBIN/ZRBINHostPolicy.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>

namespace Halvane {
namespace ClientCore {

using EngineCore::Thread;

class ZRBINSendQueue
{
public:
    // What became of a frame offered to the queue.
    enum Outcome
    {
        kQueued,
        kVoiceRefused,     // voice past its bound: left out, the receiver stays
        kVoiceNoTotalRoom, // voice past the host's total: left out likewise
        kOverBound,    // past the receiver's bound: a host drops the receiver, a client refuses it
        kNoTotalRoom,  // the host's total is reached: room is made first
        kGivenUp,      // the receiver is being dropped
        kNoMemory,
    };
    // Outputs: messages and system frames, and voice.
    enum Output
    {
        kMessages = 0,
        kVoice = 1,
    };
    // A client's queue: bytes each output may hold (its host keeps its own
    // bounds).
    static const u32 kClientBound = 8u << 20;
    static const u32 kKeepTarget = 0xFFFFFFFFu;

    // An output's bytes, in order, in chunks of kChunk bytes (the first may
    // be smaller while it is the only one): an append copies only what it
    // adds (and at most kChunk more, growing the first chunk), a take from
    // the front frees the chunks it passed, and a queue of megabytes is
    // never moved whole. What is held in one piece from the front goes to
    // the socket.
    class Bytes
    {
    public:
        // Small beside a host's many receivers (a queue holds two chunks
        // more than its bytes at most), large for one send.
        static constexpr u32 kChunk = 16u << 10;

        Bytes() = default;
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        ~Bytes() { Empty(true); }

        u32 GetSize() const { return m_iSize; }
        // Storage held, in bytes.
        u32 GetCapacity() const;
        // Appends n bytes of src (not inside this); false (nothing changes)
        // when no memory is found.
        bool AddData(u32 n, const void* src);
        // The bytes held in one piece from the front, and their count (null
        // and 0 when empty).
        const u8* Front(u32& n) const;
        // Removes the first min(n, size) bytes.
        void RemoveLeft(u32 n);
        // Inserts n bytes of src before at (at <= size), moving the at bytes
        // before it only.
        bool InsertAt(u32 at, u32 n, const void* src);
        // Removes [start, end) (end <= size), moving the start bytes before it
        // only.
        void RemoveMid(u32 start, u32 end);
        // [at, at + n) read into to, or written from from (within the size).
        void Read(u32 at, u32 n, void* to) const;
        void Write(u32 at, u32 n, const void* from);
        // Appends [at, at + n) to out.
        bool CopyTo(Buffer& out, u32 at, u32 n) const;
        // Keeps one chunk of storage unless freeStorage.
        void Empty(bool freeStorage);

    private:
        // The lone first chunk grown to hold n bytes from its start (at most
        // kChunk).
        bool GrowFirst(u32 n);
        // n bytes from from to to (overlapping: to below from goes forward).
        void Move(u32 to, u32 from, u32 n);

        Array<u8*> m_aChunks;
        u32 m_iFirstCapacity = 0; // while it is the only chunk; else kChunk
        u32 m_iFront = 0;         // where byte 0 is in the first chunk
        u32 m_iSize = 0;
    };

    ZRBINSendQueue() = default;
    ZRBINSendQueue(const ZRBINSendQueue&) = delete;
    ZRBINSendQueue& operator=(const ZRBINSendQueue&) = delete;
    ~ZRBINSendQueue();

    // A host's queue is held to policy and counted in total (set before it
    // is used, and outliving it); a client's has neither.
    void SetHost(const ZRBINHostPolicy* policy, std::atomic<u64>* total);

    Thread::Mutex& Lock() { return m_oLock; }

    // ---- Under the lock ----
    // Offers a frame to an output; target other than kKeepTarget is written
    // as the queued frame's target (a relayed frame names its receiver).
    // The first spare bytes queued do not count against the receiver's
    // bound (they count in the total).
    Outcome Add(Output output, u32 length, const void* bytes, u32 target = kKeepTarget, u32 spare = 0);
    Bytes& Get(Output output) { return output == kVoice ? m_oVoice : m_oMessages; }
    Bytes& Messages() { return m_oMessages; }
    // Bytes left of the frame at the front of output the socket took part
    // of (0: it begins with a whole frame). A voice frame's rest goes before
    // anything else, or what follows would be read as its samples; on a new
    // socket a rest would be read as the start of a frame.
    u32 GetFrameLeft(Output output) const { return m_aFrameLeft[output]; }
    // The socket took n bytes from the front of output.
    void Took(Output output, u32 n);
    // A client's new socket: the frames the last one took part of are sent
    // whole again (their starts were kept).
    void DropFrameRests();
    // A client's connection made again: first (its hello) goes alone, and
    // every message behind it, queued before or meanwhile, is held until
    // Release (sent before the host's answer, they would speak as an
    // identifier the host may not give back). Held again (no answer came),
    // what is left of the earlier hello gives way to first.
    bool HoldBehind(const Buffer& first);
    // The host answered: first, then the held messages, each written as
    // user's (its sender), go in order.
    bool Release(const Buffer& first, u32 user);
    // Bytes at the front of output the socket may take now.
    u32 GetSendable(Output output) const;
    // The whole frames of the messages, in order, appended to out: the one
    // the socket took part of whole again.
    void CopyWholeMessages(Buffer& out) const;
    // Empties both outputs (what was queued for one host is not for the
    // next); the queue goes on.
    void Clear();
    // Storage follows what is queued, and the counts follow the outputs.
    void Recount();
    // Empties the outputs for good (the receiver is dropped); false when that
    // was done already.
    bool GiveUp();
    bool IsGivenUp() const { return m_bGivenUp; }

    // ---- Any thread ----
    // Bytes queued, both outputs.
    u32 GetQueued() const { return m_iQueued.load(); }
    // Bytes the socket took in all.
    u64 GetTaken() const { return m_iTaken.load(); }

private:
    // Room for n more bytes in the host's total: reserved, or false.
    bool ReserveTotal(u32 n);

    Thread::Mutex m_oLock;
    Bytes m_oMessages;
    Bytes m_oVoice;
    u32 m_aFrameLeft[2] = {0, 0};
    // A client's messages past the first m_iSendable bytes are held.
    bool m_bHolding = false;
    u32 m_iSendable = 0;
    // What the socket took of the frame it stopped in (a host's voice
    // keeps none).
    Buffer m_aHead[2];
    bool m_bGivenUp = false;
    const ZRBINHostPolicy* m_pPolicy = nullptr;
    std::atomic<u64>* m_pTotal = nullptr;
    // What the outputs hold, as counted in the host's total.
    std::atomic<u32> m_iQueued{0};
    std::atomic<u64> m_iTaken{0};
};

} // namespace ClientCore
} // namespace Halvane
