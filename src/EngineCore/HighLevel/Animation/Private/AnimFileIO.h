// Checked reading of the nested sections of clip and bank files: a stored
// size or count is outside input and is checked against the bytes that
// remain before anything behind it is trusted.
#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {
namespace AnimFileIO {

// Bytes between the cursor and end (0 once the cursor is at or past it).
inline u32 Left(const File& file, u32 end)
{
    return file.GetCursor() < end ? end - file.GetCursor() : 0;
}

// End of the data the stream holds.
inline u32 Limit(const File& file)
{
    return file.GetStream().GetSize();
}

// Opens the next nested section when its size header and body lie before
// limit; sectionEnd is the offset just behind the body. Nothing stays open
// on failure.
inline bool OpenSection(File& file, u32 limit, u32& sectionEnd)
{
    if (Left(file, limit) < 4 || !file.BeginReadSection())
        return false;
    const u64 end = (u64)file.GetCursor() + file.GetCurrentSectionSize();
    if (end > limit)
    {
        file.EndReadSection();
        return false;
    }
    sectionEnd = (u32)end;
    return true;
}

// A String whose bytes lie before end; false, having read nothing of its
// body, when its stored length runs past end.
inline bool ReadString(File& file, u32 end, String& out)
{
    const u32 at = file.GetCursor();
    if (Left(file, end) < 4)
        return false;
    u32 length = 0;
    file >> length;
    if (length > Left(file, end))
    {
        file.SetCursor(at);
        return false;
    }
    file.SetCursor(at);
    file >> out;
    return true;
}

} // namespace AnimFileIO
} // namespace EngineCore
} // namespace Halvane
