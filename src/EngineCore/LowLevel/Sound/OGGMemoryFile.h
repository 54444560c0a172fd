// An Ogg Vorbis file read from memory through vorbisfile's callbacks. Used
// open-read-close within one call; never outlives the bytes it reads.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <vorbis/vorbisfile.h>

namespace Halvane {
namespace EngineCore {

class OGGMemoryFile
{
public:
    OGGMemoryFile();
    ~OGGMemoryFile() { Close(); }

    bool Open(const void* data, u32 length);
    void Close();
    // Little-endian signed 16-bit samples; the bytes read (short only at the
    // end of the stream), or -1 on a decoding error.
    i32 Read(void* buffer, u32 length);
    bool Rewind();
    bool IsSeakable() const;

    u32 GetChannelCount() const { return m_pInfo ? (u32)m_pInfo->channels : 0; }
    u32 GetFrequency() const { return m_pInfo ? (u32)m_pInfo->rate : 0; }
    u32 GetNominalBitRate() const { return m_pInfo ? (u32)m_pInfo->bitrate_nominal : 0; }
    u32 GetMinimalBitRate() const { return m_pInfo ? (u32)m_pInfo->bitrate_lower : 0; }
    u32 GetMaximalBitRate() const { return m_pInfo ? (u32)m_pInfo->bitrate_upper : 0; }
    f32 GetLengthInSeconds();
    f32 GetReadCursorInSeconds();
    // PCM bytes of the whole stream (16-bit samples); all bits set when the
    // stream is not open or not seekable.
    u32 GetLengthInBytes();

    // The memory source's callbacks, given to ov_open_callbacks.
    struct Source
    {
        const u8* pData;
        u32 iLength;
        u32 iCursor;
    };
    static size_t VorbisRead(void* destination, size_t size, size_t count, void* source);
    static int VorbisSeek(void* source, ogg_int64_t offset, int whence);
    static long VorbisTell(void* source);
    static int VorbisClose(void* source);

private:
    OGGMemoryFile(const OGGMemoryFile&) = delete;
    OGGMemoryFile& operator=(const OGGMemoryFile&) = delete;

    OggVorbis_File m_oFile;
    bool m_bOpen;
    Source m_oSource;
    ov_callbacks m_oCallbacks;
    vorbis_info* m_pInfo;
    vorbis_comment* m_pComment;
};

} // namespace EngineCore
} // namespace Halvane
