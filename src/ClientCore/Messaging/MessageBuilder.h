// Bytes for the network and back: the frames of the multi-user protocol, the
// payloads of its system commands, the HTTP request texts, and the checks that
// every received payload passes before anything trusts it.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

// What a system frame's payload is made of; the multi-user session supplies it.
class SystemFrameSource
{
public:
    virtual ~SystemFrameSource() {}
    virtual bool IsHosting() const = 0;
    virtual u32 GetLocalUserID() const = 0;
    virtual u32 GetGameID() const = 0;
    // Name of the current session of the current server; false when none.
    virtual bool GetCurrentSessionName(String& name) const = 0;
    // Remote users the host knows.
    virtual u32 GetRemoteUserCount() const = 0;
    // The local user's current scene, or the scene recorded for another user.
    virtual u32 GetUserScene(u32 user) const = 0;
    // The current player's voice diffusion list; false without a player.
    virtual bool GetSoundDiffusionList(Array<u32>& users) const = 0;
    // A ping request for the local user was written.
    virtual void OnPingRequestWritten() const {}
};

class MessageBuilder
{
public:
    enum FrameKind : u8
    {
        kKindMessage = 'M',
        kKindSceneMessage = 'B',
        kKindBroadcastMessage = 'C',
        kKindStream = 'N',
        kKindSystem = 'S',
    };

    enum ServerCommandCode : u32
    {
        kCodeJoin = 1,
        kCodeLeave = 2,
        kCodeHello = 4,
        kCodeScene = 16,
        kCodeSceneReset = 32,
        kCodeVoiceList = 64,
        kCodePing = 256,
        kCodePong = 512,
        kCodeClosed = 1024,
    };

    enum HTTPField
    {
        kFieldStatus = 1,
        kFieldCookie = 2,
        kFieldContentLength = 4,
        kFieldLastModified = 16,
        kFieldETag = 32,
    };

    static const u32 kHeaderSize = 17;
    // Largest frame (header and payload) a peer may send; anything longer
    // marks the peer as broken. Its length field would otherwise have this
    // peer hold whatever it announces (up to 4 GiB a connection) while the
    // frame comes in.
    static const u32 kMaxFrameSize = 1u << 20;
    static const u16 kDefaultPort = 5354;
    static const u32 kAllScenes = 0xFFFFFFFFu;

    // The magic this peer writes: "ZMN3" (player) or "ZMS3" (editor).
    static const char* sMagicNumber;
    static void SetEditorMagic(bool editor);

    // ---- Frames ------------------------------------------------------------

    enum FrameSearch
    {
        kFrameNone,       // no magic from the position on
        kFrameIncomplete, // a header or payload still missing
        kFrameFound,
        kFrameOversize,   // the header announces more than kMaxFrameSize
    };
    struct FrameInfo
    {
        u32 iStart = 0; // position of the magic
        u32 iPayloadLength = 0;
        u8 iKind = 0;
        u32 iUser = 0;
        u32 iTarget = 0;
        u32 End() const { return iStart + kHeaderSize + iPayloadLength; }
    };
    // The next frame at or after pos: the current magic first, then the
    // other one, each over the whole rest of the bytes.
    static FrameSearch FindFrame(const u8* data, u32 size, u32 pos, FrameInfo& frame);
    // How far the search for each magic got in bytes that only grow at their
    // end (a connection's received bytes): no such magic begins between the
    // position searched from and aFrom (which, when one was found, is where
    // it begins). Kept across reads, each byte is searched once per magic
    // over the connection's life, not once per read: a peer trickling an
    // unfinished frame would otherwise cost the square of what it holds.
    struct FrameScan
    {
        u32 aFrom[2] = {0, 0}; // "ZMN3", "ZMS3"
        // The first n bytes were taken away.
        void Drop(u32 n)
        {
            for (u32& from : aFrom)
                from = from > n ? from - n : 0;
        }
    };
    // FindFrame resuming where scan says each search got, and saying it
    // again; the same frames as a search over all the bytes.
    static FrameSearch FindFrame(const u8* data, u32 size, u32 pos, FrameInfo& frame, FrameScan& scan);

    static void Buffer_Write_uint8(Buffer& out, u32 value);
    static void Buffer_Write_uint32(Buffer& out, u32 value);
    static u32 ReadU32(const u8* p) { return EngineCore::ByteOrder::ReadLE32(p); }
    static u16 ReadU16(const u8* p) { return EngineCore::ByteOrder::ReadLE16(p); }
    static void WriteU32(u8* p, u32 v) { EngineCore::ByteOrder::WriteLE32(p, v); }
    static bool WriteFrameHeader(Buffer& out, u8 kind, u32 payloadLength, u32 user, u32 target);

    // The AI message record at the queue's read position as an 'M' (type 17)
    // or 'B' (type 34) frame. Type 34 leaves the read position (false) so the
    // caller delivers it locally too.
    static bool BuildAIMessage_BIN(CommandBuffer* queue, u32 sender, u32 target, Buffer* out);
    // The system frame of code for user; nothing written for codes that are
    // not sent (1 without a named session, 64 without a player, 1024).
    static bool BuildServerMessage_BIN(const SystemFrameSource* source, u32 user, u32 code, Buffer* out);
    // An 'N' frame of the samples; the samples may be out itself.
    static bool BuildAudioStream_BIN(const Buffer* samples, u32 sender, u32 target, u32 format, Buffer& out);
    static u32 MakeAudioFormat(u32 frequency, u32 channels) { return (frequency & 0xFFFF) | ((channels & 0xFF) << 16); }

    // Readers of the AI record at the queue's read position (left unchanged).
    static bool IsDistantAIMetaMessage(const CommandBuffer& queue, u32& user);
    static u32 GetEventName(const CommandBuffer& queue, String& name, u8& argumentCount);
    static void GetBINCommand(const CommandBuffer& from, CommandBuffer& to);

    // ---- Received payloads (every count checked against the bytes) -----------

    struct SessionEntry
    {
        String sName;
        u32 iUserCount = 0;
    };
    // A client's hello: its game identifier.
    static bool ParseHelloRequest(const u8* payload, u32 size, u32& gameID);
    // A host's hello answer: sessions, then optionally 'U' and the id given.
    // False for a damaged list: sessions holds those read whole before it.
    static bool ParseHelloAnswer(const u8* payload, u32 size, Array<SessionEntry>& sessions, bool& hasUser, u32& user);
    static bool ParseJoin(const u8* payload, u32 size, u32& gameID, String& sessionName);
    static bool ParseScene(const u8* payload, u32 size, u32& scene);
    static bool ParseVoiceList(const u8* payload, u32 size, Array<u32>& users);
    static bool ParseStream(const u8* payload, u32 size, const u8*& samples, u32& sampleSize, u32& frequency,
                            u32& channels);
    // The payload of a message frame: one record whose length field frames
    // exactly these bytes, with its type and target word.
    static bool IsFramedAIRecord(const u8* record, u32 size);
    // An AI record received from a peer: its length field matches the bytes,
    // its type is one the message queue knows and every argument is complete
    // (an object argument's address is read as the nil object). type gets
    // the record's type.
    static bool CheckAIRecord(const u8* record, u32 size, u8& type);
    // Checks every record of a buffer of back-to-back records.
    static bool CheckAIRecords(const u8* records, u32 size);

    // ---- HTTP request text -------------------------------------------------

    static void PrepareHTTPHeader_Get(const String& url, const String& cookie, bool lfOnly, String& headers);
    static void PrepareHTTPHeader_Post(const String& url, const String& cookie, const Buffer& body, bool lfOnly,
                                       String& headers, Buffer& bodyOut);
    static void PrepareHTTPHeader_FilePost(const String& url, const String& cookie, const Buffer& file,
                                           const String& fileName, bool lfOnly, String& headers, Buffer& bodyOut);
    static bool BuildHTTPMessage_Get(const String& url, const String& host, const String& headers, Buffer* out);
    static bool BuildHTTPMessage_Post(const String& url, const String& host, const String& headers,
                                      const Buffer& body, Buffer* out);
    static bool ParseHTTPMessage(const String& header, HTTPField field, void* out);
    static bool SplitHTTPMessage(const Buffer& received, String& header, Buffer& body);
    // Drops CR, LF and NUL, so a value cannot end a header line early.
    static String StripLineBreaks(const String& text);
    // A form value as it travels in a body: URL-encoded.
    static void AppendFormValue(String& body, const char* name, const String& value);

    // ---- Text escapes of the environment XML -------------------------------
    static void AppendEscaped(String& out, const char* text, u32 length);
    static String Unescape(const String& text);
    // The configuration text with cookies and session identifiers masked,
    // fit for the log.
    static String RedactConfiguration(const String& text);

    static Buffer oProcessBuffer;
};

} // namespace ClientCore
} // namespace Halvane
