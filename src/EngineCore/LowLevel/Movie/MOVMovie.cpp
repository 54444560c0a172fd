#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Decoder controls of the Theora API: read the maximum post-processing
// level, set the level.
const int kControlGetPostProcMax = 1;
const int kControlSetPostProc = 3;

u32 NextPowerOfTwo(u32 v)
{
    u32 p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

std::atomic<i32> iPostProcLimit(-1);

inline i32 Clamp255(i32 v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The audio lead (how far sound is decoded around the clock) follows the
// frame duration the file states; a file claiming one frame per day would
// have every pass decode and keep the whole sound track under the movie's
// lock, holding the main thread's stop for as long. A second, the sound
// the decoded-sound reserve is sized for, covers any lead the player's
// pictures give.
const f32 kMaxAudioLead = 1.0f;

inline f32 BoundedLead(double lead)
{
    return lead < (double)kMaxAudioLead ? (f32)lead : kMaxAudioLead;
}

} // namespace

void MOVMovie::SetPostProcessingLimit(i32 level)
{
    iPostProcLimit = level;
}

bool MOVMovie::Create(MOVMovie*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    out = nullptr;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate movie");
    return false;
}

MOVMovie::MOVMovie()
    : Resource(kTypeMovie), m_iState(0), m_fClock(0.0f), m_fFrameRate(0.0f), m_fFrameDuration(0.0f),
      m_fLastUploadTime(0.0f), m_fAudioLead(0.0f), m_iDroppedFrames(0), m_iFrameWidth(0), m_iFrameHeight(0),
      m_iTextureWidth(0), m_iTextureHeight(0), m_pTexture(nullptr), m_iTexelSize(0), m_bBgr(false),
      m_bFrameBuffered(0), m_bFrameDecoded(0), m_iColorKey(0), m_iStreamKind(kStreamNone), m_iVideoHeaders(0),
      m_iSoundHeaders(0), m_bSyncReady(false), m_bTheoraDecoder(false), m_bVorbisDecoder(false), m_bHeadersDone(0),
      m_iReadOffset(0), m_bFrameReady(0), m_iGranulePos(-1), m_iFrameNumber(-1), m_dVideoTime(0.0),
      m_iBytesDecoded(0), m_iPostProcMax(0), m_iPostProcLevel(0), m_iPostProcStep(0), m_iSoundReady(0),
      m_dSoundTime(0.0), m_iUploadCount(0), m_iDroppedTotal(0), m_iDecodedFrame(-1), m_iShownFrame(-1),
      m_dDecodedTime(0.0), m_bNothingToCome(false), m_bRegistered(false), m_pOwner(nullptr),
      m_bOpenedByPlayer(false)
{
    std::memset(&m_oPacket, 0, sizeof(m_oPacket));
    std::memset(&m_oSync, 0, sizeof(m_oSync));
    std::memset(&m_oPage, 0, sizeof(m_oPage));
    std::memset(&m_oVorbisStream, 0, sizeof(m_oVorbisStream));
    std::memset(&m_oTheoraStream, 0, sizeof(m_oTheoraStream));
    std::memset(&m_oTheoraInfo, 0, sizeof(m_oTheoraInfo));
    std::memset(&m_oTheoraComment, 0, sizeof(m_oTheoraComment));
    std::memset(&m_oTheoraState, 0, sizeof(m_oTheoraState));
    std::memset(&m_oVorbisInfo, 0, sizeof(m_oVorbisInfo));
    std::memset(&m_oVorbisDsp, 0, sizeof(m_oVorbisDsp));
    std::memset(&m_oVorbisBlock, 0, sizeof(m_oVorbisBlock));
    std::memset(&m_oVorbisComment, 0, sizeof(m_oVorbisComment));
}

MOVMovie::~MOVMovie()
{
    UnregisterFromSoundDevice();
    UnregisterFromPlayer();
    if (m_iStreamKind == kStreamOgg)
        OGGStreamClose();
    ClosePicture();
    if (m_oFile.IsOpened())
        m_oFile.Close();
}

// ---------------------------------------------------------------------------
// Opening

namespace {

// The folders an outside movie may be read from, whether the path is given
// below the home folder or written from the root: the home folder (the
// work folder, with the cache below it) and the folder of each opened pack
// (the application's, which the application package hands to scripts as
// the pack directory). Scripts read no file elsewhere; any other folder
// would let a script play, and so read, any file of the system.
bool IsReadableMovieFile(const String& full, const String& home)
{
    if (FileUtils::IsPathInsideFolder(full, home))
        return true;
    FileManager* files = FileEnvironment::GetFileManager();
    for (u32 i = 0; files && i < files->GetPakFileCount(); ++i)
    {
        const PakFile* pak = files->GetPakFileAt(i);
        const String& pack = pak ? pak->GetPath() : String();
        const u32 slash = pack.FindLastOf("/", 0, kInvalidIndex, true);
        if (slash != kInvalidIndex && slash > 0 && FileUtils::IsPathInsideFolder(full, pack.Left(slash)))
            return true;
    }
    return false;
}

} // namespace

bool MOVMovie::Load()
{
    m_iStreamKind = kStreamOgg;
    if (OGGStreamOpen(nullptr) && OnOpenStream())
    {
        RemoveFlags(kFlagModified);
        return true;
    }
    OGGStreamClose();
    m_iStreamKind = kStreamNone;
    Log::WarningF(LogCategory::kLoadSave, "Error while opening movie '%s'", LogBytes(GetName().CStr()).CStr());
    return false;
}

bool MOVMovie::Reload()
{
    UnregisterFromSoundDevice();
    UnregisterFromPlayer();
    if (m_iStreamKind == kStreamOgg)
        OGGStreamClose();
    if (m_oFile.IsOpened())
        m_oFile.Close();
    ClosePicture();
    m_sExternalPath.Empty();
    return Load();
}

bool MOVMovie::LoadExternal(const String& path)
{
    const u32 length = path.GetTextLength();
    if (length < 4 || path.CStr()[length - 4] != '.')
        return false;
    const LogBytes shown(path.CStr());
    String extension = path.Mid(length - 3, 3);
    extension.ToLower();
    if (!(extension == "ogg"))
    {
        Log::WarningF(LogCategory::kLoadSave, "Error while opening movie '%s' : unsupported file extension.",
                      shown.CStr());
        return false;
    }
    // Below the home folder. A path already written from the root that lies
    // in one of the folders above (the pack directory or the home folder as
    // scripts are given them) stands as it is: put under the home folder
    // again it would name a file that is not there, and a movie beside the
    // pack would never open. Any other path is read below the home folder,
    // and must lie in one of the folders above as well.
    const String home = FileEnvironment::GetHomeDirectory();
    String full = home;
    full += path;
    full.Replace('\\', '/');
    if (path.CStr()[0] == '/')
    {
        String rooted(path);
        rooted.Replace('\\', '/');
        if (IsReadableMovieFile(rooted, home))
            full = rooted;
    }
    if (std::strlen(path.CStr()) != length || !IsReadableMovieFile(full, home))
    {
        Log::WarningF(LogCategory::kLoadSave, "Error while opening movie '%s'", shown.CStr());
        return false;
    }
    m_iStreamKind = kStreamOgg;
    m_sExternalPath = full;
    if (OGGStreamOpen(&m_sExternalPath) && OnOpenStream())
        return true;
    OGGStreamClose();
    m_iStreamKind = kStreamNone;
    m_sExternalPath.Empty();
    Log::WarningF(LogCategory::kLoadSave, "Error while opening movie '%s'", shown.CStr());
    return false;
}

bool MOVMovie::OpenStream()
{
    if (m_iStreamKind == kStreamOgg)
        return OGGStreamOpen(m_sExternalPath.IsEmpty() ? nullptr : &m_sExternalPath);
    return false;
}

bool MOVMovie::OGGStreamOpen(const String* path)
{
    m_iStreamKind = kStreamOgg;
    m_iReadOffset = 0;
    const String where = path ? *path : GetLoadPath("ogg");
    // A file still arriving stays open across retries: its bytes accumulate.
    bool opened = m_oFile.IsOpened() && m_oFile.IsStreamed();
    if (!opened)
        opened = m_oFile.OpenForLoad(where.CStr(), true, "", true, nullptr, true);
    u32 size = 0;
    if (opened)
    {
        m_oFile.LockStream(true);
        size = m_oFile.GetStream().GetSize();
        m_oFile.LockStream(false);
    }
    // A missing or empty file waits without a stream: the movie opens again
    // each time it is shown while playing, once its bytes have arrived.
    if (size == 0)
    {
        const bool arriving = opened && m_oFile.IsStreamed();
        if (opened && !arriving)
            m_oFile.Close();
        m_iState.fetch_or(kStateNoStream);
        // A file that nothing is fetching never arrives: the movie ends at
        // once, as one played to its end (paused, progress 1). Waiting, an
        // overlay movie would hold the HUD's input (keys and clicks never
        // reach the HUD or the scripts) for as long as the game runs. Played
        // again, it looks for its file once more.
        if (!arriving)
        {
            m_bNothingToCome = true;
            m_iState.fetch_or(kStatePaused);
        }
        return true;
    }
    m_bNothingToCome = false;
    m_iState.fetch_and(~(u32)kStateNoStream);

    ogg_sync_init(&m_oSync);
    vorbis_info_init(&m_oVorbisInfo);
    vorbis_comment_init(&m_oVorbisComment);
    theora_comment_init(&m_oTheoraComment);
    theora_info_init(&m_oTheoraInfo);
    m_bSyncReady = true;

    if (ReadHeaders())
        return true;
    if (m_oFile.IsStreamed())
    {
        // The headers may not have arrived yet: wait without a stream.
        m_iState.fetch_or(kStateNoStream);
        OGGStreamClose();
        return true;
    }
    return false;
}

bool MOVMovie::ReadHeaders()
{
    // Beginning-of-stream pages: one Theora and one Vorbis stream are kept.
    while (!m_bHeadersDone)
    {
        if (!FeedPiece())
            break;
        while (!m_bHeadersDone && ogg_sync_pageout(&m_oSync, &m_oPage) > 0)
        {
            if (!ogg_page_bos(&m_oPage))
            {
                if (m_iVideoHeaders)
                    ogg_stream_pagein(&m_oTheoraStream, &m_oPage);
                if (m_iSoundHeaders)
                    ogg_stream_pagein(&m_oVorbisStream, &m_oPage);
                m_bHeadersDone = 1;
                break;
            }
            ogg_stream_state test;
            if (ogg_stream_init(&test, ogg_page_serialno(&m_oPage)) != 0)
                continue;
            ogg_stream_pagein(&test, &m_oPage);
            ogg_packet packet;
            if (ogg_stream_packetout(&test, &packet) != 1)
            {
                ogg_stream_clear(&test);
                continue;
            }
            m_iBytesDecoded += (u64)packet.bytes;
            if (!m_iVideoHeaders && theora_decode_header(&m_oTheoraInfo, &m_oTheoraComment, &packet) >= 0)
            {
                std::memcpy(&m_oTheoraStream, &test, sizeof(test));
                m_iVideoHeaders = 1;
            }
            else if (!m_iSoundHeaders && vorbis_synthesis_headerin(&m_oVorbisInfo, &m_oVorbisComment, &packet) >= 0)
            {
                std::memcpy(&m_oVorbisStream, &test, sizeof(test));
                m_iSoundHeaders = 1;
            }
            else
                ogg_stream_clear(&test);
        }
    }

    // The remaining headers of each stream.
    while ((m_iVideoHeaders && m_iVideoHeaders < 3) || (m_iSoundHeaders && m_iSoundHeaders < 3))
    {
        while (m_iVideoHeaders && m_iVideoHeaders < 3)
        {
            const int got = ogg_stream_packetout(&m_oTheoraStream, &m_oPacket);
            if (got < 0)
                return false; // its Theora header packets are broken
            if (got == 0)
                break;
            if (theora_decode_header(&m_oTheoraInfo, &m_oTheoraComment, &m_oPacket) < 0)
                return false; // its Theora headers are invalid
            m_iBytesDecoded += (u64)m_oPacket.bytes;
            ++m_iVideoHeaders;
        }
        while (m_iSoundHeaders && m_iSoundHeaders < 3)
        {
            const int got = ogg_stream_packetout(&m_oVorbisStream, &m_oPacket);
            if (got < 0)
                return false; // its Vorbis header packets are broken
            if (got == 0)
                break;
            if (vorbis_synthesis_headerin(&m_oVorbisInfo, &m_oVorbisComment, &m_oPacket) < 0)
                return false; // its Vorbis headers are invalid
            m_iBytesDecoded += (u64)m_oPacket.bytes;
            ++m_iSoundHeaders;
        }
        if ((m_iVideoHeaders && m_iVideoHeaders < 3) || (m_iSoundHeaders && m_iSoundHeaders < 3))
        {
            if (ogg_sync_pageout(&m_oSync, &m_oPage) > 0)
            {
                if (m_iVideoHeaders)
                    ogg_stream_pagein(&m_oTheoraStream, &m_oPage);
                if (m_iSoundHeaders)
                    ogg_stream_pagein(&m_oVorbisStream, &m_oPage);
            }
            else if (!FeedPiece())
                return false; // its headers are cut short
        }
    }

    if (!m_iVideoHeaders)
        return false; // it holds no Theora video stream

    // The picture must lie inside the coded frame (the conversion reads it
    // there), and its size must fit the 16-bit frame size (a wider one would
    // wrap to a smaller texture than the picture written into it). A picture
    // of width or height 0 opens without a texture.
    const theora_info& info = m_oTheoraInfo;
    if (info.frame_width > 0xFFFF || info.frame_height > 0xFFFF ||
        (u64)info.offset_x + info.frame_width > info.width || (u64)info.offset_y + info.frame_height > info.height)
    {
        return false; // its picture size is invalid
    }

    if (theora_decode_init(&m_oTheoraState, &m_oTheoraInfo) != 0)
        return false; // the Theora decoder does not start
    m_bTheoraDecoder = true;
    int level = 0;
    theora_control(&m_oTheoraState, kControlGetPostProcMax, &level, sizeof(level));
    const i32 limit = iPostProcLimit.load();
    if (limit >= 0 && level > limit)
        level = limit;
    m_iPostProcMax = level;
    m_iPostProcLevel = level;
    m_iPostProcStep = 0;
    theora_control(&m_oTheoraState, kControlSetPostProc, &level, sizeof(level));

    if (m_iSoundHeaders)
    {
        const long channels = m_oVorbisInfo.channels;
        const long rate = m_oVorbisInfo.rate;
        bool keep = channels >= 1 && (u32)channels <= kMaxAudioChannels && rate >= 1 &&
                    (u64)rate <= kMaxAudioFrequency;
        if (keep && vorbis_synthesis_init(&m_oVorbisDsp, &m_oVorbisInfo) == 0)
        {
            m_bVorbisDecoder = true;
            vorbis_block_init(&m_oVorbisDsp, &m_oVorbisBlock);
            LockDecodedAudioBuffer();
            m_aDecodedSound.Reserve((u32)(channels * rate));
            UnlockDecodedAudioBuffer();
        }
        else
        {
            // Beyond the bounds (or refused by the decoder) the picture plays
            // without its sound.
            ogg_stream_clear(&m_oVorbisStream);
            m_iSoundHeaders = 0;
        }
    }
    if (!m_iSoundHeaders)
    {
        vorbis_info_clear(&m_oVorbisInfo);
        vorbis_comment_clear(&m_oVorbisComment);
        vorbis_info_init(&m_oVorbisInfo);
        vorbis_comment_init(&m_oVorbisComment);
    }
    PushPagesToStreams();

    m_iFrameWidth = (u16)info.frame_width;
    m_iFrameHeight = (u16)info.frame_height;
    const f32 rate =
        info.fps_denominator ? (f32)((double)info.fps_numerator / (double)info.fps_denominator) : 0.0f;
    m_fFrameRate = rate;
    m_fFrameDuration = rate < 1e-6f ? 0.0f : 1.0f / rate;
    m_fAudioLead = BoundedLead(m_fFrameDuration);
    return true;
}

bool MOVMovie::OnOpenStream()
{
    if (m_iFrameWidth == 0 || m_iFrameHeight == 0)
        return true;
    const u32 width = NextPowerOfTwo(m_iFrameWidth);
    const u32 height = NextPowerOfTwo(m_iFrameHeight);
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    const u32 limit = device && device->oCaps.iMaxTextureSize ? device->oCaps.iMaxTextureSize : 0x8000u;
    if (width > limit || height > limit)
        return false; // its frame is larger than the largest texture
    if (m_pTexture)
    {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
    ResourceFactory* factory = ResourceOwner::Get()->GetResourceFactory();
    GFXTexture* texture = nullptr;
    if (factory)
        texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kTypeTexture));
    else
        GFXTexture::CreateEmpty(texture);
    if (!texture)
        return false; // there is no texture for its frames
    if (!texture->CreateColor32((u16)width, (u16)height, GFXTexture::kUsageDynamic, 0, nullptr,
                                GFXTexture::kFormatNone, false))
    {
        texture->Release();
        return false; // the texture for its frames cannot be made
    }
    const u32 texel = texture->GetTexelSize();
    const u64 bytes = (u64)width * height * texel;
    if (texel < 3 || bytes > 0xFFFFFFFFull || !m_oPixels.Reserve((u32)bytes) || !m_oPixels.SetDataSize((u32)bytes))
    {
        texture->Release();
        m_oPixels.Empty(true);
        return false; // there is no memory for its frames
    }
    m_pTexture = texture;
    m_iTexelSize = texel;
    const u32 format = texture->GetFormat();
    m_bBgr = format == GFXTexture::kFormatB8G8R8 || format == GFXTexture::kFormatB8G8R8A8 ||
             format == GFXTexture::kFormatB8G8R8X8 || format == GFXTexture::kFormatA8B8G8R8 ||
             format == GFXTexture::kFormatX8B8G8R8;
    m_iTextureWidth = (u16)width;
    m_iTextureHeight = (u16)height;
    ClearPicture();
    RegisterWithPlayer();
    RegisterWithSoundDevice();
    return true;
}

void MOVMovie::ClearPicture()
{
    if (!m_pTexture || m_oPixels.GetSize() == 0)
        return;
    std::memset(m_oPixels.GetData(), 0, m_oPixels.GetSize());
    if (m_iTexelSize == 4)
        for (u32 i = 3; i < m_oPixels.GetSize(); i += 4)
            m_oPixels.GetData()[i] = 255;
    m_pTexture->UpdateData(m_oPixels.GetData(), 0, 0, m_iTextureWidth, m_iTextureHeight);
}

void MOVMovie::ClosePicture()
{
    if (m_pTexture)
    {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
    m_oPixels.Empty(true);
    m_iTextureWidth = m_iTextureHeight = 0;
    m_iTexelSize = 0;
    m_bFrameDecoded = 0;
    m_bFrameBuffered = 0;
}

void MOVMovie::RegisterWithPlayer()
{
    if (MOVPlayer* player = MOVPlayer::GetInstance())
    {
        player->RegisterMovie(this);
        m_bRegistered = true;
    }
}

void MOVMovie::RegisterWithSoundDevice()
{
    if (SNDDevice* sound = SNDDevice::GetResourceDevice())
        sound->RegisterMovie(this);
}

void MOVMovie::UnregisterFromSoundDevice()
{
    if (SNDDevice* sound = SNDDevice::GetResourceDevice())
        sound->UnregisterMovie(this);
}

void MOVMovie::UnregisterFromPlayer()
{
    if (!m_bRegistered)
        return;
    m_bRegistered = false;
    if (MOVPlayer* player = MOVPlayer::GetInstance())
        player->UnregisterMovie(this);
}

void MOVMovie::OGGStreamClose()
{
    LockDecodedAudioBuffer();
    m_aDecodedSound.RemoveAll(true);
    UnlockDecodedAudioBuffer();
    if (m_bSyncReady)
    {
        if (m_iSoundHeaders)
            ogg_stream_clear(&m_oVorbisStream);
        if (m_bVorbisDecoder)
        {
            vorbis_block_clear(&m_oVorbisBlock);
            vorbis_dsp_clear(&m_oVorbisDsp);
        }
        vorbis_comment_clear(&m_oVorbisComment);
        vorbis_info_clear(&m_oVorbisInfo);
        if (m_iVideoHeaders)
            ogg_stream_clear(&m_oTheoraStream);
        if (m_bTheoraDecoder)
            theora_clear(&m_oTheoraState);
        theora_comment_clear(&m_oTheoraComment);
        theora_info_clear(&m_oTheoraInfo);
        ogg_sync_clear(&m_oSync);
    }
    m_bSyncReady = false;
    m_bVorbisDecoder = false;
    m_bTheoraDecoder = false;
    m_iSoundHeaders = 0;
    m_iVideoHeaders = 0;
    m_dSoundTime = 0.0;
    m_iSoundReady = 0;
    m_dVideoTime = 0.0;
    m_iGranulePos = -1;
    m_iFrameNumber = -1;
    m_iBytesDecoded = 0;
    m_bFrameReady = 0;
    if (!(m_iState.load() & kStateNoStream) && m_oFile.IsOpened())
        m_oFile.Close();
    m_bHeadersDone = 0;
    m_iReadOffset = 0;
    m_fFrameRate = 0.0f;
}

// ---------------------------------------------------------------------------
// Feeding the Ogg layer

u32 MOVMovie::GetUnfedBytes() const
{
    const u32 size = m_oFile.GetStream().GetSize();
    return size > m_iReadOffset ? size - m_iReadOffset : 0;
}

bool MOVMovie::FeedPiece()
{
    m_oFile.LockStream(true);
    const u32 unfed = GetUnfedBytes();
    // The last byte that has arrived is held back while the file arrives. A
    // complete file is fed to its end: without its final byte the last page
    // would never be whole, and the pictures and sound on it would be lost.
    const u32 feedable = !m_oFile.IsStreamed() ? unfed : (unfed < 2 ? 0 : unfed - 1);
    const u32 n = feedable < kFeedPiece ? feedable : kFeedPiece;
    if (n)
    {
        char* dst = ogg_sync_buffer(&m_oSync, (long)n);
        if (dst)
        {
            std::memcpy(dst, m_oFile.GetStream().GetData() + m_iReadOffset, n);
            ogg_sync_wrote(&m_oSync, (long)n);
        }
        m_iReadOffset += n;
    }
    m_oFile.LockStream(false);
    return n != 0;
}

void MOVMovie::PushPagesToStreams()
{
    while (ogg_sync_pageout(&m_oSync, &m_oPage) > 0)
    {
        if (m_iVideoHeaders)
            ogg_stream_pagein(&m_oTheoraStream, &m_oPage);
        if (m_iSoundHeaders)
            ogg_stream_pagein(&m_oVorbisStream, &m_oPage);
    }
}

bool MOVMovie::TrimConsumedFront()
{
    if (!m_oFile.IsStreamed())
        return false;
    m_oFile.LockStream(true);
    const bool trim = m_iReadOffset > kStreamTrimThreshold;
    if (trim)
    {
        m_oFile.GetStream().RemoveLeft(m_iReadOffset);
        m_iReadOffset = 0;
    }
    m_oFile.LockStream(false);
    return trim;
}

bool MOVMovie::HandleFileEnd()
{
    m_oFile.LockStream(true);
    const u32 size = m_oFile.GetStream().GetSize();
    const u32 unfed = GetUnfedBytes();
    const bool streamed = m_oFile.IsStreamed();
    // A file still arriving keeps back the last byte that has arrived (see
    // FeedPiece), so it holds no bytes any more once that byte alone is
    // left.
    const bool empty = streamed ? (m_iReadOffset == 0 && size <= 1) : size == 0;
    if (empty && m_iBytesDecoded.load() > 0)
    {
        m_oFile.LockStream(false);
        if (streamed)
            m_iState.fetch_or(kStateBuffering);
        else
        {
            // The end of the movie: paused, its progress 1.
            m_iState.fetch_or(kStatePaused);
            m_iBytesDecoded = (u64)m_oFile.GetFileSize();
        }
        return true;
    }
    // Everything but the last byte has been fed (a complete file has been
    // fed to its end): the file is emptied and the movie ends, or buffers,
    // on the next call. A file still arriving keeps that byte: its page is
    // not whole yet, and without the byte the page and its pictures would
    // be lost once the rest of it arrives.
    if (streamed ? unfed == 1 : unfed == 0)
    {
        m_oFile.GetStream().RemoveLeft(m_iReadOffset);
        m_iReadOffset = 0;
        m_oFile.LockStream(false);
        return true;
    }
    m_oFile.LockStream(false);
    return false;
}

u32 MOVMovie::GetUnfedByteCount() const
{
    File& file = const_cast<File&>(m_oFile);
    file.LockStream(true);
    const u32 unfed = GetUnfedBytes();
    file.LockStream(false);
    return unfed;
}

// ---------------------------------------------------------------------------
// Movie thread

bool MOVMovie::BufferFrame()
{
    // A buffered picture not yet converted stays: buffering the next one
    // would overwrite it in the decoder, and a picture whose time had come
    // would be lost without being counted as dropped.
    if (m_bFrameBuffered)
        return true;
    bool ready = false;
    if (m_iStreamKind == kStreamOgg)
        ready = OGGStreamBufferFrame();
    else if (m_iStreamKind == kStreamVFW)
        ready = VFWStreamBufferFrame();
    m_bFrameBuffered = ready ? 1 : 0;
    return ready;
}

bool MOVMovie::DecodeFrame()
{
    if (!m_bFrameBuffered)
        return m_bFrameDecoded.load() == kPictureWaiting;
    // A buffered picture's time has come, so the one still waiting for its
    // upload is past its time: nobody drew it (a hidden component, a movie
    // nobody shows). It is taken back and counted as dropped. Left waiting,
    // it held up the decoding and the movie never reached its end. While
    // the main thread uploads it the buffered picture is the one dropped.
    u8 waiting = kPictureWaiting;
    const bool tookBack = m_bFrameDecoded.compare_exchange_strong(waiting, kPictureNone);
    bool decoded = false;
    if (m_bFrameDecoded.load() != kPictureNone)
        ++m_iDroppedTotal;
    else if (m_iStreamKind == kStreamOgg)
        decoded = OGGStreamDecodeFrame();
    else if (m_iStreamKind == kStreamVFW)
        decoded = VFWStreamDecodeFrame();
    if (decoded)
    {
        m_iDecodedFrame = m_iFrameNumber;
        m_dDecodedTime = (double)m_iFrameNumber * m_fFrameDuration;
        if (tookBack)
            ++m_iDroppedTotal;
    }
    // A picture the decoder refused leaves the one before in place.
    if (decoded || tookBack)
        m_bFrameDecoded = kPictureWaiting;
    m_bFrameBuffered = 0;
    return decoded;
}

bool MOVMovie::BufferAndDecodeAudio()
{
    if (m_iStreamKind == kStreamOgg)
        return OGGStreamBufferAndDecodeAudio();
    if (m_iStreamKind == kStreamVFW)
        return VFWStreamBufferAndDecodeAudio();
    return false;
}

bool MOVMovie::OGGStreamBufferFrame()
{
    if ((m_iState.load() & kStateNoStream) || !m_iVideoHeaders || !m_bTheoraDecoder)
        return false;
    const double clock = m_fClock.load();
    if (m_dVideoTime > clock)
        return false;
    m_bFrameReady = 0;
    int zero = 0;
    theora_control(&m_oTheoraState, kControlSetPostProc, &zero, sizeof(zero));
    // The step is +1 only below the maximum and -1 only above 0.
    m_iPostProcLevel += m_iPostProcStep;
    u32 packets = 1;
    const double duration = m_fFrameDuration;
    const f32 rate = m_fFrameRate.load();

    while (!m_bFrameReady)
    {
        const int got = ogg_stream_packetout(&m_oTheoraStream, &m_oPacket);
        if (got < 0)
            continue; // a hole in the data: take the next packet
        if (got == 1)
        {
            // Frame number: from the packet's granule position when its page
            // ends with it, else one after the previous one.
            i64 frame = m_iFrameNumber + 1;
            if (m_oPacket.granulepos >= 0)
            {
                const double f = theora_granule_frame(&m_oTheoraState, m_oPacket.granulepos);
                if (f >= 0)
                    frame = (i64)f;
            }
            m_iBytesDecoded += (u64)(m_oPacket.bytes > 0 ? m_oPacket.bytes : 0);
            const double endTime = (double)(frame + 1) * duration;
            double lateness = 0.0;
            if (m_dVideoTime > 0.0)
            {
                m_dVideoTime = endTime;
                lateness = endTime - clock;
                if (lateness < 0.0)
                {
                    // Late: decoded (the next pictures predict from it) at
                    // level 0, never shown.
                    theora_decode_packetin(&m_oTheoraState, &m_oPacket);
                    m_iFrameNumber = frame;
                    m_iGranulePos = m_oTheoraState.granulepos;
                    m_iPostProcStep = m_iPostProcLevel > 0 ? -1 : 0;
                    ++packets;
                    ++m_iDroppedTotal;
                    continue;
                }
            }
            theora_control(&m_oTheoraState, kControlSetPostProc, &m_iPostProcLevel, sizeof(m_iPostProcLevel));
            if (theora_decode_packetin(&m_oTheoraState, &m_oPacket) != 0)
                continue; // refused: skipped
            m_iFrameNumber = frame;
            m_iGranulePos = m_oTheoraState.granulepos;
            if (m_dVideoTime <= 0.0)
                m_dVideoTime = endTime;
            const theora_info& info = m_oTheoraInfo;
            if (info.fps_numerator && lateness > 0.25 * (double)info.fps_denominator / (double)info.fps_numerator)
                m_iPostProcStep = m_iPostProcLevel < m_iPostProcMax ? 1 : 0;
            if (packets >= m_iDroppedFrames && (f32)packets < rate)
            {
                m_iDroppedFrames = packets;
                m_fAudioLead = BoundedLead(packets * duration);
            }
            else
            {
                m_fAudioLead = 0.0f;
                if (m_iDroppedFrames)
                    --m_iDroppedFrames;
            }
            m_bFrameReady = 1;
            break;
        }
        if (HandleFileEnd())
            break;
        if (m_oFile.IsStreamed())
        {
            if (TrimConsumedFront())
                break;
            const u32 unfed = GetUnfedByteCount();
            if (unfed < kFeedPiece)
            {
                // The rest has not arrived: wait for a piece, buffering once
                // the clock is more than 2 s ahead of the pictures.
                if ((double)m_fClock.load() > m_dVideoTime + 2.0)
                    m_iState.fetch_or(kStateBuffering);
                else
                    m_iState.fetch_and(~(u32)kStateBuffering);
                return m_bFrameReady != 0;
            }
        }
        FeedPiece();
        PushPagesToStreams();
    }
    TrimConsumedFront();
    return m_bFrameReady != 0;
}

bool MOVMovie::OGGStreamDecodeFrame()
{
    if ((m_iState.load() & kStateNoStream) || !m_bFrameBuffered || m_oPixels.GetSize() == 0 || !m_pTexture ||
        !m_bTheoraDecoder)
        return false;
    yuv_buffer yuv;
    std::memset(&yuv, 0, sizeof(yuv));
    if (theora_decode_YUVout(&m_oTheoraState, &yuv) != 0 || !yuv.y || !yuv.u || !yuv.v)
        return false;
    // The picture lies at its offset inside the coded frame; read from the
    // frame's corner, a centred picture would show the frame's padding.
    const u32 ox = m_oTheoraInfo.offset_x;
    const u32 oy = m_oTheoraInfo.offset_y;
    u32 rows = m_iFrameHeight < m_iTextureHeight ? m_iFrameHeight : m_iTextureHeight;
    u32 cols = m_iFrameWidth < m_iTextureWidth ? m_iFrameWidth : m_iTextureWidth;
    cols &= ~1u;
    if (yuv.y_width <= 0 || yuv.y_height <= 0 || yuv.uv_width <= 0 || yuv.uv_height <= 0 ||
        ox + cols > (u32)yuv.y_width || oy + rows > (u32)yuv.y_height)
        return false;
    // Chroma rows and columns follow the planes' own sizes: a 4:2:2 or 4:4:4
    // movie read as 4:2:0 would take its colours from the wrong samples.
    const u32 xShift = yuv.uv_width < yuv.y_width ? 1 : 0;
    const u32 yShift = yuv.uv_height < yuv.y_height ? 1 : 0;
    if (((ox + cols - 1) >> xShift) >= (u32)yuv.uv_width || ((oy + rows - 1) >> yShift) >= (u32)yuv.uv_height)
        return false;

    const u32 texel = m_iTexelSize;
    const bool keyOn = texel == 4 && (m_iState.load() & kStateColorKey);
    const GFXColor key(m_iColorKey.load());
    const i32 tolerance = key.GetA();
    const i32 kr0 = Clamp255(key.GetR() - tolerance), kr1 = Clamp255(key.GetR() + tolerance);
    const i32 kg0 = Clamp255(key.GetG() - tolerance), kg1 = Clamp255(key.GetG() + tolerance);
    const i32 kb0 = Clamp255(key.GetB() - tolerance), kb1 = Clamp255(key.GetB() + tolerance);
    const u32 ri = m_bBgr ? 2 : 0;
    const u32 bi = m_bBgr ? 0 : 2;

    for (u32 r = 0; r < rows; ++r)
    {
        const u32 pictureRow = oy + (m_iFrameHeight - 1 - r);
        const unsigned char* ySrc = yuv.y + (ptrdiff_t)pictureRow * yuv.y_stride + ox;
        const unsigned char* uSrc = yuv.u + (ptrdiff_t)(pictureRow >> yShift) * yuv.uv_stride;
        const unsigned char* vSrc = yuv.v + (ptrdiff_t)(pictureRow >> yShift) * yuv.uv_stride;
        u8* dst = m_oPixels.GetData() + (size_t)r * m_iTextureWidth * texel;
        for (u32 c = 0; c < cols; ++c, dst += texel)
        {
            const u32 cx = (ox + c) >> xShift;
            const i32 y = ySrc[c];
            const i32 u = (i32)uSrc[cx] - 128;
            const i32 v = (i32)vSrc[cx] - 128;
            const i32 red = Clamp255(y + ((91881 * v) >> 16));
            const i32 green = Clamp255(y - (((22553 * u) >> 16) + ((46801 * v) >> 16)));
            const i32 blue = Clamp255(y + ((116129 * u) >> 16));
            dst[ri] = (u8)red;
            dst[1] = (u8)green;
            dst[bi] = (u8)blue;
            if (keyOn)
            {
                const bool inside = red >= kr0 && red <= kr1 && green >= kg0 && green <= kg1 && blue >= kb0 &&
                                    blue <= kb1;
                dst[3] = inside ? 0 : 255;
            }
        }
    }
    return true;
}

bool MOVMovie::OGGStreamBufferAndDecodeAudio()
{
    if (m_iState.load() & kStateNoStream)
        return false;
    LockDecodedAudioBuffer();
    const bool waiting = m_aDecodedSound.GetCount() != 0;
    UnlockDecodedAudioBuffer();
    if (waiting)
    {
        m_iSoundReady = 1;
        return true;
    }
    const double clock = m_fClock.load();
    const double lead = m_fAudioLead;
    if (m_dSoundTime == 0.0)
        m_dSoundTime = clock - lead;
    if (m_dSoundTime - lead <= clock)
    {
        const u32 channels = m_iSoundHeaders ? (u32)m_oVorbisInfo.channels : 0;
        const double rate = m_iSoundHeaders ? (double)m_oVorbisInfo.rate : 0.0;
        while (m_iSoundHeaders && m_bVorbisDecoder && m_dSoundTime < clock + lead)
        {
            float** pcm = nullptr;
            const int samples = vorbis_synthesis_pcmout(&m_oVorbisDsp, &pcm);
            if (samples > 0)
            {
                if (!(m_iState.load() & kStateBuffering) && m_dSoundTime + lead >= clock)
                {
                    LockDecodedAudioBuffer();
                    // Room grows at least by doubling: a block at a time past
                    // the array's own step, filling would take quadratic time.
                    const u32 count = m_aDecodedSound.GetCount();
                    const u32 add = (u32)samples * channels;
                    if ((u64)count + add > m_aDecodedSound.GetCapacity())
                        m_aDecodedSound.Reserve(add > count ? add : count);
                    const u32 first = m_aDecodedSound.AddEmpty(add, false);
                    if (first != kInvalidIndex)
                    {
                        i16* out = &m_aDecodedSound[first];
                        for (int i = 0; i < samples; ++i)
                            for (u32 ch = 0; ch < channels; ++ch)
                            {
                                const float f = pcm[ch][i];
                                *out++ = f > 1.0f ? 32767 : (f < -1.0f ? -32767 : (i16)std::lrint(f * 32767.0f));
                            }
                    }
                    UnlockDecodedAudioBuffer();
                }
                vorbis_synthesis_read(&m_oVorbisDsp, samples);
                m_dSoundTime += (double)samples / rate;
                continue;
            }
            const int got = ogg_stream_packetout(&m_oVorbisStream, &m_oPacket);
            if (got < 0)
                continue;
            if (got == 1)
            {
                m_iBytesDecoded += (u64)(m_oPacket.bytes > 0 ? m_oPacket.bytes : 0);
                if (vorbis_synthesis(&m_oVorbisBlock, &m_oPacket) == 0)
                    vorbis_synthesis_blockin(&m_oVorbisDsp, &m_oVorbisBlock);
                continue;
            }
            // No packet: one more piece only while more than a piece's worth
            // waits. The end of the file, the pause and the progress are left
            // to the pictures: ended here, where the sound runs ahead, the
            // movie would stop with the pictures behind the sound track's end
            // (already in the picture stream) never shown.
            TrimConsumedFront();
            const u32 unfed = GetUnfedByteCount();
            if (unfed < kFeedPiece)
                break;
            FeedPiece();
            PushPagesToStreams();
        }
    }
    LockDecodedAudioBuffer();
    const bool ready = !(m_iState.load() & kStateBuffering) && m_aDecodedSound.GetCount() != 0;
    UnlockDecodedAudioBuffer();
    m_iSoundReady = ready ? 1 : 0;
    return ready;
}

void MOVMovie::ClearDecodedAudioBuffer()
{
    LockDecodedAudioBuffer();
    m_aDecodedSound.RemoveAll(false);
    UnlockDecodedAudioBuffer();
    m_iSoundReady = 0;
}

void MOVMovie::RunPlayerPass(f32 elapsed)
{
    if (m_fFrameRate.load() <= 0.0f)
        return;
    const u32 state = m_iState.load();
    if (state & kStateBuffering)
    {
        if (!TryLock())
            return;
        BufferFrame();
        BufferAndDecodeAudio();
        if (m_dVideoTime >= (double)m_fClock.load() && GetBufferringProgress() > 0.5f)
        {
            m_dSoundTime = m_dVideoTime;
            m_iState.fetch_and(~(u32)kStateBuffering);
        }
        Unlock();
        return;
    }
    if (state & (kStatePaused | kStateStopRequested))
        return;
    if (!TryLock())
        return;
    m_fClock = m_fClock.load() + elapsed;
    BufferAndDecodeAudio();
    BufferFrame();
    DecodeFrame();
    Unlock();
}

// ---------------------------------------------------------------------------
// Main thread

GFXTexture* MOVMovie::GetTexture()
{
    const u32 state = m_iState.load();
    if (state & kStateStopRequested)
        ReallyStop(false);
    else if (!(state & kStatePaused) && (state & kStateNoStream) && m_iStreamKind == kStreamOgg && TryLock())
    {
        // Busy: tried again at the next showing.
        if (OpenStream() && !(m_iState.load() & kStateNoStream))
            OnOpenStream();
        Unlock();
    }
    // A picture is uploaded once its own time has come. Paced from the
    // clock at the previous upload instead, each upload came up to a render
    // frame later than its picture's time, the delay added up, and the
    // pictures behind it were lost. Marked as being uploaded first: the
    // worker may take back a waiting picture whose time has passed.
    u8 waiting = kPictureWaiting;
    if (m_pTexture && m_bFrameDecoded.compare_exchange_strong(waiting, kPictureUploading))
    {
        const u32 now = m_iState.load();
        if ((now & (kStatePaused | kStateBuffering)) || (double)m_fClock.load() >= m_dDecodedTime)
            Upload();
        else
            m_bFrameDecoded = kPictureWaiting;
    }
    return m_pTexture;
}

void MOVMovie::Upload()
{
    m_pTexture->UpdateData(m_oPixels.GetData(), 0, 0, m_iTextureWidth, m_iTextureHeight);
    m_fLastUploadTime = (f32)m_dDecodedTime;
    m_iShownFrame = m_iDecodedFrame;
    ++m_iUploadCount;
    m_bFrameDecoded = kPictureNone;
}

bool MOVMovie::Play()
{
    // Unpaused first, as when a stop is carried out at a showing after the
    // movie was played again: the picture stays until the next one comes.
    m_iState.fetch_and(~(u32)kStatePaused);
    if (m_iState.load() & kStateStopRequested)
        ReallyStop(true);
    return true;
}

void MOVMovie::Stop()
{
    m_iState.fetch_or(kStatePaused | kStateStopRequested);
    if (MOVPlayer* player = MOVPlayer::GetInstance())
        player->GetThread().NoteStopRequest();
}

void MOVMovie::ReallyStop(bool wait)
{
    if (m_iState.load() & kStateNoStream)
    {
        m_iState.fetch_and(~(u32)kStateStopRequested);
        return;
    }
    // A showing never waits for the worker's pass over the movie: while it
    // holds the lock the request stays, for the next showing or Play. Play
    // waits for the pass (one pass over one movie, which never waits for
    // the file's bytes): nothing else would carry the request out.
    if (wait)
        Lock();
    else if (!TryLock())
        return;
    m_bFrameBuffered = 0;
    m_bFrameDecoded = 0;
    m_fClock = 0.0f;
    m_fFrameDuration = 0.0f;
    m_fLastUploadTime = 0.0f;
    m_fAudioLead = 0.0f;
    m_iDroppedFrames = 0;
    if (m_iStreamKind == kStreamOgg)
    {
        // The movie stays with the player (its frame rate is 0 until the
        // stream is open again, so passes skip it meanwhile): a movie played
        // again before it is next shown, as a loop does, goes on playing.
        // An outside movie reopens its own file: the resource's file would
        // leave it without its stream at its first stop.
        UnregisterFromSoundDevice();
        OGGStreamClose();
        if (m_oFile.IsOpened())
            m_oFile.Close();
        // The sound device hears of the reopened stream whether or not the
        // movie was played again before this showing: registered only when
        // still paused, a loop made by stopping and playing lost its sound.
        if (OpenStream() && !(m_iState.load() & kStateNoStream))
        {
            if (m_iState.load() & kStatePaused)
            {
                ClearPicture();
                m_iUploadCount = 0;
                m_iShownFrame = -1;
            }
            RegisterWithPlayer();
            RegisterWithSoundDevice();
        }
    }
    m_iState.fetch_and(~(u32)kStateStopRequested);
    Unlock();
}

void MOVMovie::DisableTransparentColorKey()
{
    Lock();
    m_iState.fetch_and(~(u32)kStateColorKey);
    if (m_iTexelSize == 4)
        for (u32 i = 3; i < m_oPixels.GetSize(); i += 4)
            m_oPixels.GetData()[i] = 255;
    Unlock();
}

f32 MOVMovie::GetPlaybackProgress() const
{
    if (m_bNothingToCome.load())
        return 1.0f;
    const u64 total = m_oFile.GetFileSize();
    if (total == 0)
        return 0.0f;
    const u64 done = m_iBytesDecoded.load();
    if (done != total || m_oFile.IsStreamed())
    {
        const f32 p = (f32)((double)done / (double)total);
        return p < 0.99f ? p : 0.99f;
    }
    return 1.0f;
}

f32 MOVMovie::GetBufferringProgress() const
{
    File& file = const_cast<File&>(m_oFile);
    if (!file.IsOpened())
        return 0.0f;
    file.LockStream(true);
    const Buffer& stream = file.GetStream();
    const u32 size = stream.GetSize();
    const u32 capacity = stream.GetCapacity();
    const u32 unfed = GetUnfedBytes();
    const bool streamed = file.IsStreamed();
    file.LockStream(false);
    if (size == 0)
        return 0.0f;
    // A complete file, or one fed up to the last byte that has arrived, has
    // nothing left to wait for; otherwise a file still arriving counts the
    // bytes it holds out of its window.
    if (!streamed || unfed <= 1)
        return 1.0f;
    if (capacity == 0)
        return 0.0f;
    const f32 p = (f32)((double)size / (double)capacity);
    return p < 0.99f ? p : 0.99f;
}

} // namespace EngineCore
} // namespace Halvane
