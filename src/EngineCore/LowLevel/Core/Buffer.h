// The engine's growable byte array, with file loading and saving and the XOR
// key step of the content pack format.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// Invariants: GetSize() <= GetCapacity(); GetData() is null exactly when the
// capacity is 0. Storage is one counted block from Memory (category 0) whose
// header holds the capacity. Reserve, Realloc and a first storage are exact;
// appends, writes and inserts past existing storage grow it by half again (or
// to what is needed), so n bytes in pieces copy O(n). Beyond size: undefined.
// Positions outside the data are refused or clamped, never followed.
// Not locked: a buffer shared between threads is guarded by its owner.
class Buffer
{
public:
    // Pieces in which LoadFromFile reads.
    static constexpr u32 kLoadPieceSize = 0x80000;

    Buffer() : m_iCapacity(0), m_iSize(0), m_pData(nullptr) {}
    Buffer(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    ~Buffer() { Empty(true); }
    // An exact copy of other's bytes.
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;

    u32 GetCapacity() const { return m_iCapacity; }
    u32 GetSize() const { return m_iSize; }
    const u8* GetData() const { return m_pData; }
    u8* GetData() { return m_pData; }

    // True at once when n is 0 or the capacity already holds n bytes.
    bool Reserve(u32 n);
    // Capacity := n (0 releases the storage); the size is cut to n. On
    // allocation failure a warning is logged and nothing changes.
    bool Realloc(u32 n);
    // Shrinks the storage to the bytes in use.
    bool FreeExtra();
    // size := n; false (nothing changes) when n exceeds the capacity.
    bool SetDataSize(u32 n);
    // size := 0; with freeStorage the storage is released too.
    void Empty(bool freeStorage);

    // Appends n bytes of src (src may lie inside this buffer); a null src
    // grows the size and leaves the new bytes undefined.
    // The common case (room already there) is inline.
    bool AddData(u32 n, const void* src)
    {
        if ((u64)m_iSize + n > m_iCapacity)
            return AddDataGrowing(n, src);
        if (src && n)
            std::memmove(m_pData + m_iSize, src, n);
        m_iSize += n;
        return true;
    }
    // Writes n bytes at offset, growing the size when the write runs past
    // the end; a gap between the old size and offset is zero-filled.
    bool WriteDataAt(u32 n, const void* src, u32 offset);
    // Inserts n bytes before offset (offset <= size).
    bool InsertDataAt(u32 n, const void* src, u32 offset);
    // Inserts n undefined bytes before offset (offset <= size).
    bool InsertHoleAt(u32 n, u32 offset);
    // Removes [start, end), clamped to the data.
    void RemoveMid(u32 start, u32 end);
    // Removes the first min(n, size) bytes.
    void RemoveLeft(u32 n);
    // out receives the bytes [start, end) (end clamped to the data); false
    // for a null out, start > end or no memory.
    bool Mid(u32 start, u32 end, Buffer* out) const;
    // Offset of the first occurrence of the n pattern bytes at or after
    // start; kInvalidIndex when there is none.
    u32 FindData(u32 n, const u8* pattern, u32 start) const;
    // XORs min(count, size - offset) bytes from offset with the key, starting
    // at key byte keyStart; returns the key position to continue from, so a
    // key can run across split calls. Applying it twice restores the bytes.
    u32 ApplyKey(u32 keyLength, const void* key, u32 offset, u32 count, u32 keyStart);

    // length 0: the rest of the file from offset, which must all be read.
    // An explicit length reads what the file has (size = bytes read).
    bool LoadFromFile(FILE* file, u32 offset, u32 length);
    bool LoadFromFile(const char* path, u32 offset, u32 length);
    // Writes the data to path, replacing what is there only once the new
    // file is whole (written beside it, then renamed over it); true when all
    // of it was written. On false the old file is as it was. A file with
    // other hard links, or in a folder that makes no new file, is written
    // where it lies once its space is held; a file its user may not write is
    // left as it is (false).
    bool DumpToFile(const char* path) const;
    // Removes path when it is a temporary file of a save (its name ends in
    // ".tmp") that no save is writing: what a killed save left. True when
    // removed.
    static bool RemoveStaleTemporaryFile(const char* path);
    bool AppendToFile(const char* path) const;

private:
    bool WriteToFile(const char* path, const char* mode) const;
    // Makes room for needed bytes, geometrically; src, when it lies in the
    // old storage, is moved along with it.
    bool Grow(u64 needed, const void*& src);
    bool AddDataGrowing(u32 n, const void* src);

    u32 m_iCapacity;
    u32 m_iSize;
    u8* m_pData;
};

// Reads like fread after seeking to offset from the start of the file.
size_t _FREAD(void* dst, size_t size, size_t count, FILE* file, u32 offset);
// Size of the file (capped to 32 bits), keeping its position; 0 for null.
u32 _FSIZE(FILE* file);
// value in radix 2 to 16 (digits 0-9a-f), "-" only for a negative value in
// radix 10; an empty text for another radix. dst holds at least 34 bytes.
char* itoa(int value, char* dst, int radix);
// Reverses the characters from first to last, both included.
void strreverse(char* first, char* last);

} // namespace EngineCore
} // namespace Halvane
