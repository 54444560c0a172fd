// libjpeg's memory back end over the engine allocator (built into the
// graphics library, its one user): every block libjpeg
// takes (through jpeg_get_small / jpeg_get_large, which this library defines
// in place of libjpeg's own) comes from Memory in category 23 ("Textures").
#pragma once

#include <cstddef>

namespace Halvane {
namespace EngineCore {

// Null for 0 bytes; otherwise size bytes after a 16-byte header holding the
// size, so the block keeps the allocator's alignment.
void* JPGMemoryWrapper_malloc(size_t size);
// Nothing for null.
void JPGMemoryWrapper_free(void* block);

// Blocks libjpeg holds right now, and has taken since the program started.
int JPGMemoryWrapper_GetLiveBlockCount();
long JPGMemoryWrapper_GetTakenBlockCount();

// Referenced by the engine's JPEG code so that a program using it links
// these hooks in.
extern const int kJPGMemoryWrapperLinked;

} // namespace EngineCore
} // namespace Halvane
