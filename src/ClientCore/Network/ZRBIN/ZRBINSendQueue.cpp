#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <algorithm>
#include <cstring>

namespace Halvane {
namespace ClientCore {

namespace {
// Storage a queue keeps however little it holds.
const u32 kQueueKept = 64u << 10;

u8* NewChunk(u32 n)
{
    u8* chunk = nullptr;
    return EngineCore::Memory::AllocArray(chunk, n, false, __FILE__, __LINE__, 0) ? chunk : nullptr;
}

void FreeChunk(u8* chunk)
{
    EngineCore::Memory::FreeArray(chunk, false);
}

u32 ReadWord(const ZRBINSendQueue::Bytes& bytes, u32 at)
{
    u8 w[4];
    bytes.Read(at, 4, w);
    return MessageBuilder::ReadU32(w);
}

void WriteWord(ZRBINSendQueue::Bytes& bytes, u32 at, u32 value)
{
    u8 w[4];
    MessageBuilder::WriteU32(w, value);
    bytes.Write(at, 4, w);
}
} // namespace

// ---- Bytes -----------------------------------------------------------------

u32 ZRBINSendQueue::Bytes::GetCapacity() const
{
    const u32 count = m_aChunks.GetCount();
    return count > 1 ? count * kChunk : m_iFirstCapacity;
}

bool ZRBINSendQueue::Bytes::GrowFirst(u32 n)
{
    const u32 capacity = std::min(kChunk, std::max(n, m_iFirstCapacity + m_iFirstCapacity / 2));
    u8* fresh = NewChunk(capacity);
    if (!fresh)
        return false;
    if (m_aChunks.GetCount())
    {
        if (m_iSize)
            std::memcpy(fresh, m_aChunks[0] + m_iFront, m_iSize);
        FreeChunk(m_aChunks[0]);
        m_aChunks[0] = fresh;
    }
    else if (m_aChunks.Add(fresh) == EngineCore::kInvalidIndex)
    {
        FreeChunk(fresh);
        return false;
    }
    m_iFirstCapacity = capacity;
    m_iFront = 0;
    return true;
}

bool ZRBINSendQueue::Bytes::AddData(u32 n, const void* src)
{
    if (!n)
        return true;
    // Positions stay within a u32 with a chunk to spare (InsertAt's room).
    if ((u64)m_iFront + m_iSize + n > 0xFFFFFFFFu - 2 * (u64)kChunk)
        return false;
    const u32 count = m_aChunks.GetCount();
    if (count <= 1 && m_iFirstCapacity < kChunk && (u64)m_iFront + m_iSize + n > m_iFirstCapacity &&
        !GrowFirst((u32)std::min<u64>(kChunk, (u64)m_iSize + n)))
        return false;
    // Whole chunks after the first as needed, all or none.
    const u64 end = (u64)m_iFront + m_iSize + n;
    u32 added = 0;
    while (end > (u64)GetCapacity())
    {
        u8* chunk = NewChunk(kChunk);
        if (!chunk || m_aChunks.Add(chunk) == EngineCore::kInvalidIndex)
        {
            FreeChunk(chunk);
            for (; added; --added)
            {
                FreeChunk(m_aChunks.GetLast());
                m_aChunks.RemoveLast();
            }
            return false;
        }
        ++added;
    }
    m_iSize += n;
    Write(m_iSize - n, n, src);
    return true;
}

const u8* ZRBINSendQueue::Bytes::Front(u32& n) const
{
    n = std::min(m_iSize, kChunk - m_iFront);
    return m_iSize ? m_aChunks[0] + m_iFront : nullptr;
}

void ZRBINSendQueue::Bytes::RemoveLeft(u32 n)
{
    n = std::min(n, m_iSize);
    m_iSize -= n;
    m_iFront += n;
    if (!m_iSize)
    {
        Empty(false);
        return;
    }
    const u32 passed = m_iFront / kChunk;
    for (u32 i = 0; i < passed; ++i)
        FreeChunk(m_aChunks[i]);
    m_aChunks.RemoveAt(0, passed);
    m_iFront -= passed * kChunk;
}

bool ZRBINSendQueue::Bytes::InsertAt(u32 at, u32 n, const void* src)
{
    if (!n)
        return true;
    if (at >= m_iSize)
        return AddData(n, src);
    if (m_iFront < n)
    {
        // Room before the front: the first chunk whole, then chunks ahead
        // of it.
        if ((u64)m_iFront + m_iSize + n > 0xFFFFFFFFu - 2 * (u64)kChunk ||
            (m_iFirstCapacity < kChunk && !GrowFirst(kChunk)))
            return false;
        const u32 more = (n - m_iFront + kChunk - 1) / kChunk;
        for (u32 added = 0; added < more; ++added)
        {
            u8* chunk = NewChunk(kChunk);
            if (!chunk || !m_aChunks.InsertAt(0, chunk))
            {
                FreeChunk(chunk);
                for (u32 i = 0; i < added; ++i)
                    FreeChunk(m_aChunks[i]);
                m_aChunks.RemoveAt(0, added);
                return false;
            }
        }
        m_iFront += more * kChunk;
    }
    m_iFront -= n;
    m_iSize += n;
    Move(0, n, at);
    Write(at, n, src);
    return true;
}

void ZRBINSendQueue::Bytes::RemoveMid(u32 start, u32 end)
{
    end = std::min(end, m_iSize);
    if (start >= end)
        return;
    Move(end - start, 0, start);
    RemoveLeft(end - start);
}

void ZRBINSendQueue::Bytes::Read(u32 at, u32 n, void* to) const
{
    u8* out = (u8*)to;
    for (u32 pos = m_iFront + at; n;)
    {
        const u32 offset = pos % kChunk, k = std::min(n, kChunk - offset);
        std::memcpy(out, m_aChunks[pos / kChunk] + offset, k);
        out += k;
        pos += k;
        n -= k;
    }
}

void ZRBINSendQueue::Bytes::Write(u32 at, u32 n, const void* from)
{
    const u8* in = (const u8*)from;
    for (u32 pos = m_iFront + at; n;)
    {
        const u32 offset = pos % kChunk, k = std::min(n, kChunk - offset);
        std::memcpy(m_aChunks[pos / kChunk] + offset, in, k);
        in += k;
        pos += k;
        n -= k;
    }
}

void ZRBINSendQueue::Bytes::Move(u32 to, u32 from, u32 n)
{
    u8 piece[4096];
    if (to < from)
        for (u32 done = 0; done < n;)
        {
            const u32 k = std::min<u32>(sizeof(piece), n - done);
            Read(from + done, k, piece);
            Write(to + done, k, piece);
            done += k;
        }
    else if (to > from)
        for (u32 left = n; left;)
        {
            const u32 k = std::min<u32>(sizeof(piece), left);
            left -= k;
            Read(from + left, k, piece);
            Write(to + left, k, piece);
        }
}

bool ZRBINSendQueue::Bytes::CopyTo(Buffer& out, u32 at, u32 n) const
{
    const u32 size = out.GetSize();
    if (!n)
        return true;
    if (!out.AddData(n, nullptr))
        return false;
    Read(at, n, out.GetData() + size);
    return true;
}

void ZRBINSendQueue::Bytes::Empty(bool freeStorage)
{
    const u32 keep = freeStorage ? 0 : std::min(1u, m_aChunks.GetCount());
    for (u32 i = keep; i < m_aChunks.GetCount(); ++i)
        FreeChunk(m_aChunks[i]);
    if (keep)
        m_aChunks.RemoveAt(keep, m_aChunks.GetCount() - keep);
    else
    {
        m_aChunks.RemoveAll(true);
        m_iFirstCapacity = 0;
    }
    m_iFront = m_iSize = 0;
}

// ---- The queue -------------------------------------------------------------

ZRBINSendQueue::~ZRBINSendQueue()
{
    Thread::ScopedLock lock(m_oLock);
    GiveUp();
}

void ZRBINSendQueue::SetHost(const ZRBINHostPolicy* policy, std::atomic<u64>* total)
{
    m_pPolicy = policy;
    m_pTotal = total;
}

bool ZRBINSendQueue::ReserveTotal(u32 n)
{
    for (;;)
    {
        u64 total = m_pTotal->load();
        if (!m_pPolicy->FitsTotal(total, n))
            return false;
        if (m_pTotal->compare_exchange_weak(total, total + n))
            return true;
    }
}

ZRBINSendQueue::Outcome ZRBINSendQueue::Add(Output output, u32 length, const void* bytes, u32 target, u32 spare)
{
    if (m_bGivenUp)
        return kGivenUp;
    Bytes& out = Get(output);
    const u32 size = out.GetSize();
    const bool voice = output == kVoice;
    if (m_pPolicy)
    {
        // The receiver's bound counts both outputs: they share its socket.
        const u32 queued = m_iQueued.load();
        if (voice && !m_pPolicy->FitsVoice(queued, length))
            return kVoiceRefused;
        if (!m_pPolicy->FitsQueue(queued - std::min(spare, queued), length))
            return voice ? kVoiceRefused : kOverBound;
        // Counted before the copy is made, so that no number of copies of
        // one frame passes the total.
        if (!ReserveTotal(length))
            return voice ? kVoiceNoTotalRoom : kNoTotalRoom;
    }
    else if ((u64)size + length > kClientBound)
        return kOverBound;
    if (!out.AddData(length, bytes))
    {
        if (m_pTotal)
            *m_pTotal -= length;
        return kNoMemory;
    }
    if (target != kKeepTarget && length >= MessageBuilder::kHeaderSize)
        WriteWord(out, size + 13, target);
    // Counted in the total already.
    m_iQueued += length;
    return kQueued;
}

void ZRBINSendQueue::Took(Output output, u32 n)
{
    Bytes& out = Get(output);
    {
        // Where the frame the socket stopped in ends: the frames follow one
        // another from the end of the one in progress (the output holds
        // whole frames; its end bounds a length that says otherwise).
        const u32 left = m_aFrameLeft[output];
        u64 end = left, start = 0;
        bool whole = true; // the output held whole frames up to end
        while (end < n && end + MessageBuilder::kHeaderSize <= out.GetSize())
        {
            start = end;
            end += MessageBuilder::kHeaderSize + (u64)ReadWord(out, (u32)end + 5);
        }
        if (end < n)
        {
            end = out.GetSize();
            whole = false;
        }
        m_aFrameLeft[output] = (u32)(std::min<u64>(end, out.GetSize()) - n);
        // What the socket took of the frame it stopped in is kept, to send
        // it whole on the next socket (the peer never had it whole): a
        // client's next connection, or a host's returning client's. A
        // host's voice goes without it: late, it is of no use.
        Buffer& head = m_aHead[output];
        if ((m_pPolicy && output == kVoice) || !whole || !m_aFrameLeft[output])
            head.Empty(false);
        else if (end == left)
            out.CopyTo(head, 0, n); // more of the same frame
        else
        {
            head.Empty(false);
            out.CopyTo(head, (u32)start, (u32)(n - start));
        }
    }
    if (output == kMessages && m_bHolding)
        m_iSendable -= std::min(n, m_iSendable);
    m_iTaken += n;
    out.RemoveLeft(n);
}

void ZRBINSendQueue::DropFrameRests()
{
    for (Output output : {kMessages, kVoice})
    {
        Bytes& out = Get(output);
        Buffer& head = m_aHead[output];
        // The frame in flight goes whole again when its start was kept, else
        // its rest goes (sent alone it would be read as the start of a frame).
        const bool holding = output == kMessages && m_bHolding;
        if (!m_aFrameLeft[output] || !head.GetSize() || !out.InsertAt(0, head.GetSize(), head.GetData()))
        {
            const u32 rest = std::min(m_aFrameLeft[output], out.GetSize());
            out.RemoveLeft(rest);
            if (holding)
                m_iSendable -= std::min(rest, m_iSendable);
        }
        else if (holding)
            m_iSendable += head.GetSize(); // before its rest
        head.Empty(true);
        m_aFrameLeft[output] = 0;
    }
    Recount();
}

bool ZRBINSendQueue::HoldBehind(const Buffer& first)
{
    if (m_bGivenUp)
        return false;
    const u32 at = std::min(m_aFrameLeft[kMessages], m_oMessages.GetSize());
    if (m_bHolding && m_iSendable > at)
        m_oMessages.RemoveMid(at, m_iSendable);
    const bool put = m_oMessages.InsertAt(at, first.GetSize(), first.GetData());
    m_bHolding = true;
    m_iSendable = at + (put ? first.GetSize() : 0);
    Recount();
    return put;
}

bool ZRBINSendQueue::Release(const Buffer& first, u32 user)
{
    if (!m_bHolding || m_bGivenUp)
        return false;
    m_bHolding = false;
    // The held part holds whole frames the client built.
    const u32 from = std::min(m_iSendable, m_oMessages.GetSize());
    const u32 size = m_oMessages.GetSize();
    for (u64 pos = from; pos + MessageBuilder::kHeaderSize <= size;)
    {
        const u32 length = ReadWord(m_oMessages, (u32)pos + 5);
        const u64 end = pos + MessageBuilder::kHeaderSize + length;
        if ((u64)length + MessageBuilder::kHeaderSize > MessageBuilder::kMaxFrameSize || end > size)
            break;
        WriteWord(m_oMessages, (u32)pos + 9, user);
        pos = end;
    }
    const bool put = m_oMessages.InsertAt(from, first.GetSize(), first.GetData());
    Recount();
    return put;
}

u32 ZRBINSendQueue::GetSendable(Output output) const
{
    const u32 size = output == kVoice ? m_oVoice.GetSize() : m_oMessages.GetSize();
    return output == kMessages && m_bHolding ? std::min(m_iSendable, size) : size;
}

void ZRBINSendQueue::CopyWholeMessages(Buffer& out) const
{
    // The frame the socket took part of, whole when its start was kept;
    // else its rest is left out (alone it would be read as a frame's start).
    const u32 left = std::min(m_aFrameLeft[kMessages], m_oMessages.GetSize());
    const Buffer& head = m_aHead[kMessages];
    const bool whole = left && head.GetSize() && out.AddData(head.GetSize(), head.GetData());
    const u32 skip = whole ? 0 : left;
    m_oMessages.CopyTo(out, skip, m_oMessages.GetSize() - skip);
}

void ZRBINSendQueue::Clear()
{
    m_oMessages.Empty(false);
    m_oVoice.Empty(false);
    m_aHead[kMessages].Empty(true);
    m_aHead[kVoice].Empty(true);
    m_aFrameLeft[kMessages] = m_aFrameLeft[kVoice] = 0;
    m_bHolding = false;
    m_iSendable = 0;
    Recount();
}

void ZRBINSendQueue::Recount()
{
    // The outputs' storage follows what is queued by itself: two chunks
    // more at most, one when empty.
    for (Buffer* out : {&m_aHead[kMessages], &m_aHead[kVoice]})
    {
        // Storage follows what is queued: at most about twice as much.
        const u32 size = out->GetSize(), capacity = out->GetCapacity();
        if (capacity > kQueueKept && size < capacity / 2)
        {
            if (size == 0)
                out->Empty(true);
            else
                out->Realloc(std::max(kQueueKept, size + size / 2));
        }
    }
    // The start of a frame in flight that is kept counts too.
    const u32 now = m_bGivenUp ? 0
                               : m_oMessages.GetSize() + m_oVoice.GetSize() + m_aHead[kMessages].GetSize() +
                                     m_aHead[kVoice].GetSize();
    const u32 before = m_iQueued.exchange(now);
    if (m_pTotal)
        *m_pTotal += (u64)now - before; // wraps back for a smaller count
}

bool ZRBINSendQueue::GiveUp()
{
    if (m_bGivenUp)
        return false;
    m_oMessages.Empty(true);
    m_oVoice.Empty(true);
    m_aHead[kMessages].Empty(true);
    m_aHead[kVoice].Empty(true);
    m_aFrameLeft[kMessages] = m_aFrameLeft[kVoice] = 0;
    m_bHolding = false;
    m_iSendable = 0;
    m_bGivenUp = true;
    Recount();
    return true;
}

} // namespace ClientCore
} // namespace Halvane
