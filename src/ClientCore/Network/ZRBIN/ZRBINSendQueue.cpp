#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"

#include "ClientCore/Messaging/MessageBuilder.h"

#include <algorithm>

namespace Halvane {
namespace ClientCore {

namespace {
// Storage a queue keeps however little it holds.
const u32 kQueueKept = 64u << 10;
} // namespace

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
    Buffer& out = Get(output);
    const u32 size = out.GetSize();
    const bool voice = output == kVoice;
    u32 bound = kClientBound;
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
            return voice ? kVoiceRefused : kNoTotalRoom;
        bound = voice ? m_pPolicy->Limits().iMaxQueuedVoice : m_pPolicy->Limits().iMaxQueuedBytes;
    }
    else if ((u64)size + length > bound)
        return kOverBound;
    const bool added = out.Reserve(ZRBINHostPolicy::QueueCapacity(out.GetCapacity(), size, length, bound)) &&
                       out.AddData(length, bytes);
    if (!added)
    {
        if (m_pTotal)
            *m_pTotal -= length;
        return kNoMemory;
    }
    if (target != kKeepTarget && length >= MessageBuilder::kHeaderSize)
        MessageBuilder::WriteU32(out.GetData() + size + 13, target);
    // Counted in the total already.
    m_iQueued += length;
    return kQueued;
}

void ZRBINSendQueue::Took(Output output, u32 n)
{
    Buffer& out = Get(output);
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
            end += MessageBuilder::kHeaderSize + (u64)MessageBuilder::ReadU32(out.GetData() + end + 5);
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
            head.AddData(n, out.GetData()); // more of the same frame
        else
        {
            head.Empty(false);
            head.AddData((u32)(n - start), out.GetData() + start);
        }
    }
    if (output == kMessages && m_bHolding)
        m_iSendable -= std::min(n, m_iSendable);
    m_iTaken += n;
    if (n >= out.GetSize())
        out.Empty(false);
    else
        out.RemoveLeft(n);
}

void ZRBINSendQueue::DropFrameRests()
{
    for (Output output : {kMessages, kVoice})
    {
        Buffer& out = Get(output);
        Buffer& head = m_aHead[output];
        // The frame in flight goes whole again when its start was kept, else
        // its rest goes (sent alone it would be read as the start of a frame).
        const bool holding = output == kMessages && m_bHolding;
        if (!m_aFrameLeft[output] || !head.GetSize() || !out.InsertDataAt(head.GetSize(), head.GetData(), 0))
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

bool ZRBINSendQueue::PutFirst(const Buffer& frames)
{
    if (m_bGivenUp)
        return false;
    const bool put = m_oMessages.InsertDataAt(frames.GetSize(), frames.GetData(),
                                               std::min(m_aFrameLeft[kMessages], m_oMessages.GetSize()));
    if (put && m_bHolding)
        m_iSendable += frames.GetSize();
    Recount();
    return put;
}

bool ZRBINSendQueue::HoldBehind(const Buffer& first)
{
    if (m_bGivenUp)
        return false;
    const u32 at = std::min(m_aFrameLeft[kMessages], m_oMessages.GetSize());
    if (m_bHolding && m_iSendable > at)
        m_oMessages.RemoveMid(at, m_iSendable);
    const bool put = m_oMessages.InsertDataAt(first.GetSize(), first.GetData(), at);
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
    u8* data = m_oMessages.GetData();
    const u32 size = m_oMessages.GetSize();
    MessageBuilder::FrameInfo f;
    for (u32 pos = from; MessageBuilder::FindFrame(data, size, pos, f) == MessageBuilder::kFrameFound; pos = f.End())
        MessageBuilder::WriteU32(data + f.iStart + 9, user);
    const bool put = m_oMessages.InsertDataAt(first.GetSize(), first.GetData(), from);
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
    out.AddData(m_oMessages.GetSize() - skip, m_oMessages.GetData() + skip);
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
    for (Buffer* out : {(Buffer*)&m_oMessages, &m_oVoice, &m_aHead[kMessages], &m_aHead[kVoice]})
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
