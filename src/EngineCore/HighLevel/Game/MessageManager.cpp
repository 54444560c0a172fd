#include "EngineCore/HighLevel/Game/MessageManager.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>
#include <limits>

namespace Halvane {
namespace EngineCore {

namespace {


// Queue storage primitives: the only places that touch the buffer type.
inline u8* QueueData(CommandBuffer& q) { return q.GetData(); }
inline const u8* QueueData(const CommandBuffer& q) { return q.GetData(); }
inline u32 QueueSize(const CommandBuffer& q) { return q.GetSize(); }

// Buffers grow to exactly what they need; a queue that takes thousands of
// records a frame would copy itself once per record. Room for need bytes is
// made ahead here, doubling, so that appending stays linear; the capacity
// stays within most bytes.
inline bool MakeRoom(CommandBuffer& q, u64 need, u64 most = 0xFFFFFFF0ull)
{
    if (need <= q.GetCapacity())
        return true;
    if (need > most)
        return false;
    u64 capacity = (u64)q.GetCapacity() * 2;
    if (capacity < need)
        capacity = need;
    if (capacity > most)
        capacity = most;
    return q.Reserve((u32)capacity);
}

inline f32 ReadF32(const u8* p)
{
    const u32 bits = ByteOrder::ReadLE32(p);
    f32 v;
    std::memcpy(&v, &bits, 4);
    return v;
}
inline void WriteF32(u8* p, f32 v)
{
    u32 bits;
    std::memcpy(&bits, &v, 4);
    ByteOrder::WriteLE32(p, bits);
}

// Value bytes of a fixed-size tag; 0 for tag 9 (sized) and unknown tags.
inline u32 FixedTagSize(u8 tag)
{
    switch (tag)
    {
    case 1: case 2: case 3: return 1;
    case 4: case 5: return 2;
    case 6: case 7: case 8: return 4;
    case 10: return MessageManager::kPointerSize;
    default: return 0;
    }
}

// Walks one argument at p (end: the record's end). Returns the offset after
// it, or 0 when it does not fit or its tag is unknown.
u32 StepArgument(const u8* rec, u32 p, u32 end, bool allowPointers)
{
    if (p >= end)
        return 0;
    const u8 tag = rec[p++];
    if (tag == 9)
    {
        if (end - p < 4)
            return 0;
        const u32 length = ByteOrder::ReadLE32(rec + p);
        p += 4;
        if (length > end - p)
            return 0;
        if (length > 0 && rec[p + length - 1] != 0)
            return 0;
        return p + length;
    }
    if (tag == 10 && !allowPointers)
        return 0;
    const u32 size = FixedTagSize(tag);
    if (size == 0 || size > end - p)
        return 0;
    return p + size;
}

// Converts the argument at p into a script value; returns the offset after it.
u32 ReadArgument(const u8* rec, u32 p, AIVariable& out)
{
    const u8 tag = rec[p++];
    switch (tag)
    {
    case 1: out.SetBooleanValue(rec[p] != 0); return p + 1;
    case 2: out.SetNumberValue((f32)(i8)rec[p]); return p + 1;
    case 3: out.SetNumberValue((f32)rec[p]); return p + 1;
    case 4: out.SetNumberValue((f32)(i16)ByteOrder::ReadLE16(rec + p)); return p + 2;
    case 5: out.SetNumberValue((f32)ByteOrder::ReadLE16(rec + p)); return p + 2;
    case 6: out.SetNumberValue((f32)(i32)ByteOrder::ReadLE32(rec + p)); return p + 4;
    case 7: out.SetNumberValue((f32)ByteOrder::ReadLE32(rec + p)); return p + 4;
    case 8: out.SetNumberValue(ReadF32(rec + p)); return p + 4;
    case 9:
    {
        const u32 length = ByteOrder::ReadLE32(rec + p);
        p += 4;
        out.SetStringValue(length ? (const char*)(rec + p) : "");
        return p + length;
    }
    case 10:
    {
        const Object* object = nullptr;
        std::memcpy(&object, rec + p, sizeof(object));
        if (object)
            out.SetObjectValue(object->GetScene() ? object->GetScene()->GetID() : 0, object->GetID());
        else
            out.SetObjectValue(0, 0);
        return p + MessageManager::kPointerSize;
    }
    default: out.SetNil(); return p;
    }
}

// Reads the fields of a record of the immediate queue without walking its
// arguments: every record there was checked where it entered or built by the
// queue itself. False when the length does not fit the bytes left.
bool FrameRecord(const u8* rec, u32 available, MessageManager::RecordInfo& info)
{
    if (available < 2)
        return false;
    const u32 size = 2 + (u32)ByteOrder::ReadLE16(rec);
    if (size > available)
        return false;
    info.iSize = size;
    info.iType = rec[2];
    const u32 T = MessageManager::TargetBytes(info.iType);
    info.iTargetWordCount = T / 4;
    info.iTargetWords[0] = ByteOrder::ReadLE32(rec + 3);
    info.iTargetWords[1] = T == 8 ? ByteOrder::ReadLE32(rec + 7) : 0;
    u32 p = 3 + T;
    const u32 L = ByteOrder::ReadLE32(rec + p);
    p += 4;
    info.pModel = L ? (const char*)(rec + p) : nullptr;
    info.iModelLength = L ? L - 1 : 0;
    p += L;
    info.iArgumentCount = rec[p++];
    info.iArgumentsOffset = p;
    return true;
}

// Out of line and cold: the log line's formatting would otherwise make every
// record's build pay for a large stack frame.
__attribute__((noinline, cold)) void LogRefusedRecord(const char* model, const char* refusal)
{
    Log::WarningF(LogCategory::kScripting, "AI message for '%s' refused : %s", LogBytes(model ? model : "").CStr(),
                  refusal);
}

} // namespace

MessageManager::MessageManager()
    : m_fLargestDelay(0.0f), m_iHeldBytes(0), m_pHost(GameHost::GetDefault()), m_oCallbackHost(),
      m_pFlushFunction(nullptr), m_pFlushUser(nullptr), m_iHostChanges(0), m_iPendingStart(0), m_iPendingEnd(0),
      m_iHeaderGuess(kFirstHeaderGuess), m_iPendingArgumentCount(0), m_bPendingOverflow(false), m_iFlushDepth(0), m_iResets(0), m_bResetInFlush(false)
{
    m_aHandlerName[0] = 0;
    m_oImmediate.Reserve(512);
    m_oDelayed.Reserve(256);
    ClearPendingArguments();
}

MessageManager::~MessageManager()
{
    ClearArgumentSlots();
}

u32 MessageManager::GetImmediateQueueSize() const
{
    return QueueSize(m_oImmediate);
}

u32 MessageManager::GetDelayedQueueSize() const
{
    return QueueSize(m_oDelayed);
}

void MessageManager::ClearArgumentSlots()
{
    for (u32 i = 0; i < kMaxArguments; ++i)
        m_aArguments[i].SetNil();
}

u8* MessageManager::PendingRoomSlow(u32 n, u8 tag)
{
    if (m_iPendingArgumentCount >= kMaxArguments)
    {
        Log::Warning(LogCategory::kScripting, "Too many message arguments (max 255)");
        return nullptr;
    }
    // Growth stops where no record could hold the arguments (below that, a
    // list too long for its record is refused at the send).
    const u32 size = m_iPendingEnd - m_iPendingStart;
    if (m_bPendingOverflow || (u64)size + n > kMaxPendingBytes || !GrowImmediate((u64)m_iPendingEnd + n))
    {
        // The argument counts, but its bytes cannot fit any record.
        ++m_iPendingArgumentCount;
        m_bPendingOverflow = true;
        return nullptr;
    }
    ++m_iPendingArgumentCount;
    u8* out = m_oImmediate.GetData() + m_iPendingEnd;
    m_iPendingEnd += n;
    out[0] = tag;
    return out;
}

bool MessageManager::GrowImmediateStorage(u64 need)
{
    CommandBuffer& q = m_oImmediate;
    // The storage moves with the bytes up to the size: while arguments are
    // pending, the size covers them for the move.
    const u32 size = q.GetSize();
    if (PendingSize())
        q.SetDataSize(m_iPendingEnd);
    const bool ok = MakeRoom(q, need, kMaxImmediateBytes);
    q.SetDataSize(size);
    return ok;
}

bool MessageManager::MovePending(u64 start)
{
    const u32 size = PendingSize();
    if (!GrowImmediate(start + size))
        return false;
    u8* data = m_oImmediate.GetData();
    if (size)
        std::memmove(data + start, data + m_iPendingStart, size);
    m_iPendingStart = (u32)start;
    m_iPendingEnd = (u32)start + size;
    return true;
}

bool MessageManager::KeepRoomBeforePending(u32 n)
{
    const u64 end = (u64)m_oImmediate.GetSize() + n;
    if (m_iPendingArgumentCount == 0 || end <= m_iPendingStart)
        return true;
    if (MovePending(end + m_iHeaderGuess))
        return true;
    // No memory to keep them: the send that follows is refused, and the
    // arguments still pushed for it are counted, never written (no room
    // lies past that offset).
    m_iPendingStart = m_iPendingEnd = 0xFFFFFFFFu;
    m_bPendingOverflow = true;
    return false;
}

void MessageManager::RefuseStringArgument(const char* text, u32 n)
{
    if (m_iPendingArgumentCount >= kMaxArguments)
        Log::Warning(LogCategory::kScripting, "Too many message arguments (max 255)");
    else // could never fit a record: refused here rather than at the send
        Log::WarningF(LogCategory::kScripting, "AI message argument too long (%u bytes), dropped",
                      n > 0x10000 && text ? (u32)std::strlen(text) + 1 : n);
}

__attribute__((always_inline)) inline bool MessageManager::AcceptRecord(u8 type, const char* model, u32 header,
                                                                       u64& length)
{
    length = (u64)header - 2 + PendingSize();
    // What the flush reads without checking again: a handler or state record
    // starts with its name (a non-empty string), a variable record has its
    // name and a value.
    const bool named = IsHandlerType(type) || IsStateType(type) || IsVariableType(type);
    const char* refusal = nullptr;
    if (TargetBytes(type) == 0)
        refusal = "unknown message type";
    else if (length > 0xFFFF || m_bPendingOverflow)
        refusal = "record longer than 65535 bytes";
    else if (named && (m_iPendingArgumentCount < (IsVariableType(type) ? 2u : 1u) || !PendingNamed()))
        refusal = "no name argument";
    if (!refusal)
        return true;
    LogRefusedRecord(model, refusal);
    ClearPendingArguments();
    return false;
}

void MessageManager::GetTargetWords(const void* target, u8 type, u32 words[2])
{
    if (type <= 15)
    {
        const Object* object = static_cast<const Object*>(target);
        words[0] = object->GetScene() ? object->GetScene()->GetID() : 0;
        words[1] = object->GetID();
    }
    else if (type & 0x10)
        words[0] = static_cast<const GamePlayer*>(target)->GetID();
    else
        words[0] = static_cast<const Scene*>(target)->GetID();
}

bool MessageManager::SendRecordChecked(const void* target, const char* model, u32 modelBytes, u8 type)
{
    const u32 header = 8 + TargetBytes(type) + modelBytes; // the record's bytes before its arguments
    u64 length;
    if (!AcceptRecord(type, model, header, length))
        return false;
    const u32 pending = (u32)length + 2 - header;
    const u32 size = m_oImmediate.GetSize();
    const u32 total = 2 + (u32)length;
    if (!GrowImmediate((u64)size + total))
    {
        ClearPendingArguments();
        return false;
    }
    // The arguments are taken in where they lie when the fields in front of
    // them are of the size expected; otherwise they move behind them first.
    u8* data = m_oImmediate.GetData();
    if (m_iPendingStart != size + header && pending)
        std::memmove(data + size + header, data + m_iPendingStart, pending);
    WriteHeader(data + size, length, type, target, model, modelBytes);
    m_oImmediate.AddData(total, nullptr);
    m_iHeaderGuess = header;
    ClearPendingArguments();
    return true;
}

bool MessageManager::SendAIMessageToUserID(u32 user, const char* model)
{
    const u32 at = QueueSize(m_oImmediate);
    if (!SendRecord(nullptr, model, model ? (u32)CappedLength(model) : 0, (u8)kTypeUserHandler))
        return false;
    // The record's first target word (after its length and type) is the user.
    ByteOrder::WriteLE32(QueueData(m_oImmediate) + at + 3, user);
    return true;
}

bool MessageManager::PostRecord(const void* target, const char* model, u32 modelBytes, u8 type, f32 delay)
{
    // A delay that is not a number counts as none: NaN is neither below nor
    // above any delay, so its record went in front of the queue, never fell
    // due and was dropped unsaid with those ahead of one that did, and the
    // records posted after it went in front of it. (A negative delay goes
    // in front of those due later, as any shorter delay does.)
    if (delay != delay)
        delay = 0.0f;
    // An infinite delay holds its record for good: at the end, behind the
    // others held.
    const bool held = delay == std::numeric_limits<f32>::infinity();
    u32 offset = QueueSize(m_oDelayed);
    if (!held && delay >= m_fLargestDelay)
    {
        // In front of the records held for good, without a walk.
        m_fLargestDelay = delay;
        offset -= m_iHeldBytes;
    }
    else if (!held)
    {
        const u8* data = QueueData(m_oDelayed);
        const u32 size = QueueSize(m_oDelayed);
        u32 q = 0;
        while (q + 6 <= size && ReadF32(data + q) <= delay)
            q += 6 + ByteOrder::ReadLE16(data + q + 4);
        offset = q < size ? q : size;
    }
    const u32 header = 8 + TargetBytes(type) + modelBytes;
    u64 length;
    if (!AcceptRecord(type, model, header, length))
        return false;
    const u32 pending = (u32)length + 2 - header;
    // The delay, then the record.
    const u32 total = 4 + 2 + (u32)length;
    const u32 size = QueueSize(m_oDelayed);
    const bool ok = MakeRoom(m_oDelayed, (u64)size + total) &&
                    (offset >= size ? m_oDelayed.AddData(total, nullptr) : m_oDelayed.InsertHoleAt(total, offset));
    if (!ok)
    {
        ClearPendingArguments();
        return false;
    }
    if (held)
        m_iHeldBytes += total;
    u8* p = QueueData(m_oDelayed) + offset;
    WriteF32(p, delay);
    WriteHeader(p + 4, length, type, target, model, modelBytes);
    if (pending)
        CopyBytes(p + 4 + header, m_oImmediate.GetData() + m_iPendingStart, pending);
    ClearPendingArguments();
    return true;
}

MessageManager::RecordCheck MessageManager::CheckRecord(const u8* rec, u32 available, bool allowPointers,
                                                        RecordInfo& info)
{
    if (available < 2)
        return kRecordTruncated;
    const u32 size = 2 + (u32)ByteOrder::ReadLE16(rec);
    if (size > available)
        return kRecordTruncated;
    info.iSize = size;
    u32 p = 2;
    if (size - p < 1)
        return kRecordInvalid;
    info.iType = rec[p++];
    const u32 T = MessageManager::TargetBytes(info.iType);
    if (T == 0 || size - p < T + 4)
        return kRecordInvalid;
    info.iTargetWordCount = T / 4;
    info.iTargetWords[0] = ByteOrder::ReadLE32(rec + p);
    info.iTargetWords[1] = T == 8 ? ByteOrder::ReadLE32(rec + p + 4) : 0;
    p += T;
    const u32 L = ByteOrder::ReadLE32(rec + p);
    p += 4;
    if (L > size - p)
        return kRecordInvalid;
    if (L > 0 && rec[p + L - 1] != 0)
        return kRecordInvalid;
    info.pModel = L ? (const char*)(rec + p) : nullptr;
    info.iModelLength = L ? L - 1 : 0;
    p += L;
    if (size - p < 1)
        return kRecordInvalid;
    info.iArgumentCount = rec[p++];
    info.iArgumentsOffset = p;
    for (u32 i = 0; i < info.iArgumentCount; ++i)
    {
        const u32 next = StepArgument(rec, p, size, allowPointers);
        if (next == 0)
            return kRecordInvalid;
        if (i == 0 && (IsHandlerType(info.iType) || IsStateType(info.iType) || IsVariableType(info.iType)))
        {
            // The name argument: a non-empty string.
            if (rec[p] != kTagString || ByteOrder::ReadLE32(rec + p + 1) < 2)
                return kRecordInvalid;
        }
        p = next;
    }
    if (p != size)
        return kRecordInvalid;
    if ((IsHandlerType(info.iType) || IsStateType(info.iType)) && info.iArgumentCount < 1)
        return kRecordInvalid;
    if (IsVariableType(info.iType) && info.iArgumentCount < 2)
        return kRecordInvalid;
    return kRecordValid;
}

void MessageManager::ClearObjectArguments(u8* rec, const RecordInfo& info)
{
    for (u32 i = 0, q = info.iArgumentsOffset; i < info.iArgumentCount; ++i)
    {
        const u32 next = StepArgument(rec, q, info.iSize, true);
        if (rec[q] == kTagObject)
            std::memset(rec + q + 1, 0, kPointerSize);
        q = next;
    }
}

bool MessageManager::SendAIMessageBuffer(AIMessageType, const CommandBuffer* records)
{
    if (!records)
        return true;
    const u8* data = QueueData(*records);
    const u32 size = QueueSize(*records);
    // Arguments pushed for a record not yet sent stay past what comes in.
    KeepRoomBeforePending(size);
    u32 p = 0;
    bool ok = true;
    while (p < size)
    {
        RecordInfo info;
        const RecordCheck check = CheckRecord(data + p, size - p, true, info);
        if (check == kRecordTruncated)
        {
            Log::WarningF(LogCategory::kScripting, "Dropped %u bytes of truncated AI messages", size - p);
            break;
        }
        if (check == kRecordInvalid)
            Log::Warning(LogCategory::kScripting, "Dropped a malformed AI message");
        else
        {
            const u32 at = QueueSize(m_oImmediate);
            if (!GrowImmediate((u64)at + info.iSize) || !m_oImmediate.AddData(info.iSize, data + p))
            {
                ok = false;
                break;
            }
            // These records come from outside this process (peers, the
            // host): an object address they carry points at nothing here, so
            // it arrives as the nil object.
            ClearObjectArguments(QueueData(m_oImmediate) + at, info);
        }
        p += info.iSize;
    }
    PlaceEmptyPending();
    return ok;
}

bool MessageManager::UpdateAIPendingMessages(f32 elapsed)
{
    const u32 size = QueueSize(m_oDelayed);
    u32 q = 0;
    u32 expiredEnd = 0;
    u32 held = 0;
    // Arguments pushed for a record not yet sent stay past the expired ones.
    KeepRoomBeforePending(size);
    while (q + 6 <= size)
    {
        u8* data = QueueData(m_oDelayed);
        const u32 recordSize = 2 + (u32)ByteOrder::ReadLE16(data + q + 4);
        if (recordSize > size - q - 4)
            break;
        const f32 d = ReadF32(data + q) - elapsed;
        if (d < 0.0f)
        {
            // Copy out first: appending may move the immediate queue only,
            // but the delayed bytes are read through a fresh pointer anyway.
            if (!GrowImmediate((u64)QueueSize(m_oImmediate) + recordSize) ||
                !m_oImmediate.AddData(recordSize, QueueData(m_oDelayed) + q + 4))
                break;
            expiredEnd = q + 4 + recordSize;
        }
        else
        {
            WriteF32(QueueData(m_oDelayed) + q, d);
            if (d == std::numeric_limits<f32>::infinity())
                held += 4 + recordSize;
        }
        q += 4 + recordSize;
    }
    if (q < size)
    {
        // A broken tail cannot be framed: drop it rather than misread it.
        Log::WarningF(LogCategory::kScripting, "Dropped %u bytes of malformed delayed AI messages", size - q);
        m_oDelayed.SetDataSize(q);
    }
    if (expiredEnd >= QueueSize(m_oDelayed))
        m_oDelayed.Empty(false);
    else if (expiredEnd > 0)
        m_oDelayed.RemoveLeft(expiredEnd);
    m_iHeldBytes = held;
    m_fLargestDelay -= elapsed;
    if (m_fLargestDelay < 0.0f)
        m_fLargestDelay = 0.0f;
    PlaceEmptyPending();
    return true;
}

bool MessageManager::FlushAIMessages()
{
    // Reached again from inside the flush (a host callback or a script that
    // pauses the game on a record, say), the flush in progress goes on
    // delivering what is queued, each record once and in order: starting
    // again at the first record would hand every record over a second time,
    // and a callback that pauses on a record would recurse without end. Only
    // when the queue was emptied under the flush in progress (the game
    // stopped) is nothing of it left to keep in order: the records queued
    // since (the quit message) are flushed here, or the reset that follows
    // the stop would drop them undelivered.
    if (m_iFlushDepth > 0 && !m_bResetInFlush)
        return true;
    m_bResetInFlush = false;
    const u32 resets = m_iResets;
    ++m_iFlushDepth;
    const u32 s0 = QueueSize(m_oImmediate);
    u32 p = 0;
    u32 newCount = 0;
    // Every target lives in the current game: without one nothing resolves.
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    // Whether the host takes records, and whether it is the adapter holding
    // an installed function: asked again when another host is set (a
    // callback or a script run by a delivery may set one), not per record.
    const GameHost* asked = nullptr;
    bool hostFlushes = false, installed = false;
    while (p < QueueSize(m_oImmediate))
    {
        if (p <= s0 && m_pHost == &m_oCallbackHost && m_pFlushFunction)
        {
            // The common case: records queued before the flush (not counted)
            // handed to the installed function, without the general checks.
            p = FlushToFunction(p, s0, game, resets);
            if (m_iResets != resets)
                return EndFlushAfterReset();
            continue;
        }
        if (m_pHost != asked)
        {
            asked = m_pHost;
            hostFlushes = m_pHost->Provides(GameHost::kCallAIMessageFlush);
            installed = m_pHost == &m_oCallbackHost;
        }
        if (p > s0)
        {
            ++newCount;
            if (newCount >= kMaxNewMessagesPerFlush)
            {
                m_oImmediate.RemoveLeft(p);
                m_oImmediate.SetReadOffset(0);
                PlaceEmptyPending();
                --m_iFlushDepth;
                Log::Warning(LogCategory::kScripting,
                             "New messages limit per frame reached, delaying some messages to next frame");
                return true;
            }
        }
        // Only the length is read up front: the host takes the record as
        // bytes, and its fields are read when it is delivered.
        const u32 left = QueueSize(m_oImmediate) - p;
        const u32 size = left >= 2 ? 2 + (u32)ByteOrder::ReadLE16(QueueData(m_oImmediate) + p) : 0;
        if (size > left || left < 2)
        {
            Log::WarningF(LogCategory::kScripting, "Dropped %u bytes of truncated AI messages", left);
            break;
        }
        const u32 next = p + size;
        if (hostFlushes)
        {
            m_oImmediate.SetReadOffset(p);
            // The installed function (read again: a callback may install
            // another) is called straight rather than through the adapter
            // that holds it.
            const FlushCallback function = installed ? m_pFlushFunction : nullptr;
            const bool consumed = function ? function(&m_oImmediate, m_pFlushUser) : m_pHost->AIMessageFlush(&m_oImmediate);
            if (m_iResets != resets)
                return EndFlushAfterReset();
            if (consumed)
            {
                p = next;
                continue;
            }
        }
        if (game)
            DeliverAt(p, game);
        if (m_iResets != resets)
            return EndFlushAfterReset();
        p = next;
    }
    --m_iFlushDepth;
    m_oImmediate.Empty(false);
    m_oImmediate.SetReadOffset(0);
    PlaceEmptyPending();
    return true;
}

bool MessageManager::EndFlushAfterReset()
{
    // The queue was emptied under this flush, and what was queued since has
    // been flushed by then or waits for the next flush: nothing here is
    // this flush's to drop.
    --m_iFlushDepth;
    return true;
}

void MessageManager::DeliverAt(u32 p, Game*& game)
{
    // Scripts run by a delivery may end the game or start another. The
    // record is framed here, after the host (which may have sent messages
    // and moved the queue).
    RecordInfo info;
    if (FrameRecord(QueueData(m_oImmediate) + p, QueueSize(m_oImmediate) - p, info) &&
        DeliverRecord(QueueData(m_oImmediate) + p, info, game))
        game = Kernel::GetInstance()->GetCurrentGame();
}

u32 MessageManager::FlushToFunction(u32 p, u32 s0, Game*& current, u32 resets)
{
    const FlushCallback function = m_pFlushFunction;
    void* const user = m_pFlushUser;
    const u32 changes = m_iHostChanges;
    Game* game = current;
    do
    {
        const u32 left = QueueSize(m_oImmediate) - p;
        const u32 size = left >= 2 ? 2 + (u32)ByteOrder::ReadLE16(QueueData(m_oImmediate) + p) : 0;
        if (size > left || left < 2)
            break; // the general loop reports it
        m_oImmediate.SetReadOffset(p);
        const bool consumed = function(&m_oImmediate, user);
        // A record position from before a reset points at nothing.
        if (m_iResets != resets)
            break;
        if (!consumed && game)
            DeliverAt(p, game);
        p += size;
        // A callback or a script may install another function or host.
    } while (p <= s0 && p < QueueSize(m_oImmediate) && m_iHostChanges == changes && m_iResets == resets);
    current = game;
    return p;
}

bool MessageManager::DeliverRecord(const u8* rec, const RecordInfo& info, Game* game)
{
    // The model's short name as a String would hold it (up to a zero).
    const char* model = info.pModel ? info.pModel : "";
    const u32 modelLength = info.pModel ? (u32)strnlen(info.pModel, info.iModelLength) : 0;
    AIInstance* instance = nullptr;
    if (info.iType <= 15)
        instance = FindObjectAIInstance(game, info.iTargetWords[0], info.iTargetWords[1], model, modelLength);
    else if (info.iType & 0x10)
        instance = FindPlayerAIInstance(game, info.iTargetWords[0], model, modelLength);
    else if (info.iType == 34)
    {
        Scene* scene = game->GetReferencedSceneByID(info.iTargetWords[0]);
        GamePlayer* local = game->GetCurrentPlayer();
        if (scene && local && scene->HasPlayer(local->GetID()))
            instance = FindPlayerAIInstance(game, local->GetID(), model, modelLength);
    }
    if (!instance)
        return false;

    const u8 type = info.iType;
    if (!IsHandlerType(type) && !IsStateType(type) && !IsVariableType(type))
        return false;
    // First argument: tag 9, u32 length, name with its zero.
    u32 p = info.iArgumentsOffset + 1;
    const u32 nameLength = ByteOrder::ReadLE32(rec + p);
    p += 4;
    const char* name = (const char*)(rec + p);
    p += nameLength;

    if (IsVariableType(type))
    {
        u32 index;
        AIModel* aiModel = instance->GetModel();
        AIVariable value;
        ReadArgument(rec, p, value);
        if (aiModel && aiModel->GetVariableIndex(String(name), index))
            if (AIVariable* variable = instance->GetVariable(index))
                *variable = value;
        return false;
    }
    if (nameLength > sizeof(m_aHandlerName))
    {
        Log::WarningF(LogCategory::kScripting, "AI message name too long (%u characters), dropped", nameLength - 1);
        return false;
    }
    std::memcpy(m_aHandlerName, name, nameLength);
    if (IsStateType(type))
    {
        instance->CallState(m_aHandlerName);
        return true;
    }
    const u32 extra = info.iArgumentCount - 1u;
    for (u32 i = 0; i < extra; ++i)
        p = ReadArgument(rec, p, m_aArguments[i]);
    instance->CallHandler(m_aHandlerName, (u8)extra, m_aArguments);
    return true;
}

bool MessageManager::Reset()
{
    ++m_iResets;
    m_bResetInFlush = m_iFlushDepth > 0;
    m_oImmediate.Empty(false);
    m_oImmediate.SetReadOffset(0);
    m_oDelayed.Empty(false);
    m_oDelayed.SetReadOffset(0);
    ClearPendingArguments();
    m_fLargestDelay = 0.0f;
    m_iHeldBytes = 0;
    return true;
}

void MessageManager::InvalidateInQueue(CommandBuffer& queue, bool delayed, u32 sceneID, u32 objectID,
                                       const Object* object)
{
    const u32 readPosition = queue.GetReadOffset();
    u32 q = 0;
    const u32 size = QueueSize(queue);
    const u32 skip = delayed ? 4 : 0;
    while (q + skip < size)
    {
        u8* rec = QueueData(queue) + q + skip;
        RecordInfo info;
        const RecordCheck check = CheckRecord(rec, size - q - skip, true, info);
        if (check == kRecordTruncated)
            break;
        if (check == kRecordValid)
        {
            if (info.iType <= 15 && info.iTargetWords[0] == sceneID && info.iTargetWords[1] == objectID)
            {
                ByteOrder::WriteLE32(rec + 3, 0);
                ByteOrder::WriteLE32(rec + 7, 0);
            }
            u32 p = info.iArgumentsOffset;
            for (u32 i = 0; i < info.iArgumentCount; ++i)
            {
                const u32 next = StepArgument(rec, p, info.iSize, true);
                if (rec[p] == kTagObject)
                {
                    const Object* held = nullptr;
                    std::memcpy(&held, rec + p + 1, sizeof(held));
                    if (held == object)
                        std::memset(rec + p + 1, 0, kPointerSize);
                }
                p = next;
            }
        }
        q += skip + info.iSize;
    }
    queue.SetReadOffset(readPosition);
}

void MessageManager::InvalidateObjectReferences(const Object* object)
{
    if (!object)
        return;
    const u32 sceneID = object->GetScene() ? object->GetScene()->GetID() : 0;
    InvalidateInQueue(m_oImmediate, false, sceneID, object->GetID(), object);
    InvalidateInQueue(m_oDelayed, true, sceneID, object->GetID(), object);
}

namespace {

// The controller's first instance whose model has that short name, when it
// runs; otherwise null.
AIInstance* FindInstance(const AIController* controller, const char* model, u32 n)
{
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        const AIModel* m = instance ? instance->GetModel() : nullptr;
        if (m && m->GetLuaName().GetTextLength() == n && std::memcmp(m->GetLuaName().CStr(), model, n) == 0)
            return instance->IsRunning() ? instance : nullptr;
    }
    return nullptr;
}

} // namespace

AIInstance* MessageManager::FindObjectAIInstance(Game* game, u32 sceneID, u32 objectID, const char* model, u32 n)
{
    if (objectID == 0 || !game)
        return nullptr;
    Object* object = game->GetObject(objectID, sceneID);
    if (!object)
        return nullptr;
    if (!object->IsActive() && !(object->GetFlags() & Object::kFlagReceiveMessagesWhenInactive))
        return nullptr;
    const AIController* controller = object->GetAIController();
    return controller ? FindInstance(controller, model, n) : nullptr;
}

AIInstance* MessageManager::FindPlayerAIInstance(Game* game, u32 userID, const char* model, u32 n)
{
    GamePlayer* player = game ? game->GetPlayer(userID) : nullptr;
    const AIController* controller = player ? player->GetAIController() : nullptr;
    return controller ? FindInstance(controller, model, n) : nullptr;
}

AIInstance* MessageManager::GetObjectAIInstance(u32 sceneID, u32 objectID, const String& model) const
{
    return FindObjectAIInstance(Kernel::GetInstance()->GetCurrentGame(), sceneID, objectID, model.CStr(),
                                model.GetTextLength());
}

AIInstance* MessageManager::GetPlayerAIInstance(u32 userID, const String& model) const
{
    return FindPlayerAIInstance(Kernel::GetInstance()->GetCurrentGame(), userID, model.CStr(), model.GetTextLength());
}

} // namespace EngineCore
} // namespace Halvane
