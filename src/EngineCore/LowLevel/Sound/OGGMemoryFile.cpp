/*
 * Decodes Ogg Vorbis held in memory, with vorbisfile reading through callbacks that move a cursor
 * over the caller's bytes. Open hands vorbisfile the address of m_oSource, so the object must stay
 * in place, and the bytes alive, until Close. The two SNDDevice helpers at the end run the whole
 * cycle on a local object: check the signature, open, fetch samples or header values, close.
 */
#include "EngineCore/LowLevel/Sound/OGGMemoryFile.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

OGGMemoryFile::OGGMemoryFile() : m_bOpen(false), m_pInfo(nullptr), m_pComment(nullptr)
{
    std::memset(&m_oFile, 0, sizeof(m_oFile));
    std::memset(&m_oSource, 0, sizeof(m_oSource));
    std::memset(&m_oCallbacks, 0, sizeof(m_oCallbacks));
}

bool OGGMemoryFile::Open(const void* data, u32 length)
{
    Close();
    m_oSource.pData = static_cast<const u8*>(data);
    // Null data becomes an empty source: the read callback then delivers nothing and the open
    // fails.
    m_oSource.iLength = data ? length : 0;
    m_oSource.iCursor = 0;
    m_oCallbacks.read_func = &OGGMemoryFile::VorbisRead;
    m_oCallbacks.seek_func = &OGGMemoryFile::VorbisSeek;
    m_oCallbacks.close_func = &OGGMemoryFile::VorbisClose;
    m_oCallbacks.tell_func = &OGGMemoryFile::VorbisTell;
    if (ov_open_callbacks(&m_oSource, &m_oFile, nullptr, 0, m_oCallbacks) != 0)
    {
        // vorbisfile has cleared what it set up.
        std::memset(&m_oFile, 0, sizeof(m_oFile));
        std::memset(&m_oSource, 0, sizeof(m_oSource));
        return false;
    }
    m_bOpen = true;
    // Both pointers lead into the decoder's own storage and die with ov_clear, which is why Close
    // resets them.
    m_pInfo = ov_info(&m_oFile, -1);
    m_pComment = ov_comment(&m_oFile, -1);
    return true;
}

void OGGMemoryFile::Close()
{
    if (m_bOpen)
        ov_clear(&m_oFile);
    m_bOpen = false;
    m_pInfo = nullptr;
    m_pComment = nullptr;
    std::memset(&m_oSource, 0, sizeof(m_oSource));
    std::memset(&m_oCallbacks, 0, sizeof(m_oCallbacks));
}

i32 OGGMemoryFile::Read(void* buffer, u32 length)
{
    if (!m_bOpen || !buffer)
        return -1;
    char* out = static_cast<char*>(buffer);
    u32 done = 0;
    while (done < length)
    {
        int section = 0;
        // ov_read hands out at most one decoded packet per call, hence the loop. The arguments 0,
        // 2, 1 ask for little-endian, 16-bit, signed samples.
        const long n = ov_read(&m_oFile, out + done, (int)(length - done), 0, 2, 1, &section);
        if (n == 0)
            break;
        if (n < 0)
            return -1;
        done += (u32)n;
    }
    return (i32)done;
}

bool OGGMemoryFile::Rewind()
{
    return IsSeakable() && ov_pcm_seek(&m_oFile, 0) == 0;
}

bool OGGMemoryFile::IsSeakable() const
{
    return m_bOpen && ov_seekable(const_cast<OggVorbis_File*>(&m_oFile)) != 0;
}

f32 OGGMemoryFile::GetLengthInSeconds()
{
    if (!IsSeakable())
        return 0.0f;
    const double t = ov_time_total(&m_oFile, -1);
    return t > 0.0 ? (f32)t : 0.0f;
}

f32 OGGMemoryFile::GetReadCursorInSeconds()
{
    if (!IsSeakable())
        return 0.0f;
    const double t = ov_time_tell(&m_oFile);
    return t > 0.0 ? (f32)t : 0.0f;
}

u32 OGGMemoryFile::GetLengthInBytes()
{
    if (!IsSeakable())
        return 0xFFFFFFFFu;
    const ogg_int64_t samples = ov_pcm_total(&m_oFile, -1);
    if (samples < 0)
        return 0xFFFFFFFFu;
    // Done in 64 bits: a stream longer than the 32-bit range reads as unknown.
    const u64 bytes = (u64)samples * GetChannelCount() * 2;
    // Ten seconds of 44100 Hz stereo give 441000 * 2 * 2 = 1764000 bytes.
    return bytes >= 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)bytes;
}

// Returns bytes where fread returns items; the two agree because vorbisfile asks with a size of 1.
// With 100 bytes and the cursor at 90, a large request copies 10 and the next one 0, which means
// the end.
size_t OGGMemoryFile::VorbisRead(void* destination, size_t size, size_t count, void* source)
{
    Source* s = static_cast<Source*>(source);
    const u64 wanted = (u64)size * (u64)count;
    // Cannot wrap below zero: this method and VorbisSeek keep the cursor within 0..iLength.
    const u32 left = s->iLength - s->iCursor;
    const u32 n = wanted < left ? (u32)wanted : left;
    if (n)
        std::memcpy(destination, s->pData + s->iCursor, n);
    s->iCursor += n;
    return n;
}

// Clamps instead of failing: in 100 bytes, SEEK_END with offset 10 lands on 100. The 0 returned
// also tells vorbisfile that the source can seek.
int OGGMemoryFile::VorbisSeek(void* source, ogg_int64_t offset, int whence)
{
    Source* s = static_cast<Source*>(source);
    i64 cursor = s->iCursor;
    switch (whence)
    {
    case SEEK_SET: cursor = offset; break;
    case SEEK_CUR: cursor += offset; break;
    case SEEK_END: cursor = (i64)s->iLength + offset; break;
    default: return 0;
    }
    if (cursor < 0)
        cursor = 0;
    if (cursor > (i64)s->iLength)
        cursor = s->iLength;
    s->iCursor = (u32)cursor;
    return 0;
}

long OGGMemoryFile::VorbisTell(void* source)
{
    return (long)static_cast<Source*>(source)->iCursor;
}

int OGGMemoryFile::VorbisClose(void*)
{
    return 1; // the memory belongs to the caller
}

// ---- Whole-file helpers of the sound device -------------------------------------------

namespace {
bool LooksLikeOgg(const void* data, u32 length)
{
    return data && length >= 4 && std::memcmp(data, "OggS", 4) == 0;
}
} // namespace

bool SNDDevice::DecompressOGG(const void* data, u32 length, u32 capacity, u8* out, u32& outLength, bool& overflow)
{
    outLength = 0;
    overflow = false;
    if (!LooksLikeOgg(data, length))
        return false;
    OGGMemoryFile file;
    if (!file.Open(data, length))
        return false;
    static const u32 kPiece = 32768;
    u8* piece = static_cast<u8*>(Memory::OptimizedMalloc(kPiece, MemoryCategory::kSounds, __FILE__, __LINE__));
    if (!piece)
        return false;
    for (;;)
    {
        // A decoding error ends the loop just as the end of the stream does; the result depends on
        // overflow alone.
        const i32 n = file.Read(piece, kPiece);
        if (n <= 0)
            break;
        // Summed in 64 bits so that a large outLength cannot wrap past the capacity test. A null
        // out counts as overflow once a piece arrives.
        if (out && (u64)outLength + (u32)n <= capacity)
        {
            std::memcpy(out + outLength, piece, (u32)n);
            outLength += (u32)n;
        }
        else
            overflow = true;
    }
    Memory::OptimizedFree(piece, kPiece);
    file.Close();
    return !overflow;
}

bool SNDDevice::ReadHeaderInfosOGG(const void* data, u32 length, u32& channels, u32& frequency, f32& seconds,
                                   u32& pcmBytes)
{
    if (!LooksLikeOgg(data, length))
        return false;
    OGGMemoryFile file;
    if (!file.Open(data, length))
        return false;
    // The outputs are written on success alone, and before Close, which drops the info that
    // channels and frequency come from.
    channels = file.GetChannelCount();
    frequency = file.GetFrequency();
    seconds = file.GetLengthInSeconds();
    pcmBytes = file.GetLengthInBytes();
    file.Close();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
