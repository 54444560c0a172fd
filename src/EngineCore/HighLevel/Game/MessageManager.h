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
// warning; a pointer argument never comes from outside the process, so such
// records carrying one are dropped too. Records the queue builds itself are
// valid by construction (a send without its name argument is refused), so
// the flush only frames them.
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
    bool FlushAIMessages();
    bool Reset();
    void InvalidateObjectReferences(const Object* object);
    // The installed function goes in front of the host; null removes it.
    void SetAIMessageFlushCallback(FlushCallback cb, void* user)
    {
        m_oCallbackHost.Install(m_pHost, GameHost::kCallAIMessageFlush, cb, user);
    }
    // The game's host; it sees every record first (AIMessageFlush).
    void SetHost(GameHost* host) { m_oCallbackHost.InstallUnder(m_pHost, host); }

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
        if (n > 0xFFFF || m_iPendingArgumentCount >= kMaxArguments)
            return RefuseStringArgument(text, n);
        if (m_iPendingArgumentCount == 0)
            m_iPendingFirstLength = n;
        if (u8* out = PendingRoom(5 + n, kTagString))
        {
            ByteOrder::WriteLE32(out + 1, n);
            CopyBytes(out + 5, text, n);
        }
    }
    void RefuseStringArgument(const char* text, u32 n);
    // modelBytes: the model name's bytes with its zero, 0 for none.
    bool SendRecord(const void* target, const char* model, u32 modelBytes, u8 type);
    bool PostRecord(const void* target, const char* model, u32 modelBytes, u8 type, f32 delay);
    bool BuildRecord(CommandBuffer& queue, u32 offset, const void* target, const char* model, u32 modelBytes,
                     u8 type, const f32* delay);
    void ClearPendingArguments()
    {
        m_iPendingSize = 0;
        m_iPendingArgumentCount = 0;
        m_iPendingFirstTag = 0;
        m_iPendingFirstLength = 0;
        m_bPendingOverflow = false;
    }
    // Room for n more pending bytes (an argument of the given tag, written
    // in its first byte), or null (the send that follows is refused: its
    // record could not fit). Inline: every argument of every message passes
    // here; the refusals are out of line.
    u8* PendingRoom(u32 n, u8 tag)
    {
        if (m_iPendingArgumentCount == 0)
            m_iPendingFirstTag = tag;
        if (m_iPendingArgumentCount >= kMaxArguments || n > kMaxPendingBytes - m_iPendingSize)
            return PendingRoomRefused(n);
        ++m_iPendingArgumentCount;
        u8* out = m_aPendingBytes + m_iPendingSize;
        m_iPendingSize += n;
        out[0] = tag;
        return out;
    }
    u8* PendingRoomRefused(u32 n);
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
    f32 m_fLargestDelay;
    // Either the game's host, the callback adapter in front of it or the
    // default; never null.
    GameHost* m_pHost;
    GameCallbackHost m_oCallbackHost;
    u32 m_iPendingSize;
    u8 m_iPendingArgumentCount;
    u8 m_iPendingFirstTag;     // tag of the first argument (the name of a handler)
    u32 m_iPendingFirstLength; // its length field when it is a string
    bool m_bPendingOverflow;   // an argument did not fit: the send is refused
    // The arguments of the record being built, in record form; a record's
    // bytes go into its queue in one step when it is sent. Last, and after
    // the counters that every argument updates: were those 64 KiB (a
    // multiple of 4 KiB) past the first argument bytes, each store there
    // would stall the next read of the counters.
    u8 m_aPendingBytes[kMaxPendingBytes];
};

} // namespace EngineCore
} // namespace Halvane
