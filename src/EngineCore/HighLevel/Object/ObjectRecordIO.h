// Checked reading of the nested sections that object records are made of.
// A section's stored size is outside input: it is checked against the bytes
// the data still holds before anything inside it is trusted, and counts read
// inside a section are checked against what remains of it.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

namespace ObjectRecordIO {

// Opens the next nested section. When its stored size runs past the data,
// logs one warning, leaves the cursor at the end of the data and returns
// false (nothing stays open). end receives the offset just behind the
// section's contents.
bool BeginReadSection(File& file, u32* end = nullptr);
// Bytes between the cursor and end (0 once the cursor is at or past it).
u32 GetRemaining(const File& file, u32 end);
// Reads a u32 count at the cursor (0 when fewer than four bytes remain before
// end), cut to the records of at least recordSize bytes that fit before end
// (computed in 64 bits; the cut is logged): the records stored whole are
// read, nothing is reserved for the rest.
u32 ReadCount(File& file, u32 end, u32 recordSize, const char* what);

} // namespace ObjectRecordIO

} // namespace EngineCore
} // namespace Halvane
