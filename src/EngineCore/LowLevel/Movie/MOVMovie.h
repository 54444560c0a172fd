// Movie resource: an Ogg file with one Theora picture stream and an optional
// Vorbis sound stream, decoded into a texture.
//
// Threads: the movie player's worker (MOVPlayerThread) advances the clock,
// buffers, decodes and converts pictures under the movie lock, which it only
// ever try-locks; the main thread asks for the texture (GetTexture), which
// uploads the newest converted picture without the lock: the decoded flag
// is the hand-over (the worker converts a new picture only into a free
// pixel buffer: once the previous picture was uploaded, or after taking
// back a picture nobody uploaded in its time, which the main thread marks
// while it uploads). The file's stream lock guards its bytes against the
// file manager's worker that appends arriving bytes.
//
// A movie plays against its own clock: late frames are decoded (so that
// prediction stays right) but not converted, and the decoder's
// post-processing level adapts one step per buffering call. A file that is
// still arriving (a streamed file) is consumed as its bytes come; the movie
// buffers while the bytes lag more than 2 s behind its clock.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include <atomic>

namespace Halvane {
namespace EngineCore {

class GFXTexture;

class MOVMovie : public Resource
{
public:
    enum StateFlag : u32
    {
        kStatePaused = 0x01,
        kStateStopRequested = 0x02,
        kStateBuffering = 0x04,
        kStateNoStream = 0x10,
        kStateColorKey = 0x20
    };
    enum StreamKind : i32
    {
        kStreamNone = 0,
        kStreamOgg = 1,
        kStreamVFW = 2 // no implementation: every operation fails
    };

    // Bytes given to the Ogg layer at most per piece, and the consumed front
    // of a streamed file beyond which it is dropped.
    static constexpr u32 kFeedPiece = 16384;
    static constexpr u32 kStreamTrimThreshold = 131072;
    // Bounds of the sound stream the movie accepts. The file's channel count
    // and rate size the one-second reserve and, through the sound time, how
    // many samples one decoding call keeps: a forged header (a rate of up to
    // 2^32 per second) would have the movie ask for gigabytes. The channel
    // count is one byte of the header, so every count Vorbis can state is
    // kept: at the highest rate a second of 255 channels is under 100 MB.
    static constexpr u32 kMaxAudioChannels = 255;
    static constexpr u32 kMaxAudioFrequency = 192000;

    // Count 1; false, null and "Not enougth memory to allocate movie" when
    // memory runs out.
    static bool Create(MOVMovie*& out);
    // The highest post-processing (deblocking) level movies opened from now
    // on may use; -1 (the default) lets each use its decoder's maximum. 0
    // shows the decoder's pictures as they are.
    static void SetPostProcessingLimit(i32 level);

    MOVMovie();
    ~MOVMovie() override;

    void Release() override { ReleaseResource(this); }
    // Opens the resource's own file ("Movies/<name>.ogg"). A missing or
    // empty file, or one still arriving without its headers, succeeds with
    // the no-stream flag (the movie retries when shown while playing).
    bool Load() override;
    bool Reload() override;
    bool Save() override
    {
        RemoveFlags(kFlagModified);
        return true;
    }

    // An outside ".ogg" file, relative to the home directory or written from
    // the root; it must lie in the home folder or a loaded pack's folder.
    bool LoadExternal(const String& path);

    // Play clears the paused state (true), Pause sets it, Stop sets it with
    // a stop request that the next GetTexture carries out, or Play when it
    // comes first: the worker leaves a movie with a stop request alone, so a
    // movie nobody draws stood still once stopped and played again. The
    // movie player's frame step carries out what neither did
    // (CarryOutStopRequest).
    bool Play();
    void Pause() { m_iState.fetch_or(kStatePaused); }
    void Stop();
    // Main thread: a stop request is carried out unless a worker pass holds
    // the movie (the request then stays for the next try).
    void CarryOutStopRequest()
    {
        if (IsStopped())
            ReallyStop(false);
    }
    bool IsPaused() const { return (m_iState.load() & kStatePaused) != 0; }
    bool IsStopped() const { return (m_iState.load() & kStateStopRequested) != 0; }
    bool IsBuffering() const { return (m_iState.load() & kStateBuffering) != 0; }
    bool HasStream() const { return (m_iState.load() & kStateNoStream) == 0; }
    u32 GetStateFlags() const { return m_iState.load(); }

    // Main thread, each time the movie is drawn: carries out a stop request,
    // retries opening a movie without stream, uploads the converted picture
    // (while playing, once its time has come on the movie clock). Null
    // until a stream is set up.
    GFXTexture* GetTexture();
    // The texture as it stands, without any of GetTexture's work.
    GFXTexture* PeekTexture() const { return m_pTexture; }

    // A key colour (red in the high byte, then green and blue; the low byte
    // is the tolerance): pictures decoded while it is on get alpha 0 where
    // each channel lies within the tolerance of the key, 255 elsewhere.
    void EnableTransparentColorKey(u32 key)
    {
        m_iColorKey = key;
        m_iState.fetch_or(kStateColorKey);
    }
    // Every alpha byte back to 255; shows with the next upload.
    void DisableTransparentColorKey();
    bool IsTransparentColorKeyEnabled() const { return (m_iState.load() & kStateColorKey) != 0; }
    u32 GetTransparentColorKey() const { return m_iColorKey.load(); }

    f32 GetBufferringProgress() const;
    // Bytes of the file that have arrived and not yet been given to the Ogg
    // layer.
    u32 GetUnfedByteCount() const;
    // 0 to 1; 1 once a complete file has been played to its end.
    f32 GetPlaybackProgress() const;
    // The end time of the newest buffered frame.
    f32 GetPlaybackCursorInSeconds() const { return m_iStreamKind == kStreamOgg ? (f32)m_dVideoTime.load() : 0.0f; }

    // Sound, for a sound device back end that plays movie sound (none does
    // here).
    u32 GetAudioChannelCount() const { return m_iSoundHeaders ? (u32)m_oVorbisInfo.channels : 0; }
    u32 GetAudioFrequency() const { return m_iSoundHeaders ? (u32)m_oVorbisInfo.rate : 0; }
    i32 GetAudioMinimalBitRate() const { return m_iSoundHeaders ? (i32)m_oVorbisInfo.bitrate_lower : 0; }
    i32 GetAudioNominalBitRate() const { return m_iSoundHeaders ? (i32)m_oVorbisInfo.bitrate_nominal : 0; }
    i32 GetAudioMaximalBitRate() const { return m_iSoundHeaders ? (i32)m_oVorbisInfo.bitrate_upper : 0; }
    bool IsDecodedAudioBufferReady() const { return m_iSoundReady.load() == 1; }
    void ClearDecodedAudioBuffer();
    void LockDecodedAudioBuffer() { m_oSoundLock.Lock(); }
    void UnlockDecodedAudioBuffer() { m_oSoundLock.Unlock(); }
    // Interleaved 16-bit samples; read under the decoded-sound lock.
    const Array<i16, 0>& GetDecodedAudioBuffer() const { return m_aDecodedSound; }

    // Movie thread operations (under the movie lock).
    void Lock() { m_oLock.Lock(); }
    bool TryLock() { return m_oLock.TryLock(); }
    void Unlock() { m_oLock.Unlock(); }
    bool BufferFrame();
    bool DecodeFrame();
    bool BufferAndDecodeAudio();
    // One pass of the movie player over this movie, elapsed seconds after
    // the previous pass: a playing movie advances its clock, decodes sound,
    // buffers and decodes a frame; a buffering one buffers until the video
    // has caught up. Takes the movie lock only if it is free.
    void RunPlayerPass(f32 elapsed);

    // Picture state.
    f32 GetClock() const { return m_fClock.load(); }
    f32 GetFrameRate() const { return m_fFrameRate.load(); }
    f32 GetFrameDuration() const { return m_fFrameDuration; }
    u16 GetFrameWidth() const { return m_iFrameWidth; }
    u16 GetFrameHeight() const { return m_iFrameHeight; }
    // Where the picture lies in the coded frame (from its top left).
    u32 GetPictureOffsetX() const { return m_iVideoHeaders ? m_oTheoraInfo.offset_x : 0; }
    u32 GetPictureOffsetY() const { return m_iVideoHeaders ? m_oTheoraInfo.offset_y : 0; }
    u16 GetTextureWidth() const { return m_iTextureWidth; }
    u16 GetTextureHeight() const { return m_iTextureHeight; }
    u32 GetTexelSize() const { return m_iTexelSize; }
    // The converted picture (texture width x height texels, bottom row
    // first), as last uploaded or about to be.
    const Buffer& GetPixelBuffer() const { return m_oPixels; }
    // Pictures uploaded since the stream was opened, and the frame number of
    // the newest decoded picture.
    u32 GetUploadCount() const { return m_iUploadCount; }
    i64 GetLastFrameNumber() const { return m_iFrameNumber; }
    u32 GetDroppedFrameCount() const { return m_iDroppedTotal; }
    // The frame number of the picture last uploaded (-1: none yet), and its
    // time on the movie clock (its start).
    i64 GetShownFrameNumber() const { return m_iShownFrame; }
    f32 GetLastUploadTime() const { return m_fLastUploadTime; }
    i32 GetStreamKind() const { return m_iStreamKind; }

    // Who opened the movie through the movie player (a game), for holding
    // that opener's movies together (MOVPlayer::HoldMovies); null for none.
    const void* GetOwner() const { return m_pOwner.load(); }
    void SetOwner(const void* owner)
    {
        m_pOwner = owner;
        m_bOpenedByPlayer = true;
    }
    // Loaded by the factory for whoever asks by name (a projector, a
    // material, a HUD template), not opened through the movie player.
    bool IsShared() const { return !m_bOpenedByPlayer.load(); }

    // Per stream kind.
    bool OGGStreamOpen(const String* path);
    void OGGStreamClose();
    bool OGGStreamBufferFrame();
    bool OGGStreamDecodeFrame();
    bool OGGStreamBufferAndDecodeAudio();
    bool VFWStreamOpen(const String*) { return false; }
    void VFWStreamClose() {}
    bool VFWStreamBufferFrame() { return false; }
    bool VFWStreamDecodeFrame() { return false; }
    bool VFWStreamBufferAndDecodeAudio() { return false; }

private:
    enum PictureState : u8
    {
        kPictureNone = 0,
        kPictureWaiting = 1,
        kPictureUploading = 2
    };

    bool OpenStream();
    bool OnOpenStream();
    // Main thread. Without wait, a worker pass holding the movie leaves the
    // request for the next try.
    void ReallyStop(bool wait);
    void ClosePicture();
    void RegisterWithPlayer();
    void UnregisterFromPlayer();
    // The kernel's sound device plays the movie's sound where its back end
    // can (none here: the decoded sound then stays waiting).
    void RegisterWithSoundDevice();
    void UnregisterFromSoundDevice();
    void Upload();
    void ClearPicture();

    // Gives one piece of the file to the sync layer (never its last byte);
    // false when nothing was fed.
    bool FeedPiece();
    void PushPagesToStreams();
    // Takes the file's stream lock itself: drops the fed front of a streamed file
    // once it exceeds the threshold; true when it did.
    bool TrimConsumedFront();
    // No packet left, the end cases: an emptied file ends the movie (a
    // streamed one, left with the byte it holds back, buffers), and a file
    // fed up to its last byte (a streamed one: up to the byte it holds back)
    // is emptied. True when one of them applied and the caller stops.
    bool HandleFileEnd();
    bool ReadHeaders();
    u32 GetUnfedBytes() const;
    bool IsFileStreamed() const { return m_oFile.IsStreamed(); }

    std::atomic<u32> m_iState;
    std::atomic<f32> m_fClock;
    std::atomic<f32> m_fFrameRate;
    f32 m_fFrameDuration;
    f32 m_fLastUploadTime;
    f32 m_fAudioLead;
    u32 m_iDroppedFrames;
    u16 m_iFrameWidth;
    u16 m_iFrameHeight;
    u16 m_iTextureWidth;
    u16 m_iTextureHeight;
    GFXTexture* m_pTexture;
    Buffer m_oPixels;
    u32 m_iTexelSize;
    bool m_bBgr;
    std::atomic<u8> m_bFrameBuffered;
    // kPictureNone, kPictureWaiting (converted, not uploaded) or
    // kPictureUploading (the main thread reads the pixel buffer).
    std::atomic<u8> m_bFrameDecoded;
    // Set from the main thread, read by the worker as it converts.
    std::atomic<u32> m_iColorKey;
    i32 m_iStreamKind;
    Array<i16, 0> m_aDecodedSound;
    Thread::Mutex m_oSoundLock;
    Thread::Mutex m_oLock;

    // Decoding state.
    ogg_packet m_oPacket;
    ogg_sync_state m_oSync;
    ogg_page m_oPage;
    ogg_stream_state m_oVorbisStream;
    ogg_stream_state m_oTheoraStream;
    theora_info m_oTheoraInfo;
    theora_comment m_oTheoraComment;
    theora_state m_oTheoraState;
    vorbis_info m_oVorbisInfo;
    vorbis_dsp_state m_oVorbisDsp;
    vorbis_block m_oVorbisBlock;
    vorbis_comment m_oVorbisComment;
    u32 m_iVideoHeaders;
    u32 m_iSoundHeaders;
    bool m_bSyncReady;
    bool m_bTheoraDecoder;
    bool m_bVorbisDecoder;
    u32 m_bHeadersDone;

    File m_oFile;
    String m_sExternalPath;
    u32 m_iReadOffset;
    i32 m_bFrameReady;
    i64 m_iGranulePos;
    i64 m_iFrameNumber;
    // Written by the worker, read by the script's cursor query.
    std::atomic<double> m_dVideoTime;
    std::atomic<u64> m_iBytesDecoded;
    i32 m_iPostProcMax;
    i32 m_iPostProcLevel;
    i32 m_iPostProcStep;
    std::atomic<u32> m_iSoundReady;
    double m_dSoundTime;
    u32 m_iUploadCount;
    u32 m_iDroppedTotal;
    // The converted picture waiting for its upload: its frame number and
    // start time (written before the decoded flag is set).
    i64 m_iDecodedFrame;
    i64 m_iShownFrame;
    double m_dDecodedTime;
    // Opened without a stream and nothing is fetching its file.
    std::atomic<bool> m_bNothingToCome;
    bool m_bRegistered;
    std::atomic<const void*> m_pOwner;
    std::atomic<bool> m_bOpenedByPlayer;
};

} // namespace EngineCore
} // namespace Halvane
