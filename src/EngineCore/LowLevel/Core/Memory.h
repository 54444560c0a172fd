// The engine's one allocation service: every heap block is taken and given
// back through it with a memory category, and two counters (live blocks and
// live bytes) are kept. Each thread counts in a share of its own, with no
// shared read-modify-write per call; the getters add up every share.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <new>

namespace Halvane {
namespace EngineCore {

class Memory
{
public:
    // A block of size bytes, or null when the allocator fails (counters
    // unchanged). category, file and line describe the request only.
    static void* OptimizedMalloc(u32 size, u8 category, const char* file, u32 line);
    // Gives back a block taken with exactly this size.
    static void OptimizedFree(void* block, u32 size);

    // Live blocks and live bytes over all threads, those gone included (a
    // block may be freed by another thread than the one that took it).
    static i32 GetAllocCount();
    static i32 GetAllocSize();
    static i32 GetMaxAllocCount() { return iMaxAllocCount; }
    static i32 GetMaxAllocSize() { return iMaxAllocSize; }

    // The C library allocator's policy for the whole process, set once at
    // start-up before much is allocated: freed memory stays with the process
    // for reuse instead of going back to the kernel on every free, so blocks
    // taken and given back frame after frame do not fault their pages in
    // again. Where the environment sets the allocator (GLIBC_TUNABLES naming
    // a glibc.malloc. setting, or one of the MALLOC_..._ variables), the
    // user's setting wins and the allocator is left alone.
    // True when the policy is in force; false when the allocator was left
    // alone or refused it (an allocator that replaces the C library's, such
    // as AddressSanitizer's, refuses), with a line saying which; silent when
    // in force.
    static bool KeepFreedMemory();

    // While that policy is in force, called each turn of the frame loop (one
    // thread) with a millisecond clock: every 10 seconds it looks at the
    // process's resident anonymous memory, and once that has grown 4 MiB
    // past its level (the lowest seen since the first look, or since the
    // look after the last give-back: by then the frames have taken their
    // blocks' pages again; raised by the engine's own live bytes past their
    // highest since, a scene loaded), gives the free memory inside the heaps back to
    // the kernel (malloc_trim). A block outside the engine replaced now and
    // then (the software GL driver's 1 MiB upload buffer) can leave freed
    // gaps that no later block fits, and kept they would grow a long-running
    // player without end. True when memory was given back.
    static bool GiveBackFreedMemoryWhenGrown(u32 nowMs);

    // Kept for their signatures; the category is not recorded.
    static void RegisterCategory(u8, const char*) {}
    static u32 GetCategoryCount() { return 0; }
    static const char* GetCategoryName(u8) { return nullptr; }
    static i32 GetCategoryAllocSize(u8) { return 0; }
    static i32 GetCategoryMaxAllocSize(u8) { return 0; }
    static i32 GetCategoryAllocCount(u8) { return 0; }
    static i32 GetCategoryMaxAllocCount(u8) { return 0; }
    static void AddDeviceAlloc(u8, u32) {}
    static void RemoveDeviceAlloc(u8, u32) {}
    static void AddStaticAlloc(u8, u32) {}
    static void RemoveStaticAlloc(u8, u32) {}
    static void DumpMemoryLeaks() {}
    static void DumpAllocsToFileStart(const char*) {}
    static void DumpAllocsToFileStop() {}
    static void SynchronizeDataCacheRange(const void*, u32) {}
    static void SynchronizeDataCache() {}

    // A counted array: the element count is stored in the u32 right in front
    // of the first element. The header is kArrayHeader bytes so that the
    // elements keep the allocator's 16-byte alignment.
    static const u32 kArrayHeader = 16;

    // The element count stored in front of a counted array (0 for null).
    template <typename T> static u32 GetArrayCount(const T* array)
    {
        return array ? reinterpret_cast<const u32*>(array)[-1] : 0;
    }

    template <typename T>
    static bool AllocArray(T*& out, u32 count, bool construct, const char* file, u32 line, u8 category)
    {
        out = nullptr;
        if (count == 0)
            return true;
        const u64 bytes = (u64)count * sizeof(T) + kArrayHeader;
        // A size past 32 bits would wrap to a smaller block that the
        // elements then overrun.
        if (bytes > 0xFFFFFFFFull)
            return false;
        u8* block = static_cast<u8*>(OptimizedMalloc((u32)bytes, category, file, line));
        if (!block)
            return false;
        T* elements = reinterpret_cast<T*>(block + kArrayHeader);
        reinterpret_cast<u32*>(elements)[-1] = count;
        if (construct)
            for (u32 i = 0; i < count; ++i)
                new (&elements[i]) T();
        out = elements;
        return true;
    }

    template <typename T> static bool FreeArray(T*& array, bool destruct)
    {
        if (!array)
            return false;
        const u32 count = GetArrayCount(array);
        if (destruct)
            for (u32 i = 0; i < count; ++i)
                array[i].~T();
        OptimizedFree(reinterpret_cast<u8*>(array) - kArrayHeader, (u32)(count * sizeof(T) + kArrayHeader));
        array = nullptr;
        return true;
    }

    template <typename T> static bool Alloc(T*& out, bool construct, const char* file, u32 line, u8 category)
    {
        out = static_cast<T*>(OptimizedMalloc((u32)sizeof(T), category, file, line));
        if (out && construct)
            new (out) T();
        return out != nullptr;
    }

    template <typename T> static void Free(T*& object, bool destruct)
    {
        if (!object)
            return;
        if (destruct)
            object->~T();
        OptimizedFree(object, (u32)sizeof(T));
        object = nullptr;
    }

    template <typename T> static void ConstructObject(T* place)
    {
        if (place)
            new (place) T();
    }

    template <typename T> static void DestructObject(T* place) { place->~T(); }

private:
    static i32 iMaxAllocCount;
    static i32 iMaxAllocSize;
};

} // namespace EngineCore
} // namespace Halvane

// Shorthands that pass the requesting place along.
#define QOV_ALLOC(T, out, category) ::Halvane::EngineCore::Memory::Alloc<T>(out, true, __FILE__, __LINE__, category)
#define QOV_FREE(T, object) ::Halvane::EngineCore::Memory::Free<T>(object, true)
