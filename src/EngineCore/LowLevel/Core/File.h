// The serialisation stream behind every stored resource, scene and game
// file. The whole file is held in a Buffer and typed values are read and
// written at a cursor; a file opened for saving reaches the disk only at
// Close. Binary format: little-endian values without padding, a String as a
// u32 length and its bytes (no terminator), sections headed by their u32
// size so that a reader can skip what it does not know.
//
// Opening for loading looks, in order, in the file manager's precache, the
// loaded packs (newest first), the client cache hook, the disk under the
// given path, and under the home directory. A file opened as a stream keeps
// only a window of kStreamWindow bytes that the file manager's worker tops
// up while the consumer takes bytes from its front (under LockStream).
//
// Reading past the end never leaves the buffer: a byte reader at the end
// gives the first byte of the buffer (0 for an empty one) in binary mode and
// 255 in text mode; a String or block longer than what remains takes only
// what remains.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

struct Vector2;
struct Vector3;
struct Quaternion;
struct Wave;

class File
{
public:
    struct Section
    {
        u32 iStart; // offset of the section's size field
        u32 iSize;  // bytes after the size field
    };

    enum SourceFlags
    {
        kSourceStreamed = 1, // more bytes to come; registered with the file manager
        kSourcePack = 2,
        kSourceDisk = 4,
        kSourceCache = 8
    };

    static constexpr u32 kStreamWindow = 0x40000;

    // The client cache's hooks. Open: may fill the buffer itself, or replace
    // name by a local file's path and offset by that file's header length;
    // sets *progress to the file's completion ratio.
    typedef bool (*OpenCacheFileCallback)(String& name, Buffer* buffer, float* progress, u32& offset, u32& size,
                                          void* owner);
    typedef bool (*CloseCacheFileCallback)(const String& name, void* owner);

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Nothing found under any source: false, nothing logged. On an open
    // streamed file: true and nothing else. ignored is passed on unused.
    bool OpenForLoad(const char* name, bool binary = true, const char* separators = " ", bool skipSeparators = true,
                     char** ignored = nullptr, bool stream = false);
    // Always true; the bytes reach the disk at Close.
    bool OpenForSave(const char* name, bool binary = true, u32 reserve = 0);
    // Closes the file; a file opened for saving is written out first. False
    // only when a save could not be written completely (logged "Could not
    // write file '%s'").
    bool Close();
    // Closes a file opened for saving without writing it: a save found
    // incomplete leaves the file on the disk as it was.
    void Abandon();

    Buffer& GetStream() { return m_oBuffer; }
    const Buffer& GetStream() const { return m_oBuffer; }
    void LockStream(bool lock);
    // Whether the stream lock was free (and is now held).
    bool TryLockStream() { return m_oStreamLock.TryLock(); }

    // The stored checksum of that entry in the loaded packs; 0 when none.
    static u32 GetCRC(const String& name);
    static void SetOpenCacheFileCallback(OpenCacheFileCallback callback, void* owner);
    static void SetCloseCacheFileCallback(CloseCacheFileCallback callback, void* owner);
    static OpenCacheFileCallback GetOpenCacheFileCallback();
    static void* GetOpenCacheFileCallbackOwner();

    // --- Values ------------------------------------------------------------
    File& operator<<(u8 v);
    File& operator<<(i8 v);
    File& operator<<(u16 v);
    File& operator<<(i16 v);
    File& operator<<(u32 v);
    File& operator<<(i32 v);
    File& operator<<(float v);
    File& operator<<(const String& v);
    File& operator<<(const char* v) { return *this << String(v); }
    File& operator<<(const Vector2& v);
    File& operator<<(const Vector3& v);
    File& operator<<(const Quaternion& v);
    File& operator<<(const Wave& v);
    File& operator<<(const FileUtils::FileTime& v);

    File& operator>>(u8& v);
    File& operator>>(i8& v);
    File& operator>>(u16& v);
    File& operator>>(i16& v);
    File& operator>>(u32& v);
    File& operator>>(i32& v);
    File& operator>>(float& v);
    File& operator>>(String& v);
    File& operator>>(Vector2& v);
    File& operator>>(Vector3& v);
    File& operator>>(Quaternion& v);
    File& operator>>(Wave& v);
    File& operator>>(FileUtils::FileTime& v);

    // elementSize * count bytes, nothing else (nothing when any is 0/null).
    void WriteBuffer(const void* src, u32 elementSize, u32 count);
    // Copies min(elementSize * count, bytes left) and advances by as many.
    void ReadBuffer(void* dst, u32 elementSize, u32 count);
    // u32 C then C bytes of a level-9 zlib stream (a lone u32 0 when the
    // compression could not be done).
    void WriteCompressedBuffer(const void* src, u32 elementSize, u32 count);
    // Inflates into dst with room for elementSize * count bytes; false when
    // the block is absent, broken or does not fill dst exactly.
    bool ReadCompressedBuffer(void* dst, u32 elementSize, u32 count);
    // Binary: a stored length of 0 or above maxLength leaves out empty and
    // the cursor just after the length field.
    void GetSecureString(String& out, u32 maxLength);

    bool BeginWriteSection();
    // Patches the innermost section's size; false without an open section.
    bool EndWriteSection();
    bool BeginReadSection();
    // Moves behind the innermost section (at most to the end of the data);
    // false without an open section.
    bool EndReadSection();
    // Size of the innermost open section, 0 when none is open.
    u32 GetCurrentSectionSize() const;

    // --- State -------------------------------------------------------------
    bool IsOpened() const { return m_bOpened != 0; }
    bool IsBinary() const { return m_bBinary != 0; }
    bool IsReadOnly() const { return m_bReadOnly != 0; }
    bool IsStreamed() const { return (m_iSourceFlags.load() & kSourceStreamed) != 0; }
    bool IsOpenedThroughCache() const { return m_bOpenedThroughCache != 0; }
    const String& GetPath() const { return m_sPath; }
    const String& GetRequestedName() const { return m_sRequestedName; }
    u32 GetCursor() const { return m_iCursor; }
    // The cursor may be set anywhere; reads beyond the data follow the
    // end-of-data rule above.
    void SetCursor(u32 cursor) { m_iCursor = cursor; }
    u32 GetFileSize() const { return m_iFileSize; }
    void SetFileSize(u32 size) { m_iFileSize = size; }
    u32 GetStreamOffset() const { return m_iStreamOffset; }
    void SetStreamOffset(u32 offset) { m_iStreamOffset = offset; }
    u8 GetSourceFlags() const { return m_iSourceFlags.load(); }
    // Worker side: the source has no more bytes.
    void ClearStreamedFlag() { m_iSourceFlags.fetch_and((u8)~kSourceStreamed); }
    u8 GetLastByte() const { return m_iLastByte; }
    u32 GetSectionDepth() const { return m_aSections.GetCount(); }
    // Bytes after the cursor.
    u32 GetRemaining() const { return m_iCursor < m_oBuffer.GetSize() ? m_oBuffer.GetSize() - m_iCursor : 0; }

private:
    bool LoadFromPrecache(const String& path, bool stream);
    bool LoadFromDisk(const String& path, bool stream);
    bool LoadUnderHome(const String& path);
    bool LoadThroughCacheHook(bool stream);
    void RegisterStream();

    void Write(const void* bytes, u32 n);
    // Binary: the n bytes; text mode: the formatted number.
    File& WriteNumber(const void* bytes, u32 n, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // n bytes from the cursor, or from the start of the data when the
    // cursor is at or past the end (bytes the data lacks read as 0); the
    // cursor advances by n.
    void Read(void* bytes, u32 n);
    void WriteText(const char* text);
    // Parses an integer or a float at the cursor (text mode).
    bool ParseInteger(i64& out);
    bool ParseFloat(float& out);
    void ReadTextString(String& out);

    Buffer m_oBuffer;
    String m_sPath;
    String m_sRequestedName;
    u32 m_iCursor;
    u32 m_iStreamOffset;
    // Set by the file manager's thread as a streamed download grows, read by
    // the reader's.
    std::atomic<u32> m_iFileSize;
    u8 m_bBinary;
    u8 m_bOpened;
    u8 m_bOpenedThroughCache;
    u8 m_bReadOnly;
    u8 m_bSkipSeparators;
    u8 m_iLastByte;
    std::atomic<u8> m_iSourceFlags; // also changed by the file manager's worker
    String m_sSeparators;
    Array<Section> m_aSections;
    Thread::Mutex m_oStreamLock;
};

} // namespace EngineCore
} // namespace Halvane
