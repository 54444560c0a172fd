// The engine's memory categories: one list that yields the numbers passed
// with every allocation and the names the kernel registers at start-up.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

// X(identifier, number, name).
#define QOV_MEMORY_CATEGORIES(X)                                                                                       \
    X(General, 0, "General")                                                                                           \
    X(Debug0, 1, "Debug0")                                                                                             \
    X(Debug1, 2, "Debug1")                                                                                             \
    X(Debug2, 3, "Debug2")                                                                                             \
    X(Debug3, 4, "Debug3")                                                                                             \
    X(Debug4, 5, "Debug4")                                                                                             \
    X(Debug5, 6, "Debug5")                                                                                             \
    X(Debug6, 7, "Debug6")                                                                                             \
    X(Debug7, 8, "Debug7")                                                                                             \
    X(Debug8, 9, "Debug8")                                                                                             \
    X(Debug9, 10, "Debug9")                                                                                            \
    X(AI, 11, "AI")                                                                                                    \
    X(Animations, 12, "Animations")                                                                                    \
    X(Dynamics, 13, "Dynamics")                                                                                        \
    X(Meshes, 14, "Meshes")                                                                                            \
    X(Messages, 15, "Messages")                                                                                        \
    X(Navigation, 16, "Navigation")                                                                                    \
    X(Network, 17, "Network")                                                                                          \
    X(Sectoring, 18, "Sectoring")                                                                                      \
    X(Shaders, 19, "Shaders")                                                                                          \
    X(Sounds, 20, "Sounds")                                                                                            \
    X(Strings, 21, "Strings")                                                                                          \
    X(Terrain, 22, "Terrain")                                                                                          \
    X(Textures, 23, "Textures")                                                                                        \
    X(EditorScripting, 24, "Editor::Scripting")

namespace Halvane {
namespace EngineCore {

// Memory::Alloc(..., MemoryCategory::kAI), Array<T, MemoryCategory::kAI>.
namespace MemoryCategory {
// Unnamed and not an enum class, so a value such as kAI converts to the u8 category parameter of
// Memory::Alloc and OptimizedMalloc without a cast; the enclosing namespace keeps the short names
// apart from other constants. The fixed u8 base limits the numbers to 0 to 255: a row numbered 256
// does not compile. PakFile.cpp passes a plain 0, which is the value of kGeneral.
enum : u8
{
// Turns one row of the list into one enumerator: X(General, 0, "General") becomes kGeneral = 0,
// and the text is dropped. The number is written out instead of counted, so a row inserted or
// moved leaves the other values as they were. The identifier is separate from the text because
// "Editor::Scripting" could not be pasted into a C++ name.
#define QOV_MEMORY_CATEGORY_ENUM(identifier, number, name) k##identifier = number,
    // The macro is handed over by name and applied by the list to each of its rows; the comma left
    // after the last one is legal in an enum. A repeated identifier stops the build, but a
    // repeated number does not: two categories would then silently share a value.
    QOV_MEMORY_CATEGORIES(QOV_MEMORY_CATEGORY_ENUM)
#undef QOV_MEMORY_CATEGORY_ENUM
};
} // namespace MemoryCategory

} // namespace EngineCore
} // namespace Halvane
