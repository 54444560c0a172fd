// The AI message queue of one game. Every event that reaches scripted
// behaviour travels as an AI message record, which is also the payload of
// multi-user network frames (a wire format, little-endian, no padding):
//
//   u16 length            bytes that follow this field
//   u8  type              1/2/4 object, 17/18/20 user, 34 users in a scene
//   target                types 0..15: u32 scene ID, u32 object ID;
//                         types with bit 0x10, and 34: one u32
//   u32 L, L bytes        AI model short name with its zero (L = 0: none)
//   u8  N                 argument count
//   N x (u8 tag, value)   1 bool u8, 2 i8, 3 u8, 4 i16, 5 u16, 6 i32, 7 u32,
//                         8 f32, 9 u32 length + bytes + zero,
//                         10 object pointer (process-local, 8 bytes here)
//
// Handler and state records carry the handler or state name as their first
// argument (tag 9); variable records the variable name, then the value.
// Records are checked once, where they enter: records handed in as a buffer
// (network, host) are walked field by field, and one whose fields do not fit
// its length, with an unknown tag or a missing name is dropped with a
// warning; a pointer argument means nothing outside the process that wrote
// it: frames carry it as zero, and one received is read as the nil object.
// Records the queue builds itself are valid by construction (a send without
// its name argument is refused), so the flush only frames them.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/GameHost.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

class AIInstance;
class Game;
class Object;

class MessageManager
{
public:
    enum AIMessageType
    {
        kTypeObjectHandler = 1,
        kTypeObjectState = 2,
        kTypeObjectVariable = 4,
        kTypeUserHandler = 17,
        kTypeUserState = 18,
        kTypeUserVariable = 20,
        kTypeSceneUsersHandler = 34
    };

    enum ArgumentTag
    {
        kTagBoolean = 1,
        kTagInt8 = 2,
        kTagUInt8 = 3,
        kTagInt16 = 4,
        kTagUInt16 = 5,
        kTagInt32 = 6,
        kTagUInt32 = 7,
        kTagFloat = 8,
        kTagString = 9,
        kTagObject = 10
    };

    static constexpr u32 kMaxArguments = 255;
    // Bytes of pending arguments: no record holds more.
    static constexpr u32 kMaxPendingBytes = 0xFFFF;
    static constexpr u32 kMaxNewMessagesPerFlush = 512;
    static constexpr u32 kPointerSize = (u32)sizeof(void*);

    // Bytes of the target words of a type; 0 for a type with no known target.
    static u32 TargetBytes(u8 type) { return type <= 15 ? 8 : ((type & 0x10) || type == 34) ? 4 : 0; }
    static bool IsHandlerType(u8 t) { return t == 1 || t == 17 || t == 34; }
    static bool IsStateType(u8 t) { return t == 2 || t == 18; }
    static bool IsVariableType(u8 t) { return t == 4 || t == 20; }

    // Sees every record before it is delivered, with the queue's read
    // position at the record's start. True: the record was consumed.
    typedef GameCallbackHost::AIMessageFlushCallback FlushCallback;

    MessageManager();
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // A string argument (null: an empty length field, no bytes). The String
    // form reads the length the String keeps instead of measuring the text.
    void PushMessageArgument(const char* text) { PushStringArgument(text, text ? (u32)CappedLength(text) : 0); }
    void PushMessageArgument(const String& text) { PushStringArgument(text.CStr(), text.GetTextLength() + 1); }
    void PushMessageArgument(float value)
    {
        if (u8* out = PendingRoom(5, kTagFloat))
        {
            u32 bits;
            std::memcpy(&bits, &value, 4);
            ByteOrder::WriteLE32(out + 1, bits);
        }
    }
    void PushMessageArgument(bool value)
    {
        if (u8* out = PendingRoom(2, kTagBoolean))
            out[1] = value ? 1 : 0;
    }
    void PushMessageArgument(const Object* object)
    {
        if (u8* out = PendingRoom(1 + kPointerSize, kTagObject))
            std::memcpy(out + 1, &object, kPointerSize);
    }

    // Target: Object* for types up to 15, GamePlayer* for types with bit
    // 0x10, Scene* for type 34. False (pending arguments dropped) when the
    // record would not fit its 16-bit length.
    bool SendAIMessage(const void* target, const char* model, AIMessageType type)
    {
        return SendRecord(target, model, model ? (u32)CappedLength(model) : 0, (u8)type);
    }
    bool SendAIMessage(const void* target, const String& model, AIMessageType type)
    {
        return SendRecord(target, model.CStr(), model.GetTextLength() + 1, (u8)type);
    }
    bool PostAIMessage(const void* target, const char* model, AIMessageType type, f32 delay)
    {
        return PostRecord(target, model, model ? (u32)CappedLength(model) : 0, (u8)type, delay);
    }
    bool PostAIMessage(const void* target, const String& model, AIMessageType type, f32 delay)
    {
        return PostRecord(target, model.CStr(), model.GetTextLength() + 1, (u8)type, delay);
    }
    // A handler call (type 17) to a user known only by id, who may be a
    // remote one: the client shell relays those.
    bool SendAIMessageToUserID(u32 user, const char* model);
    // Appends complete records received from outside the process (network
    // peers, the host). Each is checked; bad ones are dropped with a warning.
    bool SendAIMessageBuffer(AIMessageType type, const CommandBuffer* records);
    bool UpdateAIPendingMessages(f32 elapsed);
    // True while a flush delivers (a callback or a script it runs is
    // asking).
    bool IsFlushing() const { return m_iFlushDepth > 0; }
    bool FlushAIMessages();
    bool Reset();
    void InvalidateObjectReferences(const Object* object);
    // The installed function goes in front of the host; null removes it.
    void SetAIMessageFlushCallback(FlushCallback cb, void* user)
    {
        m_oCallbackHost.Install(m_pHost, GameHost::kCallAIMessageFlush, cb, user);
        m_pFlushFunction = cb;
        m_pFlushUser = user;
        ++m_iHostChanges;
    }
    // The game's host; it sees every record first (AIMessageFlush).
    void SetHost(GameHost* host)
    {
        m_oCallbackHost.InstallUnder(m_pHost, host);
        ++m_iHostChanges;
    }

    AIInstance* GetObjectAIInstance(u32 sceneID, u32 objectID, const String& model) const;
    AIInstance* GetPlayerAIInstance(u32 userID, const String& model) const;

    u8 GetPendingArgumentCount() const { return m_iPendingArgumentCount; }
    u32 GetImmediateQueueSize() const;
    u32 GetDelayedQueueSize() const;
    f32 GetLargestDelay() const { return m_fLargestDelay; }
    const CommandBuffer& GetImmediateQueue() const { return m_oImmediate; }
    const CommandBuffer& GetDelayedQueue() const { return m_oDelayed; }
    // Frees the argument slots' values (strings).
    void ClearArgumentSlots();

    // Description of one checked record.
    struct RecordInfo
    {
        u32 iSize;          // 2 + length
        u8 iType;
        u32 iTargetWords[2];
        u32 iTargetWordCount;
        const char* pModel; // zero-terminated inside the record, or null
        u32 iModelLength;   // without the zero
        u8 iArgumentCount;
        u32 iArgumentsOffset; // from the record's start
    };
    enum RecordCheck
    {
        kRecordValid,
        kRecordInvalid,  // bad content, but its length frames it: skip it
        kRecordTruncated // the length itself does not fit: nothing after is framed
    };
    // Checks the record at data (available bytes from there). allowPointers
    // false refuses tag 10.
    static RecordCheck CheckRecord(const u8* data, u32 available, bool allowPointers, RecordInfo& info);
    // Zeroes the value of every object argument of a record that
    // CheckRecord found valid (info): the nil object, type and size kept.
    static void ClearObjectArguments(u8* record, const RecordInfo& info);

private:
    // Bytes of text with its zero, capped just past what any record holds (a
    // longer text is refused by the caller, so it is never measured whole).
    static size_t CappedLength(const char* text) { return strnlen(text, 0x10000) + 1; }
    // Copies n bytes between buffers that do not overlap. Names and argument
    // lists are mostly a few dozen bytes: those are moved in two overlapping
    // blocks of fixed size, inline, instead of through a library call.
    static void CopyBytes(u8* out, const void* in, u32 n)
    {
        const u8* src = static_cast<const u8*>(in);
        if (n >= 16 && n <= 32)
        {
            std::memcpy(out, src, 16);
            std::memcpy(out + n - 16, src + n - 16, 16);
        }
        else if (n >= 8 && n < 16)
        {
            std::memcpy(out, src, 8);
            std::memcpy(out + n - 8, src + n - 8, 8);
        }
        else if (n >= 4 && n < 8)
        {
            std::memcpy(out, src, 4);
            std::memcpy(out + n - 4, src + n - 4, 4);
        }
        else if (n)
            std::memcpy(out, src, n);
    }
    // n: the text's bytes with its zero, 0 for null text.
    void PushStringArgument(const char* text, u32 n)
    {
        if (n > 0xFFFF)
            return RefuseStringArgument(text, n);
        if (u8* out = PendingRoom(5 + n, kTagString))
        {
            ByteOrder::WriteLE32(out + 1, n);
            CopyBytes(out + 5, text, n);
        }
    }
    void RefuseStringArgument(const char* text, u32 n);
    // modelBytes: the model name's bytes with its zero, 0 for none. Inline
    // for the common case, which the type (known where it is called) mostly
    // settles: a handler or state record whose arguments lie right behind
    // where the fields go, named by their first one, and that fits its
    // length; its fields are written and the arguments taken in where they
    // are. Anything else (variable records too) goes the checked way.
    bool SendRecord(const void* target, const char* model, u32 modelBytes, u8 type)
    {
        const u32 header = 8 + TargetBytes(type) + modelBytes; // the record's bytes before its arguments
        const u32 at = m_oImmediate.GetSize();
        const u32 total = header + (m_iPendingEnd - m_iPendingStart);
        if (!(IsHandlerType(type) || IsStateType(type)) || m_iPendingArgumentCount == 0 || m_bPendingOverflow ||
            (u64)at + header != m_iPendingStart || total > 2 + 0xFFFF || !PendingNamed())
            return SendRecordChecked(target, model, modelBytes, type);
        // The arguments end inside the storage: the record fits.
        WriteHeader(m_oImmediate.GetData() + at, total - 2, type, target, model, modelBytes);
        m_oImmediate.AddData(total, nullptr);
        ClearPendingArguments();
        return true;
    }
    // Whether the first pending argument is a name (a string of at least
    // one character); read where it was written, so only while one was
    // (some argument pending, none lost to an overflow).
    bool PendingNamed() const
    {
        const u8* first = m_oImmediate.GetData() + m_iPendingStart;
        return first[0] == kTagString && ByteOrder::ReadLE32(first + 1) >= 2;
    }
    bool SendRecordChecked(const void* target, const char* model, u32 modelBytes, u8 type);
    bool PostRecord(const void* target, const char* model, u32 modelBytes, u8 type, f32 delay);
    // Whether a record of that type can be built from the pending arguments
    // behind header bytes of fields, its length field in length; a refusal
    // is logged with the model's name and drops the pending arguments.
    bool AcceptRecord(u8 type, const char* model, u32 header, u64& length);
    // Writes the record's fields from its length to its argument count at p.
    void WriteHeader(u8* p, u64 length, u8 type, const void* target, const char* model, u32 modelBytes) const
    {
        ByteOrder::WriteLE16(p, (u16)length);
        p[2] = type;
        p += 3;
        u32 words[2] = {0, 0};
        if (target)
            GetTargetWords(target, type, words);
        ByteOrder::WriteLE32(p, words[0]);
        p += 4;
        if (TargetBytes(type) == 8)
        {
            ByteOrder::WriteLE32(p, words[1]);
            p += 4;
        }
        ByteOrder::WriteLE32(p, modelBytes);
        p += 4;
        CopyBytes(p, model, modelBytes);
        p[modelBytes] = m_iPendingArgumentCount;
    }
    // The IDs a record names its target by: Object* (scene and object IDs)
    // for types up to 15, GamePlayer* for types with bit 0x10, Scene* for 34.
    static void GetTargetWords(const void* target, u8 type, u32 words[2]);
    // Makes the immediate queue hold need bytes (growing it by doubling),
    // keeping the pending arguments that lie past its end.
    bool GrowImmediate(u64 need) { return need <= m_oImmediate.GetCapacity() || GrowImmediateStorage(need); }
    bool GrowImmediateStorage(u64 need);
    // Keeps room for n more bytes at the end of the immediate queue in front
    // of the pending arguments, before records are appended there by
    // another path than a send.
    bool KeepRoomBeforePending(u32 n);
    // Moves the pending arguments to start (past the queue's end).
    bool MovePending(u64 start);
    // Bytes of the pending arguments.
    u32 PendingSize() const { return m_iPendingArgumentCount ? m_iPendingEnd - m_iPendingStart : 0; }
    // No argument pending: the next one goes where the fields of a record
    // like the last one sent would end (the queue's size is capped so that
    // this cannot wrap). Set whenever the list empties or the queue changes
    // size under an empty list, so that pushing never asks.
    void ClearPendingArguments()
    {
        m_iPendingArgumentCount = 0;
        m_bPendingOverflow = false;
        m_iPendingStart = m_iPendingEnd = m_oImmediate.GetSize() + m_iHeaderGuess;
    }
    // After the queue changed size: an empty list moves to its new end.
    void PlaceEmptyPending()
    {
        if (m_iPendingArgumentCount == 0)
            ClearPendingArguments();
    }
    // Room for n more pending bytes (an argument of the given tag, written
    // in its first byte), or null (the send that follows is refused: its
    // record could not fit). Inline: every argument of every message passes
    // here; the refusals and the growth are out of line.
    u8* PendingRoom(u32 n, u8 tag)
    {
        const u32 at = m_iPendingEnd;
        if ((u64)at + n > m_oImmediate.GetCapacity() || m_iPendingArgumentCount >= kMaxArguments)
            return PendingRoomSlow(n, tag);
        ++m_iPendingArgumentCount;
        m_iPendingEnd = at + n;
        u8* out = m_oImmediate.GetData() + at;
        out[0] = tag;
        return out;
    }
    u8* PendingRoomSlow(u32 n, u8 tag);
    // Hands the records from p on (up to s0, those queued before the flush)
    // to the installed function while it stays installed, delivering those
    // it leaves; returns where it stopped.
    u32 FlushToFunction(u32 p, u32 s0, Game*& game, u32 resets);
    // Leaves a flush whose queue was emptied under it (see FlushAIMessages).
    bool EndFlushAfterReset();
    // Delivers the record at p of the immediate queue in that game, which
    // becomes the current game when a script may have run.
    void DeliverAt(u32 p, Game*& game);
    // Calls the record's handler or state, or sets its variable, in the
    // game's target instance; true when a script may have run.
    bool DeliverRecord(const u8* record, const RecordInfo& info, Game* game);
    // The target instances of GetObjectAIInstance and GetPlayerAIInstance in
    // that game, the model's short name given by its n bytes.
    static AIInstance* FindObjectAIInstance(Game* game, u32 sceneID, u32 objectID, const char* model, u32 n);
    static AIInstance* FindPlayerAIInstance(Game* game, u32 userID, const char* model, u32 n);
    void InvalidateInQueue(CommandBuffer& queue, bool delayed, u32 sceneID, u32 objectID, const Object* object);

    CommandBuffer m_oImmediate;
    CommandBuffer m_oDelayed;
    AIVariable m_aArguments[kMaxArguments];
    char m_aHandlerName[256];
    // The largest delay of the queue but the infinite ones.
    f32 m_fLargestDelay;
    // Bytes of the records held for good (an infinite delay), at the end of
    // the delayed queue.
    u32 m_iHeldBytes;
    // Either the game's host, the callback adapter in front of it or the
    // default; never null.
    GameHost* m_pHost;
    GameCallbackHost m_oCallbackHost;
    // The function installed in front of the host, called straight by the
    // flush while the adapter holding it is the host.
    FlushCallback m_pFlushFunction;
    void* m_pFlushUser;
    // Counts the changes of the host and of the installed function: a flush
    // handing records to the function sees by it that it must look again.
    u32 m_iHostChanges;
    // The arguments of the record being built are written in record form
    // into the immediate queue's storage, past its end, from offset
    // m_iPendingStart to m_iPendingEnd: a send to that queue then writes the
    // record's fields in front of them and takes them in without a copy.
    // They start where the fields of a record like the last one sent would
    // end (m_iHeaderGuess bytes past the queue's end); a send whose fields
    // differ in size moves them once. A record that comes in another way
    // first moves them further (they never lie inside the queue), and every
    // growth of the queue keeps them. Offsets, not pointers: the storage
    // moves when it grows.
    u32 m_iPendingStart;
    u32 m_iPendingEnd;
    u32 m_iHeaderGuess; // at most 0x10001 (the fields of a record that was sent)
    static constexpr u32 kFirstHeaderGuess = 28; // a user record, a model name of 15 characters
    // The immediate queue grows no further: its end plus a header guess
    // stays a 32-bit offset.
    static constexpr u32 kMaxImmediateBytes = 0xFFFE0000u;
    u8 m_iPendingArgumentCount;
    bool m_bPendingOverflow; // an argument did not fit: the send is refused
    // Flushes running on this queue (one, or two when the queue was emptied
    // under the first), the number of resets so far (a flush that sees it
    // change stops: its record positions point at nothing), and whether a
    // reset came while a flush ran.
    u32 m_iFlushDepth;
    u32 m_iResets;
    bool m_bResetInFlush;
};

} // namespace EngineCore
} // namespace Halvane
